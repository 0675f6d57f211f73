// The two-pass resampler: hand-computed cases, edge cases, failure paths and
// the equality of results across thread counts and kernel implementations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <os2.h>
#include <os2/testing.h>

#include "render/Resample.h"
#include "render/ResamplePasses.h"

namespace {

// A test image in the page layout, on the ordinary heap.
struct Image {
    // rowBytes includes the padding at the end of a row, so rows are found by y * rowBytes and not
    // by the width.
    int32_t width, height, bpp, rowBytes;
    std::vector<uint8_t> pixels;
    // Grey level for each pixel value, handed to the resampler only at 8 bits. It starts as the
    // identity, and tests overwrite it to separate pixel values from levels.
    uint8_t grey[256];

    Image(int32_t w, int32_t h, int32_t b) : width(w), height(h), bpp(b), rowBytes(scaleRowBytes(w, b)) {
        pixels.assign(static_cast<size_t>(rowBytes) * h, 0);
        for (int i = 0; i < 256; ++i)
            grey[i] = static_cast<uint8_t>(i);
    }
    // The view borrows the pixels and the table: it is valid only while this Image lives and its
    // vector is not resized. What the resampler writes through it appears here directly.
    ScaleImage view() { return {width, height, rowBytes, bpp, pixels.data(), bpp == 8 ? grey : nullptr}; }
    // Depths 1, 4 and 16 would fall through to 4 channels. Tests that use them must stay away from
    // the accessors and the fill functions.
    int channels() const { return bpp == 8 ? 1 : (bpp == 24 || bpp == 48) ? 3 : 4; }
    bool wide() const { return bpp >= 48; }
    // Value c of pixel (x, y) (y in storage order).
    uint32_t at(int x, int y, int c) const {
        // Example at 48 bits: channel 1 of pixel 2 starts (2 * 3 + 1) * 2 = 14 bytes into the row.
        // The cast to size_t comes before the multiplication, so large images do not overflow 32
        // bits.
        size_t offset = static_cast<size_t>(y) * rowBytes;
        if (wide()) {
            uint16_t v;
            // Copied rather than read through a uint16_t pointer, because the storage is an array
            // of bytes.
            std::memcpy(&v, &pixels[offset + (static_cast<size_t>(x) * channels() + c) * 2], 2);
            return v;
        }
        return pixels[offset + static_cast<size_t>(x) * channels() + c];
    }
    // Counterpart of at(). The value is cut to the width of the channel without a check, so
    // callers have to stay within 255 or 65535.
    void set(int x, int y, int c, uint32_t value) {
        size_t offset = static_cast<size_t>(y) * rowBytes;
        if (wide()) {
            auto v = static_cast<uint16_t>(value);
            std::memcpy(&pixels[offset + (static_cast<size_t>(x) * channels() + c) * 2], &v, 2);
        } else {
            pixels[offset + static_cast<size_t>(x) * channels() + c] = static_cast<uint8_t>(value);
        }
    }
    // The generator is seeded explicitly, so a failing case can be repeated with the same picture.
    // The divisor is 256 or 65536, which divides the generator's 2^32 values evenly and favours
    // none.
    void fillRandom(uint32_t seed) {
        std::mt19937 rng(seed);
        uint32_t maxValue = wide() ? 65535 : 255;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels(); ++c)
                    set(x, y, c, rng() % (maxValue + 1));
    }
    void fillConstant(uint32_t value) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels(); ++c)
                    set(x, y, c, value);
    }
    // Pixel bytes without the row padding, for memcmp.
    bool samePixels(const Image& other) const {
        // Bits rounded up to whole bytes: 13 pixels at 24 bits give 39. The other image must have
        // the same size and depth, since only this image's measures are used.
        size_t used = (static_cast<size_t>(width) * bpp + 7) / 8;
        for (int y = 0; y < height; ++y)
            if (std::memcmp(&pixels[static_cast<size_t>(y) * rowBytes],
                            &other.pixels[static_cast<size_t>(y) * rowBytes], used) != 0)
                return false;
        return true;
    }
};

