// The SDL2 display module: a real window that shows the desktop, follows its
// size, shows the current pointer and turns mouse and keyboard events into
// input messages. Every SDL call runs on the display's own thread. The module
// reaches the platform only through the host table it is given.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../display/sdl_module.h"
#include "os2/pmwin.h"
#include "x11_size.h"

namespace pm {
namespace {

// Set by kezPlatformSdlModule before it hands out the module table, so the code here uses it
// without a null test.
const SdlHost* host = nullptr;

// Holds the platform's State::mutex.
class StateLock {
public:
    StateLock() { host->lockState(); }
    ~StateLock() { host->unlockState(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
};

// A ch of 0 marks a key that yields no character; such a key is never flagged KC_CHAR.
struct SdlKey {
    SDL_Keycode sym;
    USHORT vk;
    USHORT ch;
};

// Searched in order by handle. Keys not listed here reach the host as text, or as characters when
// Ctrl or Alt is held.
const SdlKey kVirtualKeys[] = {
    {SDLK_RETURN, VK_NEWLINE, '\r'},
    {SDLK_KP_ENTER, VK_ENTER, '\r'},
    {SDLK_ESCAPE, VK_ESC, 0x1B},
    {SDLK_TAB, VK_TAB, '\t'},
    {SDLK_BACKSPACE, VK_BACKSPACE, 8},
    {SDLK_DELETE, VK_DELETE, 0},
    {SDLK_INSERT, VK_INSERT, 0},
    {SDLK_UP, VK_UP, 0},
    {SDLK_DOWN, VK_DOWN, 0},
    {SDLK_LEFT, VK_LEFT, 0},
    {SDLK_RIGHT, VK_RIGHT, 0},
    {SDLK_PAGEUP, VK_PAGEUP, 0},
    {SDLK_PAGEDOWN, VK_PAGEDOWN, 0},
    {SDLK_HOME, VK_HOME, 0},
    {SDLK_END, VK_END, 0},
    {SDLK_F1, VK_F1, 0},
    {SDLK_F2, VK_F2, 0},
    {SDLK_F3, VK_F3, 0},
    {SDLK_F4, VK_F4, 0},
    {SDLK_F5, VK_F5, 0},
    {SDLK_F6, VK_F6, 0},
    {SDLK_F7, VK_F7, 0},
    {SDLK_F8, VK_F8, 0},
    {SDLK_F9, VK_F9, 0},
    {SDLK_F10, VK_F10, 0},
    {SDLK_F11, VK_F11, 0},
    {SDLK_F12, VK_F12, 0},
    {SDLK_SPACE, VK_SPACE, ' '},
};

// The keypad's keys without Num Lock: the movement keys printed on them.
// With Num Lock their digits come as text events.
struct KeypadKey {
    SDL_Scancode scan;
    USHORT vk;
};

const KeypadKey kKeypadKeys[] = {
    {SDL_SCANCODE_KP_1, VK_END},         {SDL_SCANCODE_KP_2, VK_DOWN},   {SDL_SCANCODE_KP_3, VK_PAGEDOWN},
    {SDL_SCANCODE_KP_4, VK_LEFT},        {SDL_SCANCODE_KP_6, VK_RIGHT},  {SDL_SCANCODE_KP_7, VK_HOME},
    {SDL_SCANCODE_KP_8, VK_UP},          {SDL_SCANCODE_KP_9, VK_PAGEUP}, {SDL_SCANCODE_KP_0, VK_INSERT},
    {SDL_SCANCODE_KP_PERIOD, VK_DELETE},
};

// The key a keypad key stands for without Num Lock, or 0.
USHORT keypadMovement(const SDL_Keysym& keysym) {
    if (keysym.mod & KMOD_NUM)
        return 0;
    for (const KeypadKey& k : kKeypadKeys)
        if (k.scan == keysym.scancode)
            return k.vk;
    return 0;
}

// Each KMOD mask covers the left and right key alike. Lock states such as Caps Lock are dropped.
USHORT modifierFlags(Uint16 mod) {
    USHORT fs = 0;
    if (mod & KMOD_SHIFT)
        fs |= KC_SHIFT;
    if (mod & KMOD_CTRL)
        fs |= KC_CTRL;
    if (mod & KMOD_ALT)
        fs |= KC_ALT;
    return fs;
}

class SdlDisplay {
public:
    // Blocks until run has reported whether the window could be made. The predicate covers a
    // report that arrives before the wait begins.
    bool start() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
        return ok_;
    }

    ~SdlDisplay() {
        stop_ = true;
        wake();
        if (thread_.joinable())
            thread_.join();
    }

    void dirty() {
        dirty_ = true;
        wake();
    }
    void pointerChanged() {
        pointerDirty_ = true;
        wake();
    }
    void desktopResized() {
        resized_ = true;
        wake();
    }
    bool screenArea(LONG* x, LONG* y, LONG* cx, LONG* cy) const {
        const uint64_t place = windowPlace_.load(), screen = screenSize_.load();
        if (screen == 0)
            return false;
        *x = static_cast<int32_t>(place >> 32);
        *y = static_cast<int32_t>(place & 0xFFFFFFFF);
        *cx = static_cast<LONG>(screen >> 32);
        *cy = static_cast<LONG>(screen & 0xFFFFFFFF);
        return true;
    }

    void setFullScreen(bool on) {
        std::unique_lock lock(mutex_);
        fullScreenDone_ = false;
        fullScreenWanted_ = on ? 1 : 0;
        wake();
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return fullScreenDone_ || !ok_; });
    }

