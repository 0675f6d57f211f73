// Real key presses on a real X keyboard, through the SDL2 display: each
// press reaches the focus window as one WM_CHAR, with the character the
// layout gives, on the US and on the German layout. The presses come from
// the X server's test extension (xdotool), as a person's keyboard would
// give them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../common/VirtualX.h"
#include "pm_test_util.h"

using pmtest::WindowThread;

namespace {

std::mutex gKeysMutex;
std::vector<std::string> gKeys;

// "'-' ctrl", "'v' alt", "vk 22", ... for each key going down.
std::string describe(USHORT fs, USHORT ch, USHORT vk) {
    std::string text;
    if (fs & KC_CHAR) {
        char buf[16];
        if (ch >= 0x20 && ch < 0x7F)
            std::snprintf(buf, sizeof buf, "'%c'", static_cast<char>(ch));
        else
            std::snprintf(buf, sizeof buf, "0x%02X", ch);
        text = buf;
    } else if (fs & KC_VIRTUALKEY) {
        text = "vk " + std::to_string(vk);
    } else {
        text = "? " + std::to_string(ch);
    }
    if (fs & KC_CTRL)
        text += " ctrl";
    if (fs & KC_ALT)
        text += " alt";
    if (fs & KC_SHIFT)
        text += " shift";
    return text;
}

MRESULT EXPENTRY keysProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CHAR) {
        USHORT fs = SHORT1FROMMP(mp1);
        if (!(fs & KC_KEYUP)) {
            std::lock_guard lock(gKeysMutex);
            gKeys.push_back(describe(fs, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2)));
        }
        return MRFROMLONG(TRUE);
    }
    if (msg == WM_PAINT) {
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        WinFillRect(hps, &r, CLR_WHITE);
        WinEndPaint(hps);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class SdlKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_.ok())
            GTEST_SKIP() << x_.why();
        if (!x_.run("command -v xdotool"))
            GTEST_SKIP() << "xdotool is not installed (scripts/packages/pm.txt lists it)";
        x_.exportDisplay();
        ASSERT_TRUE(PltSetDesktopSize(200, 120));
        ASSERT_TRUE(PltSelectDisplay(PLT_DISPLAY_SDL));
        wt_ = std::make_unique<WindowThread>();
        wt_->call([&] {
            WinRegisterClass(wt_->hab(), "Keys", keysProc, 0, 0);
            hwnd_ = WinCreateWindow(HWND_DESKTOP, "Keys", "KeyboardTest", WS_VISIBLE, 0, 0, 200, 120, 0,
                                    HWND_TOP, 1, nullptr, nullptr);
            PltFollowDesktopSize(hwnd_);
            WinSetFocus(HWND_DESKTOP, hwnd_);
        });
        ASSERT_TRUE(PltWaitIdle(5000));
        // The X server gives the keyboard to the SDL2 window (there is no
        // window manager to do it).
        ASSERT_TRUE(x_.run("timeout 30 xdotool search --sync --name KeyboardTest windowfocus --sync"));
        ASSERT_TRUE(x_.run("xdotool mousemove 20 20"));
    }

    void TearDown() override {
        if (wt_) {
            wt_->call([&] {
                PltFollowDesktopSize(0);
                WinDestroyWindow(hwnd_);
            });
            wt_.reset();
        }
        if (x_.ok())
            PltSelectDisplay(PLT_DISPLAY_HEADLESS);
    }

    // What the window got from the xdotool arguments: every key going down
    // until F12, which is pressed after them as an end mark.
    std::vector<std::string> press(const std::string& xdotoolArgs) {
        {
            std::lock_guard lock(gKeysMutex);
            gKeys.clear();
        }
        EXPECT_TRUE(x_.run("xdotool " + xdotoolArgs + " key F12")) << xdotoolArgs;
        const std::string mark = "vk " + std::to_string(VK_F12);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(gKeysMutex);
                if (!gKeys.empty() && gKeys.back() == mark) {
                    std::vector<std::string> got(gKeys.begin(), gKeys.end() - 1);
                    return got;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the end mark did not come after " << xdotoolArgs;
        std::lock_guard lock(gKeysMutex);
        return gKeys;
    }

    void layout(const std::string& name) { ASSERT_TRUE(x_.run("setxkbmap -layout " + name)) << name; }

    struct Case {
        const char* keys;                  // xdotool's arguments
        std::vector<std::string> expected; // what the window gets
    };

    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases)
            EXPECT_EQ(press(c.keys), c.expected) << "xdotool " << c.keys;
    }

    VirtualX x_{"640x480x24"};
    std::unique_ptr<WindowThread> wt_;
    HWND hwnd_ = 0;
};

const std::string kUp = "vk " + std::to_string(VK_UP);
const std::string kEnter = "0x0D"; // VK_NEWLINE with its character

TEST_F(SdlKeyboard, EachPressIsOneCharacterOnTheUsLayout) {
    layout("us");
    check({
        {"key ctrl+minus", {"'-' ctrl"}},
        {"key ctrl+equal", {"'=' ctrl"}},
        {"key ctrl+plus", {"'+' ctrl shift"}},
        {"key ctrl+1", {"'1' ctrl"}},
        {"key ctrl+r", {"'r' ctrl"}},
        {"key ctrl+shift+r", {"'R' ctrl shift"}},
        {"key alt+v", {"'v' alt"}},
        {"key alt+h", {"'h' alt"}},
        {"key minus", {"'-'"}},
        {"key plus", {"'+' shift"}},
        {"key a", {"'a'"}},
        {"key Up", {kUp}},
        {"key Return", {kEnter}},
        {"key space", {"' '"}},
        {"key alt+space", {"vk " + std::to_string(VK_SPACE) + " alt"}},
        {"key ctrl+minus ctrl+minus", {"'-' ctrl", "'-' ctrl"}},
    });
}

TEST_F(SdlKeyboard, EachPressIsOneCharacterOnTheGermanLayout) {
    layout("de");
    check({
        {"key ctrl+minus", {"'-' ctrl"}},
        {"key ctrl+plus", {"'+' ctrl"}}, // its own key, no Shift
        {"key ctrl+equal", {"'=' ctrl shift"}},
        {"key ctrl+z", {"'z' ctrl"}}, // where the US y is
        {"key alt+v", {"'v' alt"}},
        {"key plus", {"'+'"}},
        {"key y", {"'y'"}},
        {"key odiaeresis", {"0xF6"}},
        // AltGr+Q is '@' on a German keyboard: a character, not Alt+Q.
        {"keydown ISO_Level3_Shift key q keyup ISO_Level3_Shift", {"'@'"}},
        {"key Up", {kUp}},
    });
    layout("us");
}

} // namespace
