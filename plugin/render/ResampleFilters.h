// The scaling methods the user can choose, the filter kernels of the quality
// scaler and the contribution lists that say, for each output sample along one
// axis, which source samples contribute and with what weight.
#pragma once

#include <cstdint>

// Id of a scaling method: 0 is the simple stepping scaler, 1 to 11 the filters.
using ScalerId = int32_t;

struct ScalerName {
    const char* configName; // value of the preference "scaler"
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

// computeContributions in steps, so that several threads can fill disjoint
// ranges of lists: prepare (one thread), fill (any ranges, at the same time),
// finish (one thread, after all fills). The lists are the same as those of
// computeContributions with the same arguments.
class ContributionBuilder {
public:
    ContributionBuilder() = default;
    ~ContributionBuilder() { release(); }
    ContributionBuilder(const ContributionBuilder&) = delete;
    ContributionBuilder& operator=(const ContributionBuilder&) = delete;

    // Places every list's window in the pool; false when a length is below 1
    // or memory runs out (nothing is then held). With first and count, only
    // the lists of output samples first ... first + count - 1 are made (list
    // k for sample first + k), each the same as in the lists of the whole
    // axis; count -1 means up to the axis's end.
    bool prepare(int32_t srcLength, int32_t dstLength, float scale, FilterKernel kernel, float support,
                 int32_t first = 0, int32_t count = -1);
    // Fills lists first ... last - 1 (indices of the prepared lists); false
    // when one of them gets no weight.
    bool fill(int32_t first, int32_t last);
    // The lists when filled is true (the caller then owns them), else null;
    // either way the builder's scratch is released.
    ContributionList* finish(bool filled);

private:
    struct Window {
        float centre;
        int32_t left;
        int32_t right;
    };
    void release();

    ContributionList* lists_ = nullptr;
    Window* windows_ = nullptr;
    int32_t srcLength_ = 0;
    int32_t dstLength_ = 0; // lists prepared
    float scale_ = 1.0f;
    bool minify_ = false;
    FilterKernel kernel_ = nullptr;
};
