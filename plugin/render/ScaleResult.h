// The results of the scalers, the resampler and its passes. The numbers are
// fixed: they are those of the image library's codes for the same failures.
#pragma once

#include <cstdint>

enum class ScaleResult : int32_t {
    Ok = 0,
    OutOfMemory = 1,
    Unsupported = 2, // depth, palette or filter
    BadArgument = 9,
};
