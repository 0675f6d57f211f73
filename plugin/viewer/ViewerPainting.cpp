// Painting of the viewer's client window: the progress box, the page drawn by
// the paint worker, the fit modes and the scroll bars.
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "document/KezDocument.h"
#include "document/KezDocumentPage.h"
#include "document/KezRenderer.h"
#include "imagelib/KezException.h"
#include "render/kezmem.h"
#include "resources/ViewerResourceIds.h"
#include "thread/MutexGuard.h"
#include "viewer/KezBitmapViewer.h"
#include "viewer/ViewerTexts.h"

namespace {

constexpr unsigned kPaintStackSize = 307200;

// Draws the filled rectangle with both corners included, and leaves the presentation space with
// this colour set.
void box(HPS hps, LONG color, LONG x0, LONG y0, LONG x1, LONG y1) {
    GpiSetColor(hps, color);
    POINTL from{x0, y0};
    GpiMove(hps, &from);
    POINTL to{x1, y1};
    GpiBox(hps, DRO_OUTLINEFILL, &to, 0, 0);
}

} // namespace

// ---- Paint worker ------------------------------------------------------------

KezBitmapViewer::PaintThread::PaintThread() : Thread(kPaintStackSize) {}

// The job points to the viewer, and run belongs to this class, so the thread has to finish before
// either is torn down.
KezBitmapViewer::PaintThread::~PaintThread() {
    waitForEnd();
}

// Hands one drawing job to the thread. Once start succeeds, run owns the job and deletes it; if
// start fails it is deleted here. False tells the caller that nothing will be drawn, and onPaint
// then draws by itself.
bool KezBitmapViewer::PaintThread::startPaint(KezBitmapViewer* viewer, HWND hwnd, const RECTL& rect,
                                              double scaleX, double scaleY) {
    auto* job = new (std::nothrow) PaintJob{hwnd, rect, scaleX, scaleY, viewer};
    if (!job)
        return false;
    if (!start(job)) {
        delete job;
        return false;
    }
    return true;
}

void KezBitmapViewer::PaintThread::run(void* argument) {
    auto* job = static_cast<PaintJob*>(argument);
    if (job && job->hwnd && job->viewer) {
        HPS hps = WinGetPS(job->hwnd);
        if (hps) {
            try {
                job->viewer->drawView(hps, job->rect, job->scaleX, job->scaleY);
            } catch (...) {
                // A failure while drawing leaves what was drawn; the next
                // paint tries again.
            }
            WinReleasePS(hps);
            // Pages are read when first drawn: what the read learnt (a
            // damaged file) goes to the status line from the window thread.
            try {
                if (job->viewer->statusText() != job->viewer->lastStatusText())
                    WinPostMsg(job->hwnd, UM_STATUSCHANGED, MPVOID, MPVOID);
            } catch (...) {
            }
        }
    }
    delete job;
}

// ---- Drawing -------------------------------------------------------------------

void KezBitmapViewer::drawView(HPS hps, const RECTL& rect, double scaleX, double scaleY, bool onPaper) {
    // Locks are taken in a fixed order: the viewer's, the document's, then in drawComposed the
    // renderer's and the page's. Code that takes them the other way round can deadlock with a
    // paint. The first two are held for the whole drawing, so document_ and the scroll position
    // stay put meanwhile.
    MutexGuard guard(mutex_);
    if (!document_) {
        drawProgress(hps, rect);
        return;
    }
    MutexGuard documentGuard(document_->mutex());
    // Pages come before the failure: when some pages exist, the current one is drawn even if
    // loadFailure_ is set.
    if (hasPages())
        drawPage(hps, rect, scaleX, scaleY, onPaper);
    else if (loadFailure_ != NoFailure)
        drawFailure(hps, rect);
    else
        drawProgress(hps, rect);
}

// The failure's message, centred on pale grey.
void KezBitmapViewer::drawFailure(HPS hps, const RECTL& rect) {
    drawMessage(hps, rect, failureMessage());
}

