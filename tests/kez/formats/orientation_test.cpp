// JPEG files are delivered upright by their EXIF orientation; no_orient gives
// the stored picture. The upright pictures are checked against netpbm's
// pamflip applied to the stored one.
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using namespace kezt;

namespace {

int jpg()
{
    return typeOf("JPG");
}

// A JPEG with an EXIF APP1 segment holding `orientation` right after SOI.
Bytes withExif(const Bytes &jpeg, int orientation, bool bigEndian)
{
    // Both byte orders put the first IFD right after the 8-byte TIFF header, and u16 then follows
    // the chosen order for the rest.
    Bytes tiff = bigEndian ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8} : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](unsigned v) {
        if (bigEndian)
            tiff.insert(tiff.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        else
            tiff.insert(tiff.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    };
    u16(2); // entries: a Make tag first, then Orientation
    u16(0x010f);
    u16(2);
    u16(4);
    u16(0);
    tiff.insert(tiff.end(), {'K', 'e', 'z', 0});
    u16(0x0112);
    u16(3);
    u16(1);
    u16(0);
    // A two-byte value sits at the start of the four-byte value field in either byte order, so the
    // zero padding follows it.
    u16(static_cast<unsigned>(orientation));
    u16(0);
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The segment length counts its own two bytes but not the marker. Here that is 6 bytes of Exif
    // signature + 38 of TIFF + 2 = 46.
    const size_t len = app1.size() + 2;
    Bytes out = {0xff, 0xd8, 0xff, 0xe1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    out.insert(out.end(), app1.begin(), app1.end());
    // The source's own SOI is skipped because out already starts with one, so jpeg must hold at
    // least two bytes.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

class JpegOrientation : public ::testing::TestWithParam<int> {};

TEST_P(JpegOrientation, UprightLikePamflip)
{
    const int o = GetParam();
    // Indexed by orientation. Entries 0 and 1 are fillers: 0 is outside the tested range and 1
    // returns before pamflip runs.
    static const char *const flips[9] = {
        "", "", "-lr", "-r180", "-tb", "-transpose", "-cw", "-xform=transpose,leftright,topbottom", "-ccw"};
    Rgba src = noisePicture(23, 14, 5);
    std::string ppm = scratchFile("o.ppm"), jpeg = scratchFile("o.jpg");
    writePpm(ppm, src);
    ASSERT_TRUE(run("convert " + ppm + " -quality 90 " + jpeg));
    std::string f = scratchFile("orient" + std::to_string(o) + ".jpg");
    // Odd orientations are written little-endian and even ones big-endian, so the suite covers
    // both byte orders.
    writeAll(f, withExif(readAll(jpeg), o, o % 2 == 0));

    // The reference is this decoded picture and not src, because JPEG is lossy and src would not
    // match exactly.
    Decoded stored = decodeFile(f, "no_orient", jpg());
    ASSERT_EQ(stored.rc, 0) << Kez_err(stored.rc);
    EXPECT_EQ(stored.header.width, 23);
    Decoded upright = decodeFile(f, {}, jpg());
    ASSERT_EQ(upright.rc, 0) << Kez_err(upright.rc);
    // Orientations 5 to 8 include a quarter turn or a transposition, so 23 x 14 becomes 14 x 23.
    const bool swap = o >= 5;
    EXPECT_EQ(upright.header.width, swap ? 14 : 23);
    EXPECT_EQ(upright.header.height, swap ? 23 : 14);
    const std::string s = f + ".stored.ppm", u = f + ".upright.ppm";
    writePpm(s, stored.rgba());
    if (o == 1) {
        EXPECT_EQ(upright.rgba(), stored.rgba());
        return;
    }
    ASSERT_TRUE(run(std::string("pamflip ") + flips[o] + " " + s + " > " + u));
    EXPECT_EQ(upright.rgba(), rgba8(readPnm(u)));
}

INSTANTIATE_TEST_SUITE_P(Values, JpegOrientation, ::testing::Range(1, 9));

// reduce=N and the orientation together: the reduced picture, turned like
// pamflip turns it, with the turned reduced size.
TEST(JpegOrientationReduced, TheReducedPictureIsTurned)
{
    Rgba src = noisePicture(40, 24, 9);
    std::string ppm = scratchFile("r.ppm"), jpeg = scratchFile("r.jpg");
    writePpm(ppm, src);
    ASSERT_TRUE(run("convert " + ppm + " -quality 90 " + jpeg));
    std::string f = scratchFile("reduced6.jpg");
    writeAll(f, withExif(readAll(jpeg), 6, false));
    Decoded stored = decodeFile(f, "no_orient reduce=2", jpg());
    ASSERT_EQ(stored.rc, 0) << Kez_err(stored.rc);
    EXPECT_EQ(stored.header.width, 20);
    EXPECT_EQ(stored.header.height, 12);
    Decoded upright = decodeFile(f, "reduce=2", jpg());
    ASSERT_EQ(upright.rc, 0) << Kez_err(upright.rc);
    EXPECT_EQ(upright.header.width, 12);
    EXPECT_EQ(upright.header.height, 20);
    const std::string s = f + ".stored.ppm", u = f + ".upright.ppm";
    writePpm(s, stored.rgba());
    ASSERT_TRUE(run("pamflip -cw " + s + " > " + u));
    EXPECT_EQ(upright.rgba(), rgba8(readPnm(u)));
}

TEST(JpegOrientationParsing, MalformedExifIsIgnored)
{
    Rgba src = noisePicture(9, 5, 2);
    std::string ppm = scratchFile("m.ppm"), jpeg = scratchFile("m.jpg");
    writePpm(ppm, src);
    ASSERT_TRUE(run("convert " + ppm + " " + jpeg));
    Bytes good = withExif(readAll(jpeg), 6, false);
    // An IFD offset past the segment, and an orientation value of 9.
    Bytes badOffset = good;
    // Skips 6 bytes of SOI, marker and length, 6 of Exif signature and 4 of TIFF header to reach
    // the low byte of the little-endian IFD offset. It turns 8 into 240, beyond the 38 TIFF bytes.
    badOffset[6 + 6 + 4] = 0xf0;
    Decoded d = decodeBytes(badOffset, {}, jpg());
    ASSERT_EQ(d.rc, 0);
    // Orientation 6, if still applied, would give a width of 5.
    EXPECT_EQ(d.header.width, 9);
    Decoded e = decodeBytes(withExif(readAll(jpeg), 9, false), {}, jpg());
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.header.width, 9);
    EXPECT_EQ(hostileRounds(good, jpg(), 40), 0);
}

} // namespace
