#include "render/ResampleFilters.h"

#include <cmath>
#include <cstring>

#include "render/kezmem.h"

// The last value is the id that filterForScaler takes. The order here is not id order: Quadratic
// stands at position 5 but has id 9, so look entries up by their id, not by position.
const ScalerName scalerNames[scalerCount] = {
    {"simple", "Simple", 0},          {"nearestneighbor", "Nearest Neighbor", 1},
    {"bilinear", "Bilinear", 2},      {"bell", "Bell", 3},
    {"bspline", "BSpline", 4},        {"quadratic", "Quadratic", 9},
    {"gaussian", "Gaussian", 10},     {"mitchell", "Mitchell", 5},
    {"catmullrom", "Catmull/Rom", 8}, {"lanczos", "Lanczos", 6},
    {"kaiser", "Kaiser", 11},         {"blackman", "Blackman", 7},
};

namespace {

// Single-precision constants held in doubles, so that every machine computes
// the same weights.
constexpr double kPi = 3.1415927410125732;    // (float)pi
constexpr double kTwoPi = 6.2831854820251465; // (float)(2 pi)
constexpr double kThird = static_cast<double>(1.0f / 3.0f);
constexpr double kSixth = static_cast<double>(1.0f / 6.0f);
constexpr double kTwoThirds = static_cast<double>(2.0f / 3.0f);
constexpr double kFlushBelow = static_cast<double>(1.25e-5f);
constexpr double kSincSmall = static_cast<double>(0.01f);
constexpr double kBlackmanA0 = 0.4265907108783722;
constexpr double kBlackmanA1 = 0.49656063318252563;
constexpr double kBlackmanA2 = 0.07684867084026337;

uint32_t bitsOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// x < 1 for a non-negative x, decided on the bit patterns as the kernels have
// always done (identical to the numeric test for every non-NaN x >= 0).
bool belowOne(float x) {
    return bitsOf(x) < bitsOf(1.0f);
}

// Expects t with pi already multiplied in. Near zero the series 1 - t^2/6 + t^4/120 replaces the
// quotient, which would be 0/0 at t = 0.
double sinc(double t) {
    if (t >= kSincSmall || t <= -kSincSmall)
        return std::sin(t) / t;
    double t2 = t * t;
    return 1.0 + t2 * (t2 * 0.008333333333333333 - 0.16666666666666666);
}

// Results of the windowed kernels are computed in double precision; tiny
// values are flushed to zero so that lists do not carry useless entries.
float flushed(double v) {
    if (std::fabs(v) < kFlushBelow)
        return 0.0f;
    return static_cast<float>(v);
}

// Sums the squares of (z/2)^k / k!, each term derived from the one before, until a square adds no
// more than 1e-16 of the sum. For z = 2 it adds 1 + 1 + 1/4 + 1/36 and so on, about 2.2796.
double besselI0(double z) {
    double sum = 1.0;
    double term = 1.0;
    double lastSquare = 1.0;
    double half = z / 2.0;
    int k = 0;
    while (sum * 1e-16 < lastSquare) {
        ++k;
        term = term * half / k;
        lastSquare = term * term;
        sum += lastSquare;
    }
    return sum;
}

// The exp and log pair raises 11.1226 to the power 0.4; with the constant added, beta is about
// 4.12, rounded to single.
float kaiserBeta() {
    return static_cast<float>(std::exp(0.4 * std::log(11.122596799999998)) + 1.5014944);
}

} // namespace

// The interval is open on one side so that a tie picks one sample: enlarging with centre 2.5,
// source 2 gives t = 0.5 and counts, source 3 gives -0.5 and does not.
float boxFilter(float t) {
    return (t > -0.5f && t <= 0.5f) ? 1.0f : 0.0f;
}

float triangleFilter(float t) {
    float x = std::fabs(t);
    if (belowOne(x))
        return 1.0f - x;
    return 0.0f;
}

// The two pieces meet at x = 0.5, where both give 0.5; a change to one needs a matching change to
// the other.
float bellFilter(float t) {
    double x = std::fabs(t);
    if (x < 0.5)
        return static_cast<float>(0.75 - x * x);
    if (x < 1.5) {
        double d = x - 1.5;
        return static_cast<float>(0.5 * d * d);
    }
    return 0.0f;
}

