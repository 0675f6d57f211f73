// Embedded ICC profiles: pictures converted from sRGB to Display P3, Adobe RGB,
// a grey and a CMYK profile by ImageMagick (or given a profile by Pillow or
// by splicing APP2 markers) read back as sRGB; no_icc and unusable profiles
// give the stored values. Profiles come from colord-data or are made here
// with LittleCMS; the transform's layouts are checked against LittleCMS
// used directly.
#include "icc_fixtures.h"
#include "support.h"

#include "colour_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <lcms2.h>
#include <string>
#include <thread>
#include <vector>

using namespace kezt;

namespace {

constexpr int kW = kIccWidth, kH = kIccHeight;
const std::string kColord = "/usr/share/color/icc/colord/";
const char *const kPil = "/usr/bin/python3 -c \"from PIL import Image; ";

std::vector<uint16_t> rgba16(const std::vector<uint8_t> &rgb)
{
    std::vector<uint16_t> out;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        for (int k = 0; k < 3; ++k)
            out.push_back(static_cast<uint16_t>(rgb[i + k] * 257));
        out.push_back(65535);
    }
    return out;
}

void writePpm(const std::string &path, const std::vector<uint8_t> &rgb)
{
    std::string head = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    writeAll(path, bytes);
}

// A CMYK printer profile (lookup tables to and from Lab): inks that take
// away their colours from white as the plain formula does, but with a
// curved response, so that the plain formula and the profile disagree.
constexpr double kInkGamma = 1.6;
struct LabTransforms {
    cmsHTRANSFORM toLab, fromLab;
};
int cmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo)
{
    const double k = in[3] / 65535.0;
    double rgb[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = std::pow((1 - in[i] / 65535.0) * (1 - k), kInkGamma);
    cmsCIELab lab;
    cmsDoTransform(static_cast<LabTransforms *>(cargo)->toLab, rgb, &lab, 1);
    cmsFloat2LabEncodedV2(out, &lab);
    return 1;
}
int labToCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo)
{
    cmsCIELab lab;
    cmsLabEncoded2FloatV2(&lab, in);
    double rgb[3];
    cmsDoTransform(static_cast<LabTransforms *>(cargo)->fromLab, &lab, rgb, 1);
    for (double &v : rgb)
        v = std::pow(std::clamp(v, 0.0, 1.0), 1 / kInkGamma);
    const double k = 1 - std::max({rgb[0], rgb[1], rgb[2]});
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<cmsUInt16Number>(std::lround(65535 * (k < 1 ? (1 - rgb[i] - k) / (1 - k) : 0)));
    out[3] = static_cast<cmsUInt16Number>(std::lround(65535 * k));
    return 1;
}
std::vector<uint8_t> cmykProfile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    LabTransforms t{
        cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0),
        cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU *name = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(name, "en", "US", "Test CMYK");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, name);
    cmsMLUfree(name);
    cmsPipeline *a2b = cmsPipelineAlloc(nullptr, 4, 3), *b2a = cmsPipelineAlloc(nullptr, 3, 4);
    cmsStage *forward = cmsStageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
    cmsStage *backward = cmsStageAllocCLut16bit(nullptr, 33, 3, 4, nullptr);
    cmsStageSampleCLut16bit(forward, cmykToLab, &t, 0);
    cmsStageSampleCLut16bit(backward, labToCmyk, &t, 0);
    cmsPipelineInsertStage(a2b, cmsAT_END, forward);
    cmsPipelineInsertStage(b2a, cmsAT_END, backward);
    for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag})
        cmsWriteTag(p, tag, a2b);
    for (cmsTagSignature tag : {cmsSigBToA0Tag, cmsSigBToA1Tag})
        cmsWriteTag(p, tag, b2a);
    cmsPipelineFree(a2b);
    cmsPipelineFree(b2a);
    cmsDeleteTransform(t.toLab);
    cmsDeleteTransform(t.fromLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return saveIccProfile(p);
}

