// The SDL2 display under a virtual X server shows the same pels as the
// headless desktop of the same windows.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "pm_test_util.h"

using pmtest::Capture;
using pmtest::WindowThread;

// The X, D-Bus and video driver libraries under SDL2 keep allocations to the
// end of the process; leak checking in this one program would only report
// them. The sanitizers read this hook; other builds never call it.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

namespace {

// Runs an X server for as long as the object lives and points DISPLAY at it. A display_ of 0 means
// there was no server program to run; a set display_ with ready_ false means the start was tried
// but the server's socket never appeared.
class VirtualX {
public:
    VirtualX() {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        // Taken from the process id so that test programs running side by side seldom clash: the
        // range is 90 to 589, and process 1234 gets 90 + 234 = 324.
        display_ = 90 + static_cast<int>(getpid() % 500);
        std::string name = ":" + std::to_string(display_);
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            // Reached when execl fails. _exit ends the child without running the exit handlers or
            // flushing the buffers it copied from the test process.
            _exit(127);
        }
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(display_);
        // The server makes its socket when it starts to listen, so the socket serves as the start
        // signal. 100 tries with 50 ms between them give up after about five seconds.
        for (int i = 0; i < 100 && !ready_; ++i) {
            struct stat st;
            ready_ = stat(socket.c_str(), &st) == 0;
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (ready_)
            setenv("DISPLAY", name.c_str(), 1);
    }
    ~VirtualX() {
        // pid_ is -1 when nothing was started or fork failed, and kill with -1 would signal all
        // processes the user may reach. The wait reaps the stopped child.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool installed() const { return display_ != 0; }
    bool ready() const { return ready_; }

private:
    int display_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

MRESULT EXPENTRY stripesProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PAINT) {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        WinQueryWindowRect(hwnd, &r);
        for (LONG x = 0; x < r.xRight; x += 10) {
            RECTL band{x, 0, x + 10, r.yTop};
            WinFillRect(hps, &band, (x / 10) % 16);
        }
        POINTL at{10, 10};
        GpiSetColor(hps, CLR_BLACK);
        GpiCharStringAt(hps, &at, 11, "Hello, SDL!");
        WinEndPaint(hps);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST(SdlDisplay, ShowsTheSamePelsAsTheHeadlessDesktop) {
    VirtualX x;
    if (!x.installed())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";
    ASSERT_TRUE(PltSetDesktopSize(320, 240));
    ASSERT_TRUE(PltSelectDisplay(PLT_DISPLAY_SDL));
    ASSERT_EQ(PltQueryDisplay(), PLT_DISPLAY_SDL);
    {
        WindowThread wt;
        HWND frame = 0, client = 0;
        wt.call([&] {
            WinRegisterClass(wt.hab(), "Stripes", stripesProc, 0, 0);
            ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_VERTSCROLL;
            frame =
                WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Stripes", "SDL test", 0, 0, 0, &client);
            WinSetWindowPos(frame, 0, 20, 30, 250, 180, SWP_MOVE | SWP_SIZE);
        });
        ASSERT_NE(client, 0u);
        // Painting happens on the window thread; a capture taken before it settles could hold a
        // half-drawn picture.
        ASSERT_TRUE(PltWaitIdle(5000));
        Capture headless;
        Capture shown(PLT_SHOT_SHOWN);
        ASSERT_TRUE(headless.ok());
        ASSERT_TRUE(shown.ok());
        ASSERT_EQ(shown.width(), 320);
        ASSERT_EQ(shown.height(), 240);
        size_t differing = 0;
        for (size_t i = 0; i < headless.pels().size(); ++i)
            if (headless.pels()[i] != shown.pels()[i])
                ++differing;
        EXPECT_EQ(differing, 0u);
        // Column 15 lies in the band from 10 to 20, whose colour index is 10 / 10 = 1, and row 100
        // is well above the text drawn at height 10.
        EXPECT_EQ(shown.at(client, 15, 100), 0x0000FFu); // the second stripe, CLR_BLUE
        std::string file = std::string(KEZ_TEST_BINARY_DIR) + "/sdl.png";
        EXPECT_TRUE(PltScreenshot(0, file.c_str(), PLT_SHOT_SHOWN));

        // The display follows a resized desktop.
        ASSERT_TRUE(PltSetDesktopSize(400, 300));
        ASSERT_TRUE(PltWaitIdle(5000));
        Capture resized(PLT_SHOT_SHOWN);
        EXPECT_EQ(resized.width(), 400);
        EXPECT_EQ(resized.height(), 300);
        wt.call([&] { WinDestroyWindow(frame); });
    }
    // Runs after the window thread is gone but before x is destroyed, so the SDL display is left
    // while its X server still runs.
    EXPECT_TRUE(PltSelectDisplay(PLT_DISPLAY_HEADLESS));
}

TEST(SdlDisplay, AutomaticChoiceIsHeadlessWithoutADisplay) {
    // The environment belongs to the whole process, and the test above may have left DISPLAY
    // naming a server that has since stopped.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(PltSelectDisplay(PLT_DISPLAY_AUTO));
    EXPECT_EQ(PltQueryDisplay(), PLT_DISPLAY_HEADLESS);
}

} // namespace
