// The simple stepping scaler and the grey and colour entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <os2.h>
#include <os2/testing.h>

#include "render/Resample.h"
#include "render/Scale.h"

namespace {

// Row size in bytes, padding included, as a size_t so that products with a height or a row index
// are formed in that type.
size_t rowBytes(int32_t width, int32_t bpp) {
    return static_cast<size_t>(scaleRowBytes(width, bpp));
}

TEST(ScaleSimple, ThreeToFiveAndFiveToTwo) {
    std::vector<uint8_t> source = {10, 11, 12, 0};
    std::vector<uint8_t> target(8, 0xEE);
    ASSERT_EQ(scaleSimple(source.data(), 3, 1, target.data(), 5, 1, 8), ScaleResult::Ok);
    EXPECT_EQ(std::vector<uint8_t>(target.begin(), target.begin() + 5),
              (std::vector<uint8_t>{10, 10, 11, 11, 12}));
    // The row padding is not written.
    EXPECT_EQ(target[5], 0xEE);
    EXPECT_EQ(target[7], 0xEE);

    std::vector<uint8_t> five = {20, 21, 22, 23, 24, 0, 0, 0};
    std::vector<uint8_t> two(4, 0xEE);
    ASSERT_EQ(scaleSimple(five.data(), 5, 1, two.data(), 2, 1, 8), ScaleResult::Ok);
    EXPECT_EQ(two[0], 20);
    EXPECT_EQ(two[1], 22);
}

TEST(ScaleSimple, RowsAreSteppedInStorageOrder) {
    // Four rows of one 24-bit pixel each (4-byte rows), halved: rows 0 and 2.
    std::vector<uint8_t> source(16);
    for (int y = 0; y < 4; ++y)
        source[static_cast<size_t>(y) * 4] = static_cast<uint8_t>(y + 1);
    std::vector<uint8_t> target(8);
    ASSERT_EQ(scaleSimple(source.data(), 1, 4, target.data(), 1, 2, 24), ScaleResult::Ok);
    EXPECT_EQ(target[0], 1);
    EXPECT_EQ(target[4], 3);
}

TEST(ScaleSimple, OneBitRowHalved) {
    // Width 10: bits 1 0 1 1 0 0 1 0 | 1 1 -> pixels 0, 2, 4, 6, 8 = 1 1 0 1 1.
    uint8_t source[4] = {0xB2, 0xC0, 0, 0};
    uint8_t target[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(scaleSimple(source, 10, 1, target, 5, 1, 1), ScaleResult::Ok);
    EXPECT_EQ(target[0], 0xD8); // 11011 then zeros below
    EXPECT_EQ(target[1], 0xFF); // padding untouched
}

TEST(ScaleSimple, FourBitOddTargetWidth) {
    // Source nibbles 1 2 3 4; width 4 -> 3 takes pixels 0, 1, 2.
    uint8_t source[4] = {0x12, 0x34, 0, 0};
    uint8_t target[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(scaleSimple(source, 4, 1, target, 3, 1, 4), ScaleResult::Ok);
    EXPECT_EQ(target[0], 0x12);
    EXPECT_EQ(target[1], 0x30); // last pixel in the high nibble, low nibble zero
    EXPECT_EQ(target[2], 0xEE);
}

TEST(ScaleSimple, SameWidthCopiesRows) {
    for (int32_t bpp : {1, 4, 8, 24, 32, 48, 64}) {
        const int32_t w = 7, h = 5;
        std::vector<uint8_t> source(rowBytes(w, bpp) * h);
        std::mt19937 rng(bpp);
        for (auto& b : source)
            b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> target(rowBytes(w, bpp) * 3);
        ASSERT_EQ(scaleSimple(source.data(), w, h, target.data(), w, 3, bpp), ScaleResult::Ok);
        // Rows 0, 1 and 3 (5 * j / 3), the used bytes of each.
        size_t used = (static_cast<size_t>(w) * bpp + 7) / 8;
        int rows[] = {0, 1, 3};
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(std::memcmp(&target[j * rowBytes(w, bpp)], &source[rows[j] * rowBytes(w, bpp)], used),
                      0)
                << bpp;
    }
}

TEST(ScaleSimple, WideDepthsStepWholePixels) {
    for (int32_t bpp : {24, 32, 48, 64}) {
        int32_t bytes = bpp / 8;
        std::vector<uint8_t> source(rowBytes(3, bpp));
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> target(rowBytes(5, bpp));
        ASSERT_EQ(scaleSimple(source.data(), 3, 1, target.data(), 5, 1, bpp), ScaleResult::Ok);
        int expected[] = {0, 0, 1, 1, 2};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(std::memcmp(&target[i * bytes], &source[expected[i] * bytes], bytes), 0)
                << bpp << " " << i;
    }
}

TEST(ScaleSimple, PositionsDoNotOverflowForLargeSizes) {
    // i * sourceWidth exceeds 2^31 here; every target pixel must still show
    // source pixel floor(i * 70000 / 40000).
    const int32_t sw = 70000, tw = 40000;
    std::vector<uint8_t> source(rowBytes(sw, 32));
    for (int32_t x = 0; x < sw; ++x)
        std::memcpy(&source[static_cast<size_t>(x) * 4], &x, 4);
    std::vector<uint8_t> target(rowBytes(tw, 32));
    ASSERT_EQ(scaleSimple(source.data(), sw, 1, target.data(), tw, 1, 32), ScaleResult::Ok);
    for (int32_t i = 0; i < tw; i += 997) {
        int32_t shown;
        std::memcpy(&shown, &target[static_cast<size_t>(i) * 4], 4);
        EXPECT_EQ(shown, static_cast<int32_t>(static_cast<int64_t>(i) * sw / tw)) << i;
    }
}

TEST(ScaleSimple, Refusals) {
    uint8_t buffer[64] = {};
    EXPECT_EQ(scaleSimple(buffer, 2, 2, buffer, 2, 2, 16), ScaleResult::Unsupported);
    EXPECT_EQ(scaleSimple(buffer, 2, 2, buffer, 2, 2, 2), ScaleResult::Unsupported);
    EXPECT_EQ(scaleSimple(nullptr, 2, 2, buffer, 2, 2, 8), ScaleResult::BadArgument);
    EXPECT_EQ(scaleSimple(buffer, 2, 2, nullptr, 2, 2, 8), ScaleResult::BadArgument);
    EXPECT_EQ(scaleSimple(buffer, 0, 2, buffer, 2, 2, 8), ScaleResult::BadArgument);
    EXPECT_EQ(scaleSimple(buffer, 2, 2, buffer, 2, -1, 8), ScaleResult::BadArgument);
    ULONG before = PltQueryAllocatedObjects();
    PltFailAllocationsAfter(0);
    EXPECT_EQ(scaleSimple(buffer, 2, 2, buffer, 2, 2, 8), ScaleResult::OutOfMemory);
    PltFailAllocationsAfter(-1);
    EXPECT_EQ(PltQueryAllocatedObjects(), before);
}

// ---- Grey ---------------------------------------------------------------------

std::vector<uint8_t> greyRamp() {
    // 256 entries of three bytes. Entry i has level i in all channels, so under this palette a
    // pixel's value and its grey level are the same number.
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i)
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(i);
    return palette;
}

TEST(ExpandGrey, OneAndFourBits) {
    std::vector<uint8_t> palette(768, 0);
    palette[3] = palette[4] = palette[5] = 200; // entry 1
    uint8_t bits[4] = {0xA0, 0x40, 0, 0};       // width 10: 1 0 1 0 0 0 0 0 0 1
    uint8_t out[12] = {};
    std::vector<uint8_t> outPalette(768, 7);
    ASSERT_EQ(expandGrey(bits, 10, 1, 1, palette.data(), out, outPalette.data()), ScaleResult::Ok);
    const uint8_t expected[10] = {200, 0, 200, 0, 0, 0, 0, 0, 0, 200};
    EXPECT_EQ(std::memcmp(out, expected, 10), 0);
    EXPECT_EQ(outPalette, greyRamp());

    std::vector<uint8_t> p4(768, 0);
    for (int i = 0; i < 16; ++i)
        p4[3 * i] = p4[3 * i + 1] = p4[3 * i + 2] = static_cast<uint8_t>(i * 17);
    uint8_t nibbles[4] = {0x1F, 0x30, 0, 0}; // width 3: 1, 15, 3
    uint8_t out4[4] = {};
    ASSERT_EQ(expandGrey(nibbles, 3, 1, 4, p4.data(), out4, p4.data()),
              ScaleResult::Ok); // palette rewritten in place
    EXPECT_EQ(out4[0], 17);
    EXPECT_EQ(out4[1], 255);
    EXPECT_EQ(out4[2], 51);
    EXPECT_EQ(p4, greyRamp());
}

TEST(ExpandGrey, Refusals) {
    std::vector<uint8_t> palette = greyRamp();
    uint8_t pixels[4] = {}, out[4] = {};
    EXPECT_EQ(expandGrey(pixels, 2, 1, 8, palette.data(), out, palette.data()), ScaleResult::Unsupported);
    palette[3 * 15 + 2] = 0; // entry 15 coloured
    std::vector<uint8_t> untouched = palette;
    EXPECT_EQ(expandGrey(pixels, 2, 1, 4, palette.data(), out, palette.data()), ScaleResult::Unsupported);
    EXPECT_EQ(palette, untouched);
    // A 1-bit image uses entries 0 and 1 only: entry 15 does not matter.
    EXPECT_EQ(expandGrey(pixels, 2, 1, 1, palette.data(), out, palette.data()), ScaleResult::Ok);
}

TEST(ScaleGrey, FourBitWithColouredEntryIsRefused) {
    std::vector<uint8_t> palette = greyRamp();
    palette[3 * 3] = 255; // entry 3 is red-ish
    std::vector<uint8_t> untouched = palette;
    uint8_t pixels[8] = {}, target[8] = {};
    EXPECT_EQ(scaleGrey(pixels, 2, 2, 4, palette.data(), target, 2, 2, palette.data(), 6),
              ScaleResult::Unsupported);
    EXPECT_EQ(palette, untouched);
}

TEST(ScaleGrey, UnorderedGreyPaletteIsFilteredByLevel) {
    const int32_t w = 21, h = 13, tw = 10, th = 30;
    std::vector<uint8_t> pixels(rowBytes(w, 8) * h), reversed(pixels.size());
    std::mt19937 rng(42);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(rng());
        reversed[i] = static_cast<uint8_t>(255 - pixels[i]);
    }
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i)
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(255 - i);
    std::vector<uint8_t> t1(rowBytes(tw, 8) * th), t2(t1.size());
    std::vector<uint8_t> p1(768, 9), p2(768, 9);
    ASSERT_EQ(scaleGrey(pixels.data(), w, h, 8, palette.data(), t1.data(), tw, th, p1.data(), 5),
              ScaleResult::Ok);
    std::vector<uint8_t> ramp = greyRamp();
    ASSERT_EQ(scaleGrey(reversed.data(), w, h, 8, ramp.data(), t2.data(), tw, th, p2.data(), 5),
              ScaleResult::Ok);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(p1, p2);
    // Every value that occurs shows its own level; the others are black
    // (or their own level, when the intermediate image produced them).
    bool used[256] = {};
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            used[t1[y * rowBytes(tw, 8) + x]] = true;
    for (int i = 0; i < 256; ++i) {
        if (used[i])
            EXPECT_EQ(p1[3 * i], i) << i;
        else
            EXPECT_TRUE(p1[3 * i] == 0 || p1[3 * i] == i) << i;
        EXPECT_EQ(p1[3 * i + 1], p1[3 * i]);
        EXPECT_EQ(p1[3 * i + 2], p1[3 * i]);
    }
}