    bool readShown(SdlShownSink sink, void* ctx) {
        std::unique_lock lock(mutex_);
        // Let the display thread present the latest desktop, then read it back.
        dirty_ = true;
        readRequested_ = true;
        readDone_ = false;
        wake();
        if (!changed_.wait_for(lock, std::chrono::seconds(5), [this] { return readDone_ || !ok_; }))
            return false;
        if (!readOk_)
            return false;
        sink(ctx, readBack_.data(), readW_, readH_);
        return true;
    }

private:
    // The display thread blocks in SDL's event wait; work from the other
    // threads (a paint, a new pointer, a read-back) pushes an event of its
    // own to end the wait. One such event at a time is enough.
    //
    // While a popup window is up the display thread polls instead: SDL2
    // wakes its wait by an X event sent (on a connection of its own) to the
    // window made last, which is then the popup, and a popup that goes
    // meanwhile makes that request fail, which ends the program.
    void wake() {
        if (overlaysUp_)
            return;
        std::lock_guard lock(wakeMutex_);
        if (wakeEvent_ == 0 || wakePending_.exchange(true))
            return;
        SDL_Event ev{};
        ev.type = wakeEvent_;
        if (SDL_PushEvent(&ev) != 1)
            wakePending_ = false;
    }

    void run() {
        // Pels are copied as they are: no GL driver is needed (nor loaded) for
        // the window's frame buffer.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (ok) {
            const Uint32 type = SDL_RegisterEvents(1);
            std::lock_guard lock(wakeMutex_);
            wakeEvent_ = type == static_cast<Uint32>(-1) ? 0 : type;
        }
        LONG w = 0, h = 0;
        if (ok) {
            StateLock lock;
            host->desktop(&w, &h);
        }
        if (ok)
            window_ = SDL_CreateWindow("KEZ", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
        if (window_)
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        ok = renderer_ && makeTexture(w, h);
        // Where the window lies is known before anyone is told that it is
        // there: a popup opened at once already reaches past the window.
        if (ok)
            notePlace();
        {
            std::lock_guard lock(mutex_);
            ok_ = ok;
            started_ = true;
        }
        changed_.notify_all();
        if (!ok) {
            cleanup();
            return;
        }
        arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        wait_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
        text_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
        SDL_StartTextInput();
        while (!stop_) {
            SDL_Event ev;
            notePlace();
            // The title is looked at after every event and at least twice a
            // second; everything else wakes the wait.
            if (SDL_WaitEventTimeout(&ev, overlaysUp_ ? 15 : 500)) {
                handle(ev);
                while (SDL_PollEvent(&ev))
                    handle(ev);
                // The text event of a key press comes in the same batch.
                flushPendingKey();
                afterKey_ = false;
            }
            // The real window is titled as the window that follows the
            // desktop's size (the application's main window).
            std::string title;
            {
                StateLock lock;
                title = host->followTitle();
            }
            if (title != title_) {
                title_ = title;
                SDL_SetWindowTitle(window_, title_.empty() ? "KEZ" : title_.c_str());
            }
            if (resized_.exchange(false)) {
                LONG cx, cy;
                {
                    StateLock lock;
                    host->desktop(&cx, &cy);
                }
                int ww, wh;
                SDL_GetWindowSize(window_, &ww, &wh);
                if (ww != cx || wh != cy)
                    SDL_SetWindowSize(window_, cx, cy);
                makeTexture(cx, cy);
                dirty_ = true;
            }
            if (int want = fullScreenWanted_.exchange(-1); want >= 0) {
                applyFullScreen(want == 1);
                {
                    std::lock_guard lock(mutex_);
                    fullScreenDone_ = true;
                }
                changed_.notify_all();
            }
            if (pointerDirty_.exchange(false))
                updateCursor();
            if (dirty_.exchange(false))
                present();
            serveRead();
        }
        cleanup();
    }

