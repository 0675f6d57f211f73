// The AVX2 passes: eight single-precision lanes. This file alone is compiled
// for AVX2 (without FMA, so products and sums round as in the SSE2 passes);
// it is only called after the processor has reported AVX2. Everything in it
// has internal linkage, so no AVX2 code can stand in for a function that other
// files call.
#include "render/ResamplePasses.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <climits>
#include <cstring>
#include <new>
#include <type_traits>

#include "render/kezmem.h"

namespace {

struct V {
    static constexpr int N = 8;
    using F = __m256;

    static F zero() { return _mm256_setzero_ps(); }
    static F set1(float x) { return _mm256_set1_ps(x); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F loadf(const float* p) { return _mm256_loadu_ps(p); }
    static void storef(float* p, F v) { _mm256_storeu_ps(p, v); }

    // Reads exactly 8 bytes, nothing beyond them. The widening is unsigned: 200 stays 200, where a
    // signed one would give -56.
    static F load_u8(const uint8_t* p) {
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    // Reads 16 bytes. The detour through 32-bit integers loses nothing, as a float holds every
    // value up to 65535 exactly.
    static F load_u16(const uint16_t* p) {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    // out[i] receives samples 8 * i to 8 * i + 7. All 32 bytes are read, so the caller must have
    // that many left.
    static void load4_u8(const uint8_t* p, F out[4]) {
        out[0] = load_u8(p);
        out[1] = load_u8(p + 8);
        out[2] = load_u8(p + 16);
        out[3] = load_u8(p + 24);
    }
    static void load4_u16(const uint16_t* p, F out[4]) {
        out[0] = load_u16(p);
        out[1] = load_u16(p + 8);
        out[2] = load_u16(p + 16);
        out[3] = load_u16(p + 24);
    }

    // Rounds halves up, then clamps, then converts. The clamp must precede the conversion, which
    // turns anything beyond the 32-bit range into the most negative integer; a later clamp would
    // make that 0 instead of the maximum. With a maximum of 255, 99.5 gives 100, 300 gives 255 and
    // -3 gives 0. NaN gives 0 too, because max_ps returns its second operand for it.
    static __m256i roundClamp(F v, F maxValue) {
        F r = _mm256_add_ps(v, _mm256_set1_ps(0.5f));
        r = _mm256_min_ps(_mm256_max_ps(r, _mm256_setzero_ps()), maxValue);
        return _mm256_cvttps_epi32(r);
    }
    static void store4_u8(uint8_t* p, const F v[4]) {
        F m = _mm256_set1_ps(255.0f);
        // The packs work within 128-bit halves; the permutation restores order.
        __m256i ab = _mm256_packs_epi32(roundClamp(v[0], m), roundClamp(v[1], m));
        __m256i cd = _mm256_packs_epi32(roundClamp(v[2], m), roundClamp(v[3], m));
        __m256i bytes = _mm256_packus_epi16(ab, cd);
        // Calling the inputs a to d, the 32-bit groups now stand as a0-3, b0-3, c0-3, d0-3, then
        // a4-7, b4-7, c4-7, d4-7. Taking groups 0, 4, 1, 5 and so on puts both halves of a first,
        // then those of b, c and d.
        bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), bytes);
    }
    static void store_u8(uint8_t* p, F v) {
        __m256i i = roundClamp(v, _mm256_set1_ps(255.0f));
        // Packing the two halves with the 128-bit instruction keeps the lanes in order, so no
        // permutation is needed here.
        __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    }
    static void store4_u16(uint16_t* p, const F v[4]) {
        F m = _mm256_set1_ps(65535.0f);
        // 0xD8 picks the 64-bit groups 0, 2, 1, 3, which turns a0-3, b0-3, a4-7, b4-7 into a0-7,
        // b0-7.
        __m256i ab =
            _mm256_permute4x64_epi64(_mm256_packus_epi32(roundClamp(v[0], m), roundClamp(v[1], m)), 0xD8);
        __m256i cd =
            _mm256_permute4x64_epi64(_mm256_packus_epi32(roundClamp(v[2], m), roundClamp(v[3], m)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), ab);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16), cd);
    }
    static void store_u16(uint16_t* p, F v) {
        __m256i i = roundClamp(v, _mm256_set1_ps(65535.0f));
        __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), w);
    }
    // Neither rounds nor clamps to the nearest level: v must already hold whole numbers in 0 ...
    // 255, as trunc and clamp can deliver. A fraction is simply dropped, 99.9 being stored as 99.
    static void storeExact_u8(uint8_t* p, F v) {
        __m256i i = _mm256_cvttps_epi32(v);
        __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    }
    static void storeExact_u16(uint16_t* p, F v) {
        __m256i i = _mm256_cvttps_epi32(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1)));
    }
    // Drops the fraction towards zero. The value passes through a 32-bit integer, so it must lie
    // within that range.
    static F trunc(F v) { return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(v)); }
    static F clamp(F v, F maxValue) { return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), maxValue); }
    // N consecutive vectors from p, transposed; the loads are kept apart
    // from the array so that the compiler does not turn them into a copy.
    static void loadTransposed(const float* p, F r[N]) {
        // Reads 64 floats; r[k] collects element k of each vector. With p holding 0 ... 63, r[1]
        // becomes 1, 9, 17 and so on to 57.
        F x0 = loadf(p), x1 = loadf(p + 8), x2 = loadf(p + 16), x3 = loadf(p + 24);
        F x4 = loadf(p + 32), x5 = loadf(p + 40), x6 = loadf(p + 48), x7 = loadf(p + 56);
        transpose8(x0, x1, x2, x3, x4, x5, x6, x7, r);
    }
    // Works in place because the eight vectors are passed by value before r is written.
    static void transpose(F r[N]) { transpose8(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r); }
    static void transpose8(F x0, F x1, F x2, F x3, F x4, F x5, F x6, F x7, F r[N]) {
        __m256 t0 = _mm256_unpacklo_ps(x0, x1);
        __m256 t1 = _mm256_unpackhi_ps(x0, x1);
        __m256 t2 = _mm256_unpacklo_ps(x2, x3);
        __m256 t3 = _mm256_unpackhi_ps(x2, x3);
        __m256 t4 = _mm256_unpacklo_ps(x4, x5);
        __m256 t5 = _mm256_unpackhi_ps(x4, x5);
        __m256 t6 = _mm256_unpacklo_ps(x6, x7);
        __m256 t7 = _mm256_unpackhi_ps(x6, x7);
        // The unpacks paired elements of two rows; these shuffles join two pairs into four rows,
        // still separately in each 128-bit half. u0 holds element 0 of rows 0 to 3 in its low half
        // and element 4 in its high half.
        __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
        __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
        __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
        __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
        __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        // 0x20 joins the low halves of two vectors, giving elements 0 to 3 of all eight rows; 0x31
        // joins the high halves for elements 4 to 7.
        r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
        r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
        r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
        r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
        r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
        r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
        r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
        r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
    }
};

