// The pattern of the test pages: a colour for every pixel that the tests
// compute independently of how the pixels travel.
#pragma once

// The colour (0x00RRGGBB) of pixel x of row y counted from the top.
inline unsigned testPixel(int seed, int x, int y) {
    unsigned r = static_cast<unsigned>(x * 7 + seed) & 0xFF;
    unsigned g = static_cast<unsigned>(y * 11) & 0xFF;
    unsigned b = static_cast<unsigned>(0x40 + seed * 3 + (x / 256) * 17) & 0xFF;
    return r << 16 | g << 8 | b;
}