    // Replaces the texture and records its size, which present and handle compare with to detect a
    // change.
    bool makeTexture(LONG w, LONG h) {
        if (texture_)
            SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        textureW_ = w;
        textureH_ = h;
        return texture_ != nullptr;
    }

    void present() {
        {
            StateLock lock;
            LONG cx, cy;
            const uint32_t* pels = host->desktop(&cx, &cy);
            if (cx != textureW_ || cy != textureH_)
                makeTexture(cx, cy);
            if (texture_ && cx > 0)
                SDL_UpdateTexture(texture_, nullptr, pels, cx * 4);
            for (auto& [id, o] : overlays_)
                o.seen = false;
            host->overlays(
                [](void* self, uintptr_t id, LONG x, LONG y, LONG w, LONG h, const uint32_t* p) {
                    static_cast<SdlDisplay*>(self)->showOverlay(id, x, y, w, h, p);
                },
                this);
            for (auto it = overlays_.begin(); it != overlays_.end();)
                if (!it->second.seen) {
                    destroyOverlay(it->second);
                    it = overlays_.erase(it);
                } else {
                    ++it;
                }
            overlaysUp_ = !overlays_.empty();
        }
        SDL_RenderClear(renderer_);
        SDL_Rect dst{0, 0, textureW_, textureH_};
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
        SDL_RenderPresent(renderer_);
    }

    // Answers a waiting readShown. mutex_ is released while presenting and reading, so it is never
    // held together with the state lock here.
    void serveRead() {
        {
            std::lock_guard lock(mutex_);
            if (!readRequested_)
                return;
        }
        present();
        // The cast makes the multiplication run in size_t rather than LONG.
        std::vector<uint32_t> out(static_cast<size_t>(textureW_) * textureH_);
        bool ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(),
                                       textureW_ * 4) == 0;
        {
            // Pixels, sizes and result are published in one step, so the reader never sees a new
            // size with old pixels.
            std::lock_guard lock(mutex_);
            readBack_ = std::move(out);
            readW_ = textureW_;
            readH_ = textureH_;
            readOk_ = ok;
            readDone_ = true;
            readRequested_ = false;
        }
        changed_.notify_all();
    }

    // Fullscreen as the window manager gives it; without one (a bare X
    // server) the window is placed over the whole display by hand. Either
    // way its size event resizes the desktop.
    void applyFullScreen(bool on) {
        if (on == fullScreen_)
            return;
        fullScreen_ = on;
        if (on) {
            SDL_GetWindowPosition(window_, &restoreX_, &restoreY_);
            SDL_GetWindowSize(window_, &restoreW_, &restoreH_);
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
            SDL_Rect screen{};
            const int index = SDL_GetWindowDisplayIndex(window_);
            if (index >= 0 && SDL_GetDisplayBounds(index, &screen) == 0) {
                int w = 0, h = 0;
                SDL_GetWindowSize(window_, &w, &h);
                // SDL2 says the screen's size at once; on X11 the server's
                // own size shows whether a window manager made it so (given
                // a moment). Without one the window is not fullscreen and
                // is placed by hand.
                int realW = w, realH = h;
                for (int i = 0; i < 15 && x11WindowSize(window_, &realW, &realH) &&
                                (realW != screen.w || realH != screen.h);
                     ++i)
                    SDL_Delay(20);
                if (realW != w || realH != h) {
                    SDL_SetWindowFullscreen(window_, 0);
                    w = realW;
                    h = realH;
                }
                if (w != screen.w || h != screen.h) {
                    SDL_SetWindowBordered(window_, SDL_FALSE);
                    SDL_SetWindowPosition(window_, screen.x, screen.y);
                    SDL_SetWindowSize(window_, screen.w, screen.h);
                }
            }
        } else {
            SDL_SetWindowFullscreen(window_, 0);
            SDL_SetWindowBordered(window_, SDL_TRUE);
            SDL_SetWindowSize(window_, restoreW_, restoreH_);
            SDL_SetWindowPosition(window_, restoreX_, restoreY_);
        }
        // The size a window manager gives comes as an event; a bare server's
        // is there at once.
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        if (w > 0 && h > 0 && (w != textureW_ || h != textureH_)) {
            host->resizeDesktop(w, h);
            makeTexture(w, h);
        }
        dirty_ = true;
    }

