#include "document/PixelTransforms.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "render/kezmem.h"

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

// Set by setPixelTransformsScalarOnly: no register blocks, only scalar copies.
std::atomic<bool> gScalarOnly{false};

// The source is walked in tiles of kTileRows rows by about kTileBytes bytes:
// a tile and the destination rows it lands in stay in the second-level cache
// and within reach of the address translation cache, and each destination row
// gets a run of whole cache lines per tile. Inside a tile, small square blocks
// are transposed in registers where the processor allows it.

constexpr int kTileRows = 512;
constexpr int kTileBytes = 384;

// Scalar transposition of the source rectangle [xa, xb) x [ya, yb).
template <int P>
void transposeRect(const unsigned char* source, std::size_t sourceStride, unsigned char* destination,
                   std::size_t destinationStride, int xa, int xb, int ya, int yb) {
    for (int x = xa; x < xb; ++x) {
        unsigned char* out =
            destination + static_cast<std::size_t>(x) * destinationStride + static_cast<std::size_t>(ya) * P;
        const unsigned char* in =
            source + static_cast<std::size_t>(ya) * sourceStride + static_cast<std::size_t>(x) * P;
        for (int y = ya; y < yb; ++y, out += P, in += sourceStride)
            std::memcpy(out, in, P);
    }
}

// A block of B x B pixels at the given corners, transposed.
template <int P, int B> struct ScalarBlock {
    static constexpr int kSize = B;
    static void run(const unsigned char* in, std::size_t sourceStride, unsigned char* out,
                    std::size_t destinationStride) {
        for (int i = 0; i < B; ++i)
            for (int j = 0; j < B; ++j)
                std::memcpy(
                    out + static_cast<std::size_t>(i) * destinationStride + static_cast<std::size_t>(j) * P,
                    in + static_cast<std::size_t>(j) * sourceStride + static_cast<std::size_t>(i) * P, P);
    }
};

#if defined(__SSE2__)
// 8 x 8 pixels of 8 bits.
struct Sse2Block8 {
    static constexpr int kSize = 8;
    static void run(const unsigned char* in, std::size_t ss, unsigned char* out, std::size_t ds) {
        auto load = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i * ss)); };
        const __m128i b0 = _mm_unpacklo_epi8(load(0), load(1));
        const __m128i b1 = _mm_unpacklo_epi8(load(2), load(3));
        const __m128i b2 = _mm_unpacklo_epi8(load(4), load(5));
        const __m128i b3 = _mm_unpacklo_epi8(load(6), load(7));
        const __m128i c0 = _mm_unpacklo_epi16(b0, b1), c1 = _mm_unpackhi_epi16(b0, b1);
        const __m128i c2 = _mm_unpacklo_epi16(b2, b3), c3 = _mm_unpackhi_epi16(b2, b3);
        const __m128i e[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2),
                              _mm_unpacklo_epi32(c1, c3), _mm_unpackhi_epi32(c1, c3)};
        for (int i = 0; i < 4; ++i) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (2 * i) * ds), e[i]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (2 * i + 1) * ds),
                             _mm_unpackhi_epi64(e[i], e[i]));
        }
    }
};

// 4 x 4 pixels of 32 bits.
struct Sse2Block32 {
    static constexpr int kSize = 4;
    static void run(const unsigned char* in, std::size_t ss, unsigned char* out, std::size_t ds) {
        auto load = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * ss)); };
        const __m128i r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3);
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
        const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(t0, t2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ds), _mm_unpackhi_epi64(t0, t2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * ds), _mm_unpacklo_epi64(t1, t3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * ds), _mm_unpackhi_epi64(t1, t3));
    }
};

// 2 x 2 pixels of 64 bits.
struct Sse2Block64 {
    static constexpr int kSize = 2;
    static void run(const unsigned char* in, std::size_t ss, unsigned char* out, std::size_t ds) {
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + ss));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(r0, r1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ds), _mm_unpackhi_epi64(r0, r1));
    }
};
#endif

