/*
 * Works out zoom factors, scroll positions in zoomed pixels and the page's place in a window, and
 * draws nothing itself. start or a fit command picks fitMode; applyFit then turns it into zoomX
 * and zoomY from clientWidth and clientHeight, which must be current by then. setScrollRanges
 * follows with the zoomed size, and scrollBy relies on the ranges it leaves. Nothing here locks,
 * so callers must serialise access.
 */
#include "viewer/state/ViewState.h"

#include <cmath>

namespace {
constexpr int32_t kScrollBarLimit = 32767;
} // namespace

double ViewState::zoomStep(double factor, bool larger) {
    if (larger) {
        double next = factor * 1.1;
        return next > 100.0 ? 100.0 : next;
    }
    double next = factor * 0.9090909090909091;
    return next < 0.1 ? 0.1 : next;
}

int32_t ViewState::rangeDivisor(int32_t maximum) {
    // The + 1 keeps the quotient within the limit: 32768 gives 2 and so 16384, 65534 gives 3 and
    // so 21844.
    return maximum > kScrollBarLimit ? maximum / kScrollBarLimit + 1 : 1;
}

int32_t ViewState::clampToInt32(double value) {
    // Written as a negation so that NaN also gives 0; casting NaN or an oversized double to an
    // integer is undefined.
    if (!(value > 0))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    return static_cast<int32_t>(value);
}

int32_t ViewState::lineStep(int32_t pageSize) {
    const int32_t step = pageSize / 150;
    return step < 1 ? 1 : step;
}

void ViewState::start(bool fullPage) {
    fitMode = fullPage ? fullPageFit : FIT_STRETCH;
    shrinkOnly = fullPage;
}

void ViewState::useCommandFit(int fit) {
    fitMode = fit;
    shrinkOnly = false;
}

// Only stores the preference: the fit in force stays until the next start with fullPage.
bool ViewState::setFullPageFit(int fit) {
    if (fit < FIT_ACTUAL_SIZE || fit > FIT_WIDTH || fit == fullPageFit)
        return false;
    fullPageFit = fit;
    return true;
}

bool ViewState::applyFit(int pageWidth, int pageHeight) {
    const double oldX = zoomX;
    const double oldY = zoomY;
    const double fx = pageWidth > 0 ? static_cast<double>(clientWidth) / pageWidth : 1.0;
    const double fy = pageHeight > 0 ? static_cast<double>(clientHeight) / pageHeight : 1.0;
    switch (fitMode) {
    case FIT_ACTUAL_SIZE:
        zoomX = zoomY = 1.0;
        break;
    case FIT_WINDOW:
        // The smaller ratio lets both sides fit: a 1200 x 900 page in 800 x 400 gives 0.667 and
        // 0.444, so 0.444 is used.
        zoomX = zoomY = fx < fy ? fx : fy;
        if (shrinkOnly && zoomX > 1.0)
            zoomX = zoomY = 1.0;
        break;
    case FIT_WIDTH:
        zoomX = zoomY = fx;
        if (shrinkOnly && zoomX > 1.0)
            zoomX = zoomY = 1.0;
        break;
    case FIT_STRETCH:
        zoomX = fx;
        zoomY = fy;
        break;
    default:
        break;
    }
    return zoomX != oldX || zoomY != oldY;
}

void ViewState::zoomSteps(int notches) {
    // Without this the next applyFit would overwrite the stepped factors.
    fitMode = FIT_CUSTOM;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        zoomX = zoomStep(zoomX, notches > 0);
        zoomY = zoomStep(zoomY, notches > 0);
    }
}

void ViewState::zoomAbout(int notches, int32_t x, int32_t y, int pageWidth, int pageHeight, bool centred) {
    // The old factors are needed after zoomSteps has replaced them, to find the page point under
    // the pointer.
    const double oldX = zoomX, oldY = zoomY;
    zoomSteps(notches);
    // The page point under the pointer, then the scroll position that puts
    // it there again; the scroll ranges clamp it later. A centred page
    // smaller than the window starts after its gap (as place puts it).
    auto gap = [centred](int32_t room, double zoomed, bool top) -> double {
        const int32_t size = clampToInt32(zoomed);
        if (!centred || (top ? room <= size : room - 1 <= size))
            return 0;
        // place rounds the gap below the page down, so the one above gets the odd pixel: 5 spare
        // rows are 2 below and 3 above.
        return top ? (room - size) - (room - size) / 2 : (room - size) / 2;
    };
    const double fromTop = clientHeight - 1 - y;
    const double pageX = (hScrollPos + x - gap(clientWidth, pageWidth * oldX, false)) / oldX;
    const double pageY = (vScrollPos + fromTop - gap(clientHeight, pageHeight * oldY, true)) / oldY;
    auto position = [](double value) {
        return value <= 0 ? 0 : value >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(std::lround(value));
    };
    // Uncentred, from position 0 with x 40, a step from 1.0 to 1.1 moves page point 40 to 44, so
    // the position becomes 4.
    hScrollPos = position(pageX * zoomX - (x - gap(clientWidth, pageWidth * zoomX, false)));
    vScrollPos = position(pageY * zoomY - (fromTop - gap(clientHeight, pageHeight * zoomY, true)));
}

bool ViewState::goToPage(int index, int count) {
    if (index == currentPage)
        return false;
    int page = index < 0 ? 0 : index;
    if (page > count - 1)
        page = count - 1;
    // Without pages the current page stays a valid index.
    if (page < 0)
        page = 0;
    if (page == currentPage)
        return false;
    currentPage = page;
    return true;
}

void ViewState::setScrollRanges(int32_t zoomedWidth, int32_t zoomedHeight) {
    hScrollMax = zoomedWidth - clientWidth > 0 ? zoomedWidth - clientWidth : 0;
    if (hScrollPos > hScrollMax)
        hScrollPos = hScrollMax;
    vScrollMax = zoomedHeight - clientHeight > 0 ? zoomedHeight - clientHeight : 0;
    if (vScrollPos > vScrollMax)
        vScrollPos = vScrollMax;
}

int32_t ViewState::scrollBy(bool vertical, int32_t delta) {
    int32_t& pos = vertical ? vScrollPos : hScrollPos;
    const int32_t max = vertical ? vScrollMax : hScrollMax;
    // Compares with the room left instead of adding first, which could overflow. At position 30 of
    // 40, a delta of 48 becomes 10 and -48 becomes -30.
    if (delta > max - pos)
        delta = max - pos;
    if (delta < -pos)
        delta = -pos;
    pos += delta;
    return delta;
}

ViewState::Placement ViewState::place(int32_t width, int32_t height, int32_t sw, int32_t sh, bool centred) {
    Placement at;
    at.x = centred && width - 1 > sw ? (width - sw) / 2 : 0;
    // y counts from the bottom, so an uncentred page takes the whole gap below it to sit at the
    // top: height 200 and sh 150 give 50, or 25 when centred.
    at.y = height - sh > 0 ? (centred ? (height - sh) / 2 : height - sh) : 0;
    at.width = width - 1 > sw ? sw : width;
    at.height = height - 1 > sh ? sh : height;
    return at;
}

void ViewState::startDrag(int32_t x, int32_t y) {
    dragging = true;
    dragX = x;
    dragY = y;
    // dragDeltaH and dragDeltaV measure from these starting positions and subtract the current
    // one, so distance already scrolled is not counted twice.
    dragFromH = hScrollPos;
    dragFromV = vScrollPos;
}
