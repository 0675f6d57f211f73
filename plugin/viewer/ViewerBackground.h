// What shows through the transparent parts of a picture: a checkerboard of
// light grey squares or one colour, and the composition of 32- and 64-bit
// pixels (blue, green, red, alpha) over it. The page's own pixels are never
// changed; the composed copy exists only while a region is drawn.
#pragma once

#include <cstdint>

struct ViewerBackground {
    bool checker = false;
    uint8_t red = 255, green = 255, blue = 255;

    static ViewerBackground white() { return {}; }
    static ViewerBackground checkerboard() { return {true, 255, 255, 255}; }

    // The colour behind pixel (x, y) of the zoomed page, counted from its
    // top left corner, as 0x00RRGGBB. The squares are kCheckerSize pixels.
    uint32_t colourAt(int64_t x, int64_t y) const;
};

inline constexpr int kCheckerSize = 8;
inline constexpr uint8_t kCheckerLight = 0xFF;
inline constexpr uint8_t kCheckerDark = 0xCC;

// Composes the region of width x height pixels whose top left corner is
// column x, row y (from the top) of a bottom-up 32- or 64-bit bitmap of
// sourceHeight rows over the background, and writes it as an opaque 32-bit
// bottom-up bitmap of width x height into target (width * 4 bytes a row).
// pageX and pageY are the region's corner in page coordinates, where the
// checkerboard is anchored. The caller keeps the region inside the bitmap.
void composeOverBackground(const unsigned char* source, int32_t sourceBytesPerRow, int32_t sourceHeight,
                           int bitsPerPixel, int32_t x, int32_t y, int32_t width, int32_t height,
                           const ViewerBackground& background, int64_t pageX, int64_t pageY,
                           unsigned char* target);