// A message centred on pale grey, broken into lines at blanks where it is
// wider than the rectangle.
void KezBitmapViewer::drawMessage(HPS hps, const RECTL& rect, const std::string& message) {
    box(hps, CLR_PALEGRAY, rect.xLeft, rect.yBottom, rect.xRight, rect.yTop);
    auto widthOf = [&](const std::string& text) -> LONG {
        POINTL corners[TXTBOX_COUNT] = {};
        if (text.empty() ||
            !GpiQueryTextBox(hps, static_cast<LONG>(text.size()), text.c_str(), TXTBOX_COUNT, corners))
            return 0;
        return corners[TXTBOX_CONCAT].x;
    };
    const LONG room = rect.xRight - rect.xLeft - 8;
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t end = message.find(' ', start);
        if (end == std::string::npos)
            end = message.size();
        std::string word = message.substr(start, end - start);
        std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && widthOf(longer) > room) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        start = end + 1;
    }
    if (!line.empty())
        lines.push_back(line);
    FONTMETRICS metrics{};
    LONG lineHeight = 16;
    if (GpiQueryFontMetrics(hps, sizeof metrics, &metrics) && metrics.lMaxBaselineExt > 0)
        lineHeight = metrics.lMaxBaselineExt + metrics.lExternalLeading;
    const LONG total = lineHeight * static_cast<LONG>(lines.size());
    LONG top = (rect.yTop + rect.yBottom + total) / 2;
    for (const std::string& text : lines) {
        RECTL band{rect.xLeft, top - lineHeight, rect.xRight, top};
        WinDrawText(hps, static_cast<LONG>(text.size()), text.c_str(), &band, CLR_BLACK, CLR_PALEGRAY,
                    DT_CENTER | DT_VCENTER);
        top -= lineHeight;
    }
}

// The received share grows from the bottom in dark grey over a pale grey box.
// The share is measured from the rectangle's bottom, which is not 0 when
// printing.
void KezBitmapViewer::drawProgress(HPS hps, const RECTL& rect) {
    LONG lowerY = rect.yBottom;
    // With an unknown total, or more bytes received than announced, no share is drawn and the pale
    // box covers everything. Otherwise 50 of 200 bytes in a rectangle from 0 to 200 put the border
    // at y = 50.
    if (bytesLoaded_ > 0 && bytesTotal_ > 0 && bytesLoaded_ <= bytesTotal_) {
        double share = static_cast<double>(rect.yTop - rect.yBottom) * bytesLoaded_ / bytesTotal_;
        LONG y = rect.yBottom + static_cast<LONG>(share);
        box(hps, CLR_DARKGRAY, rect.xLeft, rect.yBottom, rect.xRight, y);
        lowerY = y;
    }
    box(hps, CLR_PALEGRAY, rect.xLeft, lowerY, rect.xRight, rect.yTop);
}

