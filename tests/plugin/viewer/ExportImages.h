// Pictures read back through the image library for the export tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imagelib/KezAccessor.h"

namespace {

// An image read through the library: 0x00RRGGBB, top row first.
struct Image {
    int width = 0, height = 0, bpp = 0;
    std::vector<uint32_t> pels;
    uint32_t at(int x, int y) const { return pels[static_cast<size_t>(y) * width + x]; }
};

// A failure at any step gives an Image with zero sizes and no pels, so a caller can tell it by
// width 0.
Image readImage(KezAccessor& lib, const std::filesystem::path& path, const char* options = "") {
    Image img;
    int type = -1;
    if (lib.Kez_guess_filetype(path.c_str(), &type) != 0)
        return img;
    int handle = lib.Kez_io_open(path.c_str(), 0x8004);
    if (handle == -1)
        return img;
    KezHeader h{};
    KezRgb palette[256] = {};
    // Pixels of up to 8 bits are indices and need the palette; deeper ones carry their own colour,
    // so the palette read is skipped.
    if (lib.Kez_read_header(path.c_str(), handle, type, &h, options) == 0 &&
        (h.bpp > 8 || lib.Kez_read_palette(handle, type, &h, palette) == 0)) {
        // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
        // gives 16 bytes.
        size_t stride = (static_cast<size_t>(h.width) * h.bpp + 31) / 32 * 4;
        std::vector<unsigned char> data(stride * h.height);
        if (lib.Kez_read_data(handle, type, &h, data.data()) == 0 && (h.bpp <= 8 || h.bpp == 24)) {
            img.width = h.width;
            img.height = h.height;
            img.bpp = h.bpp;
            for (int y = 0; y < h.height; ++y) {
                const unsigned char* row = data.data() + stride * (h.height - 1 - y); // bottom row first
                for (int x = 0; x < h.width; ++x) {
                    if (h.bpp == 24) {
                        img.pels.push_back(row[x * 3 + 2] << 16 | row[x * 3 + 1] << 8 | row[x * 3]);
                        continue;
                    }
                    // The leftmost pixel sits in the highest bits: at 4 bits x = 0 is the high
                    // nibble, and at 1 bit x = 10 is bit 5 of byte 1.
                    int i = h.bpp == 8   ? row[x]
                            : h.bpp == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                         : (row[x / 8] >> (7 - x % 8)) & 1;
                    img.pels.push_back(palette[i].r << 16 | palette[i].g << 8 | palette[i].b);
                }
            }
        }
    }
    lib.Kez_io_close(handle);
    return img;
}

// The picture turned a quarter clockwise.
Image rotatedClockwise(const Image& in) {
    Image out;
    out.width = in.height;
    out.height = in.width;
    // With a 3 by 2 input, pixel (0, 0) of the result comes from (0, 1), so the bottom left corner
    // moves to the top left.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pels.push_back(in.at(y, in.height - 1 - x));
    return out;
}

// Binary mode keeps line ends as stored; a file that cannot be opened gives an empty string.
inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace
