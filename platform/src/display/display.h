// The display behind the desktop: headless (memory only) or a real window
// through SDL2. The desktop surface is the truth; a display shows it.
#pragma once

#include <memory>

#include "../pm/state.h"

namespace pm {

class Display {
public:
    virtual ~Display() = default;
    virtual ULONG kind() const = 0;
    // The desktop's pels changed; called with State::mutex held, so it only
    // takes note.
    virtual void dirty() {}
    virtual void pointerChanged() {}
    virtual void desktopResized() {}
    // What the display shows, desktop-sized, rows top row first. Called
    // without State::mutex held. False when it cannot be read.
    virtual bool readShown(Surface& out) = 0;
    // A real window covering the screen, or back to its own size, with the
    // desktop resized to it on return. Called without State::mutex held.
    // False when the display has no screen to cover (headless).
    virtual bool setFullScreen(bool on) {
        (void)on;
        return false;
    }
    // The screen around the desktop, in desktop coordinates (y up): where
    // popups may go. Headless the screen is the desktop.
    virtual RECTL screenArea(LONG desktopCx, LONG desktopCy) { return RECTL{0, 0, desktopCx, desktopCy}; }
};

// Where a popup may go, in desktop coordinates: the screen around the
// desktop (the desktop itself when headless).
RECTL popupArea();
// Gives a popup about to show at rect (desktop coordinates) a surface of its
// own when it reaches past the desktop, and takes it away when it does not.
void placePopup(HWND hwnd, const RECTL& rect);

// Draws every shown popup of its own surface over out, a copy of the desktop
// (with State::mutex held).
void composeOverlays(Surface& out);

std::unique_ptr<Display> createHeadlessDisplay();
// Null when no video device can be opened.
std::unique_ptr<Display> createSdlDisplay();

// Copies the desktop (with State::mutex held by the caller).
void copyDesktop(Surface& out);

// Input as a person gives it, in desktop pels with the origin at the top
// left; these only post messages, so any thread may call them.
void injectMouseMove(LONG x, LONG yFromTop);
// A double click's second press comes as WM_BUTTONxDBLCLK instead of DOWN.
void injectMouseButton(int button, bool down, bool doubleClick = false);
void injectKey(USHORT fs, USHORT ch, USHORT vk, UCHAR scancode);
// notches > 0: up (or right); keys: KC_SHIFT, KC_CTRL, KC_ALT held.
void injectMouseWheel(int notches, bool horizontal, USHORT keys);
void resizeDesktop(LONG cx, LONG cy);
void postCloseRequest();

// Messages the window system posts to itself and handles in WinDispatchMsg.
constexpr ULONG WM_PLT_FOLLOWSIZE = 0x0FF0;

bool writePng(const char* path, const Surface& s);

} // namespace pm
