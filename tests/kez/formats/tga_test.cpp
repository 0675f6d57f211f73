#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kezt;

namespace {

int tga()
{
    return typeOf("TGA");
}

// Pictures written by ImageMagick and netpbm decode to what netpbm's tgatoppm
// makes of them. ImageMagick 6.9.11 stores its rows top first while its
// header claims the bottom-left origin (and reads such files the same wrong
// way round), so its files are compared with tgatoppm, not with the source.

// RGBA of a TGA file as netpbm decodes it, alpha from -alphaout.
Rgba netpbmTga(const std::string &file, bool alpha)
{
    std::string ppm = file + ".ppm", pgm = file + ".alpha.pgm";
    if (!run("tgatoppm " + std::string(alpha ? "-alphaout=" + pgm + " " : "") + file + " > " + ppm))
        return {};
    Rgba img = rgba8(readPnm(ppm));
    if (alpha) {
        Rgba a = rgba8(readPnm(pgm));
        for (size_t i = 0; i < img.px.size() && i < a.px.size(); i += 4)
            img.px[i + 3] = a.px[i];
    }
    return img;
}
struct ToolCase {
    const char *name;
    const char *command; // %s in, %s out
    int colours;         // 0: truecolour source
    bool grey;
    int bpp; // expected depth
};

class TgaTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(TgaTool, DecodesLikeTheSource)
{
    const ToolCase &c = GetParam();
    Rgba src = noisePicture(37, 23, 7, c.colours);
    if (c.grey)
        for (size_t i = 0; i < src.px.size(); i += 4)
            src.px[i + 1] = src.px[i + 2] = src.px[i];
    std::string in = scratchFile(std::string(c.name) + ".ppm"),
                out = scratchFile(std::string(c.name) + ".tga");
    writePpm(in, src);
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, c.command, in.c_str(), out.c_str());
    ASSERT_TRUE(run(cmd)) << cmd;
    Decoded d = decodeFile(out, {}, tga());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, c.bpp);
    EXPECT_EQ(d.rgba(), netpbmTga(out, false));
    if (std::strncmp(c.name, "pm_", 3) == 0) {
        EXPECT_EQ(d.rgba(), src);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, TgaTool,
    ::testing::Values(ToolCase{"im_rgb", "convert %s -compress None %s", 0, false, 24},
                      ToolCase{"im_rle", "convert %s -compress RLE %s", 0, false, 24},
                      ToolCase{"im_pal", "convert %s -type Palette -compress None %s", 40, false, 8},
                      ToolCase{"im_palrle", "convert %s -type Palette -compress RLE %s", 40, false, 8},
                      ToolCase{"pm_rgb", "pamtotga -rgb -norle %s > %s", 0, false, 24},
                      ToolCase{"pm_rgbrle", "pamtotga -rgb %s > %s", 0, false, 24},
                      ToolCase{"pm_cmap", "pamtotga -cmap %s > %s", 60, false, 8},
                      ToolCase{"pm_mono", "ppmtopgm %s | pamtotga -mono > %s", 0, true, 8},
                      ToolCase{"pm_mononorle", "ppmtopgm %s | pamtotga -mono -norle > %s", 0, true, 8}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Tga, AlphaFromImageMagick)
{
    Rgba src = noisePicture(19, 11, 3, 0, true);
    std::string in = scratchFile("alpha.pam"), out = scratchFile("alpha.tga");
    writePam(in, src);
    ASSERT_TRUE(run("convert " + in + " " + out));
    Decoded d = decodeFile(out, {}, tga());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.header.bpp, 32);
    EXPECT_EQ(d.rgba(), netpbmTga(out, true));
}

TEST(Tga, FifteenBitColourMapFromNetpbm)
{
    Rgba src = noisePicture(16, 9, 5, 20);
    // 15-bit map entries keep the top five bits of each channel.
    for (size_t i = 0; i < src.px.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            uint8_t v = src.px[i + c] & 0xf8;
            src.px[i + c] = static_cast<uint8_t>(v | v >> 5);
        }
    std::string in = scratchFile("c16.ppm"), out = scratchFile("c16.tga");
    writePpm(in, src);
    ASSERT_TRUE(run("pamtotga -cmap16 " + in + " > " + out));
    Decoded d = decodeFile(out, {}, tga());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.rgba(), src);
}

// A hand-built header: 18 bytes, little-endian.
Bytes header(int type, int depth, int w, int h, uint8_t descriptor, int mapLen = 0, int mapEntry = 0)
{
    Bytes b(18, 0);
    b[1] = mapLen ? 1 : 0;
    b[2] = static_cast<uint8_t>(type);
    b[5] = static_cast<uint8_t>(mapLen);
    b[6] = static_cast<uint8_t>(mapLen >> 8);
    b[7] = static_cast<uint8_t>(mapEntry);
    b[12] = static_cast<uint8_t>(w);
    b[14] = static_cast<uint8_t>(h);
    b[16] = static_cast<uint8_t>(depth);
    b[17] = descriptor;
    return b;
}

TEST(Tga, SixteenBitPixelsTopLeftOrigin)
{
    // 2 x 2, top-left origin: red, green / blue, white in A1R5G5B5.
    Bytes b = header(2, 16, 2, 2, 0x20);
    for (uint16_t w : {0x7c00, 0x03e0, 0x001f, 0xffff}) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    Decoded d = decodeBytes(b, {}, tga());
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.header.bpp, 24);
    Rgba want{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}};
    EXPECT_EQ(d.rgba(), want);
}

