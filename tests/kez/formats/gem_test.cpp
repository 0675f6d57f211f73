#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace kezt;

namespace {

int gem()
{
    return typeOf("IMG");
}

Rgba blackAndWhite(int w, int h, unsigned seed)
{
    Rgba src = noisePicture(w, h, seed);
    for (size_t i = 0; i < src.px.size(); i += 4) {
        uint8_t v = (src.px[i] ^ src.px[i + 1]) & 1 ? 255 : 0;
        src.px[i] = src.px[i + 1] = src.px[i + 2] = v;
    }
    return src;
}

TEST(Gem, MonoFromNetpbm)
{
    // Wide white areas give the solid runs, noise the literals.
    Rgba src = blackAndWhite(77, 21, 3);
    for (int y = 5; y < 12; ++y)
        for (int x = 0; x < 77; ++x)
            std::fill_n(src.px.begin() + (static_cast<size_t>(y) * 77 + x) * 4, 3, 255);
    std::string in = scratchFile("m.ppm"), out = scratchFile("m.img");
    writePpm(in, src);
    ASSERT_TRUE(run("ppmtopgm " + in + " | pgmtopbm -threshold | pbmtogem > " + out));
    Decoded d = decodeFile(out, {}, gem());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, 1);
    EXPECT_EQ(d.rgba(), src);
    EXPECT_EQ(decodeFile(out).rc, 0);
}

Bytes header(int words, int planes, int pattern, int w, int h)
{
    Bytes b(static_cast<size_t>(words) * 2, 0);
    auto put = [&](int at, int v) {
        b[at] = static_cast<uint8_t>(v >> 8);
        b[at + 1] = static_cast<uint8_t>(v);
    };
    put(0, 1);
    put(2, words);
    put(4, planes);
    put(6, pattern);
    put(8, 85);
    put(10, 85);
    put(12, w);
    put(14, h);
    return b;
}

TEST(Gem, XimgPaletteScanLineRepeatAndPatternRuns)
{
    // Two planes, 16 x 3, XIMG palette (0..1000); header of 11 + 3 * 4 words
    // plus two spare words, which the length word must skip.
    Bytes b = header(25, 2, 2, 16, 3);
    std::memcpy(b.data() + 16, "XIMG", 4);
    const int pal[4][3] = {{1000, 1000, 1000}, {1000, 0, 0}, {0, 500, 0}, {0, 0, 0}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) {
            b[22 + i * 6 + k * 2] = static_cast<uint8_t>(pal[i][k] >> 8);
            b[23 + i * 6 + k * 2] = static_cast<uint8_t>(pal[i][k]);
        }
    // Line 0 twice: plane 0 = pattern AA 55 once, plane 1 = solid FF run of 2.
    b.insert(b.end(), {0x00, 0x00, 0xff, 0x02, 0x00, 0x01, 0xaa, 0x55, 0x82});
    // Line 2: plane 0 literal F0 0F, plane 1 solid 00 run of 2.
    b.insert(b.end(), {0x80, 0x02, 0xf0, 0x0f, 0x02});
    Decoded d = decodeBytes(b, {}, gem());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 4);
    EXPECT_EQ(d.palette[2].g, 128);
    Rgba got = d.rgba();
    auto index = [&](int x, int y) {
        const uint8_t *p = &got.px[(static_cast<size_t>(y) * 16 + x) * 4];
        for (int i = 0; i < 4; ++i)
            if (p[0] == d.palette[i].r && p[1] == d.palette[i].g && p[2] == d.palette[i].b)
                return i;
        return -1;
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x) {
            const int bit0 = ((x < 8 ? 0xaa : 0x55) >> (7 - x % 8)) & 1;
            EXPECT_EQ(index(x, y), bit0 | 2) << x << "," << y;
        }
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(index(x, 2), ((x < 8 ? 0xf0 : 0x0f) >> (7 - x % 8)) & 1) << x;
}

TEST(Gem, ChunkyTwentyFourBits)
{
    // XIMG with 24 "planes": one row of RGB bytes padded to 16 pixels.
    Bytes b = header(11, 24, 1, 2, 1);
    std::memcpy(b.data() + 16, "XIMG", 4);
    b.insert(b.end(), {0x80, 6, 10, 20, 30, 40, 50, 60, 42}); // literal, then 42 zero bytes
    Decoded d = decodeBytes(b, {}, gem());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 24);
    EXPECT_EQ(d.rgba().px, (Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
}

TEST(Gem, ChunkySixteenAndThirtyTwoBits)
{
    // 16 "planes": RGB565 big-endian, rows padded to 8 pixels (16 bytes).
    Bytes b = header(11, 16, 1, 1, 1);
    std::memcpy(b.data() + 16, "XIMG", 4);
    b.insert(b.end(), {0x80, 2, 0xf8, 0x1f, 14}); // red 31, green 0, blue 31
    Decoded d = decodeBytes(b, {}, gem());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.rgba().px, (Bytes{255, 0, 255, 255}));
    // 32 "planes": x R G B bytes.
    Bytes c = header(11, 32, 1, 1, 1);
    std::memcpy(c.data() + 16, "XIMG", 4);
    c.insert(c.end(), {0x80, 4, 0, 7, 8, 9});
    Decoded e = decodeBytes(c, {}, gem());
    ASSERT_EQ(e.rc, 0) << Kez_err(e.rc);
    EXPECT_EQ(e.rgba().px, (Bytes{7, 8, 9, 255}));
}

TEST(Gem, HostileInputs)
{
    Rgba src = blackAndWhite(50, 20, 4);
    std::string in = scratchFile("h.ppm"), out = scratchFile("h.img");
    writePpm(in, src);
    ASSERT_TRUE(run("ppmtopgm " + in + " | pgmtopbm -threshold | pbmtogem > " + out));
    Bytes good = readAll(out);
    ASSERT_EQ(decodeBytes(good, {}, gem()).rc, 0);
    EXPECT_EQ(hostileRounds(good, gem(), good.size()), 0);
    Bytes huge = header(8, 8, 1, 0xffff, 0xffff);
    huge.insert(huge.end(), {0x7f});
    int rc = decodeBytes(huge, {}, gem()).rc;
    EXPECT_TRUE(rc == KEZ_ERR_TRUNCATED || rc == KEZ_ERR_TOOLARGE) << rc;
    // A scan-line repeat in the middle of a row is corrupt.
    Bytes mid = header(8, 1, 1, 16, 1);
    mid.insert(mid.end(), {0x01, 0x00, 0x00, 0xff, 0x02, 0x01});
    EXPECT_EQ(decodeBytes(mid, {}, gem()).rc, KEZ_ERR_CORRUPT);
    // Header length beyond the file.
    Bytes longHeader = header(8, 1, 1, 8, 1);
    longHeader[2] = 0x10;
    EXPECT_EQ(decodeBytes(longHeader, {}, gem()).rc, KEZ_ERR_TRUNCATED);
}

} // namespace