// Tiled transposition with Block for the pixels of whole blocks left of
// column fastEnd (a multiple of the block size) and scalar copies for the rest.
template <int P, typename Block>
void transposeTiled(const unsigned char* source, std::size_t sourceStride, unsigned char* destination,
                    std::size_t destinationStride, int width, int height, int fastEnd) {
    constexpr int B = Block::kSize;
    constexpr int kTileColumns = std::max(B, kTileBytes / P / B * B);
    const int fastHeight = height - height % B;
    for (int y0 = 0; y0 < height; y0 += kTileRows) {
        const int y1 = std::min(height, y0 + kTileRows);
        const int yFast = std::min(y1, fastHeight);
        for (int x0 = 0; x0 < width; x0 += kTileColumns) {
            const int x1 = std::min(width, x0 + kTileColumns);
            const int xFast = std::max(x0, std::min(x1, fastEnd));
            for (int x = x0; x < xFast; x += B) {
                unsigned char* out = destination + static_cast<std::size_t>(x) * destinationStride;
                const unsigned char* in = source + static_cast<std::size_t>(x) * P;
                for (int y = y0; y < yFast; y += B)
                    Block::run(in + static_cast<std::size_t>(y) * sourceStride, sourceStride,
                               out + static_cast<std::size_t>(y) * P, destinationStride);
            }
            transposeRect<P>(source, sourceStride, destination, destinationStride, xFast, x1, y0, y1);
            transposeRect<P>(source, sourceStride, destination, destinationStride, x0, xFast, yFast, y1);
        }
    }
}

template <int P>
void transposeBytes(const unsigned char* source, std::size_t sourceStride, unsigned char* destination,
                    std::size_t destinationStride, int width, int height) {
#if defined(__SSE2__)
    if (gScalarOnly.load(std::memory_order_relaxed)) {
        // falls through to the scalar blocks
    } else if constexpr (P == 1) {
        transposeTiled<1, Sse2Block8>(source, sourceStride, destination, destinationStride, width, height,
                                      width - width % 8);
        return;
    } else if constexpr (P == 4) {
        transposeTiled<4, Sse2Block32>(source, sourceStride, destination, destinationStride, width, height,
                                       width - width % 4);
        return;
    } else if constexpr (P == 8) {
        transposeTiled<8, Sse2Block64>(source, sourceStride, destination, destinationStride, width, height,
                                       width - width % 2);
        return;
    }
#endif
    constexpr int B = 4;
    transposeTiled<P, ScalarBlock<P, B>>(source, sourceStride, destination, destinationStride, width, height,
                                         width - width % B);
}

#if defined(__x86_64__) || defined(__i386__)
// 24 bits, 4 x 4 pixels at a time: widen to 32-bit lanes, transpose, narrow.
// Each source row is read 16 bytes at a time, so only blocks whose load stays
// inside the row's stride take this path.
__attribute__((target("ssse3"))) void transpose24Ssse3(const unsigned char* source, std::size_t sourceStride,
                                                       unsigned char* destination,
                                                       std::size_t destinationStride, int width, int height) {
    const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    constexpr int kTileColumns = kTileBytes / 3 / 4 * 4;
    const int fastHeight = height - height % 4;
    // The block at x reads bytes 3x .. 3x + 15 of its rows.
    const int loadable = sourceStride >= 16 ? static_cast<int>((sourceStride - 16) / 3) + 1 : 0;
    const int fastEnd = std::min(width - width % 4, loadable - loadable % 4);
    for (int y0 = 0; y0 < height; y0 += kTileRows) {
        const int y1 = std::min(height, y0 + kTileRows);
        const int yFast = std::min(y1, fastHeight);
        for (int x0 = 0; x0 < width; x0 += kTileColumns) {
            const int x1 = std::min(width, x0 + kTileColumns);
            const int xFast = std::max(x0, std::min(x1, fastEnd));
            for (int x = x0; x < xFast; x += 4) {
                unsigned char* outRow = destination + static_cast<std::size_t>(x) * destinationStride;
                const unsigned char* inColumn = source + static_cast<std::size_t>(x) * 3;
                for (int y = y0; y < yFast; y += 4) {
                    const unsigned char* in = inColumn + static_cast<std::size_t>(y) * sourceStride;
                    // (No lambda here: it would not inherit this function's target.)
                    const __m128i r0 =
                        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), widen);
                    const __m128i r1 = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + sourceStride)), widen);
                    const __m128i r2 = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * sourceStride)), widen);
                    const __m128i r3 = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * sourceStride)), widen);
                    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
                    const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
                    const __m128i c[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                                          _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
                    unsigned char* out = outRow + static_cast<std::size_t>(y) * 3;
                    for (int i = 0; i < 4; ++i) {
                        const __m128i packed = _mm_shuffle_epi8(c[i], narrow);
                        unsigned char* o = out + i * destinationStride;
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
                        const int tail = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
                        std::memcpy(o + 8, &tail, 4);
                    }
                }
            }
            transposeRect<3>(source, sourceStride, destination, destinationStride, xFast, x1, y0, y1);
            transposeRect<3>(source, sourceStride, destination, destinationStride, x0, xFast, yFast, y1);
        }
    }
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