TEST(ScaleGrey, OneBitAtEqualSizeWithBoxKeepsPixels) {
    std::vector<uint8_t> palette(768, 0);
    palette[3] = palette[4] = palette[5] = 255;
    // 8 x 2, rows 0xA5 and 0x3C.
    uint8_t pixels[8] = {0xA5, 0, 0, 0, 0x3C, 0, 0, 0};
    uint8_t target[16] = {};
    ASSERT_EQ(scaleGrey(pixels, 8, 2, 1, palette.data(), target, 8, 2, palette.data(), 1), ScaleResult::Ok);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(target[y * 8 + x], ((pixels[y * 4] >> (7 - x)) & 1) ? 255 : 0) << x << "," << y;
    EXPECT_EQ(palette[0], 0);
    EXPECT_EQ(palette[255 * 3], 255);
    EXPECT_EQ(palette[100 * 3], 0); // unused value: black
}

TEST(ScaleGrey, Refusals) {
    std::vector<uint8_t> palette = greyRamp();
    std::vector<uint8_t> untouched = palette;
    uint8_t pixels[16] = {}, target[16] = {};
    EXPECT_EQ(scaleGrey(pixels, 2, 2, 8, palette.data(), target, 2, 2, palette.data(), 0),
              ScaleResult::Unsupported);
    EXPECT_EQ(scaleGrey(pixels, 2, 2, 8, palette.data(), target, 2, 2, palette.data(), 12),
              ScaleResult::Unsupported);
    EXPECT_EQ(scaleGrey(pixels, 2, 2, 4, palette.data(), target, 2, 2, palette.data(), 12),
              ScaleResult::Unsupported);
    EXPECT_EQ(palette, untouched); // a refused filter leaves the palette alone
    EXPECT_EQ(scaleGrey(pixels, 2, 2, 24, palette.data(), target, 2, 2, palette.data(), 6),
              ScaleResult::Unsupported);
    EXPECT_EQ(scaleGrey(pixels, 2, 2, 8, nullptr, target, 2, 2, palette.data(), 6), ScaleResult::BadArgument);
    EXPECT_EQ(scaleGrey(pixels, 2, 2, 8, palette.data(), target, 2, 2, nullptr, 6), ScaleResult::BadArgument);
    EXPECT_EQ(scaleGrey(nullptr, 2, 2, 8, palette.data(), target, 2, 2, palette.data(), 6),
              ScaleResult::BadArgument);
    EXPECT_EQ(scaleGrey(pixels, 2, 0, 8, palette.data(), target, 2, 2, palette.data(), 6),
              ScaleResult::BadArgument);
    std::vector<uint8_t> coloured = greyRamp();
    coloured[3 * 200 + 1] = 0;
    EXPECT_EQ(scaleGrey(pixels, 2, 2, 8, coloured.data(), target, 2, 2, palette.data(), 6),
              ScaleResult::Unsupported);
}