class Resample : public ::testing::Test {
protected:
    // Kernels, thread count and failing allocations are settings of the whole process. They are
    // put back here, which also happens after a failed ASSERT, so that one test cannot change the
    // conditions of the next.
    void TearDown() override {
        setResampleKernels(ResampleKernels::Auto);
        setResampleThreads(0);
        PltFailAllocationsAfter(-1);
    }

    static ScaleResult run(Image& source, Image& target, ScalerId id) {
        FilterKernel kernel;
        float support;
        if (!filterForScaler(id, &kernel, &support))
            return ScaleResult::Unsupported;
        ScaleImage s = source.view();
        ScaleImage t = target.view();
        if (target.bpp == 8)
            std::memset(target.grey, 0, sizeof target.grey);
        return resampleImage(&s, &t, kernel, support);
    }
};

// Auto is missing because it is no implementation of its own; it resolves to one of these three.
const ResampleKernels allKernels[] = {ResampleKernels::Scalar, ResampleKernels::Sse2, ResampleKernels::Avx2};
// The depths the resampler handles. Others, such as 1, 4 and 16, are refused with code 2.
const int32_t allDepths[] = {8, 24, 32, 48, 64};

std::string kernelName(ResampleKernels k) {
    switch (k) {
    case ResampleKernels::Scalar:
        return "scalar";
    case ResampleKernels::Sse2:
        return "sse2";
    case ResampleKernels::Avx2:
        return "avx2";
    default:
        return "auto";
    }
}

// Parts get the rounded-down quotient and the last one takes the remainder as well: 640 / 3 is
// 213, which leaves 214 for part 2. With 20 columns on 6 processors the first five take 3 each and
// the last one 5, so no column is lost.
TEST(PassSplit, SixHundredFortyColumnsOnThreeProcessors) {
    EXPECT_EQ(passPartSize(640, 3, 0), 213);
    EXPECT_EQ(passPartSize(640, 3, 1), 213);
    EXPECT_EQ(passPartSize(640, 3, 2), 214);
    EXPECT_EQ(passPartSize(7, 7, 6), 1);
    EXPECT_EQ(passPartSize(20, 6, 5), 5);
}

TEST(ProcessorCount, AtLeastOne) {
    EXPECT_GE(processorCount(), 1);
}

TEST_F(Resample, TriangleUpscaleByHand) {
    // One row 0, 100 to four samples: centres -0.25, 0.25, 0.75, 1.25 with
    // weights 1/4 and 3/4 on the two neighbours (edges repeated).
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        Image s(2, 1, 24), t(4, 1, 24);
        for (int c = 0; c < 3; ++c) {
            s.set(0, 0, c, 0);
            s.set(1, 0, c, 100);
        }
        ASSERT_EQ(run(s, t, 2), ScaleResult::Ok);
        const uint32_t expected[] = {0, 25, 75, 100};
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(t.at(x, 0, c), expected[x]) << kernelName(k) << " x " << x;
    }
}

TEST_F(Resample, BoxAtEqualSizeIsIdentity) {
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        for (int32_t bpp : allDepths) {
            Image s(13, 9, bpp), t(13, 9, bpp);
            s.fillRandom(7);
            ASSERT_EQ(run(s, t, 1), ScaleResult::Ok);
            EXPECT_TRUE(s.samePixels(t)) << kernelName(k) << " " << bpp;
        }
    }
}

TEST_F(Resample, TallImageBeyondSixteenBitIndices) {
    Image s(1, 70001, 8), t(1, 70001, 8);
    s.fillRandom(3);
    ASSERT_EQ(run(s, t, 1), ScaleResult::Ok);
    EXPECT_TRUE(s.samePixels(t));
}

