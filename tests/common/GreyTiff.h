// Test helper: writes an uncompressed little-endian TIFF of 8-bit grey pages,
// independently of the image library, so that tests can read it through it.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testfiles {

// sizes: width and height of every page; pixel(page, x, y) the grey level.
inline void writeGreyTiff(const std::filesystem::path& path,
                          const std::vector<std::pair<unsigned, unsigned>>& sizes,
                          const std::function<unsigned(size_t, unsigned, unsigned)>& pixel) {
    std::string out = "II";
    auto put16 = [&](unsigned v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8 & 0xFF);
    };
    auto put32 = [&](unsigned v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put16(42);
    put32(8);
    for (size_t page = 0; page < sizes.size(); ++page) {
        auto [w, h] = sizes[page];
        const unsigned entries = 9;
        const unsigned data = static_cast<unsigned>(out.size()) + 2 + entries * 12 + 4;
        put16(entries);
        auto entry = [&](unsigned tag, unsigned type, unsigned value) {
            put16(tag);
            put16(type);
            put32(1);
            if (type == 3) {
                put16(value);
                put16(0);
            } else {
                put32(value);
            }
        };
        entry(256, 4, w);    // width
        entry(257, 4, h);    // height
        entry(258, 3, 8);    // bits per sample
        entry(259, 3, 1);    // no compression
        entry(262, 3, 1);    // min-is-black
        entry(273, 4, data); // strip offset
        entry(277, 3, 1);    // samples per pixel
        entry(278, 4, h);    // rows per strip
        entry(279, 4, w * h);
        put32(page + 1 < sizes.size() ? data + w * h : 0);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                out += static_cast<char>(pixel(page, x, y) & 0xFF);
    }
    std::ofstream(path, std::ios::binary) << out;
}

} // namespace testfiles
