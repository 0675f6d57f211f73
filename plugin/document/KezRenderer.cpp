#include "document/KezRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "document/KezDocumentPage.h"
#include "document/PixelBlock.h"
#include "imagelib/KezException.h"
#include "render/Scale.h"
#include "thread/MutexGuard.h"

namespace {

// The platform bitmap header with 256 colour entries.
constexpr std::size_t kInfoSize = sizeof(BITMAPINFOHEADER2) + 256 * sizeof(RGB2);

// Zeroed storage for a header and its full colour table; the vector frees it when an exception
// leaves the caller.
struct InfoBlock {
    InfoBlock() : bytes(kInfoSize, 0) {}
    BITMAPINFO2* get() { return reinterpret_cast<BITMAPINFO2*>(bytes.data()); }
    std::vector<unsigned char> bytes;
};

// Rows are padded to whole 32-bit words: 33 pixels at 1 bit give (33 + 31) / 32 * 4 = 8 bytes.
int64_t rowBytes(int64_t width, int bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

// A block for zoomed pixels from the module's page budget (whose idle pages
// may give theirs up for it); a block beyond the budget raises code 1 with a
// message, a failed allocation code 1 without one.
PixelBlock requirePixels(int64_t size) {
    PixelBlock block(size, nullptr);
    if (block.overBudget()) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "The zoomed page needs %lld MB, more than the memory limit for pages leaves",
                      static_cast<long long>((size + (1 << 20) - 1) >> 20));
        throwKezException(KEZ_ERR_NOMEM, message);
    }
    if (!block)
        throwKezException(KEZ_ERR_NOMEM);
    return block;
}

// Raises a scaler's failure with the library's code for it.
[[noreturn]] void throwScaleFailure(ScaleResult result) {
    switch (result) {
    case ScaleResult::OutOfMemory:
        throwKezException(KEZ_ERR_NOMEM);
    case ScaleResult::Unsupported:
        throwKezException(KEZ_ERR_UNSUPPORTED);
    default:
        throwKezException(KEZ_ERR_BADARG);
    }
}

// Packs the entry as 0x00RRGGBB, the form LCOLF_RGB expects: red 255, green 128, blue 0 gives
// 0xFF8000.
ULONG rgbOf(const RGB2& entry) {
    return static_cast<ULONG>(entry.bRed) << 16 | static_cast<ULONG>(entry.bGreen) << 8 | entry.bBlue;
}

} // namespace

KezRenderer::CacheDescription::CacheDescription() = default;

KezRenderer::CacheDescription::~CacheDescription() {
    invalidate();
}

void KezRenderer::CacheDescription::invalidate() {
    owned.reset();
    data = nullptr;
    width = height = bytesPerRow = bitsPerPixel = 0;
    originX = originY = fullWidth = fullHeight = 0;
    std::memset(palette, 0, sizeof palette);
    scaleX = scaleY = 1.0;
}

KezRenderer::KezRenderer() = default;

KezRenderer::~KezRenderer() {
    {
        MutexGuard guard(mutex_);
        page_ = nullptr;
    }
    cache_.invalidate();
}

void KezRenderer::setPage(KezDocumentPage* page) {
    MutexGuard guard(mutex_);
    if (page == page_)
        return;
    byRegions_ = false;
    if (page_) {
        MutexGuard pageGuard(page_->mutex());
        cache_.invalidate();
        page_ = page;
    } else {
        cache_.invalidate();
        page_ = page;
    }
}

void KezRenderer::setScaler(int scaler) {
    MutexGuard guard(mutex_);
    if (scaler != scaler_) {
        cache_.invalidate();
        byRegions_ = false;
    }
    scaler_ = scaler;
}