TEST_F(Resample, OnePixelImages) {
    setResampleThreads(4); // more threads than columns: no split
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        for (int32_t bpp : allDepths) {
            for (ScalerId id = 1; id <= 11; ++id) {
                Image s(1, 1, bpp), t(1, 5, bpp);
                s.fillConstant(200);
                ASSERT_EQ(run(s, t, id), ScaleResult::Ok);
                for (int y = 0; y < 5; ++y)
                    for (int c = 0; c < s.channels(); ++c)
                        ASSERT_EQ(t.at(0, y, c), 200u) << kernelName(k) << " " << bpp << " " << id;
                Image wide(3, 2, bpp), narrow(1, 2, bpp);
                wide.fillConstant(77);
                ASSERT_EQ(run(wide, narrow, id), ScaleResult::Ok);
                for (int y = 0; y < 2; ++y)
                    ASSERT_EQ(narrow.at(0, y, 0), 77u);
            }
        }
    }
}

TEST_F(Resample, ConstantImageStaysConstant) {
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        for (int32_t bpp : allDepths) {
            uint32_t value = bpp >= 48 ? 65535 : 255;
            for (uint32_t v : {value, value / 3, 1u}) {
                for (ScalerId id = 1; id <= 11; ++id) {
                    for (auto [w, h] : {std::pair{23, 17}, {7, 41}}) {
                        Image s(19, 29, bpp), t(w, h, bpp);
                        s.fillConstant(v);
                        ASSERT_EQ(run(s, t, id), ScaleResult::Ok);
                        Image expected(w, h, bpp);
                        expected.fillConstant(v);
                        ASSERT_TRUE(t.samePixels(expected))
                            << kernelName(k) << " depth " << bpp << " value " << v << " filter " << id;
                    }
                }
            }
        }
    }
}

TEST_F(Resample, ClampsOvershootAtEdges) {
    // A sharp step upscaled with Lanczos rings above the bright and below the
    // dark level. Wherever the weighted sum leaves the channel's range the
    // result is the range's end, not a wrapped value.
    ContributionList* lists = computeContributions(8, 64, 8.0f, lanczosFilter, 3.0f);
    ASSERT_NE(lists, nullptr);
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        for (int32_t bpp : {8, 24, 48}) {
            uint32_t top = bpp == 48 ? 65535 : 255;
            Image s(8, 1, bpp), t(64, 1, bpp);
            double row[8];
            for (int x = 0; x < 8; ++x) {
                row[x] = x < 4 ? 0 : top;
                for (int c = 0; c < s.channels(); ++c)
                    s.set(x, 0, c, static_cast<uint32_t>(row[x]));
            }
            ASSERT_EQ(run(s, t, 6), ScaleResult::Ok);
            int below = 0, above = 0;
            for (int x = 0; x < 64; ++x) {
                double v = 0;
                for (int e = 0; e < lists[x].count; ++e)
                    v += lists[x].entries[e].weight * row[lists[x].entries[e].index];
                if (v < -0.6) {
                    ++below;
                    EXPECT_EQ(t.at(x, 0, 0), 0u) << kernelName(k) << " " << bpp << " x " << x;
                } else if (v > top + 0.6) {
                    ++above;
                    EXPECT_EQ(t.at(x, 0, 0), top) << kernelName(k) << " " << bpp << " x " << x;
                }
            }
            EXPECT_GT(below, 0);
            EXPECT_GT(above, 0);
        }
    }
    freeContributions(lists);
}

