// Orientation of stored pictures (TIFF Orientation tag, EXIF orientation of
// JPEG files): the eight values of the tag, and turning a stored page upright.
#pragma once

#include "format.h"

#include <cstddef>
#include <cstdint>

namespace kez::formats::orient {

// Orientation of an EXIF APP1 payload ("Exif\0\0" and a TIFF structure):
// 1..8, or 1 when absent or malformed.
int exifOrientation(const uint8_t *app1, size_t size);

// True when the orientation swaps width and height (5 to 8).
inline bool transposes(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Copies a page stored as the file has it (stored width x height, bottom row
// first) into `out`, the upright page (width and height swapped for
// orientations 5 to 8). Depths 1, 4, 8, 24, 32, 48, 64. `out` is zeroed first.
void applyOrientation(const uint8_t *stored, int width, int height, int bpp, int orientation, uint8_t *out);

} // namespace kez::formats::orient
