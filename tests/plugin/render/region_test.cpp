// Regions of a scaled image and the simple scaler's threads: a region must
// hold exactly the pixels of the same part of the whole scaled image, for
// every method and depth, and the simple scaler's result must not depend on
// the number of threads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "render/Resample.h"
#include "render/ResampleFilters.h"
#include "render/Scale.h"

namespace {

size_t rowBytes(int32_t width, int32_t bpp) {
    return static_cast<size_t>(scaleRowBytes(width, bpp));
}

std::vector<uint8_t> noise(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> v(bytes);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// A grey palette whose entries are not in order, so that the grey path's
// mapping of pixel values to levels is part of what is compared.
std::vector<uint8_t> shuffledGreyPalette() {
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        auto g = static_cast<uint8_t>((i * 97 + 13) & 0xFF);
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = g;
    }
    return palette;
}

// Pixel (x, y) of a bottom-up bitmap as a string of its bits, so that 1- and
// 4-bit pixels compare like the others.
std::string pixelAt(const uint8_t* bitmap, int32_t width, int32_t bpp, int32_t x, int32_t y) {
    const uint8_t* row = bitmap + rowBytes(width, bpp) * static_cast<size_t>(y);
    if (bpp < 8) {
        int64_t bit = static_cast<int64_t>(x) * bpp;
        int value = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1);
        return std::to_string(value);
    }
    return std::string(reinterpret_cast<const char*>(row) + static_cast<size_t>(x) * (bpp / 8), bpp / 8);
}

struct Shape {
    int32_t sourceWidth, sourceHeight, fullWidth, fullHeight;
    const char* name;
};

// Odd sizes up and down, unequal factors, and one axis unscaled.
const Shape kShapes[] = {
    {37, 23, 173, 101, "up"},
    {97, 61, 41, 29, "down"},
    {29, 31, 29, 97, "tall"},
    {53, 17, 211, 17, "wide"},
};

// Regions at odd offsets, touching the edges, a single pixel and the whole.
ScaleRegion regionsOf(const Shape& s, int index) {
    switch (index) {
    case 0:
        return {s.fullWidth / 3 + 1, s.fullHeight / 5 + 1, s.fullWidth / 2,
                s.fullHeight / 3,    s.fullWidth,          s.fullHeight};
    case 1:
        return {0, 0, 7, 5, s.fullWidth, s.fullHeight};
    case 2:
        return {s.fullWidth - 11, s.fullHeight - 3, 11, 3, s.fullWidth, s.fullHeight};
    case 3:
        return {s.fullWidth / 2, s.fullHeight / 2, 1, 1, s.fullWidth, s.fullHeight};
    default:
        return wholeRegion(s.fullWidth, s.fullHeight);
    }
}
constexpr int kRegionCount = 5;

enum class Entry { Simple, Grey, Colour };

struct Method {
    Entry entry;
    int32_t bpp; // source depth
    ScalerId id;
};

std::vector<Method> methods() {
    std::vector<Method> all;
    for (int32_t bpp : {1, 4, 8, 24, 32, 48, 64})
        all.push_back({Entry::Simple, bpp, 0});
    for (ScalerId id = 1; id <= 11; ++id) {
        for (int32_t bpp : {24, 32, 48, 64})
            all.push_back({Entry::Colour, bpp, id});
        for (int32_t bpp : {1, 4, 8})
            all.push_back({Entry::Grey, bpp, id});
    }
    return all;
}