TEST_F(Resample, SixteenBitChannelsMatchDoublePrecisionWithinHalfALevel) {
    // A smooth 16-bit image through the resampler against the same weights
    // applied in double precision without rounding between the passes. Only
    // the final rounding and single-precision sums may separate them: every
    // output is within half a level (plus the sums' error) of the exact value.
    // Rounding the intermediate image to 16 bits would add up to half a level
    // times the horizontal weights' absolute sum, well above that.
    struct Size {
        int32_t sw, sh, tw, th;
    } sizes[] = {{240, 160, 60, 40}, {150, 110, 47, 29}, {31, 23, 97, 71}};
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        for (int32_t bpp : {48, 64}) {
            for (ScalerId id : {ScalerId{6}, ScalerId{3}, ScalerId{11}}) {
                for (const Size& z : sizes) {
                    Image s(z.sw, z.sh, bpp), t(z.tw, z.th, bpp);
                    for (int y = 0; y < z.sh; ++y)
                        for (int x = 0; x < z.sw; ++x)
                            for (int c = 0; c < s.channels(); ++c) {
                                double v = 32767.5 + 30000.0 * std::sin(0.07 * x + 0.9 * c) *
                                                         std::cos(0.05 * y - 0.4 * c);
                                s.set(x, y, c, static_cast<uint32_t>(std::lround(v)));
                            }
                    ASSERT_EQ(run(s, t, id), ScaleResult::Ok);
                    FilterKernel kernel;
                    float support;
                    ASSERT_TRUE(filterForScaler(id, &kernel, &support));
                    ContributionList* rows = computeContributions(
                        z.sh, z.th, static_cast<float>(z.th) / static_cast<float>(z.sh), kernel, support);
                    ContributionList* columns = computeContributions(
                        z.sw, z.tw, static_cast<float>(z.tw) / static_cast<float>(z.sw), kernel, support);
                    ASSERT_NE(rows, nullptr);
                    ASSERT_NE(columns, nullptr);
                    double worst = 0;
                    for (int y = 0; y < z.th; ++y)
                        for (int x = 0; x < z.tw; ++x)
                            for (int c = 0; c < s.channels(); ++c) {
                                double exact = 0;
                                for (int i = 0; i < columns[x].count; ++i) {
                                    double column = 0;
                                    for (int j = 0; j < rows[y].count; ++j)
                                        column +=
                                            static_cast<double>(rows[y].entries[j].weight) *
                                            s.at(columns[x].entries[i].index, rows[y].entries[j].index, c);
                                    exact += static_cast<double>(columns[x].entries[i].weight) * column;
                                }
                                exact = std::min(std::max(exact, 0.0), 65535.0);
                                worst = std::max(worst, std::fabs(t.at(x, y, c) - exact));
                            }
                    freeContributions(rows);
                    freeContributions(columns);
                    EXPECT_LT(worst, 0.55) << kernelName(k) << " depth " << bpp << " filter " << id << " "
                                           << z.sw << "x" << z.sh << " to " << z.tw << "x" << z.th;
                }
            }
        }
    }
}

TEST_F(Resample, GreyTableMappingEverythingTo128) {
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        Image s(21, 15, 8), t(9, 31, 8);
        s.fillRandom(11);
        for (int i = 0; i < 256; ++i)
            s.grey[i] = 128;
        ASSERT_EQ(run(s, t, 6), ScaleResult::Ok);
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                ASSERT_EQ(t.at(x, y, 0), 128u);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(t.grey[i], i == 128 ? 128 : 0) << kernelName(k) << " entry " << i;
    }
}

TEST_F(Resample, GreyLevelsAreFilteredNotPixelValues) {
    // Reversed table: the result equals filtering the reversed image directly,
    // and every value produced is recorded in the target table.
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        Image s(17, 11, 8), direct(17, 11, 8);
        s.fillRandom(5);
        for (int i = 0; i < 256; ++i)
            s.grey[i] = static_cast<uint8_t>(255 - i);
        for (size_t i = 0; i < s.pixels.size(); ++i)
            direct.pixels[i] = static_cast<uint8_t>(255 - s.pixels[i]);
        Image t1(12, 20, 8), t2(12, 20, 8);
        ASSERT_EQ(run(s, t1, 5), ScaleResult::Ok);
        ASSERT_EQ(run(direct, t2, 5), ScaleResult::Ok);
        EXPECT_TRUE(t1.samePixels(t2)) << kernelName(k);
        bool used[256] = {};
        for (int y = 0; y < t1.height; ++y)
            for (int x = 0; x < t1.width; ++x)
                used[t1.at(x, y, 0)] = true;
        // Values of the intermediate image are recorded too, so the table
        // may hold more entries than the output uses; each is v at index v.
        for (int i = 0; i < 256; ++i) {
            if (used[i])
                EXPECT_EQ(t1.grey[i], i) << i;
            else
                EXPECT_TRUE(t1.grey[i] == 0 || t1.grey[i] == i) << i;
        }
    }
}

