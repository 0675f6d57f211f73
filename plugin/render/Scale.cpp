#include "render/Scale.h"

#include <cstring>
#include <memory>

#include "render/Resample.h"
#include "render/kezmem.h"

namespace {

// One target row from one source row: target pixel i shows source pixel
// x0 + xstep[0] + ... + xstep[i - 1].
using RowFunction = void (*)(const uint8_t* source, uint8_t* target, int32_t width, int64_t x0,
                             const int32_t* xstep);

void stepRow1(const uint8_t* s, uint8_t* t, int32_t w, int64_t x0, const int32_t* xstep) {
    int64_t x = x0;
    uint8_t byte = 0;
    for (int32_t i = 0; i < w; ++i) {
        int bit = (s[x >> 3] >> (7 - (x & 7))) & 1;
        byte = static_cast<uint8_t>(byte | (bit << (7 - (i & 7))));
        if ((i & 7) == 7) {
            t[i >> 3] = byte;
            byte = 0;
        }
        x += xstep[i];
    }
    if (w & 7)
        t[w >> 3] = byte;
}

void stepRow4(const uint8_t* s, uint8_t* t, int32_t w, int64_t x0, const int32_t* xstep) {
    int64_t x = x0;
    for (int32_t i = 0; i < w; ++i) {
        uint8_t b = s[x >> 1];
        uint8_t nibble = (x & 1) ? (b & 0x0F) : (b >> 4);
        if (i & 1)
            t[i >> 1] = static_cast<uint8_t>(t[i >> 1] | nibble);
        else
            t[i >> 1] = static_cast<uint8_t>(nibble << 4);
        x += xstep[i];
    }
}

template <int Bytes>
void stepRowBytes(const uint8_t* s, uint8_t* t, int32_t w, int64_t x0, const int32_t* xstep) {
    const uint8_t* p = s + x0 * Bytes;
    for (int32_t i = 0; i < w; ++i) {
        std::memcpy(t, p, Bytes);
        t += Bytes;
        p += static_cast<int64_t>(xstep[i]) * Bytes;
    }
}

// Whole bytes only: used when the row is not stepped and starts on a byte.
template <int Bits> void copyRow(const uint8_t* s, uint8_t* t, int32_t w, int64_t x0, const int32_t*) {
    std::memcpy(t, s + x0 * Bits / 8, static_cast<size_t>((static_cast<int64_t>(w) * Bits + 7) / 8));
}

// For an unknown depth it returns false and leaves both pointers as they were.
bool rowFunctions(int32_t bitsPerPixel, RowFunction* step, RowFunction* copy) {
    switch (bitsPerPixel) {
    case 1:
        *step = stepRow1;
        *copy = copyRow<1>;
        return true;
    case 4:
        *step = stepRow4;
        *copy = copyRow<4>;
        return true;
    case 8:
        *step = stepRowBytes<1>;
        *copy = copyRow<8>;
        return true;
    case 24:
        *step = stepRowBytes<3>;
        *copy = copyRow<24>;
        return true;
    case 32:
        *step = stepRowBytes<4>;
        *copy = copyRow<32>;
        return true;
    case 48:
        *step = stepRowBytes<6>;
        *copy = copyRow<48>;
        return true;
    case 64:
        *step = stepRowBytes<8>;
        *copy = copyRow<64>;
        return true;
    default:
        return false;
    }
}

// Steps between the positions (i * source) / full for i = first ... first +
// count, the products formed in 64 bits so that large images do not
// overflow; returns the first position.
int64_t fillSteps(int32_t* steps, int32_t source, int32_t full, int32_t first, int32_t count) {
    const int64_t start = static_cast<int64_t>(first) * source / full;
    int64_t previous = start;
    for (int64_t k = 1; k <= count; ++k) {
        int64_t position = (first + k) * source / full;
        steps[k - 1] = static_cast<int32_t>(position - previous);
        previous = position;
    }
    return start;
}

// Bytes of target rows a band should at least have before another thread
// is worth starting for it.
constexpr int64_t kSimpleBandBytes = 256 * 1024;

// What the bands of one scaleSimple share.
struct SimpleJob {
    const uint8_t* source;
    uint8_t* target;
    int32_t sourceRow;
    int32_t targetRow;
    int32_t sourceHeight;
    ScaleRegion region;
    int64_t x0;
    const int32_t* xstep;
    RowFunction row;
    int64_t rowBytes; // bytes of a target row that the row function writes
    int32_t bands;
};

// Band k of the target rows (passPartSize, as the resampler's bands). A row
// that shows the same source row as the row before it in the band is a copy
// of that row.
void simpleBand(void* context, int32_t k) {
    const SimpleJob& job = *static_cast<const SimpleJob*>(context);
    int32_t first = 0;
    for (int32_t b = 0; b < k; ++b)
        first += passPartSize(job.region.height, job.bands, b);
    const int32_t rows = passPartSize(job.region.height, job.bands, k);
    const int64_t full = job.region.fullHeight;
    int64_t previous = -1;
    uint8_t* t = job.target + static_cast<int64_t>(first) * job.targetRow;
    for (int32_t j = first; j < first + rows; ++j, t += job.targetRow) {
        const int64_t y = (job.region.y + static_cast<int64_t>(j)) * job.sourceHeight / full;
        if (y == previous)
            std::memcpy(t, t - job.targetRow, static_cast<size_t>(job.rowBytes));
        else
            job.row(job.source + y * job.sourceRow, t, job.region.width, job.x0, job.xstep);
        previous = y;
    }
}

// Grey means equal bytes in each 3-byte entry. The levels may come in any order and may repeat.
bool isGrey(const uint8_t* palette, int entries) {
    for (int i = 0; i < entries; ++i)
        if (palette[3 * i] != palette[3 * i + 1] || palette[3 * i] != palette[3 * i + 2])
            return false;
    return true;
}

} // namespace

