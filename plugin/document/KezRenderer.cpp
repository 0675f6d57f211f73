#include "KezRenderer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "KezDocumentPage.h"
#include "KezException.h"
#include "MutexGuard.h"
#include "PageMemoryBudget.h"
#include "Scale.h"
#include "kezmem.h"

namespace {

// The platform bitmap header with 256 colour entries.
constexpr std::size_t kInfoSize = sizeof(BITMAPINFOHEADER2) + 256 * sizeof(RGB2);

struct InfoBlock {
    InfoBlock() : bytes(kInfoSize, 0) {}
    BITMAPINFO2* get() { return reinterpret_cast<BITMAPINFO2*>(bytes.data()); }
    std::vector<unsigned char> bytes;
};

int64_t rowBytes(int64_t width, int bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

// A pixel block from the high-memory allocator, its bytes taken from the
// module's page budget first; sizes that do not fit the allocator fail like
// an exhausted memory, a block beyond the budget raises code 1 with a
// message.
unsigned char* allocatePixels(int64_t size) {
    if (size <= 0 || size > INT32_MAX)
        return nullptr;
    PageMemoryBudget& budget = PageMemoryBudget::module();
    if (!budget.reserveEvicting(size, nullptr)) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "The zoomed page needs %lld MB, more than the memory limit for pages leaves",
                      static_cast<long long>((size + (1 << 20) - 1) >> 20));
        throwKezException(KEZ_ERR_NOMEM, message);
    }
    auto* block = static_cast<unsigned char*>(kezmem_malloc(static_cast<int32_t>(size)));
    if (!block)
        budget.release(size);
    return block;
}

// Frees a block of allocatePixels and gives its bytes back.
void freePixels(unsigned char* block, int64_t size) {
    if (!block)
        return;
    kezmem_free(block);
    PageMemoryBudget::module().release(size);
}

ULONG rgbOf(const RGB2& entry) {
    return static_cast<ULONG>(entry.bRed) << 16 | static_cast<ULONG>(entry.bGreen) << 8 | entry.bBlue;
}

} // namespace

KezRenderer::CacheDescription::CacheDescription() = default;

KezRenderer::CacheDescription::~CacheDescription() {
    invalidate();
}

void KezRenderer::CacheDescription::invalidate() {
    freePixels(ownedData, ownedBytes);
    ownedData = nullptr;
    ownedBytes = 0;
    data = nullptr;
    width = height = bytesPerRow = bitsPerPixel = 0;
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
    if (scaler != scaler_)
        cache_.invalidate();
    scaler_ = scaler;
}

