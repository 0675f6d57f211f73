// Screenshots: a surface to an 8-bit RGB PNG file through libpng. The
// setjmp of libpng's error handling stays inside this one function, which
// holds no objects with destructors across it.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "display.h"

namespace pm {
namespace {

bool writeRows(FILE* file, png_uint_32 width, png_uint_32 height, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool writePng(const char* path, const Surface& s) {
    if (!path || s.width <= 0 || s.height <= 0)
        return false;
    std::vector<png_byte> pixels(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 3);
    std::vector<png_bytep> rows(static_cast<size_t>(s.height));
    for (LONG r = 0; r < s.height; ++r) {
        // Rows are written top row first; the surface keeps them that way.
        const uint32_t* in = s.pixels.data() + static_cast<size_t>(r) * s.width;
        png_bytep out = pixels.data() + static_cast<size_t>(r) * s.width * 3;
        for (LONG x = 0; x < s.width; ++x) {
            out[3 * x] = (in[x] >> 16) & 255;
            out[3 * x + 1] = (in[x] >> 8) & 255;
            out[3 * x + 2] = in[x] & 255;
        }
        rows[r] = out;
    }
    // Write to a temporary name first so that a failure never leaves half a file.
    std::string temp = std::string(path) + ".tmp";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file)
        return false;
    bool ok =
        writeRows(file, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), rows.data());
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace pm