// sRGB encoding of linear light, 0..255.
double srgbEncode(double v)
{
    v /= 255.0;
    return 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

struct Fixtures {
    std::string dir, srgbIcc, p3Icc, adobeIcc, src;
};

const Fixtures &fixtures()
{
    static Fixtures f = [] {
        Fixtures f;
        f.dir = scratchDir();
        // sRGB as the standard defines it (LittleCMS's own), the space of
        // the original.
        f.srgbIcc = f.dir + "/sRGB.icc";
        writeAll(f.srgbIcc, saveIccProfile(cmsCreate_sRGBProfile()));
        f.adobeIcc = kColord + "AdobeRGB1998.icc";
        f.p3Icc = f.dir + "/DisplayP3.icc";
        writeAll(f.p3Icc, displayP3Profile());
        f.src = f.dir + "/src.ppm";
        writePpm(f.src, iccOriginal());
        return f;
    }();
    return f;
}

#define NEED_PROFILES()                                                                                      \
    do {                                                                                                     \
        KEZT_NEED_TOOL("convert");                                                                           \
        if (readAll(kColord + "AdobeRGB1998.icc").empty())                                                   \
            GTEST_SKIP() << "colord-data is not installed (scripts/packages/kez.txt)";                       \
    } while (0)

std::string q(const std::string &s)
{
    return "'" + s + "'";
}

// ImageMagick: the original converted into `profile`, written to `out`.
bool magickConvert(const std::string &profile, const std::string &out, const std::string &extra = "")
{
    const Fixtures &f = fixtures();
    return run("convert " + q(f.src) + " -profile " + q(f.srgbIcc) + " -profile " + q(profile) + " " + extra +
               " " + q(out));
}

// A JPEG file's bytes with APP2 ICC_PROFILE markers inserted after SOI: the
// profile cut into chunks of the given sizes (the rest in the last), written
// in `order` (chunk numbers from 1), each marked as one of `count`.
std::vector<uint8_t> spliceIcc(const std::vector<uint8_t> &jpeg, const std::vector<uint8_t> &profile,
                               const std::vector<size_t> &sizes, const std::vector<int> &order, int count)
{
    std::vector<std::vector<uint8_t>> chunks;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const size_t n = i + 1 == sizes.size() ? profile.size() - at : sizes[i];
        chunks.emplace_back(profile.begin() + static_cast<long>(at),
                            profile.begin() + static_cast<long>(at + n));
        at += n;
    }
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (int seq : order) {
        const std::vector<uint8_t> &c = chunks[static_cast<size_t>(seq - 1)];
        const size_t len = c.size() + 16;
        const uint8_t head[18] = {0xff,
                                  0xe2,
                                  static_cast<uint8_t>(len >> 8),
                                  static_cast<uint8_t>(len),
                                  'I',
                                  'C',
                                  'C',
                                  '_',
                                  'P',
                                  'R',
                                  'O',
                                  'F',
                                  'I',
                                  'L',
                                  'E',
                                  0,
                                  static_cast<uint8_t>(seq),
                                  static_cast<uint8_t>(count)};
        out.insert(out.end(), head, head + 18);
        out.insert(out.end(), c.begin(), c.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::vector<uint16_t> read(const std::string &path, const std::string &options = "")
{
    Decoded d = decodeFile(path, options);
    EXPECT_EQ(d.rc, 0) << path << " step " << d.step;
    return d.rc == 0 ? toRgba16(d) : std::vector<uint16_t>{};
}

long levels(long diff16)
{
    return (diff16 + 128) / 257;
}

// ---------------------------------------------------------------------------
// P3 and Adobe RGB pictures read back as the sRGB original.

struct WideCase {
    const char *name;
    const char *profile; // "p3" or "adobe"
    const char *ext;     // png or jpg
};

class WideGamut : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideGamut, ReadsBackAsTheSrgbOriginal)
{
    NEED_PROFILES();
    const WideCase c = GetParam();
    const Fixtures &f = fixtures();
    const std::string profile = std::string(c.profile) == "p3" ? f.p3Icc : f.adobeIcc;
    const bool jpeg = std::string(c.ext) == "jpg";
    const std::string file = f.dir + "/" + c.name + "." + c.ext;
    ASSERT_TRUE(magickConvert(profile, file, jpeg ? "-quality 100 -sampling-factor 1x1" : ""));
    const std::vector<uint16_t> want = rgba16(iccOriginal());

    const std::vector<uint16_t> got = read(file);
    ASSERT_FALSE(got.empty());
    // ImageMagick's own conversion of the file back to sRGB. 8-bit samples
    // of a wider gamut lose detail in saturated darks (one stored step moves
    // sRGB by several levels there), so the original is matched as closely
    // as that conversion matches it.
    const std::string back = file + ".srgb.png";
    ASSERT_TRUE(run("convert " + q(file) + " -profile " + q(f.srgbIcc) + " " + q(back)));
    const Reference magick = magickDecode(back);
    ASSERT_TRUE(magick.ok);
    EXPECT_LE(levels(maxDiff(got, magick.rgba)), 2);
    EXPECT_LE(levels(maxDiff(got, want)), levels(maxDiff(magick.rgba, want)) + 1)
        << "ImageMagick's round trip: " << levels(maxDiff(magick.rgba, want));
    EXPECT_LE(meanDiff(got, want), jpeg ? 2.0 * 257 : 0.5 * 257);

    // no_icc: the stored values, as ImageMagick decodes them without
    // colour management; far from the original, so the profile mattered.
    const std::vector<uint16_t> stored = read(file, "no_icc");
    Reference ref = magickDecode(file);
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(maxDiff(stored, ref.rgba), 0);
    EXPECT_GE(levels(maxDiff(stored, want)), 10);
}

INSTANTIATE_TEST_SUITE_P(Profiles, WideGamut,
                         ::testing::Values(WideCase{"p3png", "p3", "png"},
                                           WideCase{"adobepng", "adobe", "png"},
                                           WideCase{"p3jpg", "p3", "jpg"},
                                           WideCase{"adobejpg", "adobe", "jpg"}),
                         [](const auto &info) { return std::string(info.param.name); });

// 16-bit samples: kept with ext_bpp and converted at 16 bits, within 2
// levels of the original everywhere.
TEST(IccPng, SixteenBitRowsConvert)
{
    NEED_PROFILES();
    const Fixtures &f = fixtures();
    const std::string file = f.dir + "/p3-16.png";
    ASSERT_TRUE(magickConvert(f.p3Icc, file, "-depth 16"));
    const std::vector<uint16_t> want = rgba16(iccOriginal());
    Decoded wide = decodeFile(file, "ext_bpp");
    ASSERT_EQ(wide.rc, 0);
    EXPECT_EQ(wide.bpp(), 48);
    EXPECT_LE(levels(maxDiff(toRgba16(wide), want)), 2);
}

// An alpha channel passes through unchanged.
TEST(IccPng, AlphaIsKept)
{
    NEED_PROFILES();
    const Fixtures &f = fixtures();
    const std::string file = f.dir + "/p3-alpha.png";
    ASSERT_TRUE(run("convert " + q(f.src) + " -alpha set -channel A -fx 'i/w' +channel -profile " +
                    q(f.srgbIcc) + " -profile " + q(f.p3Icc) + " " + q(file)));
    Decoded d = decodeFile(file);
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.bpp(), 32);
    const std::vector<uint16_t> got = toRgba16(d);
    const Reference stored = magickDecode(file);
    ASSERT_TRUE(stored.ok);
    Decoded plain = decodeFile(file, "no_icc");
    ASSERT_EQ(plain.rc, 0);
    const std::vector<uint16_t> opaque = toRgba16(plain);
    // Colours as in the same file read as 24 bits (ImageMagick drops alpha).
    const std::string flat = f.dir + "/p3-noalpha.png";
    ASSERT_TRUE(run("convert " + q(file) + " -alpha off " + q(flat)));
    const std::vector<uint16_t> colours = read(flat);
    ASSERT_EQ(colours.size(), got.size());
    for (size_t i = 0; i < got.size(); i += 4) {
        ASSERT_EQ(got[i + 3], stored.rgba[i + 3]) << "pixel " << i / 4;
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(got[i + k], colours[i + k]) << "pixel " << i / 4;
    }
    EXPECT_NE(toRgba16(d), opaque);
}

// A palette picture with a profile: the palette is converted, the indices
// stay.
TEST(IccPng, PaletteIsConverted)
{
    NEED_PROFILES();
    const Fixtures &f = fixtures();
    const std::string p3 = f.dir + "/p3-rgb.png", file = f.dir + "/p3-palette.png";
    ASSERT_TRUE(magickConvert(f.p3Icc, p3));
    ASSERT_TRUE(run(std::string(kPil) + "im = Image.open('" + p3 + "'); " +
                    "im.convert('P', palette=Image.ADAPTIVE, colors=256).save('" + file +
                    "', icc_profile=im.info['icc_profile'])\""));
    Decoded d = decodeFile(file);
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.bpp(), 8);
    Decoded stored = decodeFile(file, "no_icc");
    ASSERT_EQ(stored.rc, 0);
    EXPECT_EQ(d.pixels, stored.pixels);
    // The palette's colours are those of the stored palette converted by
    // ImageMagick.
    const std::string back = f.dir + "/p3-palette-srgb.png";
    ASSERT_TRUE(run("convert " + q(file) + " -profile " + q(f.srgbIcc) + " -type TrueColor " + q(back)));
    Reference ref = magickDecode(back);
    ASSERT_TRUE(ref.ok);
    EXPECT_LE(levels(maxDiff(toRgba16(d), ref.rgba)), 1);
    EXPECT_GE(levels(maxDiff(toRgba16(stored), ref.rgba)), 10);
}

