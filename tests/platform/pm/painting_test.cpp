// Invalidation and WM_PAINT, presentation spaces from other threads,
// clipping between windows, scrolling and screenshots.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "pm_test_util.h"

using pmtest::Capture;
using pmtest::WindowThread;

namespace {

// These tests create windows on a WindowThread, wait for PltWaitIdle, and compare the pels of a
// Capture and the recorded update rectangles with worked-out values. createPainter makes windows
// whose procedure, painterProc, fills the update rectangle with the window's own colour, so a
// pel's colour tells which window painted it last. Each paint is also logged in gPaints, which all
// painter windows share. A test that counts paints therefore empties the log with takePaints after
// the windows have settled and before the step it measures.
struct PaintRecord {
    // Needed because painterProc appends on the window thread while takePaints is mostly called
    // from the test thread.
    std::mutex mutex;
    // One entry per WM_PAINT, in window coordinates. The window is not recorded, so a parent and
    // its child painting once each simply give two entries.
    std::vector<RECTL> updates;
};
PaintRecord gPaints;

// Paints its whole update rectangle in the colour index kept in word 0.
MRESULT EXPENTRY painterProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PAINT) {
        RECTL update;
        // Begin and end must bracket the drawing even if nothing were drawn: WinBeginPaint clears
        // the pending update region, and without that WM_PAINT would keep coming back.
        HPS hps = WinBeginPaint(hwnd, 0, &update);
        {
            std::lock_guard lock(gPaints.mutex);
            gPaints.updates.push_back(update);
        }
        // The colour is read at paint time, so changing word 0 alters nothing on screen until some
        // part of the window is invalidated.
        WinFillRect(hps, &update, static_cast<LONG>(WinQueryWindowULong(hwnd, 0)));
        WinEndPaint(hps);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Creates the window through call(), so that it belongs to the thread that runs the message loop
// and its WM_PAINT is dispatched there. call() returns only after the lambda has run, which makes
// it valid to fill the local hwnd by reference.
HWND createPainter(WindowThread& wt, HWND parent, LONG x, LONG y, LONG cx, LONG cy, LONG color) {
    HWND hwnd = 0;
    wt.call([&] {
        // The 4 extra bytes per window hold the ULONG colour at offset 0. The class is registered
        // again for each painter, and the result is not checked.
        WinRegisterClass(wt.hab(), "Painter", painterProc, 0, 4);
        // HWND_TOP puts a new window above its earlier siblings, which the overlap tests rely on.
        // The style lacks WS_VISIBLE, so no paint can happen before the colour is stored.
        hwnd = WinCreateWindow(parent, "Painter", "", 0, x, y, cx, cy, 0, HWND_TOP, 1, nullptr, nullptr);
        WinSetWindowULong(hwnd, 0, static_cast<ULONG>(color));
        WinShowWindow(hwnd, TRUE);
    });
    return hwnd;
}

// Copies and clears under one lock, so a paint that arrives meanwhile lands either in this result
// or in the next one and is not lost.
std::vector<RECTL> takePaints() {
    std::lock_guard lock(gPaints.mutex);
    auto out = gPaints.updates;
    gPaints.updates.clear();
    return out;
}

bool sameRect(const RECTL& a, const RECTL& b) {
    return a.xLeft == b.xLeft && a.yBottom == b.yBottom && a.xRight == b.xRight && a.yTop == b.yTop;
}

TEST(Painting, InvalidationLeadsToWmPaintWithTheUpdateRectangle) {
    WindowThread wt;
    HWND hwnd = createPainter(wt, HWND_DESKTOP, 10, 10, 120, 80, CLR_RED);
    ASSERT_TRUE(PltWaitIdle(5000));
    auto first = takePaints();
    // Creation, storing the colour and showing must add up to a single paint of the full 120 by 80
    // window.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(sameRect(first[0], RECTL{0, 0, 120, 80}));
    Capture shot;
    EXPECT_EQ(shot.at(hwnd, 0, 0), 0xFF0000u);
    EXPECT_EQ(shot.at(hwnd, 119, 79), 0xFF0000u);

    // Changes the colour only. The later checks for red outside the part prove that this alone
    // repaints nothing.
    wt.call([&] { WinSetWindowULong(hwnd, 0, CLR_BLUE); });
    RECTL part{20, 30, 50, 40};
    RECTL pending{};
    wt.call([&] {
        // On the window thread, so that nothing paints between the two calls.
        EXPECT_TRUE(WinInvalidateRect(hwnd, &part, FALSE));
        EXPECT_TRUE(WinQueryUpdateRect(hwnd, &pending));
    });
    EXPECT_TRUE(sameRect(pending, part));
    ASSERT_TRUE(PltWaitIdle(5000));
    auto second = takePaints();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(sameRect(second[0], part));
    Capture after;
    // The rectangle covers x 20 to 49 and y 30 to 39, so these two pels are its first and last
    // corners, while x 50 and y 40 keep the old red.
    EXPECT_EQ(after.at(hwnd, 20, 30), 0x0000FFu);
    EXPECT_EQ(after.at(hwnd, 49, 39), 0x0000FFu);
    EXPECT_EQ(after.at(hwnd, 50, 39), 0xFF0000u); // right and top edges are outside
    EXPECT_EQ(after.at(hwnd, 20, 40), 0xFF0000u);
    // The paint has used up the update region, so the query now reports that none is pending.
    EXPECT_FALSE(WinQueryUpdateRect(hwnd, &pending));
}

TEST(Painting, WinUpdateWindowPaintsAtOnceIncludingChildren) {
    WindowThread wt;
    HWND parent = createPainter(wt, HWND_DESKTOP, 0, 0, 100, 100, CLR_RED);
    HWND child = createPainter(wt, parent, 10, 10, 20, 20, CLR_GREEN);
    ASSERT_TRUE(PltWaitIdle(5000));
    // Drops the paints from showing the windows, which would otherwise be counted below.
    takePaints();
    size_t painted = 0;
    wt.call([&] {
        WinInvalidateRect(parent, nullptr, TRUE);
        WinUpdateWindow(parent);
        // Still inside the call, so the message loop has had no turn: the paints counted here can
        // only come from WinUpdateWindow itself.
        painted = takePaints().size(); // before the queue could have run
    });
    EXPECT_EQ(painted, 2u);
    Capture shot;
    EXPECT_EQ(shot.at(child, 0, 0), 0x00FF00u);
    // The child starts at 10,10, so 9,9 is the parent's pel diagonally next to the child's corner.
    EXPECT_EQ(shot.at(parent, 9, 9), 0xFF0000u);
}

TEST(Painting, SecondThreadDrawsThroughWinGetPSAndChildrenClipTheParent) {
    WindowThread wt;
    HWND parent = createPainter(wt, HWND_DESKTOP, 0, 0, 100, 100, CLR_WHITE);
    HWND child = createPainter(wt, parent, 40, 40, 20, 20, CLR_GREEN);
    ASSERT_TRUE(PltWaitIdle(5000));
    // The worker sets up no anchor block or message queue of its own; it draws straight into a
    // window owned by another thread. A failing ASSERT in here leaves only the lambda, not the
    // test.
    std::thread worker([&] {
        HPS hps = WinGetPS(parent);
        ASSERT_NE(hps, 0u);
        POINTL a{0, 0}, b{99, 99};
        GpiSetColor(hps, CLR_BLUE);
        GpiMove(hps, &a);
        // The filled box runs from 0,0 to 99,99, right across the child at 40 to 59. Only clipping
        // keeps the child green.
        EXPECT_EQ(GpiBox(hps, DRO_FILL, &b, 0, 0), GPI_OK);
        EXPECT_TRUE(WinReleasePS(hps));
    });
    // Joining first makes sure the drawing is finished before the capture reads it.
    worker.join();
    Capture shot;
    EXPECT_EQ(shot.at(parent, 0, 0), 0x0000FFu);
    EXPECT_EQ(shot.at(parent, 39, 50), 0x0000FFu);
    EXPECT_EQ(shot.at(child, 0, 0), 0x00FF00u);
    EXPECT_EQ(shot.at(child, 19, 19), 0x00FF00u);
}

// The windows share the desktop square from 50 to 99 in both directions. Drawing into the lower
// one must stay out of that square, and hiding the upper one must bring the lower one's content
// back.
TEST(Painting, OverlappingTopLevelWindowsDoNotDamageEachOther) {
    WindowThread wt;
    HWND below = createPainter(wt, HWND_DESKTOP, 0, 0, 100, 100, CLR_RED);
    HWND above = createPainter(wt, HWND_DESKTOP, 50, 50, 100, 100, CLR_GREEN);
    ASSERT_TRUE(PltWaitIdle(5000));
    HPS hps = WinGetPS(below);
    POINTL a{0, 0}, b{99, 99};
    GpiSetColor(hps, CLR_YELLOW);
    GpiMove(hps, &a);
    GpiBox(hps, DRO_FILL, &b, 0, 0);
    WinReleasePS(hps);
    Capture shot;
    EXPECT_EQ(shot.at(below, 10, 10), 0xFFFF00u);
    // Pel 0,0 of the upper window is 50,50 on the desktop, and 40,40 is 90,90. Both lie inside the
    // yellow box and must stay green.
    EXPECT_EQ(shot.at(above, 0, 0), 0x00FF00u);
    EXPECT_EQ(shot.at(above, 40, 40), 0x00FF00u);
    // Hiding the upper window uncovers the lower one, which paints again.
    takePaints();
    wt.call([&] { WinShowWindow(above, FALSE); });
    ASSERT_TRUE(PltWaitIdle(5000));
    Capture uncovered;
    // Red rather than yellow, because the uncovered area is refilled by painterProc, which knows
    // nothing of the box drawn through WinGetPS.
    EXPECT_EQ(uncovered.at(below, 60, 60), 0xFF0000u);
}

// Rows of the window get distinct colours; scrolling moves them.
void paintRows(HWND hwnd, LONG cy) {
    HPS hps = WinGetPS(hwnd);
    // Switches the space from colour indices to RGB values, so that the products below are taken
    // as 0xRRGGBB.
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
    for (LONG y = 0; y < cy; ++y) {
        // Top is exclusive, so each rectangle is exactly one pel high.
        RECTL r{0, y, 100, y + 1};
        // Row 30 becomes 0x1E3C5A. Up to row 79, which gives 0x4F9EED, no byte overflows into its
        // neighbour, so every row has its own colour.
        WinFillRect(hps, &r, 0x010203 * y);
    }
    WinReleasePS(hps);
}

TEST(Painting, ScrollWindowMovesPelsAndInvalidatesTheUncoveredBand) {
    WindowThread wt;
    HWND hwnd = createPainter(wt, HWND_DESKTOP, 0, 0, 100, 80, CLR_BLACK);
    ASSERT_TRUE(PltWaitIdle(5000));
    struct Case {
        LONG dx, dy;
        RECTL band;
    };
    const Case cases[] = {
        {0, 10, RECTL{0, 0, 100, 10}},   // content up: the bottom band is new
        {0, -15, RECTL{0, 65, 100, 80}}, // content down: the top band is new
        {7, 0, RECTL{0, 0, 7, 80}},      // content right: the left band is new
    };
    for (const Case& c : cases) {
        // Each case needs fresh rows, since the previous scroll moved them and the paint after it
        // filled the band with black.
        paintRows(hwnd, 80);
        RECTL update{}, pending{};
        LONG result = 0;
        wt.call([&] {
            // The two null rectangles make the whole window scroll. SW_INVALIDATERGN adds the
            // uncovered band to the update region, which the query in the same call reads before a
            // paint can clear it.
            result = WinScrollWindow(hwnd, c.dx, c.dy, nullptr, nullptr, 0, &update, SW_INVALIDATERGN);
            WinQueryUpdateRect(hwnd, &pending);
        });
        EXPECT_EQ(result, 2);
        EXPECT_TRUE(sameRect(update, c.band)) << c.dx << "," << c.dy;
        EXPECT_TRUE(sameRect(pending, c.band)) << c.dx << "," << c.dy;
        Capture shot;
        // A pel now shows what was dx, dy away before.
        LONG x = 50, y = 40;
        // With dy 10, pel y 40 shows old row 30; with dy -15 it shows row 55. The sideways case
        // keeps row 40. The point 50,40 lies outside all three bands, so a paint that happens
        // before the capture does not disturb it.
        EXPECT_EQ(shot.at(hwnd, x, y), static_cast<ULONG>(0x010203 * (y - c.dy))) << c.dx << "," << c.dy;
        ASSERT_TRUE(PltWaitIdle(5000));
        takePaints();
    }
}

TEST(Screenshots, WritesPngOfDesktopAndOfOneWindow) {
    WindowThread wt;
    HWND hwnd = createPainter(wt, HWND_DESKTOP, 5, 5, 64, 48, CLR_CYAN);
    ASSERT_TRUE(PltWaitIdle(5000));
    std::string dir = KEZ_TEST_BINARY_DIR;
    struct Case {
        HWND hwnd;
        std::string file;
        unsigned width, height;
    };
    const Case cases[] = {{hwnd, dir + "/window.png", 64, 48},
                          {HWND_DESKTOP, dir + "/desktop.png",
                           static_cast<unsigned>(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN)),
                           static_cast<unsigned>(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN))}};
    for (const Case& c : cases) {
        // Removes the result of an earlier run, so the header read below must come from this
        // screenshot.
        std::remove(c.file.c_str());
        ASSERT_TRUE(PltScreenshot(c.hwnd, c.file.c_str(), 0));
        std::ifstream in(c.file, std::ios::binary);
        // 24 bytes reach just far enough: 8 of signature, 4 of chunk length, 4 of chunk type, then
        // width and height at offsets 16 and 20.
        std::vector<unsigned char> head(24);
        in.read(reinterpret_cast<char*>(head.data()), 24);
        ASSERT_TRUE(in.good());
        const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        EXPECT_TRUE(std::equal(signature, signature + 8, head.begin()));
        // PNG stores numbers with the high byte first, so a width of 64 is 00 00 00 40.
        auto be32 = [&](int at) {
            return (unsigned(head[at]) << 24) | (unsigned(head[at + 1]) << 16) |
                   (unsigned(head[at + 2]) << 8) | head[at + 3];
        };
        EXPECT_EQ(be32(16), c.width);
        EXPECT_EQ(be32(20), c.height);
    }
    EXPECT_FALSE(PltScreenshot(hwnd, "/nonexistent-dir/x.png", 0));
}