void KezBitmapViewer::drawPage(HPS hps, const RECTL& rect, double scaleX, double scaleY, bool onPaper) {
    // A page that is not read yet is read by the render below.
    bool waitPointer = !document_->isPageRead(view_.currentPage);
    HPOINTER previous = 0;
    if (waitPointer) {
        previous = WinQueryPointer(HWND_DESKTOP);
        WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    }
    try {
        // Paper gets the whole picture, not a reduced decode read for the
        // screen.
        if (onPaper)
            document_->page(view_.currentPage)->readPixels();
        KezRenderer* renderer = document_->renderPage(view_.currentPage, scaleX, scaleY, scaler_);
        int w = 0, h = 0, bits = 0;
        pageInfo(&w, &h, &bits);
        int32_t sw = ViewState::clampToInt32(w * scaleX);
        int32_t sh = ViewState::clampToInt32(h * scaleY);
        int32_t width = rect.xRight - rect.xLeft;
        int32_t height = rect.yTop - rect.yBottom;
        // A page smaller than the window lies at its top left, or in its
        // middle when the preferences say so (full page, on screen).
        const bool centred = view_.centred(fullPage_ != 0, onPaper);
        const ViewState::Placement at = ViewState::place(width, height, sw, sh, centred);
        const int32_t xOff = at.x, yOff = at.y, dw = at.width, dh = at.height;
        if (width - 1 > sw) {
            box(hps, CLR_DARKGRAY, rect.xLeft + xOff + sw, rect.yBottom, rect.xRight, rect.yTop);
            if (xOff > 0)
                box(hps, CLR_DARKGRAY, rect.xLeft, rect.yBottom, rect.xLeft + xOff - 1, rect.yTop);
        }
        if (height - 1 > sh) {
            box(hps, CLR_DARKGRAY, rect.xLeft, rect.yBottom + yOff - 1, rect.xRight, rect.yBottom);
            if (centred && yOff + sh < height)
                box(hps, CLR_DARKGRAY, rect.xLeft, rect.yBottom + yOff + sh, rect.xRight, rect.yTop);
        }
        if (!renderer)
            throw KezException(9, __LINE__, __FILE__);
        RECTL target{rect.xLeft + xOff, rect.yBottom + yOff, rect.xLeft + xOff + dw - 1,
                     rect.yBottom + dh + yOff - 1};
        const int sourceX = onPaper ? 0 : view_.hScrollPos;
        const int sourceY = onPaper ? 0 : view_.vScrollPos;
        if (bits == 32 || bits == 64)
            drawComposed(*renderer, sourceX, sourceY, dw, dh, scaleX, scaleY, target, hps,
                         onPaper ? ViewerBackground::white() : background_);
        else
            renderer->draw(sourceX, sourceY, dw, dh, scaleX, scaleY, &target, hps);
    } catch (const KezException& e) {
        // Memory that ran out is said in the view; it may return at another
        // zoom or once other pages are released. A page that cannot be read
        // says why; the other pages stay usable.
        const std::string message = e.code() == KEZ_ERR_NOMEM
                                        ? std::string(viewerTexts(language_).noMemoryForZoom)
                                        : pageFailureMessage();
        if (!message.empty())
            drawMessage(hps, rect, message);
        else
            box(hps, CLR_PALEGRAY, rect.xLeft, rect.yBottom, rect.xRight, rect.yTop);
    } catch (...) {
        // A page that cannot be read says why; the other pages stay usable.
        const std::string message = pageFailureMessage();
        if (!message.empty())
            drawMessage(hps, rect, message);
        else
            box(hps, CLR_PALEGRAY, rect.xLeft, rect.yBottom, rect.xRight, rect.yTop);
    }
    if (waitPointer)
        WinSetPointer(HWND_DESKTOP, previous);
}

// The renderer's cached (zoomed) bitmap keeps its alpha; the visible region
// is composed into an opaque copy and that is drawn, as the renderer's own
// draw would draw the region.
void KezBitmapViewer::drawComposed(KezRenderer& renderer, int x, int y, int width, int height, double scaleX,
                                   double scaleY, const RECTL& target, HPS hps,
                                   const ViewerBackground& background) {
    if (y < 0 || x < 0 || width < 1 || height < 1)
        throwKezException(KEZ_ERR_BADARG, "Bad render options");
    MutexGuard rendererGuard(renderer.mutex());
    renderer.renderRegion(scaleX, scaleY, x, y, width, height);
    KezDocumentPage* page = renderer.page();
    if (!page)
        throwKezException(KEZ_ERR_BADARG, "No render page set");
    MutexGuard pageGuard(page->mutex());
    const KezRenderer::CacheDescription& cache = renderer.cache();
    if (x >= cache.fullWidth || y >= cache.fullHeight)
        return;
    if (cache.isEmpty() || (cache.bitsPerPixel != 32 && cache.bitsPerPixel != 64))
        throwKezException(KEZ_ERR_BADARG, "Render page has no bitmap header");
    if (x + static_cast<int64_t>(width) > cache.fullWidth)
        width = cache.fullWidth - x;
    if (y + static_cast<int64_t>(height) > cache.fullHeight)
        height = cache.fullHeight - y;
    const int64_t size = static_cast<int64_t>(width) * height * 4;
    if (size > INT32_MAX)
        throwKezException(KEZ_ERR_NOMEM);
    const KezmemBlock composed(static_cast<unsigned char*>(kezmem_malloc(static_cast<int32_t>(size))));
    if (!composed)
        throwKezException(KEZ_ERR_NOMEM);
    // The cache may hold a region of the zoomed page; the background's
    // pattern stays tied to the page.
    composeOverBackground(cache.pixels(), cache.bytesPerRow, cache.height, cache.bitsPerPixel,
                          x - cache.originX, y - cache.originY, width, height, background, x, y,
                          composed.get());
    BITMAPINFOHEADER2 header{};
    header.cbFix = sizeof header;
    header.cx = static_cast<ULONG>(width);
    header.cy = static_cast<ULONG>(height);
    header.cPlanes = 1;
    header.cBitCount = 32;
    header.cbImage = static_cast<ULONG>(size);
    POINTL points[4] = {
        {target.xLeft, target.yBottom},
        {target.xRight, target.yTop},
        {0, 0},
        {width, height},
    };
    if (GpiDrawBits(hps, composed.get(), reinterpret_cast<PBITMAPINFO2>(&header), 4, points, ROP_SRCCOPY,
                    BBO_IGNORE) == 0)
        throwKezException(KEZ_ERR_NOMEM);
}

