// The SDL2 display: a real window that shows the desktop, follows its size,
// shows the current pointer and turns mouse and keyboard events into input
// messages. Every SDL call runs on the display's own thread.
#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "display.h"
#include "os2/pmauto.h"

namespace pm {
namespace {

// One dedicated thread owns the window and handles input, drawing and read-back in a loop. Other
// threads leave atomic notes that the loop picks up, so a change shows after the current round,
// within about the 10 ms event wait. Pels flow from the desktop surface into a streaming texture
// and on to the window, while SDL events go the other way as posted input messages. Start-up and
// read-back are handshakes over a mutex and a condition variable; that mutex and State::mutex are
// never held together here.
struct SdlKey {
    SDL_Keycode sym;
    USHORT vk;
    USHORT ch;
};

// A ch of 0 means the key yields no character. Keys missing here reach the application through the
// text event, or through the Ctrl/Alt branch of handle.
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

// Each KMOD mask covers the left and the right key, so left Ctrl with right Shift gives KC_CTRL |
// KC_SHIFT. Lock keys are dropped.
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

class SdlDisplay final : public Display {
public:
    // Blocks until run has either built window, renderer and texture or failed. Call it once,
    // without State::mutex held, because run takes that lock to read the desktop's size.
    bool start() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
        return ok_;
    }

    // The thread uses the members, so it must end before they go; a failed start leaves a finished
    // thread that still has to be joined. Destroying the display with State::mutex held would
    // deadlock, since each round of the loop takes it.
    ~SdlDisplay() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    ULONG kind() const override { return PLT_DISPLAY_SDL; }
    void dirty() override { dirty_ = true; }
    void pointerChanged() override { pointerDirty_ = true; }
    void desktopResized() override { resized_ = true; }

