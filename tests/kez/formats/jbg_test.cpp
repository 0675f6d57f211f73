#include "support.h"

#include <gtest/gtest.h>

#include <string>

using namespace kezt;

namespace {

int jbg()
{
    return typeOf("JBG");
}

// Without jbigkit (KEZ_WITH_JBIG off) the type does not exist.
#define REQUIRE_JBG()                                                                                        \
    if (jbg() < 0)                                                                                           \
    GTEST_SKIP() << "built without JBIG"

struct ToolCase {
    const char *name;
    const char *prepare; // %s source ppm -> %s pnm for pbmtojbg
    const char *options; // pbmtojbg options
    const char *readOptions;
    int bpp;
};

class JbgTool : public ::testing::TestWithParam<ToolCase> {};

// BIEs of pbmtojbg decode to what jbgtopbm makes of them.
TEST_P(JbgTool, DecodesLikeJbgtopbm)
{
    REQUIRE_JBG();
    const ToolCase &c = GetParam();
    Rgba src = noisePicture(71, 33, 13);
    std::string ppm = scratchFile(std::string(c.name) + ".ppm"),
                pnm = scratchFile(std::string(c.name) + ".pnm");
    std::string out = scratchFile(std::string(c.name) + ".jbg");
    writePpm(ppm, src);
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, c.prepare, ppm.c_str(), pnm.c_str());
    ASSERT_TRUE(run(cmd)) << cmd;
    ASSERT_TRUE(run(std::string("pbmtojbg ") + c.options + " " + pnm + " " + out));
    // jbgtopbm decodes with the Gray code unless told -b, like the writer.
    const bool binary = std::string(c.options).find("-b") != std::string::npos;
    ASSERT_TRUE(run(std::string("jbgtopbm ") + (binary ? "-b " : "") + out + " " + out + ".pnm"));
    Decoded d = decodeFile(out, c.readOptions, jbg());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, c.bpp);
    EXPECT_EQ(d.rgba(), rgba8(readPnm(out + ".pnm")));
    EXPECT_EQ(d.rgba(), rgba8(readPnm(pnm)));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, JbgTool,
    ::testing::Values(ToolCase{"bilevel", "ppmtopgm %s | pgmtopbm -threshold > %s", "-q", nullptr, 1},
                      ToolCase{"progressive", "ppmtopgm %s | pgmtopbm -threshold > %s", "-d 2", nullptr, 1},
                      ToolCase{"grey4", "ppmtopgm %s | pamdepth 15 > %s", "", nullptr, 4},
                      ToolCase{"grey8", "ppmtopgm %s > %s", "", nullptr, 8},
                      ToolCase{"grey8binary", "ppmtopgm %s > %s", "-b", "binary", 8}),
    [](const auto &info) { return std::string(info.param.name); });

// Sixteen planes (a PGM of maxval 65535): 8-bit grey, or 48 bits with ext_bpp.
TEST(Jbg, SixteenPlanes)
{
    REQUIRE_JBG();
    Rgba src = noisePicture(29, 11, 17);
    std::string ppm = scratchFile("p16.ppm"), pgm = scratchFile("p16.pgm"), out = scratchFile("p16.jbg");
    writePpm(ppm, src);
    ASSERT_TRUE(run("ppmtopgm " + ppm + " | pamdepth 65535 > " + pgm));
    // Low bytes that differ from the high bytes, so that all planes count.
    Bytes g = readAll(pgm);
    for (size_t i = g.size() - 29 * 11 * 2 + 1; i < g.size(); i += 2)
        g[i] = static_cast<uint8_t>(g[i] ^ 0x5a);
    writeAll(pgm, g);
    ASSERT_TRUE(run("pbmtojbg " + pgm + " " + out + " && jbgtopbm " + out + " " + out + ".pgm"));
    Decoded d = decodeFile(out, {}, jbg());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, 8);
    EXPECT_EQ(d.rgba(), rgba8(readPnm(out + ".pgm")));
    Decoded e = decodeFile(out, "ext_bpp", jbg());
    ASSERT_EQ(e.rc, 0);
    ASSERT_EQ(e.header.bpp, 48);
    const Bytes ref = readAll(out + ".pgm");
    const size_t at = ref.size() - 29 * 11 * 2, stride = (29 * 48 + 31) / 32 * 4;
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 29; ++x) {
            const size_t r = at + (static_cast<size_t>(y) * 29 + x) * 2;
            const uint8_t *p = &e.pixels[(10 - y) * stride + x * 6];
            ASSERT_EQ(p[0] | p[1] << 8, ref[r] << 8 | ref[r + 1]) << x << "," << y;
        }
}

TEST(Jbg, HostileInputs)
{
    REQUIRE_JBG();
    Rgba src = noisePicture(64, 40, 6);
    std::string ppm = scratchFile("h.ppm"), pbm = scratchFile("h.pbm"), out = scratchFile("h.jbg");
    writePpm(ppm, src);
    ASSERT_TRUE(
        run("ppmtopgm " + ppm + " | pgmtopbm -threshold > " + pbm + " && pbmtojbg " + pbm + " " + out));
    Bytes good = readAll(out);
    ASSERT_EQ(decodeBytes(good, {}, jbg()).rc, 0);
    // The last two bytes may be a marker the decoder does not need.
    EXPECT_EQ(hostileRounds(good, jbg(), good.size() - 2), 0);
    // A header with a huge picture is refused before jbigkit allocates.
    Bytes huge = {0, 0, 8, 0, 0, 0x0f, 0xff, 0xff, 0, 0x0f, 0xff, 0xff, 0, 0, 0, 0x80, 8, 0, 3, 0x1c};
    huge.resize(40, 0);
    EXPECT_EQ(decodeBytes(huge, {}, jbg()).rc, KEZ_ERR_TOOLARGE);
    Bytes many = {0, 0, 17, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 8, 8, 0, 3, 0x1c};
    EXPECT_EQ(decodeBytes(many, {}, jbg()).rc, KEZ_ERR_UNSUPPORTED);
}

} // namespace