// ---------------------------------------------------------------------------
// Grey pictures with a grey profile: converted grey to grey (sRGB tone curve).

struct GreyCase {
    const char *name;
    const char *mode; // Pillow mode
    const char *ext;
    int bpp;
};

class IccGrey : public ::testing::TestWithParam<GreyCase> {};

TEST_P(IccGrey, LinearGreyBecomesSrgbGrey)
{
    KEZT_NEED_TOOL("convert");
    if (!run("/usr/bin/python3 -c 'import PIL'"))
        GTEST_SKIP() << "python3-pil is not installed (scripts/packages/kez.txt)";
    const GreyCase c = GetParam();
    const Fixtures &f = fixtures();
    const std::string icc = f.dir + "/linear-grey.icc", file = f.dir + "/" + c.name + "." + c.ext;
    writeAll(icc, linearGreyProfile());
    // A horizontal ramp 0..255 (alpha a ramp too where the mode has it).
    ASSERT_TRUE(run(std::string(kPil) + "im = Image.linear_gradient('L').rotate(90).resize((256, 8)); " +
                    "im = Image.merge('LA', (im, im.transpose(Image.FLIP_LEFT_RIGHT))) if '" + c.mode +
                    "' == 'LA' else im; im.save('" + file + "', icc_profile=open('" + icc +
                    "', 'rb').read()" + (std::string(c.ext) == "jpg" ? ", quality=100" : "") + ")\""));
    Decoded d = decodeFile(file), stored = decodeFile(file, "no_icc");
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(stored.rc, 0);
    ASSERT_EQ(d.bpp(), c.bpp);
    const std::vector<uint16_t> got = toRgba16(d), raw = toRgba16(stored);
    long worst = 0, moved = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
        const double want = srgbEncode(raw[i] / 257.0);
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, static_cast<long>(std::lround(std::abs(got[i + k] / 257.0 - want))));
        moved = std::max(moved, static_cast<long>(std::abs(got[i] - raw[i]) / 257));
        EXPECT_EQ(got[i + 3], raw[i + 3]);
    }
    EXPECT_LE(worst, 1);
    EXPECT_GE(moved, 40); // linear light to sRGB lifts the shadows a lot
}

