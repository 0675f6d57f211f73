// The browser window of a build without the window system: instances get no
// window, and everything that needs one says that it is not available.
// FIXME: replaced by the Presentation Manager window once the window system
// stand-in is part of the platform library.
#include "BrowserWindow.h"

#include <chrono>
#include <thread>

#if !KEZHOST_HAVE_PM

namespace {

class NoWindow final : public BrowserWindow {
public:
    std::string describe() const override { return "no window system in this build"; }
    bool hasWindows() const override { return false; }
    bool open(int width, int height, const std::string&, std::string*) override {
        width_ = width;
        height_ = height;
        return true;
    }
    void* createChild(int, int, int, int) override { return nullptr; }
    void moveChild(void*, int, int, int, int) override {}
    void setText(const PageLayout&) override {}
    bool resize(int width, int height, std::string*) override {
        width_ = width;
        height_ = height;
        return true;
    }
    void clientSize(int* width, int* height) const override {
        *width = width_;
        *height = height_;
    }
    bool processEvents(int timeoutMs) override {
        // Nothing to handle: only the time passes, as it would waiting for
        // messages.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return !stopRequested();
    }
    bool waitIdle(std::string*) override { return true; }
    bool key(const KeyStroke&, std::string* error) override { return unavailable("keys", error); }
    bool typeText(const std::string&, std::string* error) override { return unavailable("typing", error); }
    bool click(int, int, bool, std::string* error) override { return unavailable("clicks", error); }
    bool screenshot(const std::string&, std::string* error) override {
        return unavailable("screenshots", error);
    }
    void close() override {}

private:
    static bool unavailable(const char* what, std::string* error) {
        *error = std::string(what) + " are not available: this build has no window system";
        return false;
    }
    int width_ = 0, height_ = 0;
};

} // namespace

std::unique_ptr<BrowserWindow> makeBrowserWindow(bool) {
    return std::make_unique<NoWindow>();
}

#endif
