// Pointers, and routing of keyboard and mouse input to windows.
#include <cctype>
#include <cstring>
#include <string>

#include "../display/display.h"
#include "os2/pmauto.h"
#include "state.h"

namespace pm {
namespace {

// Handles for system pointers are this base plus the SPTR_ index, so index 1 gives 0x7F000001.
// WinQuerySysPointer builds them, and WinSetPointer uses the same range to reject other non-null
// values.
constexpr HPOINTER kSysPointerBase = 0x7F000000;

// Carries button state from one injectMouseButton call to the next, and is touched with
// State::mutex held. pressed[i] is the window that was hit when button i + 1 went down, or 0 if
// there was none or the button is up.
struct MouseState {
    int buttons = 0; // bit 0 button 1, bit 1 button 2, bit 2 button 3
    HWND pressed[3] = {0, 0, 0};
};
MouseState& mouse() {
    static MouseState m;
    return m;
}

USHORT keyboardFlags() {
    return 0;
}

// A null target is dropped here, so callers can pass on what mouseTarget returned without checking
// it.
void postTo(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (hwnd)
        WinPostMsg(hwnd, msg, mp1, mp2);
}

// The window that receives mouse input at a desktop point, and the point in
// its coordinates. With State::mutex held.
HWND mouseTarget(POINTL screen, POINTL& local) {
    // A capturing window takes the input wherever the pointer is, so local can then be negative or
    // lie beyond the window's size.
    HWND target = state().capture;
    if (!target) {
        POINTL p = screen;
        target = WinWindowFromPoint(HWND_DESKTOP, &p, TRUE);
        // The bare desktop counts as no window.
        if (target == HWND_DESKTOP)
            target = 0;
    }
    // This also ends the search for a target of 0 or a handle that no longer names a window. local
    // is not written on any path that returns 0.
    Window* w = findWindow(target);
    if (!w)
        return 0;
    // Disabled windows get no mouse input.
    for (Window* a = w; a && a->hwnd != HWND_DESKTOP; a = findWindow(a->parent))
        if (a->style & WS_DISABLED)
            return 0;
    // With the window's origin at (100, 50), a pointer at (130, 70) becomes (30, 20).
    POINTL o = screenOrigin(w);
    local = POINTL{screen.x - o.x, screen.y - o.y};
    return target;
}

} // namespace

// The position is stored even when no window takes the message, because button and wheel events
// bring no coordinates and are routed by the last stored position.
void injectMouseMove(LONG x, LONG yFromTop) {
    HWND target;
    POINTL local{};
    {
        std::lock_guard lock(state().mutex);
        ensureInitialised();
        // The caller counts rows from the top, while desktop coordinates count from the bottom.
        // With a height of 600, row 0 becomes y 599 and row 599 becomes y 0.
        state().pointerPos = POINTL{x, state().desktop.height - 1 - yFromTop};
        // y goes in the upper 32 bits and x in the lower. The casts to uint32_t keep a negative x
        // from spreading its sign bits over y.
        state().pointerPacked = (static_cast<uint64_t>(static_cast<uint32_t>(state().pointerPos.y)) << 32) |
                                static_cast<uint32_t>(state().pointerPos.x);
        target = mouseTarget(state().pointerPos, local);
    }
    postTo(target, WM_MOUSEMOVE, MPFROM2SHORT(local.x, local.y), MPFROM2SHORT(0, keyboardFlags()));
}

void injectMouseButton(int button, bool down, bool doubleClick) {
    if (button < 1 || button > 3)
        return;
    static const ULONG downMsg[3] = {WM_BUTTON1DOWN, WM_BUTTON2DOWN, WM_BUTTON3DOWN};
    static const ULONG upMsg[3] = {WM_BUTTON1UP, WM_BUTTON2UP, WM_BUTTON3UP};
    static const ULONG doubleMsg[3] = {WM_BUTTON1DBLCLK, WM_BUTTON2DBLCLK, WM_BUTTON3DBLCLK};
    HWND target, contextTarget = 0;
    POINTL local{}, contextLocal{};
    {
        std::lock_guard lock(state().mutex);
        ensureInitialised();
        MouseState& m = mouse();
        // The target is looked up afresh on release too, so without a capture the up message goes
        // to the window now under the pointer, which may differ from the one that got the press.
        target = mouseTarget(state().pointerPos, local);
        int bit = 1 << (button - 1);
        if (down) {
            m.buttons |= bit;
            m.pressed[button - 1] = target;
        } else {
            m.buttons &= ~bit;
            // Releasing button 2 also produces a context menu request, addressed to the window
            // where the press began. pressed[1] has to be read before it is cleared below.
            if (button == 2 && m.pressed[1]) {
                contextTarget = m.pressed[1];
                if (Window* w = findWindow(contextTarget)) {
                    POINTL o = screenOrigin(w);
                    contextLocal = POINTL{state().pointerPos.x - o.x, state().pointerPos.y - o.y};
                } else {
                    // The window may have gone between press and release; the request is then
                    // dropped.
                    contextTarget = 0;
                }
            }
            m.pressed[button - 1] = 0;
        }
    }
    // doubleClick matters only for a press; a release sends the plain up message either way.
    ULONG msg = !down ? upMsg[button - 1] : doubleClick ? doubleMsg[button - 1] : downMsg[button - 1];
    postTo(target, msg, MPFROM2SHORT(local.x, local.y), MPFROM2SHORT(0, keyboardFlags()));
    if (contextTarget)
        postTo(contextTarget, WM_CONTEXTMENU, MPFROM2SHORT(contextLocal.x, contextLocal.y),
               MPFROM2SHORT(0, TRUE));
}

void injectMouseWheel(int notches, bool horizontal, USHORT keys) {
    if (notches == 0)
        return;
    HWND target;
    POINTL local{};
    {
        std::lock_guard lock(state().mutex);
        ensureInitialised();
        // The wheel follows the pointer, not the keyboard focus.
        target = mouseTarget(state().pointerPos, local);
    }
    postTo(target, horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL, MPFROM2SHORT(local.x, local.y),
           MPFROM2SHORT(keys, static_cast<SHORT>(notches)));
}

void injectKey(USHORT fs, USHORT ch, USHORT vk, UCHAR scancode) {
    HWND target;
    {
        std::lock_guard lock(state().mutex);
        // Keys go to the focus window, or to the active window when nothing has the focus.
        target = state().focus ? state().focus : state().active;
    }
    // applyAccel unpacks this same layout, so the two must change together: flags, repeat count 1
    // and scan code in mp1, character and virtual key in mp2.
    postTo(target, WM_CHAR, MPFROMSH2CH(fs, 1, scancode), MPFROM2SHORT(ch, vk));
}

// A followed window gets WM_CLOSE and can respond to it itself. Only without one is WM_QUIT posted
// to each thread's queue. The handles are copied under the lock and posted to after it is
// released.
void postCloseRequest() {
    HWND follow;
    std::vector<HMQ> queues;
    {
        std::lock_guard lock(state().mutex);
        follow = state().followWindow;
        for (auto& [tid, ts] : state().threads)
            if (ts->hasQueue)
                queues.push_back(ts->hmq);
    }
    if (follow) {
        WinPostMsg(follow, WM_CLOSE, MPVOID, MPVOID);
        return;
    }
    for (HMQ q : queues)
        WinPostQueueMsg(q, WM_QUIT, MPVOID, MPVOID);
}

void resizeDesktop(LONG cx, LONG cy) {
    HWND follow;
    {
        std::lock_guard lock(state().mutex);
        ensureInitialised();
        State& s = state();
        // The surface takes its new size before the desktop is invalidated and the display is
        // told. Later pointer moves are flipped against the new height.
        s.desktop.resize(cx, cy, s.desktopColor);
        Window* d = findWindow(HWND_DESKTOP);
        d->cx = cx;
        d->cy = cy;
        invalidateWindow(d, RECTL{0, 0, cx, cy}, true);
        follow = s.followWindow;
        if (s.display)
            s.display->desktopResized();
    }
    if (follow)
        WinPostMsg(follow, WM_PLT_FOLLOWSIZE, MPFROM2SHORT(cx, cy), MPVOID);
}

// Accelerator matching: the key must be pressed, not released; Ctrl and Alt
// must be as the entry says; Shift only counts for virtual keys and for
// character entries that ask for it.
bool accelMatches(const ACCEL& a, USHORT fs, USHORT ch, USHORT vk, UCHAR scan) {
    if (fs & KC_KEYUP)
        return false;
    // The key's KC_ flags are mapped to AF_ bits so they can be compared directly with the
    // entry's.
    USHORT mods =
        ((fs & KC_SHIFT) ? AF_SHIFT : 0) | ((fs & KC_CTRL) ? AF_CONTROL : 0) | ((fs & KC_ALT) ? AF_ALT : 0);
    USHORT want = a.fs & (AF_SHIFT | AF_CONTROL | AF_ALT);
    // Virtual key and scan code entries need an exact modifier match, so an entry without AF_SHIFT
    // does not fire while Shift is held.
    if (a.fs & AF_VIRTUALKEY)
        return (fs & KC_VIRTUALKEY) && vk == a.key && mods == want;
    if (a.fs & AF_SCANCODE)
        return (fs & KC_SCANCODE) && scan == a.key && mods == want;
    if (!(fs & KC_CHAR))
        return false;
    if ((mods & (AF_CONTROL | AF_ALT)) != (want & (AF_CONTROL | AF_ALT)))
        return false;
    if ((want & AF_SHIFT) && !(mods & AF_SHIFT))
        return false;
    // With Ctrl or Alt wanted, case is ignored: an entry for 'S' also matches 's'. The checks
    // against 256 keep the arguments within the range std::tolower accepts. Without those
    // modifiers, 'S' and 's' are different keys.
    if (want & (AF_CONTROL | AF_ALT))
        return ch < 256 && a.key < 256 && std::tolower(ch) == std::tolower(a.key);
    return ch == a.key;
}

// The first matching entry wins and msg is rewritten in place. When nothing matches, msg is left
// unchanged and can still be handled as a key.
bool applyAccel(const std::shared_ptr<Accelerators>& table, HWND target, QMSG& msg) {
    if (!table)
        return false;
    USHORT fs = SHORT1FROMMP(msg.mp1);
    UCHAR scan = CHAR4FROMMP(msg.mp1);
    USHORT ch = SHORT1FROMMP(msg.mp2), vk = SHORT2FROMMP(msg.mp2);
    for (const ACCEL& a : table->entries) {
        if (!accelMatches(a, fs, ch, vk, scan))
            continue;
        msg.msg = (a.fs & AF_SYSCOMMAND) ? WM_SYSCOMMAND : (a.fs & AF_HELP) ? WM_HELP : WM_COMMAND;
        msg.hwnd = target;
        msg.mp1 = MPFROMSHORT(a.cmd);
        msg.mp2 = MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE);
        return true;
    }
    return false;
}

