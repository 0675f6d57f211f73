// The standard frame: layout of its controls, resources loaded by id,
// accelerators from the module, strings, the scroll bar stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pm_test_util.h"

using pmtest::Capture;
using pmtest::WindowThread;

namespace {

// Guards gSeen, which clientProc appends to and takeSeen empties, possibly on different threads.
std::mutex gMutex;
std::vector<std::string> gSeen;

// Logs commands, scroll codes and new sizes as short strings so that tests can compare whole
// sequences. A command's id comes from the low half of mp1, a scroll code from the high half of
// mp2, and width and height from the two halves of mp2.
MRESULT EXPENTRY clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::string entry;
    switch (msg) {
    case WM_COMMAND:
        entry = "command " + std::to_string(SHORT1FROMMP(mp1));
        break;
    case WM_VSCROLL:
    case WM_HSCROLL:
        entry = std::string(msg == WM_VSCROLL ? "vscroll " : "hscroll ") + std::to_string(SHORT2FROMMP(mp2));
        break;
    case WM_SIZE:
        entry = "size " + std::to_string(SHORT1FROMMP(mp2)) + "x" + std::to_string(SHORT2FROMMP(mp2));
        break;
    // Returns before the logging step, since repaints come at unpredictable moments and would
    // upset the exact comparisons. The begin and end calls are needed to validate the area, or the
    // paint request would stay pending.
    case WM_PAINT: {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, 0, &r);
        WinFillRect(hps, &r, CLR_WHITE);
        WinEndPaint(hps);
        return nullptr;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    std::lock_guard lock(gMutex);
    gSeen.push_back(entry);
    return nullptr;
}

// Copies and clears under one lock, so no entry can slip in between and be lost. Tests also call
// it just to discard messages left over from setup.
std::vector<std::string> takeSeen() {
    std::lock_guard lock(gMutex);
    auto out = gSeen;
    gSeen.clear();
    return out;
}

// The module is not freed by these tests, so the handle stays usable for frames and menus made
// from it.
HMODULE loadResources() {
    HMODULE hmod = 0;
    char fail[256];
    EXPECT_EQ(DosLoadModule(fail, sizeof fail, TEST_MODULE_DIR "/PmTestRes.so", &hmod), NO_ERROR);
    return hmod;
}

struct FrameParts {
    HWND frame = 0, client = 0;
};

// Runs on the window thread through wt.call, and reads parts afterwards, so it depends on the call
// having finished by then. The registration result is ignored because an earlier frame may have
// registered the class already. cx and cy are the frame's outer size, with its bottom left corner
// at the desktop's origin.
FrameParts createFrame(WindowThread& wt, ULONG flags, HMODULE hmod, ULONG id, LONG cx = 300, LONG cy = 200) {
    FrameParts parts;
    wt.call([&] {
        WinRegisterClass(wt.hab(), "FrameClient", clientProc, 0, 4);
        parts.frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "FrameClient", "Frame test", 0,
                                         hmod, id, &parts.client);
        WinSetWindowPos(parts.frame, 0, 0, 0, cx, cy, SWP_MOVE | SWP_SIZE);
    });
    return parts;
}

