// The SDL2 display under a virtual X server shows the same pels as the
// headless desktop of the same windows.
#include <gtest/gtest.h>

#include <SDL.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../common/VirtualX.h"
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

MRESULT EXPENTRY stripesProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PAINT) {
        RECTL r;
        // Takes no update rectangle and redraws everything; the space clips the drawing to what
        // needs painting.
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        WinQueryWindowRect(hwnd, &r);
        for (LONG x = 0; x < r.xRight; x += 10) {
            RECTL band{x, 0, x + 10, r.yTop};
            // Stripes are 10 pels wide and cycle through colour indices 0 to 15, so x 30 gets
            // index 3 and x 160 starts again at 0. The last band may reach past the right edge,
            // where it is clipped.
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
    if (!x.ok())
        GTEST_SKIP() << x.why();
    x.exportDisplay();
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
    EXPECT_TRUE(PltSelectDisplay(PLT_DISPLAY_HEADLESS));
}

// Guards gInput, which the window thread fills and the test thread reads.
std::mutex gInputMutex;
std::vector<std::string> gInput;

// Turns key presses and left clicks into short text entries that the test can compare as one list.
// Key releases and other messages go to the default procedure, so a press and its release leave
// one entry.
MRESULT EXPENTRY inputProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::string entry;
    if (msg == WM_CHAR && !(SHORT1FROMMP(mp1) & KC_KEYUP))
        entry = "char " + std::to_string(SHORT1FROMMP(mp2)) + " vk " + std::to_string(SHORT2FROMMP(mp2)) +
                ((SHORT1FROMMP(mp1) & KC_CTRL) ? " ctrl" : "");
    else if (msg == WM_BUTTON1DOWN || msg == WM_BUTTON1DBLCLK)
        entry = std::string(msg == WM_BUTTON1DOWN ? "down " : "dblclk ") +
                std::to_string(static_cast<SHORT>(SHORT1FROMMP(mp1))) + "," +
                std::to_string(static_cast<SHORT>(SHORT2FROMMP(mp1)));
    else
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    std::lock_guard lock(gInputMutex);
    gInput.push_back(entry);
    return MRFROMLONG(TRUE);
}

// SDL events, as the X server delivers them, become the platform's input
// messages for the focus window and the window under the pointer.
TEST(SdlDisplay, SdlEventsBecomeInputMessages) {
    VirtualX x;
    if (!x.ok())
        GTEST_SKIP() << x.why();
    x.exportDisplay();
    ASSERT_TRUE(PltSetDesktopSize(200, 100));
    ASSERT_TRUE(PltSelectDisplay(PLT_DISPLAY_SDL));
    {
        WindowThread wt;
        HWND hwnd = 0;
        wt.call([&] {
            WinRegisterClass(wt.hab(), "Input", inputProc, 0, 0);
            hwnd = WinCreateWindow(HWND_DESKTOP, "Input", "", WS_VISIBLE, 0, 0, 200, 100, 0, HWND_TOP, 1,
                                   nullptr, nullptr);
            WinSetFocus(HWND_DESKTOP, hwnd);
        });
        ASSERT_TRUE(PltWaitIdle(5000));
        auto key = [](SDL_Keycode sym, Uint16 mod) {
            SDL_Event ev{};
            ev.type = SDL_KEYDOWN;
            ev.key.keysym.sym = sym;
            ev.key.keysym.mod = mod;
            SDL_PushEvent(&ev);
            ev.type = SDL_KEYUP;
            SDL_PushEvent(&ev);
        };
        key(SDLK_PAGEDOWN, 0);
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        std::strcpy(text.text.text, "a");
        SDL_PushEvent(&text);
        key(SDLK_r, KMOD_LCTRL);
        SDL_Event click{};
        click.type = SDL_MOUSEBUTTONDOWN;
        click.button.button = SDL_BUTTON_LEFT;
        click.button.x = 30;
        click.button.y = 10; // 10 pels below the top: y 89 in window coordinates
        click.button.clicks = 1;
        SDL_PushEvent(&click);
        click.button.clicks = 2;
        SDL_PushEvent(&click);
        // The display thread picks the events up within its 10 ms cycle.
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard lock(gInputMutex);
                if (gInput.size() >= 5)
                    break;
            }
            SDL_Delay(20);
        }
        ASSERT_TRUE(PltWaitIdle(5000));
        std::lock_guard lock(gInputMutex);
        EXPECT_EQ(gInput, (std::vector<std::string>{"char 0 vk 18", "char 97 vk 0", "char 114 vk 0 ctrl",
                                                    "down 30,89", "dblclk 30,89"}));
        wt.call([&] { WinDestroyWindow(hwnd); });
    }
    EXPECT_TRUE(PltSelectDisplay(PLT_DISPLAY_HEADLESS));
}

TEST(SdlDisplay, AutomaticChoiceIsHeadlessWithoutADisplay) {
    // The tests above may have set DISPLAY, and VirtualX does not clear it, so both variables are
    // removed before the automatic choice is made.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(PltSelectDisplay(PLT_DISPLAY_AUTO));
    EXPECT_EQ(PltQueryDisplay(), PLT_DISPLAY_HEADLESS);
}

} // namespace
