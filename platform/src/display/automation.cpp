// The stand-in's own interface: display choice, input as a person gives it,
// waiting for idle, finding windows, screenshots and printer contexts.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "../cp/activity.h"
#include "../gpi/ps.h"
#include "display.h"
#include "os2/pmauto.h"

namespace pm {
namespace {

// Keyboard and mouse calls are broken down into single events for the inject functions, and
// PltType passes through PltKey or typeChar on the way. Windows, device contexts and the desktop
// are shared state, looked up under state().mutex. Slow work such as writing a PNG is done on a
// copy after the lock is released. PltWaitIdle links the two halves: a caller injects input, waits
// for the window threads to finish with it, and then looks at windows or pels.
struct KeyName {
    const char* name;
    USHORT vk;
    USHORT ch;
    UCHAR scan;
};

// Scan codes of a PC keyboard, as the platform reports them.
const KeyName kKeys[] = {
    {"enter", VK_NEWLINE, '\r', 0x1C},
    {"return", VK_NEWLINE, '\r', 0x1C},
    {"esc", VK_ESC, 0x1B, 0x01},
    {"escape", VK_ESC, 0x1B, 0x01},
    {"tab", VK_TAB, '\t', 0x0F},
    {"backspace", VK_BACKSPACE, 8, 0x0E},
    {"space", VK_SPACE, ' ', 0x39},
    {"delete", VK_DELETE, 0, 0x53},
    {"insert", VK_INSERT, 0, 0x52},
    {"up", VK_UP, 0, 0x48},
    {"down", VK_DOWN, 0, 0x50},
    {"left", VK_LEFT, 0, 0x4B},
    {"right", VK_RIGHT, 0, 0x4D},
    {"pageup", VK_PAGEUP, 0, 0x49},
    {"pagedown", VK_PAGEDOWN, 0, 0x51},
    {"home", VK_HOME, 0, 0x47},
    {"end", VK_END, 0, 0x4F},
    {"f1", VK_F1, 0, 0x3B},
    {"f2", VK_F2, 0, 0x3C},
    {"f3", VK_F3, 0, 0x3D},
    {"f4", VK_F4, 0, 0x3E},
    {"f5", VK_F5, 0, 0x3F},
    {"f6", VK_F6, 0, 0x40},
    {"f7", VK_F7, 0, 0x41},
    {"f8", VK_F8, 0, 0x42},
    {"f9", VK_F9, 0, 0x43},
    {"f10", VK_F10, 0, 0x44},
    {"f11", VK_F11, 0, 0x57},
    {"f12", VK_F12, 0, 0x58},
};

// The release repeats the key's codes but drops KC_CHAR, so one keystroke delivers its character
// once, on the press.
void pressAndRelease(USHORT fs, USHORT ch, USHORT vk, UCHAR scan) {
    injectKey(fs, ch, vk, scan);
    injectKey(static_cast<USHORT>((fs | KC_KEYUP | KC_PREVDOWN) & ~KC_CHAR), ch, vk, scan);
}

// Shift is derived from the character as on a US keyboard: 'A' and '!' get KC_SHIFT, 'a' and '1'
// do not. A space also goes out as a virtual key, while other characters carry neither key nor
// scan code.
void typeChar(unsigned char c, USHORT extraFlags) {
    USHORT fs = KC_CHAR | extraFlags;
    if (std::isupper(c) || std::strchr("~!@#$%^&*()_+{}|:\"<>?", c))
        fs |= KC_SHIFT;
    if (c == ' ')
        pressAndRelease(fs | KC_VIRTUALKEY, ' ', VK_SPACE, 0x39);
    else
        pressAndRelease(fs, c, 0, 0);
}

// A null class or text and PLT_ANY_ID each match everything. Names and texts are compared whole
// and with case.
bool matchesWindow(Window* w, PCSZ cls, PCSZ text, LONG id) {
    if (cls && (!w->cls || w->cls->name != cls))
        return false;
    if (text && w->text != text)
        return false;
    if (id != PLT_ANY_ID && w->id != static_cast<ULONG>(id))
        return false;
    return true;
}

// Searches depth first: a child is tested before its own children, and those before its next
// sibling. The parent itself is not tested, and a window being destroyed hides its whole subtree.
// The caller holds state().mutex.
HWND findBelow(Window* parent, PCSZ cls, PCSZ text, LONG id) {
    for (HWND c : parent->children) {
        Window* w = findWindow(c);
        if (!w || w->destroying)
            continue;
        if (matchesWindow(w, cls, text, id))
            return c;
        if (HWND h = findBelow(w, cls, text, id))
            return h;
    }
    return 0;
}

// The pels of the desktop or of a window's area of it, rows top first.
bool captureSurface(HWND hwnd, ULONG fl, Surface& out) {
    Surface shown;
    RECTL area;
    {
        // The window's area and the desktop copy are taken under one lock, so a move in between
        // cannot make them disagree.
        std::lock_guard lock(state().mutex);
        ensureInitialised();
        Window* w = findWindow(hwnd ? hwnd : HWND_DESKTOP);
        if (!w)
            return false;
        area = intersect(screenRect(w), state().desktop.rect());
        if (!(fl & PLT_SHOT_SHOWN))
            copyDesktop(shown);
    }
    if (fl & PLT_SHOT_SHOWN) {
        Display* d;
        {
            std::lock_guard lock(state().mutex);
            d = state().display.get();
        }
        if (!d || !d->readShown(shown))
            return false;
    }
    // What the display shows may differ in size from the desktop, so the area is clipped again
    // before rows are read from it. An area from 700 to 900 on an 800 wide surface leaves 100
    // columns.
    area = intersect(area, shown.rect());
    if (empty(area))
        return false;
    out.resize(area.xRight - area.xLeft, area.yTop - area.yBottom, 0);
    for (LONG y = area.yBottom; y < area.yTop; ++y)
        std::memcpy(out.row(y - area.yBottom), shown.row(y) + area.xLeft, static_cast<size_t>(out.width) * 4);
    return true;
}

} // namespace
} // namespace pm