    // Where the window lies on its screen, for popups that reach past it.
    void notePlace() {
        int x = 0, y = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        windowPlace_ = (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
        SDL_Rect screen{};
        const int index = SDL_GetWindowDisplayIndex(window_);
        if (index >= 0 && SDL_GetDisplayBounds(index, &screen) == 0 && screen.w > 0 && screen.h > 0)
            screenSize_ = (static_cast<uint64_t>(screen.w) << 32) | static_cast<uint32_t>(screen.h);
    }

    // A popup that reaches past the window: a borderless window of its own
    // over the screen (override-redirect on X11), showing the popup's pels.
    struct Overlay {
        SDL_Window* window = nullptr;
        SDL_Renderer* renderer = nullptr;
        SDL_Texture* texture = nullptr;
        LONG x = 0, y = 0, cx = 0, cy = 0; // from the desktop's top left
        bool seen = false;
    };

    // Without a window manager SDL2 gives every window it shows the X
    // keyboard focus (with no window to revert to), popups too: the focus
    // goes back to the main window when a popup is shown and when it goes,
    // else the keys after a popup reach no window at all.
    void destroyOverlay(Overlay& o) {
        const bool hadFocus = o.window && keyboardOurs();
        if (o.texture)
            SDL_DestroyTexture(o.texture);
        if (o.renderer)
            SDL_DestroyRenderer(o.renderer);
        if (o.window)
            SDL_DestroyWindow(o.window);
        o = Overlay{};
        if (hadFocus && window_)
            SDL_SetWindowInputFocus(window_);
    }

    // The keyboard is with the main window or one of its popups, or with no
    // window since a popup of ours went.
    bool keyboardOurs() const {
        SDL_Window* focus = SDL_GetKeyboardFocus();
        if (!focus || focus == window_)
            return true;
        for (const auto& [id, o] : overlays_)
            if (o.window == focus)
                return true;
        return false;
    }

    // Called with the state lock held, from present().
    void showOverlay(uintptr_t id, LONG x, LONG yFromTop, LONG cx, LONG cy, const uint32_t* pels) {
        Overlay& o = overlays_[id];
        o.seen = true;
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(window_, &wx, &wy);
        if (o.window && (o.cx != cx || o.cy != cy))
            destroyOverlay(o), o.seen = true;
        if (!o.window) {
            const bool hadFocus = keyboardOurs();
            overlaysUp_ = true; // before SDL knows the window: see wake()
            o.window =
                SDL_CreateWindow("", wx + x, wy + yFromTop, cx, cy,
                                 SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU | SDL_WINDOW_ALWAYS_ON_TOP |
                                     SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_SHOWN);
            if (o.window && hadFocus)
                SDL_SetWindowInputFocus(window_);
            if (o.window)
                o.renderer = SDL_CreateRenderer(o.window, -1, SDL_RENDERER_SOFTWARE);
            if (o.renderer)
                o.texture = SDL_CreateTexture(o.renderer, SDL_PIXELFORMAT_ARGB8888,
                                              SDL_TEXTUREACCESS_STREAMING, cx, cy);
        } else if (o.x != x || o.y != yFromTop) {
            SDL_SetWindowPosition(o.window, wx + x, wy + yFromTop);
        }
        o.x = x;
        o.y = yFromTop;
        o.cx = cx;
        o.cy = cy;
        if (!o.texture)
            return;
        SDL_UpdateTexture(o.texture, nullptr, pels, cx * 4);
        SDL_RenderClear(o.renderer);
        SDL_RenderCopy(o.renderer, o.texture, nullptr, nullptr);
        SDL_RenderPresent(o.renderer);
        // The part over the window shows in the window too (screenshots).
        SDL_Rect part{std::max<int>(x, 0), std::max<int>(yFromTop, 0), 0, 0};
        part.w = std::min<int>(x + cx, textureW_) - part.x;
        part.h = std::min<int>(yFromTop + cy, textureH_) - part.y;
        if (part.w > 0 && part.h > 0 && texture_)
            SDL_UpdateTexture(texture_, &part,
                              pels + static_cast<size_t>(part.y - yFromTop) * cx + (part.x - x), cx * 4);
    }

    // The popup under a mouse event of another window than the main one.
    const Overlay* overlayOf(Uint32 windowId) const {
        for (const auto& [id, o] : overlays_)
            if (o.window && SDL_GetWindowID(o.window) == windowId)
                return &o;
        return nullptr;
    }

    // Shapes other than wait and text show the arrow. If SDL could not create a cursor, the
    // current one stays.
    void updateCursor() {
        const SdlPointerShape shape = host->pointerShape();
        SDL_Cursor* c = shape == kSdlWait ? wait_ : shape == kSdlText ? text_ : arrow_;
        if (c)
            SDL_SetCursor(c);
    }

    void handle(const SDL_Event& ev) {
        if (wakeEvent_ != 0 && ev.type == wakeEvent_) {
            wakePending_ = false;
            return;
        }
        if (ev.type != SDL_TEXTINPUT && ev.type != SDL_KEYDOWN && ev.type != SDL_KEYUP) {
            flushPendingKey();
            afterKey_ = false;
        }
        switch (ev.type) {
        case SDL_QUIT:
            host->closeRequest();
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.windowID != SDL_GetWindowID(window_)) {
                if (ev.window.event == SDL_WINDOWEVENT_EXPOSED)
                    dirty_ = true;
                break;
            }
            if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                LONG cx = ev.window.data1, cy = ev.window.data2;
                if (cx > 0 && cy > 0 && (cx != textureW_ || cy != textureH_)) {
                    host->resizeDesktop(cx, cy);
                    makeTexture(cx, cy);
                }
                dirty_ = true;
            } else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
                dirty_ = true;
            }
            break;
        case SDL_MOUSEMOTION:
            if (const Overlay* o = overlayOf(ev.motion.windowID))
                host->mouseMove(o->x + ev.motion.x, o->y + ev.motion.y);
            else
                host->mouseMove(ev.motion.x, ev.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int button = ev.button.button == SDL_BUTTON_LEFT     ? 1
                         : ev.button.button == SDL_BUTTON_RIGHT  ? 2
                         : ev.button.button == SDL_BUTTON_MIDDLE ? 3
                                                                 : 0;
            if (button) {
                if (const Overlay* o = overlayOf(ev.button.windowID))
                    host->mouseMove(o->x + ev.button.x, o->y + ev.button.y);
                else
                    host->mouseMove(ev.button.x, ev.button.y);
                bool down = ev.type == SDL_MOUSEBUTTONDOWN;
                host->mouseButton(button, down, down && ev.button.clicks == 2);
            }
            break;
        }
        case SDL_MOUSEWHEEL: {
            const int flip = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            const USHORT keys = modifierFlags(SDL_GetModState());
            host->mouseWheel(ev.wheel.y * flip, false, keys);
            host->mouseWheel(ev.wheel.x * flip, true, keys);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            keyEvent(ev.key);
            break;
        case SDL_TEXTINPUT:
            textEvent(ev.text.text);
            break;
        default:
            break;
        }
    }

    // One key press gives one WM_CHAR. SDL2 on X11 reports a press as a key
    // event followed, for most keys, by a text event with the character the
    // layout gives: also with Ctrl held on punctuation and digits (Ctrl+-,
    // Ctrl+=, Ctrl+1) and with Alt on every letter; only control characters
    // (Ctrl+letter) are dropped. A character key pressed with Ctrl or Alt is
    // therefore held back until the next event: a text event then gives it
    // its character (layout-aware: '+' is Shift+= on a US keyboard), and
    // anything else sends it with the key's own letter. A text event that
    // follows a key already sent (Alt+Space) is the same press again.
    void keyEvent(const SDL_KeyboardEvent& key) {
        flushPendingKey();
        afterKey_ = false;
        const bool up = key.type == SDL_KEYUP;
        const USHORT mods = modifierFlags(key.keysym.mod);
        const UCHAR scan = static_cast<UCHAR>(key.keysym.scancode & 0xFF);
        const SDL_Keycode sym = key.keysym.sym;
        if (const USHORT vk = keypadMovement(key.keysym)) {
            host->key(KC_VIRTUALKEY | KC_SCANCODE | mods | (up ? KC_KEYUP | KC_PREVDOWN : 0), 0, vk, scan);
            afterKey_ = !up;
            return;
        }
        // The context menu key is Shift+F10, the key that opens a window's
        // popup menu.
        if (sym == SDLK_APPLICATION || sym == SDLK_MENU) {
            host->key(KC_VIRTUALKEY | KC_SCANCODE | mods | KC_SHIFT | (up ? KC_KEYUP | KC_PREVDOWN : 0), 0,
                      VK_F10, scan);
            afterKey_ = !up;
            return;
        }
        for (const SdlKey& k : kVirtualKeys) {
            if (k.sym != sym)
                continue;
            USHORT fs = KC_VIRTUALKEY | KC_SCANCODE | mods;
            if (up)
                fs |= KC_KEYUP | KC_PREVDOWN;
            else if (k.ch && !(mods & (KC_CTRL | KC_ALT)))
                fs |= KC_CHAR;
            // Space as a character comes with the text event.
            if (sym == SDLK_SPACE && !up && !(mods & (KC_CTRL | KC_ALT)))
                return;
            host->key(fs, k.ch, k.vk, scan);
            afterKey_ = !up;
            return;
        }
        if (!up && (mods & (KC_CTRL | KC_ALT)) && sym > 0 && sym < 128 &&
            std::isprint(static_cast<int>(sym))) {
            pending_ = {true, mods, scan, static_cast<USHORT>(sym)};
        }
    }

    void textEvent(const char* text) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
        const bool duplicate = afterKey_;
        afterKey_ = false;
        PendingKey key = pending_;
        pending_.waiting = false;
        bool first = true;
        while (*p) {
            uint32_t cp = *p;
            int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
            if (extra)
                cp &= 0x3F >> extra;
            ++p;
            for (int i = 0; i < extra && *p; ++i, ++p)
                cp = (cp << 6) | (*p & 0x3F);
            // Beyond Latin-1 ('€' is AltGr+E on a German keyboard) the
            // character's own code, up to 0xFFFF.
            const USHORT ch = static_cast<USHORT>(cp < 0x10000 ? cp : '?');
            if (first && duplicate) {
                first = false;
                continue;
            }
            USHORT fs = KC_CHAR;
            UCHAR scan = 0;
            if (first && key.waiting) {
                // The held-back key with the layout's character. A character
                // that is not the key's own one (AltGr+Q gives '@' on a
                // German keyboard) was chosen by AltGr, not meant with Alt.
                fs |= key.mods | KC_SCANCODE;
                scan = key.scan;
                const bool ownLetter =
                    ch < 128 && std::tolower(static_cast<int>(ch)) == std::tolower(static_cast<int>(key.sym));
                if ((key.mods & KC_ALT) && !(key.mods & KC_CTRL) && !ownLetter)
                    fs &= ~KC_ALT;
            } else {
                // A character key that is no ASCII key (ß on a German
                // keyboard) is not held back; with the right Alt alone
                // (AltGr: the backslash is AltGr+ß) its character comes without Alt.
                const SDL_Keymod held = SDL_GetModState();
                fs |= modifierFlags(static_cast<Uint16>(held));
                if ((held & KMOD_RALT) && !(held & (KMOD_LALT | KMOD_CTRL)))
                    fs &= ~KC_ALT;
            }
            first = false;
            USHORT vk = cp == ' ' ? VK_SPACE : 0;
            if (vk)
                fs |= KC_VIRTUALKEY;
            host->key(fs, ch, vk, scan);
        }
    }

    // A held-back key with Ctrl or Alt that no text event followed: Ctrl with
    // a letter, whose control character SDL drops. Its own letter, in capitals
    // with Shift as the platform's own key injection gives it.
    void flushPendingKey() {
        if (!pending_.waiting)
            return;
        pending_.waiting = false;
        USHORT ch = pending_.sym;
        if ((pending_.mods & KC_SHIFT) && ch < 128)
            ch = static_cast<USHORT>(std::toupper(static_cast<int>(ch)));
        host->key(KC_CHAR | KC_SCANCODE | pending_.mods, ch, 0, pending_.scan);
    }

    void cleanup() {
        for (auto& [id, o] : overlays_)
            destroyOverlay(o);
        overlays_.clear();
        {
            std::lock_guard lock(wakeMutex_);
            wakeEvent_ = 0;
        }
        for (SDL_Cursor* c : {arrow_, wait_, text_})
            if (c)
                SDL_FreeCursor(c);
        if (texture_)
            SDL_DestroyTexture(texture_);
        if (renderer_)
            SDL_DestroyRenderer(renderer_);
        if (window_)
            SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        std::lock_guard lock(mutex_);
        ok_ = false;
        changed_.notify_all();
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool ok_ = false;
    bool readRequested_ = false;
    bool readDone_ = false;
    bool readOk_ = false;
    bool fullScreenDone_ = false;
    std::vector<uint32_t> readBack_; // rows top row first
    LONG readW_ = 0, readH_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dirty_{true};
    std::atomic<bool> pointerDirty_{true};
    std::atomic<bool> resized_{false};
    std::atomic<int> fullScreenWanted_{-1}; // -1: no change asked for
    bool fullScreen_ = false;               // the display thread's own
    std::map<uintptr_t, Overlay> overlays_; // the display thread's own, by window
    std::atomic<uint64_t> windowPlace_{0};  // x << 32 | y on the screen
    std::atomic<uint64_t> screenSize_{0};   // cx << 32 | cy; 0 while not known
    int restoreX_ = 0, restoreY_ = 0, restoreW_ = 0, restoreH_ = 0;
    std::mutex wakeMutex_; // SDL's queue exists while wakeEvent_ is set
    std::atomic<Uint32> wakeEvent_{0};
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> overlaysUp_{false}; // a popup window exists
    SDL_Window* window_ = nullptr;
    std::string title_; // the title last given to window_
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Cursor* arrow_ = nullptr;
    SDL_Cursor* wait_ = nullptr;
    SDL_Cursor* text_ = nullptr;
    LONG textureW_ = 0, textureH_ = 0;
    // A key pressed with Ctrl or Alt whose text event may follow.
    struct PendingKey {
        bool waiting = false;
        USHORT mods = 0;
        UCHAR scan = 0;
        USHORT sym = 0;
    } pending_;
    // The last event was a key already sent, whose text event would repeat it.
    bool afterKey_ = false;
};