TEST(Pointers, SystemPointersCanBeSetAndQueried) {
    HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    HPOINTER wait = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
    EXPECT_NE(arrow, wait);
    // Has to come before WinSetPointer, as it checks the pointer that is current at the start.
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), arrow);
    EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, wait));
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), wait);
    EXPECT_FALSE(WinSetPointer(HWND_DESKTOP, 12345));
    EXPECT_EQ(WinQuerySysPointer(HWND_DESKTOP, 999, FALSE), 0u);
}

} // namespace

namespace {

TEST(Painting, InvalidatingWithoutChildrenLeavesThemAlone) {
    WindowThread wt;
    HWND parent = createPainter(wt, HWND_DESKTOP, 0, 0, 100, 100, CLR_RED);
    HWND child = createPainter(wt, parent, 10, 10, 20, 20, CLR_GREEN);
    ASSERT_TRUE(PltWaitIdle(5000));
    takePaints();
    struct Case {
        BOOL children;
        size_t paints;
    };
    // Without children only the parent paints, giving 1; with them the child paints too, giving 2.
    for (Case c : {Case{FALSE, 1}, Case{TRUE, 2}}) {
        RECTL pendingChild{};
        BOOL childPending = FALSE;
        wt.call([&] {
            WinInvalidateRect(parent, nullptr, c.children);
            // Asked in the same call as the invalidation, because once the loop runs, the child's
            // update region would be painted and gone.
            childPending = WinQueryUpdateRect(child, &pendingChild);
        });
        EXPECT_EQ(childPending, c.children);
        ASSERT_TRUE(PltWaitIdle(5000));
        EXPECT_EQ(takePaints().size(), c.paints);
    }
}

TEST(Desktop, FollowedWindowTakesTheDesktopSize) {
    WindowThread wt;
    HWND hwnd = createPainter(wt, HWND_DESKTOP, 10, 10, 50, 50, CLR_RED);
    ASSERT_TRUE(PltFollowDesktopSize(hwnd));
    ASSERT_TRUE(PltWaitIdle(5000));
    SWP swp;
    WinQueryWindowPos(hwnd, &swp);
    EXPECT_EQ(swp.x, 0);
    EXPECT_EQ(swp.cx, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN));
    ASSERT_TRUE(PltSetDesktopSize(640, 360));
    ASSERT_TRUE(PltWaitIdle(5000));
    WinQueryWindowPos(hwnd, &swp);
    EXPECT_EQ(swp.cx, 640);
    EXPECT_EQ(swp.cy, 360);
    Capture shot;
    EXPECT_EQ(shot.width(), 640);
    // The far corner of the enlarged window is red, so it was not only resized but also painted
    // over its new area.
    EXPECT_EQ(shot.at(hwnd, 639, 359), 0xFF0000u);
    EXPECT_FALSE(PltSetDesktopSize(0, 10));
    HWND child = createPainter(wt, hwnd, 0, 0, 5, 5, CLR_RED);
    EXPECT_FALSE(PltFollowDesktopSize(child)); // only children of the desktop
}

} // namespace