TEST(ScaleGrey, OutOfMemoryLeavesNothingBehind) {
    std::vector<uint8_t> palette(768, 0);
    palette[3] = palette[4] = palette[5] = 255;
    std::vector<uint8_t> pixels(rowBytes(40, 1) * 30, 0x5A);
    std::vector<uint8_t> target(rowBytes(17, 8) * 11);
    for (LONG n = 0; n < 4; ++n) {
        ULONG before = PltQueryAllocatedObjects();
        PltFailAllocationsAfter(n);
        const ScaleResult rc =
            scaleGrey(pixels.data(), 40, 30, 1, palette.data(), target.data(), 17, 11, palette.data(), 6);
        PltFailAllocationsAfter(-1);
        EXPECT_EQ(rc, ScaleResult::OutOfMemory) << n;
        EXPECT_EQ(PltQueryAllocatedObjects(), before);
        EXPECT_EQ(palette[3], 255); // unchanged on failure
    }
}

// ---- Colour --------------------------------------------------------------------

TEST(ScaleColor, Refusals) {
    uint8_t pixels[64] = {}, target[64] = {};
    for (ScalerId bad : {0, 12, -3})
        EXPECT_EQ(scaleColor(pixels, 2, 2, target, 2, 2, 24, bad), ScaleResult::Unsupported) << bad;
    for (int32_t bpp : {1, 4, 8, 16})
        EXPECT_EQ(scaleColor(pixels, 2, 2, target, 2, 2, bpp, 6), ScaleResult::Unsupported) << bpp;
    EXPECT_EQ(scaleColor(nullptr, 2, 2, target, 2, 2, 24, 6), ScaleResult::BadArgument);
    EXPECT_EQ(scaleColor(pixels, 2, 2, nullptr, 2, 2, 24, 6), ScaleResult::BadArgument);
    EXPECT_EQ(scaleColor(pixels, 2, 2, target, 0, 2, 24, 6), ScaleResult::BadArgument);
}

