/*
 * Checks that the RAW reader renders small generated DNG files as LibRaw's sample program does,
 * including orientation, the wide output depth and the embedded preview. The comparisons write a
 * DNG to a scratch file, decode it, run the tool on the same file and compare both as 8-bit RGBA.
 * The last test decodes byte buffers instead, to see that damaged or foreign data is refused.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kezt;

namespace {

int raw()
{
    return typeOf("RAW");
}

// The raw picture as dcraw_emu (LibRaw's own sample program) renders it.
Rgba dcrawEmu(const std::string &file, const char *options)
{
    // If the tool fails, the empty picture returned here makes the caller's comparison with a
    // decoded picture fail.
    if (!run(std::string("dcraw_emu -w ") + options + " " + file))
        return {};
    return rgba8(readPnm(file + ".ppm"));
}

TEST(Raw, LinearDngDecodesLikeDcrawEmu)
{
    std::string f = scratchFile("linear.dng");
    ASSERT_TRUE(writeDng(f, 64, 48, 1));
    int type = -1;
    ASSERT_EQ(Kez_guess_filetype(f.c_str(), &type), 0);
    EXPECT_EQ(type, raw());
    Decoded d = decodeFile(f, {}, raw());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.width, 64);
    EXPECT_EQ(d.header.height, 48);
    EXPECT_EQ(d.header.bpp, 24);
    EXPECT_EQ(d.rgba(), dcrawEmu(f, ""));
    Decoded wide = decodeFile(f, "ext_bpp", raw());
    ASSERT_EQ(wide.rc, 0);
    EXPECT_EQ(wide.header.bpp, 48);
}

TEST(Raw, OrientationIsAppliedUnlessNoOrient)
{
    std::string f = scratchFile("rotated.dng");
    ASSERT_TRUE(writeDng(f, 64, 48, 6)); // rotate 90 degrees clockwise to view
    Decoded d = decodeFile(f, {}, raw());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.width, 48);
    EXPECT_EQ(d.header.height, 64);
    EXPECT_EQ(d.rgba(), dcrawEmu(f, ""));
    Decoded stored = decodeFile(f, "no_orient", raw());
    ASSERT_EQ(stored.rc, 0);
    EXPECT_EQ(stored.header.width, 64);
    // Option -t 0 turns off the tool's own rotation, to match no_orient.
    EXPECT_EQ(stored.rgba(), dcrawEmu(f, "-t 0"));
}

TEST(Raw, PreviewOption)
{
    std::string f = scratchFile("preview.dng");
    ASSERT_TRUE(writeDng(f, 64, 48, 1));
    Decoded d = decodeFile(f, "preview", raw());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.width, 16);
    EXPECT_EQ(d.header.height, 12);
    Rgba got = d.rgba();
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            // Rows are 16 pixels of 4 bytes, so pixel (2, 1) starts at (16 + 2) * 4 = 72 and
            // should be 32, 20, 128. The largest values, 15 * 16 = 240 and 11 * 20 = 220, still
            // fit a byte.
            const uint8_t *p = &got.px[(static_cast<size_t>(y) * 16 + x) * 4];
            EXPECT_EQ((Bytes{p[0], p[1], p[2]}),
                      (Bytes{static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 20), 128}))
                << x << "," << y;
        }
}

TEST(Raw, HostileInputs)
{
    std::string f = scratchFile("h.dng");
    ASSERT_TRUE(writeDng(f, 32, 24, 1));
    Bytes good = readAll(f);
    ASSERT_EQ(decodeBytes(good, {}, raw()).rc, 0);
    // The raw strip runs to the end; LibRaw fills what is missing of it, so
    // only the prefixes without the whole header must fail.
    EXPECT_EQ(hostileRounds(good, raw(), 200), 0);
    EXPECT_NE(decodeBytes(Bytes(3000, 0x42), {}, raw()).rc, 0);
    EXPECT_EQ(decodeBytes(Bytes(), {}, raw()).rc != 0, true);
}

} // namespace
