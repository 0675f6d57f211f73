// The pattern of the test pages: a colour for every pixel that the tests
// compute independently of how the pixels travel.
#pragma once

#include <filesystem>
#include <fstream>

// The colour (0x00RRGGBB) of pixel x of row y counted from the top.
inline unsigned testPixel(int seed, int x, int y) {
    unsigned r = static_cast<unsigned>(x * 7 + seed) & 0xFF;
    unsigned g = static_cast<unsigned>(y * 11) & 0xFF;
    unsigned b = static_cast<unsigned>(0x40 + seed * 3 + (x / 256) * 17) & 0xFF;
    return r << 16 | g << 8 | b;
}

// A binary portable pixel map of the test pattern.
inline void writePpm(const std::filesystem::path& path, int width, int height, int seed) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned rgb = testPixel(seed, x, y);
            const char bytes[3] = {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8),
                                   static_cast<char>(rgb)};
            out.write(bytes, 3);
        }
}
