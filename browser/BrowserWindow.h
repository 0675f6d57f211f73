// The browser's own window, which hosts one window per plug-in instance, on
// the Presentation Manager stand-in (a real window through SDL2, or headless).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "HtmlPage.h"
#include "Script.h"

class BrowserWindow {
public:
    virtual ~BrowserWindow() = default;

    // A short description for messages: "SDL2 window", "headless", ...
    virtual std::string describe() const = 0;
    // False when instances get no window (the build has no window system).
    virtual bool hasWindows() const = 0;

    // Opens the window with a client area of width × height.
    virtual bool open(int width, int height, const std::string& title, std::string* error) = 0;
    // A child window for an instance at (x, y) from the client's top left;
    // the handle is what NPWindow.window carries. Null without windows.
    virtual void* createChild(int x, int y, int width, int height) = 0;
    virtual void moveChild(void* child, int x, int y, int width, int height) = 0;
    // After the instance made its windows in the child: keys they leave
    // unused come on to the child (see onFileKey).
    virtual void takeUnusedKeys(void* child) { (void)child; }
    // Destroys a child made by createChild (its instance is gone).
    virtual void destroyChild(void* child) { (void)child; }
    // Gives the keyboard to the instance in that child (after it has its
    // window), as a browser does for a full page or a clicked instance.
    virtual void focusChild(void* child) { (void)child; }
    // The text of the page, painted into the client behind the instances.
    virtual void setText(const PageLayout& layout) = 0;
    // A web page taller than the view: contentHeight is the laid-out page's
    // height. The window shows a vertical scroll bar while the page does not
    // fit (0 hides it), keeps the scroll offset within the page and paints
    // the text moved up by it; onScrolled tells when the offset changed.
    virtual void setPageHeight(int contentHeight) { (void)contentHeight; }
    // How far the page is scrolled: the page row shown at the view's top.
    virtual int scrollOffset() const { return 0; }
    // The width a vertical scroll bar takes from the page.
    virtual int scrollBarWidth() const { return 0; }
    // The status line under the page (what NPN_Status said last).
    virtual void setStatus(const std::string& text) { (void)text; }
    // The window's title.
    virtual void setTitle(const std::string& text) { (void)text; }
    // How the window's font measures text, for the layout.
    virtual LayoutMetrics metrics() const { return LayoutMetrics{}; }
    // Sizes the client area (as a person's resizing does).
    virtual bool resize(int width, int height, std::string* error) = 0;
    virtual void clientSize(int* width, int* height) const = 0;

    // Handles what is waiting, then what comes for timeoutMs (blocked in
    // the queue meanwhile); with a negative timeout, until one message came.
    // False once the window was closed.
    virtual bool processEvents(int timeoutMs) = 0;
    // True once a person (or a key such as Ctrl+W) closed the window.
    virtual bool closed() const { return false; }
    // Returns when every message has been handled and every paint is done.
    virtual bool waitIdle(std::string* error) = 0;

    virtual bool key(const KeyStroke& key, std::string* error) = 0;
    virtual bool typeText(const std::string& text, std::string* error) = 0;
    // (x, y) in screenshot pixels, origin at the top left.
    virtual bool click(int x, int y, bool right, std::string* error) = 0;
    // The wheel turned by notches at (x, y) with the keys of held pressed.
    virtual bool wheel(int x, int y, int notches, bool horizontal, const KeyStroke& held,
                       std::string* error) {
        (void)x, (void)y, (void)notches, (void)horizontal, (void)held;
        *error = "the wheel is not available: this build has no window system";
        return false;
    }
    // Button 1 pressed at (x, y), moved to (x2, y2) and let go there.
    virtual bool drag(int x, int y, int x2, int y2, std::string* error) {
        (void)x, (void)y, (void)x2, (void)y2;
        *error = "dragging is not available: this build has no window system";
        return false;
    }
    virtual bool screenshot(const std::string& path, std::string* error) = 0;
    // Writes one line per window below the desktop, depth first from front
    // to back: depth, class, id, text and place in screenshot pixels.
    virtual bool listWindows(const std::string& path, std::string* error) {
        (void)path;
        *error = "listing windows is not available: this build has no window system";
        return false;
    }

    // Closes the window as a person does (the window system's close
    // message); processEvents then reports it closed.
    virtual bool requestClose(std::string* error) {
        *error = "closing is not available: this build has no window system";
        return false;
    }

    // Destroys the window and what is left of its children.
    virtual void close() = 0;

    // Scripts on a thread of their own, so that they go on while a modal
    // dialog of the plug-in runs its loop on the window thread. Without
    // support the script runs on the window thread itself.
    virtual bool canRunScriptAside() const { return false; }
    // Runs fn on the window thread (also from inside a modal loop there).
    virtual void callOnWindowThread(const std::function<void()>& fn) { fn(); }
    // On the window thread: handles messages until done holds; wake() makes
    // it look again.
    virtual void serveUntil(const std::function<bool()>& done) { (void)done; }
    virtual void wake() {}

    // Called when a person resizes or closes the window.
    std::function<void(int width, int height)> onResized;
    // Called when a person presses Ctrl+P, wherever the keyboard is; the key
    // does not reach the instances.
    std::function<void()> onPrintKey;
    // Called when the page was scrolled (the bar, the wheel, the keys).
    std::function<void(int offset)> onScrolled;
    // Called for Space (+1) and Backspace (-1) that an instance left
    // unused, outside its dialogs: the next or previous file.
    std::function<void(int step)> onFileKey;
};

// While it lives, SIGINT and SIGTERM end the program the way closing the
// window does (dialogs dismissed, every instance destroyed, the plug-in shut
// down, the cache removed), at any moment.
class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    std::thread thread_;
};
// Called on the watch's thread once a signal came, and again every 100 ms
// until the watch ends; it must only post to the window thread.
void setStopHandler(std::function<void()> handler);
// True once such a signal came.
bool stopRequested();

// The window a build offers: with the window system, SDL2 when a display can
// be opened and headless otherwise (or always when forced).
std::unique_ptr<BrowserWindow> makeBrowserWindow(bool forceHeadless);