TEST_F(Resample, RefusesBadArguments) {
    FilterKernel kernel = lanczosFilter;
    Image s(4, 4, 24), t(2, 2, 24), t32(2, 2, 32);
    ScaleImage sv = s.view(), tv = t.view(), t32v = t32.view();
    EXPECT_EQ(resampleImage(nullptr, &tv, kernel, 3.0f), ScaleResult::BadArgument);
    EXPECT_EQ(resampleImage(&sv, nullptr, kernel, 3.0f), ScaleResult::BadArgument);
    EXPECT_EQ(resampleImage(&sv, &tv, nullptr, 3.0f), ScaleResult::BadArgument);
    EXPECT_EQ(resampleImage(&sv, &t32v, kernel, 3.0f), ScaleResult::BadArgument);
    ScaleImage zero = tv;
    zero.width = 0;
    EXPECT_EQ(resampleImage(&sv, &zero, kernel, 3.0f), ScaleResult::BadArgument);
    zero = sv;
    zero.height = 0;
    EXPECT_EQ(resampleImage(&zero, &tv, kernel, 3.0f), ScaleResult::BadArgument);
}

TEST_F(Resample, UnsupportedDepthFreesEverything) {
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        for (int32_t bpp : {1, 4, 16}) {
            Image s(8, 8, bpp), t(4, 4, bpp);
            ScaleImage sv = s.view(), tv = t.view();
            ULONG before = PltQueryAllocatedObjects();
            EXPECT_EQ(resampleImage(&sv, &tv, triangleFilter, 1.0f), ScaleResult::Unsupported) << bpp;
            EXPECT_EQ(PltQueryAllocatedObjects(), before);
        }
    }
}

TEST_F(Resample, GreyWithoutTableIsRefused) {
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        Image s(8, 8, 8), t(4, 4, 8);
        ScaleImage sv = s.view(), tv = t.view();
        sv.greyLevels = nullptr;
        EXPECT_EQ(resampleImage(&sv, &tv, triangleFilter, 1.0f), ScaleResult::BadArgument);
        sv = s.view();
        tv.greyLevels = nullptr;
        EXPECT_EQ(resampleImage(&sv, &tv, triangleFilter, 1.0f), ScaleResult::BadArgument);
    }
}

TEST_F(Resample, OutOfMemoryAtEveryAllocationFreesEverything) {
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        for (int32_t threads : {1, 3}) {
            setResampleThreads(threads);
            for (int32_t bpp : {8, 24, 48, 64}) {
                Image s(30, 20, bpp), t(11, 13, bpp), reference(11, 13, bpp);
                s.fillRandom(1);
                ASSERT_EQ(run(s, reference, 6), ScaleResult::Ok);
                bool succeeded = false;
                for (LONG n = 0; n < 40 && !succeeded; ++n) {
                    ULONG before = PltQueryAllocatedObjects();
                    PltFailAllocationsAfter(n);
                    const ScaleResult rc = run(s, t, 6);
                    PltFailAllocationsAfter(-1);
                    EXPECT_EQ(PltQueryAllocatedObjects(), before) << n;
                    if (rc == ScaleResult::Ok) {
                        succeeded = true;
                        EXPECT_TRUE(t.samePixels(reference));
                    } else {
                        EXPECT_EQ(rc, ScaleResult::OutOfMemory) << kernelName(k) << " after " << n;
                    }
                }
                EXPECT_TRUE(succeeded);
            }
        }
    }
}

TEST_F(Resample, HugeTargetFailsCleanly) {
    Image s(4, 4, 24);
    ScaleImage sv = s.view();
    uint8_t dummy[16] = {};
    ScaleImage huge{200000000, 200000, 600000000, 24, dummy, nullptr};
    EXPECT_EQ(resampleImage(&sv, &huge, lanczosFilter, 3.0f), ScaleResult::OutOfMemory);
}

