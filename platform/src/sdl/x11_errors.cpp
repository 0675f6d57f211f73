// Apart from the display module's other source, so that the X11 headers (and
// their macros) meet no window system header of the platform.
#include "x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <mutex>

namespace {

XErrorHandler previousHandler = nullptr;

int ignoreLostWakeUps(Display* display, XErrorEvent* error) {
    if (error->request_code == X_SendEvent && error->error_code == BadWindow)
        return 0;
    return previousHandler ? previousHandler(display, error) : 0;
}

} // namespace

void x11IgnoreLostWakeUps() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = XSetErrorHandler(ignoreLostWakeUps); });
}
