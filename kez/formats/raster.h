// Small helpers shared by the readers and writers of the rarer formats: pixel
// stores into page rows, byte order, bounded whole-file reads.
#pragma once

#include "format.h"

#include <vector>

namespace kez::formats::raster {

inline uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline void putLe16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putBe16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void putBe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Stores palette index v at pixel x of a page row of depth 1, 4 or 8
// (leftmost pixel in the most significant bits). The row must be zeroed.
inline void putIndex(uint8_t *row, int x, int bpp, unsigned v)
{
    switch (bpp) {
    case 1:
        if (v & 1)
            row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
    case 4: row[x >> 1] |= static_cast<uint8_t>((v & 15) << ((x & 1) ? 0 : 4)); break;
    default: row[x] = static_cast<uint8_t>(v); break;
    }
}

// Index at pixel x of a page row of depth 1, 4 or 8.
inline unsigned getIndex(const uint8_t *row, int x, int bpp)
{
    switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    default: return row[x];
    }
}

// Stores a colour at pixel x of a 24- or 32-bit page row.
inline void putRgb(uint8_t *row, int x, int bpp, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    uint8_t *p = row + static_cast<size_t>(x) * (bpp / 8);
    p[0] = b;
    p[1] = g;
    p[2] = r;
    if (bpp == 32)
        p[3] = a;
}

// For formats whose bit 1 means black: the bit for palette index v of a
// 1-bit page. The darker of the two entries is black; two equal entries are
// black when dark.
inline unsigned darkBit(const KezRgb *palette, unsigned v)
{
    const int l0 = luminance(palette[0]), l1 = luminance(palette[1]);
    if (l0 == l1)
        return l0 < 128 ? 1 : 0;
    return (v ? l1 < l0 : l0 < l1) ? 1 : 0;
}

// Reads the whole file into `out`, refusing files above `cap` bytes. The
// allocation is what the file holds, nothing more.
inline Status readWhole(Stream &in, uint64_t cap, std::vector<uint8_t> &out)
{
    int64_t size = 0;
    KEZ_TRY(in.size(size));
    if (size < 0)
        return Status::ReadFailed;
    if (static_cast<uint64_t>(size) > cap)
        return Status::TooLarge;
    out.resize(static_cast<size_t>(size));
    KEZ_TRY(in.seek(0));
    if (size > 0)
        KEZ_TRY(in.read(out.data(), out.size()));
    return Status::Ok;
}

// Checks width x height at depth bpp against the library's limits before
// anything is allocated or decoded.
inline Status checkSize(int64_t width, int64_t height, int bpp)
{
    size_t bytes = 0;
    return checkPage(width, height, bpp, bytes);
}

// Default cap for formats read into memory whole (text formats, containers).
inline uint64_t wholeFileCap()
{
    return maxPageBytes() + (uint64_t{1} << 20);
}

} // namespace kez::formats::raster