// Copies the page's header into info, which must have room for kInfoSize bytes, and its colours
// into palette as 768 bytes of RGB triples. Returns true if the page has a palette whose used
// entries are all grey. page_ must be set; render and draw check that first.
bool KezRenderer::readPageFormat(BITMAPINFO2* info, unsigned char* palette) {
    MutexGuard guard(mutex_);
    MutexGuard pageGuard(page_->mutex());
    BITMAPINFO2* pageInfo = page_->bitmapInfo();
    if (!pageInfo)
        throwKezException(KEZ_ERR_BADARG, "Render page has no bitmap header");
    std::memset(palette, 0, 768);
    const int bits = page_->bitsPerPixel();
    // Deeper pages have no colour table: only the header is copied, the palette stays zero and the
    // page counts as not grey.
    if (bits > 8) {
        std::memset(info, 0, kInfoSize);
        std::memcpy(info, pageInfo, sizeof(BITMAPINFOHEADER2));
        return false;
    }
    std::memcpy(info, pageInfo, kInfoSize);
    bool grey = true;
    // Only the entries the depth can address count, for example 16 at 4 bits; unused ones cannot
    // make a page coloured.
    for (int i = 0; i < (1 << bits); ++i) {
        const RGB2& entry = pageInfo->argbColor[i];
        palette[3 * i] = entry.bRed;
        palette[3 * i + 1] = entry.bGreen;
        palette[3 * i + 2] = entry.bBlue;
        if (entry.bRed != entry.bGreen || entry.bRed != entry.bBlue)
            grey = false;
    }
    return grey;
}

void KezRenderer::fillColorTable(const unsigned char* palette, BITMAPINFO2* info) {
    for (int i = 0; i < 256; ++i) {
        info->argbColor[i].bRed = palette[3 * i];
        info->argbColor[i].bGreen = palette[3 * i + 1];
        info->argbColor[i].bBlue = palette[3 * i + 2];
    }
}

void KezRenderer::setWholeRenderLimit(int64_t bytes) {
    MutexGuard guard(mutex_);
    if (bytes != wholeLimit_) {
        cache_.invalidate();
        byRegions_ = false;
    }
    wholeLimit_ = bytes;
}

bool KezRenderer::isPrepared(double scaleX, double scaleY) const {
    if (byRegions_ && byRegionsX_ == scaleX && byRegionsY_ == scaleY)
        return true;
    return !cache_.isEmpty() && cache_.scaleX == scaleX && cache_.scaleY == scaleY;
}

KezRenderer::PageView KezRenderer::viewPage(double scaleX, double scaleY) {
    // The page's pixels for this zoom: a reduced decode where the file's
    // reader gives one that is still at least the zoomed size; unscaled, the
    // page's own whole pixels. The page's size stays the whole picture's.
    PageView view{0, 0, page_->bitsPerPixel(), 0, nullptr, page_->width(), page_->height()};
    if (scaleX == 1.0 && scaleY == 1.0) {
        view.pixels = page_->pixelData();
        view.width = view.pageWidth;
        view.height = view.pageHeight;
        view.bytesPerRow = page_->bytesPerRow();
    } else {
        const KezDocumentPage::DisplayPixels shown =
            page_->displayPixels(scaleX, scaleY, KezDocumentPage::picksPixels(scaler_));
        view.pixels = shown.pixels;
        view.width = shown.width;
        view.height = shown.height;
        view.bytesPerRow = shown.bytesPerRow;
    }
    if (!view.pixels)
        throwKezException(KEZ_ERR_BADARG, "Render page has no bitmap header");
    return view;
}

KezRenderer::Plan KezRenderer::planFor(const PageView& page, double scaleX, double scaleY, bool grey) const {
    Plan plan{page.width, page.height, page.bitsPerPixel, false, false};
    if (scaleX == 1.0 && scaleY == 1.0)
        return plan;
    // Sizes are computed in double and checked before they become ints; the
    // zoomed size is the whole picture's, whatever size was decoded.
    const double targetW = static_cast<double>(page.pageWidth) * scaleX + 0.5;
    const double targetH = static_cast<double>(page.pageHeight) * scaleY + 0.5;
    if (targetW >= static_cast<double>(INT32_MAX) || targetH >= static_cast<double>(INT32_MAX))
        throwKezException(KEZ_ERR_NOMEM);
    plan.fullWidth = static_cast<int32_t>(targetW);
    plan.fullHeight = static_cast<int32_t>(targetH);
    // A zoom that leaves no pixels has nothing to allocate.
    if (plan.fullWidth < 1 || plan.fullHeight < 1)
        throwKezException(KEZ_ERR_NOMEM);
    plan.depth = scaledBitsPerPixel(page.bitsPerPixel, grey, scaler_);
    plan.scaled = true;
    const int64_t wholeBytes = rowBytes(plan.fullWidth, plan.depth) * plan.fullHeight;
    const int64_t pageBytes = page.bytesPerRow * page.height;
    plan.byRegions = wholeBytes > wholeLimit_ && wholeBytes > pageBytes;
    return plan;
}

void KezRenderer::prepare(double scaleX, double scaleY, BITMAPINFO2* info, unsigned char* palette, bool* grey,
                          PageView* view) {
    if (!page_)
        throwKezException(KEZ_ERR_BADARG, "No render page set");
    if (scaleX < 0 || scaleY < 0)
        throwKezException(KEZ_ERR_BADARG, "Bad render options");
    // The pixels first: the page's format is then that of the decode chosen
    // for this zoom, without a whole decode for it.
    *view = viewPage(scaleX, scaleY);
    *grey = readPageFormat(info, palette);
    const int w = page_->width();
    const int h = page_->height();
    const int b = page_->bitsPerPixel();
    if (scaleX == cache_.scaleX && scaleY == cache_.scaleY && b == keyBitsPerPixel_ && w == keyWidth_ &&
        h == keyHeight_) {
        // Same zoom and page shape: the cache (if filled) is current.
    } else {
        cache_.invalidate();
        byRegions_ = false;
        keyBitsPerPixel_ = b;
        keyWidth_ = w;
        keyHeight_ = h;
    }
}

void KezRenderer::render(double scaleX, double scaleY) {
    MutexGuard guard(mutex_);
    if (!page_)
        throwKezException(KEZ_ERR_BADARG, "No render page set");
    MutexGuard pageGuard(page_->mutex());
    InfoBlock info;
    unsigned char palette[768];
    bool grey = false;
    PageView view{};
    prepare(scaleX, scaleY, info.get(), palette, &grey, &view);
    if (!cache_.isEmpty())
        return;
    const Plan plan = planFor(view, scaleX, scaleY, grey);
    if (plan.byRegions) {
        byRegions_ = true;
        byRegionsX_ = scaleX;
        byRegionsY_ = scaleY;
        return;
    }
    fill(view, plan, palette, grey, scaleX, scaleY, 0, 0, plan.fullWidth, plan.fullHeight);
}

namespace {

// Pixels kept beyond each edge of a region drawn by regions: a quarter of the
// region's extent, at least kMinimumMargin, so that scrolling redraws from
// the cache until the view has moved that far.
constexpr int32_t kMinimumMargin = 128;

int32_t marginFor(int32_t extent) {
    return extent / 4 > kMinimumMargin ? extent / 4 : kMinimumMargin;
}

// [from, from + length) widened by margin on both sides and cut to [0, full).
void widen(int64_t from, int64_t length, int64_t margin, int64_t full, int32_t* first, int32_t* count) {
    const int64_t lo = from - margin < 0 ? 0 : from - margin;
    const int64_t hi = from + length + margin > full ? full : from + length + margin;
    *first = static_cast<int32_t>(lo);
    *count = static_cast<int32_t>(hi - lo);
}

} // namespace

