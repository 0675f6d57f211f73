#include "PixelTransforms.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "kezmem.h"

namespace {

using Table = std::array<unsigned char, 256>;

constexpr Table makeNibbleSwap() {
    Table table{};
    for (int b = 0; b < 256; ++b)
        table[b] = static_cast<unsigned char>(((b & 0x0F) << 4) | (b >> 4));
    return table;
}

// Bits first .. first + count - 1 (counted from the most significant bit) of b,
// reversed within those positions; all other bits 0.
constexpr unsigned char reverseBits(int b, int first, int count) {
    int result = 0;
    for (int i = 0; i < count; ++i) {
        int from = 7 - (first + i);
        int to = 7 - (first + count - 1 - i);
        if (b & (1 << from))
            result |= 1 << to;
    }
    return static_cast<unsigned char>(result);
}

constexpr Table makeBitReverse() {
    Table table{};
    for (int b = 0; b < 256; ++b)
        table[b] = reverseBits(b, 0, 8);
    return table;
}

// For a remainder r of 1 .. 7 pixels: the top r bits reversed within the top r
// positions, and the low 8 - r bits reversed within the low positions.
struct PartialTables {
    std::array<Table, 8> top{};
    std::array<Table, 8> low{};
};

constexpr PartialTables makePartialTables() {
    PartialTables tables{};
    for (int r = 1; r < 8; ++r) {
        for (int b = 0; b < 256; ++b) {
            tables.top[r][b] = reverseBits(b, 0, r);
            tables.low[r][b] = reverseBits(b, r, 8 - r);
        }
    }
    return tables;
}

constexpr Table kNibbleSwap = makeNibbleSwap();
constexpr Table kBitReverse = makeBitReverse();
constexpr PartialTables kPartial = makePartialTables();

int pixelBytes(int bpp) {
    switch (bpp) {
    case 8:
        return 1;
    case 24:
        return 3;
    case 32:
        return 4;
    case 48:
        return 6;
    case 64:
        return 8;
    default:
        return 0;
    }
}

template <int P> void reverseRowBytes(unsigned char* destination, const unsigned char* source, int width) {
    unsigned char* out = destination + static_cast<std::size_t>(width - 1) * P;
    for (int x = 0; x < width; ++x, source += P, out -= P)
        std::memcpy(out, source, P);
}

void reverseRow(unsigned char* destination, const unsigned char* source, int width, int bpp) {
    switch (bpp) {
    case 1:
        reverseRow1(destination, source, width);
        break;
    case 4:
        reverseRow4(destination, source, width);
        break;
    case 8:
        reverseRowBytes<1>(destination, source, width);
        break;
    case 24:
        reverseRowBytes<3>(destination, source, width);
        break;
    case 32:
        reverseRowBytes<4>(destination, source, width);
        break;
    case 48:
        reverseRowBytes<6>(destination, source, width);
        break;
    case 64:
        reverseRowBytes<8>(destination, source, width);
        break;
    default:
        break;
    }
}

// ---- Transposition ----------------------------------------------------------
// The source is walked in square tiles that, together with the destination
// rows they land in, stay in the first-level cache; inside a tile the
// destination is written row by row.

constexpr int kTile = 32;

template <int P>
void transposeBytes(const unsigned char* source, std::size_t sourceStride, unsigned char* destination,
                    std::size_t destinationStride, int width, int height) {
    for (int y0 = 0; y0 < height; y0 += kTile) {
        const int y1 = std::min(height, y0 + kTile);
        for (int x0 = 0; x0 < width; x0 += kTile) {
            const int x1 = std::min(width, x0 + kTile);
            for (int x = x0; x < x1; ++x) {
                unsigned char* out = destination + static_cast<std::size_t>(x) * destinationStride +
                                     static_cast<std::size_t>(y0) * P;
                const unsigned char* in = source + static_cast<std::size_t>(y0) * sourceStride +
                                          static_cast<std::size_t>(x) * P;
                for (int y = y0; y < y1; ++y, out += P, in += sourceStride)
                    std::memcpy(out, in, P);
            }
        }
    }
}

// Transposes the 8 x 8 bit matrix held with row 0 in the most significant
// byte and column 0 in the most significant bit of each byte.
inline uint64_t transposeBits8x8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x ^= t ^ (t << 28);
    return x;
}

