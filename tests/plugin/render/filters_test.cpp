// Kernels at their boundaries, the method table and the contribution lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "render/ResampleFilters.h"

namespace {

// The three arrays run in parallel, so position and id are checked independently: "quadratic" sits
// at position 5 but carries id 9. A changed order or a renumbered method fails here.
TEST(ScalerNames, TableInOfferOrder) {
    const char* config[] = {"simple",   "nearestneighbor", "bilinear",   "bell",    "bspline", "quadratic",
                            "gaussian", "mitchell",        "catmullrom", "lanczos", "kaiser",  "blackman"};
    const char* display[] = {"Simple",   "Nearest Neighbor", "Bilinear",    "Bell",    "BSpline", "Quadratic",
                             "Gaussian", "Mitchell",         "Catmull/Rom", "Lanczos", "Kaiser",  "Blackman"};
    const ScalerId ids[] = {0, 1, 2, 3, 4, 9, 10, 5, 8, 6, 11, 7};
    // The bound comes from the tested table, so the arrays above must grow along with scalerCount;
    // they hold 12 entries now.
    for (int i = 0; i < scalerCount; ++i) {
        EXPECT_STREQ(scalerNames[i].configName, config[i]);
        EXPECT_STREQ(scalerNames[i].displayName, display[i]);
        EXPECT_EQ(scalerNames[i].id, ids[i]);
    }
}

// Ties each id to its kernel and to the support, the distance from the centre at which the window
// ends. The box has support 1.0 although its kernel is already down to 0 at -0.5. The supports are
// exact binary fractions, so they are compared without a tolerance.
TEST(FilterForScaler, KernelsAndSupports) {
    struct Row {
        ScalerId id;
        FilterKernel kernel;
        float support;
    } rows[] = {{1, boxFilter, 1.0f},        {2, triangleFilter, 1.0f},   {3, bellFilter, 2.0f},
                {4, bsplineFilter, 2.0f},    {5, mitchellFilter, 2.0f},   {6, lanczosFilter, 3.0f},
                {7, blackmanFilter, 3.0f},   {8, catmullRomFilter, 2.0f}, {9, quadraticFilter, 1.5f},
                {10, gaussianFilter, 1.25f}, {11, kaiserFilter, 3.0f}};
    for (const Row& row : rows) {
        // Reset for each row, so that a call which returns true without writing its outputs cannot
        // pass on the values of the row before.
        FilterKernel kernel = nullptr;
        float support = 0;
        ASSERT_TRUE(filterForScaler(row.id, &kernel, &support)) << row.id;
        EXPECT_EQ(kernel, row.kernel) << row.id;
        EXPECT_EQ(support, row.support) << row.id;
    }
    FilterKernel kernel;
    float support;
    // Id 0 is "simple" in the name table and has no kernel, so it is refused like an unknown id.
    // 12 is the first id past the last kernel, and -1 checks the lower end.
    for (ScalerId bad : {0, 12, -1, 1000})
        EXPECT_FALSE(filterForScaler(bad, &kernel, &support)) << bad;
}

// The box is half open: 0.5 counts and -0.5 does not, so a sample exactly midway between two
// pixels goes to one of them, not to both or to neither. The other rows probe the centre, the
// joints between polynomial pieces and the support, where the value has to be 0. The triangle at
// -0.25 gives 1 - 0.25 = 0.75.
TEST(Kernels, BoundaryValues) {
    struct Row {
        const char* name;
        FilterKernel kernel;
        float x;
        float expected;
    } rows[] = {
        {"box at 0.5 (inclusive)", boxFilter, 0.5f, 1.0f},
        {"box at -0.5 (exclusive)", boxFilter, -0.5f, 0.0f},
        {"box at 0", boxFilter, 0.0f, 1.0f},
        {"triangle at 0", triangleFilter, 0.0f, 1.0f},
        {"triangle at 1", triangleFilter, 1.0f, 0.0f},
        {"triangle at -0.25", triangleFilter, -0.25f, 0.75f},
        {"bell at 0", bellFilter, 0.0f, 0.75f},
        {"bell at 0.5 (outer piece)", bellFilter, 0.5f, 0.5f},
        {"bell at 1.5", bellFilter, 1.5f, 0.0f},
        {"bspline at 0", bsplineFilter, 0.0f, 2.0f / 3.0f},
        {"bspline at 1", bsplineFilter, 1.0f, static_cast<float>(1.0 * (1.0f / 6.0f))},
        {"bspline at 2", bsplineFilter, 2.0f, 0.0f},
        {"catmull-rom at 0", catmullRomFilter, 0.0f, 1.0f},
        {"catmull-rom at 1", catmullRomFilter, 1.0f, 0.0f},
        {"catmull-rom at 2", catmullRomFilter, 2.0f, 0.0f},
        {"quadratic at 0.5", quadraticFilter, 0.5f, 0.5f},
        {"quadratic at 1.5", quadraticFilter, 1.5f, 0.0f},
        {"gaussian at 1.25", gaussianFilter, 1.25f, 0.0f},
        {"lanczos at 0", lanczosFilter, 0.0f, 1.0f},
        {"lanczos at 3", lanczosFilter, 3.0f, 0.0f},
        {"kaiser at 0", kaiserFilter, 0.0f, 1.0f},
        {"kaiser at 3", kaiserFilter, 3.0f, 0.0f},
        {"blackman at 0", blackmanFilter, 0.0f, 1.0f},
        {"blackman at 3", blackmanFilter, 3.0f, 0.0f},
    };
    // EXPECT_FLOAT_EQ allows four units in the last place, which covers the rounding of values
    // such as 2/3 and 1/6.
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(row.kernel(row.x), row.expected) << row.name;
    // Exact where the arithmetic is exact.
    EXPECT_EQ(kaiserFilter(0.0f), 1.0f);
    // The float comparison above would also take a denormal next to zero; these three have to be
    // zero exactly.
    EXPECT_EQ(kaiserFilter(3.0f), 0.0f);
    EXPECT_EQ(gaussianFilter(1.25f), 0.0f);
    EXPECT_EQ(triangleFilter(1.0f), 0.0f);
}

// The values at the knots add up to 1: 1/18 + 8/9 + 1/18. A sample that falls right on a pixel
// thus keeps the overall brightness but mixes in a little of both neighbours, unlike Catmull-Rom,
// which is 1 at 0 and 0 at 1.
TEST(Kernels, MitchellValuesAtKnots) {
    // With B = C = 1/3: k(0) = (6 - 2B) / 6 = 8/9, k(1) = (B + 6C... ) = 1/18.
    EXPECT_NEAR(mitchellFilter(0.0f), 8.0 / 9.0, 1e-6);
    EXPECT_NEAR(mitchellFilter(1.0f), 1.0 / 18.0, 1e-6);
    EXPECT_NEAR(mitchellFilter(-1.0f), 1.0 / 18.0, 1e-6);
    EXPECT_EQ(mitchellFilter(2.0f), 0.0f);
}

TEST(Kernels, QuadraticContinuousAtHalf) {
    float inner = quadraticFilter(0.5f);
    // The next float above 0.5 already belongs to the outer piece. The two arguments are
    // practically equal, so a difference in the results could only come from a jump between the
    // two formulas.
    float outer = quadraticFilter(std::nextafter(0.5f, 1.0f));
    EXPECT_NEAR(inner, 0.5f, 1e-6);
    EXPECT_NEAR(inner, outer, 1e-6);
    // And reaches 0 at 1.5 (just below, the single-precision R leaves a
    // residue of the order of 1e-8).
    EXPECT_NEAR(quadraticFilter(std::nextafter(1.5f, 0.0f)), 0.0f, 1e-6f);
    EXPECT_EQ(quadraticFilter(1.5f), 0.0f);
}

// The box is left out of the list because it is not symmetric: it gives 1 at 0.5 and 0 at -0.5.
TEST(Kernels, SymmetricAndFlushed) {
    FilterKernel kernels[] = {triangleFilter,   bellFilter,      bsplineFilter,  mitchellFilter,
                              catmullRomFilter, quadraticFilter, gaussianFilter, lanczosFilter,
                              kaiserFilter,     blackmanFilter};
    // The step is 1/16, exact in binary, so x gathers no rounding error and lands exactly on the
    // knots 0.5, 1, 1.25, 1.5, 2 and 3. The last value, 3.4375, lies beyond the widest support.
    for (FilterKernel k : kernels)
        for (float x = 0.0f; x < 3.5f; x += 0.0625f)
            EXPECT_EQ(k(x), k(-x)) << x;
    // The windowed sinc kernels cross zero at the integers, where the
    // double-precision result is tiny and flushed to exactly zero.
    for (float x : {1.0f, 2.0f}) {
        EXPECT_EQ(lanczosFilter(x), 0.0f) << x;
        EXPECT_EQ(kaiserFilter(x), 0.0f) << x;
        EXPECT_EQ(blackmanFilter(x), 0.0f) << x;
    }
    EXPECT_LT(lanczosFilter(1.5f), 0.0f); // negative lobe
}

// ---- Contribution lists ----------------------------------------------------------

struct Lists {
    // Owned: an array with one list per target pixel. The destructor releases it even when a
    // failed ASSERT leaves the test early.
    ContributionList* lists;
    explicit Lists(ContributionList* l) : lists(l) {}
    ~Lists() { freeContributions(lists); }
    // A copy would hold the same pointer and free the array a second time.
    Lists(const Lists&) = delete;
    Lists& operator=(const Lists&) = delete;
};

// The centre of target pixel i lies at (i + 0.5) / scale - 0.5 in the source, which is i itself at
// scale 1. The neighbours are a full pixel away, outside the box, so one entry with the whole
// weight remains.
TEST(Contributions, BoxAtScaleOneIsIdentity) {
    Lists l(computeContributions(10, 10, 1.0f, boxFilter, 1.0f));
    ASSERT_NE(l.lists, nullptr);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(l.lists[i].count, 1) << i;
        EXPECT_EQ(l.lists[i].entries[0].index, i);
        EXPECT_EQ(l.lists[i].entries[0].weight, 1.0f);
    }
}