// msg must be a WM_CHAR, since its parameters are unpacked as a key without a check here.
bool translateAccelerators(QMSG& msg) {
    std::shared_ptr<Accelerators> table;
    HWND target = 0;
    {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(msg.hwnd);
        Window* top = nullptr;
        // The search climbs from the message's window towards the desktop, and the nearest window
        // with a live table wins and receives the command. A handle whose table was destroyed is
        // passed over. top ends as the outermost window below the desktop if no table stops the
        // climb.
        for (; w && w->hwnd != HWND_DESKTOP; w = findWindow(w->parent)) {
            top = w;
            if (w->accel) {
                auto it = state().accels.find(w->accel);
                if (it != state().accels.end()) {
                    table = it->second;
                    target = w->hwnd;
                    break;
                }
            }
        }
        // The thread's own table is used only when no window on the way up supplied one; its
        // commands go to the top-level window.
        if (!table && top) {
            auto ts = currentThread();
            auto it = state().accels.find(ts->accel);
            if (it != state().accels.end()) {
                table = it->second;
                target = top->hwnd;
            }
        }
    }
    // Matching runs after the lock is released. The shared_ptr keeps the table alive even if
    // another thread destroys its handle meanwhile.
    return applyAccel(table, target, msg);
}

} // namespace pm