// Random images with odd sizes, down and up, for the equality tests.
struct Case {
    // Source width and height, then target width and height.
    int32_t sw, sh, tw, th;
    ScalerId id;
};
// Widths are odd throughout, so vector loops are left with a remainder. The cases mix directions:
// 59 x 61 to 127 x 17 widens and flattens, 37 x 23 to 19 x 41 does the reverse. The target of 5
// columns has fewer than some of the thread counts tried.
const Case equalityCases[] = {{37, 23, 19, 41, 6},  {101, 67, 33, 29, 2}, {59, 61, 127, 17, 5},
                              {641, 9, 213, 5, 11}, {9, 77, 5, 7, 7},     {333, 41, 97, 83, 3}};

TEST_F(Resample, OneThreadEqualsManyThreads) {
    for (ResampleKernels k : allKernels) {
        setResampleKernels(k);
        for (int32_t bpp : allDepths) {
            for (const Case& c : equalityCases) {
                Image s(c.sw, c.sh, bpp);
                s.fillRandom(static_cast<uint32_t>(c.sw * 31 + bpp));
                setResampleThreads(1);
                Image one(c.tw, c.th, bpp);
                ASSERT_EQ(run(s, one, c.id), ScaleResult::Ok);
                for (int32_t threads : {3, 7, 16}) {
                    setResampleThreads(threads);
                    Image many(c.tw, c.th, bpp);
                    ASSERT_EQ(run(s, many, c.id), ScaleResult::Ok);
                    EXPECT_TRUE(one.samePixels(many)) << kernelName(k) << " depth " << bpp << " threads "
                                                      << threads << " " << c.sw << "x" << c.sh;
                    if (bpp == 8) {
                        EXPECT_EQ(std::memcmp(one.grey, many.grey, 256), 0);
                    }
                }
            }
        }
    }
}

TEST_F(Resample, SplitOfSixHundredFortyColumnsMatchesOneThread) {
    Image s(640, 12, 24);
    s.fillRandom(640);
    setResampleThreads(1);
    Image one(640, 7, 24);
    ASSERT_EQ(run(s, one, 6), ScaleResult::Ok);
    setResampleThreads(3);
    Image three(640, 7, 24);
    ASSERT_EQ(run(s, three, 6), ScaleResult::Ok);
    EXPECT_TRUE(one.samePixels(three));
}

TEST_F(Resample, SseEqualsAvx2) {
    if (!hasAvx2())
        GTEST_SKIP() << "processor without AVX2";
    for (int32_t bpp : allDepths) {
        for (const Case& c : equalityCases) {
            for (ScalerId id : {c.id, ScalerId{6}}) {
                Image s(c.sw, c.sh, bpp);
                s.fillRandom(static_cast<uint32_t>(c.sh * 17 + bpp));
                setResampleKernels(ResampleKernels::Sse2);
                ASSERT_EQ(activeResampleKernels(), ResampleKernels::Sse2);
                Image sse(c.tw, c.th, bpp);
                ASSERT_EQ(run(s, sse, id), ScaleResult::Ok);
                setResampleKernels(ResampleKernels::Avx2);
                ASSERT_EQ(activeResampleKernels(), ResampleKernels::Avx2);
                Image avx(c.tw, c.th, bpp);
                ASSERT_EQ(run(s, avx, id), ScaleResult::Ok);
                EXPECT_TRUE(sse.samePixels(avx))
                    << "depth " << bpp << " " << c.sw << "x" << c.sh << " id " << id;
            }
        }
    }
}

