#include "support.h"

#include <gtest/gtest.h>

using namespace kezt;

namespace {

int pcx()
{
    return typeOf("PCX");
}

struct ToolCase {
    const char *name;
    const char *command; // %s in, %s out
    int colours;         // 0: truecolour; -1: black and white; -2: greys
    int bpp;
};

class PcxTool : public ::testing::TestWithParam<ToolCase> {};

// Files of every bits x planes combination that netpbm and ImageMagick write
// decode to the source pixels and to what pcxtoppm makes of them, by content
// and as PCX, down to pictures of one pixel, one row and one column.
TEST_P(PcxTool, DecodesLikeNetpbm)
{
    const ToolCase &c = GetParam();
    const struct {
        int w, h;
    } sizes[] = {{43, 19}, {1, 1}, {1, 7}, {7, 1}, {9, 1}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
        Rgba src = noisePicture(size.w, size.h, 21, c.colours < 0 ? 2 : c.colours);
        if (c.colours == -2)
            src = noisePicture(size.w, size.h, 21);
        for (size_t i = 0; i < src.px.size() && c.colours < 0; i += 4) {
            uint8_t v = c.colours == -1 ? (src.px[i] & 1 ? 255 : 0) : src.px[i];
            src.px[i] = src.px[i + 1] = src.px[i + 2] = v;
        }
        const std::string stem =
            scratchFile(std::string(c.name) + "_" + std::to_string(size.w) + "x" + std::to_string(size.h));
        const std::string in = stem + ".ppm", out = stem + ".pcx";
        writePpm(in, src);
        char cmd[512];
        std::snprintf(cmd, sizeof cmd, c.command, in.c_str(), out.c_str());
        ASSERT_TRUE(run(cmd)) << cmd;
        ASSERT_TRUE(run("pcxtoppm " + out + " > " + out + ".ppm"));
        const Rgba netpbm = rgba8(readPnm(out + ".ppm"));
        Decoded d = decodeFile(out, {}, pcx());
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        // Writers pick fewer planes for pictures with fewer colours.
        if (size.w * size.h > 100) {
            EXPECT_EQ(d.header.bpp, c.bpp);
        }
        EXPECT_EQ(d.rgba(), src);
        EXPECT_EQ(d.rgba(), netpbm);
        // The header read by content is the same.
        Decoded byContent = decodeFile(out);
        ASSERT_EQ(byContent.rc, 0) << Kez_err(byContent.rc) << " by content";
        EXPECT_EQ(byContent.header.width, d.header.width);
        EXPECT_EQ(byContent.header.height, d.header.height);
        EXPECT_EQ(byContent.header.bpp, d.header.bpp);
    }
}

INSTANTIATE_TEST_SUITE_P(Combinations, PcxTool,
                         ::testing::Values(ToolCase{"p1x1", "ppmtopcx %s > %s", -1, 1},
                                           ToolCase{"p1x2", "ppmtopcx -planes=2 %s > %s", 4, 4},
                                           ToolCase{"p1x3", "ppmtopcx -planes=3 %s > %s", 8, 4},
                                           ToolCase{"p1x4", "ppmtopcx %s > %s", 16, 4},
                                           ToolCase{"p2x1", "ppmtopcx -packed %s > %s", 4, 4},
                                           ToolCase{"p4x1", "ppmtopcx -packed %s > %s", 16, 4},
                                           ToolCase{"p8x1", "ppmtopcx -8bit %s > %s", 200, 8},
                                           ToolCase{"p8x1grey", "ppmtopgm %s | ppmtopcx -8bit > %s", -2, 8},
                                           ToolCase{"p8x3", "ppmtopcx -24bit %s > %s", 0, 24},
                                           ToolCase{"im8x1", "convert %s -type Palette %s", 100, 8},
                                           ToolCase{"im8x3", "convert %s %s", 0, 24}),
                         [](const auto &info) { return std::string(info.param.name); });

// A hand-built header of 128 bytes.
Bytes header(int version, int bits, int planes, int w, int h, int bpl)
{
    Bytes b(128, 0);
    b[0] = 0x0a;
    b[1] = static_cast<uint8_t>(version);
    b[2] = 1;
    b[3] = static_cast<uint8_t>(bits);
    b[8] = static_cast<uint8_t>(w - 1);
    b[10] = static_cast<uint8_t>(h - 1);
    b[65] = static_cast<uint8_t>(planes);
    b[66] = static_cast<uint8_t>(bpl);
    return b;
}

TEST(Pcx, RunsCrossLineEndsAndVersionThreeUsesTheEgaPalette)
{
    // 1x4 planar, 8 x 2 pixels, 2 bytes per plane line. One run of 16 bytes
    // of 0xff covers both lines entirely: every pixel has index 15.
    Bytes b = header(3, 1, 4, 8, 2, 2);
    b[16] = 0x12; // a header palette that version 3 must ignore
    b.push_back(0xc0 | 16);
    b.push_back(0xff);
    Decoded d = decodeBytes(b, {}, pcx());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 4);
    Rgba got = d.rgba();
    for (size_t i = 0; i < got.px.size(); i += 4)
        EXPECT_EQ((Bytes{got.px[i], got.px[i + 1], got.px[i + 2]}), (Bytes{255, 255, 255})) << i;
    EXPECT_EQ(d.palette[1].b, 0xaa); // EGA blue
}