// Scales source into a buffer of the region; the target depth and the
// palette written come back through the arguments.
std::vector<uint8_t> scaled(const Method& m, const std::vector<uint8_t>& source, const Shape& s,
                            const ScaleRegion& region, std::vector<uint8_t>* palette, int32_t* depth) {
    *depth = m.entry == Entry::Grey ? 8 : m.bpp;
    std::vector<uint8_t> target(rowBytes(region.width, *depth) * region.height, 0xA5);
    ScaleResult rc = ScaleResult::BadArgument;
    if (m.entry == Entry::Simple) {
        rc = scaleSimpleRegion(source.data(), s.sourceWidth, s.sourceHeight, target.data(), region, m.bpp);
    } else if (m.entry == Entry::Colour) {
        rc = scaleColorRegion(source.data(), s.sourceWidth, s.sourceHeight, target.data(), region, m.bpp,
                              m.id);
    } else {
        std::vector<uint8_t> in = m.bpp == 8 ? shuffledGreyPalette() : std::vector<uint8_t>(768, 0);
        if (m.bpp != 8)
            for (int i = 0; i < (1 << m.bpp); ++i)
                in[3 * i] = in[3 * i + 1] = in[3 * i + 2] =
                    static_cast<uint8_t>(i * 255 / ((1 << m.bpp) - 1));
        palette->assign(768, 0);
        rc = scaleGreyRegion(source.data(), s.sourceWidth, s.sourceHeight, m.bpp, in.data(), target.data(),
                             region, palette->data(), m.id);
    }
    EXPECT_EQ(rc, ScaleResult::Ok);
    return target;
}

} // namespace

TEST(ScaleRegion, EveryMethodMatchesTheWholeImage) {
    for (const Method& m : methods()) {
        for (const Shape& s : kShapes) {
            std::vector<uint8_t> source = noise(rowBytes(s.sourceWidth, m.bpp) * s.sourceHeight,
                                                static_cast<uint32_t>(m.bpp * 131 + m.id));
            std::vector<uint8_t> wholePalette;
            int32_t depth = 0;
            const ScaleRegion whole = wholeRegion(s.fullWidth, s.fullHeight);
            std::vector<uint8_t> full = scaled(m, source, s, whole, &wholePalette, &depth);
            for (int r = 0; r < kRegionCount; ++r) {
                const ScaleRegion region = regionsOf(s, r);
                std::vector<uint8_t> regionPalette;
                std::vector<uint8_t> part = scaled(m, source, s, region, &regionPalette, &depth);
                int mismatches = 0;
                for (int32_t y = 0; y < region.height && mismatches < 3; ++y)
                    for (int32_t x = 0; x < region.width && mismatches < 3; ++x) {
                        std::string expected =
                            pixelAt(full.data(), s.fullWidth, depth, region.x + x, region.y + y);
                        std::string got = pixelAt(part.data(), region.width, depth, x, y);
                        if (m.entry == Entry::Grey) {
                            // Grey pixels are shown through the palette written.
                            uint8_t e = static_cast<uint8_t>(expected[0]), g = static_cast<uint8_t>(got[0]);
                            expected = std::to_string(wholePalette[3 * e]);
                            got = std::to_string(regionPalette[3 * g]);
                        }
                        if (expected != got) {
                            ++mismatches;
                            ADD_FAILURE() << "method " << static_cast<int>(m.entry) << " id " << m.id
                                          << " bpp " << m.bpp << " shape " << s.name << " region " << r
                                          << " pixel " << x << "," << y;
                        }
                    }
            }
        }
    }
}

TEST(ScaleRegion, RegionsOutsideTheImageAreRefused) {
    std::vector<uint8_t> source(rowBytes(10, 24) * 10);
    std::vector<uint8_t> target(rowBytes(40, 24) * 40);
    const ScaleRegion bad[] = {
        {-1, 0, 5, 5, 40, 40}, {0, -1, 5, 5, 40, 40}, {36, 0, 5, 5, 40, 40},
        {0, 36, 5, 5, 40, 40}, {0, 0, 0, 5, 40, 40},  {0, 0, 5, 5, 0, 40},
    };
    for (const ScaleRegion& r : bad) {
        EXPECT_EQ(scaleSimpleRegion(source.data(), 10, 10, target.data(), r, 24), ScaleResult::BadArgument);
        EXPECT_EQ(scaleColorRegion(source.data(), 10, 10, target.data(), r, 24, 6), ScaleResult::BadArgument);
    }
}

