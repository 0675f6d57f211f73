/*
 * Checks the XPM decoder with files from outside converters and with text written in the tests.
 * The converter cases turn a noise picture with a set number of colours into XPM and expect both
 * the exact pixels and a particular depth. The literal cases cover colour keys, transparency and
 * the XPM2 layout, where blanks can be pixels. The final test damages a good file and then tries
 * single faults, each tied to its error code.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using namespace kezt;

namespace {

int xpm()
{
    return typeOf("XPM");
}

// Copies the characters without a terminating zero, so the decoder sees just the file's bytes.
Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// The name serves both as scratch file name and as test name, so it must be unique and made of
// characters allowed in a test name. The depth follows from the colours: 2 need 1 bit, 16 need 4,
// 200 need 8, and the case with 0 expects 24.
struct ToolCase {
    const char *name;
    const char *command;
    int colours;
    int bpp;
};

class XpmTool : public ::testing::TestWithParam<ToolCase> {};

// XPM3 files of netpbm (colour names where rgb.txt has them) and ImageMagick
// (two characters per pixel) decode to the source pixels.
TEST_P(XpmTool, DecodesTheSource)
{
    const ToolCase &c = GetParam();
    Rgba src = noisePicture(31, 12, 17, c.colours);
    // A few pixels in X11 named colours, which ppmtoxpm writes by name.
    const uint8_t named[][3] = {{255, 0, 0}, {0, 255, 0}, {190, 190, 190}, {135, 206, 235}};
    // The 2 and 16 colour cases are left alone, as four more colours could push them past their
    // expected depth: 16 + 4 = 20 no longer fits 4 bits. With 200 the total is at most 204, still
    // within 8. Three bytes are copied, so alpha stays.
    if (c.colours == 0 || c.colours > 16)
        for (int i = 0; i < 4; ++i)
            std::copy(named[i], named[i] + 3, src.px.begin() + i * 4);
    std::string in = scratchFile(std::string(c.name) + ".ppm"),
                out = scratchFile(std::string(c.name) + ".xpm");
    writePpm(in, src);
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, c.command, in.c_str(), out.c_str());
    ASSERT_TRUE(run(cmd)) << cmd;
    Decoded d = decodeFile(out, {}, xpm());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, c.bpp);
    EXPECT_EQ(d.rgba(), src);
    EXPECT_EQ(decodeFile(out).rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Tools, XpmTool,
                         ::testing::Values(ToolCase{"pm2", "ppmtoxpm %s > %s", 2, 1},
                                           ToolCase{"pm16", "ppmtoxpm %s > %s", 16, 4},
                                           ToolCase{"pm200", "ppmtoxpm %s > %s", 200, 8},
                                           ToolCase{"pmtrue", "ppmtoxpm %s > %s", 0, 24},
                                           ToolCase{"im16", "convert %s %s", 16, 4},
                                           ToolCase{"im200", "convert %s %s", 200, 8}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Xpm, KeysNamesHexFormsAndNone)
{
    // Colour keys in every order, names with blanks and any case, short and
    // long hex forms (X meaning: high-order bits), None as transparency.
    std::string s = "/* XPM */\nstatic const char *t[] = {\n"
                    "/* values */ \"6 1 6 1 \",\n"
                    "\"a m black c light blue\",\n"
                    "\"b g #808080\",\n"
                    "\"c c #F00\",\n"
                    "\"d c #123456789abc s name\",\n"
                    "\". c None\",\n"
                    "\"e s sym g4 GrAy m white\",\n"
                    "\"abcd.e\"\n};\n";
    Decoded d = decodeBytes(text(s), {}, xpm());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    // Six colours would fit a small palette, but the None entry needs alpha, hence 32 bits.
    ASSERT_EQ(d.header.bpp, 32);
    // Pixel a takes its c colour over m, and e takes g4 over m. Short digits fill the high bits,
    // so F becomes 240, and the long form keeps the top byte of each group: 1234, 5678, 9abc give
    // 0x12, 0x56, 0x9a.
    EXPECT_EQ(d.rgba().px, (Bytes{173,  216,  230,  255, 128, 128, 128, 255, 240, 0,   0,   255,
                                  0x12, 0x56, 0x9a, 255, 0,   0,   0,   0,   190, 190, 190, 255}));
}

TEST(Xpm, Xpm2AndSpaceAsPixelCharacter)
{
    // The first colour line starts with the blank that is its key. Both pixel rows also end in a
    // blank that counts as the third pixel, so trimming lines would lose data.
    std::string s = "! XPM2\n3 2 2 1\n  c #000000\n# c #FFFFFF\n # \n## \n";
    Decoded d = decodeBytes(text(s), {}, xpm());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 1);
    Rgba got = d.rgba();
    const uint8_t want[] = {0, 255, 0, 255, 255, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(got.px[i * 4], want[i]) << i;
}

TEST(Xpm, HostileInputs)
{
    std::string s = "/* XPM */\nstatic char *t[] = {\n\"4 2 2 1\",\n\"a c red\",\n\"b c "
                    "blue\",\n\"abab\",\n\"baba\"\n};\n";
    Bytes good = text(s);
    ASSERT_EQ(decodeBytes(good, {}, xpm()).rc, 0);
    // The last four bytes are newline, brace, semicolon and newline, so size - 4 ends right after
    // the closing quote of the last row.
    EXPECT_EQ(hostileRounds(good, xpm(), good.size() - 4), 0);
    // Sizes or colour counts larger than the data count as truncation, as does an unclosed string.
    // Nine characters per pixel is a header error, while an undefined pixel or an unknown colour
    // key is corrupt data.
    struct Bad {
        const char *text;
        int rc;
    } cases[] = {
        {"/* XPM */\n{\"100000 100000 1 1\",\"a c red\",\"a\"};", KEZ_ERR_TRUNCATED},
        {"/* XPM */\n{\"2 1 99999999 1\",\"a c red\",\"aa\"};", KEZ_ERR_TRUNCATED},
        {"/* XPM */\n{\"2 1 1 9\",\"a c red\",\"aa\"};", KEZ_ERR_BADHEADER},
        {"/* XPM */\n{\"2 1 1 1\",\"a c red\",\"ab\"};", KEZ_ERR_CORRUPT},
        {"/* XPM */\n{\"2 1 1 1\",\"a q red\",\"aa\"};", KEZ_ERR_CORRUPT},
        {"/* XPM */\n{\"2 1 1 1\",\"a c red\",\"aa};", KEZ_ERR_TRUNCATED},
    };
    for (const Bad &b : cases)
        EXPECT_EQ(decodeBytes(text(b.text), {}, xpm()).rc, b.rc) << b.text;
}

} // namespace