// Turns position and size into edges, relative to the parent with y growing upwards. A menu at y
// 180 with height 20 and width 300 becomes {0, 180, 300, 200}.
RECTL placeOf(HWND hwnd) {
    SWP swp{};
    WinQueryWindowPos(hwnd, &swp);
    return RECTL{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
}

bool same(const RECTL& a, const RECTL& b) {
    return a.xLeft == b.xLeft && a.yBottom == b.yBottom && a.xRight == b.xRight && a.yTop == b.yTop;
}

std::string str(const RECTL& r) {
    return std::to_string(r.xLeft) + "," + std::to_string(r.yBottom) + "-" + std::to_string(r.xRight) + "," +
           std::to_string(r.yTop);
}

TEST(Frame, ControlsAndClientAreLaidOutByTheFlags) {
    HMODULE hmod = loadResources();
    // Marks a control that must not exist at all, not one of zero size.
    const RECTL none{0, 0, 0, 0};
    struct Case {
        const char* what;
        ULONG flags;
        RECTL client, menu, vscroll, hscroll, title;
    };
    // Rectangles are left, bottom, right, top inside a 300 by 200 frame. In the full page case the
    // bars take 16 and the menu 20, so the client ends at 300 - 16 = 284 and 200 - 20 = 180. With
    // a border of 4, the title spans 176 to 196 and the menu 156 to 176; the title starts at 24,
    // leaving 20 beside the border for the system menu.
    const Case cases[] = {
        {"bare", FCF_NOBYTEALIGN | FCF_ACCELTABLE, {0, 0, 300, 200}, none, none, none, none},
        {"full page",
         FCF_MENU | FCF_VERTSCROLL | FCF_HORZSCROLL | FCF_NOBYTEALIGN | FCF_ACCELTABLE,
         {0, 16, 284, 180},
         {0, 180, 300, 200},
         {284, 16, 300, 180},
         {0, 0, 284, 16},
         none},
        {"vertical bar only", FCF_VERTSCROLL, {0, 0, 284, 200}, none, {284, 0, 300, 200}, none, none},
        {"horizontal bar only", FCF_HORZSCROLL, {0, 16, 300, 200}, none, none, {0, 0, 300, 16}, none},
        {"titled with border",
         FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MENU,
         {4, 4, 296, 156},
         {4, 156, 296, 176},
         none,
         none,
         {24, 176, 296, 196}},
    };
    WindowThread wt;
    for (const Case& c : cases) {
        FrameParts p = createFrame(wt, c.flags, hmod, 700);
        ASSERT_NE(p.frame, 0u) << c.what;
        EXPECT_EQ(WinWindowFromID(p.frame, FID_CLIENT), p.client) << c.what;
        EXPECT_TRUE(same(placeOf(p.client), c.client)) << c.what << ": " << str(placeOf(p.client));
        struct Control {
            ULONG id;
            RECTL expected;
        };
        const Control controls[] = {{FID_MENU, c.menu},
                                    {FID_VERTSCROLL, c.vscroll},
                                    {FID_HORZSCROLL, c.hscroll},
                                    {FID_TITLEBAR, c.title}};
        for (const Control& ctl : controls) {
            HWND h = WinWindowFromID(p.frame, ctl.id);
            if (same(ctl.expected, none)) {
                EXPECT_EQ(h, 0u) << c.what << " control " << ctl.id;
            } else {
                ASSERT_NE(h, 0u) << c.what << " control " << ctl.id;
                EXPECT_TRUE(same(placeOf(h), ctl.expected))
                    << c.what << " control " << ctl.id << ": " << str(placeOf(h));
            }
        }
        // The calculation from frame to client rectangle must agree with where the client was
        // really placed.
        RECTL calc{0, 0, 300, 200};
        EXPECT_TRUE(WinCalcFrameRect(p.frame, &calc, TRUE));
        EXPECT_TRUE(same(calc, c.client)) << c.what << ": " << str(calc);
        // Each frame names resource 700, yet an accelerator table may be present only when its
        // flag was given.
        EXPECT_EQ(WinQueryAccelTable(0, p.frame) != 0, (c.flags & FCF_ACCELTABLE) != 0) << c.what;
        // A window has to be destroyed by the thread that created it.
        wt.call([&] { WinDestroyWindow(p.frame); });
    }
}

TEST(Frame, ResizingTheFrameResizesTheClient) {
    WindowThread wt;
    FrameParts p = createFrame(wt, FCF_VERTSCROLL | FCF_HORZSCROLL, 0, 0);
    ASSERT_TRUE(PltWaitIdle(5000));
    // Drops the size messages from creation, so that the comparison sees only the resize.
    takeSeen();
    wt.call([&] { WinSetWindowPos(p.frame, 0, 0, 0, 400, 250, SWP_SIZE); });
    // Both bars take 16: 400 - 16 = 384 and 250 - 16 = 234. Exactly one size message is expected.
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"size 384x234"}));
    RECTL r;
    WinQueryWindowRect(p.client, &r);
    EXPECT_EQ(r.xRight, 384);
    EXPECT_EQ(r.yTop, 234);
}

TEST(Frame, MenuAndAcceleratorsComeFromTheModuleByResourceId) {
    HMODULE hmod = loadResources();
    WindowThread wt;
    FrameParts p = createFrame(wt,
                               FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MENU | FCF_ACCELTABLE |
                                   FCF_VERTSCROLL | FCF_HORZSCROLL,
                               hmod, 700);
    // Keys go to the focus window, so without this the accelerators would not be reached.
    wt.call([&] { WinSetFocus(HWND_DESKTOP, p.frame); });
    ASSERT_TRUE(PltWaitIdle(5000));
    takeSeen();
    for (const char* key : {"ctrl+o", "f5", "+", "shift+f6"})
        EXPECT_TRUE(PltKey(key));
    // The commands must have been handled before the log is read; they are expected in the order
    // of the keys.
    ASSERT_TRUE(PltWaitIdle(5000));
    EXPECT_EQ(takeSeen(),
              (std::vector<std::string>{"command 101", "command 103", "command 104", "command 105"}));
    // The menu bar shows its item texts in the system font.
    HWND menu = WinWindowFromID(p.frame, FID_MENU);
    ASSERT_NE(menu, 0u);
    Capture shot;
    // Counts pels with a low colour byte under 0x60 in the bar's left 100 by 20 area. More than 15
    // of them means text was drawn, without tying the test to exact glyph shapes.
    int dark = 0;
    for (LONG x = 0; x < 100; ++x)
        for (LONG y = 0; y < 20; ++y)
            if ((shot.at(menu, x, y) & 0xFF) < 0x60)
                ++dark;
    EXPECT_GT(dark, 15);
    EXPECT_TRUE(PltScreenshot(p.frame, KEZ_TEST_BINARY_DIR "/frame.png", 0));
    // A resource id without a menu gives a frame without a menu bar.
    FrameParts q = createFrame(wt, FCF_MENU, hmod, 701);
    EXPECT_NE(q.frame, 0u);
    EXPECT_EQ(WinWindowFromID(q.frame, FID_MENU), 0u);
}