INSTANTIATE_TEST_SUITE_P(Files, IccGrey,
                         ::testing::Values(GreyCase{"greypng", "L", "png", 8},
                                           GreyCase{"greyalpha", "LA", "png", 32},
                                           GreyCase{"greyjpg", "L", "jpg", 8}),
                         [](const auto &info) { return std::string(info.param.name); });

// A CMYK JPEG with a profile (ImageMagick writes Adobe's inverted samples)
// converts through the profile, as ImageMagick converts it; without the
// profile, the plain formula gives other colours.
TEST(IccCmyk, ConvertsThroughTheProfile)
{
    NEED_PROFILES();
    const Fixtures &f = fixtures();
    const std::string icc = f.dir + "/cmyk.icc", file = f.dir + "/cmyk.jpg", back = f.dir + "/cmyk-srgb.png";
    writeAll(icc, cmykProfile());
    ASSERT_TRUE(magickConvert(icc, file, "-quality 100"));
    ASSERT_TRUE(run("convert " + q(file) + " -profile " + q(f.srgbIcc) + " " + q(back)));
    Reference magick = magickDecode(back);
    ASSERT_TRUE(magick.ok);
    Decoded d = decodeFile(file), plain = decodeFile(file, "no_icc");
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(plain.rc, 0);
    ASSERT_EQ(d.bpp(), 24);
    // Both go through sampled 4-D tables of LittleCMS (ImageMagick at 16
    // bits, the library at 8), which differ by a few levels in places.
    EXPECT_LE(levels(maxDiff(toRgba16(d), magick.rgba)), 4);
    EXPECT_LE(meanDiff(toRgba16(d), magick.rgba), 0.5 * 257);
    EXPECT_LE(meanDiff(toRgba16(d), rgba16(iccOriginal())), 3.0 * 257);
    EXPECT_GE(levels(maxDiff(toRgba16(plain), magick.rgba)), 20);
}

