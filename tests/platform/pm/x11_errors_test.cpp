// The display's X error handler: an event sent to a window that is gone
// (SDL2's way of ending its event wait from another thread) no longer ends
// the program; other errors still reach the handler there was.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "../../common/VirtualX.h"
#include "sdl/x11_errors.h"

namespace {

int errorsSeen = 0;
int countError(Display*, XErrorEvent*) {
    ++errorsSeen;
    return 0;
}

TEST(X11Errors, AnEventSentToAWindowThatIsGoneIsIgnoredOthersAreNot) {
    VirtualX x("320x240x24");
    if (!x.ok())
        GTEST_SKIP() << x.why();
    Display* owner = XOpenDisplay(x.display().c_str());
    Display* waker = XOpenDisplay(x.display().c_str());
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(waker, nullptr);
    // The handler there was: it counts what reaches it.
    XSetErrorHandler(countError);
    x11IgnoreLostWakeUps();

    // A window made and destroyed on one connection, then sent an event on
    // the other, as SDL2 wakes its wait.
    Window gone = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 10, 10, 0, 0, 0);
    XSync(owner, False);
    XDestroyWindow(owner, gone);
    XSync(owner, False);
    XClientMessageEvent event{};
    event.type = ClientMessage;
    event.window = gone;
    event.format = 8;
    XSendEvent(waker, gone, False, NoEventMask, reinterpret_cast<XEvent*>(&event));
    XSync(waker, False);
    EXPECT_EQ(errorsSeen, 0) << "the lost wake-up is not an error";

    // Another request on a window that is gone still is.
    XMapWindow(waker, gone);
    XSync(waker, False);
    EXPECT_EQ(errorsSeen, 1);

    XCloseDisplay(waker);
    XCloseDisplay(owner);
}

} // namespace