TEST(Tga, FifteenBitPixelsIgnoreTheTopBit)
{
    // Bit 15 is not an attribute at 15 bits: 0x8000 | 0x7c00 is red.
    Bytes b = header(10, 15, 2, 1, 0x00);
    b.insert(b.end(), {0x81, 0x00, 0xfc});
    Decoded d = decodeBytes(b, {}, tga());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 24);
    EXPECT_EQ(d.rgba().px, (Bytes{255, 0, 0, 255, 255, 0, 0, 255}));
}

TEST(Tga, RightToLeftBottomUpAndRleAcrossLines)
{
    // 3 x 2 grey, RLE, bottom-up and right-to-left; one run packet of 4 covers
    // the whole bottom line and the first pixel of the top line.
    Bytes b = header(11, 8, 3, 2, 0x10);
    b.insert(b.end(), {0x83, 10, 0x01, 20, 30});
    Decoded d = decodeBytes(b, {}, tga());
    ASSERT_EQ(d.rc, 0);
    Rgba got = d.rgba();
    // Top line (second in the file) right to left: 10, 20, 30 -> 30 20 10.
    const uint8_t want[] = {30, 20, 10, 10, 10, 10};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(got.px[i * 4], want[i]) << i;
}

Bytes footer(uint32_t extAt)
{
    Bytes f(8, 0);
    f[0] = static_cast<uint8_t>(extAt);
    f[1] = static_cast<uint8_t>(extAt >> 8);
    const char sig[] = "TRUEVISION-XFILE.";
    f.insert(f.end(), sig, sig + sizeof sig);
    return f;
}

TEST(Tga, ZeroAlphaIsOpaqueUnlessTheExtensionAreaSaysOtherwise)
{
    Bytes b = header(2, 32, 1, 1, 0x08);
    b.insert(b.end(), {10, 20, 30, 0});
    Decoded plain = decodeBytes(b, {}, tga());
    ASSERT_EQ(plain.rc, 0);
    ASSERT_EQ(plain.header.bpp, 32);
    EXPECT_EQ(plain.rgba().px, (Bytes{30, 20, 10, 255}));

    // Extension area with attributes type 3: the zero alpha is real.
    Bytes real = b;
    uint32_t extAt = static_cast<uint32_t>(real.size());
    Bytes ext(495, 0);
    ext[0] = 0xef;
    ext[1] = 0x01;
    ext[494] = 3;
    real.insert(real.end(), ext.begin(), ext.end());
    Bytes f = footer(extAt);
    real.insert(real.end(), f.begin(), f.end());
    Decoded r = decodeBytes(real, {}, tga());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.rgba().px, (Bytes{30, 20, 10, 0}));

    // Attributes type 0: no alpha at all, the picture is 24 bits.
    real[extAt + 494] = 0;
    Decoded none = decodeBytes(real, {}, tga());
    ASSERT_EQ(none.rc, 0);
    EXPECT_EQ(none.header.bpp, 24);
}

TEST(Tga, ColourMapFieldsWithoutAMapAreIgnoredWhenTheTypeIsGiven)
{
    Bytes b = header(2, 24, 1, 1, 0);
    b[7] = 24; // an entry size left behind by a writer
    b.insert(b.end(), {1, 2, 3});
    Decoded d = decodeBytes(b, {}, tga());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.rgba().px, (Bytes{3, 2, 1, 255}));
}

TEST(Tga, ColourMapWithFirstEntryOffset)
{
    // Map entries start at index 5; pixel values index the whole table.
    Bytes b = header(1, 8, 2, 1, 0x00, 2, 24);
    b[3] = 5;
    b.insert(b.end(), {0, 0, 255, 0, 255, 0}); // BGR: red, green
    b.insert(b.end(), {5, 6});
    Decoded d = decodeBytes(b, {}, tga());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.rgba().px, (Bytes{255, 0, 0, 255, 0, 255, 0, 255}));
}

TEST(Tga, RefusesDepthsItDoesNotWrite)
{
    KezRgb pal[256] = {};
    Bytes page(8, 0);
    EXPECT_EQ(encode(scratchFile("one.tga"), tga(), 8, 1, 1, pal, page), KEZ_ERR_UNSUPPORTED);
}

TEST(Tga, HostileInputs)
{
    Rgba src = noisePicture(21, 17, 9);
    std::string in = scratchFile("h.ppm"), out = scratchFile("h.tga");
    writePpm(in, src);
    ASSERT_TRUE(run("convert " + in + " -compress RLE " + out));
    Bytes good = readAll(out);
    ASSERT_EQ(decodeBytes(good, {}, tga()).rc, 0);
    // ImageMagick appends a 26-byte footer; everything before it is needed.
    EXPECT_EQ(hostileRounds(good, tga(), good.size() - 26), 0);
    Bytes raw = header(2, 24, 3, 3, 0);
    raw.resize(raw.size() + 27 - 1);
    EXPECT_EQ(decodeBytes(raw, {}, tga()).rc, KEZ_ERR_TRUNCATED);

    // Huge dimensions with a few bytes of RLE data cannot claim a large page.
    Bytes huge = header(10, 32, 0, 0, 0);
    huge[12] = huge[13] = huge[14] = huge[15] = 0xff;
    huge.insert(huge.end(), {0xff, 1, 2, 3, 4});
    EXPECT_EQ(decodeBytes(huge, {}, tga()).rc, KEZ_ERR_TRUNCATED);
    // Image types without a picture and obsolete ones are unsupported.
    Bytes none = header(0, 24, 1, 1, 0);
    EXPECT_EQ(decodeBytes(none, {}, tga()).rc, KEZ_ERR_UNSUPPORTED);
}

} // namespace