// At t = 0 this gives 2/3 and at t = 1 still 1/6, so neighbours are mixed in even when the lengths
// are equal.
float bsplineFilter(float t) {
    float xf = std::fabs(t);
    double x = xf;
    if (belowOne(xf))
        return static_cast<float>(0.5 * x * x * x - x * x + kTwoThirds);
    if (x < 2.0) {
        double d = 2.0 - x;
        return static_cast<float>(d * d * d * kSixth);
    }
    return 0.0f;
}

// Both polynomials are scaled by 6, which kSixth takes out again. With b = 0 and c = 0.5 the
// result is 1 at t = 0 and 0 at t = 1, so source samples are reproduced; with b = c = 1/3 the peak
// is only 8/9.
float cubicFilter(float t, float b, float c) {
    float xf = std::fabs(t);
    double x = xf;
    double B = b;
    double C = c;
    if (belowOne(xf)) {
        double v =
            (12.0 - 9.0 * B - 6.0 * C) * x * x * x + (-18.0 + 12.0 * B + 6.0 * C) * x * x + (6.0 - 2.0 * B);
        return static_cast<float>(v * kSixth);
    }
    if (x < 2.0) {
        double v = (-B - 6.0 * C) * x * x * x + (6.0 * B + 30.0 * C) * x * x + (-12.0 * B - 48.0 * C) * x +
                   (8.0 * B + 24.0 * C);
        return static_cast<float>(v * kSixth);
    }
    return 0.0f;
}

float mitchellFilter(float t) {
    return cubicFilter(t, 1.0f / 3.0f, 1.0f / 3.0f);
}

float catmullRomFilter(float t) {
    return cubicFilter(t, 0.0f, 0.5f);
}

// The pieces join at x = 0.5 with value 0.5, and the outer one reaches 0 at x = 1.5 (1.8 - 3.15 +
// 1.35).
float quadraticFilter(float t) {
    constexpr double R = static_cast<double>(0.8f);
    double x = std::fabs(t);
    if (x <= 0.5)
        return static_cast<float>(-2.0 * R * x * x + 0.5 * (R + 1.0));
    if (x < 1.5)
        return static_cast<float>(R * x * x + (-2.0 * R - 0.5) * x + 0.75 * (R + 1.0));
    return 0.0f;
}

float gaussianFilter(float t) {
    double x = std::fabs(t);
    if (x >= 1.25)
        return 0.0f;
    // Maps the cut-off 1.25 to w = 1, the end of the window. The product is rounded to single
    // before the cosines use it, which affects the last bits of the weights.
    double w = static_cast<double>(static_cast<float>(x) * 0.8f);
    double window = kBlackmanA0 + kBlackmanA1 * std::cos(kPi * w) + kBlackmanA2 * std::cos(kTwoPi * w);
    return flushed(std::exp(-2.0 * x * x) * std::sqrt(0.6366197546520227) * window);
}

// At whole distances other than 0 the sine leaves only a residue of the rounded pi, which
// flushed() turns into 0. At equal lengths each output therefore keeps just its own sample.
float lanczosFilter(float t) {
    double x = std::fabs(t);
    if (x >= 3.0)
        return 0.0f;
    return flushed(sinc(kPi * x) * sinc(kPi * x * kThird));
}

float blackmanFilter(float t) {
    double x = std::fabs(t);
    if (x >= 3.0)
        return 0.0f;
    // The window falls from 1 at the centre to about 0.007 at x = 3, so the kernel is cut off
    // there with hardly a step.
    double w = x * kThird;
    double window = kBlackmanA0 + kBlackmanA1 * std::cos(kPi * w) + kBlackmanA2 * std::cos(kTwoPi * w);
    return flushed(sinc(kPi * x) * window);
}

float kaiserFilter(float t) {
    double x = std::fabs(t);
    if (x >= 3.0)
        return 0.0f;
    // Computed once, on the first call that gets here; the language makes this initialization
    // thread-safe, which matters because fill calls the kernel from several threads.
    static const double beta = kaiserBeta();
    static const double i0Beta = besselI0(beta);
    // r stays below 1 because of the test above, so the square root has a non-negative argument.
    // Dividing by i0Beta makes the value at t = 0 equal to 1.
    double r = x / 3.0;
    return flushed(sinc(kPi * x) * besselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta);
}