// ---------------------------------------------------------------------------
// Damaged, misplaced and oversized profiles: the picture reads as stored.

TEST(IccUnusable, ReadsAsStored)
{
    NEED_PROFILES();
    const Fixtures &f = fixtures();
    const std::string p3jpg = f.dir + "/bad-base.jpg";
    ASSERT_TRUE(magickConvert(f.p3Icc, p3jpg, "-quality 95 +profile '*'"));
    const std::vector<uint8_t> base = readAll(p3jpg);
    const std::vector<uint8_t> p3 = readAll(f.p3Icc);
    // Header and tag table intact (libpng checks those), tag data overwritten.
    ASSERT_GT(p3.size(), 400u);
    std::vector<uint8_t> damaged = p3;
    const size_t tags = (static_cast<size_t>(p3[128]) << 24) | (p3[129] << 16) | (p3[130] << 8) | p3[131];
    for (size_t i = 132 + 12 * tags; i < damaged.size(); ++i)
        damaged[i] = 0xff;
    std::vector<uint8_t> noise(3000);
    Rng rng(5);
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>(rng.next());
    // Over the size limit: 70 chunks of 65000 bytes.
    std::vector<uint8_t> huge(70 * 65000, 0);
    std::memcpy(huge.data(), p3.data(), p3.size());
    const std::vector<uint8_t> grey = linearGreyProfile();
    std::vector<size_t> hugeSizes(70, 65000);
    std::vector<int> hugeOrder;
    for (int i = 1; i <= 70; ++i)
        hugeOrder.push_back(i);

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"damaged tags", spliceIcc(base, damaged, {damaged.size()}, {1}, 1)},
        {"random bytes", spliceIcc(base, noise, {noise.size()}, {1}, 1)},
        {"grey profile on colour", spliceIcc(base, grey, {grey.size()}, {1}, 1)},
        {"chunk missing", spliceIcc(base, p3, {200, 200, 0}, {1, 3}, 3)},
        {"chunk twice", spliceIcc(base, p3, {200, 0}, {1, 1, 2}, 2)},
        {"counts disagree", spliceIcc(base, p3, {200, 0}, {1, 2}, 3)},
        {"too large", spliceIcc(base, huge, hugeSizes, hugeOrder, 70)},
    };
    Decoded plain = decodeFile(p3jpg);
    ASSERT_EQ(plain.rc, 0);
    for (const Case &c : cases) {
        const std::string file = f.dir + "/bad.jpg";
        writeAll(file, c.bytes);
        Decoded d = decodeFile(file);
        ASSERT_EQ(d.rc, 0) << c.name;
        EXPECT_EQ(d.pixels, plain.pixels) << c.name;
    }
    // The same profile cut into chunks in any order does apply.
    writeAll(f.dir + "/chunks.jpg", spliceIcc(base, p3, {100, 300, 0}, {3, 1, 2}, 3));
    writeAll(f.dir + "/whole.jpg", spliceIcc(base, p3, {p3.size()}, {1}, 1));
    Decoded chunked = decodeFile(f.dir + "/chunks.jpg"), whole = decodeFile(f.dir + "/whole.jpg");
    ASSERT_EQ(chunked.rc, 0);
    ASSERT_EQ(whole.rc, 0);
    EXPECT_EQ(chunked.pixels, whole.pixels);
    EXPECT_NE(whole.pixels, plain.pixels);

    // PNG: a damaged profile in iCCP (written by Pillow as given).
    const std::string png = f.dir + "/bad.png", bad = f.dir + "/damaged.icc";
    writeAll(bad, damaged);
    ASSERT_TRUE(run(std::string(kPil) + "Image.open('" + p3jpg + "').save('" + png + "', icc_profile=open('" +
                    bad + "', 'rb').read())\""));
    Decoded pngRead = decodeFile(png), pngStored = decodeFile(png, "no_icc");
    ASSERT_EQ(pngRead.rc, 0);
    ASSERT_EQ(pngStored.rc, 0);
    EXPECT_EQ(pngRead.pixels, pngStored.pixels);
}

