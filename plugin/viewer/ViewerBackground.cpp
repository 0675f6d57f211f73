#include "viewer/ViewerBackground.h"

namespace {

// (value * alpha + behind * (255 - alpha)) / 255, rounded to nearest.
inline uint8_t blend8(unsigned value, unsigned behind, unsigned alpha) {
    // The 128 and the two shifts replace a division by 255. Value 200 over 255 at alpha 128 gives
    // t = 58113, then (58113 + 227) >> 8 = 227, the rounded 57985 / 255.
    const unsigned t = value * alpha + behind * (255 - alpha) + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// The same with 16-bit samples and alpha; the result in 8 bits.
inline uint8_t blend16(uint64_t value, uint64_t behind8, uint64_t alpha) {
    // Times 257 spreads 0..255 over 0..65535 exactly. The sums need 64 bits: 65535 * 65535 still
    // fits in 32, but not with the rounding half added.
    const uint64_t behind = behind8 * 257;
    const uint64_t v = value * alpha + behind * (65535 - alpha);
    // v / 65535 is the 16-bit result; / 257 brings it to 8 bits, rounded.
    return static_cast<uint8_t>((v + 65535ull * 257 / 2) / (65535ull * 257));
}

} // namespace

uint32_t ViewerBackground::colourAt(int64_t x, int64_t y) const {
    if (!checker)
        return static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
    // The parity of the square's column plus row picks the shade: (0, 0) is light, (8, 0) dark,
    // (8, 8) light again. Coordinates must not be negative, since division rounds towards zero.
    const uint32_t grey = (((x / kCheckerSize) + (y / kCheckerSize)) & 1) ? kCheckerDark : kCheckerLight;
    return grey << 16 | grey << 8 | grey;
}

void composeOverBackground(const unsigned char* source, int32_t sourceBytesPerRow, int32_t sourceHeight,
                           int bitsPerPixel, int32_t x, int32_t y, int32_t width, int32_t height,
                           const ViewerBackground& background, int64_t pageX, int64_t pageY,
                           unsigned char* target) {
    const int64_t targetRow = static_cast<int64_t>(width) * 4;
    for (int32_t row = 0; row < height; ++row) {
        // Row `row` of the region counts from its top; both bitmaps are
        // stored bottom row first.
        const unsigned char* in =
            source + static_cast<int64_t>(sourceHeight - 1 - (y + row)) * sourceBytesPerRow;
        unsigned char* out = target + static_cast<int64_t>(height - 1 - row) * targetRow;
        for (int32_t column = 0; column < width; ++column, out += 4) {
            const uint32_t behind = background.colourAt(pageX + column, pageY + row);
            const unsigned br = behind >> 16 & 0xFF, bg = behind >> 8 & 0xFF, bb = behind & 0xFF;
            if (bitsPerPixel == 64) {
                const unsigned char* p = in + static_cast<int64_t>(x + column) * 8;
                const unsigned alpha = p[6] | p[7] << 8;
                out[0] = blend16(p[0] | p[1] << 8, bb, alpha);
                out[1] = blend16(p[2] | p[3] << 8, bg, alpha);
                out[2] = blend16(p[4] | p[5] << 8, br, alpha);
            } else {
                const unsigned char* p = in + static_cast<int64_t>(x + column) * 4;
                out[0] = blend8(p[0], bb, p[3]);
                out[1] = blend8(p[1], bg, p[3]);
                out[2] = blend8(p[2], br, p[3]);
            }
            out[3] = 0xFF;
        }
    }
}