TEST(Pcx, CgaPaletteFromTheHeaderBytes)
{
    // Version 3 (no palette information), 2 bits x 1 plane: background blue
    // (EGA 1), palette 1 bright: light cyan, light magenta, white.
    Bytes b = header(3, 2, 1, 4, 1, 2);
    b[16] = 0x10;
    b[19] = 0x60;
    b.insert(b.end(), {0x1b, 0x00}); // 00 01 10 11
    Decoded d = decodeBytes(b, {}, pcx());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.rgba().px, (Bytes{0x00, 0x00, 0xaa, 255, 0x55, 0xff, 0xff, 255, 0xff, 0x55, 0xff, 255, 0xff,
                                  0xff, 0xff, 255}));
}

TEST(Pcx, SixBitTrailingPaletteIsScaled)
{
    Bytes b = header(5, 8, 1, 2, 1, 2);
    b.insert(b.end(), {0, 1});
    b.push_back(0x0c);
    Bytes pal(768, 0);
    pal[3] = 63; // entry 1: full red in 6-bit form
    b.insert(b.end(), pal.begin(), pal.end());
    Decoded d = decodeBytes(b, {}, pcx());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.rgba().px, (Bytes{0, 0, 0, 255, 255, 0, 0, 255}));
}

TEST(Pcx, EightByFourKeepsTheFourthPlaneAsAlpha)
{
    Bytes b = header(5, 8, 4, 1, 1, 2);
    b.insert(b.end(), {10, 0, 20, 0, 30, 0, 40, 0});
    Decoded d = decodeBytes(b, {}, pcx());
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.header.bpp, 32);
    EXPECT_EQ(d.rgba().px, (Bytes{10, 20, 30, 40}));
}

TEST(Pcx, HostileInputs)
{
    Rgba src = noisePicture(30, 20, 4, 16);
    std::string in = scratchFile("h.ppm"), out = scratchFile("h.pcx");
    writePpm(in, src);
    ASSERT_TRUE(run("ppmtopcx " + in + " > " + out));
    Bytes good = readAll(out);
    EXPECT_EQ(hostileRounds(good, pcx(), good.size()), 0);
    // Huge dimensions with a few bytes of data.
    Bytes huge = header(5, 8, 3, 1, 1, 2);
    huge[8] = huge[10] = 0xfe;
    huge[9] = huge[11] = 0xff;
    huge[66] = huge[67] = 0xff;
    huge.insert(huge.end(), {0xff, 0xff, 0xff, 0xff});
    int rc = decodeBytes(huge, {}, pcx()).rc;
    EXPECT_TRUE(rc == KEZ_ERR_TRUNCATED || rc == KEZ_ERR_TOOLARGE) << rc;
    // Bytes per line too small for the width.
    Bytes narrow = header(5, 8, 1, 10, 1, 4);
    narrow.resize(200, 0);
    EXPECT_EQ(decodeBytes(narrow, {}, pcx()).rc, KEZ_ERR_BADHEADER);
    // An unknown bits x planes combination.
    Bytes odd = header(5, 2, 3, 4, 1, 2);
    odd.resize(200, 0);
    EXPECT_EQ(decodeBytes(odd, {}, pcx()).rc, KEZ_ERR_UNSUPPORTED);
}

} // namespace