using namespace pm;

extern "C" {

BOOL APIENTRY PltSelectDisplay(ULONG kind) {
    if (kind > PLT_DISPLAY_AUTO)
        return FALSE;
    std::unique_ptr<Display> next;
    bool wantSdl = kind == PLT_DISPLAY_SDL;
    if (kind == PLT_DISPLAY_AUTO) {
        const char* x = std::getenv("DISPLAY");
        const char* wl = std::getenv("WAYLAND_DISPLAY");
        wantSdl = (x && *x) || (wl && *wl);
    }
    {
        std::lock_guard lock(state().mutex);
        ensureInitialised();
    }
    if (wantSdl)
        next = createSdlDisplay();
    bool ok = next || !wantSdl || kind == PLT_DISPLAY_AUTO;
    if (!next)
        next = createHeadlessDisplay();
    std::unique_ptr<Display> old;
    {
        std::lock_guard lock(state().mutex);
        old = std::move(state().display);
        state().display = std::move(next);
        state().fullScreen = false;
        state().display->dirty();
    }
    // The old display's thread ends outside the lock.
    old.reset();
    return ok && (kind != PLT_DISPLAY_SDL || PltQueryDisplay() == PLT_DISPLAY_SDL);
}

ULONG APIENTRY PltQueryDisplay(void) {
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    return state().display ? state().display->kind() : PLT_DISPLAY_HEADLESS;
}

// The upper limit keeps both sizes within the SHORTs that PltFollowDesktopSize packs them into.
BOOL APIENTRY PltSetDesktopSize(LONG cx, LONG cy) {
    if (cx <= 0 || cy <= 0 || cx > 16384 || cy > 16384)
        return FALSE;
    resizeDesktop(cx, cy);
    return TRUE;
}

BOOL APIENTRY PltSetDesktopColor(LONG rgb) {
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    // The top byte of rgb is dropped and the pel made opaque: 0x123456 is stored as 0xFF123456.
    state().desktopColor = 0xFF000000 | (static_cast<uint32_t>(rgb) & 0xFFFFFF);
    paintDesktop(state().desktop.rect());
    return TRUE;
}

// A single window can follow at a time, and it must be a direct child of the desktop; 0 ends the
// following. The current size is posted at once, so the window need not wait for the next change.
BOOL APIENTRY PltFollowDesktopSize(HWND hwnd) {
    LONG cx, cy;
    {
        std::lock_guard lock(state().mutex);
        ensureInitialised();
        if (hwnd) {
            Window* w = findWindow(hwnd);
            if (!w || w->parent != HWND_DESKTOP)
                return FALSE;
        }
        state().followWindow = hwnd;
        cx = state().desktop.width;
        cy = state().desktop.height;
    }
    if (hwnd)
        WinPostMsg(hwnd, WM_PLT_FOLLOWSIZE, MPFROM2SHORT(cx, cy), MPVOID);
    return TRUE;
}

BOOL APIENTRY PltSetFullScreen(BOOL fOn) {
    Display* d;
    {
        std::lock_guard lock(state().mutex);
        ensureInitialised();
        d = state().display.get();
    }
    // Outside the lock: the display resizes the desktop before it returns.
    if (!d || !d->setFullScreen(fOn != FALSE))
        return FALSE;
    std::lock_guard lock(state().mutex);
    state().fullScreen = fOn != FALSE;
    return TRUE;
}

BOOL APIENTRY PltQueryFullScreen(void) {
    std::lock_guard lock(state().mutex);
    return state().fullScreen ? TRUE : FALSE;
}

// Takes a spec such as "Ctrl+Shift+F5": modifiers are peeled off from the left, then the rest is
// looked up as a key name and after that as a single character. An unknown modifier or key returns
// FALSE before anything is injected.
BOOL APIENTRY PltKey(PCSZ pszKey) {
    if (!pszKey || !*pszKey)
        return FALSE;
    std::string spec = pszKey;
    USHORT mods = 0;
    // Modifiers are written before the key with "+"; a lone "+" is the key.
    for (;;) {
        size_t plus = spec.find('+');
        // A plus at the start or the end is not a separator. "ctrl++" is split at the first plus
        // and leaves "+", which stops the loop and is typed as the key.
        if (plus == std::string::npos || plus == 0 || plus + 1 == spec.size())
            break;
        std::string mod = spec.substr(0, plus);
        for (auto& c : mod)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (mod == "ctrl" || mod == "control")
            mods |= KC_CTRL;
        else if (mod == "shift")
            mods |= KC_SHIFT;
        else if (mod == "alt")
            mods |= KC_ALT;
        else
            return FALSE;
        spec = spec.substr(plus + 1);
    }
    // The lower case copy serves the name lookup only; spec keeps its case, so "A" is still typed
    // as a capital.
    std::string lower = spec;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const KeyName& k : kKeys) {
        if (lower != k.name)
            continue;
        // KC_CHAR is set only when the key yields a character and neither Ctrl nor Alt is held:
        // "enter" carries it, "ctrl+enter" and "f1" do not.
        USHORT fs = KC_VIRTUALKEY | KC_SCANCODE | mods | (k.ch && !(mods & (KC_CTRL | KC_ALT)) ? KC_CHAR : 0);
        pressAndRelease(fs, k.ch, k.vk, k.scan);
        return TRUE;
    }
    if (spec.size() != 1)
        return FALSE;
    unsigned char c = static_cast<unsigned char>(spec[0]);
    if (mods & (KC_CTRL | KC_ALT)) {
        // With Ctrl or Alt the character comes as the key's own letter.
        USHORT fs = KC_CHAR | mods;
        // Only Shift decides the case here, so "ctrl+A" sends 'a' and "ctrl+shift+a" sends 'A'.
        pressAndRelease(fs, static_cast<USHORT>((mods & KC_SHIFT) ? std::toupper(c) : std::tolower(c)), 0, 0);
        return TRUE;
    }
    typeChar((mods & KC_SHIFT) ? static_cast<unsigned char>(std::toupper(c)) : c, mods & KC_SHIFT);
    return TRUE;
}

