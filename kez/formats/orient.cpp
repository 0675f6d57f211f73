/*
 * Finds the orientation value in an EXIF payload and redraws a stored page upright. The two
 * functions share no state: the first gives 1 for input it cannot parse, and 1 makes the second a
 * plain copy. Pixel positions are worked out from the top left, while both buffers hold the bottom
 * row first, so row numbers are flipped on reading and again on writing.
 */
#include "orient.h"

#include "raster.h"

namespace kez::formats::orient {

using namespace raster;

int exifOrientation(const uint8_t *p, size_t n)
{
    if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0)
        return 1;
    // TIFF offsets count from the byte order mark; the 14-byte minimum leaves its 8-byte header
    // readable.
    const uint8_t *t = p + 6;
    const size_t size = n - 6;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M'))
        return 1;
    auto u16 = [&](size_t at) -> unsigned { return little ? le16(t + at) : be16(t + at); };
    auto u32 = [&](size_t at) -> uint32_t { return little ? le32(t + at) : be32(t + at); };
    if (u16(2) != 42)
        return 1;
    const uint32_t ifd = u32(4);
    // Testing ifd first keeps the subtraction from wrapping.
    if (ifd > size || size - ifd < 2)
        return 1;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + static_cast<size_t>(i) * 12;
        // The count comes from the file, so each entry is bounded before it is read.
        if (e + 12 > size)
            return 1;
        if (u16(e) == 0x0112 && u16(e + 2) == 3) {
            // A 16-bit value fills the first two bytes of the four-byte value field in either byte
            // order.
            const unsigned v = u16(e + 8);
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
    }
    return 1;
}

void applyOrientation(const uint8_t *stored, int width, int height, int bpp, int orientation, uint8_t *out)
{
    const bool swap = transposes(orientation);
    const int ow = swap ? height : width, oh = swap ? width : height;
    const size_t inStride = static_cast<size_t>(rowBytes(width, bpp));
    const size_t outStride = static_cast<size_t>(rowBytes(ow, bpp));
    // Also clears row padding, which the loop never writes.
    std::memset(out, 0, outStride * oh);
    const size_t bytes = static_cast<size_t>(bpp / 8);
    for (int y = 0; y < height; ++y) {
        // Stored row y from the top of the stored picture.
        const uint8_t *row = stored + static_cast<size_t>(height - 1 - y) * inStride;
        for (int x = 0; x < width; ++x) {
            // Where the stored pixel (x, y) lands in the upright picture.
            int ux, uy;
            switch (orientation) {
            case 2:
                ux = width - 1 - x;
                uy = y;
                break;
            case 3:
                ux = width - 1 - x;
                uy = height - 1 - y;
                break;
            case 4:
                ux = x;
                uy = height - 1 - y;
                break;
            case 5:
                ux = y;
                uy = x;
                break;
            // For a stored 3x2 page, (0, 0) lands at (1, 0), the top right of the 2x3 result.
            case 6:
                ux = height - 1 - y;
                uy = x;
                break;
            case 7:
                ux = height - 1 - y;
                uy = width - 1 - x;
                break;
            case 8:
                ux = y;
                uy = width - 1 - x;
                break;
            default:
                ux = x;
                uy = y;
                break;
            }
            uint8_t *orow = out + static_cast<size_t>(oh - 1 - uy) * outStride;
            if (bpp < 8)
                putIndex(orow, ux, bpp, getIndex(row, x, bpp));
            else
                std::memcpy(orow + static_cast<size_t>(ux) * bytes, row + static_cast<size_t>(x) * bytes,
                            bytes);
        }
    }
}

} // namespace kez::formats::orient
