// Reflection and transposition of bare pixel blocks as the image library lays
// them out: rows of ((width * bpp + 31) / 32) * 4 bytes, depths 1, 4, 8, 24,
// 32, 48 and 64; for 1 and 4 bits the leftmost pixel is in the most
// significant bits. Bits of a row's last used byte beyond the width come out 0.
#pragma once

#include <cstddef>

#include "imagelib/KezTypes.h"

// Bytes per row of a block of the given width and depth.
inline std::size_t pixelRowStride(int width, int bpp) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 31) / 32 * 4;
}

// Top and bottom change places, in place (row r with row height - 1 - r).
// False, with the block unchanged, when the one work row cannot be allocated.
bool reflectVertical(const KezHeader& header, void* pixels);

// Left and right change places in every row, in place. Depths other than the
// seven above leave the rows as they are. False, with the block unchanged,
// when the one work row cannot be allocated.
bool reflectHorizontal(const KezHeader& header, void* pixels);

// destination pixel (column y, row x) = source pixel (column x, row y). The
// caller provides a destination of header.width rows of
// pixelRowStride(header.height, header.bpp) bytes that does not overlap the
// source, and swaps width and height in its header afterwards. Other depths
// write nothing. For 1 bit the whole destination is written, padding as 0.
void transpose(const KezHeader& header, const void* source, void* destination);

// The two reflections with a caller's work row of at least
// pixelRowStride(header.width, header.bpp) bytes; they cannot fail. A caller
// that must not leave a transform half done takes every block it needs first.
bool reflectVertical(const KezHeader& header, void* pixels, void* workRow);
bool reflectHorizontal(const KezHeader& header, void* pixels, void* workRow);

// One 1-bit row of width pixels, reversed into destination (which must not
// overlap source): (width + 7) / 8 bytes are written.
void reverseRow1(unsigned char* destination, const unsigned char* source, int width);

// One 4-bit row of width pixels, reversed into destination (which must not
// overlap source): (width + 1) / 2 bytes are written.
void reverseRow4(unsigned char* destination, const unsigned char* source, int width);

// true makes transpose use its plain scalar copies instead of the processor's
// vector instructions (for tests that compare the two); the results are the same.
void setPixelTransformsScalarOnly(bool scalarOnly);
