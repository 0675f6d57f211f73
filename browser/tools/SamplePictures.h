// The pictures of the bundled samples, as functions of the pixel position,
// so that tests can compute what a page must look like without reading the
// files back.
#pragma once

#include <cstdint>

namespace samples {

struct PageSpec {
    int width, height;
    int bitsPerPixel; // 24 RGB, 8 palette, 8 grey (palette false), 1 bilevel
    bool palette;
};

// The four pages of sample.tif: different sizes and depths.
constexpr PageSpec kTiffPages[] = {
    {320, 240, 24, false},
    {200, 300, 8, true},
    {240, 160, 8, false},
    {160, 120, 1, false},
};
constexpr int kTiffPageCount = 4;

// sample.bmp, the second picture of the sample page.
constexpr PageSpec kBmp = {256, 192, 24, false};

// The eight colours of page 1's palette.
inline uint32_t tiffPaletteColour(int index) {
    static const uint32_t bands[8] = {0xE6194B, 0x3CB44B, 0xFFE119, 0x4363D8,
                                      0xF58231, 0x911EB4, 0x46F0F0, 0xF032E6};
    return index >= 0 && index < 8 ? bands[index] : 0;
}

// 0xRRGGBB of page `page` at (x, y), origin at the top left.
inline uint32_t tiffPixel(int page, int x, int y) {
    const PageSpec& p = kTiffPages[page];
    switch (page) {
    case 0: { // a colour ramp with a dark frame and a white cross in the middle
        if (x < 4 || y < 4 || x >= p.width - 4 || y >= p.height - 4)
            return 0x202020;
        if (x == p.width / 2 || y == p.height / 2)
            return 0xFFFFFF;
        uint32_t r = static_cast<uint32_t>(x * 255 / (p.width - 1));
        uint32_t g = static_cast<uint32_t>(y * 255 / (p.height - 1));
        uint32_t b = 128;
        return r << 16 | g << 8 | b;
    }
    case 1: // eight horizontal bands of palette colours
        return tiffPaletteColour((y * 8 / p.height) % 8);
    case 2: { // a grey ramp from left to right
        uint32_t v = static_cast<uint32_t>(x * 255 / (p.width - 1));
        return v << 16 | v << 8 | v;
    }
    default: // a chequerboard of 20-pixel squares
        return ((x / 20 + y / 20) % 2) ? 0x000000 : 0xFFFFFF;
    }
}

// Index into the palette of page 1 (the colour of its band).
inline int tiffPaletteIndex(int y) {
    return (y * 8 / kTiffPages[1].height) % 8;
}

inline uint32_t bmpPixel(int x, int y) {
    // Four quadrants of plain colours, easy to find on a screenshot.
    bool right = x >= kBmp.width / 2, bottom = y >= kBmp.height / 2;
    if (!right && !bottom)
        return 0xC03030;
    if (right && !bottom)
        return 0x30A040;
    if (!right && bottom)
        return 0x3050C0;
    return 0xE0C020;
}

} // namespace samples