TEST(Contributions, TriangleAtScaleTwo) {
    // Centres -0.25, 0.25, 0.75, 1.25, ...: two neighbours with weights 3/4 and 1/4.
    Lists l(computeContributions(4, 8, 2.0f, triangleFilter, 1.0f));
    ASSERT_NE(l.lists, nullptr);
    struct Expect {
        int a, b;
        float wa, wb;
    } expected[] = {{0, 0, 0.25f, 0.75f}, {0, 1, 0.75f, 0.25f}, {0, 1, 0.25f, 0.75f}, {1, 2, 0.75f, 0.25f},
                    {1, 2, 0.25f, 0.75f}, {2, 3, 0.75f, 0.25f}, {2, 3, 0.25f, 0.75f}, {3, 3, 0.75f, 0.25f}};
    for (int i = 0; i < 8; ++i) {
        // The count stays 2 at the edges too: for target 0 the neighbours of centre -0.25 are -1
        // and 0, and both become entries with index 0, weighted 1/4 and 3/4. Repeated indices are
        // kept as separate entries, not merged.
        ASSERT_EQ(l.lists[i].count, 2) << i;
        EXPECT_EQ(l.lists[i].entries[0].index, expected[i].a) << i;
        EXPECT_EQ(l.lists[i].entries[1].index, expected[i].b) << i;
        EXPECT_EQ(l.lists[i].entries[0].weight, expected[i].wa) << i;
        EXPECT_EQ(l.lists[i].entries[1].weight, expected[i].wb) << i;
        EXPECT_EQ(l.lists[i].entries[0].weight + l.lists[i].entries[1].weight, 1.0f);
    }
}

