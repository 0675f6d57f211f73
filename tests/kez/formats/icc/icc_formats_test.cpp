// Embedded ICC profiles in TIFF, WebP, AVIF, JPEG XL and BMP: a picture converted
// from sRGB to Display P3 or Adobe RGB by ImageMagick, then stored with its
// profile by ImageMagick (TIFF, BMP), cwebp, avifenc or cjxl, reads back as the
// sRGB original; no_icc and a damaged profile give the stored values.
// Profiles are made here with LittleCMS or come from colord-data.
#include "icc_fixtures.h"
#include "kez.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <lcms2.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using kezt::displayP3Profile;
using kezt::haveTool;
using kezt::iccOriginal;
using kezt::kIccHeight;
using kezt::kIccWidth;
using kezt::linearGreyProfile;
using kezt::readAll;
using kezt::run;
using kezt::saveIccProfile;
using kezt::writeAll;

constexpr int kW = kIccWidth, kH = kIccHeight;
const std::string kAdobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";

std::string q(const std::string &s)
{
    return "'" + s + "'";
}

// 16-bit RGB of 8-bit RGB.
std::vector<uint16_t> wide(const Bytes &rgb)
{
    std::vector<uint16_t> out(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i)
        out[i] = static_cast<uint16_t>(rgb[i] * 257);
    return out;
}

struct Fixtures {
    std::string dir, srgb, p3, src;
};

const Fixtures &fixtures()
{
    static Fixtures f = [] {
        Fixtures f;
        // Plain characters: they outlive every static object, so the folder
        // can go when the program ends.
        static char tmpl[] = "/tmp/kez-icc-formats-XXXXXX";
        if (mkdtemp(tmpl)) {
            f.dir = tmpl;
            std::atexit([] { std::filesystem::remove_all(tmpl); });
        } else {
            f.dir = "/tmp";
        }
        f.srgb = f.dir + "/sRGB.icc";
        writeAll(f.srgb, saveIccProfile(cmsCreate_sRGBProfile()));
        f.p3 = f.dir + "/DisplayP3.icc";
        writeAll(f.p3, displayP3Profile());
        f.src = f.dir + "/src.ppm";
        const std::string head = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
        Bytes ppm(head.begin(), head.end());
        const Bytes px = iccOriginal();
        ppm.insert(ppm.end(), px.begin(), px.end());
        writeAll(f.src, ppm);
        return f;
    }();
    return f;
}

int typeIndex(const char *name)
{
    int n = 0;
    if (Kez_query_n_filetypes(&n) != 0)
        return -1;
    for (int i = 0; i < n; ++i) {
        KezFileType ft{};
        if (Kez_query_filetype(i, &ft) == 0 && std::strcmp(ft.short_name, name) == 0)
            return i;
    }
    return -1;
}

// A page read through the public entries, as top-down 16-bit RGB.
struct Page {
    int rc = -1;
    int bpp = 0;
    Bytes indices; // the rows as delivered (palette pages)
    std::vector<uint16_t> rgb;
};

Page read(const std::string &file, const char *type, const char *options = nullptr)
{
    Page page;
    const int t = typeIndex(type);
    const int h = Kez_io_open(file.c_str(), KEZ_IO_READ);
    if (t < 0 || h < 0)
        return page;
    KezHeader header{};
    KezRgb palette[256] = {};
    page.rc = Kez_read_header(file.c_str(), h, t, &header, options);
    if (page.rc == 0)
        page.rc = Kez_read_palette(h, t, &header, palette);
    const size_t stride = ((static_cast<size_t>(header.width) * header.bpp + 31) / 32) * 4;
    if (page.rc == 0) {
        page.indices.assign(stride * header.height, 0);
        page.rc = Kez_read_data(h, t, &header, page.indices.data());
    }
    Kez_io_close(h);
    if (page.rc != 0)
        return page;
    page.bpp = header.bpp;
    for (int y = 0; y < header.height; ++y) {
        const uint8_t *row = page.indices.data() + static_cast<size_t>(header.height - 1 - y) * stride;
        for (int x = 0; x < header.width; ++x) {
            if (header.bpp == 8) {
                const KezRgb &c = palette[row[x]];
                for (uint8_t v : {c.r, c.g, c.b})
                    page.rgb.push_back(static_cast<uint16_t>(v * 257));
            } else if (header.bpp <= 32) {
                const uint8_t *p = row + static_cast<size_t>(x) * (header.bpp / 8);
                for (int k : {2, 1, 0})
                    page.rgb.push_back(static_cast<uint16_t>(p[k] * 257));
            } else {
                const uint8_t *p = row + static_cast<size_t>(x) * (header.bpp / 8);
                for (int k : {2, 1, 0})
                    page.rgb.push_back(static_cast<uint16_t>(p[2 * k] | p[2 * k + 1] << 8));
            }
        }
    }
    return page;
}

