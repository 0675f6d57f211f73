// Limits that hold for every reader: a cap on each dimension and a cap on the
// byte size of one page, checked with overflow-safe arithmetic before any
// allocation.
#pragma once

#include "status.h"

#include <cstddef>
#include <cstdint>

namespace kez {

// Largest width or height accepted.
inline constexpr int64_t kMaxDimension = 1 << 20;
// Most images any multi-image file may hold: each costs its reader and the
// caller a record, so a small file must not make millions of them.
// Counting beyond it gives TooManyPages.
inline constexpr int kMaxPages = 20000;
// Default cap on the pixel bytes of one page; KEZ_MAX_PAGE_BYTES overrides it.
inline constexpr uint64_t kDefaultMaxPageBytes = uint64_t{1} << 30;

// The current page cap (reads KEZ_MAX_PAGE_BYTES each time; a malformed or
// zero value is ignored).
uint64_t maxPageBytes();

// Bytes per row of the page layout: ((width * bpp + 31) / 32) * 4.
inline uint64_t rowBytes(int64_t width, int bpp)
{
    return ((static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp) + 31) / 32) * 4;
}

// Checks dimensions and depth and yields the page's byte size. TooLarge when a
// dimension or the size is over its cap, BadHeader for zero or negative sizes.
Status checkPage(int64_t width, int64_t height, int bpp, size_t &bytes);

// Working memory a reader sizes from numbers in a file besides the page (a
// line, a strip, a tile, a band, planes gathered before conversion): at most
// kWorkFactor times the page's bytes plus kWorkSlack, and never more than
// twice the page cap. A few rows of samples need far less; a file whose
// samples per pixel or tile size would need more is refused, so that a tiny
// file cannot make a huge buffer for a small page.
inline constexpr uint64_t kWorkFactor = 4;
inline constexpr uint64_t kWorkSlack = uint64_t{64} << 20;

// TooLarge when `bytes` of working memory exceed what a page of `pageBytes`
// may use (see kWorkFactor).
Status checkWork(uint64_t bytes, uint64_t pageBytes);

// a * b, false on overflow of 64 bits.
inline bool mulOk(uint64_t a, uint64_t b, uint64_t &out)
{
    return !__builtin_mul_overflow(a, b, &out);
}
inline bool addOk(uint64_t a, uint64_t b, uint64_t &out)
{
    return !__builtin_add_overflow(a, b, &out);
}

} // namespace kez