// ---- Zoom and scroll bars ------------------------------------------------------

void KezBitmapViewer::applyFitMode(bool force, bool noInvalidate) {
    int w = 0, h = 0, bits = 0;
    pageInfo(&w, &h, &bits);
    const bool changed = view_.applyFit(w, h);
    if (noInvalidate)
        return;
    if ((force || changed) && client_)
        WinInvalidateRect(client_, nullptr, TRUE);
}

void KezBitmapViewer::updateClientSize(HWND hwnd) {
    RECTL rect{0, 0, 0, 0};
    if (hwnd)
        WinQueryWindowRect(hwnd, &rect);
    view_.clientWidth = rect.xRight - rect.xLeft;
    view_.clientHeight = rect.yTop - rect.yBottom;
}

void KezBitmapViewer::updateScrollBars(HWND hwnd) {
    updateClientSize(hwnd);
    if (!fullPage_)
        return;
    try {
        if (!hasPages()) {
            WinEnableWindow(hScrollBar_, FALSE);
            WinEnableWindow(vScrollBar_, FALSE);
            return;
        }
        int w = 0, h = 0, bits = 0;
        pageInfo(&w, &h, &bits);
        int32_t sw = ViewState::clampToInt32(w * view_.zoomX);
        int32_t sh = ViewState::clampToInt32(h * view_.zoomY);
        view_.setScrollRanges(sw, sh);

        // A bar holds 16-bit values: larger ranges are divided down, and the
        // thumb keeps its proportion of the page.
        struct Axis {
            HWND bar;
            int32_t pos, max, client, zoomed;
        } axes[2] = {{hScrollBar_, view_.hScrollPos, view_.hScrollMax, view_.clientWidth, sw},
                     {vScrollBar_, view_.vScrollPos, view_.vScrollMax, view_.clientHeight, sh}};
        for (const Axis& axis : axes) {
            int32_t divisor = ViewState::rangeDivisor(axis.max);
            WinSendMsg(axis.bar, SBM_SETSCROLLBAR, MPFROMSHORT(axis.pos / divisor),
                       MPFROM2SHORT(0, axis.max / divisor));
            int32_t visible = axis.client < axis.zoomed ? axis.client : axis.zoomed;
            int32_t total = axis.zoomed;
            int32_t thumbDivisor = ViewState::rangeDivisor(total);
            WinSendMsg(axis.bar, SBM_SETTHUMBSIZE, MPFROM2SHORT(visible / thumbDivisor, total / thumbDivisor),
                       MPVOID);
            WinEnableWindow(axis.bar, axis.max != 0);
        }
    } catch (const KezException&) {
    }
}

// ---- Messages ------------------------------------------------------------------

MRESULT KezBitmapViewer::onPaint(HWND hwnd) {
    paintThread_.waitForEnd();
    {
        MutexGuard guard(mutex_);
        applyFitMode(false, true);
        updateScrollBars(hwnd);
    }
    RECTL rect{0, 0, 0, 0};
    WinQueryWindowRect(hwnd, &rect);
    RECTL update{0, 0, 0, 0};
    HPS hps = WinBeginPaint(hwnd, 0, &update);
    if (!(hasPages() && paintThread_.startPaint(this, hwnd, rect, view_.zoomX, view_.zoomY)))
        drawView(hps, rect, view_.zoomX, view_.zoomY);
    WinEndPaint(hps);
    // After what the person did the new state shows; otherwise only when
    // the viewer may speak unasked (never for an animation's frames).
    if (statusAsked_ || mayReportUnasked())
        reportStatus();
    statusAsked_ = false;
    startPendingPlayback(hwnd);
    return nullptr;
}

