// GpiDrawBits: bottom-up bitmaps of every depth into a BGRA surface, with
// stretching by stepping. The unscaled 24- and 32-bit rows are the hot path
// of the viewer and run close to memory speed.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ps.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PM_HAVE_X86 1
#endif

namespace pm {

namespace {

constexpr uint32_t kOpaque = 0xFF000000;
constexpr LONG kMaxSide = 1 << 20;
constexpr LONG kStreamPels = 512;
// Blits of at least this many pels are drawn in kBands bands by the caller
// and up to kMaxHelpers helper threads.
constexpr int64_t kParallelPels = 512 * 1024;
constexpr int kBands = 16;
constexpr unsigned kMaxHelpers = 3;

unsigned workerCount() {
    static const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    return n;
}

inline uint32_t bgr(uint8_t b, uint8_t g, uint8_t r) {
    return kOpaque | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

inline uint32_t fetch(const SourceBits& s, const uint8_t* row, LONG x, uint32_t fore, uint32_t back) {
    switch (s.bitCount) {
    case 1: {
        unsigned bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
        if (s.monoUsesColors)
            return bit ? back : fore;
        return s.palette[bit];
    }
    case 4:
        return s.palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
    case 8:
        return s.palette[row[x]];
    case 24: {
        const uint8_t* p = row + 3 * static_cast<size_t>(x);
        return bgr(p[0], p[1], p[2]);
    }
    case 32: {
        const uint8_t* p = row + 4 * static_cast<size_t>(x);
        return bgr(p[0], p[1], p[2]);
    }
    case 48: {
        const uint8_t* p = row + 6 * static_cast<size_t>(x);
        return bgr(p[1], p[3], p[5]);
    }
    default: { // 64
        const uint8_t* p = row + 8 * static_cast<size_t>(x);
        return bgr(p[1], p[3], p[5]);
    }
    }
}

void row24Scalar(const uint8_t* in, uint32_t* out, LONG count) {
    for (LONG k = 0; k < count; ++k, in += 3)
        out[k] = bgr(in[0], in[1], in[2]);
}

#ifdef PM_HAVE_X86
__attribute__((target("ssse3"))) void row24Ssse3(const uint8_t* in, uint32_t* out, LONG count) {
    const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(kOpaque));
    LONG k = 0;
    // Each step reads 16 bytes and uses 12, so stop while 16 remain readable.
    for (; k + 6 <= count; k += 4, in += 12) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        v = _mm_or_si128(_mm_shuffle_epi8(v, shuffle), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
    }
    row24Scalar(in, out + k, count - k);
}

__attribute__((target("avx2"))) void row24Avx2(const uint8_t* in, uint32_t* out, LONG count) {
    const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                             -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(kOpaque));
    LONG k = 0;
    // Long rows bypass the cache on the way out (the surface is far larger
    // than it); the stores then need 32-byte alignment.
    const bool stream = count >= kStreamPels;
    if (stream) {
        LONG head = static_cast<LONG>(((32 - (reinterpret_cast<uintptr_t>(out) & 31)) & 31) / 4);
        if ((reinterpret_cast<uintptr_t>(out) & 3) == 0 && head < count) {
            row24Scalar(in, out, head);
            k = head;
            in += 3 * head;
        }
    }
    const bool aligned = stream && (reinterpret_cast<uintptr_t>(out + k) & 31) == 0;
    // Eight pels from one 32-byte load: the permutation puts bytes 0-11 in
    // the low lane and 12-23 in the high one. The load reads 8 bytes past
    // the pels, so stop while 11 pels remain.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    for (; k + 11 <= count; k += 8, in += 24) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        v = _mm256_permutevar8x32_epi32(v, lanes);
        v = _mm256_or_si256(_mm256_shuffle_epi8(v, shuffle), alpha);
        if (aligned)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + k), v);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), v);
    }
    if (aligned)
        _mm_sfence();
    row24Ssse3(in, out + k, count - k);
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

void row24(const uint8_t* in, uint32_t* out, LONG count) {
#ifdef PM_HAVE_X86
    if (haveAvx2()) {
        row24Avx2(in, out, count);
        return;
    }
    if (haveSsse3()) {
        row24Ssse3(in, out, count);
        return;
    }
#endif
    row24Scalar(in, out, count);
}

void row32(const uint8_t* in, uint32_t* out, LONG count) {
    for (LONG k = 0; k < count; ++k) {
        uint32_t v;
        std::memcpy(&v, in + 4 * static_cast<size_t>(k), 4);
        out[k] = v | kOpaque;
    }
}