void transpose24(const unsigned char* source, std::size_t sourceStride, unsigned char* destination,
                 std::size_t destinationStride, int width, int height) {
#if defined(__x86_64__) || defined(__i386__)
    if (haveSsse3() && !gScalarOnly.load(std::memory_order_relaxed)) {
        transpose24Ssse3(source, sourceStride, destination, destinationStride, width, height);
        return;
    }
#endif
    transposeBytes<3>(source, sourceStride, destination, destinationStride, width, height);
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

#if defined(__SSE2__)
// 16 rows of 16 bytes, transposed in place: afterwards v[c] holds byte c of
// every row, row r in byte r.
inline void transposeBytes16x16(__m128i v[16]) {
    __m128i a[16];
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi8(v[2 * i], v[2 * i + 1]);
        a[i + 8] = _mm_unpackhi_epi8(v[2 * i], v[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        v[i + 4] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
        v[i + 8] = _mm_unpacklo_epi16(a[2 * i + 8], a[2 * i + 9]);
        v[i + 12] = _mm_unpackhi_epi16(a[2 * i + 8], a[2 * i + 9]);
    }
    for (int i = 0; i < 2; ++i) {
        for (int g = 0; g < 4; ++g) {
            a[4 * g + i] = _mm_unpacklo_epi32(v[4 * g + 2 * i], v[4 * g + 2 * i + 1]);
            a[4 * g + i + 2] = _mm_unpackhi_epi32(v[4 * g + 2 * i], v[4 * g + 2 * i + 1]);
        }
    }
    // a[4g + k] now holds rows grouped by four; the last step joins the halves.
    for (int g = 0; g < 4; ++g) {
        v[4 * g + 0] = _mm_unpacklo_epi64(a[4 * g + 0], a[4 * g + 1]);
        v[4 * g + 1] = _mm_unpackhi_epi64(a[4 * g + 0], a[4 * g + 1]);
        v[4 * g + 2] = _mm_unpacklo_epi64(a[4 * g + 2], a[4 * g + 3]);
        v[4 * g + 3] = _mm_unpackhi_epi64(a[4 * g + 2], a[4 * g + 3]);
    }
}

// 1 bit, 16 source rows from in by 16 source bytes: 128 destination rows from
// out, two bytes each. The rows go into the transposition in the order 7 .. 0,
// 15 .. 8, so that each byte of a mask of the sign bits comes out with its
// first row in the most significant bit, as the destination wants it.
inline void transposeBits16x128(const unsigned char* in, std::size_t ss, unsigned char* out, std::size_t ds) {
    __m128i v[16];
    for (int r = 0; r < 16; ++r) {
        const int row = (r < 8 ? 7 - r : 23 - r);
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + static_cast<std::size_t>(row) * ss));
    }
    transposeBytes16x16(v);
    for (int c = 0; c < 16; ++c) {
        __m128i bits = v[c];
        unsigned char* o = out + static_cast<std::size_t>(8 * c) * ds;
        for (int j = 0; j < 8; ++j, o += ds) {
            const uint16_t mask = static_cast<uint16_t>(_mm_movemask_epi8(bits));
            std::memcpy(o, &mask, 2);
            bits = _mm_add_epi8(bits, bits);
        }
    }
}
#endif