// Reads the text as UTF-8 and types one character per code point. Code points from 256 up are
// typed as '?', as the euro sign (0x20AC) is.
BOOL APIENTRY PltType(PCSZ pszText) {
    if (!pszText)
        return FALSE;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText);
    while (*p) {
        uint32_t cp = *p;
        // The lead byte tells how many bytes follow, and the mask below keeps its payload bits.
        // For C3 A9 extra is 1, the lead gives 3, and (3 << 6) | 0x29 makes 0xE9.
        int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (extra) {
            cp &= 0x3F >> extra;
            for (int i = 1; i <= extra && p[i]; ++i)
                cp = (cp << 6) | (p[i] & 0x3F);
            // Both loops stop at the terminating zero, so a sequence cut short at the end of the
            // text is not read past.
            for (int i = 0; i <= extra && *p; ++i)
                ++p;
        } else {
            ++p;
        }
        if (cp == '\n')
            PltKey("enter");
        else if (cp == '\t')
            PltKey("tab");
        else
            typeChar(cp < 256 ? static_cast<unsigned char>(cp) : '?', 0);
    }
    return TRUE;
}

BOOL APIENTRY PltInjectChar(USHORT fs, USHORT ch, USHORT vk, UCHAR scancode) {
    injectKey(fs, ch, vk, scancode);
    return TRUE;
}