// 16-bit RGB of a PNM/PAM written by ImageMagick (its pixels as stored).
std::vector<uint16_t> magickPixels(const std::string &file, const std::string &extra = "")
{
    const std::string out = file + ".ref.ppm";
    if (!run("convert " + q(file) + " " + extra + " -depth 16 " + q("PPM:" + out)))
        return {};
    const Bytes b = readAll(out);
    // "P6\n<w> <h>\n65535\n"
    size_t at = 0;
    int fields = 0;
    while (at < b.size() && fields < 4) {
        if (b[at] == '#') {
            while (at < b.size() && b[at] != '\n')
                ++at;
        } else if (!std::isspace(b[at])) {
            ++fields;
            while (at < b.size() && !std::isspace(b[at]))
                ++at;
            continue;
        }
        ++at;
    }
    ++at; // the white space after the maximum
    std::vector<uint16_t> px;
    for (; at + 1 < b.size(); at += 2)
        px.push_back(static_cast<uint16_t>(b[at] << 8 | b[at + 1]));
    return px;
}

long maxDiff(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 1L << 20;
    long worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::labs(static_cast<long>(a[i]) - static_cast<long>(b[i])));
    return worst;
}

double meanDiff(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<double>(a[i]) - b[i]);
    return sum / static_cast<double>(a.size());
}

long levels(long diff16)
{
    return (diff16 + 128) / 257;
}

// ImageMagick: the original converted into `profile` (that profile kept in
// the file), written to `out`.
bool magickConvert(const std::string &profile, const std::string &out, const std::string &extra = "")
{
    const Fixtures &f = fixtures();
    return run("convert " + q(f.src) + " -profile " + q(f.srgb) + " -profile " + q(profile) + " " + extra +
               " " + q(out));
}

// Overwrites the signature of the first embedded ICC profile ("acsp" at
// offset 36 of the profile): LittleCMS then refuses it as damaged.
bool damageProfile(const std::string &file)
{
    Bytes b = readAll(file);
    static const char kSig[] = "acsp";
    auto it = std::search(b.begin(), b.end(), kSig, kSig + 4);
    if (it == b.end())
        return false;
    std::memcpy(&*it, "xxxx", 4);
    writeAll(file, b);
    return true;
}

#define NEED(tool)                                                                                           \
    do {                                                                                                     \
        if (!haveTool(tool))                                                                                 \
            GTEST_SKIP() << tool << " is not installed";                                                     \
    } while (0)

// ---------------------------------------------------------------------------
// Lossless files of each format in Display P3 and Adobe RGB.

struct WideCase {
    const char *name;
    const char *profile; // "p3" or "adobe"
    const char *format;  // tif, tif16, webp, avif, jxl, bmp
};

class WideGamutFormats : public ::testing::TestWithParam<WideCase> {};

// Stores the P3/Adobe picture `png` (with its profile) as `format`.
bool store(const std::string &format, const std::string &png, const std::string &profile,
           const std::string &out)
{
    if (format == "webp")
        return run("cwebp -lossless -exact -metadata icc " + q(png) + " -o " + q(out));
    if (format == "avif")
        return run("avifenc --lossless --icc " + q(profile) + " " + q(png) + " " + q(out));
    if (format == "jxl")
        return run("cjxl -d 0 " + q(png) + " " + q(out));
    if (format == "bmp") // a 124-byte header with the profile embedded
        return run("convert " + q(png) + " " + q(out));
    return run("convert " + q(png) + (format == "tif16" ? " -depth 16" : "") + " -compress lzw " + q(out));
}

const char *typeOf(const std::string &format)
{
    return format == "webp"   ? "WEBP"
           : format == "avif" ? "AVIF"
           : format == "jxl"  ? "JXL"
           : format == "bmp"  ? "BMP"
                              : "TIF";
}

