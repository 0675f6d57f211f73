// The filter resampler against a plain two-pass reference computed here: random
// sizes, depths, filter ids, thread counts, grey tables and pixels. The
// reference uses the same contribution lists (whose invariants are checked) and
// the documented arithmetic of each implementation: double-precision sums
// rounded to single for the scalar passes, single-precision steps in list
// order for the SIMD passes; in both cases trunc(sum + 0.5) clamped to the
// channel's range, except that the intermediate of 48- and 64-bit images keeps
// the single-precision sums as they are. The results must be equal value for
// value.
// The regression tests build this file with another compiler, which gets the
// header's full path (clang's include directory is not for other compilers).
#ifdef KEZ_FUZZ_PROVIDER_HEADER
#include KEZ_FUZZ_PROVIDER_HEADER
#else
#include <fuzzer/FuzzedDataProvider.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/Resample.h"
#include "render/ResampleFilters.h"

namespace {

constexpr int32_t kDepths[] = {8, 24, 32, 48, 64};

struct Image {
    int32_t width, height, bpp, rowBytes;
    std::vector<uint8_t> pixels;
    int32_t channels() const { return bpp == 8 ? 1 : bpp == 24 || bpp == 48 ? 3 : 4; }
    int32_t valueBytes() const { return bpp >= 48 ? 2 : 1; }
    double value(int32_t x, int32_t y, int32_t c) const {
        const uint8_t* p = pixels.data() + static_cast<size_t>(y) * rowBytes;
        const size_t v = static_cast<size_t>(x) * channels() + c;
        if (valueBytes() == 2) {
            uint16_t w;
            std::memcpy(&w, p + 2 * v, 2);
            return w;
        }
        return p[v];
    }
    void set(int32_t x, int32_t y, int32_t c, int32_t value) {
        uint8_t* p = pixels.data() + static_cast<size_t>(y) * rowBytes;
        const size_t v = static_cast<size_t>(x) * channels() + c;
        if (valueBytes() == 2) {
            const auto w = static_cast<uint16_t>(value);
            std::memcpy(p + 2 * v, &w, 2);
        } else {
            p[v] = static_cast<uint8_t>(value);
        }
    }
};

Image makeImage(int32_t width, int32_t height, int32_t bpp) {
    Image image{width, height, bpp, scaleRowBytes(width, bpp), {}};
    image.pixels.assign(static_cast<size_t>(image.rowBytes) * height, 0);
    return image;
}

int32_t roundClamp(float sum, float maxValue) {
    float r = sum + 0.5f;
    if (r < 0.0f)
        r = 0.0f;
    if (r > maxValue)
        r = maxValue;
    return static_cast<int32_t>(r);
}

// The sum over a list in the arithmetic of the implementation, in single
// precision, before rounding.
template <class Read> float filteredSum(const ContributionList& list, Read read, bool singleSteps) {
    if (singleSteps) {
        float sum = 0.0f;
        for (int32_t k = 0; k < list.count; ++k)
            sum = sum + static_cast<float>(read(list.entries[k].index)) * list.entries[k].weight;
        return sum;
    }
    double sum = 0.0;
    for (int32_t k = 0; k < list.count; ++k)
        sum += static_cast<double>(list.entries[k].weight) * read(list.entries[k].index);
    return static_cast<float>(sum);
}

// One output value from a list, in the arithmetic of the implementation.
template <class Read>
int32_t filtered(const ContributionList& list, Read read, bool singleSteps, float maxValue) {
    return roundClamp(filteredSum(list, read, singleSteps), maxValue);
}

void checkLists(const ContributionList* lists, int32_t count, int32_t srcLength) {
    for (int32_t i = 0; i < count; ++i) {
        if (lists[i].count < 1)
            __builtin_trap();
        double sum = 0.0;
        for (int32_t k = 0; k < lists[i].count; ++k) {
            const Contribution& c = lists[i].entries[k];
            if (c.index < 0 || c.index >= srcLength || c.weight == 0.0f || !std::isfinite(c.weight))
                __builtin_trap();
            sum += c.weight;
        }
        if (std::fabs(sum - 1.0) > 1e-3)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t srcW = in.ConsumeIntegralInRange<int32_t>(1, 48);
    const int32_t srcH = in.ConsumeIntegralInRange<int32_t>(1, 48);
    const int32_t dstW = in.ConsumeIntegralInRange<int32_t>(1, 72);
    const int32_t dstH = in.ConsumeIntegralInRange<int32_t>(1, 72);
    const int32_t bpp = in.PickValueInArray(kDepths);
    const ScalerId id = in.ConsumeIntegralInRange<int32_t>(0, 12);
    const int kernels = in.ConsumeIntegralInRange<int>(0, 2);
    const int32_t threads = in.ConsumeIntegralInRange<int32_t>(1, 4);
    const bool identityGrey = in.ConsumeBool();

    FilterKernel kernel = nullptr;
    float support = 0.0f;
    if (!filterForScaler(id, &kernel, &support)) {
        if (id >= 1 && id <= 11)
            __builtin_trap(); // every filter id has a kernel
        return 0;
    }

    uint8_t sourceGrey[256], targetGrey[256] = {};
    for (int v = 0; v < 256; ++v)
        sourceGrey[v] = identityGrey ? static_cast<uint8_t>(v) : in.ConsumeIntegral<uint8_t>();
    Image source = makeImage(srcW, srcH, bpp);
    const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
    for (size_t i = 0; i < source.pixels.size(); ++i)
        source.pixels[i] = bytes.empty() ? static_cast<uint8_t>(i * 29) : bytes[i % bytes.size()];

    // The implementation under test.
    const ResampleKernels chosen[] = {ResampleKernels::Scalar, ResampleKernels::Sse2, ResampleKernels::Avx2};
    setResampleKernels(chosen[kernels]);
    setResampleThreads(threads);
    const bool singleSteps = activeResampleKernels() != ResampleKernels::Scalar;
    Image target = makeImage(dstW, dstH, bpp);
    ScaleImage s{srcW, srcH, source.rowBytes, bpp, source.pixels.data(), sourceGrey};
    ScaleImage t{dstW, dstH, target.rowBytes, bpp, target.pixels.data(), targetGrey};
    if (resampleImage(&s, &t, kernel, support) != ScaleResult::Ok)
        __builtin_trap();

    // The reference: vertical pass into source width and target height, then
    // horizontal pass, over grey levels already mapped through the table.
    const float scaleX = static_cast<float>(dstW) / static_cast<float>(srcW);
    const float scaleY = static_cast<float>(dstH) / static_cast<float>(srcH);
    ContributionList* vertical = computeContributions(srcH, dstH, scaleY, kernel, support);
    ContributionList* horizontal = computeContributions(srcW, dstW, scaleX, kernel, support);
    if (!vertical || !horizontal)
        __builtin_trap();
    checkLists(vertical, dstH, srcH);
    checkLists(horizontal, dstW, srcW);
    const float maxValue = source.valueBytes() == 2 ? 65535.0f : 255.0f;
    const bool grey = bpp == 8;
    // The intermediate: levels rounded to the image's depth for 8-bit
    // channels, the unrounded single-precision sums for 16-bit channels.
    const int32_t channels = source.channels();
    std::vector<double> middle(static_cast<size_t>(srcW) * dstH * channels);
    auto middleAt = [&](int32_t x, int32_t y, int32_t c) -> double& {
        return middle[(static_cast<size_t>(y) * srcW + x) * channels + c];
    };
    for (int32_t y = 0; y < dstH; ++y)
        for (int32_t x = 0; x < srcW; ++x)
            for (int32_t c = 0; c < channels; ++c) {
                auto read = [&](int32_t row) {
                    const double v = source.value(x, row, c);
                    return grey ? sourceGrey[static_cast<int>(v)] : v;
                };
                middleAt(x, y, c) = source.valueBytes() == 2
                                        ? filteredSum(vertical[y], read, singleSteps)
                                        : filtered(vertical[y], read, singleSteps, maxValue);
            }
    Image expected = makeImage(dstW, dstH, bpp);
    bool produced[256] = {};
    for (int32_t y = 0; y < dstH; ++y)
        for (int32_t x = 0; x < dstW; ++x)
            for (int32_t c = 0; c < source.channels(); ++c) {
                const int32_t v = filtered(
                    horizontal[x], [&](int32_t column) { return middleAt(column, y, c); }, singleSteps,
                    maxValue);
                expected.set(x, y, c, v);
                if (grey)
                    produced[v] = true;
            }
    freeContributions(vertical);
    freeContributions(horizontal);

    for (int32_t y = 0; y < dstH; ++y)
        for (int32_t x = 0; x < dstW; ++x)
            for (int32_t c = 0; c < source.channels(); ++c)
                if (target.value(x, y, c) != expected.value(x, y, c))
                    __builtin_trap();
    // Row padding stays zero.
    const size_t used = static_cast<size_t>(dstW) * bpp / 8;
    for (int32_t y = 0; y < dstH; ++y)
        for (size_t b = used; b < static_cast<size_t>(target.rowBytes); ++b)
            if (target.pixels[static_cast<size_t>(y) * target.rowBytes + b] != 0)
                __builtin_trap();
    // The target's grey table records the levels produced by the final pass
    // (and those of the intermediate, which it served as well).
    if (grey)
        for (int v = 0; v < 256; ++v)
            if (produced[v] && targetGrey[v] != v)
                __builtin_trap();
    return 0;
}