TEST(ScaleColor, SixteenBitChannelsClampAt65535) {
    // Bright step with Catmull/Rom: the ringing above 65535 is clamped, the
    // dark side stays 0.
    const int32_t w = 6, tw = 48;
    std::vector<uint8_t> source(rowBytes(w, 64));
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
            uint16_t v = x < 3 ? 0 : 65535;
            std::memcpy(&source[(x * 4 + c) * 2], &v, 2);
        }
    std::vector<uint8_t> target(rowBytes(tw, 64));
    ASSERT_EQ(scaleColor(source.data(), w, 1, target.data(), tw, 1, 64, 8), ScaleResult::Ok);
    for (int x = 0; x < tw; ++x) {
        uint16_t v;
        std::memcpy(&v, &target[x * 8], 2);
        if (x < 16) {
            EXPECT_EQ(v, 0) << x;
        }
        if (x >= 32) {
            EXPECT_EQ(v, 65535) << x;
        }
    }
}

TEST(ScaleColor, MatchesResampleImage) {
    const int32_t w = 31, h = 17, tw = 12, th = 9;
    std::vector<uint8_t> source(rowBytes(w, 32) * h);
    std::mt19937 rng(9);
    for (auto& b : source)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> a(rowBytes(tw, 32) * th), b(a.size());
    ASSERT_EQ(scaleColor(source.data(), w, h, a.data(), tw, th, 32, 5), ScaleResult::Ok);
    ScaleImage s{w, h, static_cast<int32_t>(rowBytes(w, 32)), 32, source.data(), nullptr};
    ScaleImage t{tw, th, static_cast<int32_t>(rowBytes(tw, 32)), 32, b.data(), nullptr};
    ASSERT_EQ(resampleImage(&s, &t, mitchellFilter, 2.0f), ScaleResult::Ok);
    EXPECT_EQ(a, b);
}