// When shrinking, the window widens by 1 / scale: 3 / 0.5 = 6 source pixels on either side. Target
// 0 has its centre at 0.5 and reaches from -5.5 to 6.5; target 9 has its centre at 18.5 and
// reaches up to 24.5, past the last index 19.
TEST(Contributions, LanczosHalfRepeatsEdges) {
    Lists l(computeContributions(20, 10, 0.5f, lanczosFilter, 3.0f));
    ASSERT_NE(l.lists, nullptr);
    // Window width 6: the first list reaches past both ends of nothing but the
    // left edge, so index 0 repeats; the last list repeats index 19.
    int zeros = 0, lasts = 0;
    for (int k = 0; k < l.lists[0].count; ++k)
        zeros += l.lists[0].entries[k].index == 0;
    for (int k = 0; k < l.lists[9].count; ++k)
        lasts += l.lists[9].entries[k].index == 19;
    EXPECT_GT(zeros, 1);
    EXPECT_GT(lasts, 1);
    for (int i = 0; i < 10; ++i) {
        // A window of radius 6 covers at most 2 * 6 + 1 = 13 whole positions; one more is
        // tolerated.
        EXPECT_LE(l.lists[i].count, 13 + 1) << i;
        for (int k = 0; k < l.lists[i].count; ++k) {
            EXPECT_GE(l.lists[i].entries[k].index, 0);
            EXPECT_LT(l.lists[i].entries[k].index, 20);
            // Samples at which the kernel gives zero must not show up as entries.
            EXPECT_NE(l.lists[i].entries[k].weight, 0.0f);
        }
    }
}