ScaleResult scaleSimple(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* target,
                        int32_t targetWidth, int32_t targetHeight, int32_t bitsPerPixel) {
    if (targetWidth < 1 || targetHeight < 1)
        return ScaleResult::BadArgument;
    return scaleSimpleRegion(source, sourceWidth, sourceHeight, target,
                             wholeRegion(targetWidth, targetHeight), bitsPerPixel);
}

ScaleResult scaleSimpleRegion(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                              uint8_t* target, const ScaleRegion& region, int32_t bitsPerPixel) {
    if (!source || !target || sourceWidth < 1 || sourceHeight < 1 || !isValidRegion(region))
        return ScaleResult::BadArgument;
    RowFunction step = nullptr, copy = nullptr;
    bool known = rowFunctions(bitsPerPixel, &step, &copy);
    int32_t sourceRow = scaleRowBytes(sourceWidth, bitsPerPixel);
    int32_t targetRow = scaleRowBytes(region.width, bitsPerPixel);
    if (known && (sourceRow < 0 || targetRow < 0))
        return ScaleResult::BadArgument;
    int64_t blockBytes = (static_cast<int64_t>(region.width) + region.height + 2) * 4;
    if (blockBytes > INT32_MAX)
        return ScaleResult::OutOfMemory;
    const std::unique_ptr<int32_t[], KezmemFree> block(
        static_cast<int32_t*>(kezmem_malloc(static_cast<int32_t>(blockBytes))));
    if (!block)
        return ScaleResult::OutOfMemory;
    if (!known)
        return ScaleResult::Unsupported;
    SimpleJob job{};
    job.source = source;
    job.target = target;
    job.sourceRow = sourceRow;
    job.targetRow = targetRow;
    job.sourceHeight = sourceHeight;
    job.region = region;
    job.x0 = fillSteps(block.get(), sourceWidth, region.fullWidth, region.x, region.width);
    job.xstep = block.get();
    // Rows of the same width are copied, where they start on a whole byte.
    const bool whole = sourceWidth == region.fullWidth && job.x0 * bitsPerPixel % 8 == 0;
    job.row = whole ? copy : step;
    job.rowBytes = (static_cast<int64_t>(region.width) * bitsPerPixel + 7) / 8;
    int64_t bands = static_cast<int64_t>(targetRow) * region.height / kSimpleBandBytes;
    bands = bands < 1 ? 1 : bands;
    bands = bands < resampleThreadCount() ? bands : resampleThreadCount();
    bands = bands < region.height ? bands : region.height;
    job.bands = static_cast<int32_t>(bands);
    runParts(job.bands, simpleBand, &job);
    return ScaleResult::Ok;
}

