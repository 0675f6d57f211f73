// The results of the scalers, the resampler and its passes. They stay plain
// int32_t values, because that is what the scaling entry points return; the
// numbers are fixed.
#pragma once

#include <cstdint>

namespace ScaleResult {
inline constexpr int32_t Ok = 0;
inline constexpr int32_t OutOfMemory = 1;
inline constexpr int32_t Unsupported = 2; // depth, palette or filter
inline constexpr int32_t BadArgument = 9;
} // namespace ScaleResult