// Sums other than 1 would brighten or darken the picture. The sizes cover equal length, shrinking
// and enlarging, both in the extreme (1000 to 7, 3 to 1000), and a scale just above 1, where the
// centres drift slowly against the source pixels.
TEST(Contributions, WeightsSumToOneForEveryFilterAndScale) {
    for (ScalerId id = 1; id <= 11; ++id) {
        FilterKernel kernel;
        float support;
        ASSERT_TRUE(filterForScaler(id, &kernel, &support));
        for (auto [src, dst] :
             {std::pair{100, 100}, {100, 37}, {37, 100}, {1000, 7}, {3, 1000}, {640, 641}}) {
            float scale = static_cast<float>(dst) / static_cast<float>(src);
            Lists l(computeContributions(src, dst, scale, kernel, support));
            ASSERT_NE(l.lists, nullptr) << id << " " << src << "->" << dst;
            for (int i = 0; i < dst; ++i) {
                const ContributionList& list = l.lists[i];
                // An empty list would leave its target pixel without any source.
                ASSERT_GT(list.count, 0);
                // The correction puts the rounding error of the running
                // total onto the largest weight; summed again in single
                // precision the list gives 1 within two units in the last
                // place (exactly 1 where the weights are exact, below).
                float sum = 0;
                for (int k = 0; k < list.count; ++k) {
                    sum += list.entries[k].weight;
                    EXPECT_GE(list.entries[k].index, 0);
                    EXPECT_LT(list.entries[k].index, src);
                }
                // One unit in the last place just above 1.0f is 2^-23, about 1.19e-7. Two of them
                // make 2.38e-7, which just fits under this limit.
                EXPECT_LE(std::fabs(sum - 1.0f), 2.5e-7f) << id << " " << src << "->" << dst << " list " << i;
            }
        }
    }
}

