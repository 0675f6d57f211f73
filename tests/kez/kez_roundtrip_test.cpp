// Write-then-read round trips for every depth each writer takes, with their
// options; lossless writers must give back the same colours, and an
// independent decoder (ImageMagick) must read the written file to the same
// colours too.
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kezt;

namespace {

struct Trip {
    const char *name;
    const char *type;
    const char *ext;
    int bpp;
    const char *options;
    bool greyPalette;  // palette is a grey ramp (needed by grey-only writers)
    long tolerance;    // 16-bit units; 0 = exact
};

constexpr long kJpegTol = 12 * 257;

const Trip kTrips[] = {
    {"bmp_1", "BMP", "bmp", 1, "", false, 0},
    {"bmp_4", "BMP", "bmp", 4, "", false, 0},
    {"bmp_4_rle", "BMP", "bmp", 4, "rle", false, 0},
    {"bmp_8", "BMP", "bmp", 8, "", false, 0},
    {"bmp_8_rle", "BMP", "bmp", 8, "rle", false, 0},
    {"bmp_24", "BMP", "bmp", 24, "", false, 0},
    {"bmp_32", "BMP", "bmp", 32, "", false, 0},
    {"gif_1", "GIF", "gif", 1, "", false, 0},
    {"gif_4", "GIF", "gif", 4, "interlace", false, 0},
    {"gif_8", "GIF", "gif", 8, "", false, 0},
    {"gif_8_interlace_transcol", "GIF", "gif", 8, "interlace transcol=3", false, 0},
    {"tif_1", "TIF", "tif", 1, "", false, 0},
    {"tif_1_g4", "TIF", "tif", 1, "compression=ccittfax4", true, 0},
    {"tif_4", "TIF", "tif", 4, "compression=packbits", false, 0},
    {"tif_8", "TIF", "tif", 8, "compression=lzw", false, 0},
    {"tif_8_grey", "TIF", "tif", 8, "compression=deflate", true, 0},
    {"tif_24", "TIF", "tif", 24, "", false, 0},
    {"tif_24_lzw", "TIF", "tif", 24, "compression=lzw", false, 0},
    {"tif_24_jpeg", "TIF", "tif", 24, "compression=jpeg", false, kJpegTol},
    {"tif_32", "TIF", "tif", 32, "compression=deflate", false, 0},
    {"tif_48", "TIF", "tif", 48, "compression=lzw", false, 0},
    {"tif_64", "TIF", "tif", 64, "", false, 0},
    {"pbm_1", "PBM", "pbm", 1, "", true, 0},
    {"pbm_1_plain", "PBM", "pbm", 1, "plain", true, 0},
    {"pgm_8", "PGM", "pgm", 8, "", true, 0},
    {"pgm_8_plain", "PGM", "pgm", 8, "plain", true, 0},
    {"pgm_4", "PGM", "pgm", 4, "", true, 0},
    {"ppm_8", "PPM", "ppm", 8, "", false, 0},
    {"ppm_24", "PPM", "ppm", 24, "", false, 0},
    {"ppm_24_plain", "PPM", "ppm", 24, "plain", false, 0},
    {"ppm_48", "PPM", "ppm", 48, "", false, 0},
    {"ppm_48_plain", "PPM", "ppm", 48, "plain", false, 0},
    {"pnm_1", "PNM", "pnm", 1, "", true, 0},
    {"pnm_8", "PNM", "pnm", 8, "", false, 0},
    {"pnm_48", "PNM", "pnm", 48, "", false, 0},
    {"png_1", "PNG", "png", 1, "", false, 0},
    {"png_1_grey", "PNG", "png", 1, "", true, 0},
    {"png_4", "PNG", "png", 4, "interlace", false, 0},
    {"png_8", "PNG", "png", 8, "compression=9", false, 0},
    {"png_8_grey", "PNG", "png", 8, "", true, 0},
    {"png_24", "PNG", "png", 24, "compression=0", false, 0},
    {"png_32", "PNG", "png", 32, "interlace", false, 0},
    {"png_48", "PNG", "png", 48, "", false, 0},
    {"png_64", "PNG", "png", 64, "", false, 0},
    {"jpg_8_grey", "JPG", "jpg", 8, "quality=95", true, kJpegTol},
    {"jpg_8_colour", "JPG", "jpg", 8, "quality=95", false, kJpegTol},
    {"jpg_24", "JPG", "jpg", 24, "quality=95", false, kJpegTol},
    {"jpg_24_progressive", "JPG", "jpg", 24, "quality=95 progressive", false, kJpegTol},
};

// A picture with smooth areas (for JPEG) and noise (for the lossless ones).
std::vector<uint8_t> picture(int w, int h, int bpp, bool smooth, uint64_t seed)
{
    Rng rng(seed);
    const size_t stride = strideOf(w, bpp);
    std::vector<uint8_t> px(stride * h);
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < stride; ++i) {
            uint8_t v = static_cast<uint8_t>(rng.next());
            // Triangle waves: smooth, without jumps from 255 to 0.
            const size_t t = bpp >= 24 ? (i / (bpp / 8) * 4 + (i % (bpp / 8)) * 60 + y * 5) % 510
                                       : (i * 3 + y * 4) % 510;
            if (smooth)
                v = static_cast<uint8_t>(t < 255 ? t : 510 - t);
            px[static_cast<size_t>(y) * stride + i] = v;
        }
    clearPadding(px, w, h, bpp);
    return px;
}

class KezRoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(KezRoundTrip, WritesAndReadsBack)
{
    const Trip &t = GetParam();
    const int w = 37, h = 21;
    const bool lossy = t.tolerance > 0;
    std::vector<uint8_t> px = picture(w, h, t.bpp, lossy, 11);
    KezRgb pal[256];
    Rng rng(5);
    const int n = t.bpp <= 8 ? 1 << t.bpp : 256;
    for (int i = 0; i < 256; ++i) {
        if (t.greyPalette) {
            uint8_t v = static_cast<uint8_t>(i < n ? i * 255 / (n - 1) : 0);
            pal[i] = {v, v, v};
        } else {
            pal[i] = {static_cast<uint8_t>(rng.next()), static_cast<uint8_t>(rng.next()),
                      static_cast<uint8_t>(rng.next())};
        }
    }
    if (lossy && !t.greyPalette && t.bpp == 8)
        for (int i = 0; i < 256; ++i)
            pal[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)};
    Decoded source;
    source.header.width = w;
    source.header.height = h;
    source.header.bpp = t.bpp;
    std::copy(pal, pal + 256, source.palette);
    source.pixels = px;

    std::string out = scratchDir() + "/out." + t.ext;
    int type = -1;
    ASSERT_EQ(Kez_guess_filetype(out.c_str(), &type), 0);
    ASSERT_EQ(type, typeOf(t.type));
    int fd = Kez_io_create(out.c_str(), KEZ_IO_CREATE);
    ASSERT_GE(fd, 0);
    int rc = Kez_write(out.c_str(), fd, type, &source.header, pal, px.data(), t.options);
    ASSERT_EQ(Kez_io_close(fd), 0);
    ASSERT_EQ(rc, 0) << Kez_err(rc);

    Decoded back = decodeFile(out, t.bpp >= 48 ? "ext_bpp" : "", type);
    ASSERT_EQ(back.rc, 0) << Kez_err(back.rc) << " step " << back.step;
    ASSERT_EQ(back.width(), w);
    ASSERT_EQ(back.height(), h);
    const auto want = toRgba16(source);
    long diff = maxDiff(toRgba16(back), want);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, t.tolerance);
    // Same depth and, for lossless writers of the same depth, same bytes.
    if (!lossy && back.bpp() == t.bpp && std::string(t.type) != "PBM" && std::string(t.type) != "PNM") {
        EXPECT_EQ(back.pixels, px);
    }

    if (!haveTool("convert"))
        GTEST_SKIP() << "tool convert is not installed (scripts/packages/kez.txt)";
    Reference ref = magickDecode(out);
    ASSERT_TRUE(ref.ok);
    long refDiff = maxDiff(ref.rgba, want, t.bpp == 32 || t.bpp == 64);
    EXPECT_GE(refDiff, 0);
    EXPECT_LE(refDiff, t.tolerance) << "ImageMagick reads the written file differently";
}

INSTANTIATE_TEST_SUITE_P(Writers, KezRoundTrip, ::testing::ValuesIn(kTrips),
                         [](const ::testing::TestParamInfo<Trip> &i) { return std::string(i.param.name); });

// The transparent colour option lands in the file as GIF transparency.
TEST(KezRoundTripGif, TransparentColourIsWritten)
{
    KEZT_NEED_TOOL("identify");
    std::vector<uint8_t> px = picture(8, 8, 8, false, 3);
    KezRgb pal[256];
    for (int i = 0; i < 256; ++i)
        pal[i] = {static_cast<uint8_t>(i), 0, 0};
    KezHeader hd{};
    hd.width = 8;
    hd.height = 8;
    hd.bpp = 8;
    std::string out = scratchDir() + "/t.gif";
    int fd = Kez_io_create(out.c_str(), KEZ_IO_CREATE);
    ASSERT_EQ(Kez_write(out.c_str(), fd, typeOf("GIF"), &hd, pal, px.data(), "transcol=7"), 0);
    Kez_io_close(fd);
    FILE *p = popen(("identify -verbose '" + out + "' | grep -i 'Transparent color'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    bool found = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    EXPECT_TRUE(found);
    // Colour index 7 is (7, 0, 0).
    EXPECT_NE(std::string(line).find("(7,0,0"), std::string::npos) << line;
}

// A writer reports a handle it cannot write to.
TEST(KezRoundTripErrors, WriteToReadOnlyHandleFails)
{
    std::string f = scratchDir() + "/ro.bin";
    writeAll(f, {1, 2, 3});
    std::vector<uint8_t> px = picture(16, 16, 24, false, 1);
    KezHeader hd{};
    hd.width = 16;
    hd.height = 16;
    hd.bpp = 24;
    const char *types[] = {"BMP", "TIF", "PPM", "PNG", "JPG"};
    for (const char *t : types) {
        int fd = Kez_io_open(f.c_str(), KEZ_IO_READ);
        ASSERT_GE(fd, 0);
        int rc = Kez_write(f.c_str(), fd, typeOf(t), &hd, nullptr, px.data(), "");
        Kez_io_close(fd);
        EXPECT_NE(rc, 0) << t;
    }
    KezRgb pal[256] = {};
    hd.bpp = 8;
    int fd = Kez_io_open(f.c_str(), KEZ_IO_READ);
    EXPECT_NE(Kez_write(f.c_str(), fd, typeOf("GIF"), &hd, pal, px.data(), ""), 0);
    Kez_io_close(fd);
}

} // namespace
