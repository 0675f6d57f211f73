/*
 * Checks how the library decodes camera raw files, using small linear DNGs built on the spot with
 * libtiff. Most of the tests write a fixture through writeDng, decode it as the RAW type and
 * compare the header or pixels with known numbers. Where full rendering matters, dcraw_emu renders
 * the same file and its PPM output is the reference, so that program must be installed. The
 * preview test needs no reference, because it recomputes the colours that writeDng stored.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <string>
#include <vector>

using namespace kt;

namespace {

int raw() { return typeIndex("RAW"); }

// A small linear DNG written with libtiff: IFD 0 is an 8-bit RGB preview
// (new subfile type 1), its SubIFD the 16-bit linear raw picture.
bool writeDng(const std::string &file, int w, int h, int orientation)
{
    TIFF *t = TIFFOpen(file.c_str(), "w");
    if (t == nullptr)
        return false;
    // PreviewOption expects exactly this size and repeats the colour formulas below, so change
    // them together.
    const int pw = 16, ph = 12;
    uint64_t sub[1] = {0};
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, pw);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, ph);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, ph);
    TIFFSetField(t, TIFFTAG_MAKE, "Kez");
    TIFFSetField(t, TIFFTAG_MODEL, "Linear Test");
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    const uint8_t version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Kez Linear Test");
    const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    // An offset array of one entry tells libtiff that the next directory written is a SubIFD of
    // this one. The zero is a placeholder that libtiff replaces with the real offset when that
    // directory is written.
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub);
    std::vector<uint8_t> preview(static_cast<size_t>(pw) * 3);
    for (int y = 0; y < ph; ++y) {
        for (int x = 0; x < pw; ++x) {
            // Both ramps fit a byte: x * 16 ends at 15 * 16 = 240 and y * 20 at 11 * 20 = 220.
            preview[x * 3] = static_cast<uint8_t>(x * 16);
            preview[x * 3 + 1] = static_cast<uint8_t>(y * 20);
            preview[x * 3 + 2] = 128;
        }
        TIFFWriteScanline(t, preview.data(), static_cast<uint32_t>(y), 0);
    }
    if (!TIFFWriteDirectory(t))
        return false;
    // Writing the directory starts an empty one, so the raw picture needs its full set of tags
    // again, even those that equal the preview's.
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 34892); // linear raw
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint16_t> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The ramps span the full 16 bits: with w = 64, x = 63 gives 63 * 65535 / 63 = 65535.
            // The divisors need w and h of at least 2. Blue repeats every 7 pixels and peaks at 6
            // * 9000 = 54000.
            row[x * 3] = static_cast<uint16_t>(x * 65535 / (w - 1));
            row[x * 3 + 1] = static_cast<uint16_t>(y * 65535 / (h - 1));
            row[x * 3 + 2] = static_cast<uint16_t>(((x + y) % 7) * 9000);
        }
        TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
    }
    // The result is kept before TIFFClose, which frees the handle. Closing comes before the return
    // so that the file is complete when a decoder opens it.
    const bool ok = TIFFWriteDirectory(t);
    TIFFClose(t);
    return ok;
}

// The raw picture as dcraw_emu (LibRaw's own sample program) renders it.
Rgba dcrawEmu(const std::string &file, const char *options)
{
    // dcraw_emu writes its picture beside the input with .ppm appended. When it fails, the empty
    // picture returned here cannot equal a decoded one, so the caller's comparison fails.
    if (!run(std::string("dcraw_emu -w ") + options + " " + file))
        return {};
    return readNetpbm(file + ".ppm");
}

TEST(Raw, LinearDngDecodesLikeDcrawEmu)
{
    std::string f = path("linear.dng");
    ASSERT_TRUE(writeDng(f, 64, 48, 1));
    int type = -1;
    // The type must also be found without being told, since a DNG is a TIFF file at heart.
    ASSERT_EQ(Kez_guess_filetype(f.c_str(), &type), 0);
    EXPECT_EQ(type, raw());
    Decoded d = decode(f, raw());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.width, 64);
    EXPECT_EQ(d.header.height, 48);
    EXPECT_EQ(d.header.bpp, 24);
    EXPECT_EQ(d.rgba(), dcrawEmu(f, ""));
    Decoded wide = decode(f, raw(), "ext_bpp");
    ASSERT_EQ(wide.rc, 0);
    EXPECT_EQ(wide.header.bpp, 48);
}

TEST(Raw, OrientationIsAppliedUnlessNoOrient)
{
    std::string f = path("rotated.dng");
    // Orientation 6 swaps the sides, so the stored 64 x 48 is delivered as 48 x 64.
    ASSERT_TRUE(writeDng(f, 64, 48, 6)); // rotate 90 degrees clockwise to view
    Decoded d = decode(f, raw());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.width, 48);
    EXPECT_EQ(d.header.height, 64);
    EXPECT_EQ(d.rgba(), dcrawEmu(f, ""));
    Decoded stored = decode(f, raw(), "no_orient");
    ASSERT_EQ(stored.rc, 0);
    EXPECT_EQ(stored.header.width, 64);
    // With -t 0 dcraw_emu leaves the picture unrotated, which matches no_orient.
    EXPECT_EQ(stored.rgba(), dcrawEmu(f, "-t 0"));
}

TEST(Raw, PreviewOption)
{
    std::string f = path("preview.dng");
    ASSERT_TRUE(writeDng(f, 64, 48, 1));
    Decoded d = decode(f, raw(), "preview");
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.width, 16);
    EXPECT_EQ(d.header.height, 12);
    Rgba got = d.rgba();
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            // Four bytes per pixel, top row first: pixel (3, 2) starts at (2 * 16 + 3) * 4 = 140
            // and must hold 48, 40, 128. Alpha is not compared.
            const uint8_t *p = &got.px[(static_cast<size_t>(y) * 16 + x) * 4];
            EXPECT_EQ((Bytes{p[0], p[1], p[2]}), (Bytes{static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 20), 128}))
                << x << "," << y;
        }
}

TEST(Raw, HostileInputs)
{
    std::string f = path("h.dng");
    ASSERT_TRUE(writeDng(f, 32, 24, 1));
    Bytes good = readFile(f);
    // The intact file has to decode first, or the refusals counted below would prove nothing.
    ASSERT_EQ(decodeBytes(good, raw()).rc, 0);
    // The raw strip runs to the end; LibRaw fills what is missing of it, so
    // only the prefixes without the whole header must fail.
    EXPECT_EQ(hostileRounds(good, raw(), 200), 0);
    EXPECT_NE(decodeBytes(Bytes(3000, 0x42), raw()).rc, 0);
    EXPECT_EQ(decodeBytes(Bytes(), raw()).rc != 0, true);
}

} // namespace