// One unscaled span: source pels sx .. sx + count - 1 of row.
void convertSpan(const SourceBits& s, const uint8_t* row, LONG sx, LONG count, uint32_t* out, uint32_t fore,
                 uint32_t back) {
    switch (s.bitCount) {
    case 24:
        row24(row + 3 * static_cast<size_t>(sx), out, count);
        return;
    case 32:
        row32(row + 4 * static_cast<size_t>(sx), out, count);
        return;
    case 8:
        for (LONG k = 0; k < count; ++k)
            out[k] = s.palette[row[sx + k]];
        return;
    default:
        for (LONG k = 0; k < count; ++k)
            out[k] = fetch(s, row, sx + k, fore, back);
    }
}

} // namespace

bool readBitmapHeader(const BITMAPINFO2* info, const void* bits, SourceBits& out) {
    if (!info || !bits)
        return false;
    ULONG cbFix = info->cbFix;
    if (cbFix < 16 || cbFix > sizeof(BITMAPINFOHEADER2))
        return false;
    LONG cx = static_cast<LONG>(info->cx), cy = static_cast<LONG>(info->cy);
    if (info->cx == 0 || info->cy == 0 || info->cx > kMaxSide || info->cy > kMaxSide)
        return false;
    if (info->cPlanes > 1)
        return false;
    int bc = info->cBitCount;
    if (bc != 1 && bc != 4 && bc != 8 && bc != 24 && bc != 32 && bc != 48 && bc != 64)
        return false;
    if (cbFix >= 20 && info->ulCompression != 0)
        return false;
    out.bits = static_cast<const uint8_t*>(bits);
    out.width = cx;
    out.height = cy;
    out.bitCount = bc;
    out.stride = static_cast<ptrdiff_t>(((static_cast<uint64_t>(cx) * bc + 31) / 32) * 4);
    out.monoUsesColors = true;
    std::fill(std::begin(out.palette), std::end(out.palette), kOpaque);
    if (bc <= 8) {
        ULONG entries = 1u << bc;
        if (cbFix >= 40 && info->cclrUsed != 0 && info->cclrUsed < entries)
            entries = info->cclrUsed;
        const RGB2* table = reinterpret_cast<const RGB2*>(reinterpret_cast<const uint8_t*>(info) + cbFix);
        for (ULONG i = 0; i < entries; ++i)
            out.palette[i] = bgr(table[i].bBlue, table[i].bGreen, table[i].bRed);
    }
    return true;
}

// Large areas are split into bands of rows that helper threads and the
// caller take one at a time; every pel is computed the same way, so the
// result does not depend on who draws what. The caller waits only for the
// bands, never for a helper to be scheduled: on a busy machine it simply
// draws most bands itself. A helper that comes too late finds no band and
// touches nothing of the caller's.
struct BandJob {
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    int total = 0;
    std::function<void(int)> draw;
    std::mutex mutex;
    std::condition_variable finished;
};

void runBands(const std::shared_ptr<BandJob>& job) {
    for (;;) {
        int band = job->next.fetch_add(1);
        if (band >= job->total)
            return;
        job->draw(band);
        if (job->done.fetch_add(1) + 1 == job->total) {
            std::lock_guard lock(job->mutex);
            job->finished.notify_all();
        }
    }
}

template <typename DrawRows> void drawInBands(const RECTL& i, LONG rows, DrawRows& drawRows) {
    auto job = std::make_shared<BandJob>();
    job->total = kBands;
    job->draw = [&](int band) {
        LONG from = i.yBottom + static_cast<LONG>(int64_t(rows) * band / kBands);
        LONG to = i.yBottom + static_cast<LONG>(int64_t(rows) * (band + 1) / kBands);
        drawRows(i, from, to);
    };
    unsigned helpers = std::min<unsigned>(kMaxHelpers, workerCount() - 1);
    for (unsigned h = 0; h < helpers; ++h) {
        try {
            std::thread([job] { runBands(job); }).detach();
        } catch (const std::system_error&) {
            break; // no thread to be had: the caller draws the rest
        }
    }
    runBands(job);
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load() == job->total; });
}