namespace {

TEST(PresParams, WindowFontIsInheritedByChildrenAndUsedByTheirSpaces) {
    WindowThread wt;
    HWND parent = createPainter(wt, HWND_DESKTOP, 0, 0, 100, 100, CLR_RED);
    HWND child = createPainter(wt, parent, 10, 10, 20, 20, CLR_GREEN);
    const char font[] = "20.Helv";
    wt.call(
        [&] { EXPECT_TRUE(WinSetPresParam(parent, PP_FONTNAMESIZE, sizeof font, const_cast<char*>(font))); });
    char buf[32] = {};
    ULONG found = 0;
    // The child has no font of its own, so the answer comes from the parent. The length includes
    // the closing zero: 8 for "20.Helv".
    EXPECT_EQ(WinQueryPresParam(child, PP_FONTNAMESIZE, 0, &found, sizeof buf, buf, 0), sizeof font);
    EXPECT_STREQ(buf, "20.Helv");
    EXPECT_EQ(found, static_cast<ULONG>(PP_FONTNAMESIZE));
    HPS hps = WinGetPS(child);
    FONTMETRICS fm;
    ASSERT_TRUE(GpiQueryFontMetrics(hps, sizeof fm, &fm));
    // 20 * 96 / 72 is 26.67, rounded to 27.
    EXPECT_EQ(fm.lEmHeight, 27); // 20 points at 96 pels per inch
    WinReleasePS(hps);
    EXPECT_EQ(WinQueryPresParam(child, PP_BACKGROUNDCOLOR, 0, nullptr, sizeof buf, buf, 0), 0u);
}

} // namespace