// 1 bit: eight source rows by one source byte make eight destination rows by
// one destination byte. Rows beyond the height count as 0, so the bits beyond
// the new width come out 0; source bits beyond the width fall into
// destination rows that do not exist and are dropped.
void transpose1(const unsigned char* source, std::size_t sourceStride, unsigned char* destination,
                std::size_t destinationStride, int width, int height) {
    const int sourceBytes = (width + 7) / 8;
    const int destinationBytes = (height + 7) / 8;
    constexpr int kBlockRows = kTileRows / 8;
    constexpr int kByteColumns = 16;
    for (int by0 = 0; by0 < destinationBytes; by0 += kBlockRows) {
        const int by1 = std::min(destinationBytes, by0 + kBlockRows);
        for (int bx0 = 0; bx0 < sourceBytes; bx0 += kByteColumns) {
            const int bx1 = std::min(sourceBytes, bx0 + kByteColumns);
#if defined(__SSE2__)
            // 16 whole bytes whose 128 destination rows all exist.
            const bool wide =
                bx1 - bx0 == kByteColumns && 8 * bx1 <= width && !gScalarOnly.load(std::memory_order_relaxed);
#endif
            for (int by = by0; by < by1; ++by) {
                const int y = by * 8;
                const unsigned char* in = source + static_cast<std::size_t>(y) * sourceStride;
#if defined(__SSE2__)
                if (wide && by + 1 < by1 && y + 16 <= height) {
                    transposeBits16x128(in + bx0, sourceStride,
                                        destination + static_cast<std::size_t>(8 * bx0) * destinationStride +
                                            by,
                                        destinationStride);
                    ++by;
                    continue;
                }
#endif
                const bool fullRows = y + 8 <= height;
                for (int bx = bx0; bx < bx1; ++bx) {
                    uint64_t block = 0;
                    if (fullRows) {
                        for (int i = 0; i < 8; ++i)
                            block = block << 8 | in[static_cast<std::size_t>(i) * sourceStride + bx];
                    } else {
                        for (int i = 0; i < 8; ++i)
                            block =
                                block << 8 |
                                (y + i < height ? in[static_cast<std::size_t>(i) * sourceStride + bx] : 0);
                    }
                    block = transposeBits8x8(block);
                    const int x = bx * 8;
                    const int columns = std::min(8, width - x);
                    unsigned char* out = destination + static_cast<std::size_t>(x) * destinationStride + by;
                    if (columns == 8) {
                        for (int i = 0; i < 8; ++i)
                            out[static_cast<std::size_t>(i) * destinationStride] =
                                static_cast<unsigned char>(block >> (56 - 8 * i));
                    } else {
                        for (int i = 0; i < columns; ++i)
                            out[static_cast<std::size_t>(i) * destinationStride] =
                                static_cast<unsigned char>(block >> (56 - 8 * i));
                    }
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
//
// Row pair p (source rows 2p, 2p + 1), source bytes [bxa, bxb).
void transposePair4(const unsigned char* source, std::size_t sourceStride, unsigned char* destination,
                    std::size_t destinationStride, int width, int height, int p, int bxa, int bxb) {
    const unsigned char* in0 = source + static_cast<std::size_t>(2 * p) * sourceStride;
    const bool pair = 2 * p + 1 < height;
    const unsigned char* in1 = in0 + sourceStride;
    unsigned char* out = destination + static_cast<std::size_t>(2 * bxa) * destinationStride + p;
    const int full = std::min(bxb, width / 2); // bytes whose second pixel exists
    int bx = bxa;
    for (; bx < full; ++bx, out += 2 * destinationStride) {
        const unsigned e = in0[bx];
        const unsigned f = pair ? in1[bx] : 0;
        out[0] = static_cast<unsigned char>((e & 0xF0) | (f >> 4));
        out[destinationStride] = static_cast<unsigned char>(((e & 0x0F) << 4) | (f & 0x0F));
    }
    if (bx < bxb) { // the last byte of an odd width: its second pixel does not exist
        const unsigned e = in0[bx];
        const unsigned f = pair ? in1[bx] : 0;
        out[0] = static_cast<unsigned char>((e & 0xF0) | (f >> 4));
    }
}

#if defined(__SSE2__)
// 4 bits, 8 source rows from in by 8 source bytes: 16 destination rows from
// out, four bytes each. The bytes are transposed as for 8 bits; then each
// 16-bit lane holds the bytes of two neighbouring rows, whose nibbles make one
// destination byte of each of the two destination rows.
inline void transposeNibbles8x16(const unsigned char* in, std::size_t ss, unsigned char* out,
                                 std::size_t ds) {
    auto load = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i * ss)); };
    const __m128i b0 = _mm_unpacklo_epi8(load(0), load(1));
    const __m128i b1 = _mm_unpacklo_epi8(load(2), load(3));
    const __m128i b2 = _mm_unpacklo_epi8(load(4), load(5));
    const __m128i b3 = _mm_unpacklo_epi8(load(6), load(7));
    const __m128i c0 = _mm_unpacklo_epi16(b0, b1), c1 = _mm_unpackhi_epi16(b0, b1);
    const __m128i c2 = _mm_unpacklo_epi16(b2, b3), c3 = _mm_unpackhi_epi16(b2, b3);
    const __m128i e[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2), _mm_unpacklo_epi32(c1, c3),
                          _mm_unpackhi_epi32(c1, c3)};
    const __m128i lowNibble = _mm_set1_epi16(0x000F);
    const __m128i highNibble = _mm_set1_epi16(0x00F0);
    for (int i = 0; i < 4; ++i) {
        // Lane k: byte of row 2k (low half) and of row 2k + 1 (high half).
        const __m128i lane = e[i];
        const __m128i high =
            _mm_or_si128(_mm_and_si128(lane, highNibble), _mm_and_si128(_mm_srli_epi16(lane, 12), lowNibble));
        const __m128i low = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(lane, lowNibble), 4),
                                         _mm_and_si128(_mm_srli_epi16(lane, 8), lowNibble));
        const __m128i highBytes = _mm_packus_epi16(high, high);
        const __m128i lowBytes = _mm_packus_epi16(low, low);
        // Source byte 2i gives destination rows 4i, 4i + 1; byte 2i + 1 rows 4i + 2, 4i + 3.
        const int h0 = _mm_cvtsi128_si32(highBytes), h1 = _mm_cvtsi128_si32(_mm_srli_si128(highBytes, 4));
        const int l0 = _mm_cvtsi128_si32(lowBytes), l1 = _mm_cvtsi128_si32(_mm_srli_si128(lowBytes, 4));
        unsigned char* o = out + static_cast<std::size_t>(4 * i) * ds;
        std::memcpy(o, &h0, 4);
        std::memcpy(o + ds, &l0, 4);
        std::memcpy(o + 2 * ds, &h1, 4);
        std::memcpy(o + 3 * ds, &l1, 4);
    }
}
#endif