MRESULT KezBitmapViewer::onSize(HWND hwnd) {
    paintThread_.waitForEnd();
    MutexGuard guard(mutex_);
    // The size goes first because applyFitMode computes the zoom from it, and the scroll ranges in
    // turn follow from the zoom.
    updateClientSize(hwnd);
    applyFitMode(false, false);
    updateScrollBars(hwnd);
    return nullptr;
}

MRESULT KezBitmapViewer::onScroll(HWND hwnd, bool vertical, MPARAM mp2) {
    paintThread_.waitForEnd();
    int32_t delta = 0;
    int32_t divisor = 1;
    {
        MutexGuard guard(mutex_);
        int w = 0, h = 0, bits = 0;
        pageInfo(&w, &h, &bits);
        const int32_t step = ViewState::lineStep(vertical ? h : w);
        int32_t& pos = vertical ? view_.vScrollPos : view_.hScrollPos;
        int32_t max = vertical ? view_.vScrollMax : view_.hScrollMax;
        int32_t page = vertical ? view_.clientHeight : view_.clientWidth;
        if (page < step)
            page = step;
        divisor = ViewState::rangeDivisor(max);
        switch (SHORT2FROMMP(mp2)) {
        case SB_LINEUP:
            delta = -step;
            break;
        case SB_LINEDOWN:
            delta = step;
            break;
        case SB_PAGEUP:
            delta = -page;
            break;
        case SB_PAGEDOWN:
            delta = page;
            break;
        case SB_SLIDERTRACK: {
            // The bar's position is in divided units; its end means the
            // range's end.
            int32_t slider = SHORT1FROMMP(mp2);
            int32_t target = slider >= max / divisor ? max : slider * divisor;
            delta = target - pos;
            break;
        }
        default:
            delta = 0;
            break;
        }
    }
    scrollBy(hwnd, vertical, delta);
    return nullptr;
}

int32_t KezBitmapViewer::scrollBy(HWND hwnd, bool vertical, int32_t delta) {
    paintThread_.waitForEnd();
    int32_t newPos = 0;
    int32_t divisor = 1;
    HWND bar;
    {
        MutexGuard guard(mutex_);
        delta = view_.scrollBy(vertical, delta);
        newPos = vertical ? view_.vScrollPos : view_.hScrollPos;
        divisor = ViewState::rangeDivisor(vertical ? view_.vScrollMax : view_.hScrollMax);
        bar = vertical ? vScrollBar_ : hScrollBar_;
    }
    if (delta != 0) {
        if (vertical)
            WinScrollWindow(hwnd, 0, delta, nullptr, nullptr, 0, nullptr, SW_INVALIDATERGN);
        else
            WinScrollWindow(hwnd, -delta, 0, nullptr, nullptr, 0, nullptr, SW_INVALIDATERGN);
        WinSendMsg(bar, SBM_SETPOS, MPFROMSHORT(newPos / divisor), MPVOID);
        WinUpdateWindow(hwnd);
    }
    return delta;
}

namespace {
// Pixels of the zoomed page one notch of the wheel scrolls.
constexpr int32_t kWheelStep = 48;
} // namespace

MRESULT KezBitmapViewer::onWheel(HWND hwnd, bool horizontalWheel, MPARAM mp1, MPARAM mp2) {
    const USHORT keys = SHORT1FROMMP(mp2);
    // The cast restores the sign. Two notches up become a vertical delta of -96.
    const int notches = static_cast<SHORT>(SHORT2FROMMP(mp2));
    if (keys & KC_CTRL) {
        if (!horizontalWheel)
            zoomAbout(hwnd, notches, static_cast<SHORT>(SHORT1FROMMP(mp1)),
                      static_cast<SHORT>(SHORT2FROMMP(mp1)));
        // The horizontal wheel with Ctrl is swallowed, neither zooming nor scrolling.
        return MRFROMLONG(TRUE);
    }
    // Up (away from the user) shows what lies above; Shift turns the
    // vertical wheel into a horizontal one, where up goes left.
    if (horizontalWheel)
        scrollBy(hwnd, false, notches * kWheelStep);
    else if (keys & KC_SHIFT)
        scrollBy(hwnd, false, -notches * kWheelStep);
    else
        scrollBy(hwnd, true, -notches * kWheelStep);
    return MRFROMLONG(TRUE);
}

