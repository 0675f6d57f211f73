// What the viewer shows, without any window: the page, the zoom factors and
// how they follow the window, the scroll position, a drag in progress and
// where a page smaller than the window lies. The viewer holds one under its
// mutex and turns window messages into calls of these rules.
#pragma once

#include <cstdint>

// How the zoom factors follow the window.
enum FitMode : int32_t {
    FIT_ACTUAL_SIZE = 0,
    FIT_WINDOW = 1,
    FIT_WIDTH = 2,
    FIT_STRETCH = 3,
    FIT_CUSTOM = 4,
};

class ViewState {
public:
    // Where the page goes in a window: its offset from the window's bottom
    // left and the part of it drawn.
    struct Placement {
        int32_t x = 0, y = 0;
        int32_t width = 0, height = 0;
    };

    // One zoom step up (x 1.1, at most 100) or down (x 1/1.1, at least 0.1).
    static double zoomStep(double factor, bool larger);
    // The 16-bit values a scroll bar gets for a 32-bit range: positions and
    // maxima are divided by rangeDivisor(maximum) so that they fit.
    static int32_t rangeDivisor(int32_t maximum);
    // A zoomed size in whole pixels, 0 to INT32_MAX.
    static int32_t clampToInt32(double value);
    // Pixels one scroll bar line moves for a page this long: 1/150 of it,
    // at least 1.
    static int32_t lineStep(int32_t pageSize);

    // A new attach: a full page starts with the preferred fit, an embedded
    // one stretched to the window. The preferred fit only shrinks a page, as
    // browsers show pictures: one smaller than the window stays at 100 %
    // until a fit command asks for the window's size (useCommandFit).
    void start(bool fullPage);
    // A fit chosen by command: fits the window either way.
    void useCommandFit(int fit);
    // Sets the full page's start fit (actual size, window or width); false
    // for another value or no change.
    bool setFullPageFit(int fit);
    // Recomputes the factors for a page of this size in the client size
    // (FIT_CUSTOM keeps them); true when they changed. A page of size 0
    // counts as fitting at 1.0.
    bool applyFit(int pageWidth, int pageHeight);
    // Zoom steps, up for notches > 0; the fit becomes FIT_CUSTOM.
    void zoomSteps(int notches);
    // Zoom steps that keep the page point under the pointer (client
    // coordinates, y growing upwards) where it is; centred says whether a
    // page smaller than the window lies in its middle.
    void zoomAbout(int notches, int32_t x, int32_t y, int pageWidth, int pageHeight, bool centred);
    // Makes index the current page, clamped to 0..count-1 (0 without pages);
    // true when the page changed.
    bool goToPage(int index, int count);

    // Scroll ranges for a zoomed page of this size in the client size; the
    // positions are clamped into them.
    void setScrollRanges(int32_t zoomedWidth, int32_t zoomedHeight);
    // Moves the position along one axis by delta, within its range; returns
    // the distance moved.
    int32_t scrollBy(bool vertical, int32_t delta);

    // Whether a page smaller than the window is drawn in its middle: only
    // in a full page on the screen, when the preference says so.
    bool centred(bool fullPage, bool onPaper) const { return centerPages && fullPage && !onPaper; }
    // Where a zoomed page of this size goes in a window of this size: at the
    // top left, or in the middle when centred.
    static Placement place(int32_t windowWidth, int32_t windowHeight, int32_t zoomedWidth,
                           int32_t zoomedHeight, bool centred);

    // Panning with button 1 held: remembers where it went down, then gives
    // the scroll distances that make the view follow the pointer.
    void startDrag(int32_t x, int32_t y);
    int32_t dragDeltaH(int32_t x) const { return dragFromH - (x - dragX) - hScrollPos; }
    int32_t dragDeltaV(int32_t y) const { return dragFromV + (y - dragY) - vScrollPos; }

    int32_t currentPage = 0;
    double zoomX = 1.0;
    double zoomY = 1.0;
    int32_t fitMode = FIT_ACTUAL_SIZE;
    int32_t fullPageFit = FIT_ACTUAL_SIZE;
    bool centerPages = false;
    // The fit in force is the preferred start, which does not enlarge.
    bool shrinkOnly = false;
    // Scroll ranges and positions in pixels of the zoomed page; 32 bits wide
    // so that pages zoomed beyond 32767 pixels still scroll.
    int32_t hScrollMax = 0;
    int32_t hScrollPos = 0;
    int32_t vScrollMax = 0;
    int32_t vScrollPos = 0;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    bool dragging = false;
    int32_t dragX = 0, dragY = 0;
    int32_t dragFromH = 0, dragFromV = 0;
};
