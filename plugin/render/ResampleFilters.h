// The scaling methods the user can choose, the filter kernels of the quality
// scaler and the contribution lists that say, for each output sample along one
// axis, which source samples contribute and with what weight.
#pragma once

#include <cstdint>

// Id of a scaling method: 0 is the simple stepping scaler, 1 to 11 the filters.
using ScalerId = int32_t;

struct ScalerName {
    const char* configName;  // value of the preference "scaler"
    const char* displayName;
    ScalerId id;
};

// The twelve methods in the order they are offered to the user.
inline constexpr int scalerCount = 12;
extern const ScalerName scalerNames[scalerCount];

// A filter kernel: weight for a signed distance in source samples.
using FilterKernel = float (*)(float distance);

float boxFilter(float t);
float triangleFilter(float t);
float bellFilter(float t);
float bsplineFilter(float t);
// The two-parameter cubic behind Mitchell and Catmull/Rom.
float cubicFilter(float t, float b, float c);
float mitchellFilter(float t);
float catmullRomFilter(float t);
float quadraticFilter(float t);
float gaussianFilter(float t);
float lanczosFilter(float t);
float kaiserFilter(float t);
float blackmanFilter(float t);

// Kernel and support radius of filter id 1 to 11; false for any other id.
bool filterForScaler(ScalerId id, FilterKernel* kernel, float* support);

// One source sample of a contribution list. The index is 32 bits wide so that
// axes longer than 65536 samples are indexed correctly.
struct Contribution {
    int32_t index;
    float weight;
};
static_assert(sizeof(Contribution) == 8);

struct ContributionList {
    int32_t count;
    Contribution* entries;
};

// Builds the contribution lists of one axis: dstLength lists, each with
// non-zero weights that sum to 1, source indices clamped to the axis (edge
// samples repeat). scale is dstLength / srcLength (0 is taken as 1). All lists
// point into one pool. Returns null when a length is below 1, when memory runs
// out, when the pool would be too large, or when some output sample gets no
// weight at all. Release with freeContributions.
ContributionList* computeContributions(int32_t srcLength, int32_t dstLength, float scale, FilterKernel kernel,
                                       float support);
// Frees the pool and the lists; null is ignored.
void freeContributions(ContributionList* lists);
