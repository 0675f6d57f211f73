// Menus: the frame's menu bar and popup menus, used with mouse and keyboard.
#include "ctl_test_util.h"

using namespace ctltest;

namespace {

HWND openSubmenu(USHORT id) {
    HWND sub = 0;
    eventually([&] {
        sub = PltFindWindow(0, WC_MENU, nullptr, id);
        return sub && info(sub).fVisible;
    });
    return sub;
}

class Menus : public ControlsTest {};

TEST_F(Menus, ClickingTheBarOpensTheSubmenuAfterWmInitMenuAndAClickChoosesAnItem) {
    HWND client = 0;
    HWND frame = makeFrame(FCF_TITLEBAR | FCF_MENU | FCF_SIZEBORDER, &client);
    HWND bar = WinWindowFromID(frame, FID_MENU);
    ASSERT_NE(bar, 0u);
    clickMenuItem(bar, 1310);
    HWND file = openSubmenu(1310);
    ASSERT_NE(file, 0u);
    auto inits = Log::get().of(WM_INITMENU);
    ASSERT_FALSE(inits.empty());
    EXPECT_EQ(inits.back().mp1 & 0xFFFF, 1310u);
    EXPECT_EQ(inits.back().mp2, file);

    // The disabled item cannot be chosen; the separator is not an item.
    clickMenuItem(file, 102);
    EXPECT_TRUE(Log::get().commands().empty());
    EXPECT_TRUE(info(file).fVisible);
    clickMenuItem(file, 101);
    EXPECT_EQ(Log::get().commands(), std::vector<USHORT>{101});
    auto cmd = Log::get().of(WM_COMMAND).back();
    EXPECT_EQ(cmd.mp2 & 0xFFFF, static_cast<ULONG>(CMDSRC_MENU));
    EXPECT_EQ(PltFindWindow(0, WC_MENU, nullptr, 1310), 0u) << "the submenu closes after the choice";
}

TEST_F(Menus, ItemAttributesAreSetAndQueriedAlsoInSubmenus) {
    HWND client = 0;
    HWND frame = makeFrame(FCF_TITLEBAR | FCF_MENU, &client);
    HWND bar = WinWindowFromID(frame, FID_MENU);
    auto attr = [&](USHORT id, bool deep, USHORT mask) {
        return SHORT1FROMMR(WinSendMsg(bar, MM_QUERYITEMATTR, MPFROM2SHORT(id, deep), MPFROMSHORT(mask)));
    };
    EXPECT_EQ(attr(102, TRUE, MIA_DISABLED), MIA_DISABLED);
    EXPECT_EQ(attr(111, TRUE, MIA_CHECKED | MIA_DISABLED), MIA_CHECKED);
    EXPECT_EQ(attr(102, FALSE, MIA_DISABLED), 0) << "not searched in submenus when not asked";
    EXPECT_FALSE(WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(102, FALSE), MPFROM2SHORT(MIA_DISABLED, 0)));
    EXPECT_TRUE(WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(102, TRUE), MPFROM2SHORT(MIA_DISABLED, 0)));
    EXPECT_TRUE(WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(111, TRUE), MPFROM2SHORT(MIA_CHECKED, 0)));
    EXPECT_TRUE(
        WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(112, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED)));
    EXPECT_EQ(attr(102, TRUE, MIA_DISABLED), 0);
    EXPECT_EQ(attr(111, TRUE, MIA_CHECKED), 0);
    EXPECT_EQ(attr(112, TRUE, MIA_CHECKED), MIA_CHECKED);
    EXPECT_FALSE(
        WinSendMsg(bar, MM_SETITEMATTR, MPFROM2SHORT(999, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED)));

    // The enabled item can now be chosen.
    clickMenuItem(bar, 1310);
    HWND file = openSubmenu(1310);
    ASSERT_NE(file, 0u);
    clickMenuItem(file, 102);
    EXPECT_EQ(Log::get().commands(), std::vector<USHORT>{102});
}