// A page read from a profiled file is exported with the converted values.
TEST(IccExport, WritesTheConvertedValues)
{
    NEED_PROFILES();
    const Fixtures &f = fixtures();
    const std::string src = f.dir + "/export-src.png", out = f.dir + "/export.png";
    ASSERT_TRUE(magickConvert(f.p3Icc, src));
    Decoded d = decodeFile(src);
    ASSERT_EQ(d.rc, 0);
    const int h = Kez_io_create(out.c_str(), 0x8001);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Kez_write(out.c_str(), h, typeOf("PNG"), &d.header, d.palette, d.pixels.data(), ""), 0);
    Kez_io_close(h);
    Reference ref = magickDecode(out);
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(maxDiff(ref.rgba, toRgba16(d)), 0);
    EXPECT_NE(maxDiff(ref.rgba, magickDecode(src).rgba), 0);
}

// Several threads reading profiled files at once get what one thread gets.
TEST(IccThreads, ConcurrentReadsAgree)
{
    NEED_PROFILES();
    const Fixtures &f = fixtures();
    const std::string png = f.dir + "/threads.png", jpg = f.dir + "/threads.jpg";
    ASSERT_TRUE(magickConvert(f.adobeIcc, png));
    ASSERT_TRUE(magickConvert(f.p3Icc, jpg));
    const Decoded onePng = decodeFile(png), oneJpg = decodeFile(jpg);
    ASSERT_EQ(onePng.rc, 0);
    ASSERT_EQ(oneJpg.rc, 0);
    std::vector<int> bad(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const Decoded &one = (t + i) % 2 ? onePng : oneJpg;
                Decoded d = decodeFile((t + i) % 2 ? png : jpg);
                if (d.rc != 0 || d.pixels != one.pixels)
                    ++bad[static_cast<size_t>(t)];
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(bad[static_cast<size_t>(t)], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------
// The transform itself: every layout a reader may hand it gives what
// LittleCMS gives on plain RGB samples; sRGB itself is left alone.

TEST(ColourTransform, EveryLayoutConvertsAdobeRgbBack)
{
    NEED_PROFILES();
    const std::vector<uint8_t> adobe = readAll(kColord + "AdobeRGB1998.icc");
    constexpr int n = 300;
    // Random sRGB colours, and the same in Adobe RGB by LittleCMS unoptimised.
    std::vector<uint16_t> srgb(n * 3), inAdobe(n * 3), alpha(n);
    Rng rng(9);
    for (uint16_t &v : srgb)
        v = static_cast<uint16_t>(rng.next());
    for (uint16_t &v : alpha)
        v = static_cast<uint16_t>(rng.next());
    cmsHPROFILE a = cmsOpenProfileFromMem(adobe.data(), static_cast<cmsUInt32Number>(adobe.size()));
    cmsHPROFILE s = cmsCreate_sRGBProfile();
    cmsHTRANSFORM toAdobe =
        cmsCreateTransform(s, TYPE_RGB_16, a, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(toAdobe, nullptr);
    cmsDoTransform(toAdobe, srgb.data(), inAdobe.data(), n);
    cmsDeleteTransform(toAdobe);
    // 8-bit rows hold the Adobe RGB values rounded to 8 bits, which in some
    // colours moves sRGB by several levels: their reference is LittleCMS,
    // unoptimised, on the rounded values.
    std::vector<uint16_t> rounded(n * 3), want8(n * 3);
    for (size_t i = 0; i < rounded.size(); ++i)
        rounded[i] = static_cast<uint16_t>((inAdobe[i] + 128) / 257 * 257);
    cmsHTRANSFORM fromAdobe =
        cmsCreateTransform(a, TYPE_RGB_16, s, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(fromAdobe, nullptr);
    cmsDoTransform(fromAdobe, rounded.data(), want8.data(), n);
    cmsDeleteTransform(fromAdobe);
    cmsCloseProfile(a);
    cmsCloseProfile(s);

    using L = kez::PixelLayout;
    struct Case {
        const char *name;
        L layout;
        int order[4]; // sample position of R, G, B, A in a pixel
    };
    const Case cases[] = {
        {"RGB8", {L::Model::Rgb, 8, false, L::Alpha::None}, {0, 1, 2, -1}},
        {"BGR8", {L::Model::Rgb, 8, true, L::Alpha::None}, {2, 1, 0, -1}},
        {"RGBA8", {L::Model::Rgb, 8, false, L::Alpha::Last}, {0, 1, 2, 3}},
        {"ARGB8", {L::Model::Rgb, 8, false, L::Alpha::First}, {1, 2, 3, 0}},
        {"BGRA8", {L::Model::Rgb, 8, true, L::Alpha::Last}, {2, 1, 0, 3}},
        {"ABGR8", {L::Model::Rgb, 8, true, L::Alpha::First}, {3, 2, 1, 0}},
        {"RGB16", {L::Model::Rgb, 16, false, L::Alpha::None}, {0, 1, 2, -1}},
        {"BGR16", {L::Model::Rgb, 16, true, L::Alpha::None}, {2, 1, 0, -1}},
        {"BGRA16", {L::Model::Rgb, 16, true, L::Alpha::Last}, {2, 1, 0, 3}},
        {"ARGB16", {L::Model::Rgb, 16, false, L::Alpha::First}, {1, 2, 3, 0}},
    };
    std::vector<int> plain[2]; // results of RGB8 and RGB16
    for (const Case &c : cases) {
        const int wide = c.layout.bits / 8, spp = c.layout.alpha == L::Alpha::None ? 3 : 4;
        std::vector<uint8_t> row(static_cast<size_t>(n) * spp * wide);
        auto put = [&](int px, int smp, uint16_t v) {
            uint8_t *p = &row[(static_cast<size_t>(px) * spp + smp) * wide];
            if (wide == 1) {
                p[0] = static_cast<uint8_t>((v + 128) / 257);
            } else {
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
            }
        };
        auto get = [&](int px, int smp) -> int {
            const uint8_t *p = &row[(static_cast<size_t>(px) * spp + smp) * wide];
            return wide == 1 ? p[0] : p[0] | (p[1] << 8);
        };
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k)
                put(i, c.order[k], inAdobe[static_cast<size_t>(i) * 3 + k]);
            if (c.order[3] >= 0)
                put(i, c.order[3], alpha[static_cast<size_t>(i)]);
        }
        kez::ColourTransform t(adobe.data(), adobe.size(), c.layout);
        ASSERT_TRUE(t.active()) << c.name;
        t.convert(row.data(), n);
        std::vector<int> result;
        long worst = 0;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) {
                const int v = get(i, c.order[k]);
                result.push_back(v);
                const int want = (wide == 1 ? want8 : srgb)[static_cast<size_t>(i) * 3 + k];
                worst = std::max(worst, static_cast<long>(std::abs((wide == 1 ? v * 257 : v) - want)));
            }
            if (c.order[3] >= 0) {
                const uint16_t a16 = alpha[static_cast<size_t>(i)];
                ASSERT_EQ(get(i, c.order[3]), wide == 1 ? (a16 + 128) / 257 : a16)
                    << c.name << " pixel " << i;
            }
        }
        // Within one level for 8-bit rows, half a level for 16-bit ones.
        EXPECT_LE(worst, wide == 1 ? 257 : 128) << c.name;
        // The order of the samples changes nothing but their places.
        std::vector<int> &first = plain[wide - 1];
        if (first.empty())
            first = result;
        else
            EXPECT_EQ(result, first) << c.name;
    }
}

TEST(ColourTransform, SrgbAndNonsenseDoNothing)
{
    NEED_PROFILES();
    const std::vector<uint8_t> srgb = readAll(kColord + "sRGB.icc"),
                               adobe = readAll(kColord + "AdobeRGB1998.icc");
    const std::vector<uint8_t> swapped = readAll(kColord + "SwappedRedAndGreen.icc");
    const kez::PixelLayout bgr = kez::PixelLayout::page(24), grey = kez::PixelLayout::page(8);
    EXPECT_FALSE(kez::ColourTransform(srgb.data(), srgb.size(), bgr).active());
    EXPECT_FALSE(kez::ColourTransform(nullptr, 0, bgr).active());
    EXPECT_FALSE(kez::ColourTransform(adobe.data(), 100, bgr).active());
    EXPECT_FALSE(kez::ColourTransform(adobe.data(), adobe.size(), grey).active());
    EXPECT_TRUE(kez::ColourTransform(adobe.data(), adobe.size(), bgr).active());
    // A profile that swaps red and green does so.
    kez::ColourTransform swap(swapped.data(), swapped.size(), bgr);
    ASSERT_TRUE(swap.active());
    uint8_t px[6] = {0, 0, 255, 0, 200, 0}; // red, then green (blue first)
    swap.convert(px, 2);
    EXPECT_LE(std::abs(px[1] - 255) + px[2] + px[0], 3)
        << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
    EXPECT_LE(std::abs(px[5] - 200) + px[4] + px[3], 3)
        << int(px[3]) << " " << int(px[4]) << " " << int(px[5]);
}

} // namespace