BOOL APIENTRY PltMouseMove(LONG x, LONG y) {
    injectMouseMove(x, y);
    return TRUE;
}

BOOL APIENTRY PltMouseButton(LONG button, BOOL fDown) {
    if (button < 1 || button > 3)
        return FALSE;
    injectMouseButton(static_cast<int>(button), fDown != FALSE);
    return TRUE;
}

BOOL APIENTRY PltWheel(LONG x, LONG y, LONG notches, BOOL fHorizontal, ULONG fsKeys) {
    // The count has to fit a signed 16-bit value.
    if (notches < -32768 || notches > 32767)
        return FALSE;
    // The pointer is moved first, so that the wheel turns at the given place.
    injectMouseMove(x, y);
    injectMouseWheel(static_cast<int>(notches), fHorizontal != FALSE,
                     static_cast<USHORT>(fsKeys & (KC_SHIFT | KC_CTRL | KC_ALT)));
    return TRUE;
}

BOOL APIENTRY PltClick(LONG x, LONG y, LONG button) {
    if (button < 1 || button > 3)
        return FALSE;
    injectMouseMove(x, y);
    injectMouseButton(static_cast<int>(button), true);
    injectMouseButton(static_cast<int>(button), false);
    return TRUE;
}

BOOL APIENTRY PltDoubleClick(LONG x, LONG y, LONG button) {
    if (button < 1 || button > 3)
        return FALSE;
    injectMouseMove(x, y);
    injectMouseButton(static_cast<int>(button), true);
    injectMouseButton(static_cast<int>(button), false);
    // Only this second press carries the extra true; the first one is an ordinary click.
    injectMouseButton(static_cast<int>(button), true, true);
    injectMouseButton(static_cast<int>(button), false);
    return TRUE;
}

BOOL APIENTRY PltWaitIdle(ULONG ulTimeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    // Quiet spell before the system counts as idle: long while a wait may
    // end by itself or a woken thread has not run yet, short once nothing
    // can start without a post (a few looks at an unchanged state).
    const auto quiet = std::chrono::milliseconds(30);
    const auto settledQuiet = std::chrono::microseconds(1000);
    auto self = currentThread();
    uint64_t lastActivity = state().activity.load() - 1;
    auto quietSince = Clock::now();
    for (;;) {
        // Serve our own queue, as a waiting person's thread would.
        if (self->hasQueue) {
            QMSG msg;
            while (WinPeekMsg(0, &msg, 0, 0, 0, PM_REMOVE)) {
                if (msg.msg == WM_QUIT) {
                    WinPostQueueMsg(self->hmq, WM_QUIT, msg.mp1, msg.mp2);
                    return FALSE;
                }
                WinDispatchMsg(0, &msg);
            }
        }
        // Threads of the runtime that are computing count as work; the
        // caller itself does not.
        int running = platform::busyThreads() - (platform::isPlatformThread() ? 1 : 0);
        bool busy = state().outstandingPS.load() > 0 || running > 0;
        {
            const uint64_t now = nowMs();
            std::lock_guard lock(state().mutex);
            for (auto& [tid, ts] : state().threads) {
                if (!ts->hasQueue)
                    continue;
                std::lock_guard qlock(ts->mutex);
                bool waiting = ts == self || ts->idle;
                if (!waiting || !ts->posted.empty() || !ts->sent.empty() || ts->paintHint)
                    busy = true;
                // A timer that is due and not yet taken is work about to
                // start (its thread may not have woken up yet); timers due
                // later are not work: an animation's next frame does not
                // keep the system from being idle between frames.
                for (const Timer& t : ts->timers)
                    if (t.due <= now)
                        busy = true;
            }
            // The calling thread has nothing to paint either.
            if (self->hasQueue) {
                std::lock_guard qlock(self->mutex);
                if (self->paintHint)
                    busy = true;
            }
        }
        uint64_t activity = state().activity.load();
        bool settled = !busy && platform::settled();
        auto now = Clock::now();
        if (busy || activity != lastActivity) {
            lastActivity = activity;
            quietSince = now;
        } else if (now - quietSince >= (settled ? settledQuiet : quiet)) {
            return TRUE;
        }
        if (now >= deadline)
            return FALSE;
        std::this_thread::sleep_for(settled ? std::chrono::microseconds(200) : std::chrono::milliseconds(2));
    }
}