// Returns false for id 0 as well as for unknown ids, and then leaves both outputs untouched.
bool filterForScaler(ScalerId id, FilterKernel* kernel, float* support) {
    struct Row {
        FilterKernel kernel;
        float support;
    };
    // Indexed directly by id, so the rows must stay in id order. A support may exceed the kernel's
    // real reach, as with boxFilter: the surplus samples get weight 0 and fill drops them.
    static const Row rows[] = {
        {nullptr, 0.0f},          // 0: simple scaler, no kernel
        {boxFilter, 1.0f},        // 1
        {triangleFilter, 1.0f},   // 2
        {bellFilter, 2.0f},       // 3
        {bsplineFilter, 2.0f},    // 4
        {mitchellFilter, 2.0f},   // 5
        {lanczosFilter, 3.0f},    // 6
        {blackmanFilter, 3.0f},   // 7
        {catmullRomFilter, 2.0f}, // 8
        {quadraticFilter, 1.5f},  // 9
        {gaussianFilter, 1.25f},  // 10
        {kaiserFilter, 3.0f},     // 11
    };
    if (id < 1 || id > 11)
        return false;
    *kernel = rows[id].kernel;
    *support = rows[id].support;
    return true;
}

bool ContributionBuilder::prepare(int32_t srcLength, int32_t dstLength, float scale, FilterKernel kernel,
                                  float support, int32_t first, int32_t count) {
    release();
    if (count < 0)
        count = dstLength - first;
    if (srcLength < 1 || dstLength < 1 || !kernel || first < 0 || count < 1 || count > dstLength - first)
        return false;
    int64_t listBytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(ContributionList));
    int64_t windowBytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(Window));
    if (listBytes > INT32_MAX || windowBytes > INT32_MAX)
        return false;
    lists_ = static_cast<ContributionList*>(kezmem_malloc(static_cast<int32_t>(listBytes)));
    windows_ = static_cast<Window*>(kezmem_malloc(static_cast<int32_t>(windowBytes)));
    if (!lists_ || !windows_) {
        release();
        return false;
    }
    std::memset(lists_, 0, static_cast<size_t>(listBytes));
    std::memset(windows_, 0, static_cast<size_t>(windowBytes));
    srcLength_ = srcLength;
    dstLength_ = count;
    kernel_ = kernel;

    if (scale == 0.0f)
        scale = 1.0f;
    scale_ = scale;
    minify_ = scale < 1.0f;
    float width = minify_ ? support / scale : support;

    int64_t total = 0;
    for (int32_t k = 0; k < count; ++k) {
        // The centre of output sample i in source coordinates, sample centres
        // at integer positions: at equal lengths output i sits on source i.
        const int32_t i = first + k;
        float centre = static_cast<float>((i + 0.5) / scale - 0.5);
        double left = std::floor(centre - width);
        double right = std::ceil(centre + width);
        // Degenerate arguments (huge widths) cannot be indexed; give up.
        if (!(left >= INT32_MIN && right <= INT32_MAX) || right < left) {
            release();
            return false;
        }
        windows_[k] = {centre, static_cast<int32_t>(left), static_cast<int32_t>(right)};
        total += static_cast<int64_t>(windows_[k].right) - windows_[k].left + 1;
    }
    Contribution* pool = nullptr;
    if (total > 0 && total <= INT32_MAX)
        pool = static_cast<Contribution*>(kezmem_calloc(static_cast<int32_t>(total), sizeof(Contribution)));
    if (!pool) {
        release();
        return false;
    }
    // List i starts after the entries reserved for every earlier list, so
    // that ranges of lists can be filled independently.
    Contribution* next = pool;
    for (int32_t i = 0; i < count; ++i) {
        lists_[i].entries = next;
        next += static_cast<int64_t>(windows_[i].right) - windows_[i].left + 1;
    }
    return true;
}