void blitBits(Target& t, const SourceBits& s, const RECTL& dst, const RECTL& src, uint32_t fore,
              uint32_t back) {
    // Sizes in 64 bits: the corners may lie far outside the surface.
    const int64_t tw = int64_t(dst.xRight) - dst.xLeft + 1, th = int64_t(dst.yTop) - dst.yBottom + 1;
    const int64_t sw = int64_t(src.xRight) - src.xLeft, sh = int64_t(src.yTop) - src.yBottom;
    if (tw <= 0 || th <= 0 || sw <= 0 || sh <= 0)
        return;
    const bool unscaledX = tw == sw;
    RECTL box = t.surface->rect();
    box.xLeft = static_cast<LONG>(std::max<int64_t>(box.xLeft, dst.xLeft));
    box.yBottom = static_cast<LONG>(std::max<int64_t>(box.yBottom, dst.yBottom));
    box.xRight = static_cast<LONG>(std::min<int64_t>(box.xRight, int64_t(dst.xRight) + 1));
    box.yTop = static_cast<LONG>(std::min<int64_t>(box.yTop, int64_t(dst.yTop) + 1));
    if (empty(box))
        return;
    // The column map covers only the visible columns, never the whole target.
    std::vector<LONG> xmap;
    if (!unscaledX) {
        xmap.resize(static_cast<size_t>(box.xRight - box.xLeft));
        for (LONG x = box.xLeft; x < box.xRight; ++x)
            xmap[x - box.xLeft] = src.xLeft + static_cast<LONG>((int64_t(x) - dst.xLeft) * sw / tw);
    }
    auto drawRows = [&](const RECTL& i, LONG yFrom, LONG yTo) {
        LONG count = i.xRight - i.xLeft;
        for (LONG y = yFrom; y < yTo; ++y) {
            int64_t ty = int64_t(y) - dst.yBottom;
            LONG sy = src.yBottom + static_cast<LONG>(th == sh ? ty : ty * sh / th);
            const uint8_t* row = s.bits + static_cast<ptrdiff_t>(sy) * s.stride;
            uint32_t* out = t.surface->row(y) + i.xLeft;
            if (unscaledX) {
                convertSpan(s, row, src.xLeft + static_cast<LONG>(int64_t(i.xLeft) - dst.xLeft), count, out,
                            fore, back);
            } else {
                const LONG* map = xmap.data() + (i.xLeft - box.xLeft);
                for (LONG k = 0; k < count; ++k)
                    out[k] = fetch(s, row, map[k], fore, back);
            }
        }
    };
    for (const RECTL& c : t.clip) {
        RECTL i = intersect(box, c);
        if (empty(i))
            continue;
        const int64_t pels = int64_t(i.xRight - i.xLeft) * (i.yTop - i.yBottom);
        const LONG rows = i.yTop - i.yBottom;
        if (pels < kParallelPels || workerCount() < 2 || rows < 2 * kBands) {
            drawRows(i, i.yBottom, i.yTop);
            continue;
        }
        drawInBands(i, rows, drawRows);
    }
}

} // namespace pm

using namespace pm;

extern "C" {

LONG APIENTRY GpiDrawBits(HPS hps, PVOID pBits, PBITMAPINFO2 pbmiInfoTable, LONG lCount, PPOINTL aptlPoints,
                          LONG lRop, ULONG flOptions) {
    if (lCount != 4 || !aptlPoints || lRop != ROP_SRCCOPY || flOptions > BBO_IGNORE)
        return GPI_ERROR;
    SourceBits src;
    if (!readBitmapHeader(pbmiInfoTable, pBits, src))
        return GPI_ERROR;
    RECTL s{aptlPoints[2].x, aptlPoints[2].y, aptlPoints[3].x, aptlPoints[3].y};
    if (s.xLeft < 0 || s.yBottom < 0 || s.xRight > src.width || s.yTop > src.height || empty(s))
        return GPI_ERROR;
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps)
        return GPI_ERROR;
    Target t;
    if (!resolveTarget(*ps, t))
        return GPI_ERROR;
    RECTL d{clampCoord(aptlPoints[0].x) + t.origin.x, clampCoord(aptlPoints[0].y) + t.origin.y,
            clampCoord(aptlPoints[1].x) + t.origin.x, clampCoord(aptlPoints[1].y) + t.origin.y};
    if (d.xRight < d.xLeft || d.yTop < d.yBottom)
        return GPI_ERROR;
    uint32_t fore = ps->attrs.color == CLR_DEFAULT ? 0xFF000000 : resolveColor(*ps, ps->attrs.color);
    uint32_t back = ps->attrs.backColor == CLR_DEFAULT ? 0xFFFFFFFF : resolveColor(*ps, ps->attrs.backColor);
    blitBits(t, src, d, s, fore, back);
    return GPI_OK;
}

} // extern "C"