bool KezRenderer::readPageFormat(BITMAPINFO2* info, unsigned char* palette) {
    MutexGuard guard(mutex_);
    MutexGuard pageGuard(page_->mutex());
    BITMAPINFO2* pageInfo = page_->bitmapInfo();
    if (!pageInfo)
        throwKezException(KEZ_ERR_BADARG, "Render page has no bitmap header");
    std::memset(palette, 0, 768);
    const int bits = page_->bitsPerPixel();
    if (bits > 8) {
        std::memset(info, 0, kInfoSize);
        std::memcpy(info, pageInfo, sizeof(BITMAPINFOHEADER2));
        return false;
    }
    std::memcpy(info, pageInfo, kInfoSize);
    bool grey = true;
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

void KezRenderer::render(double scaleX, double scaleY) {
    MutexGuard guard(mutex_);
    if (!page_)
        throwKezException(KEZ_ERR_BADARG, "No render page set");
    if (scaleX < 0 || scaleY < 0)
        throwKezException(KEZ_ERR_BADARG, "Bad render options");
    MutexGuard pageGuard(page_->mutex());
    // The page's pixels for this zoom: a reduced decode where the file's
    // reader gives one that is still at least the zoomed size. The page's
    // size stays the whole picture's.
    const KezDocumentPage::DisplayPixels view =
        page_->displayPixels(scaleX, scaleY, KezDocumentPage::picksPixels(scaler_));
    InfoBlock info;
    unsigned char palette[768];
    const bool grey = readPageFormat(info.get(), palette);

    int w = page_->width();
    int h = page_->height();
    int b = page_->bitsPerPixel();
    if (scaleX == cache_.scaleX && scaleY == cache_.scaleY && b == keyBitsPerPixel_ && w == keyWidth_ &&
        h == keyHeight_) {
        // Same zoom and page shape: the cache (if filled) is current.
    } else {
        cache_.invalidate();
        keyBitsPerPixel_ = b;
        keyWidth_ = w;
        keyHeight_ = h;
    }
    if (!cache_.isEmpty())
        return;

    int64_t rowLength = view.bytesPerRow;
    unsigned char* source = view.pixels;
    // Unscaled, the cache shows the page's own whole pixels.
    if (scaleX == 1.0 && scaleY == 1.0 && (view.width != w || view.height != h)) {
        source = page_->pixelData();
        rowLength = page_->bytesPerRow();
    }
    unsigned char* scaled = nullptr;
    int64_t scaledBytes = 0;
    if (!source)
        throwKezException(KEZ_ERR_BADARG, "Render page has no bitmap header");

    if (!(scaleX == 1.0 && scaleY == 1.0)) {
        // Sizes are computed in double and checked before they become ints.
        const double targetW = static_cast<double>(w) * scaleX + 0.5;
        const double targetH = static_cast<double>(h) * scaleY + 0.5;
        if (targetW >= static_cast<double>(INT32_MAX) || targetH >= static_cast<double>(INT32_MAX))
            throwKezException(KEZ_ERR_NOMEM);
        const int newW = static_cast<int>(targetW);
        const int newH = static_cast<int>(targetH);
        const int depth = grey && scaler_ != 0 ? 8 : b;
        const int64_t newRow = rowBytes(newW, depth);
        scaledBytes = newRow * newH;
        scaled = allocatePixels(scaledBytes);
        if (!scaled)
            throwKezException(KEZ_ERR_NOMEM);
        int rc;
        if (scaler_ == 0)
            rc = scaleSimple(source, view.width, view.height, scaled, newW, newH, b);
        else if (grey)
            rc = scaleGrey(source, view.width, view.height, b, palette, scaled, newW, newH, palette,
                           static_cast<ScalerId>(scaler_));
        else if (b > 8)
            rc = scaleColor(source, view.width, view.height, scaled, newW, newH, b,
                            static_cast<ScalerId>(scaler_));
        else
            rc = scaleSimple(source, view.width, view.height, scaled, newW, newH, b);
        if (rc != ScaleResult::Ok) {
            freePixels(scaled, scaledBytes);
            throwKezException(rc);
        }
        w = newW;
        h = newH;
        b = depth;
        rowLength = newRow;
        source = scaled;
    }

    // Grey 1-bit bitmaps are kept with white as entry 0, which is how the
    // platform draws them with the foreground and background colours.
    if (grey && b == 1 && palette[0] != 255) {
        for (int i = 0; i < 3; ++i)
            std::swap(palette[i], palette[3 + i]);
        const int64_t size = static_cast<int64_t>(h) * rowBytes(w, b);
        if (!scaled) {
            scaledBytes = size;
            scaled = allocatePixels(size);
            if (!scaled)
                throwKezException(KEZ_ERR_NOMEM);
            for (int64_t i = 0; i < size; ++i)
                scaled[i] = static_cast<unsigned char>(~source[i]);
            source = scaled;
        } else {
            for (int64_t i = 0; i < size; ++i)
                scaled[i] = static_cast<unsigned char>(~scaled[i]);
        }
    }

    cache_.width = w;
    cache_.height = h;
    cache_.bytesPerRow = static_cast<int32_t>(rowLength);
    cache_.bitsPerPixel = b;
    cache_.scaleX = scaleX;
    cache_.scaleY = scaleY;
    std::memcpy(cache_.palette, palette, sizeof palette);
    freePixels(cache_.ownedData, cache_.ownedBytes);
    if (scaled) {
        cache_.data = nullptr;
        cache_.ownedData = scaled;
        cache_.ownedBytes = scaledBytes;
    } else {
        cache_.data = source;
        cache_.ownedData = nullptr;
        cache_.ownedBytes = 0;
    }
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
    InfoBlock info;
    unsigned char unusedPalette[768];
    readPageFormat(info.get(), unusedPalette);
    render(scaleX, scaleY);

    BITMAPINFO2* header = info.get();
    header->cx = static_cast<ULONG>(cache_.width);
    header->cy = static_cast<ULONG>(cache_.height);
    header->cBitCount = static_cast<USHORT>(cache_.bitsPerPixel);
    header->cclrUsed = cache_.bitsPerPixel <= 8 ? 1u << cache_.bitsPerPixel : 0;
    header->cbImage = static_cast<ULONG>(cache_.height * rowBytes(cache_.width, cache_.bitsPerPixel));
    fillColorTable(cache_.palette, header);

    // A region that starts outside the bitmap has nothing to draw.
    if (x >= cache_.width || y >= cache_.height)
        return;
    // The part of the region past the right or bottom edge of the bitmap is cut, not stretched: the
    // source rectangle and the target rectangle lose the same share, so the scale between them stays.
    RECTL cut = *target;
    if (x + static_cast<int64_t>(width) > cache_.width) {
        int64_t targetWidth = static_cast<int64_t>(cut.xRight) - cut.xLeft + 1;
        int64_t inside = cache_.width - x;
        cut.xRight = static_cast<LONG>(cut.xLeft + targetWidth * inside / width - 1);
        width = static_cast<int>(inside);
    }
    if (y + static_cast<int64_t>(height) > cache_.height) {
        // The region's top row stays at the target's top edge; the rows below the bitmap go.
        int64_t targetHeight = static_cast<int64_t>(cut.yTop) - cut.yBottom + 1;
        int64_t inside = cache_.height - y;
        cut.yBottom = static_cast<LONG>(cut.yTop - targetHeight * inside / height + 1);
        height = static_cast<int>(inside);
    }
    if (cut.xRight < cut.xLeft || cut.yTop < cut.yBottom)
        return;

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