TEST(Resources, LoadMenuAndStrings) {
    HMODULE hmod = loadResources();
    WindowThread wt;
    FrameParts p = createFrame(wt, 0, hmod, 0);
    // missing starts at 1, so a 0 afterwards shows that the failed load returned it.
    HWND popup = 0, missing = 1;
    wt.call([&] {
        popup = WinLoadMenu(p.client, hmod, 1000);
        missing = WinLoadMenu(p.client, hmod, 999);
    });
    ASSERT_NE(popup, 0u);
    EXPECT_EQ(missing, 0u);
    // A loaded menu takes the resource id as its window id, stays hidden and is owned by the
    // window passed in.
    EXPECT_EQ(WinQueryWindowUShort(popup, QWS_ID), 1000);
    EXPECT_FALSE(WinIsWindowVisible(popup));
    EXPECT_EQ(WinQueryWindow(popup, QW_OWNER), p.client);

    struct Case {
        ULONG id;
        // Capacity counts the terminating zero: 5 leaves room for the four bytes of "Unsu". With
        // 15 there is room for 14, but "Nicht unterst" uses 13 and the next letter needs two, so
        // the result stops at 13.
        LONG capacity;
        const char* expected;
    };
    const Case cases[] = {
        {713, 50, "Unsupported file format"},
        {713, 5, "Unsu"},
        {714, 50, "Export page as..."},
        {1013, 50, "Nicht unterstütztes Dateiformat"},
        {1013, 15, "Nicht unterst"}, // the cut does not split the two bytes of "ü"
        {715, 50, ""},
        {99999, 50, ""},
    };
    for (const Case& c : cases) {
        char buf[64];
        // Filling with a nonzero byte exposes an untouched buffer or a missing terminator, also
        // where an empty string is expected.
        std::memset(buf, 'x', sizeof buf);
        LONG n = WinLoadString(0, hmod, c.id, c.capacity, buf);
        EXPECT_STREQ(buf, c.expected) << c.id << "/" << c.capacity;
        EXPECT_EQ(n, static_cast<LONG>(std::strlen(c.expected)));
    }
    EXPECT_EQ(WinLoadString(0, hmod, 713, 0, nullptr), 0);
}

TEST(ScrollBars, KeepTheirRangeAndTurnKeysIntoScrollMessagesForTheClient) {
    WindowThread wt;
    FrameParts p = createFrame(wt, FCF_VERTSCROLL | FCF_HORZSCROLL, 0, 0);
    HWND vs = WinWindowFromID(p.frame, FID_VERTSCROLL), hs = WinWindowFromID(p.frame, FID_HORZSCROLL);
    ASSERT_NE(vs, 0u);
    WinSendMsg(vs, SBM_SETSCROLLBAR, MPFROMSHORT(40), MPFROM2SHORT(0, 250));
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(vs, SBM_QUERYPOS, MPVOID, MPVOID)), 40);
    MRESULT range = WinSendMsg(vs, SBM_QUERYRANGE, MPVOID, MPVOID);
    EXPECT_EQ(SHORT1FROMMR(range), 0);
    EXPECT_EQ(SHORT2FROMMR(range), 250);
    // 400 lies beyond the range of 0 to 250, so the position is expected to be clamped to 250.
    WinSendMsg(vs, SBM_SETPOS, MPFROMSHORT(400), MPVOID);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(vs, SBM_QUERYPOS, MPVOID, MPVOID)), 250);
    takeSeen();
    // Each key press should give the client two messages, a movement code and then 7, while the
    // key release below adds none. The log is read without waiting, so the messages must have
    // arrived by the time WinSendMsg returns.
    WinSendMsg(vs, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_PAGEDOWN));
    WinSendMsg(hs, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_RIGHT));
    WinSendMsg(vs, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY | KC_KEYUP, 1, 0), MPFROM2SHORT(0, VK_DOWN));
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"vscroll 4", "vscroll 7", "hscroll 2", "hscroll 7"}));
    // A disabled bar must swallow the key and send the client nothing.
    WinEnableWindow(vs, FALSE);
    WinSendMsg(vs, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_DOWN));
    EXPECT_TRUE(takeSeen().empty());
}

} // namespace
