/*
 * Builds and tests grey palettes and weighs colours into grey, all in integer arithmetic.
 */
#include "format.h"

namespace kez {

void ImageInfo::greyPalette(int levels)
{
    for (int i = 0; i < 256; ++i) {
        // With levels 4 the first entries are 0, 85, 170 and 255; the rest stay black.
        uint8_t v = levels > 1 && i < levels ? static_cast<uint8_t>(i * 255 / (levels - 1)) : 0;
        palette[i] = {v, v, v};
    }
}

bool isGreyRamp(const KezRgb *palette, int count)
{
    if (count < 2)
        return false;
    for (int i = 0; i < count; ++i) {
        int v = i * 255 / (count - 1);
        if (palette[i].r != v || palette[i].g != v || palette[i].b != v)
            return false;
    }
    return true;
}

uint8_t luminance(const KezRgb &c)
{
    return static_cast<uint8_t>((c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000);
}

} // namespace kez