#include "render/ResampleSimd.inc"

} // namespace

ScaleResult verticalPassAvx2(const ScaleImage* source, const ContributionList* lists, ScaleImage* target) {
    return verticalPassSimd(source, lists, target);
}

ScaleResult horizontalPassAvx2(const ScaleImage* source, const ContributionList* lists, ScaleImage* target) {
    return horizontalPassSimd(source, lists, target, nullptr);
}

ScaleResult horizontalPassAvx2WithScratch(const ScaleImage* source, const ContributionList* lists,
                                          ScaleImage* target, void* scratch) {
    return horizontalPassSimd(source, lists, target, scratch);
}

int64_t horizontalScratchAvx2(int32_t bitsPerPixel, int32_t sourceWidth, int32_t targetWidth) {
    return horizontalScratch(bitsPerPixel, sourceWidth, targetWidth);
}

#else

// Built without AVX2 support (another architecture or compiler): the driver
// never selects these, but they stay correct.
ScaleResult verticalPassAvx2(const ScaleImage* source, const ContributionList* lists, ScaleImage* target) {
    return verticalPassSse(source, lists, target);
}

ScaleResult horizontalPassAvx2(const ScaleImage* source, const ContributionList* lists, ScaleImage* target) {
    return horizontalPassSse(source, lists, target);
}

ScaleResult horizontalPassAvx2WithScratch(const ScaleImage* source, const ContributionList* lists,
                                          ScaleImage* target, void*) {
    return horizontalPassSse(source, lists, target);
}

// The fallback above ignores the caller's buffer, so it asks for no bytes.
int64_t horizontalScratchAvx2(int32_t, int32_t, int32_t) {
    return 0;
}

#endif
