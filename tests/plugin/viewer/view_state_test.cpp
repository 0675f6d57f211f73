// The view's rules on a plain ViewState: fits, zoom steps, paging, scroll
// ranges, placement and dragging, with no window.
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/state/ViewState.h"

namespace {

// Sets only the client size and the fit; everything else keeps the defaults of ViewState, which
// several tests rely on.
ViewState inClient(int32_t width, int32_t height, int fit) {
    ViewState view;
    view.clientWidth = width;
    view.clientHeight = height;
    view.fitMode = fit;
    return view;
}

} // namespace

TEST(ViewStateFit, FactorsFollowTheFitMode) {
    struct Case {
        int fit;
        int32_t clientW, clientH;
        int pageW, pageH;
        double zoomX, zoomY;
    } cases[] = {
        {FIT_ACTUAL_SIZE, 300, 200, 100, 50, 1.0, 1.0},
        {FIT_WINDOW, 500, 500, 1000, 500, 0.5, 0.5},
        {FIT_WINDOW, 500, 500, 500, 1000, 0.5, 0.5},
        {FIT_WIDTH, 500, 500, 250, 1000, 2.0, 2.0},
        {FIT_STRETCH, 300, 200, 100, 50, 3.0, 4.0},
        // A page without size fits at 1.0.
        {FIT_STRETCH, 300, 200, 0, 0, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        ViewState view = inClient(c.clientW, c.clientH, c.fit);
        // 7.0 matches none of the expected factors, so the first applyFit has to report a change
        // even where the result is 1.0. For the window fit, 500/1000 and 500/500 give 0.5, the
        // smaller; the width fit takes 500/250 = 2.0 and ignores the height.
        view.zoomX = view.zoomY = 7.0;
        EXPECT_TRUE(view.applyFit(c.pageW, c.pageH)) << "fit " << c.fit;
        EXPECT_DOUBLE_EQ(view.zoomX, c.zoomX) << "fit " << c.fit;
        EXPECT_DOUBLE_EQ(view.zoomY, c.zoomY) << "fit " << c.fit;
        EXPECT_FALSE(view.applyFit(c.pageW, c.pageH)) << "the same fit again changes nothing";
    }
}

TEST(ViewStateFit, CustomKeepsTheFactors) {
    ViewState view = inClient(300, 200, FIT_CUSTOM);
    view.zoomX = 2.5;
    view.zoomY = 1.5;
    EXPECT_FALSE(view.applyFit(100, 50));
    EXPECT_EQ(view.zoomX, 2.5);
    EXPECT_EQ(view.zoomY, 1.5);
}

TEST(ViewStateZoom, StepsAreBoundedAndExact) {
    double zoom = 1.0;
    for (int i = 0; i < 10; ++i)
        zoom = ViewState::zoomStep(zoom, true);
    EXPECT_NEAR(zoom, std::pow(1.1, 10), 1e-12);
    // A step that would pass a limit lands on it: 95 * 1.1 = 104.5 becomes 100, and 0.105 / 1.1,
    // about 0.095, becomes 0.1.
    EXPECT_EQ(ViewState::zoomStep(95.0, true), 100.0);
    EXPECT_EQ(ViewState::zoomStep(0.105, false), 0.1);
    EXPECT_EQ(ViewState::zoomStep(1.1, false), 1.1 * 0.9090909090909091);
}

TEST(ViewStateZoom, StepAfterStretchKeepsBothAxesAndLeavesTheFit) {
    ViewState view = inClient(300, 200, FIT_STRETCH);
    // The stretch gives 3.0 across and 4.0 down. Steps multiply both factors alike, so one step
    // makes 3.3 and 4.4 and the ratio of the axes stays.
    view.applyFit(100, 50);
    view.zoomSteps(1);
    EXPECT_EQ(view.fitMode, FIT_CUSTOM);
    EXPECT_NEAR(view.zoomX, 3.3, 1e-12);
    EXPECT_NEAR(view.zoomY, 4.4, 1e-12);
    view.zoomSteps(-2);
    EXPECT_NEAR(view.zoomX, 3.3 / 1.1 / 1.1, 1e-12);
}

TEST(ViewStateZoom, ZoomAboutKeepsThePointUnderThePointer) {
    for (bool centred : {false, true}) {
        ViewState view = inClient(400, 300, FIT_ACTUAL_SIZE);
        view.applyFit(1000, 800);
        // The ranges come first because setting them clamps the positions; 1000 - 400 = 600 and
        // 800 - 300 = 500 leave room for 100 and 50.
        view.setScrollRanges(1000, 800);
        view.hScrollPos = 100;
        view.vScrollPos = 50;
        // Pointer at (200, 99): page point (300, 250) from the top left.
        view.zoomAbout(3, 200, 99, 1000, 800, centred);
        // Three steps make 1.331, so the positions become 300 * 1.331 - 200 = 199.3, rounded to
        // 199, and 250 * 1.331 - 200 = 132.75, rounded to 133. The page is larger than the client
        // both ways, so centring adds no gap and both passes agree.
        const double zoom = std::pow(1.1, 3);
        EXPECT_EQ(view.fitMode, FIT_CUSTOM);
        EXPECT_EQ(view.hScrollPos, std::lround(300 * zoom - 200)) << centred;
        EXPECT_EQ(view.vScrollPos, std::lround(250 * zoom - 200)) << centred;
    }
}

TEST(ViewStateZoom, ZoomAboutACentredSmallPageCountsItsGap) {
    // A 100 x 100 page centred in 400 x 300 starts 150 pixels from the left
    // and 100 from the top. With the pointer on its middle the page grows
    // about its middle, which is where centring puts it: nothing scrolls.
    ViewState view = inClient(400, 300, FIT_ACTUAL_SIZE);
    // y counts from the bottom, so 149 is 300 - 1 - 149 = 150 from the top. At 110 pels the page
    // starts at 145 instead of 150, and its middle, now at 55, is still at 200.
    view.zoomAbout(1, 200, 149, 100, 100, true);
    EXPECT_EQ(view.hScrollPos, 0);
    EXPECT_EQ(view.vScrollPos, 0);
    // Without centring the same point lies at (200, 150) of the page, so the
    // view scrolls by a tenth of it.
    ViewState left = inClient(400, 300, FIT_ACTUAL_SIZE);
    left.zoomAbout(1, 200, 149, 100, 100, false);
    // 200 * 1.1 - 200 = 20 and 150 * 1.1 - 150 = 15. The grown page still fits the client, so
    // these positions are not clamped here; setScrollRanges does that.
    EXPECT_EQ(left.hScrollPos, 20);
    EXPECT_EQ(left.vScrollPos, 15);
}

TEST(ViewStatePages, GoToPageClampsToTheDocument) {
    ViewState view;
    view.currentPage = 4;
    // The result tells whether currentPage changed, not whether the requested page exists: 99 of 2
    // pages lands on index 1 and returns true.
    EXPECT_FALSE(view.goToPage(5, 5)) << "after the last page";
    EXPECT_EQ(view.currentPage, 4);
    view.currentPage = 0;
    EXPECT_FALSE(view.goToPage(-1, 5));
    EXPECT_EQ(view.currentPage, 0);
    EXPECT_TRUE(view.goToPage(4, 5));
    EXPECT_EQ(view.currentPage, 4);
    EXPECT_TRUE(view.goToPage(99, 2)) << "a shorter document";
    EXPECT_EQ(view.currentPage, 1);
    // With no pages the index becomes 0, not -1; the result is true because it was 1 before.
    EXPECT_TRUE(view.goToPage(3, 0)) << "without pages";
    EXPECT_EQ(view.currentPage, 0);
}

TEST(ViewStateStart, FullPageStartsWithThePreferredFitEmbeddedStretched) {
    ViewState view;
    EXPECT_FALSE(view.setFullPageFit(FIT_STRETCH)) << "not a start fit";
    // False because actual size is already the preference of a new ViewState.
    EXPECT_FALSE(view.setFullPageFit(FIT_ACTUAL_SIZE)) << "no change";
    EXPECT_TRUE(view.setFullPageFit(FIT_WIDTH));
    view.start(true);
    EXPECT_EQ(view.fitMode, FIT_WIDTH);
    // An embedded view is stretched whatever the preference says.
    view.start(false);
    EXPECT_EQ(view.fitMode, FIT_STRETCH);
}

// The preferred start fits a large page into the window but leaves a small
// one at 100 %, as browsers show pictures; the fit commands fit either way.
TEST(ViewStateStart, ThePreferredFitOnlyShrinksTheCommandsFitEitherWay) {
    struct Case {
        int fit;
        int pageW, pageH;
        bool byCommand;
        double zoom;
    } cases[] = {
        {FIT_WINDOW, 2000, 1000, false, 0.4}, {FIT_WINDOW, 200, 100, false, 1.0},
        {FIT_WINDOW, 200, 100, true, 4.0},    {FIT_WIDTH, 1600, 100, false, 0.5},
        {FIT_WIDTH, 400, 100, false, 1.0},    {FIT_WIDTH, 400, 100, true, 2.0},
    };
    for (const Case& c : cases) {
        ViewState view;
        view.clientWidth = 800;
        view.clientHeight = 400;
        view.setFullPageFit(c.fit);
        view.start(true);
        // The command comes after start, as it would from a user, and before applyFit, which works
        // out the factors. A 200 x 100 page in 800 x 400 could grow to 4.0; the preferred fit
        // stops at 1.0, the command does not.
        if (c.byCommand)
            view.useCommandFit(c.fit);
        view.applyFit(c.pageW, c.pageH);
        EXPECT_DOUBLE_EQ(view.zoomX, c.zoom)
            << c.fit << " " << c.pageW << "x" << c.pageH << " " << c.byCommand;
        EXPECT_DOUBLE_EQ(view.zoomY, c.zoom);
    }
}

TEST(ViewStateScroll, RangesAndClamping) {
    ViewState view = inClient(500, 400, FIT_ACTUAL_SIZE);
    view.hScrollPos = 1000;
    view.vScrollPos = 7;
    // The range is the page size less the client size: 800 - 500 = 300 across and 400 - 400 = 0
    // down, which pulls the positions 1000 and 7 back to 300 and 0.
    view.setScrollRanges(800, 400);
    EXPECT_EQ(view.hScrollMax, 300);
    EXPECT_EQ(view.hScrollPos, 300) << "clamped into the new range";
    EXPECT_EQ(view.vScrollMax, 0);
    EXPECT_EQ(view.vScrollPos, 0);
    EXPECT_EQ(view.scrollBy(false, 50), 0) << "at the end";
    // scrollBy returns the distance really moved: from 300 only 300 of the 400 are left. Its first
    // argument chooses the vertical axis when true.
    EXPECT_EQ(view.scrollBy(false, -400), -300);
    EXPECT_EQ(view.hScrollPos, 0);
    EXPECT_EQ(view.scrollBy(true, 10), 0);
    view.setScrollRanges(400, 650);
    EXPECT_EQ(view.hScrollMax, 0);
    EXPECT_EQ(view.scrollBy(true, 400), 250);
}

TEST(ViewStateScroll, LineStepAndBarDivisor) {
    EXPECT_EQ(ViewState::lineStep(1500), 10);
    EXPECT_EQ(ViewState::lineStep(100), 1);
    EXPECT_EQ(ViewState::rangeDivisor(32767), 1);
    // Scroll bars take 16-bit signed values, so a longer range is divided to fit: 32768 / 2 =
    // 16384.
    EXPECT_EQ(ViewState::rangeDivisor(32768), 2);
    EXPECT_LE(2147483647 / ViewState::rangeDivisor(2147483647), 32767);
    // Negative values and NaN become 0, and values too large become the greatest int32.
    EXPECT_EQ(ViewState::clampToInt32(-3.0), 0);
    EXPECT_EQ(ViewState::clampToInt32(1e12), 2147483647);
    EXPECT_EQ(ViewState::clampToInt32(NAN), 0);
}

TEST(ViewStatePlacement, TopLeftOrCentred) {
    // Window 300 x 200, page 100 x 50: drawn into the top left.
    ViewState::Placement at = ViewState::place(300, 200, 100, 50, false);
    EXPECT_EQ(at.x, 0);
    // y is the bottom edge of the page, counted upwards: 200 - 50 = 150 puts it against the top.
    // Centred, half the spare room goes to each side, (300 - 100) / 2 = 100 and (200 - 50) / 2 =
    // 75.
    EXPECT_EQ(at.y, 150);
    EXPECT_EQ(at.width, 100);
    EXPECT_EQ(at.height, 50);
    at = ViewState::place(300, 200, 100, 50, true);
    EXPECT_EQ(at.x, 100);
    EXPECT_EQ(at.y, 75);
    // A page larger than the window fills it from the top.
    at = ViewState::place(300, 200, 800, 600, true);
    EXPECT_EQ(at.x, 0);
    EXPECT_EQ(at.y, 0);
    EXPECT_EQ(at.width, 300);
    EXPECT_EQ(at.height, 200);
}

TEST(ViewStatePlacement, CentringOnlyInAFullPageOnScreen) {
    ViewState view;
    // Centring is off in a new ViewState, and needs the setting, a true first argument and a false
    // second one together.
    EXPECT_FALSE(view.centred(true, false));
    view.centerPages = true;
    EXPECT_TRUE(view.centred(true, false));
    EXPECT_FALSE(view.centred(false, false));
    EXPECT_FALSE(view.centred(true, true));
}

TEST(ViewStateDrag, ViewFollowsThePointer) {
    ViewState view;
    view.hScrollPos = 40;
    view.vScrollPos = 60;
    view.startDrag(100, 100);
    EXPECT_TRUE(view.dragging);
    // Pointer 30 to the right and 20 up: the view goes 30 left and 20 down.
    EXPECT_EQ(view.dragDeltaH(130), -30);
    // The vertical sign is opposite because y counts upwards: the target is 60 + (120 - 100) = 80,
    // while across it is 40 - (130 - 100) = 10.
    EXPECT_EQ(view.dragDeltaV(120), 20);
    view.hScrollPos = 10;
    // The delta is the target less the current position, 10 - 10, so a repeated pointer position
    // does not scroll again.
    EXPECT_EQ(view.dragDeltaH(130), 0) << "measured from where the drag began";
}
