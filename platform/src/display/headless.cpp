// The headless display: the desktop lives in memory only.
#include <algorithm>
#include <cstring>

#include "display.h"
#include "os2/pmauto.h"

namespace pm {
namespace {

// Answers a read of the shown picture from memory and manages popups that reach past the desktop.
// placePopup decides whether a popup gets its own surface, and composeOverlays later lays those
// surfaces over a copy of the desktop. All of it works on the shared state under State::mutex:
// readShown, popupArea and placePopup lock it themselves, while copyDesktop and composeOverlays
// rely on their caller holding it.
class HeadlessDisplay final : public Display {
public:
    ULONG kind() const override { return PLT_DISPLAY_HEADLESS; }
    bool readShown(Surface& out) override {
        std::lock_guard lock(state().mutex);
        copyDesktop(out);
        return true;
    }
};

} // namespace

std::unique_ptr<Display> createHeadlessDisplay() {
    return std::make_unique<HeadlessDisplay>();
}

void copyDesktop(Surface& out) {
    // Overlays are drawn into the copy, so the desktop surface itself stays free of popup pels.
    out = state().desktop;
    composeOverlays(out);
}

RECTL popupArea() {
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    const LONG cx = state().desktop.width, cy = state().desktop.height;
    RECTL area = state().display ? state().display->screenArea(cx, cy) : RECTL{0, 0, cx, cy};
    // Never less than the desktop.
    return RECTL{std::min<LONG>(area.xLeft, 0), std::min<LONG>(area.yBottom, 0), std::max(area.xRight, cx),
                 std::max(area.yTop, cy)};
}

void placePopup(HWND hwnd, const RECTL& rect) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w || w->parent != HWND_DESKTOP)
        return;
    const RECTL desktop = state().desktop.rect();
    // Touching an edge still counts as inside: on a desktop 800 wide, xRight = 800 fits and 801
    // does not.
    const bool inside = rect.xLeft >= desktop.xLeft && rect.yBottom >= desktop.yBottom &&
                        rect.xRight <= desktop.xRight && rect.yTop <= desktop.yTop;
    // Headless there is no screen around the desktop to show it on.
    const bool realWindow = state().display && state().display->kind() == PLT_DISPLAY_SDL;
    if (inside || !realWindow) {
        w->ownSurface.reset();
        return;
    }
    const LONG cx = rect.xRight - rect.xLeft, cy = rect.yTop - rect.yBottom;
    if (!w->ownSurface)
        w->ownSurface = std::make_shared<Surface>();
    // A popup that moves without changing size keeps its surface and the pels in it.
    if (w->ownSurface->width != cx || w->ownSurface->height != cy)
        w->ownSurface->resize(cx, cy, 0xFFCCCCCC);
}

void composeOverlays(Surface& out) {
    Window* desktop = findWindow(HWND_DESKTOP);
    if (!desktop)
        return;
    // Back to front: children are kept front first.
    for (auto it = desktop->children.rbegin(); it != desktop->children.rend(); ++it) {
        Window* w = findWindow(*it);
        if (!w || !w->ownSurface || !isVisible(w))
            continue;
        const Surface& s = *w->ownSurface;
        // Clips to the copy; a popup at x = -20 gives area.xLeft = 0, so each row is read from
        // source pel 0 - (-20) = 20.
        RECTL area = intersect(RECTL{w->x, w->y, w->x + s.width, w->y + s.height}, out.rect());
        for (LONG y = area.yBottom; y < area.yTop; ++y)
            std::memcpy(out.row(y) + area.xLeft, s.row(y - w->y) + (area.xLeft - w->x),
                        static_cast<size_t>(area.xRight - area.xLeft) * 4);
    }
}

} // namespace pm