TEST_P(WideGamutFormats, ReadBackAsTheSrgbOriginal)
{
    const WideCase c = GetParam();
    const std::string format = c.format;
    NEED("convert");
    if (format == "webp")
        NEED("cwebp");
    if (format == "avif")
        NEED("avifenc");
    if (format == "jxl")
        NEED("cjxl");
    if (readAll(kAdobe).empty())
        GTEST_SKIP() << "colord-data is not installed";
    const Fixtures &f = fixtures();
    const std::string profile = std::string(c.profile) == "p3" ? f.p3 : kAdobe;
    const std::string base = f.dir + "/" + c.name;
    const bool deep = format == "tif16";
    ASSERT_TRUE(magickConvert(profile, base + ".png", deep ? "-depth 16" : ""));
    const std::string file = base + "." + (deep ? "tif" : format == "tif" ? "tif" : format);
    ASSERT_TRUE(store(format, base + ".png", profile, file));
    const std::vector<uint16_t> want = wide(iccOriginal());

    // ImageMagick's own conversion of the stored picture back to sRGB: 8-bit
    // samples of a wider gamut lose detail in saturated darks, so the
    // original is matched as closely as that conversion matches it.
    const std::vector<uint16_t> magick = magickPixels(base + ".png", "-profile " + q(f.srgb));
    ASSERT_FALSE(magick.empty());
    const Page got = read(file, typeOf(format), deep ? "ext_bpp" : nullptr);
    ASSERT_EQ(got.rc, 0);
    EXPECT_EQ(got.bpp, deep ? 48 : 24);
    if (deep) {
        // 16-bit samples converted at 16 bits: within 2 levels everywhere.
        EXPECT_LE(levels(maxDiff(got.rgb, want)), 2);
    } else {
        EXPECT_LE(levels(maxDiff(got.rgb, magick)), 2);
        EXPECT_LE(levels(maxDiff(got.rgb, want)), levels(maxDiff(magick, want)) + 1)
            << "ImageMagick's round trip: " << levels(maxDiff(magick, want));
    }
    // (PNG's bound of half a level over RGBA, here over RGB alone.)
    EXPECT_LE(meanDiff(got.rgb, want), 0.67 * 257);

    // no_icc: the stored values, as ImageMagick reads the PNG without colour
    // management; far from the original, so the profile mattered.
    const std::vector<uint16_t> stored = magickPixels(base + ".png");
    const Page plain = read(file, typeOf(format), deep ? "ext_bpp no_icc" : "no_icc");
    ASSERT_EQ(plain.rc, 0);
    EXPECT_LE(maxDiff(plain.rgb, stored), deep ? 0 : 128);
    EXPECT_GE(levels(maxDiff(plain.rgb, want)), 10);

    // A damaged profile: read as stored, never refused.
    if (format != "jxl") { // (JPEG XL compresses its profile)
        const std::string bad = base + "-bad." + (deep ? "tif" : format == "tif" ? "tif" : format);
        ASSERT_TRUE(run("cp " + q(file) + " " + q(bad)));
        ASSERT_TRUE(damageProfile(bad));
        const Page damaged = read(bad, typeOf(format), deep ? "ext_bpp" : nullptr);
        ASSERT_EQ(damaged.rc, 0);
        EXPECT_EQ(damaged.rgb, plain.rgb);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WideGamutFormats,
    ::testing::Values(WideCase{"p3tif", "p3", "tif"}, WideCase{"adobetif", "adobe", "tif"},
                      WideCase{"p3tif16", "p3", "tif16"}, WideCase{"adobetif16", "adobe", "tif16"},
                      WideCase{"p3webp", "p3", "webp"}, WideCase{"adobewebp", "adobe", "webp"},
                      WideCase{"p3avif", "p3", "avif"}, WideCase{"adobeavif", "adobe", "avif"},
                      WideCase{"p3jxl", "p3", "jxl"}, WideCase{"adobejxl", "adobe", "jxl"},
                      WideCase{"p3bmp", "p3", "bmp"}, WideCase{"adobebmp", "adobe", "bmp"}),
    [](const auto &info) { return std::string(info.param.name); });

// A lossy (XYB-coded) JPEG XL of a P3 picture comes out in sRGB: close to
// the original, far from the P3 values djxl delivers without colour
// management.
TEST(IccJxl, LossyXybDecodesToSrgb)
{
    NEED("convert");
    NEED("cjxl");
    const Fixtures &f = fixtures();
    const std::string base = f.dir + "/p3-lossy";
    ASSERT_TRUE(magickConvert(f.p3, base + ".png"));
    ASSERT_TRUE(run("cjxl -d 0.5 " + q(base + ".png") + " " + q(base + ".jxl")));
    const std::vector<uint16_t> want = wide(iccOriginal());
    const Page got = read(base + ".jxl", "JXL");
    ASSERT_EQ(got.rc, 0);
    const Page plain = read(base + ".jxl", "JXL", "no_icc");
    ASSERT_EQ(plain.rc, 0);
    // The reference: djxl's decode (in the file's profile) converted to sRGB
    // by ImageMagick; the loss of the coding is the same for both.
    NEED("djxl");
    ASSERT_TRUE(run("djxl " + q(base + ".jxl") + " " + q(base + "-djxl.png")));
    const std::vector<uint16_t> ref = magickPixels(base + "-djxl.png", "-profile " + q(f.srgb));
    ASSERT_FALSE(ref.empty());
    EXPECT_LE(meanDiff(got.rgb, want), meanDiff(ref, want) + 0.5 * 257)
        << "djxl: " << meanDiff(ref, want) / 257;
    EXPECT_LE(meanDiff(got.rgb, ref), 1.5 * 257);
    EXPECT_GE(meanDiff(plain.rgb, want), 3 * meanDiff(got.rgb, want));
}

// TIFF palette pages: the palette is converted, the indices stay.
TEST(IccTiff, PaletteIsConverted)
{
    NEED("convert");
    const Fixtures &f = fixtures();
    const std::string p3 = f.dir + "/p3-rgb.png", file = f.dir + "/p3-palette.tif";
    ASSERT_TRUE(magickConvert(f.p3, p3));
    ASSERT_TRUE(run("convert " + q(p3) + " -type Palette " + q(file)));
    const Page got = read(file, "TIF"), stored = read(file, "TIF", "no_icc");
    ASSERT_EQ(got.rc, 0);
    ASSERT_EQ(stored.rc, 0);
    ASSERT_EQ(got.bpp, 8);
    EXPECT_EQ(got.indices, stored.indices);
    const std::vector<uint16_t> ref = magickPixels(file, "-profile " + q(f.srgb));
    EXPECT_LE(levels(maxDiff(got.rgb, ref)), 1);
    EXPECT_GE(levels(maxDiff(stored.rgb, ref)), 10);
}

// Grey TIFF pages with a grey profile of linear light come out with sRGB's
// tone curve, min-is-black (rows converted) and min-is-white (palette
// converted) alike.
TEST(IccTiff, LinearGreyBecomesSrgbGrey)
{
    NEED("convert");
    const Fixtures &f = fixtures();
    const std::string icc = f.dir + "/linear-grey.icc";
    writeAll(icc, linearGreyProfile());
    for (const char *photometric : {"min-is-black", "min-is-white"}) {
        const std::string file = f.dir + "/grey-" + photometric + ".tif";
        ASSERT_TRUE(run("convert -size 256x8 gradient:black-white -rotate 90 -resize 256x8! -colorspace gray "
                        "-depth 8 -define quantum:polarity=" +
                        std::string(photometric) + " -profile " + q(icc) + " " + q(file)));
        const Page got = read(file, "TIF"), raw = read(file, "TIF", "no_icc");
        ASSERT_EQ(got.rc, 0) << photometric;
        ASSERT_EQ(raw.rc, 0) << photometric;
        ASSERT_EQ(got.bpp, 8) << photometric;
        long worst = 0, moved = 0;
        for (size_t i = 0; i < got.rgb.size(); ++i) {
            double v = raw.rgb[i] / 65535.0;
            v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            worst = std::max(worst, std::lround(std::abs(got.rgb[i] / 257.0 - 255.0 * v)));
            moved = std::max(moved, std::labs(static_cast<long>(got.rgb[i]) - raw.rgb[i]) / 257);
        }
        EXPECT_LE(worst, 1) << photometric;
        EXPECT_GE(moved, 40) << photometric;
    }
}

} // namespace