ScaleResult expandGrey(const uint8_t* source, int32_t width, int32_t height, int32_t bitsPerPixel,
                       const uint8_t* sourcePalette, uint8_t* target, uint8_t* outPalette) {
    if (!source || !target || !sourcePalette || !outPalette || width < 1 || height < 1)
        return ScaleResult::BadArgument;
    if (bitsPerPixel != 1 && bitsPerPixel != 4)
        return ScaleResult::Unsupported;
    int entries = 1 << bitsPerPixel;
    if (!isGrey(sourcePalette, entries))
        return ScaleResult::Unsupported;
    // Copy the levels first: the output palette may be the source palette.
    uint8_t level[16];
    for (int i = 0; i < entries; ++i)
        level[i] = sourcePalette[3 * i];
    int32_t sourceRow = scaleRowBytes(width, bitsPerPixel);
    int32_t targetRow = scaleRowBytes(width, 8);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = source + static_cast<int64_t>(y) * sourceRow;
        uint8_t* t = target + static_cast<int64_t>(y) * targetRow;
        if (bitsPerPixel == 4) {
            for (int32_t x = 0; x < width; ++x)
                t[x] = level[(x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4)];
        } else {
            for (int32_t x = 0; x < width; ++x)
                t[x] = level[(s[x >> 3] >> (7 - (x & 7))) & 1];
        }
    }
    for (int i = 0; i < 256; ++i)
        outPalette[3 * i] = outPalette[3 * i + 1] = outPalette[3 * i + 2] = static_cast<uint8_t>(i);
    return ScaleResult::Ok;
}

ScaleResult scaleGrey(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                      int32_t sourceBitsPerPixel, const uint8_t* sourcePalette, uint8_t* target,
                      int32_t targetWidth, int32_t targetHeight, uint8_t* targetPalette, ScalerId filter) {
    if (targetWidth < 1 || targetHeight < 1)
        return ScaleResult::BadArgument;
    return scaleGreyRegion(source, sourceWidth, sourceHeight, sourceBitsPerPixel, sourcePalette, target,
                           wholeRegion(targetWidth, targetHeight), targetPalette, filter);
}

ScaleResult scaleGreyRegion(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                            int32_t sourceBitsPerPixel, const uint8_t* sourcePalette, uint8_t* target,
                            const ScaleRegion& region, uint8_t* targetPalette, ScalerId filter) {
    if (!source || !target || !sourcePalette || !targetPalette || sourceWidth < 1 || sourceHeight < 1 ||
        !isValidRegion(region))
        return ScaleResult::BadArgument;
    const int32_t targetWidth = region.width, targetHeight = region.height;
    if (sourceBitsPerPixel != 1 && sourceBitsPerPixel != 4 && sourceBitsPerPixel != 8)
        return ScaleResult::Unsupported;
    FilterKernel kernel = nullptr;
    float support = 0.0f;
    if (!filterForScaler(filter, &kernel, &support))
        return ScaleResult::Unsupported;
    int32_t sourceRow = scaleRowBytes(sourceWidth, 8);
    int32_t targetRow = scaleRowBytes(targetWidth, 8);
    if (sourceRow < 0 || targetRow < 0)
        return ScaleResult::BadArgument;

    // The palette P of the grey source. A 1- or 4-bit image is expanded with
    // a palette of its own, so that the caller's palettes change only when
    // the scaling succeeds.
    const uint8_t* grey = source;
    KezmemBlock expanded;
    uint8_t ramp[768];
    const uint8_t* palette = sourcePalette;
    if (sourceBitsPerPixel != 8) {
        int64_t bytes = static_cast<int64_t>(sourceRow) * sourceHeight;
        if (bytes > INT32_MAX)
            return ScaleResult::OutOfMemory;
        expanded.reset(static_cast<uint8_t*>(kezmem_malloc(static_cast<int32_t>(bytes))));
        if (!expanded)
            return ScaleResult::OutOfMemory;
        if (expandGrey(source, sourceWidth, sourceHeight, sourceBitsPerPixel, sourcePalette, expanded.get(),
                       ramp) != ScaleResult::Ok)
            return ScaleResult::Unsupported;
        grey = expanded.get();
        palette = ramp;
    }
    if (!isGrey(palette, 256))
        return ScaleResult::Unsupported;
    uint8_t sourceLevels[256];
    uint8_t targetLevels[256] = {};
    for (int i = 0; i < 256; ++i)
        sourceLevels[i] = palette[3 * i];
    ScaleImage from{sourceWidth, sourceHeight, sourceRow, 8, const_cast<uint8_t*>(grey), sourceLevels};
    ScaleImage to{targetWidth, targetHeight, targetRow, 8, target, targetLevels};
    ScaleResult result = resampleRegion(&from, &to, region, kernel, support);
    if (result == ScaleResult::Ok) {
        for (int i = 0; i < 256; ++i)
            targetPalette[3 * i] = targetPalette[3 * i + 1] = targetPalette[3 * i + 2] = targetLevels[i];
    }
    return result;
}

