// The SSE2 passes: four single-precision lanes. SSE2 is part of every x86-64
// processor, so this file needs no extra instruction-set flags.
#include "render/ResamplePasses.h"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include <climits>
#include <cstring>
#include <new>
#include <type_traits>

#include "render/kezmem.h"

namespace {

struct V {
    static constexpr int N = 4;
    using F = __m128;

    static F zero() { return _mm_setzero_ps(); }
    static F set1(float x) { return _mm_set1_ps(x); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F loadf(const float* p) { return _mm_loadu_ps(p); }
    static void storef(float* p, F v) { _mm_storeu_ps(p, v); }

    // Reads only 4 bytes, through memcpy since p may have any alignment. SSE2 has no direct
    // byte-to-integer widening, so interleaving with zero is done twice, 8 to 16 and 16 to 32
    // bits; the zeros keep the values unsigned.
    static F load_u8(const uint8_t* p) {
        int32_t word;
        std::memcpy(&word, p, 4);
        __m128i z = _mm_setzero_si128();
        __m128i b = _mm_cvtsi32_si128(word);
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, z), z));
    }
    static F load_u16(const uint16_t* p) {
        __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, _mm_setzero_si128()));
    }
    // Loads 16 bytes at once and splits them, low half before high half, so that out[0] to out[3]
    // follow the order in memory.
    static void load4_u8(const uint8_t* p, F out[4]) {
        __m128i z = _mm_setzero_si128();
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i lo = _mm_unpacklo_epi8(b, z);
        __m128i hi = _mm_unpackhi_epi8(b, z);
        out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z));
        out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z));
        out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z));
        out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z));
    }
    static void load4_u16(const uint16_t* p, F out[4]) {
        __m128i z = _mm_setzero_si128();
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(a, z));
        out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(a, z));
        out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(b, z));
        out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(b, z));
    }

    // trunc(v + 0.5) clamped to 0 ... maxValue; clamping before the
    // truncation gives the same integers.
    static __m128i roundClamp(F v, F maxValue) {
        // Values beyond the 32-bit range must be caught before the conversion, which would turn
        // them into the most negative integer. NaN becomes 0, because max_ps returns its second
        // operand for it; swapping the operands would let it through.
        F r = _mm_add_ps(v, _mm_set1_ps(0.5f));
        r = _mm_min_ps(_mm_max_ps(r, _mm_setzero_ps()), maxValue);
        return _mm_cvttps_epi32(r);
    }
    // 0 ... 65535 in 32-bit lanes to 16 bits (SSE2 packs only with signed saturation).
    static __m128i pack_u16(__m128i a, __m128i b) {
        // Shifting the range down by 32768 makes it fit the signed pack, and flipping the top bit
        // shifts it back. 65535 becomes 32767, is packed unchanged and ends as 0xFFFF; 0 becomes
        // -32768 and ends as 0. Without the shift, 40000 would saturate to 32767.
        const __m128i bias32 = _mm_set1_epi32(32768);
        const __m128i bias16 = _mm_set1_epi16(-32768);
        return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias32), _mm_sub_epi32(b, bias32)), bias16);
    }
    static void store4_u8(uint8_t* p, const F v[4]) {
        F m = _mm_set1_ps(255.0f);
        __m128i lo = _mm_packs_epi32(roundClamp(v[0], m), roundClamp(v[1], m));
        __m128i hi = _mm_packs_epi32(roundClamp(v[2], m), roundClamp(v[3], m));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
    }
    static void store_u8(uint8_t* p, F v) {
        __m128i i = roundClamp(v, _mm_set1_ps(255.0f));
        // Only the low 4 bytes are stored, so what fills the upper part of the packs does not
        // matter.
        __m128i b = _mm_packus_epi16(_mm_packs_epi32(i, i), _mm_setzero_si128());
        int32_t word = _mm_cvtsi128_si32(b);
        std::memcpy(p, &word, 4);
    }
    static void store4_u16(uint16_t* p, const F v[4]) {
        F m = _mm_set1_ps(65535.0f);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pack_u16(roundClamp(v[0], m), roundClamp(v[1], m)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8),
                         pack_u16(roundClamp(v[2], m), roundClamp(v[3], m)));
    }
    // Writes 8 bytes; the second copy of i only fills the half that is not stored.
    static void store_u16(uint16_t* p, F v) {
        __m128i i = roundClamp(v, _mm_set1_ps(65535.0f));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), pack_u16(i, i));
    }
    // For values that are already whole and within 0 ... 255: the conversion drops any fraction,
    // with no 0.5 added as in store_u8.
    static void storeExact_u8(uint8_t* p, F v) {
        __m128i i = _mm_cvttps_epi32(v);
        int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, i), i));
        std::memcpy(p, &word, 4);
    }
    // v must be whole and within 0 ... 65535, the range for which pack_u16 is exact.
    static void storeExact_u16(uint16_t* p, F v) {
        __m128i i = _mm_cvttps_epi32(v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), pack_u16(i, i));
    }
    static F trunc(F v) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(v)); }
    // Bounds the value but keeps its fraction, unlike roundClamp.
    static F clamp(F v, F maxValue) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), maxValue); }
    // The macro overwrites its four arguments, so r is both input and result.
    static void transpose(F r[N]) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
    // Reads 16 floats and leaves element k of each group of four in r[k]. With p holding 0 ... 15,
    // r[1] becomes 1, 5, 9, 13.
    static void loadTransposed(const float* p, F r[N]) {
        F x0 = loadf(p), x1 = loadf(p + 4), x2 = loadf(p + 8), x3 = loadf(p + 12);
        _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
        r[0] = x0;
        r[1] = x1;
        r[2] = x2;
        r[3] = x3;
    }
};

#include "render/ResampleSimd.inc"

} // namespace

ScaleResult verticalPassSse(const ScaleImage* source, const ContributionList* lists, ScaleImage* target) {
    return verticalPassSimd(source, lists, target);
}

ScaleResult horizontalPassSse(const ScaleImage* source, const ContributionList* lists, ScaleImage* target) {
    return horizontalPassSimd(source, lists, target, nullptr);
}

ScaleResult horizontalPassSseWithScratch(const ScaleImage* source, const ContributionList* lists,
                                         ScaleImage* target, void* scratch) {
    return horizontalPassSimd(source, lists, target, scratch);
}

// The result depends on the vector width this file is compiled with, so it belongs to
// horizontalPassSseWithScratch and not to the AVX2 pass.
int64_t horizontalScratchSse(int32_t bitsPerPixel, int32_t sourceWidth, int32_t targetWidth) {
    return horizontalScratch(bitsPerPixel, sourceWidth, targetWidth);
}

#else

ScaleResult verticalPassSse(const ScaleImage* source, const ContributionList* lists, ScaleImage* target) {
    return verticalPassScalar(source, lists, target);
}

ScaleResult horizontalPassSse(const ScaleImage* source, const ContributionList* lists, ScaleImage* target) {
    return horizontalPassScalar(source, lists, target);
}

ScaleResult horizontalPassSseWithScratch(const ScaleImage* source, const ContributionList* lists,
                                         ScaleImage* target, void*) {
    return horizontalPassScalar(source, lists, target);
}

// The scalar pass takes no scratch, so the buffer argument above is ignored and no bytes are
// needed.
int64_t horizontalScratchSse(int32_t, int32_t, int32_t) {
    return 0;
}

#endif