namespace {

TEST(Painting, ZOrderChangeBringsAWindowToTheFront) {
    WindowThread wt;
    HWND first = createPainter(wt, HWND_DESKTOP, 0, 0, 100, 100, CLR_RED);
    HWND second = createPainter(wt, HWND_DESKTOP, 50, 50, 100, 100, CLR_GREEN);
    ASSERT_TRUE(PltWaitIdle(5000));
    EXPECT_EQ(Capture().at(first, 75, 75), 0x00FF00u);
    // SWP_ZORDER alone means the zeros for position and size are ignored.
    wt.call([&] { EXPECT_TRUE(WinSetWindowPos(first, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER)); });
    ASSERT_TRUE(PltWaitIdle(5000));
    EXPECT_EQ(Capture().at(first, 75, 75), 0xFF0000u);
    EXPECT_EQ(WinQueryWindow(HWND_DESKTOP, QW_TOP), first);
    EXPECT_EQ(WinQueryWindow(first, QW_NEXT), second);
}

TEST(Painting, BeginPaintMayReuseTheWindowsOwnSpace) {
    WindowThread wt;
    HWND hwnd = createPainter(wt, HWND_DESKTOP, 0, 0, 40, 40, CLR_RED);
    ASSERT_TRUE(PltWaitIdle(5000));
    wt.call([&] {
        HPS own = WinGetPS(hwnd);
        RECTL part{0, 0, 10, 10}, update{};
        WinInvalidateRect(hwnd, &part, FALSE);
        // All of this runs in one call, so painterProc cannot take the update region first.
        EXPECT_EQ(WinBeginPaint(hwnd, own, &update), own);
        EXPECT_EQ(update.xRight, 10);
        RECTL all{0, 0, 40, 40};
        WinFillRect(own, &all, CLR_BLUE); // clipped to the update rectangle
        // Ending the paint must leave the caller's space alive, as it is released separately
        // afterwards.
        EXPECT_TRUE(WinEndPaint(own));
        EXPECT_TRUE(WinReleasePS(own));
        EXPECT_EQ(WinBeginPaint(hwnd, 0xBAD, nullptr), 0u);
    });
    Capture shot;
    EXPECT_EQ(shot.at(hwnd, 5, 5), 0x0000FFu);
    EXPECT_EQ(shot.at(hwnd, 20, 20), 0xFF0000u);
}

} // namespace