// Within a tile the source is read along its rows, and the destination rows
// written stay in the cache.
void transpose4(const unsigned char* source, std::size_t sourceStride, unsigned char* destination,
                std::size_t destinationStride, int width, int height) {
    const int sourceBytes = (width + 1) / 2;
    const int destinationBytes = (height + 1) / 2;
    constexpr int kPairRows = kTileRows / 2;
    constexpr int kByteColumns = 64;
#if defined(__SSE2__)
    const bool blocks = !gScalarOnly.load(std::memory_order_relaxed);
#endif
    for (int p0 = 0; p0 < destinationBytes; p0 += kPairRows) {
        const int p1 = std::min(destinationBytes, p0 + kPairRows);
        for (int bx0 = 0; bx0 < sourceBytes; bx0 += kByteColumns) {
            const int bx1 = std::min(sourceBytes, bx0 + kByteColumns);
            for (int p = p0; p < p1;) {
#if defined(__SSE2__)
                // Four whole row pairs, and blocks of 8 bytes whose 16 destination rows exist.
                if (blocks && p + 4 <= p1 && 2 * p + 8 <= height) {
                    const unsigned char* in = source + static_cast<std::size_t>(2 * p) * sourceStride;
                    int bx = bx0;
                    for (; bx + 8 <= bx1 && 2 * (bx + 8) <= width; bx += 8)
                        transposeNibbles8x16(in + bx, sourceStride,
                                             destination +
                                                 static_cast<std::size_t>(2 * bx) * destinationStride + p,
                                             destinationStride);
                    for (int q = p; q < p + 4; ++q)
                        transposePair4(source, sourceStride, destination, destinationStride, width, height, q,
                                       bx, bx1);
                    p += 4;
                    continue;
                }
#endif
                transposePair4(source, sourceStride, destination, destinationStride, width, height, p, bx0,
                               bx1);
                ++p;
            }
        }
    }
}

// Maps the destination's pages in address order before the transposition
// writes them in its scattered order; the system serves a fresh block much
// faster that way. The bytes touched are written again afterwards or are row
// padding.
void touchPages(unsigned char* destination, std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    volatile unsigned char* p = destination;
    for (std::size_t i = 0; i < bytes; i += kPage)
        p[i] = 0;
}

} // namespace

void setPixelTransformsScalarOnly(bool scalarOnly) {
    gScalarOnly.store(scalarOnly, std::memory_order_relaxed);
}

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
template <typename Reflect> bool withWorkRow(const KezHeader& header, void* pixels, Reflect reflect) {
    if (header.width <= 0 || header.height <= 0)
        return true;
    const std::size_t stride = pixelRowStride(header.width, header.bpp);
    if (stride == 0)
        return true; // no bytes to move
    if (stride > static_cast<std::size_t>(INT32_MAX))
        return false;
    const KezmemBlock work(static_cast<unsigned char*>(kezmem_malloc(static_cast<int32_t>(stride))));
    if (!work)
        return false;
    return reflect(header, pixels, work.get());
}

} // namespace

bool reflectVertical(const KezHeader& header, void* pixels) {
    return withWorkRow(header, pixels,
                       [](const KezHeader& h, void* p, void* w) { return reflectVertical(h, p, w); });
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
    const int bpp = header.bpp;
    if (bpp != 1 && bpp != 4 && pixelBytes(bpp) == 0)
        return;
    touchPages(out, destinationStride * static_cast<std::size_t>(width));
    switch (bpp) {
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
        transpose24(in, sourceStride, out, destinationStride, width, height);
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
