/*
 * Checks the XBM codec against outside tools and hand-written files. Test pictures are reduced to
 * pure black and white first, so one bit a pixel can hold them without loss and the comparisons
 * can be exact. One group decodes files made by command-line converters, another decodes literal
 * text, and a third encodes a page and reads it back both with the library and with xbmtopbm. The
 * last feeds damaged text and expects particular error codes.
 */
#include "support.h"

#include <gtest/gtest.h>

using namespace kezt;

namespace {

int xbm()
{
    return typeOf("XBM");
}

// The lowest bits of red and green are XORed to choose the colour: red 6 and green 3 give 5, which
// is odd, so the pixel turns white. Alpha is left as it was.
Rgba blackAndWhite(int w, int h, unsigned seed)
{
    Rgba src = noisePicture(w, h, seed);
    for (size_t i = 0; i < src.px.size(); i += 4) {
        uint8_t v = (src.px[i] ^ src.px[i + 1]) & 1 ? 255 : 0;
        src.px[i] = src.px[i + 1] = src.px[i + 2] = v;
    }
    return src;
}

class XbmTool : public ::testing::TestWithParam<const char *> {};

// X11 and X10 files from netpbm and ImageMagick decode to the source bits.
TEST_P(XbmTool, DecodesTheSourceBits)
{
    // A width of 27 is no multiple of 8 or 16, so rows end in unused bits in both the byte and the
    // 16-bit form.
    Rgba src = blackAndWhite(27, 13, 5);
    std::string in = scratchFile("x.ppm"), out = scratchFile("x.xbm");
    writePpm(in, src);
    char cmd[512];
    // Each parameter string must hold exactly two %s, input first and output second.
    std::snprintf(cmd, sizeof cmd, GetParam(), in.c_str(), out.c_str());
    ASSERT_TRUE(run(cmd)) << cmd;
    Decoded d = decodeFile(out, {}, xbm());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, 1);
    EXPECT_EQ(d.rgba(), src);
    EXPECT_EQ(decodeFile(out).rc, 0); // recognised by content
}

INSTANTIATE_TEST_SUITE_P(Tools, XbmTool,
                         ::testing::Values("ppmtopgm %s | pgmtopbm -threshold | pbmtoxbm > %s",
                                           "ppmtopgm %s | pgmtopbm -threshold | pbmtoxbm -x10 > %s",
                                           "convert %s %s"));

TEST(Xbm, LenientSyntaxAndTheNotesExample)
{
    // 10 x 2 with row 0 = 0101010101: 0xaa,0x02 in the X11 form; decimal
    // values, const, comments and a trailing comma are accepted.
    const char text[] = "/* made by hand */\n#define t_width 10\n#define t_height 2\n#define t_x_hot 1\n"
                        "#define t_y_hot 1\nstatic const unsigned char t_bits[] = {\n"
                        "  0xAA, 2, /* row 1 */ 0x00, 0x00, };\n";
    Decoded d = decodeBytes(Bytes(text, text + sizeof text - 1), {}, xbm());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    // The lowest bit is the leftmost pixel and a set bit is black. 0xAA has bits 1, 3, 5 and 7
    // set, and the 2 sets bit 9, so odd columns are 0.
    Rgba got = d.rgba();
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(got.px[x * 4], x % 2 ? 0 : 255) << x;
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(got.px[(10 + x) * 4], 255) << x;

    const char x10[] = "#define t_width 10\n#define t_height 1\nstatic short t_bits[] = { 0x02aa };\n";
    Decoded e = decodeBytes(Bytes(x10, x10 + sizeof x10 - 1), {}, xbm());
    ASSERT_EQ(e.rc, 0);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(e.rgba().px[x * 4], x % 2 ? 0 : 255) << x;
}

TEST(Xbm, RoundTripAgreesWithXbmtopbm)
{
    Rgba src = blackAndWhite(33, 9, 8);
    KezRgb pal[256];
    Bytes page = pageFromIndexed(src, 1, pal);
    std::string f = scratchFile("round.xbm");
    ASSERT_EQ(encode(f, xbm(), 33, 9, 1, pal, page), 0);
    Decoded d = decodeFile(f, {}, xbm());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.rgba(), src);
    // A second reader is needed here, because an encoder and decoder sharing the same mistake
    // would still agree with each other.
    ASSERT_TRUE(run("xbmtopbm " + f + " > " + f + ".pbm"));
    EXPECT_EQ(rgba8(readPnm(f + ".pbm")), src);
}

TEST(Xbm, HostileInputs)
{
    const char text[] = "#define t_width 16\n#define t_height 2\nstatic char t_bits[] = {\n"
                        "0x01, 0x02, 0x03, 0x04 };\n";
    // Two bytes a row times two rows makes four values. The text ends in "0x04 };" and a newline,
    // so size - 7 falls just after the first 0 of the last value.
    Bytes good(text, text + sizeof text - 1);
    ASSERT_EQ(decodeBytes(good, {}, xbm()).rc, 0);
    // Everything up to the last value is needed.
    EXPECT_EQ(hostileRounds(good, xbm(), good.size() - 7), 0);
    const char huge[] = "#define t_width 100000\n#define t_height 100000\nstatic char t_bits[] = { 0 };\n";
    // One value is far short of 12500 bytes times 100000 rows. Either error will do, since the
    // size or the shortage may be noticed first.
    int rc = decodeBytes(Bytes(huge, huge + sizeof huge - 1), {}, xbm()).rc;
    EXPECT_TRUE(rc == KEZ_ERR_TRUNCATED || rc == KEZ_ERR_TOOLARGE) << rc;
    const char junk[] = "#define t_width 8\n#define t_height 1\nstatic char t_bits[] = { zz };\n";
    EXPECT_EQ(decodeBytes(Bytes(junk, junk + sizeof junk - 1), {}, xbm()).rc, KEZ_ERR_CORRUPT);
    const char noHeight[] = "#define t_width 8\nstatic char t_bits[] = { 1 };\n";
    EXPECT_EQ(decodeBytes(Bytes(noHeight, noHeight + sizeof noHeight - 1), {}, xbm()).rc, KEZ_ERR_BADHEADER);
}

} // namespace