namespace {

// A filtered WinGetMsg gets the filtered window's messages while another
// window waits to be painted; the paint comes to an unfiltered call.
TEST(Painting, FilteredGetMsgSkipsOtherWindowsPaint) {
    WindowThread wt;
    HWND a = createPainter(wt, HWND_DESKTOP, 0, 0, 20, 20, CLR_RED);
    HWND b = createPainter(wt, HWND_DESKTOP, 50, 0, 20, 20, CLR_GREEN);
    ASSERT_TRUE(PltWaitIdle(5000));
    wt.call([&] {
        WinInvalidateRect(b, nullptr, FALSE);
        WinPostMsg(a, WM_USER + 7, MPVOID, MPVOID);
        QMSG q;
        ASSERT_TRUE(WinGetMsg(wt.hab(), &q, a, 0, 0));
        EXPECT_EQ(q.hwnd, a);
        EXPECT_EQ(q.msg, static_cast<ULONG>(WM_USER + 7));
        // The pending paint belongs to the other window, so a filter on this one must not report
        // it.
        EXPECT_FALSE(WinPeekMsg(wt.hab(), &q, a, WM_PAINT, WM_PAINT, PM_NOREMOVE));
        EXPECT_FALSE(WinPeekMsg(wt.hab(), &q, 0, WM_USER, WM_USER + 100, PM_NOREMOVE));
        // PM_NOREMOVE leaves the paint pending, so the thread's normal loop can still deliver it
        // after the call.
        ASSERT_TRUE(WinPeekMsg(wt.hab(), &q, 0, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(q.hwnd, b);
        EXPECT_EQ(q.msg, static_cast<ULONG>(WM_PAINT));
    });
    ASSERT_TRUE(PltWaitIdle(5000));
    EXPECT_EQ(Capture().at(b, 5, 5), 0x00FF00u);
}

} // namespace
