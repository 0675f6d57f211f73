// The browser window on the Presentation Manager stand-in: a top-level
// window that fills the desktop (the SDL2 window, or the headless surface),
// paints the page's text, and holds one child window per instance.
#include "BrowserWindow.h"

#include <os2.h>
#include <os2/pmauto.h>
#include <os2/pmgpi.h>
#include <os2/pmwin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr const char* kPageClass = "KezhostPage";
constexpr const char* kAreaClass = "KezhostPluginArea";
constexpr const char* kFont = "10.Helv";
constexpr const char* kRunnerClass = "KezhostScriptRunner";
constexpr const char* kStatusClass = "KezhostStatus";
constexpr ULONG kStatusId = 2;
constexpr ULONG kPageScrollId = 3; // the page's vertical scroll bar
constexpr int kLineScroll = 40;    // pels an arrow key or a wheel notch scrolls the page
constexpr ULONG kWakeTimer = 1;    // on the runner window: the end of a timed wait for messages

// A script step handed to the window thread, and the wait for its end.
struct WindowCall {
    const std::function<void()>* fn;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

MRESULT EXPENTRY runnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_USER) {
        auto* call = static_cast<WindowCall*>(PVOIDFROMMP(mp1));
        (*call->fn)();
        std::lock_guard<std::mutex> guard(call->lock);
        call->done = true;
        call->ended.notify_all();
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class PmWindow;
PmWindow* gWindow = nullptr; // one browser window per process

// The browser's own commands, posted to its page window by the input hook
// and by the signal watch.
constexpr ULONG WM_KEZHOST_PRINT = WM_USER + 1;
constexpr ULONG WM_KEZHOST_STOP = WM_USER + 2;
constexpr ULONG WM_KEZHOST_FILE = WM_USER + 3;       // mp1: +1 next, -1 previous
constexpr ULONG WM_KEZHOST_FULLSCREEN = WM_USER + 4; // F11

// F11 going down without modifiers: fullscreen, as browsers take it before
// the page does.
bool fullScreenKey(const QMSG& msg) {
    if (msg.msg != WM_CHAR)
        return false;
    const USHORT flags = SHORT1FROMMP(msg.mp1);
    return (flags & KC_VIRTUALKEY) && !(flags & (KC_KEYUP | KC_CTRL | KC_ALT | KC_SHIFT)) &&
           SHORT2FROMMP(msg.mp2) == VK_F11;
}

// +1 for Space, -1 for Backspace going down without modifiers, else 0.
int fileStep(USHORT flags, USHORT ch, USHORT vk) {
    if ((flags & (KC_KEYUP | KC_CTRL | KC_ALT | KC_SHIFT)))
        return 0;
    if (((flags & KC_VIRTUALKEY) && vk == VK_SPACE) || ((flags & KC_CHAR) && ch == ' '))
        return 1;
    if ((flags & KC_VIRTUALKEY) && vk == VK_BACKSPACE)
        return -1;
    return 0;
}

// The Ctrl+letter going down, whichever window has the keyboard; 0 for any
// other message.
char ctrlLetter(const QMSG& msg) {
    if (msg.msg != WM_CHAR)
        return 0;
    const USHORT flags = SHORT1FROMMP(msg.mp1);
    const USHORT ch = SHORT1FROMMP(msg.mp2);
    if (!(flags & KC_CTRL) || (flags & (KC_KEYUP | KC_ALT)) || ch >= 128)
        return 0;
    return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
}

HWND toHwnd(void* handle) {
    return static_cast<HWND>(reinterpret_cast<uintptr_t>(handle));
}

class PmWindow final : public BrowserWindow {
public:
    explicit PmWindow(bool forceHeadless) {
        hab_ = WinInitialize(0);
        hmq_ = WinCreateMsgQueue(hab_, 0);
        forceHeadless_ = forceHeadless;
        WinRegisterClass(hab_, kPageClass, pageProc, CS_SIZEREDRAW | CS_CLIPCHILDREN, 0);
        WinRegisterClass(hab_, kAreaClass, areaProc, CS_SIZEREDRAW, 0);
        WinRegisterClass(hab_, kRunnerClass, runnerProc, 0, 0);
        WinRegisterClass(hab_, kStatusClass, statusProc, CS_SIZEREDRAW, 0);
        runner_ =
            WinCreateWindow(HWND_OBJECT, kRunnerClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
        gWindow = this;
        // A browser sees its own keys before the plug-ins do.
        WinSetHook(hab_, HMQ_CURRENT, HK_INPUT,
                   reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(inputHook)), 0);
    }

    static BOOL EXPENTRY inputHook(HAB, PQMSG pqmsg, ULONG) {
        if (!gWindow || !gWindow->page_)
            return FALSE;
        if (fullScreenKey(*pqmsg)) {
            WinPostMsg(gWindow->page_, WM_KEZHOST_FULLSCREEN, MPVOID, MPVOID);
            return TRUE;
        }
        switch (ctrlLetter(*pqmsg)) {
        case 'p':
            WinPostMsg(gWindow->page_, WM_KEZHOST_PRINT, MPVOID, MPVOID);
            return TRUE;
        case 'w':
        case 'q':
            // As browsers close their window (or tab) on these keys.
            WinPostMsg(gWindow->page_, WM_CLOSE, MPVOID, MPVOID);
            return TRUE;
        default:
            return FALSE;
        }
    }

    ~PmWindow() override {
        close();
        // The SDL2 window and its thread go before the program ends, not
        // while the X libraries are already being torn down.
        if (sdl_)
            PltSelectDisplay(PLT_DISPLAY_HEADLESS);
        WinReleaseHook(hab_, HMQ_CURRENT, HK_INPUT,
                       reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(inputHook)), 0);
        gWindow = nullptr;
        if (runner_)
            WinDestroyWindow(runner_);
        if (hmq_)
            WinDestroyMsgQueue(hmq_);
        if (hab_)
            WinTerminate(hab_);
    }

    std::string describe() const override {
        return sdl_ ? "showing the page in an SDL2 window" : "no display; running headless";
    }
    bool hasWindows() const override { return true; }

    bool open(int width, int height, const std::string& title, std::string* error) override {
        if (!hmq_) {
            *error = "cannot start the window system (no message queue)";
            return false;
        }
        // The display is chosen once the size is known, so that an SDL2
        // window opens at that size.
        // The status line goes below the page's area.
        measureFont(HWND_DESKTOP);
        statusHeight_ = lineHeight_ + 4;
        PltSetDesktopSize(width, height + statusHeight_);
        sdl_ = !forceHeadless_ && PltSelectDisplay(PLT_DISPLAY_AUTO) && PltQueryDisplay() == PLT_DISPLAY_SDL;
        if (!sdl_)
            PltSelectDisplay(PLT_DISPLAY_HEADLESS);
        PltSetDesktopColor(RGB_WHITE);
        page_ = WinCreateWindow(HWND_DESKTOP, kPageClass, title.c_str(), WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                width, height + statusHeight_, 0, HWND_TOP, 1, nullptr, nullptr);
        if (!page_) {
            *error = "cannot create the browser window";
            return false;
        }
        PltFollowDesktopSize(page_);
        WinSetFocus(HWND_DESKTOP, page_);
        measureFont(page_);
        status_ = WinCreateWindow(page_, kStatusClass, "", WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
                                  statusHeight_, page_, HWND_TOP, kStatusId, nullptr, nullptr);
        // A signal ends the program through the page window, also while a
        // dialog of the plug-in runs its loop.
        HWND page = page_;
        setStopHandler([page] { WinPostMsg(page, WM_KEZHOST_STOP, MPVOID, MPVOID); });
        return true;
    }

    void* createChild(int x, int y, int width, int height) override {
        HWND area = WinCreateWindow(page_, kAreaClass, "", WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, x,
                                    flipY(y, height), width, height, page_, HWND_TOP, 100 + children_++,
                                    nullptr, nullptr);
        return reinterpret_cast<void*>(static_cast<uintptr_t>(area));
    }

    void moveChild(void* child, int x, int y, int width, int height) override {
        if (child)
            WinSetWindowPos(toHwnd(child), 0, x, flipY(y, height), width, height, SWP_MOVE | SWP_SIZE);
    }

    void takeUnusedKeys(void* child) override {
        // The instance's frame passes the keys it leaves to its owner.
        HWND area = toHwnd(child);
        for (HWND w = area ? WinQueryWindow(area, QW_TOP) : 0; w; w = WinQueryWindow(w, QW_NEXT))
            if (!WinQueryWindow(w, QW_OWNER))
                WinSetOwner(w, area);
    }

    void destroyChild(void* child) override {
        if (child)
            WinDestroyWindow(toHwnd(child));
    }

    void focusChild(void* child) override {
        if (child)
            WinSetFocus(HWND_DESKTOP, toHwnd(child));
    }

    void setStatus(const std::string& text) override {
        if (status_) {
            WinSetWindowText(status_, text.c_str());
            WinInvalidateRect(status_, nullptr, FALSE);
        }
    }

    void setTitle(const std::string& text) override {
        if (page_)
            WinSetWindowText(page_, text.c_str());
    }

    void setText(const PageLayout& layout) override {
        text_ = layout.text;
        webPage_ = true;
        if (page_)
            WinInvalidateRect(page_, nullptr, FALSE);
    }

    void setPageHeight(int contentHeight) override {
        contentHeight_ = contentHeight;
        int width = 0, height = 0;
        clientSize(&width, &height);
        const bool needed = contentHeight > height && height > 0;
        if (needed && !scrollBar_)
            scrollBar_ = WinCreateWindow(page_, WC_SCROLLBAR, "", SBS_VERT | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                         page_, HWND_TOP, kPageScrollId, nullptr, nullptr);
        if (scrollBar_) {
            const int bar = scrollBarWidth();
            WinSetWindowPos(scrollBar_, HWND_TOP, width - bar, statusHeight_, bar, height,
                            SWP_MOVE | SWP_SIZE | SWP_ZORDER | (needed ? SWP_SHOW : SWP_HIDE));
        }
        scrollTo(offset_, true);
    }

    int scrollOffset() const override { return offset_; }
    int scrollBarWidth() const override {
        return static_cast<int>(WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL));
    }

    LayoutMetrics metrics() const override {
        LayoutMetrics m;
        m.charWidth = charWidth_;
        m.lineHeight = lineHeight_;
        m.measure = [this](const std::string& text) { return measure(text); };
        return m;
    }

    bool resize(int width, int height, std::string* error) override {
        // The same road as a person resizing the real window: the desktop
        // changes, the page window follows through its size message, and
        // that lays the page out again.
        bool ok = PltSetDesktopSize(width, height + statusHeight_);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int w = 0, h = 0;
        clientSize(&w, &h);
        while (ok && (w != width || h != height)) {
            // The size message takes a turn or two of the queue: look again
            // soon rather than after a fixed slice.
            processEvents(0);
            clientSize(&w, &h);
            if (w == width && h == height)
                break;
            if (std::chrono::steady_clock::now() > until)
                ok = false;
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        if (!ok)
            *error = "cannot resize the window to " + std::to_string(width) + "x" + std::to_string(height);
        return ok;
    }

    // The page's area: the window less the status line at its bottom.
    void clientSize(int* width, int* height) const override {
        windowSize(width, height);
        *height = *height > statusHeight_ ? *height - statusHeight_ : 0;
    }

    bool processEvents(int timeoutMs) override {
        if (stopRequested())
            closed_ = true;
        handleWaiting();
        if (closed_ || timeoutMs == 0)
            return !closed_;
        // Blocked in the queue until a message comes (a person's input, a
        // paint, the plug-in's timers, the signal watch's post) or, with a
        // time limit, until the wake-up timer fires: no polling, so that an
        // idle window costs nothing.
        const bool timed = timeoutMs > 0;
        if (timed)
            WinStartTimer(hab_, runner_, kWakeTimer, static_cast<ULONG>(timeoutMs));
        QMSG msg;
        while (!closed_) {
            if (!WinGetMsg(hab_, &msg, 0, 0, 0)) {
                closed_ = true;
                break;
            }
            if (msg.msg == WM_TIMER && msg.hwnd == runner_ && SHORT1FROMMP(msg.mp1) == kWakeTimer)
                break;
            WinDispatchMsg(hab_, &msg);
            if (stopRequested())
                closed_ = true;
            if (!timed)
                break;
        }
        if (timed)
            WinStopTimer(hab_, runner_, kWakeTimer);
        handleWaiting();
        return !closed_;
    }

    bool closed() const override { return closed_; }

    bool waitIdle(std::string* error) override {
        if (PltWaitIdle(60000))
            return true;
        *error = "the window system did not become idle within a minute";
        return false;
    }

    bool key(const KeyStroke& key, std::string* error) override {
        std::string name = std::string(key.ctrl ? "ctrl+" : "") + (key.alt ? "alt+" : "") +
                           (key.shift ? "shift+" : "") +
                           (key.character ? std::string(1, key.character) : key.named);
        if (PltKey(name.c_str()))
            return true;
        *error = "the window system does not know the key " + name;
        return false;
    }

    bool typeText(const std::string& text, std::string* error) override {
        // A tab or a line break may move the focus (to the next field, out of
        // a dialog): what follows it waits until it has.
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t stop = text.find_first_of("\t\n", start);
            std::string piece =
                text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
            if (!piece.empty() && !PltType(piece.c_str())) {
                *error = "cannot type the text";
                return false;
            }
            if (stop == std::string::npos)
                break;
            if (!PltKey(text[stop] == '\t' ? "tab" : "enter") || !waitIdle(error))
                return false;
            start = stop + 1;
        }
        return true;
    }

    bool click(int x, int y, bool right, std::string* error) override {
        int width = 0, height = 0;
        windowSize(&width, &height);
        if (x >= width || y >= height) {
            *error = "the position " + std::to_string(x) + "," + std::to_string(y) + " is outside the window";
            return false;
        }
        if (PltClick(x, y, right ? 2 : 1))
            return true;
        *error = "cannot click";
        return false;
    }

    bool wheel(int x, int y, int notches, bool horizontal, const KeyStroke& held,
               std::string* error) override {
        if (!inside(x, y, error))
            return false;
        ULONG keys = (held.ctrl ? KC_CTRL : 0) | (held.shift ? KC_SHIFT : 0) | (held.alt ? KC_ALT : 0);
        if (PltWheel(x, y, notches, horizontal, keys))
            return true;
        *error = "cannot turn the wheel";
        return false;
    }

    bool drag(int x, int y, int x2, int y2, std::string* error) override {
        if (!inside(x, y, error) || !inside(x2, y2, error))
            return false;
        // Through a few points between, as a hand moves.
        bool ok = PltMouseMove(x, y) && PltMouseButton(1, TRUE);
        for (int step = 1; ok && step <= 4; ++step)
            ok = PltMouseMove(x + (x2 - x) * step / 4, y + (y2 - y) * step / 4);
        ok = PltMouseButton(1, FALSE) && ok;
        if (!ok)
            *error = "cannot drag";
        return ok;
    }

    bool screenshot(const std::string& path, std::string* error) override {
        // In a real window the picture is read back from what the display
        // shows, so that a screenshot tells what a person sees.
        if (PltScreenshot(0, path.c_str(), sdl_ ? PLT_SHOT_SHOWN : 0))
            return true;
        *error = "cannot write the screenshot " + path;
        return false;
    }

    bool listWindows(const std::string& path, std::string* error) override {
        std::FILE* out = std::fopen(path.c_str(), "w");
        if (!out) {
            *error = "cannot write the window list " + path;
            return false;
        }
        listBelow(out, HWND_DESKTOP, 0);
        bool ok = std::fclose(out) == 0;
        if (!ok)
            *error = "cannot write the window list " + path;
        return ok;
    }

    bool canRunScriptAside() const override { return runner_ != 0; }

    void callOnWindowThread(const std::function<void()>& fn) override {
        // Posted, as a browser's own stream and window events arrive: the
        // window thread takes it from its message loop (also a dialog's modal
        // loop), never from inside a wait of the plug-in, which handles sent
        // messages only and may hold the plug-in's locks meanwhile.
        WindowCall call{&fn, {}, {}, false};
        // A queue that takes no more messages leaves the step undone rather
        // than run it on the script's thread.
        if (!WinPostMsg(runner_, WM_USER, MPFROMP(&call), MPVOID))
            return;
        std::unique_lock<std::mutex> guard(call.lock);
        call.ended.wait(guard, [&] { return call.done; });
    }

    void serveUntil(const std::function<bool()>& done) override {
        QMSG msg;
        while (!done()) {
            if (!WinGetMsg(hab_, &msg, 0, 0, 0)) {
                closed_ = true;
                continue;
            }
            WinDispatchMsg(hab_, &msg);
        }
    }

    void wake() override { WinPostMsg(runner_, WM_NULL, MPVOID, MPVOID); }

    bool requestClose(std::string* error) override {
        if (page_ && WinPostMsg(page_, WM_CLOSE, MPVOID, MPVOID))
            return true;
        *error = "cannot close the window";
        return false;
    }

    void close() override {
        if (page_) {
            setStopHandler(nullptr);
            PltFollowDesktopSize(0);
            WinDestroyWindow(page_);
            page_ = 0;
        }
    }