    // Hands the request to the display thread and waits for serveRead to answer. That thread needs
    // State::mutex to present, so a caller holding it would only run into the timeout.
    bool readShown(Surface& out) override {
        std::unique_lock lock(mutex_);
        // Let the display thread present the latest desktop, then read it back.
        dirty_ = true;
        readRequested_ = true;
        readDone_ = false;
        // The wait releases mutex_, which serveRead needs to see the request. It also ends once
        // cleanup clears ok_, so a thread that has left its loop does not hold the caller for five
        // seconds.
        if (!changed_.wait_for(lock, std::chrono::seconds(5), [this] { return readDone_ || !ok_; }))
            return false;
        if (!readOk_)
            return false;
        out = std::move(readBack_);
        return true;
    }

private:
    void run() {
        // Pels are copied as they are: no GL driver is needed (nor loaded) for
        // the window's frame buffer.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        LONG w = 0, h = 0;
        if (ok) {
            std::lock_guard lock(state().mutex);
            w = state().desktop.width;
            h = state().desktop.height;
        }
        if (ok)
            window_ = SDL_CreateWindow("KEZ", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
        if (window_)
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        ok = renderer_ && makeTexture(w, h);
        {
            // Both flags change under the mutex, so start cannot miss the wake-up between its test
            // and its wait.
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
        // Unmodified letters and digits arrive only as text events; the key branch of handle drops
        // them.
        SDL_StartTextInput();
        while (!stop_) {
            SDL_Event ev;
            if (SDL_WaitEventTimeout(&ev, 10)) {
                handle(ev);
                // The queue is emptied before anything is drawn, so a burst of mouse moves or size
                // changes costs one redraw.
                while (SDL_PollEvent(&ev))
                    handle(ev);
            }
            // The real window is titled as the window that follows the
            // desktop's size (the application's main window).
            std::string title;
            {
                std::lock_guard lock(state().mutex);
                if (Window* w = state().followWindow ? findWindow(state().followWindow) : nullptr)
                    title = w->text;
            }
            // The text was copied under the lock, and SDL is called only when it differs from the
            // last title.
            if (title != title_) {
                title_ = title;
                SDL_SetWindowTitle(window_, title_.empty() ? "KEZ" : title_.c_str());
            }
            if (resized_.exchange(false)) {
                LONG cx, cy;
                {
                    std::lock_guard lock(state().mutex);
                    cx = state().desktop.width;
                    cy = state().desktop.height;
                }
                int ww, wh;
                SDL_GetWindowSize(window_, &ww, &wh);
                // Setting the size makes SDL report a size change later. By then the texture has
                // that size, so handle does not send the resize back to the desktop.
                if (ww != cx || wh != cy)
                    SDL_SetWindowSize(window_, cx, cy);
                makeTexture(cx, cy);
                dirty_ = true;
            }
            if (pointerDirty_.exchange(false))
                updateCursor();
            // The note is cleared before drawing: a change that arrives during present sets it
            // again and is drawn in the next round.
            if (dirty_.exchange(false))
                present();
            serveRead();
        }
        cleanup();
    }

    bool makeTexture(LONG w, LONG h) {
        if (texture_)
            SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        textureW_ = w;
        textureH_ = h;
        return texture_ != nullptr;
    }

    // Uploads the whole desktop and draws it unscaled at the top left. With an 800 x 600 desktop
    // in a 1000 x 700 window, the strips to the right and below show only the clear colour.
    void present() {
        {
            // Held through the upload so that the surface is neither resized nor redrawn while its
            // pels are copied; the drawing below needs only the texture.
            std::lock_guard lock(state().mutex);
            const Surface& s = state().desktop;
            if (s.width != textureW_ || s.height != textureH_)
                makeTexture(s.width, s.height);
            // The last argument is the row length in bytes: 800 pels give 3200.
            if (texture_ && s.width > 0)
                SDL_UpdateTexture(texture_, nullptr, s.pixels.data(), s.width * 4);
        }
        SDL_RenderClear(renderer_);
        SDL_Rect dst{0, 0, textureW_, textureH_};
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
        SDL_RenderPresent(renderer_);
    }

    // Answers a waiting readShown. It presents once more itself, so the copy holds the desktop as
    // it is after the request, and it drops mutex_ before present takes State::mutex.
    void serveRead() {
        {
            std::lock_guard lock(mutex_);
            if (!readRequested_)
                return;
        }
        present();
        Surface out;
        out.resize(textureW_, textureH_, 0);
        bool ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, out.pixels.data(),
                                       textureW_ * 4) == 0;
        {
            // Result and flags change in one locked step, so the woken reader finds a complete
            // surface.
            std::lock_guard lock(mutex_);
            readBack_ = std::move(out);
            readOk_ = ok;
            readDone_ = true;
            readRequested_ = false;
        }
        changed_.notify_all();
    }

    void updateCursor() {
        HPOINTER p;
        {
            std::lock_guard lock(state().mutex);
            p = state().pointer;
        }
        // Pointers other than the system's wait and text ones, an application's own included, show
        // as the arrow.
        SDL_Cursor* c = arrow_;
        if (p == WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE))
            c = wait_;
        else if (p == WinQuerySysPointer(HWND_DESKTOP, SPTR_TEXT, FALSE))
            c = text_;
        if (c)
            SDL_SetCursor(c);
    }