TEST_F(Menus, KeyboardF10ArrowsEnterEscAndMnemonics) {
    HWND client = 0;
    HWND frame = makeFrame(FCF_TITLEBAR | FCF_MENU, &client);
    (void)frame;
    // F10, Right to View, Down opens it on its first item, Down, Enter.
    key("f10");
    key("right");
    key("down");
    ASSERT_NE(openSubmenu(1330), 0u);
    key("down");
    key("enter");
    EXPECT_EQ(Log::get().commands(), std::vector<USHORT>{112});
    EXPECT_EQ(info(client).fFocus, TRUE) << "the focus returns to the client";

    // Down skips the separator; Esc closes a level at a time.
    Log::get().clear();
    key("f10");
    key("right");
    key("down");
    key("down");
    key("down");
    key("enter");
    EXPECT_EQ(Log::get().commands(), std::vector<USHORT>{113});

    Log::get().clear();
    key("f10");
    key("down");
    ASSERT_NE(openSubmenu(1310), 0u);
    key("esc");
    EXPECT_EQ(PltFindWindow(0, WC_MENU, nullptr, 1310), 0u);
    key("esc");
    EXPECT_TRUE(Log::get().commands().empty());
    EXPECT_TRUE(info(client).fFocus);

    // Alt with a mnemonic opens the bar's submenu, a mnemonic chooses, the
    // Right arrow opens a nested submenu.
    key("alt+f");
    ASSERT_NE(openSubmenu(1310), 0u);
    key("r");
    HWND recent = openSubmenu(1315);
    ASSERT_NE(recent, 0u);
    key("2");
    EXPECT_EQ(Log::get().commands(), std::vector<USHORT>{104});
    auto inits = Log::get().of(WM_INITMENU);
    ASSERT_GE(inits.size(), 2u);
    EXPECT_EQ(inits.back().mp1 & 0xFFFF, 1315u);
}

TEST_F(Menus, PopupMenuAtThePositionWithKeyboardAndMouse) {
    HWND client = 0;
    HWND frame = makeFrame(FCF_TITLEBAR, &client);
    (void)frame;
    HWND popup = 0;
    ui_.call([&] { popup = WinLoadMenu(client, testModule(), 710); });
    ASSERT_NE(popup, 0u);
    EXPECT_FALSE(info(popup).fVisible);
    ULONG fl = PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD;
    ui_.call([&] { EXPECT_TRUE(WinPopupMenu(client, client, popup, 40, 300, 0, fl)); });
    idle();
    PLTWINDOWINFO pi = info(popup);
    PLTWINDOWINFO ci = info(client);
    ASSERT_TRUE(pi.fVisible);
    EXPECT_EQ(pi.xLeft, ci.xLeft + 40);
    EXPECT_EQ(pi.yTop, ci.yTop + ci.cy - 300) << "the popup hangs below the point";
    ASSERT_FALSE(Log::get().of(WM_INITMENU).empty());
    EXPECT_EQ(Log::get().of(WM_INITMENU).front().mp1 & 0xFFFF, 710u);
    // Down twice skips the separator and lands on the disabled Second,
    // which can be highlighted but not chosen.
    key("down");
    key("down");
    key("enter");
    EXPECT_TRUE(Log::get().commands().empty());
    key("down");
    key("enter");
    EXPECT_EQ(Log::get().commands(), std::vector<USHORT>{123});
    EXPECT_FALSE(info(popup).fVisible);
    EXPECT_EQ(WinQueryWindow(popup, QW_PARENT), client) << "a closed popup belongs to its parent again";

    // Near the right and bottom edges the popup is kept on the desktop.
    Log::get().clear();
    ui_.call([&] { WinPopupMenu(HWND_DESKTOP, client, popup, 895, 5, 0, fl); });
    idle();
    pi = info(popup);
    EXPECT_LE(pi.xLeft + pi.cx, 900);
    EXPECT_LE(pi.yTop + pi.cy, 700);
    shot("popup_menu.png");
    clickMenuItem(popup, 121);
    EXPECT_EQ(Log::get().commands(), std::vector<USHORT>{121});

    // Esc and a click elsewhere close without a command.
    Log::get().clear();
    ui_.call([&] { WinPopupMenu(client, client, popup, 40, 300, 0, fl); });
    idle();
    key("esc");
    EXPECT_FALSE(info(popup).fVisible);
    ui_.call([&] { WinPopupMenu(client, client, popup, 40, 300, 0, fl); });
    idle();
    clickIn(client, 400, 30);
    EXPECT_FALSE(info(popup).fVisible);
    EXPECT_TRUE(Log::get().commands().empty());
    EXPECT_FALSE(Log::get().of(WM_MENUEND).empty());
    // Destroying the parent destroys the popup.
    ui_.call([&] { WinDestroyWindow(client); });
    EXPECT_FALSE(WinIsWindow(0, popup));
}