// Handles outputs first up to but not including last. It writes only those lists and their
// reserved entries, so separate ranges need no locking. After false the lists are incomplete and
// finish must be given false.
bool ContributionBuilder::fill(int32_t first, int32_t last) {
    const float scale = scale_;
    const bool minify = minify_;
    // The distance is centre minus sample, a sign that matters to the asymmetric boxFilter. When
    // shrinking it is scaled back into kernel units, matching the widened window.
    auto argument = [scale, minify](float centre, int32_t j) {
        float d = centre - static_cast<float>(j);
        return minify ? d * scale : d;
    };
    for (int32_t i = first; i < last; ++i) {
        const Window& w = windows_[i];
        ContributionList& list = lists_[i];
        list.count = 0;

        // The kernel values are evaluated once and kept in the list's own
        // entries until they are replaced by the weights; the compaction
        // below never writes past the entry it reads.
        float sum = 0.0f;
        // j has 64 bits because w.right may be INT32_MAX, where a 32-bit counter would overflow
        // before the loop ends.
        for (int64_t j = w.left; j <= w.right; ++j) {
            float value = kernel_(argument(w.centre, static_cast<int32_t>(j)));
            list.entries[j - w.left].weight = value;
            sum += value;
        }
        // Makes the weights add up to 1. A zero sum gives zero weights throughout, so the list
        // ends up empty and is refused below.
        float inverse = sum != 0.0f ? 1.0f / sum : 0.0f;

        float running = 0.0f;
        float largest = -1.0e20f;
        Contribution* largestEntry = nullptr;
        for (int64_t j = w.left; j <= w.right; ++j) {
            float weight = list.entries[j - w.left].weight * inverse;
            if (weight == 0.0f)
                continue;
            // Samples beyond an edge repeat the edge sample, and repeats are not merged. Shrinking
            // 4 to 2 with triangleFilter, output 0 has centre 0.5 and window -2 to 3; its weights
            // 0.125, 0.375, 0.375, 0.125 go to indices 0, 0, 1, 2.
            int32_t index = j < 0 ? 0 : (j < srcLength_ ? static_cast<int32_t>(j) : srcLength_ - 1);
            Contribution& entry = list.entries[list.count++];
            entry.index = index;
            entry.weight = weight;
            running += weight;
            if (weight > largest) {
                largest = weight;
                largestEntry = &entry;
            }
        }
        // Slots behind the compacted entries still hold raw kernel values from the first loop;
        // clear them.
        for (int64_t k = list.count; k <= static_cast<int64_t>(w.right) - w.left; ++k)
            list.entries[k] = {0, 0.0f};
        if (list.count == 0)
            return false;
        // Move the rounding error of the sum onto the largest weight.
        if (running != 1.0f)
            largestEntry->weight = (1.0f - running) + largestEntry->weight;
    }
    return true;
}

// On success the lists and their pool pass to the caller, to be freed with freeContributions.
// Clearing lists_ first keeps release() from freeing them, while the windows go in either case.
ContributionList* ContributionBuilder::finish(bool filled) {
    ContributionList* lists = nullptr;
    if (filled) {
        lists = lists_;
        lists_ = nullptr;
    }
    release();
    return lists;
}

// The pool has to be freed before the array that holds its address. Both members are cleared so
// that a repeated call finds nothing left to free.
void ContributionBuilder::release() {
    if (lists_) {
        kezmem_free(lists_[0].entries);
        kezmem_free(lists_);
        lists_ = nullptr;
    }
    kezmem_free(windows_);
    windows_ = nullptr;
}

// The single-threaded route: one fill over the whole range, with its result deciding whether
// finish returns the lists or null.
ContributionList* computeContributions(int32_t srcLength, int32_t dstLength, float scale, FilterKernel kernel,
                                       float support) {
    ContributionBuilder builder;
    if (!builder.prepare(srcLength, dstLength, scale, kernel, support))
        return nullptr;
    return builder.finish(builder.fill(0, dstLength));
}

// Frees the pool for all lists at once, so lists[0].entries must still be the pointer prepare
// stored, and no other list's entries may be freed separately.
void freeContributions(ContributionList* lists) {
    if (!lists)
        return;
    kezmem_free(lists[0].entries);
    kezmem_free(lists);
}