TEST_F(Resample, ScalarAndSimdAgreeWithinOne) {
    for (int32_t bpp : allDepths) {
        for (const Case& c : equalityCases) {
            Image s(c.sw, c.sh, bpp);
            s.fillRandom(static_cast<uint32_t>(c.tw + bpp));
            setResampleKernels(ResampleKernels::Scalar);
            Image scalar(c.tw, c.th, bpp);
            ASSERT_EQ(run(s, scalar, c.id), ScaleResult::Ok);
            setResampleKernels(ResampleKernels::Auto);
            Image simd(c.tw, c.th, bpp);
            ASSERT_EQ(run(s, simd, c.id), ScaleResult::Ok);
            int64_t worst = 0;
            for (int y = 0; y < c.th; ++y)
                for (int x = 0; x < c.tw; ++x)
                    for (int ch = 0; ch < s.channels(); ++ch) {
                        int64_t d = static_cast<int64_t>(scalar.at(x, y, ch)) - simd.at(x, y, ch);
                        worst = std::max(worst, d < 0 ? -d : d);
                    }
            EXPECT_LE(worst, 1) << "depth " << bpp << " " << c.sw << "x" << c.sh;
        }
    }
}

TEST_F(Resample, EnvironmentChoosesTheKernels) {
    // What Auto must arrive at with no usable wish in the environment. The row "avx2" expects it
    // as well: on a processor without AVX2 the request falls back to SSE2.
    ResampleKernels best = hasAvx2() ? ResampleKernels::Avx2 : ResampleKernels::Sse2;
    struct Row {
        const char* value;
        ResampleKernels expected;
    } rows[] = {{"scalar", ResampleKernels::Scalar},
                {"sse2", ResampleKernels::Sse2},
                {"avx2", best},
                {"nonsense", best},
                {nullptr, best}};
    for (const Row& row : rows) {
        if (row.value)
            setenv("KEZ_RESAMPLE_KERNELS", row.value, 1);
        else
            unsetenv("KEZ_RESAMPLE_KERNELS");
        // Set again after each change of the variable, so that the choice is made with the new
        // value in place.
        setResampleKernels(ResampleKernels::Auto);
        EXPECT_EQ(activeResampleKernels(), row.expected) << (row.value ? row.value : "unset");
    }
    // A forced choice wins over the environment.
    setenv("KEZ_RESAMPLE_KERNELS", "sse2", 1);
    setResampleKernels(ResampleKernels::Scalar);
    EXPECT_EQ(activeResampleKernels(), ResampleKernels::Scalar);
    // TearDown does not touch the environment, so the variable has to be removed here or later
    // tests would inherit it.
    unsetenv("KEZ_RESAMPLE_KERNELS");
}

TEST_F(Resample, PassesRefuseUnsupportedDepth) {
    PassFunction passes[] = {verticalPassScalar, horizontalPassScalar, verticalPassSse,
                             horizontalPassSse,  verticalPassAvx2,     horizontalPassAvx2};
    Image s(4, 4, 16), t(4, 4, 16);
    ContributionList* lists = computeContributions(4, 4, 1.0f, boxFilter, 1.0f);
    ASSERT_NE(lists, nullptr);
    ScaleImage sv = s.view(), tv = t.view();
    for (PassFunction pass : passes) {
        if ((pass == verticalPassAvx2 || pass == horizontalPassAvx2) && !hasAvx2())
            continue;
        EXPECT_EQ(pass(&sv, lists, &tv), ScaleResult::Unsupported);
    }
    freeContributions(lists);
}

TEST(CreateImage, ZeroFilledAndShared) {
    uint8_t table[256];
    ScaleImage* image = createImage(5, 3, 24, table);
    ASSERT_NE(image, nullptr);
    // Five pixels of 3 bytes make 15, padded to 16.
    EXPECT_EQ(image->bytesPerRow, 16);
    // The image keeps the caller's pointer and no copy. The table lives on the stack here, so
    // destroyImage must not free it; its contents are not read, which is why it can stay
    // uninitialised.
    EXPECT_EQ(image->greyLevels, table);
    for (int i = 0; i < 16 * 3; ++i)
        EXPECT_EQ(image->pixels[i], 0);
    destroyImage(image);
    // 100,000 * 8 bytes * 100,000 rows make 8e10 bytes, too many for 32-bit arithmetic. The
    // request must be refused and not wrap to a small size.
    EXPECT_EQ(createImage(100000, 100000, 64, nullptr), nullptr);
    EXPECT_EQ(createImage(0, 1, 24, nullptr), nullptr);
    destroyImage(nullptr);
}

} // namespace