// 1 bit: eight source rows by one source byte make eight destination rows by
// one destination byte. Rows beyond the height count as 0, so the bits beyond
// the new width come out 0; source bits beyond the width fall into
// destination rows that do not exist and are dropped.
void transpose1(const unsigned char* source, std::size_t sourceStride, unsigned char* destination,
                std::size_t destinationStride, int width, int height) {
    const int sourceBytes = (width + 7) / 8;
    const int destinationBytes = (height + 7) / 8;
    // Tiles of 64 destination bytes (one cache line per destination row) by 8
    // source bytes (64 destination rows).
    constexpr int kBlockRows = 64;
    constexpr int kByteColumns = 8;
    for (int by0 = 0; by0 < destinationBytes; by0 += kBlockRows) {
        const int by1 = std::min(destinationBytes, by0 + kBlockRows);
        for (int bx0 = 0; bx0 < sourceBytes; bx0 += kByteColumns) {
            const int bx1 = std::min(sourceBytes, bx0 + kByteColumns);
            for (int by = by0; by < by1; ++by) {
                const int y = by * 8;
                const int rows = std::min(8, height - y);
                const unsigned char* in = source + static_cast<std::size_t>(y) * sourceStride;
                for (int bx = bx0; bx < bx1; ++bx) {
                    uint64_t block = 0;
                    for (int i = 0; i < rows; ++i)
                        block |= static_cast<uint64_t>(in[static_cast<std::size_t>(i) * sourceStride + bx])
                                 << (56 - 8 * i);
                    block = transposeBits8x8(block);
                    const int x = bx * 8;
                    const int columns = std::min(8, width - x);
                    unsigned char* out = destination + static_cast<std::size_t>(x) * destinationStride + by;
                    for (int i = 0; i < columns; ++i)
                        out[static_cast<std::size_t>(i) * destinationStride] =
                            static_cast<unsigned char>(block >> (56 - 8 * i));
                }
            }
        }
    }
    // The padding after each destination row's last used byte.
    if (static_cast<std::size_t>(destinationBytes) < destinationStride) {
        for (int x = 0; x < width; ++x)
            std::memset(destination + static_cast<std::size_t>(x) * destinationStride + destinationBytes, 0,
                        destinationStride - static_cast<std::size_t>(destinationBytes));
    }
}

// 4 bits: source rows y, y + 1 and the byte holding pixels x, x + 1 give byte
// y / 2 of destination rows x and x + 1. A missing row y + 1 counts as 0, so a
// nibble beyond the new width comes out 0.
void transpose4(const unsigned char* source, std::size_t sourceStride, unsigned char* destination,
                std::size_t destinationStride, int width, int height) {
    const int sourceBytes = (width + 1) / 2;
    const int destinationBytes = (height + 1) / 2;
    constexpr int kPairRows = 64;   // 64 destination bytes per destination row
    constexpr int kByteColumns = 32; // 64 destination rows
    for (int p0 = 0; p0 < destinationBytes; p0 += kPairRows) {
        const int p1 = std::min(destinationBytes, p0 + kPairRows);
        for (int bx0 = 0; bx0 < sourceBytes; bx0 += kByteColumns) {
            const int bx1 = std::min(sourceBytes, bx0 + kByteColumns);
            for (int bx = bx0; bx < bx1; ++bx) {
                const int x = bx * 2;
                const bool second = x + 1 < width;
                unsigned char* out0 = destination + static_cast<std::size_t>(x) * destinationStride;
                unsigned char* out1 = out0 + destinationStride;
                for (int p = p0; p < p1; ++p) {
                    const int y = p * 2;
                    const unsigned char* in = source + static_cast<std::size_t>(y) * sourceStride + bx;
                    const unsigned e = in[0];
                    const unsigned f = y + 1 < height ? in[sourceStride] : 0;
                    out0[p] = static_cast<unsigned char>((e & 0xF0) | (f >> 4));
                    if (second)
                        out1[p] = static_cast<unsigned char>(((e & 0x0F) << 4) | (f & 0x0F));
                }
            }
        }
    }
}

} // namespace

void reverseRow1(unsigned char* destination, const unsigned char* source, int width) {
    if (width <= 0)
        return;
    const int b = width / 8;
    const int r = width % 8;
    if (r == 0) {
        for (int k = 0; k < b; ++k)
            destination[b - 1 - k] = kBitReverse[source[k]];
        return;
    }
    const Table& top = kPartial.top[r];
    const Table& low = kPartial.low[r];
    for (int k = 0; k < b; ++k)
        destination[k] = static_cast<unsigned char>(top[source[b - k]] | low[source[b - k - 1]]);
    destination[b] = top[source[0]];
}