// The view's choice of scaler: each kind of picture against the entry point
// that serves it, called directly on the same pixels.
TEST(ScaleForView, EachPictureKindGoesToItsScaler) {
    struct Case {
        const char* what;
        int32_t bpp;
        bool greyPalette;
        ScalerId scaler;
        int32_t depth; // of the scaled picture
        char expected; // 's' simple, 'g' grey, 'c' colour
    };
    const Case cases[] = {
        {"stepping keeps a grey palette", 4, true, 0, 4, 's'},
        {"filtered grey palette becomes 8-bit grey", 4, true, 6, 8, 'g'},
        {"filtered 8-bit grey", 8, true, 3, 8, 'g'},
        {"colour palette is stepped whatever the scaler", 8, false, 6, 8, 's'},
        {"filtered colour", 24, false, 6, 24, 'c'},
        {"stepped colour", 32, false, 0, 32, 's'},
        {"filtered 16-bit channels", 64, false, 2, 64, 'c'},
    };
    constexpr int32_t sw = 13, sh = 9;
    const ScaleRegion region{2, 1, 7, 5, 10, 7};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scaledBitsPerPixel(c.bpp, c.greyPalette, c.scaler), c.depth);
        std::vector<uint8_t> source(rowBytes(sw, c.bpp) * sh);
        for (uint8_t& byte : source)
            byte = static_cast<uint8_t>(random());
        std::vector<uint8_t> palette(768);
        for (int i = 0; i < 256; ++i) {
            const auto level = static_cast<uint8_t>(255 - i * 17 % 256);
            palette[3 * i] = level;
            palette[3 * i + 1] = c.greyPalette ? level : static_cast<uint8_t>(i);
            palette[3 * i + 2] = level;
        }
        const size_t size = rowBytes(region.width, c.depth) * region.height;
        std::vector<uint8_t> viewed(size, 0xEE), direct(size, 0xEE);
        std::vector<uint8_t> viewPalette = palette, directPalette = palette;
        ASSERT_EQ(scaleForView(source.data(), sw, sh, c.bpp, c.greyPalette, viewPalette.data(), viewed.data(),
                               region, c.scaler),
                  ScaleResult::Ok);
        ScaleResult rc = ScaleResult::BadArgument;
        if (c.expected == 's')
            rc = scaleSimpleRegion(source.data(), sw, sh, direct.data(), region, c.bpp);
        else if (c.expected == 'g')
            rc = scaleGreyRegion(source.data(), sw, sh, c.bpp, palette.data(), direct.data(), region,
                                 directPalette.data(), c.scaler);
        else
            rc = scaleColorRegion(source.data(), sw, sh, direct.data(), region, c.bpp, c.scaler);
        ASSERT_EQ(rc, ScaleResult::Ok);
        EXPECT_EQ(viewed, direct);
        EXPECT_EQ(viewPalette, directPalette);
    }
}

} // namespace