// The simple scaler's bands: the same bytes with 1 thread as with several,
// up and down, for every depth, with sizes whose bands are uneven.
TEST(ScaleSimpleThreads, OneThreadEqualsMany) {
    struct Case {
        int32_t sw, sh, tw, th;
    };
    const Case cases[] = {{301, 203, 1207, 811}, {1207, 811, 301, 203}, {640, 479, 640, 1001}};
    for (int32_t bpp : {1, 4, 8, 24, 32, 48, 64})
        for (const Case& c : cases) {
            std::vector<uint8_t> source = noise(rowBytes(c.sw, bpp) * c.sh, static_cast<uint32_t>(bpp));
            std::vector<uint8_t> one(rowBytes(c.tw, bpp) * c.th, 0x5A);
            setResampleThreads(1);
            ASSERT_EQ(scaleSimple(source.data(), c.sw, c.sh, one.data(), c.tw, c.th, bpp), ScaleResult::Ok);
            for (int32_t threads : {2, 3, 7, 16}) {
                std::vector<uint8_t> many(one.size(), 0x5A);
                setResampleThreads(threads);
                ASSERT_EQ(scaleSimple(source.data(), c.sw, c.sh, many.data(), c.tw, c.th, bpp),
                          ScaleResult::Ok);
                EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size()), 0)
                    << bpp << " bits " << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " on "
                    << threads << " threads";
            }
            setResampleThreads(0);
        }
}

// Row j of the target shows source row floor(j * sh / th), also where the
// scaler copies a row it has just made instead of stepping it again.
TEST(ScaleSimpleThreads, RepeatedRowsShowTheirSourceRow) {
    const int32_t sw = 5, sh = 3, tw = 5, th = 1000;
    std::vector<uint8_t> source = noise(rowBytes(sw, 24) * sh, 7);
    std::vector<uint8_t> target(rowBytes(tw, 24) * th);
    setResampleThreads(4);
    ASSERT_EQ(scaleSimple(source.data(), sw, sh, target.data(), tw, th, 24), ScaleResult::Ok);
    setResampleThreads(0);
    for (int32_t j = 0; j < th; ++j) {
        int32_t y = j * sh / th;
        ASSERT_EQ(std::memcmp(&target[rowBytes(tw, 24) * j], &source[rowBytes(sw, 24) * y], 15), 0) << j;
    }
}

// Callers on several threads at once share the simple scaler's workers, each
// getting its own result.
TEST(ScaleSimpleThreads, CallersAtOnceEachGetTheirOwnResult) {
    struct Job {
        int32_t sw = 0, sh = 0, tw = 0, th = 0, bpp = 0;
        std::vector<uint8_t> source, expected, got;
    };
    std::vector<Job> jobs(3);
    const int32_t shapes[3][5] = {
        {300, 200, 1201, 799, 24}, {1201, 799, 300, 200, 32}, {640, 480, 1280, 960, 8}};
    for (int i = 0; i < 3; ++i) {
        jobs[i].sw = shapes[i][0];
        jobs[i].sh = shapes[i][1];
        jobs[i].tw = shapes[i][2];
        jobs[i].th = shapes[i][3];
        jobs[i].bpp = shapes[i][4];
    }
    setResampleThreads(1);
    for (Job& j : jobs) {
        j.source = noise(rowBytes(j.sw, j.bpp) * j.sh, static_cast<uint32_t>(j.tw));
        j.expected.assign(rowBytes(j.tw, j.bpp) * j.th, 0);
        ASSERT_EQ(scaleSimple(j.source.data(), j.sw, j.sh, j.expected.data(), j.tw, j.th, j.bpp),
                  ScaleResult::Ok);
    }
    setResampleThreads(6);
    std::vector<std::thread> threads;
    for (Job& j : jobs)
        threads.emplace_back([&j] {
            for (int round = 0; round < 20; ++round) {
                j.got.assign(j.expected.size(), 0); // padding stays as the caller left it
                if (scaleSimple(j.source.data(), j.sw, j.sh, j.got.data(), j.tw, j.th, j.bpp) !=
                        ScaleResult::Ok ||
                    j.got != j.expected)
                    return;
            }
        });
    for (std::thread& t : threads)
        t.join();
    setResampleThreads(0);
    for (const Job& j : jobs)
        EXPECT_TRUE(j.got == j.expected) << j.sw << "x" << j.sh << " -> " << j.tw << "x" << j.th;
}