void reverseRow4(unsigned char* destination, const unsigned char* source, int width) {
    if (width <= 0)
        return;
    const int n = width / 2;
    if (width % 2 == 0) {
        for (int k = 0; k < n; ++k)
            destination[n - 1 - k] = kNibbleSwap[source[k]];
        return;
    }
    for (int k = 0; k < n; ++k)
        destination[k] = static_cast<unsigned char>((source[n - k] & 0xF0) | (source[n - k - 1] & 0x0F));
    destination[n] = static_cast<unsigned char>(source[0] & 0xF0);
}

bool reflectVertical(const KezHeader& header, void* pixels, void* workRow) {
    if (header.width <= 0 || header.height <= 0)
        return true;
    const std::size_t stride = pixelRowStride(header.width, header.bpp);
    auto* work = static_cast<unsigned char*>(workRow);
    auto* upper = static_cast<unsigned char*>(pixels);
    unsigned char* lower = upper + (static_cast<std::size_t>(header.height) - 1) * stride;
    for (; upper < lower; upper += stride, lower -= stride) {
        std::memcpy(work, upper, stride);
        std::memcpy(upper, lower, stride);
        std::memcpy(lower, work, stride);
    }
    return true;
}

bool reflectHorizontal(const KezHeader& header, void* pixels, void* workRow) {
    const int bpp = header.bpp;
    if (header.width <= 0 || header.height <= 0 || (bpp != 1 && bpp != 4 && pixelBytes(bpp) == 0))
        return true;
    const std::size_t stride = pixelRowStride(header.width, bpp);
    auto* work = static_cast<unsigned char*>(workRow);
    // The reversal writes only the used bytes; the padding of the work row,
    // copied back with it, is 0.
    const std::size_t used = (static_cast<std::size_t>(header.width) * static_cast<std::size_t>(bpp) + 7) / 8;
    std::memset(work + used, 0, stride - used);
    auto* row = static_cast<unsigned char*>(pixels);
    for (int y = 0; y < header.height; ++y, row += stride) {
        reverseRow(work, row, header.width, bpp);
        std::memcpy(row, work, stride);
    }
    return true;
}

namespace {

// Runs a reflection with a work row of one stride from the high-memory allocator.
template <typename Reflect>
bool withWorkRow(const KezHeader& header, void* pixels, Reflect reflect) {
    if (header.width <= 0 || header.height <= 0)
        return true;
    const std::size_t stride = pixelRowStride(header.width, header.bpp);
    if (stride == 0)
        return true; // no bytes to move
    if (stride > static_cast<std::size_t>(INT32_MAX))
        return false;
    void* work = kezmem_malloc(static_cast<int32_t>(stride));
    if (!work)
        return false;
    bool done = reflect(header, pixels, work);
    kezmem_free(work);
    return done;
}

} // namespace

bool reflectVertical(const KezHeader& header, void* pixels) {
    return withWorkRow(header, pixels, [](const KezHeader& h, void* p, void* w) { return reflectVertical(h, p, w); });
}

bool reflectHorizontal(const KezHeader& header, void* pixels) {
    return withWorkRow(header, pixels,
                       [](const KezHeader& h, void* p, void* w) { return reflectHorizontal(h, p, w); });
}

void transpose(const KezHeader& header, const void* source, void* destination) {
    const int width = header.width;
    const int height = header.height;
    if (width <= 0 || height <= 0)
        return;
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    const std::size_t sourceStride = pixelRowStride(width, header.bpp);
    const std::size_t destinationStride = pixelRowStride(height, header.bpp);
    switch (header.bpp) {
    case 1:
        transpose1(in, sourceStride, out, destinationStride, width, height);
        break;
    case 4:
        transpose4(in, sourceStride, out, destinationStride, width, height);
        break;
    case 8:
        transposeBytes<1>(in, sourceStride, out, destinationStride, width, height);
        break;
    case 24:
        transposeBytes<3>(in, sourceStride, out, destinationStride, width, height);
        break;
    case 32:
        transposeBytes<4>(in, sourceStride, out, destinationStride, width, height);
        break;
    case 48:
        transposeBytes<6>(in, sourceStride, out, destinationStride, width, height);
        break;
    case 64:
        transposeBytes<8>(in, sourceStride, out, destinationStride, width, height);
        break;
    default:
        break;
    }
}