void KezRenderer::renderRegion(double scaleX, double scaleY, int x, int y, int width, int height) {
    MutexGuard guard(mutex_);
    if (!page_)
        throwKezException(KEZ_ERR_BADARG, "No render page set");
    if (x < 0 || y < 0 || width < 1 || height < 1)
        throwKezException(KEZ_ERR_BADARG, "Bad render options");
    MutexGuard pageGuard(page_->mutex());
    InfoBlock info;
    unsigned char palette[768];
    bool grey = false;
    PageView view{};
    prepare(scaleX, scaleY, info.get(), palette, &grey, &view);
    if (!cache_.isEmpty() && cache_.fullWidth == cache_.width && cache_.fullHeight == cache_.height)
        return; // the whole page
    const Plan plan = planFor(view, scaleX, scaleY, grey);
    byRegions_ = plan.byRegions;
    byRegionsX_ = scaleX;
    byRegionsY_ = scaleY;
    if (!plan.byRegions) {
        if (cache_.isEmpty())
            fill(view, plan, palette, grey, scaleX, scaleY, 0, 0, plan.fullWidth, plan.fullHeight);
        return;
    }
    // The part of the region on the page; nothing to render beside it.
    if (x >= plan.fullWidth || y >= plan.fullHeight)
        return;
    const int64_t w = std::min<int64_t>(width, int64_t{plan.fullWidth} - x);
    const int64_t h = std::min<int64_t>(height, int64_t{plan.fullHeight} - y);
    if (cache_.holds(x, y, w, h))
        return;
    int32_t rx, ry, rw, rh;
    widen(x, w, marginFor(static_cast<int32_t>(w)), plan.fullWidth, &rx, &rw);
    widen(y, h, marginFor(static_cast<int32_t>(h)), plan.fullHeight, &ry, &rh);
    // The old region goes first, so that both are never held at once.
    cache_.invalidate();
    fill(view, plan, palette, grey, scaleX, scaleY, rx, ry, rw, rh);
}

void KezRenderer::fill(const PageView& page, const Plan& plan, unsigned char* palette, bool grey,
                       double scaleX, double scaleY, int32_t x, int32_t y, int32_t width, int32_t height) {
    unsigned char* source = page.pixels;
    int64_t rowLength = page.bytesPerRow;
    int b = page.bitsPerPixel;
    int w = page.width;
    int h = page.height;
    PixelBlock scaled;

    if (plan.scaled) {
        const int64_t newRow = rowBytes(width, plan.depth);
        scaled = requirePixels(newRow * height);
        // The scalers count rows bottom-up.
        const ScaleRegion region{
            x, plan.fullHeight - y - height, width, height, plan.fullWidth, plan.fullHeight};
        const ScaleResult rc = scaleForView(source, w, h, b, grey, palette, scaled.get(), region, scaler_);
        if (rc != ScaleResult::Ok)
            throwScaleFailure(rc);
        w = width;
        h = height;
        b = plan.depth;
        rowLength = newRow;
        source = scaled.get();
    }

    // Grey 1-bit bitmaps are kept with white as entry 0, which is how the
    // platform draws them with the foreground and background colours.
    if (grey && b == 1 && palette[0] != 255) {
        for (int i = 0; i < 3; ++i)
            std::swap(palette[i], palette[3 + i]);
        const int64_t size = static_cast<int64_t>(h) * rowBytes(w, b);
        if (!scaled) {
            scaled = requirePixels(size);
            for (int64_t i = 0; i < size; ++i)
                scaled.get()[i] = static_cast<unsigned char>(~source[i]);
            source = scaled.get();
        } else {
            for (int64_t i = 0; i < size; ++i)
                scaled.get()[i] = static_cast<unsigned char>(~scaled.get()[i]);
        }
    }

    cache_.width = w;
    cache_.height = h;
    cache_.bytesPerRow = static_cast<int32_t>(rowLength);
    cache_.bitsPerPixel = b;
    cache_.scaleX = scaleX;
    cache_.scaleY = scaleY;
    cache_.originX = x;
    cache_.originY = y;
    cache_.fullWidth = plan.fullWidth;
    cache_.fullHeight = plan.fullHeight;
    std::memcpy(cache_.palette, palette, 768);
    cache_.data = scaled ? nullptr : source;
    cache_.owned = std::move(scaled);
}

