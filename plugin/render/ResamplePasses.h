// The passes of the resampler, for the driver in Resample.cpp and for tests.
// A pass takes (source, lists, target) and returns 0, 1 when its scratch
// memory cannot be had, 2 for an unsupported depth, 9 for a missing grey table.
// The vertical passes' lists index source rows (one list per target row), the
// horizontal passes' lists source columns (one list per target column).
//
// Source and target have the same depth, except that the vertical pass of a
// 48- or 64-bit image may write, and the horizontal pass read, the float
// intermediate of intermediateDepth: its single-precision sums, neither
// rounded nor clamped, so that the target is rounded only once.
#pragma once

#include <cstdint>

#include "render/Resample.h"

// Depth of the intermediate image between the passes: one float per channel
// (96 and 128 bits per pixel) for 16-bit channels, whose rounding between the
// passes would cost accuracy that the target can show; the image's own depth
// for 8-bit channels, whose intermediate is a quarter of the bytes of floats.
inline int32_t intermediateDepth(int32_t bitsPerPixel) {
    return bitsPerPixel == 48 ? 96 : bitsPerPixel == 64 ? 128 : bitsPerPixel;
}

using PassFunction = ScaleResult (*)(const ScaleImage* source, const ContributionList* lists,
                                     ScaleImage* target);

// Double-precision sums rounded to single, as the reference arithmetic.
ScaleResult verticalPassScalar(const ScaleImage* source, const ContributionList* lists, ScaleImage* target);
ScaleResult horizontalPassScalar(const ScaleImage* source, const ContributionList* lists, ScaleImage* target);
// Single-precision steps in list order (sum = sum + value * weight), 4 values
// per instruction; the AVX2 passes compute every value with the same
// operations in the same order, 8 at a time, so their results are identical.
ScaleResult verticalPassSse(const ScaleImage* source, const ContributionList* lists, ScaleImage* target);
ScaleResult horizontalPassSse(const ScaleImage* source, const ContributionList* lists, ScaleImage* target);
ScaleResult verticalPassAvx2(const ScaleImage* source, const ContributionList* lists, ScaleImage* target);
ScaleResult horizontalPassAvx2(const ScaleImage* source, const ContributionList* lists, ScaleImage* target);

// The horizontal SIMD passes with scratch memory supplied by the caller
// (horizontalScratch* bytes for the target's depth, source width and target
// width), so that a resampling allocates its scratch once, not once per call.
ScaleResult horizontalPassSseWithScratch(const ScaleImage* source, const ContributionList* lists,
                                         ScaleImage* target, void* scratch);
ScaleResult horizontalPassAvx2WithScratch(const ScaleImage* source, const ContributionList* lists,
                                          ScaleImage* target, void* scratch);
int64_t horizontalScratchSse(int32_t bitsPerPixel, int32_t sourceWidth, int32_t targetWidth);
int64_t horizontalScratchAvx2(int32_t bitsPerPixel, int32_t sourceWidth, int32_t targetWidth);

// Helpers shared by the passes (defined in Resample.cpp).
// Copies a grey table that other workers of the same pass may be writing.
void loadGreyTable(const uint8_t* table, uint8_t out[256]);
// Records table[v] = v for each v marked in produced (workers may do this at
// the same time; all of them store the same values).
void recordGreyLevels(uint8_t* table, const uint8_t produced[256]);
// The table with entry v = v.
const uint8_t* identityGreyLevels();
// True when table[v] == v for every v.
bool isIdentityTable(const uint8_t table[256]);