    void handle(const SDL_Event& ev) {
        switch (ev.type) {
        case SDL_QUIT:
            // Only posts the request; the window stays until the display is destroyed.
            postCloseRequest();
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                LONG cx = ev.window.data1, cy = ev.window.data2;
                // Sizes equal to the texture's are echoes of SDL_SetWindowSize or repeats. Making
                // the texture at once keeps a second event of the same size in this batch from
                // posting again.
                if (cx > 0 && cy > 0 && (cx != textureW_ || cy != textureH_)) {
                    resizeDesktop(cx, cy);
                    makeTexture(cx, cy);
                }
                dirty_ = true;
            } else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
                dirty_ = true;
            }
            break;
        case SDL_MOUSEMOTION:
            injectMouseMove(ev.motion.x, ev.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int button = ev.button.button == SDL_BUTTON_LEFT     ? 1
                         : ev.button.button == SDL_BUTTON_RIGHT  ? 2
                         : ev.button.button == SDL_BUTTON_MIDDLE ? 3
                                                                 : 0;
            if (button) {
                // injectMouseButton takes no position, so the pointer is first moved to where the
                // button changed.
                injectMouseMove(ev.button.x, ev.button.y);
                bool down = ev.type == SDL_MOUSEBUTTONDOWN;
                // SDL counts presses in a row: the second is the double click, a third is a plain
                // press again. Releases are never marked double.
                injectMouseButton(button, down, down && ev.button.clicks == 2);
            }
            break;
        }
        case SDL_MOUSEWHEEL: {
            // A flipped wheel reports both axes with reversed signs; this turns them back, so
            // positive stays up or right.
            const int flip = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            const USHORT keys = modifierFlags(SDL_GetModState());
            injectMouseWheel(ev.wheel.y * flip, false, keys);
            injectMouseWheel(ev.wheel.x * flip, true, keys);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool up = ev.type == SDL_KEYUP;
            USHORT mods = modifierFlags(ev.key.keysym.mod);
            UCHAR scan = static_cast<UCHAR>(ev.key.keysym.scancode & 0xFF);
            SDL_Keycode sym = ev.key.keysym.sym;
            for (const SdlKey& k : kVirtualKeys) {
                if (k.sym != sym)
                    continue;
                USHORT fs = KC_VIRTUALKEY | KC_SCANCODE | mods;
                // With Ctrl or Alt down the key goes out as a virtual key without KC_CHAR, even
                // where the table has a character.
                if (up)
                    fs |= KC_KEYUP | KC_PREVDOWN;
                else if (k.ch && !(mods & (KC_CTRL | KC_ALT)))
                    fs |= KC_CHAR;
                // Space as a character comes with the text event.
                if (sym == SDLK_SPACE && !up && !(mods & (KC_CTRL | KC_ALT)))
                    return;
                injectKey(fs, k.ch, k.vk, scan);
                return;
            }
            // Letters and digits with Ctrl or Alt produce no text event.
            if (!up && (mods & (KC_CTRL | KC_ALT)) && sym > 0 && sym < 128 &&
                std::isprint(static_cast<int>(sym)))
                injectKey(KC_CHAR | KC_SCANCODE | mods, static_cast<USHORT>(sym), 0, scan);
            break;
        }
        case SDL_TEXTINPUT: {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(ev.text.text);
            while (*p) {
                uint32_t cp = *p;
                // The lead byte of the UTF-8 text tells how many bytes follow, and the mask keeps
                // its payload bits. For C3 A9, extra is 1, C3 & 1F gives 3, and (3 << 6) | 29
                // makes E9.
                int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
                if (extra)
                    cp &= 0x3F >> extra;
                ++p;
                // Testing for the terminator keeps a cut-off sequence from running past the end of
                // the text.
                for (int i = 0; i < extra && *p; ++i, ++p)
                    cp = (cp << 6) | (*p & 0x3F);
                USHORT fs = KC_CHAR | modifierFlags(static_cast<Uint16>(SDL_GetModState()));
                USHORT vk = cp == ' ' ? VK_SPACE : 0;
                if (vk)
                    fs |= KC_VIRTUALKEY;
                // Code points from 256 up become '?': the euro sign, 20AC, is one. Text events
                // carry no scan code, so 0 is passed without KC_SCANCODE.
                injectKey(fs, static_cast<USHORT>(cp < 256 ? cp : '?'), vk, 0);
            }
            break;
        }
        default:
            break;
        }
    }

    // Also runs after a failed start, when some of these are still null. The texture goes before
    // its renderer, which would free it too, and the renderer before its window.
    void cleanup() {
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
    // Guards started_, ok_, the read flags and readBack_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool ok_ = false;
    bool readRequested_ = false;
    bool readDone_ = false;
    bool readOk_ = false;
    Surface readBack_;
    // Set from other threads without mutex_. dirty_ and pointerDirty_ start true so that the first
    // round draws the desktop and sets the pointer.
    std::atomic<bool> stop_{false};
    std::atomic<bool> dirty_{true};
    std::atomic<bool> pointerDirty_{true};
    std::atomic<bool> resized_{false};
    SDL_Window* window_ = nullptr;
    std::string title_; // the title last given to window_
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Cursor* arrow_ = nullptr;
    SDL_Cursor* wait_ = nullptr;
    SDL_Cursor* text_ = nullptr;
    // The size last asked for in makeTexture, used by the display thread only. Resizes are judged
    // against it, not against the desktop.
    LONG textureW_ = 0, textureH_ = 0;
};

} // namespace

std::unique_ptr<Display> createSdlDisplay() {
    auto d = std::make_unique<SdlDisplay>();
    // Dropping d here joins the thread, which has already cleaned up after itself.
    if (!d->start())
        return nullptr;
    return d;
}

} // namespace pm