// A parent of 0 means the desktop. The lock ends with the call, so the window may be gone by the
// time the handle is used.
HWND APIENTRY PltFindWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszText, LONG id) {
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    Window* p = findWindow(hwndParent ? hwndParent : HWND_DESKTOP);
    return p ? findBelow(p, pszClass, pszText, id) : 0;
}

BOOL APIENTRY PltQueryWindowInfo(HWND hwnd, PPLTWINDOWINFO pInfo) {
    if (!pInfo)
        return FALSE;
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w || w->hwnd == HWND_OBJECT)
        return FALSE;
    // Filled in a local copy first, so the caller's structure is untouched when the call fails.
    // Class and text are cut to their buffers and stay terminated.
    PLTWINDOWINFO info{};
    info.hwnd = w->hwnd;
    info.hwndParent = w->parent;
    info.hwndOwner = w->owner;
    if (w->cls)
        std::snprintf(info.szClass, sizeof info.szClass, "%s", w->cls->name.c_str());
    std::snprintf(info.szText, sizeof info.szText, "%s", w->text.c_str());
    info.id = w->id;
    info.flStyle = w->style;
    info.fVisible = isVisible(w);
    info.fEnabled = WinIsWindowEnabled(hwnd);
    info.fFocus = state().focus == w->hwnd;
    RECTL r = screenRect(w);
    info.xLeft = r.xLeft;
    // Window coordinates count upwards from the bottom, while this field counts down from the top:
    // with a desktop 600 high and an upper edge at 500 it is 100.
    info.yTop = state().desktop.height - r.yTop;
    info.cx = w->cx;
    info.cy = w->cy;
    *pInfo = info;
    return TRUE;
}

BOOL APIENTRY PltScreenshot(HWND hwnd, PCSZ pszPngFile, ULONG fl) {
    if (!pszPngFile)
        return FALSE;
    Surface s;
    if (!captureSurface(hwnd, fl, s))
        return FALSE;
    return writePng(pszPngFile, s) ? TRUE : FALSE;
}

// With a null buffer only the size is reported. The size is also set when the buffer is too small,
// so the caller can allocate and try again. cPels counts pels, not bytes.
BOOL APIENTRY PltCapture(HWND hwnd, ULONG fl, PULONG pulPels, ULONG cPels, PLONG pcx, PLONG pcy) {
    Surface s;
    if (!captureSurface(hwnd, fl, s))
        return FALSE;
    if (pcx)
        *pcx = s.width;
    if (pcy)
        *pcy = s.height;
    if (!pulPels)
        return TRUE;
    size_t n = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    if (cPels < n)
        return FALSE;
    // The top byte is cleared, so callers compare plain RGB values.
    for (size_t i = 0; i < n; ++i)
        pulPels[i] = s.pixels[i] & 0xFFFFFF;
    return TRUE;
}

HDC APIENTRY PltCreatePrinterDC(LONG cx, LONG cy, LONG lDpi) {
    if (cx <= 0 || cy <= 0 || cx > 20000 || cy > 20000 || lDpi <= 0 || lDpi > 2400)
        return 0;
    auto page = std::make_shared<Bitmap>();
    // At the largest size the page takes 20000 * 20000 * 4 bytes, or 1.6 GB, so running out of
    // memory is an expected result and gives 0. The page is filled before the lock is taken, so
    // other threads are not held up.
    try {
        page->surface.resize(cx, cy, 0xFFFFFFFF);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    auto dc = std::make_shared<DeviceContext>();
    dc->handle = newHandle();
    dc->type = OD_QUEUED;
    dc->page = page;
    dc->dpi = lDpi;
    // The page gets no handle of its own; it is reached through the context, whose shared pointer
    // keeps it alive.
    page->handle = 0;
    state().contexts[dc->handle] = dc;
    return dc->handle;
}

// Gives 0 for an unknown handle and for a context without a page, so it also tells printer
// contexts from others.
LONG APIENTRY PltQueryPrinterResolution(HDC hdc) {
    std::lock_guard lock(state().mutex);
    auto it = state().contexts.find(hdc);
    return it == state().contexts.end() || !it->second->page ? 0 : it->second->dpi;
}

BOOL APIENTRY PltWritePrinterPage(HDC hdc, PCSZ pszPngFile) {
    Surface page;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().contexts.find(hdc);
        if (it == state().contexts.end() || !it->second->page)
            return FALSE;
        // A copy is taken under the lock, so drawing can go on while the file is written, and the
        // file shows the page as it was at this moment.
        page = it->second->page->surface;
    }
    return writePng(pszPngFile, page) ? TRUE : FALSE;
}

} // extern "C"