void KezRenderer::draw(int x, int y, int width, int height, double scaleX, double scaleY, const RECTL* target,
                       HPS hps) {
    if (!hps)
        throwKezException(KEZ_ERR_BADARG, "Missing HPS handle");
    if (y < 0 || x < 0 || width < 1 || height < 1)
        throwKezException(KEZ_ERR_BADARG, "Bad render options");
    MutexGuard guard(mutex_);
    if (!page_)
        throwKezException(KEZ_ERR_BADARG, "No render page set");
    MutexGuard pageGuard(page_->mutex());
    renderRegion(scaleX, scaleY, x, y, width, height);
    InfoBlock info;
    unsigned char unusedPalette[768];
    readPageFormat(info.get(), unusedPalette);
    // A region beside the page renders nothing and has nothing to draw.
    if (cache_.isEmpty() || x >= cache_.fullWidth || y >= cache_.fullHeight)
        return;

    BITMAPINFO2* header = info.get();
    header->cx = static_cast<ULONG>(cache_.width);
    header->cy = static_cast<ULONG>(cache_.height);
    header->cBitCount = static_cast<USHORT>(cache_.bitsPerPixel);
    header->cclrUsed = cache_.bitsPerPixel <= 8 ? 1u << cache_.bitsPerPixel : 0;
    header->cbImage = static_cast<ULONG>(cache_.height * rowBytes(cache_.width, cache_.bitsPerPixel));
    fillColorTable(cache_.palette, header);

    // The part of the region past the right or bottom edge of the page is cut, not stretched: the
    // source rectangle and the target rectangle lose the same share, so the scale between them stays.
    RECTL cut = *target;
    if (x + static_cast<int64_t>(width) > cache_.fullWidth) {
        int64_t targetWidth = static_cast<int64_t>(cut.xRight) - cut.xLeft + 1;
        int64_t inside = cache_.fullWidth - x;
        cut.xRight = static_cast<LONG>(cut.xLeft + targetWidth * inside / width - 1);
        width = static_cast<int>(inside);
    }
    if (y + static_cast<int64_t>(height) > cache_.fullHeight) {
        // The region's top row stays at the target's top edge; the rows below the page go.
        int64_t targetHeight = static_cast<int64_t>(cut.yTop) - cut.yBottom + 1;
        int64_t inside = cache_.fullHeight - y;
        cut.yBottom = static_cast<LONG>(cut.yTop - targetHeight * inside / height + 1);
        height = static_cast<int>(inside);
    }
    if (cut.xRight < cut.xLeft || cut.yTop < cut.yBottom)
        return;
    // From here on x and y count in the cached bitmap, which holds the region.
    x -= cache_.originX;
    y -= cache_.originY;

    if (cache_.bitsPerPixel == 1) {
        LONG colors[2] = {static_cast<LONG>(rgbOf(header->argbColor[1])),
                          static_cast<LONG>(rgbOf(header->argbColor[0]))};
        GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 2, colors);
        GpiSetBackColor(hps, GpiQueryColorIndex(hps, 0, colors[0]));
        GpiSetColor(hps, GpiQueryColorIndex(hps, 0, colors[1]));
    }

    POINTL points[4] = {
        {cut.xLeft, cut.yBottom},
        {cut.xRight, cut.yTop},
        {x, cache_.height - y - height},
        {x + width, cache_.height - y},
    };
    LONG rc = GpiDrawBits(hps, const_cast<unsigned char*>(cache_.pixels()), header, 4, points, ROP_SRCCOPY,
                          BBO_IGNORE);
    if (rc == 0)
        throwKezException(KEZ_ERR_NOMEM);
}