// Constrained popups stay wholly on the desktop: below and right of the
// point where they fit, above it or left of it where they do not.
TEST_F(Menus, PopupOpensAboveOrLeftOfThePointWhereItDoesNotFit) {
    HWND client = 0;
    makeFrame(FCF_TITLEBAR, &client);
    HWND popup = 0;
    ui_.call([&] { popup = WinLoadMenu(client, testModule(), 710); });
    ASSERT_NE(popup, 0u);
    ULONG fl = PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD;
    // Where the popup lands for a point of the desktop (y up), in
    // screenshot pels (top left origin).
    auto open = [&](LONG x, LONG y) {
        ui_.call([&] { WinPopupMenu(HWND_DESKTOP, client, popup, x, y, 0, fl); });
        idle();
        PLTWINDOWINFO pi = info(popup);
        EXPECT_TRUE(pi.fVisible);
        key("esc");
        return pi;
    };
    PLTWINDOWINFO first = open(300, 400);
    const LONG cx = first.cx, cy = first.cy;
    ASSERT_GT(cy, 20);
    struct Case {
        const char* what;
        LONG x, y;              // the point, y up
        LONG wantLeft, wantTop; // screenshot pels
    };
    const Case cases[] = {
        {"room below and right", 300, 400, 300, 700 - 400},
        {"low: above the point", 300, 5, 300, 700 - 5 - cy},
        {"at the right: left of the point", 895, 400, 895 - cx, 700 - 400},
        {"low at the right: above and left", 895, 5, 895 - cx, 700 - 5 - cy},
        {"at the top left corner", 0, 699, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PLTWINDOWINFO pi = open(c.x, c.y);
        EXPECT_EQ(pi.xLeft, c.wantLeft);
        EXPECT_EQ(pi.yTop, c.wantTop);
        EXPECT_GE(pi.xLeft, 0);
        EXPECT_GE(pi.yTop, 0);
        EXPECT_LE(pi.xLeft + pi.cx, 900);
        EXPECT_LE(pi.yTop + pi.cy, 700);
    }
    // A desktop too low for the popup above or below the point: it is pushed
    // up from the bottom edge only as far as needed, its top staying near
    // the point, not at the top of the desktop.
    LONG low = cy + cy / 2;
    PltSetDesktopSize(900, low);
    idle();
    PLTWINDOWINFO pi = open(300, low / 2);
    EXPECT_EQ(pi.yTop, low - cy);
    EXPECT_GT(pi.yTop, 0);
    PltSetDesktopSize(900, 700);
    idle();
}

TEST_F(Menus, ScreenshotOfTheMenuBarWithAnOpenSubmenu) {
    HWND client = 0;
    HWND frame =
        makeFrame(FCF_TITLEBAR | FCF_MENU | FCF_SIZEBORDER | FCF_SYSMENU, &client, 40, 250, 420, 300);
    HWND bar = WinWindowFromID(frame, FID_MENU);
    clickMenuItem(bar, 1330);
    HWND view = openSubmenu(1330);
    ASSERT_NE(view, 0u);
    PltMouseMove(info(view).xLeft + 20, info(view).yTop + 10);
    idle();
    shot("menu.png");
    key("esc");
    key("esc");
}

} // namespace