using namespace pm;

extern "C" {

HPOINTER APIENTRY WinQuerySysPointer(HWND, LONG iptr, BOOL) {
    if (iptr < SPTR_ARROW || iptr > SPTR_ILLEGAL)
        return 0;
    return kSysPointerBase + static_cast<HPOINTER>(iptr);
}

HPOINTER APIENTRY WinQueryPointer(HWND) {
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    return state().pointer;
}

BOOL APIENTRY WinSetPointer(HWND, HPOINTER hptr) {
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    // A null handle is accepted, but the base value itself is not.
    if (hptr && (hptr <= kSysPointerBase || hptr > kSysPointerBase + SPTR_ILLEGAL))
        return FALSE;
    state().pointer = hptr;
    if (state().display)
        state().display->pointerChanged();
    return TRUE;
}

BOOL APIENTRY WinQueryPointerPos(HWND, PPOINTL pptl) {
    if (!pptl)
        return FALSE;
    std::lock_guard lock(state().mutex);
    *pptl = state().pointerPos;
    return TRUE;
}

HACCEL APIENTRY WinCreateAccelTable(HAB, PACCELTABLE pAccelTable) {
    if (!pAccelTable || pAccelTable->cAccel == 0)
        return 0;
    auto table = std::make_shared<Accelerators>();
    // The entries are copied, so the caller's table need not outlive this call.
    table->entries.assign(pAccelTable->aaccel, pAccelTable->aaccel + pAccelTable->cAccel);
    std::lock_guard lock(state().mutex);
    HACCEL h = newHandle();
    state().accels[h] = table;
    return h;
}

// Only the map's reference goes. Windows and threads may still hold the handle, which lookups then
// fail to find.
BOOL APIENTRY WinDestroyAccelTable(HACCEL haccel) {
    std::lock_guard lock(state().mutex);
    return state().accels.erase(haccel) ? TRUE : FALSE;
}

// A null haccel removes the current setting. Without a frame window, the table is set for the
// calling thread.
BOOL APIENTRY WinSetAccelTable(HAB, HACCEL haccel, HWND hwndFrame) {
    std::lock_guard lock(state().mutex);
    if (haccel && !state().accels.count(haccel))
        return FALSE;
    if (!hwndFrame) {
        currentThread()->accel = haccel;
        return TRUE;
    }
    Window* w = findWindow(hwndFrame);
    if (!w)
        return FALSE;
    w->accel = haccel;
    w->ownsAccel = false;
    return TRUE;
}

HACCEL APIENTRY WinQueryAccelTable(HAB, HWND hwndFrame) {
    std::lock_guard lock(state().mutex);
    if (!hwndFrame)
        return currentThread()->accel;
    Window* w = findWindow(hwndFrame);
    return w ? w->accel : 0;
}

// Only the table passed in is tried, with no climb through parents, and hwnd becomes the receiver
// of the resulting command.
BOOL APIENTRY WinTranslateAccel(HAB, HWND hwnd, HACCEL haccel, PQMSG pqmsg) {
    if (!pqmsg || pqmsg->msg != WM_CHAR)
        return FALSE;
    std::shared_ptr<Accelerators> table;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().accels.find(haccel);
        if (it == state().accels.end())
            return FALSE;
        table = it->second;
    }
    return applyAccel(table, hwnd, *pqmsg) ? TRUE : FALSE;
}

} // extern "C"