TEST(Contributions, ExactSumsWhereWeightsAreExact) {
    // Box and triangle at power-of-two scales carry weights that are exact
    // binary fractions, so the corrected sum is exactly 1.
    struct Row {
        FilterKernel kernel;
        float scale;
        int32_t src, dst;
    } rows[] = {{boxFilter, 1.0f, 9, 9},
                {boxFilter, 0.5f, 16, 8},
                {triangleFilter, 2.0f, 5, 10},
                {triangleFilter, 0.5f, 16, 8},
                {triangleFilter, 0.25f, 32, 8}};
    // Triangle at 0.25 as an example: target 0 has its centre at 1.5, and the samples on one side
    // lie 0.5, 1.5, 2.5 and 3.5 away. Their weights are 7/32, 5/32, 3/32 and 1/32, together 1/2,
    // and the other side adds the same.
    for (auto [kernel, scale, src, dst] : rows) {
        Lists l(computeContributions(src, dst, scale, kernel, 1.0f));
        ASSERT_NE(l.lists, nullptr);
        for (int i = 0; i < dst; ++i) {
            float sum = 0;
            for (int k = 0; k < l.lists[i].count; ++k)
                sum += l.lists[i].entries[k].weight;
            EXPECT_EQ(sum, 1.0f) << scale << " list " << i;
        }
    }
}

// With a single source pixel the whole window, inside or outside the image, has to fall on index
// 0. The centres run from -0.4 to 0.4, so even the narrow box finds the pixel.
TEST(Contributions, SourceLengthOne) {
    for (ScalerId id = 1; id <= 11; ++id) {
        FilterKernel kernel;
        float support;
        ASSERT_TRUE(filterForScaler(id, &kernel, &support));
        Lists l(computeContributions(1, 5, 5.0f, kernel, support));
        ASSERT_NE(l.lists, nullptr) << id;
        for (int i = 0; i < 5; ++i) {
            float sum = 0;
            for (int k = 0; k < l.lists[i].count; ++k) {
                EXPECT_EQ(l.lists[i].entries[k].index, 0);
                sum += l.lists[i].entries[k].weight;
            }
            EXPECT_LE(std::fabs(sum - 1.0f), 2.5e-7f) << id;
        }
    }
}

TEST(Contributions, IndicesBeyondSixteenBits) {
    Lists l(computeContributions(100000, 100000, 1.0f, boxFilter, 1.0f));
    ASSERT_NE(l.lists, nullptr);
    // Around the limit of 16 bits and at the very end: an index cut to 16 bits would turn 65536
    // into 0 and 65537 into 1.
    for (int i : {65535, 65536, 65537, 99999}) {
        ASSERT_EQ(l.lists[i].count, 1);
        EXPECT_EQ(l.lists[i].entries[0].index, i);
    }
}

TEST(Contributions, RefusesBadArguments) {
    EXPECT_EQ(computeContributions(0, 10, 1.0f, boxFilter, 1.0f), nullptr);
    EXPECT_EQ(computeContributions(10, 0, 1.0f, boxFilter, 1.0f), nullptr);
    EXPECT_EQ(computeContributions(10, 10, 1.0f, nullptr, 1.0f), nullptr);
    // A kernel that is zero everywhere gives no weight to any sample.
    EXPECT_EQ(computeContributions(
                  10, 10, 1.0f, [](float) { return 0.0f; }, 1.0f),
              nullptr);
    // A pool larger than the allocator serves fails cleanly instead of wrapping.
    EXPECT_EQ(computeContributions(2, 200000000, 1.0e8f, lanczosFilter, 3.0f), nullptr);
    // The call above asks for 200 million short lists, this one for only 100 but huge ones: a
    // radius of 3 / 1e-6 = 3 million source pixels makes about 6 million entries in a list, some
    // 600 million in the pool.
    EXPECT_EQ(computeContributions(100000000, 100, 1.0e-6f, lanczosFilter, 3.0f), nullptr);
}

// The centre (i + 0.5) / scale - 0.5 has no finite value at scale 0; taking 1 instead gives the
// identity mapping.
TEST(Contributions, ZeroScaleIsTakenAsOne) {
    Lists l(computeContributions(6, 6, 0.0f, boxFilter, 1.0f));
    ASSERT_NE(l.lists, nullptr);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(l.lists[i].count, 1);
        EXPECT_EQ(l.lists[i].entries[0].index, i);
    }
}

} // namespace