private:
    // The page's scroll offset, kept within the page, with the bar and the
    // text following it; the browser moves the instances (onScrolled).
    void scrollTo(int offset, bool always = false) {
        int width = 0, height = 0;
        clientSize(&width, &height);
        const int most = std::max(0, contentHeight_ - height);
        offset = std::clamp(offset, 0, most);
        const bool moved = offset != offset_;
        offset_ = offset;
        if (moved || always) {
            if (page_)
                WinInvalidateRect(page_, nullptr, FALSE);
            if (moved && onScrolled)
                onScrolled(offset_);
        }
        // The status line and the bar stay above the instances' windows.
        if (status_)
            WinSetWindowPos(status_, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
        if (scrollBar_) {
            WinSetWindowPos(scrollBar_, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
            WinSendMsg(scrollBar_, SBM_SETSCROLLBAR, MPFROMSHORT(offset_), MPFROM2SHORT(0, most));
            WinSendMsg(scrollBar_, SBM_SETTHUMBSIZE, MPFROM2SHORT(height, std::max(contentHeight_, 1)),
                       MPVOID);
        }
    }

    // Tab and Shift+Tab that the focus window left unused, or the page's
    // own: move the keyboard on to the next (previous) instance of a web
    // page in the page's order and from the last one back to the page, as
    // a browser does, and scroll the instance into view. True when it was
    // such a key.
    bool tabKey(USHORT flags, USHORT vk) {
        if (!(flags & KC_VIRTUALKEY) || (flags & (KC_KEYUP | KC_CTRL | KC_ALT)) || !webPage_ ||
            (vk != VK_TAB && vk != VK_BACKTAB))
            return false;
        const bool back = vk == VK_BACKTAB || (flags & KC_SHIFT);
        std::vector<HWND> stops = {page_};
        for (int i = 0; i < children_; ++i)
            if (HWND area = WinWindowFromID(page_, 100 + i))
                stops.push_back(area);
        const HWND focus = WinQueryFocus(HWND_DESKTOP);
        size_t at = 0;
        for (size_t i = 1; i < stops.size(); ++i)
            if (focus == stops[i] || WinIsChild(focus, stops[i]))
                at = i;
        const size_t n = stops.size();
        const size_t next = back ? (at + n - 1) % n : (at + 1) % n;
        if (next > 0)
            scrollIntoView(stops[next]);
        WinSetFocus(HWND_DESKTOP, stops[next]);
        return true;
    }

    // Scrolls the page so that the window shows as much of the area as fits,
    // its top first.
    void scrollIntoView(HWND area) {
        SWP pos{};
        if (!WinQueryWindowPos(area, &pos))
            return;
        int width = 0, full = 0;
        windowSize(&width, &full);
        const int visible = full - statusHeight_;
        const int top = full - pos.y - pos.cy; // from the window's top
        const int bottom = top + pos.cy;
        if (top < 0)
            scrollTo(offset_ + top);
        else if (bottom > visible)
            scrollTo(offset_ + std::min(top, bottom - visible));
    }

    // A key the focus window left unused, or the page's own: scrolls the
    // page as a browser does. True when it was a scrolling key.
    bool scrollKey(USHORT flags, USHORT ch, USHORT vk) {
        if ((flags & (KC_KEYUP | KC_CTRL | KC_ALT)) || contentHeight_ == 0)
            return false;
        int width = 0, height = 0;
        clientSize(&width, &height);
        const int page = std::max(kLineScroll, height - kLineScroll);
        const bool space = ((flags & KC_VIRTUALKEY) && vk == VK_SPACE) || ((flags & KC_CHAR) && ch == ' ');
        if (!(flags & KC_VIRTUALKEY) && !space)
            return false;
        const bool shift = flags & KC_SHIFT;
        if (space) {
            scrollTo(offset_ + (shift ? -page : page));
            return true;
        }
        switch (vk) {
        case VK_PAGEDOWN:
            scrollTo(offset_ + page);
            return true;
        case VK_PAGEUP:
            scrollTo(offset_ - page);
            return true;
        case VK_DOWN:
            scrollTo(offset_ + kLineScroll);
            return true;
        case VK_UP:
            scrollTo(offset_ - kLineScroll);
            return true;
        case VK_HOME:
            scrollTo(0);
            return true;
        case VK_END:
            scrollTo(contentHeight_);
            return true;
        default:
            return false;
        }
    }

    void onScrollBar(MPARAM mp2) {
        int width = 0, height = 0;
        clientSize(&width, &height);
        const int page = std::max(kLineScroll, height - kLineScroll);
        switch (SHORT2FROMMP(mp2)) {
        case SB_LINEUP:
            scrollTo(offset_ - kLineScroll);
            break;
        case SB_LINEDOWN:
            scrollTo(offset_ + kLineScroll);
            break;
        case SB_PAGEUP:
            scrollTo(offset_ - page);
            break;
        case SB_PAGEDOWN:
            scrollTo(offset_ + page);
            break;
        case SB_SLIDERTRACK:
        case SB_SLIDERPOSITION:
            scrollTo(static_cast<SHORT>(SHORT1FROMMP(mp2)));
            break;
        default:
            break;
        }
    }

    // Dispatches what is in the queue now.
    void handleWaiting() {
        QMSG msg;
        while (!closed_ && WinPeekMsg(hab_, &msg, 0, 0, 0, PM_REMOVE)) {
            if (msg.msg == WM_QUIT)
                closed_ = true;
            else
                WinDispatchMsg(hab_, &msg);
        }
    }

    bool inside(int x, int y, std::string* error) const {
        int width = 0, height = 0;
        windowSize(&width, &height);
        if (x < width && y < height)
            return true;
        *error = "the position " + std::to_string(x) + "," + std::to_string(y) + " is outside the window";
        return false;
    }

    void windowSize(int* width, int* height) const {
        RECTL r{};
        WinQueryWindowRect(page_, &r);
        *width = r.xRight - r.xLeft;
        *height = r.yTop - r.yBottom;
    }

    // Page positions count from the window's top; the status line lies
    // below the page.
    int flipY(int top, int height) const {
        int width = 0, full = 0;
        windowSize(&width, &full);
        return full - top - height;
    }

    // Ends every modal dialog (and message box) of the plug-in: each loop
    // returns as if cancelled.
    static void dismissDialogs() {
        for (HWND w = WinQueryWindow(HWND_DESKTOP, QW_TOP); w; w = WinQueryWindow(w, QW_NEXT))
            WinDismissDlg(w, DID_CANCEL);
    }

    static MRESULT EXPENTRY statusProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        if (msg == WM_PAINT) {
            RECTL update{};
            HPS hps = WinBeginPaint(hwnd, 0, &update);
            RECTL r{};
            WinQueryWindowRect(hwnd, &r);
            WinFillRect(hps, &r, CLR_PALEGRAY);
            GpiSetColor(hps, CLR_DARKGRAY);
            POINTL from{r.xLeft, r.yTop - 1}, to{r.xRight, r.yTop - 1};
            GpiMove(hps, &from);
            GpiLine(hps, &to);
            char text[512] = {};
            WinQueryWindowText(hwnd, sizeof text, text);
            if (gWindow) {
                GpiSetFontNameSize(hps, kFont);
                GpiSetColor(hps, CLR_BLACK);
                POINTL at{r.xLeft + 4, r.yBottom + 2 + gWindow->descender_};
                GpiCharStringAt(hps, &at, static_cast<LONG>(std::strlen(text)), text);
            }
            WinEndPaint(hps);
            return 0;
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }

    static void listBelow(std::FILE* out, HWND parent, int depth) {
        for (HWND child = WinQueryWindow(parent, QW_TOP); child; child = WinQueryWindow(child, QW_NEXT)) {
            PLTWINDOWINFO info{};
            if (!PltQueryWindowInfo(child, &info))
                continue;
            std::fprintf(out, "%d class=%s id=%lu x=%ld y=%ld cx=%ld cy=%ld visible=%d focus=%d text=%s\n",
                         depth, info.szClass, static_cast<unsigned long>(info.id),
                         static_cast<long>(info.xLeft), static_cast<long>(info.yTop),
                         static_cast<long>(info.cx), static_cast<long>(info.cy), info.fVisible ? 1 : 0,
                         info.fFocus ? 1 : 0, info.szText);
            listBelow(out, child, depth + 1);
        }
    }

    void measureFont(HWND window) {
        HPS hps = WinGetPS(window);
        GpiSetFontNameSize(hps, kFont);
        FONTMETRICS fm{};
        if (GpiQueryFontMetrics(hps, sizeof fm, &fm)) {
            charWidth_ = fm.lAveCharWidth > 0 ? fm.lAveCharWidth : charWidth_;
            lineHeight_ = fm.lMaxBaselineExt > 0 ? fm.lMaxBaselineExt + fm.lExternalLeading : lineHeight_;
            descender_ = fm.lMaxDescender;
        }
        WinReleasePS(hps);
    }

    int measure(const std::string& text) const {
        if (!page_ || text.empty())
            return 0;
        HPS hps = WinGetPS(page_);
        GpiSetFontNameSize(hps, kFont);
        POINTL box[TXTBOX_COUNT] = {};
        int width = static_cast<int>(text.size()) * charWidth_;
        if (GpiQueryTextBox(hps, static_cast<LONG>(text.size()), text.c_str(), TXTBOX_COUNT, box))
            width = box[TXTBOX_CONCAT].x;
        WinReleasePS(hps);
        return width;
    }

    void paint(HWND hwnd) {
        RECTL update{};
        HPS hps = WinBeginPaint(hwnd, 0, &update);
        WinFillRect(hps, &update, CLR_WHITE);
        GpiSetFontNameSize(hps, kFont);
        GpiSetColor(hps, CLR_BLACK);
        int width = 0, height = 0;
        clientSize(&width, &height);
        for (const TextBox& t : text_) {
            const int top = t.y - offset_;
            if (top + t.height < 0 || top > height)
                continue;
            POINTL at{t.x, height - top - t.height + descender_ + statusHeight_};
            GpiCharStringAt(hps, &at, static_cast<LONG>(t.text.size()), t.text.c_str());
        }
        WinEndPaint(hps);
    }

    static MRESULT EXPENTRY pageProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        switch (msg) {
        case WM_PAINT:
            if (gWindow)
                gWindow->paint(hwnd);
            return 0;
        case WM_SIZE:
            if (gWindow && gWindow->status_)
                WinSetWindowPos(gWindow->status_, 0, 0, 0, SHORT1FROMMP(mp2), gWindow->statusHeight_,
                                SWP_MOVE | SWP_SIZE);
            if (gWindow && gWindow->onResized)
                gWindow->onResized(SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
            return 0;
        case WM_KEZHOST_STOP:
            dismissDialogs();
            if (gWindow)
                gWindow->closed_ = true;
            return 0;
        case WM_KEZHOST_PRINT:
            if (gWindow && gWindow->onPrintKey)
                gWindow->onPrintKey();
            return 0;
        case WM_CHAR:
            // Keys the page has, or that an instance left unused.
            if (gWindow && (gWindow->tabKey(SHORT1FROMMP(mp1), SHORT2FROMMP(mp2)) ||
                            gWindow->scrollKey(SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2))))
                return MRFROMLONG(TRUE);
            break;
        case WM_MOUSEWHEEL:
            // Over the page, or over an instance that lets the wheel go.
            if (gWindow && gWindow->contentHeight_ > 0) {
                gWindow->scrollTo(gWindow->offset_ -
                                  static_cast<SHORT>(SHORT2FROMMP(mp2)) * kLineScroll * 3 / 2);
                return MRFROMLONG(TRUE);
            }
            break;
        case WM_VSCROLL:
            if (gWindow && SHORT1FROMMP(mp1) == kPageScrollId) {
                gWindow->onScrollBar(mp2);
                return 0;
            }
            break;
        case WM_BUTTON1DOWN:
            // A click on the page outside the instances gives it the keyboard.
            WinSetFocus(HWND_DESKTOP, hwnd);
            break;
        case WM_KEZHOST_FILE:
            if (gWindow && gWindow->onFileKey)
                gWindow->onFileKey(static_cast<int>(LONGFROMMP(mp1)));
            return 0;
        case WM_KEZHOST_FULLSCREEN:
            if (!PltSetFullScreen(!PltQueryFullScreen()))
                std::fprintf(stderr, "kezhost: fullscreen needs a real window\n");
            return 0;
        case WM_CLOSE:
            // A person closed the window: the browser destroys the instances
            // first and then this window.
            if (gWindow)
                gWindow->closed_ = true;
            return 0;
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }

    // An instance's area shows the page's background until the plug-in
    // draws into it, and hands the keyboard focus on to the plug-in's own
    // window inside it (the client of its frame, when it made one).
    static MRESULT EXPENTRY areaProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        // Keys the instance left unused come up its owner chain. Space and
        // Backspace then go to the next and previous file, unless a dialog
        // of the plug-in has the keyboard (its keys are its own).
        if (msg == WM_CHAR && gWindow && gWindow->onFileKey) {
            const int step = fileStep(SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
            HWND focus = WinQueryFocus(HWND_DESKTOP);
            if (step != 0 && focus && (focus == hwnd || WinIsChild(focus, hwnd))) {
                // Posted: the instance whose key this is goes away.
                WinPostMsg(gWindow->page_, WM_KEZHOST_FILE, MPFROMLONG(step), MPVOID);
                return MRFROMLONG(TRUE);
            }
        }
        if (msg == WM_SETFOCUS && SHORT1FROMMP(mp2)) {
            if (HWND inner = WinQueryWindow(hwnd, QW_TOP)) {
                HWND client = WinWindowFromID(inner, FID_CLIENT);
                WinSetFocus(HWND_DESKTOP, client ? client : inner);
                return 0;
            }
        }
        if (msg == WM_PAINT) {
            RECTL update{};
            HPS hps = WinBeginPaint(hwnd, 0, &update);
            WinFillRect(hps, &update, CLR_WHITE);
            WinEndPaint(hps);
            return 0;
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }

    HAB hab_ = 0;
    HMQ hmq_ = 0;
    HWND page_ = 0;
    HWND runner_ = 0;
    HWND status_ = 0;
    HWND scrollBar_ = 0;
    int contentHeight_ = 0; // a web page's laid-out height; 0 for a full page
    int offset_ = 0;        // the page row at the view's top
    bool webPage_ = false;  // a web page's text was laid out: not a full page
    int statusHeight_ = 0;
    bool sdl_ = false;
    bool forceHeadless_ = false;
    std::atomic<bool> closed_{false}; // set on the window thread, read by the script's
    int children_ = 0;
    int charWidth_ = 8, lineHeight_ = 16, descender_ = 4;
    std::vector<TextBox> text_;
};

} // namespace

std::unique_ptr<BrowserWindow> makeBrowserWindow(bool forceHeadless) {
    return std::make_unique<PmWindow>(forceHeadless);
}