ScaleResult scaleColor(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* target,
                       int32_t targetWidth, int32_t targetHeight, int32_t bitsPerPixel, ScalerId filter) {
    if (targetWidth < 1 || targetHeight < 1)
        return ScaleResult::BadArgument;
    return scaleColorRegion(source, sourceWidth, sourceHeight, target, wholeRegion(targetWidth, targetHeight),
                            bitsPerPixel, filter);
}

ScaleResult scaleColorRegion(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                             uint8_t* target, const ScaleRegion& region, int32_t bitsPerPixel,
                             ScalerId filter) {
    if (!source || !target || sourceWidth < 1 || sourceHeight < 1 || !isValidRegion(region))
        return ScaleResult::BadArgument;
    const int32_t targetWidth = region.width;
    if (bitsPerPixel != 24 && bitsPerPixel != 32 && bitsPerPixel != 48 && bitsPerPixel != 64)
        return ScaleResult::Unsupported;
    FilterKernel kernel = nullptr;
    float support = 0.0f;
    if (!filterForScaler(filter, &kernel, &support))
        return ScaleResult::Unsupported;
    int32_t sourceRow = scaleRowBytes(sourceWidth, bitsPerPixel);
    int32_t targetRow = scaleRowBytes(targetWidth, bitsPerPixel);
    if (sourceRow < 0 || targetRow < 0)
        return ScaleResult::BadArgument;
    ScaleImage from{sourceWidth, sourceHeight, sourceRow, bitsPerPixel, const_cast<uint8_t*>(source),
                    nullptr};
    ScaleImage to{targetWidth, region.height, targetRow, bitsPerPixel, target, nullptr};
    return resampleRegion(&from, &to, region, kernel, support);
}

int32_t scaledBitsPerPixel(int32_t bitsPerPixel, bool greyPalette, ScalerId scaler) {
    return greyPalette && scaler != 0 ? 8 : bitsPerPixel;
}

ScaleResult scaleForView(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t bitsPerPixel, bool greyPalette, uint8_t* palette, uint8_t* target,
                         const ScaleRegion& region, ScalerId scaler) {
    if (scaler == 0)
        return scaleSimpleRegion(source, sourceWidth, sourceHeight, target, region, bitsPerPixel);
    if (greyPalette)
        return scaleGreyRegion(source, sourceWidth, sourceHeight, bitsPerPixel, palette, target, region,
                               palette, scaler);
    if (bitsPerPixel > 8)
        return scaleColorRegion(source, sourceWidth, sourceHeight, target, region, bitsPerPixel, scaler);
    return scaleSimpleRegion(source, sourceWidth, sourceHeight, target, region, bitsPerPixel);
}