// The module's table: each entry unwraps the opaque window.
SdlDisplay* window(void* w) {
    return static_cast<SdlDisplay*>(w);
}

// On failure the unique_ptr destroys the display, which joins its thread. On success the caller
// owns the pointer and gives it back through the table entry that deletes it.
void* openWindow() {
    auto d = std::make_unique<SdlDisplay>();
    if (!d->start())
        return nullptr;
    return d.release();
}

const SdlModule kModule = {
    kSdlModuleAbi,
    sizeof(SdlModule),
    KEZ_PM_BUILD_ID,
    openWindow,
    [](void* w) { delete window(w); },
    [](void* w) { window(w)->dirty(); },
    [](void* w) { window(w)->pointerChanged(); },
    [](void* w) { window(w)->desktopResized(); },
    [](void* w, SdlShownSink sink, void* ctx) { return window(w)->readShown(sink, ctx); },
    [](void* w, bool on) { window(w)->setFullScreen(on); },
    [](void* w, LONG* x, LONG* y, LONG* cx, LONG* cy) { return window(w)->screenArea(x, y, cx, cy); },
};

} // namespace
} // namespace pm

// The tests run left to right: the ABI number is compared before the other fields are read, and
// buildId is checked for null before strcmp. On a mismatch host stays as it was.
extern "C" __attribute__((visibility("default"))) const pm::SdlModule*
kezPlatformSdlModule(const pm::SdlHost* h) {
    using namespace pm;
    // A library of another build may lay out its tables or its state differently.
    if (!h || h->abi != kSdlModuleAbi || h->size != sizeof(SdlHost) || !h->buildId ||
        std::strcmp(h->buildId, KEZ_PM_BUILD_ID) != 0)
        return nullptr;
    // Only the pointer is kept, so the table must outlive every use of the module.
    host = h;
    return &kModule;
}