void KezBitmapViewer::zoomAbout(HWND hwnd, int notches, LONG x, LONG y) {
    paintThread_.waitForEnd();
    MutexGuard guard(mutex_);
    if (!hasPages() || notches == 0)
        return;
    int w = 0, h = 0, bits = 0;
    pageInfo(&w, &h, &bits);
    view_.zoomAbout(notches, x, y, w, h, view_.centred(fullPage_ != 0, false));
    applyFitMode(true, false);
    updateScrollBars(hwnd);
}

// Button 1 held down drags the picture: the view follows the pointer.
MRESULT KezBitmapViewer::onMouse(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    const LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1));
    const LONG y = static_cast<SHORT>(SHORT2FROMMP(mp1));
    switch (msg) {
    case WM_BUTTON1DOWN:
        if (hasPages()) {
            MutexGuard guard(mutex_);
            view_.startDrag(x, y);
            WinSetCapture(HWND_DESKTOP, hwnd);
        }
        break; // the default processing gives the window the keyboard
    case WM_MOUSEMOVE:
        if (view_.dragging) {
            // y grows upwards: moving the pointer up shows what lies below.
            scrollBy(hwnd, false, view_.dragDeltaH(x));
            scrollBy(hwnd, true, view_.dragDeltaV(y));
        }
        break;
    case WM_BUTTON1UP:
        if (view_.dragging) {
            view_.dragging = false;
            WinSetCapture(HWND_DESKTOP, 0);
        }
        break;
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT KezBitmapViewer::onChar(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    USHORT flags = SHORT1FROMMP(mp1);
    // Ctrl+= zooms in where '+' needs Shift.
    if ((flags & KC_CTRL) && !(flags & (KC_KEYUP | KC_ALT)) && SHORT1FROMMP(mp2) == '=') {
        handleCommand(hwnd, CMD_ZOOM_IN);
        return MRFROMLONG(TRUE);
    }
    if ((flags & KC_VIRTUALKEY) && !(flags & (KC_KEYUP | KC_CTRL))) {
        HWND bar = 0;
        const int count = pageCount();
        switch (SHORT2FROMMP(mp2)) {
        case VK_HOME:
            scrollBy(hwnd, true, -view_.vScrollPos);
            return MRFROMLONG(TRUE);
        case VK_END:
            scrollBy(hwnd, true, view_.vScrollMax - view_.vScrollPos);
            return MRFROMLONG(TRUE);
        case VK_PAGEUP:
            // At the top edge the key goes on to the previous page's bottom.
            if (view_.vScrollPos == 0 && view_.currentPage > 0) {
                goToPage(hwnd, view_.currentPage - 1);
                MutexGuard guard(mutex_);
                view_.vScrollPos = INT32_MAX; // the next paint clamps it to the bottom
                return MRFROMLONG(TRUE);
            }
            bar = vScrollBar_;
            break;
        case VK_PAGEDOWN:
            // At the bottom edge it goes on to the next page's top.
            if (view_.vScrollPos >= view_.vScrollMax && view_.currentPage < count - 1) {
                goToPage(hwnd, view_.currentPage + 1);
                MutexGuard guard(mutex_);
                view_.vScrollPos = 0;
                return MRFROMLONG(TRUE);
            }
            bar = vScrollBar_;
            break;
        case VK_UP:
        case VK_DOWN:
            bar = vScrollBar_;
            break;
        case VK_LEFT:
        case VK_RIGHT:
            bar = hScrollBar_;
            break;
        default:
            break;
        }
        if (bar)
            return WinSendMsg(bar, msg, mp1, mp2);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
