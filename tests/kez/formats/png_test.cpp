// PNG as browsers show it: colours described by gAMA, cHRM and cICP
// against what headless Chromium 156 showed for the same pixels and chunks;
// APNG frames made by Pillow against Pillow's own frames (and blending
// against the APNG specification's formula, which Pillow 9.4 gets wrong for
// translucent pixels), their delays and loop counts; cut files, a wrong
// zlib checksum, hostile animations.
#include "counting_io.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

using namespace kezt;

namespace {

int png()
{
    return typeOf("PNG");
}

// ---- PNG files built by hand: chunks with their CRCs, stored deflate ----

uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

void be32(Bytes &out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

Bytes chunk(const char *type, const Bytes &data)
{
    Bytes out;
    be32(out, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, crc32(body.data(), body.size()));
    return out;
}

// A zlib stream of stored blocks; `badAdler` spoils its checksum.
Bytes zlibStored(const Bytes &raw, bool badAdler = false)
{
    Bytes out = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        out.push_back(at + n == raw.size() ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    be32(out, (b << 16 | a) ^ (badAdler ? 1u : 0u));
    return out;
}

Bytes ihdr(uint32_t w, uint32_t h, int depth, int colourType)
{
    Bytes d;
    be32(d, w);
    be32(d, h);
    d.insert(d.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colourType), 0, 0, 0});
    return chunk("IHDR", d);
}

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// An 8-bit PNG of the given rows (filter bytes added) with `extra` chunks
// before the data, the data in one IDAT.
Bytes pngFile(int w, const std::vector<Bytes> &rows, int colourType, const Bytes &extra,
              bool badAdler = false)
{
    Bytes raw;
    for (const Bytes &r : rows) {
        raw.push_back(0);
        raw.insert(raw.end(), r.begin(), r.end());
    }
    Bytes out = kSignature;
    const Bytes head = ihdr(static_cast<uint32_t>(w), static_cast<uint32_t>(rows.size()), 8, colourType);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), extra.begin(), extra.end());
    const Bytes idat = chunk("IDAT", zlibStored(raw, badAdler));
    out.insert(out.end(), idat.begin(), idat.end());
    const Bytes end = chunk("IEND", {});
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

Bytes gama(double g)
{
    Bytes d;
    be32(d, static_cast<uint32_t>(g * 100000 + 0.5));
    return chunk("gAMA", d);
}

Bytes chrm(std::array<double, 8> v)
{
    Bytes d;
    for (double x : v)
        be32(d, static_cast<uint32_t>(x * 100000 + 0.5));
    return chunk("cHRM", d);
}

Bytes cicp(int primaries, int transfer, int matrix = 0, int full = 1)
{
    return chunk("cICP", {static_cast<uint8_t>(primaries), static_cast<uint8_t>(transfer),
                          static_cast<uint8_t>(matrix), static_cast<uint8_t>(full)});
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes &operator+=(Bytes &a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::array<double, 8> kSrgbChrm = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
const std::array<double, 8> kAdobeChrm = {0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
const std::array<double, 8> kD50Chrm = {0.3457, 0.3585, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

// Row 0: a grey ramp; row 1: (x, 255 - x, 128).
std::vector<Bytes> testRows()
{
    Bytes grey, colour;
    for (int x = 0; x < 256; ++x) {
        grey.insert(grey.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(x), static_cast<uint8_t>(x)});
        colour.insert(colour.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(255 - x), 128});
    }
    return {grey, colour};
}

struct Shown {
    const char *name;
    Bytes chunks;
    // What Chromium 156 (headless, sRGB output) showed: red of the grey
    // ramp at x = 1, 4, 16, 32, 64, 128, 200, and the colour row at x = 16,
    // 128 and 240.
    std::array<int, 7> ramp;
    std::array<std::array<int, 3>, 3> colour;
};

const int kRampX[7] = {1, 4, 16, 32, 64, 128, 200};
const int kColourX[3] = {16, 128, 240};

// Stored values, as shown when nothing describes them otherwise.
const std::array<int, 7> kStoredRamp = {1, 4, 16, 32, 64, 128, 200};
const std::array<std::array<int, 3>, 3> kStoredColour = {{{16, 239, 128}, {128, 127, 128}, {240, 15, 128}}};
const std::array<int, 7> kLinearRamp = {13, 34, 71, 99, 137, 188, 229};
const std::array<std::array<int, 3>, 3> kLinearColour = {{{71, 248, 188}, {188, 187, 188}, {248, 69, 188}}};

std::vector<Shown> shownCases()
{
    return {
        {"gamma_1_0", gama(1.0), kLinearRamp, kLinearColour},
        {"gamma_1_0_srgb_chrm", gama(1.0) + chrm(kSrgbChrm), kLinearRamp, kLinearColour},
        {"gamma_1_8",
         gama(1 / 1.8),
         {0, 2, 20, 43, 81, 146, 210},
         {{{20, 242, 146}, {146, 145, 146}, {243, 18, 146}}}},
        {"gamma_1_8_d50_chrm",
         gama(1 / 1.8) + chrm(kD50Chrm),
         {0, 2, 20, 43, 81, 146, 210},
         {{{0, 242, 150}, {146, 145, 146}, {253, 25, 146}}}},
        {"gamma_2_2_adobe_chrm",
         gama(1 / 2.2) + chrm(kAdobeChrm),
         {0, 0, 7, 26, 62, 129, 201},
         {{{0, 239, 121}, {129, 128, 129}, {255, 7, 132}}}},
        // Within 5 % of 1/2.2 without cHRM: sRGB; just outside: converted.
        {"gamma_2_2", gama(1 / 2.2), kStoredRamp, kStoredColour},
        {"gamma_0_44", gama(0.44), kStoredRamp, kStoredColour},
        {"gamma_0_48",
         gama(0.48),
         {0, 1, 10, 30, 67, 134, 204},
         {{{10, 240, 134}, {134, 133, 134}, {241, 9, 134}}}},
        {"chrm_without_gamma", chrm(kAdobeChrm), kStoredRamp, kStoredColour},
        {"srgb_chunk_before_gamma", chunk("sRGB", {0}) + gama(1.0), kStoredRamp, kStoredColour},
        {"cicp_display_p3", cicp(12, 13), kStoredRamp, {{{0, 243, 114}, {128, 127, 128}, {255, 0, 129}}}},
        {"cicp_dci_p3", cicp(11, 13), kStoredRamp, {{{0, 244, 114}, {128, 127, 128}, {255, 0, 129}}}},
        {"cicp_bt2020_bt709",
         cicp(9, 1),
         {0, 0, 4, 20, 53, 121, 197},
         {{{0, 251, 100}, {122, 120, 121}, {255, 0, 123}}}},
        {"cicp_linear", cicp(1, 8), kLinearRamp, kLinearColour},
        {"cicp_smpte240",
         cicp(1, 7),
         {3, 13, 34, 50, 81, 141, 206},
         {{{34, 241, 141}, {141, 140, 141}, {242, 32, 141}}}},
        {"cicp_smpte428",
         cicp(1, 17),
         {0, 0, 3, 15, 48, 118, 200},
         {{{3, 246, 118}, {118, 117, 118}, {247, 2, 118}}}},
        {"cicp_gamma_2_8",
         cicp(5, 5),
         {0, 0, 1, 10, 40, 106, 189},
         {{{0, 235, 109}, {106, 105, 106}, {241, 1, 106}}}},
        // cICP before gAMA wins; one of unknown code points or narrow range
        // is passed over.
        {"cicp_before_gamma",
         cicp(12, 13) + gama(1.0),
         kStoredRamp,
         {{{0, 243, 114}, {128, 127, 128}, {255, 0, 129}}}},
        {"cicp_unknown_then_gamma", cicp(2, 13) + gama(1.0), kLinearRamp, kLinearColour},
        {"cicp_narrow_range", cicp(12, 13, 0, 0), kStoredRamp, kStoredColour},
    };
}

TEST(PngColour, ChunksGiveTheColoursChromiumShows)
{
    for (const Shown &c : shownCases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = pngFile(256, testRows(), 2, c.chunks);
        Decoded d = decodeBytes(file);
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        ASSERT_EQ(d.bpp(), 24);
        const Rgba img = d.rgba();
        for (int i = 0; i < 7; ++i)
            EXPECT_NEAR(img.px[static_cast<size_t>(kRampX[i]) * 4], c.ramp[i], 1) << "ramp x " << kRampX[i];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(img.px[(256 + static_cast<size_t>(kColourX[i])) * 4 + k], c.colour[i][k], 1)
                    << "colour x " << kColourX[i] << " sample " << k;
        // no_icc: the stored values.
        Decoded stored = decodeBytes(file, "no_icc");
        ASSERT_EQ(stored.rc, 0);
        const Rgba s = stored.rgba();
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(s.px[static_cast<size_t>(x) * 4], x);
    }
}

// Grey and palette pictures with gAMA 1.0: the grey page's palette stays a
// ramp and its values change; the palette's entries change.
TEST(PngColour, GreyAndPalettePicturesAreConverted)
{
    Bytes ramp;
    for (int x = 0; x < 256; ++x)
        ramp.push_back(static_cast<uint8_t>(x));
    Bytes palette;
    for (int x = 0; x < 256; ++x)
        palette.insert(palette.end(),
                       {static_cast<uint8_t>(x), static_cast<uint8_t>(x), static_cast<uint8_t>(x)});
    for (int type : {0, 3}) {
        SCOPED_TRACE(type);
        const Bytes extra = type == 3 ? gama(1.0) + chunk("PLTE", palette) : gama(1.0);
        Decoded d = decodeBytes(pngFile(256, {ramp}, type, extra));
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        ASSERT_EQ(d.bpp(), 8);
        const Rgba img = d.rgba();
        for (int i = 0; i < 7; ++i)
            EXPECT_NEAR(img.px[static_cast<size_t>(kRampX[i]) * 4], kLinearRamp[i], 1) << "x " << kRampX[i];
    }
}

// A 16-bit linear picture is converted before it is rounded to 8 bits: its
// dark steps stay apart.
TEST(PngColour, SixteenBitPicturesConvertBeforeRounding)
{
    Bytes row;
    for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c) {
            const int v = x * 16; // 1/4096 .. 1/64 of full scale
            row.insert(row.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        }
    Bytes raw = {0};
    raw.insert(raw.end(), row.begin(), row.end());
    Bytes file =
        kSignature + ihdr(64, 1, 16, 2) + gama(1.0) + chunk("IDAT", zlibStored(raw)) + chunk("IEND", {});
    Decoded d = decodeBytes(file);
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.bpp(), 24);
    const Rgba img = d.rgba();
    // Linear v / 65535 to sRGB: 12.92 v / 65535 below 0.0031308.
    for (int x = 0; x < 64; x += 7) {
        const double l = x * 16 / 65535.0;
        const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
        EXPECT_NEAR(img.px[static_cast<size_t>(x) * 4], e * 255, 1.0) << "x " << x;
    }
}

// Browsers show a PNG whose zlib checksum is wrong; a wrong chunk CRC is
// still refused.
TEST(PngDamage, WrongAdlerIsShownWrongCrcIsNot)
{
    const std::vector<Bytes> rows = testRows();
    const Decoded good = decodeBytes(pngFile(256, rows, 2, {}));
    ASSERT_EQ(good.rc, 0);
    const Decoded adler = decodeBytes(pngFile(256, rows, 2, {}, true));
    ASSERT_EQ(adler.rc, 0) << Kez_err(adler.rc);
    EXPECT_EQ(adler.pixels, good.pixels);
    Bytes crc = pngFile(256, rows, 2, {});
    // The last byte of IDAT's CRC (IEND's 12 bytes follow it).
    crc[crc.size() - 13] ^= 0x55;
    EXPECT_EQ(decodeBytes(crc).rc, KEZ_ERR_CORRUPT);
}

// Indices past a short palette show its last colour, as browsers show them
// (libpng alone makes them black); on a palette page and on a page that tRNS
// turns into 32 bits alike. A tRNS chunk longer than the palette is cut to
// it, as browsers read it (libpng alone drops it). The expected colours
// (and alpha) are the palette's own.
TEST(PngPalette, IndicesPastAShortPaletteShowItsLastColour)
{
    const Bytes plte = chunk("PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90});
    const std::vector<Bytes> rows = {{0, 1, 2, 3, 4, 200, 255, 1}};
    struct Case {
        const char *name;
        Bytes chunks;
        int bpp;
        std::array<int, 3> alpha; // of the palette's entries
    } cases[] = {
        {"palette_page", plte, 8, {255, 255, 255}},
        {"with_trns", plte + chunk("tRNS", {128}), 32, {128, 255, 255}},
        {"trns_longer_than_palette", plte + chunk("tRNS", {128, 64, 255, 7, 7}), 32, {128, 64, 255}},
        // The last entry's alpha goes with its colour to the indices past it.
        {"trns_of_every_entry", plte + chunk("tRNS", {128, 64, 32}), 32, {128, 64, 32}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decodeBytes(pngFile(8, rows, 3, c.chunks));
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        EXPECT_EQ(d.bpp(), c.bpp);
        const Rgba got = d.rgba();
        ASSERT_EQ(got.px.size(), 8u * 4u);
        for (size_t x = 0; x < 8; ++x) {
            const int v = std::min<int>(rows[0][x], 2);
            const std::vector<uint8_t> want = {
                static_cast<uint8_t>(10 + 30 * v), static_cast<uint8_t>(20 + 30 * v),
                static_cast<uint8_t>(30 + 30 * v), static_cast<uint8_t>(c.alpha[static_cast<size_t>(v)])};
            EXPECT_EQ(std::vector<uint8_t>(got.px.begin() + 4 * x, got.px.begin() + 4 * x + 4), want)
                << "index " << int(rows[0][x]);
        }
    }
}

// A picture over the page cap is too large, whatever its file holds.
TEST(PngDamage, OverTheCapIsTooLarge)
{
    const Bytes file =
        kSignature + ihdr(17000, 17000, 8, 6) + chunk("IDAT", zlibStored({0})) + chunk("IEND", {});
    EXPECT_EQ(decodeBytes(file).rc, KEZ_ERR_TOOLARGE);
}

// A cut file shows the rows before the cut, the rest mid grey; a cut inside
// the header is refused.
TEST(PngDamage, CutFileShowsItsRows)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < 40; ++y) {
        Bytes r;
        for (int x = 0; x < 30; ++x)
            r.insert(r.end(), {static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 6), 200});
        rows.push_back(r);
    }
    const Bytes file = pngFile(30, rows, 2, {});
    const Decoded full = decodeBytes(file);
    ASSERT_EQ(full.rc, 0);
    const size_t idatData = kSignature.size() + 25 + 8 + 2; // zlib header inside IDAT
    // Cut inside the header: refused.
    for (size_t n : {size_t{20}, size_t{33}, idatData - 4})
        EXPECT_NE(decodeBytes(Bytes(file.begin(), file.begin() + static_cast<long>(n))).rc, 0) << n;
    // Cut after 10 rows of the stored block (5 bytes of block header) and a
    // part of the next row, longer than the pieces libpng reads a cut file
    // in.
    const size_t rowBytes = 1 + 30 * 3;
    const Bytes cut(file.begin(), file.begin() + static_cast<long>(idatData + 5 + 10 * rowBytes + 60));
    const Decoded d = decodeBytes(cut);
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    const Rgba a = d.rgba(), b = full.rgba();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 30; ++x) {
            const size_t at = (static_cast<size_t>(y) * 30 + x) * 4;
            if (y < 10) {
                ASSERT_EQ(std::memcmp(&a.px[at], &b.px[at], 4), 0) << x << "," << y;
            } else {
                ASSERT_EQ(a.px[at], 128) << x << "," << y;
                ASSERT_EQ(a.px[at + 1], 128);
                ASSERT_EQ(a.px[at + 2], 128);
            }
        }
}

// Damaged image data inside a whole file (deflate data that end before the
// last row, a row of an unknown filter type) show the rows decoded before
// the damage, as browsers show them, the rest filled as for a cut file.
TEST(PngDamage, DamagedDataShowTheRowsBefore)
{
    const int w = 30, h = 40;
    Bytes raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x)
            raw.insert(raw.end(), {static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 6), 200});
    }
    const size_t rowBytes = 1 + w * 3;
    auto file = [&](const Bytes &data) {
        return kSignature + ihdr(w, h, 8, 2) + chunk("IDAT", zlibStored(data)) + chunk("IEND", {});
    };
    const Decoded full = decodeBytes(file(raw));
    ASSERT_EQ(full.rc, 0);
    Bytes badFilter = raw;
    badFilter[10 * rowBytes] = 9;
    struct Case {
        const char *name;
        Bytes data;
    } cases[] = {
        {"deflate_ends_early", Bytes(raw.begin(), raw.begin() + static_cast<long>(10 * rowBytes + 7))},
        {"unknown_filter", badFilter},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decodeBytes(file(c.data));
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        const Rgba a = d.rgba(), b = full.rgba();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t at = (static_cast<size_t>(y) * w + x) * 4;
                if (y < 10) {
                    ASSERT_EQ(std::memcmp(&a.px[at], &b.px[at], 4), 0) << x << "," << y;
                } else {
                    ASSERT_EQ(a.px[at], 128) << x << "," << y;
                    ASSERT_EQ(a.px[at + 1], 128);
                    ASSERT_EQ(a.px[at + 2], 128);
                }
            }
    }
}

// ---- APNG ----

bool havePillow()
{
    static const bool yes = run("/usr/bin/python3 -c 'from PIL import Image'");
    return yes;
}

#define NEED_PILLOW()                                                                                        \
    do {                                                                                                     \
        if (!havePillow())                                                                                   \
            GTEST_SKIP() << "python3-pil is not installed (scripts/packages/kez.txt)";                       \
    } while (0)

// Pillow script lines making five 40 x 30 frames `f` of opaque shapes on
// transparency (Pillow's blending of translucent pixels is wrong).
const char *const kFrames =
    "f = []\n"
    "for k in range(5):\n"
    "    im = Image.new('RGBA', (40, 30), (0, 0, 0, 0))\n"
    "    d = ImageDraw.Draw(im)\n"
    "    d.rectangle((k * 3, k * 2, k * 3 + 15, k * 2 + 12), fill=(200, 30 * k, 100, 255))\n"
    "    d.ellipse((20 - k, 5, 35 - k, 20), fill=(10, 200, 50 + 20 * k, 255))\n"
    "    f.append(im)\n";

bool pillowScript(const std::string &dir, const std::string &body)
{
    const std::string script = dir + "/make.py";
    std::string text = std::string("from PIL import Image, ImageDraw\n") + kFrames + body;
    writeAll(script, Bytes(text.begin(), text.end()));
    return run("/usr/bin/python3 " + script);
}

// Pillow's frames of an APNG as plain RGBA PNGs (no colour chunks).
bool pillowFrames(const std::string &file, const std::string &prefix)
{
    const std::string text =
        "from PIL import Image\nim = Image.open('" + file +
        "')\nfor k in range(im.n_frames):\n    im.seek(k)\n    im.convert('RGBA').save('" + prefix +
        "%d.png' % k)\n";
    const std::string script = prefix + "read.py";
    writeAll(script, Bytes(text.begin(), text.end()));
    return run("/usr/bin/python3 " + script);
}

// Same pixels, transparent ones of any colour.
long rgbaDiff(const Rgba &a, const Rgba &b)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    long worst = 0;
    for (size_t i = 0; i < a.px.size(); i += 4) {
        if (a.px[i + 3] == 0 && b.px[i + 3] == 0)
            continue;
        for (int k = 0; k < 4; ++k)
            worst = std::max<long>(worst, std::abs(a.px[i + k] - b.px[i + k]));
    }
    return worst;
}

int pageCount(const std::string &file)
{
    int count = -1;
    EXPECT_EQ(imageCount(file, png(), count), 0);
    return count;
}

struct Animation {
    const char *name;
    const char *save;     // Pillow's save call for the frames f
    int firstPillowFrame; // 1 when Pillow shows the default image as frame 0
    int bpp;
    // Pillow's RGB frames cannot be transparent: what is disposed to the
    // background (transparent black) is black there.
    bool blackForTransparent = false;
};

TEST(Apng, PagesAreTheFramesPillowComposes)
{
    NEED_PILLOW();
    const Animation cases[] = {
        {"source", "f[0].save(OUT, save_all=True, append_images=f[1:], duration=80)", 0, 32},
        {"over", "f[0].save(OUT, save_all=True, append_images=f[1:], duration=80, blend=1)", 0, 32},
        {"background", "f[0].save(OUT, save_all=True, append_images=f[1:], duration=80, blend=1, disposal=1)",
         0, 32},
        {"previous",
         "f[0].save(OUT, save_all=True, append_images=f[1:], duration=80, blend=1, disposal=[0, 2, 2, 0, 2])",
         0, 32},
        {"previous_first",
         "f[0].save(OUT, save_all=True, append_images=f[1:], duration=80, disposal=[2, 0, 1, 2, 0])", 0, 32},
        {"default_image_apart",
         "f[0].save(OUT, save_all=True, append_images=f[1:], duration=80, default_image=True)", 1, 32},
        {"opaque_rgb",
         "g = [x.convert('RGB') for x in f]\ng[0].save(OUT, save_all=True, append_images=g[1:], duration=80)",
         0, 24},
        {"opaque_rgb_disposed",
         "g = [x.convert('RGB') for x in f]\ng[0].save(OUT, save_all=True, append_images=g[1:], duration=80, "
         "disposal=1)",
         0, 32, true},
    };
    const std::string dir = scratchDir();
    for (const Animation &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + c.name + ".png";
        ASSERT_TRUE(pillowScript(dir, "OUT = '" + file + "'\n" + c.save + "\n"));
        ASSERT_TRUE(pillowFrames(file, dir + "/" + c.name + "-ref"));
        const int pages = pageCount(file);
        ASSERT_EQ(pages, 5 - c.firstPillowFrame);
        std::vector<Bytes> forward;
        for (int k = 0; k < pages; ++k) {
            SCOPED_TRACE(k);
            Decoded d = decodeFile(file, "index=" + std::to_string(k));
            forward.push_back(d.pixels);
            ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
            EXPECT_EQ(d.bpp(), c.bpp);
            Decoded ref =
                decodeFile(dir + "/" + c.name + "-ref" + std::to_string(k + c.firstPillowFrame) + ".png");
            ASSERT_EQ(ref.rc, 0);
            Rgba page = d.rgba();
            if (c.blackForTransparent)
                for (size_t i = 0; i < page.px.size(); i += 4)
                    if (page.px[i + 3] == 0)
                        page.px[i] = page.px[i + 1] = page.px[i + 2] = 0, page.px[i + 3] = 255;
            EXPECT_EQ(rgbaDiff(page, ref.rgba()), 0) << c.name << " page " << k;
        }
        // Read backwards, each page is composed again from the start.
        for (int k = pages - 1; k >= 0; --k)
            EXPECT_EQ(decodeFile(file, "index=" + std::to_string(k)).pixels, forward[static_cast<size_t>(k)])
                << k;
    }
}

// Translucent frames blended and disposed of: ffmpeg's APNG decoder (which
// blends as the APNG specification says, unlike Pillow 9.4) gives the same pages
// within a level of rounding.
TEST(Apng, TranslucentPagesMatchFfmpeg)
{
    NEED_PILLOW();
    KEZT_NEED_TOOL("ffmpeg");
    const std::string dir = scratchDir();
    const char *const translucent =
        "t = []\n"
        "for k in range(5):\n"
        "    im = Image.new('RGBA', (40, 30), (0, 0, 0, 0))\n"
        "    d = ImageDraw.Draw(im)\n"
        "    d.rectangle((k * 3, k * 2, k * 3 + 15, k * 2 + 12), fill=(200, 30 * k, 100, 200))\n"
        "    d.ellipse((20 - k, 5, 35 - k, 20), fill=(10, 200, 50, 128))\n"
        "    t.append(im)\n";
    const char *const saves[] = {"blend=1", "blend=1, disposal=1", "blend=1, disposal=[0, 2, 2, 0, 2]"};
    int n = 0;
    for (const char *save : saves) {
        SCOPED_TRACE(save);
        const std::string file = dir + "/translucent" + std::to_string(n) + ".png";
        const std::string frames = dir + "/ffmpeg" + std::to_string(n++);
        ASSERT_TRUE(pillowScript(dir, std::string(translucent) + "t[0].save('" + file +
                                          "', save_all=True, append_images=t[1:], duration=80, " + save +
                                          ")\n"));
        ASSERT_TRUE(run("mkdir -p " + frames + " && ffmpeg -loglevel error -i " + file +
                        " -vsync 0 -pix_fmt rgba " + frames + "/%d.png"));
        ASSERT_EQ(pageCount(file), 5);
        for (int k = 0; k < 5; ++k) {
            Decoded ref = decodeFile(frames + "/" + std::to_string(k + 1) + ".png", "no_icc");
            ASSERT_EQ(ref.rc, 0) << k;
            Decoded d = decodeFile(file, "index=" + std::to_string(k));
            ASSERT_EQ(d.rc, 0) << k;
            EXPECT_LE(rgbaDiff(d.rgba(), ref.rgba()), 1) << "page " << k;
            EXPECT_GE(rgbaDiff(d.rgba(), ref.rgba()), 0) << "page " << k;
        }
    }
}

// Frame delays and loop counts, as browsers play them.
TEST(Apng, DelaysAndLoops)
{
    NEED_PILLOW();
    const std::string dir = scratchDir();
    const std::string file = dir + "/timed.png", once = dir + "/once.png", still = dir + "/still.png";
    ASSERT_TRUE(pillowScript(dir, "f[0].save('" + file +
                                      "', save_all=True, append_images=f[1:], duration=[100, 5, 0, 250, 40], "
                                      "loop=0)\n"
                                      "f[0].save('" +
                                      once +
                                      "', save_all=True, append_images=f[1:3], duration=70, loop=3)\n" +
                                      "f[0].save('" + still + "')\n"));
    const int expect[5] = {100, 100, 100, 250, 40};
    int h = Kez_io_open(file.c_str(), KEZ_IO_READ);
    ASSERT_GE(h, 0);
    for (int k = 0; k < 5; ++k) {
        int ms = -1;
        ASSERT_EQ(kez_read_delay(file.c_str(), h, png(), k, &ms), 0);
        EXPECT_EQ(ms, expect[k]) << k;
    }
    int ms = 0;
    EXPECT_EQ(kez_read_delay(file.c_str(), h, png(), 5, &ms), KEZ_ERR_NOINDEX);
    int loops = -2;
    EXPECT_EQ(kez_read_loops(file.c_str(), h, png(), &loops), 0);
    EXPECT_EQ(loops, 0);
    Kez_io_close(h);
    h = Kez_io_open(once.c_str(), KEZ_IO_READ);
    EXPECT_EQ(kez_read_loops(once.c_str(), h, -1, &loops), 0);
    EXPECT_EQ(loops, 3);
    Kez_io_close(h);
    h = Kez_io_open(still.c_str(), KEZ_IO_READ);
    EXPECT_EQ(kez_read_loops(still.c_str(), h, png(), &loops), 0);
    EXPECT_EQ(loops, -1);
    EXPECT_EQ(kez_read_delay(still.c_str(), h, png(), 0, &ms), 0);
    EXPECT_EQ(ms, 0);
    Kez_io_close(h);
    EXPECT_EQ(pageCount(still), 1);
}

// ---- APNG built by hand ----

struct HandFrame {
    uint32_t w, h, x, y;
    uint8_t dispose, blend;
    std::array<uint8_t, 4> rgba; // one colour over the whole frame
};

Bytes fctl(uint32_t seq, const HandFrame &f)
{
    Bytes d;
    be32(d, seq);
    be32(d, f.w);
    be32(d, f.h);
    be32(d, f.x);
    be32(d, f.y);
    d.insert(d.end(), {0, 1, 0, 10, f.dispose, f.blend});
    return chunk("fcTL", d);
}

Bytes frameData(const HandFrame &f)
{
    Bytes raw;
    for (uint32_t y = 0; y < f.h; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < f.w; ++x)
            raw.insert(raw.end(), f.rgba.begin(), f.rgba.end());
    }
    return zlibStored(raw);
}

// An RGBA APNG of the frames; the first is the default image unless
// `hidden` gives a default image of its own outside the animation.
Bytes apngFile(uint32_t w, uint32_t h, const std::vector<HandFrame> &frames, bool hidden = false,
               uint32_t frameCount = 0)
{
    Bytes out = kSignature + ihdr(w, h, 8, 6);
    Bytes actl;
    be32(actl, frameCount ? frameCount : static_cast<uint32_t>(frames.size()));
    be32(actl, 0);
    out += chunk("acTL", actl);
    uint32_t seq = 0;
    if (hidden)
        out += chunk("IDAT", frameData({w, h, 0, 0, 0, 0, {1, 2, 3, 255}}));
    for (size_t i = 0; i < frames.size(); ++i) {
        out += fctl(seq++, frames[i]);
        if (i == 0 && !hidden) {
            out += chunk("IDAT", frameData(frames[i]));
        } else {
            Bytes d;
            be32(d, seq++);
            const Bytes data = frameData(frames[i]);
            d.insert(d.end(), data.begin(), data.end());
            out += chunk("fdAT", d);
        }
    }
    out += chunk("IEND", {});
    return out;
}

// Sets the big-endian word at `offset` of the data of the `nth` chunk of
// `type` (from 0) and makes the chunk's CRC again.
void patchChunk(Bytes &file, const char *type, int nth, size_t offset, uint32_t value)
{
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t len =
            static_cast<uint32_t>(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
        if (std::memcmp(&file[at + 4], type, 4) == 0 && nth-- == 0) {
            for (int b = 0; b < 4; ++b)
                file[at + 8 + offset + b] = static_cast<uint8_t>(value >> (24 - 8 * b));
            const uint32_t crc = crc32(&file[at + 4], 4 + len);
            for (int b = 0; b < 4; ++b)
                file[at + 8 + len + b] = static_cast<uint8_t>(crc >> (24 - 8 * b));
            return;
        }
        at += 12 + len;
    }
    ADD_FAILURE() << "no chunk " << type;
}

Rgba pageOf(const std::string &file, int index, int *rc = nullptr)
{
    Decoded d = decodeFile(file, "index=" + std::to_string(index), png());
    if (rc)
        *rc = d.rc;
    return d.rc == 0 ? d.rgba() : Rgba{};
}

const uint8_t *pixel(const Rgba &img, int x, int y)
{
    return &img.px[(static_cast<size_t>(y) * img.width + x) * 4];
}

// Translucent frames blended over the canvas by the APNG specification's
// formula (straight alpha), as browsers blend them.
TEST(Apng, TranslucentBlendFollowsTheSpecification)
{
    const std::string file = scratchFile("blend.png");
    writeAll(file, apngFile(4, 2,
                            {{4, 2, 0, 0, 0, 0, {200, 100, 50, 160}},
                             {2, 2, 0, 0, 0, 1, {20, 220, 80, 100}},
                             {2, 1, 2, 1, 0, 1, {0, 0, 255, 0}}}));
    const Rgba page = pageOf(file, 1);
    ASSERT_EQ(page.width, 4);
    // a = 100 over da = 160: out alpha = a + da (255 - a) / 255, colour the
    // alpha-weighted mean.
    const double a = 100 / 255.0, da = 160 / 255.0, oa = a + da * (1 - a);
    const double expect[3] = {(20 * a + 200 * da * (1 - a)) / oa, (220 * a + 100 * da * (1 - a)) / oa,
                              (80 * a + 50 * da * (1 - a)) / oa};
    const uint8_t *p = pixel(page, 1, 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(p[k], expect[k], 1.0) << k;
    EXPECT_NEAR(p[3], oa * 255, 1.0);
    // Outside the frame, the canvas below.
    EXPECT_EQ(std::memcmp(pixel(page, 3, 0), std::array<uint8_t, 4>{200, 100, 50, 160}.data(), 4), 0);
    // A transparent frame blended over changes nothing.
    const Rgba last = pageOf(file, 2);
    EXPECT_EQ(last.px, page.px);
}

// Every page of an animation over the page cap is refused; the file is
// walked once for all of them, not once for each (a file of 1.2 MB and
// 20000 frames once took half a minute to describe).
TEST(Apng, RefusedPagesAreJudgedWithoutWalkingAgain)
{
    constexpr int kFrames = 300;
    std::vector<HandFrame> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back({32, 32, 0, 0, 0, 0, {static_cast<uint8_t>(i), 20, 30, 255}});
    const Bytes bytes = apngFile(32, 32, frames);
    const std::string file = scratchFile("refused-pages.png");
    writeAll(file, bytes);
    ASSERT_EQ(decodeFile(file, "index=299", png()).rc, 0) << "the file is good under the default cap";
    // A page of 4096 bytes over a cap of 1000.
    const HeadersUnderCap r = readHeadersUnderCap(file, png(), "1000");
    ASSERT_EQ(r.countRc, 0) << Kez_err(r.countRc);
    EXPECT_EQ(r.count, kFrames);
    EXPECT_EQ(r.refused, kFrames);
    // Each call reads the file's first and last 4 KiB to know it again and
    // libpng's view of the header, through the stream's buffer: up to
    // 256 KiB a call. Walking the file for each page reads it 300 times.
    const uint64_t allowed = 2 * bytes.size() + (kFrames + 1) * (uint64_t{256} << 10);
    EXPECT_LT(r.bytesRead, allowed) << "bytes read for a file of " << bytes.size();
}

// Frames that break the rules end the animation before them; a default
// image whose frame disagrees with IHDR leaves a still picture.
TEST(Apng, BrokenFramesEndTheAnimation)
{
    const HandFrame whole = {8, 8, 0, 0, 0, 0, {10, 20, 30, 255}};
    const HandFrame small = {4, 4, 2, 2, 0, 0, {200, 20, 30, 255}};
    struct Case {
        const char *name;
        Bytes file;
        int pages;
    } cases[] = {
        {"good", apngFile(8, 8, {whole, small, small}), 3},
        {"outside_the_canvas", apngFile(8, 8, {whole, small, {4, 4, 6, 6, 0, 0, {1, 1, 1, 255}}}), 2},
        {"unknown_dispose", apngFile(8, 8, {whole, small, {4, 4, 0, 0, 3, 0, {1, 1, 1, 255}}}), 2},
        {"default_frame_too_small",
         [&] {
             Bytes f = apngFile(8, 8, {whole, small});
             patchChunk(f, "fcTL", 0, 4, 4);
             return f;
         }(),
         1},
        {"more_frames_than_actl", apngFile(8, 8, {whole, small, small}, false, 2), 2},
        {"hidden_default_image", apngFile(8, 8, {whole, small}, true), 2},
        // Two fcTL in a row: the first, without data, is passed over.
        {"frame_without_data",
         [&] {
             Bytes f = apngFile(8, 8, {whole, small});
             const Bytes extra = fctl(1, small);
             // Before the frame's own fcTL (sequence 1), which moves to 2.
             size_t at = 8;
             int seen = 0;
             while (std::memcmp(&f[at + 4], "fcTL", 4) != 0 || seen++ == 0)
                 at += 12 + (f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]);
             f.insert(f.begin() + static_cast<long>(at), extra.begin(), extra.end());
             patchChunk(f, "fcTL", 2, 0, 2);
             patchChunk(f, "fdAT", 0, 0, 3);
             return f;
         }(),
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratchFile(std::string(c.name) + ".png");
        writeAll(file, c.file);
        EXPECT_EQ(pageCount(file), c.pages);
        for (int k = 0; k < c.pages; ++k) {
            int rc = -1;
            pageOf(file, k, &rc);
            EXPECT_EQ(rc, 0) << k << " " << Kez_err(rc);
        }
        int rc = 0;
        pageOf(file, c.pages, &rc);
        EXPECT_EQ(rc, KEZ_ERR_NOINDEX);
    }
    // A wrong sequence number: the frame with it is dropped.
    Bytes seq = apngFile(8, 8, {whole, small, small});
    patchChunk(seq, "fdAT", 1, 0, 77);
    const std::string file = scratchFile("sequence.png");
    writeAll(file, seq);
    EXPECT_EQ(pageCount(file), 2);
    // The hidden default image: page 0 is the first fdAT frame.
    const std::string hidden = scratchFile("hidden.png");
    writeAll(hidden, apngFile(8, 8, {whole, small}, true));
    const Rgba first = pageOf(hidden, 0);
    ASSERT_EQ(first.width, 8);
    EXPECT_EQ(pixel(first, 0, 0)[0], 10);
}

// Hostile animations stay bounded: too many frames, a huge canvas of tiny
// frames, cut and damaged files.
TEST(Apng, HostileAnimationsAreBounded)
{
    // 20 001 frames of 1 x 1.
    std::vector<HandFrame> many(20001, {1, 1, 0, 0, 0, 0, {1, 2, 3, 255}});
    const std::string tooMany = scratchFile("many.png");
    writeAll(tooMany, apngFile(1, 1, many));
    int count = 0;
    EXPECT_EQ(imageCount(tooMany, png(), count), KEZ_ERR_TOOMANYPAGES);
    // Canvases of 30000 x 30000 (3.6 GB at 4 bytes a pixel) and 11000 x
    // 11000 (484 MB) with a few bytes of data: too large, and too little data
    // to be anything but a cut or hostile file.
    for (uint32_t side : {30000u, 11000u}) {
        Bytes actl, hugeFile = kSignature + ihdr(side, side, 8, 6);
        be32(actl, 1);
        be32(actl, 0);
        hugeFile = hugeFile + chunk("acTL", actl) + fctl(0, {side, side, 0, 0, 0, 0, {}}) +
                   chunk("IDAT", zlibStored(Bytes(100, 0))) + chunk("IEND", {});
        const std::string huge = scratchFile("huge.png");
        writeAll(huge, hugeFile);
        EXPECT_EQ(decodeFile(huge).rc, side == 30000 ? KEZ_ERR_TOOLARGE : KEZ_ERR_TRUNCATED) << side;
    }
    Bytes big = apngFile(16, 16, {{16, 16, 0, 0, 0, 0, {1, 1, 1, 255}}, {1, 1, 3, 3, 1, 1, {9, 9, 9, 255}}});
    // Every prefix and some damaged copies: a code or a picture for every
    // page, never a crash.
    for (size_t n = 0; n <= big.size(); ++n) {
        const std::string f = scratchFile("prefix.png");
        writeAll(f, Bytes(big.begin(), big.begin() + static_cast<long>(n)));
        int pages = 0;
        if (imageCount(f, png(), pages) != 0)
            continue;
        for (int k = 0; k <= pages; ++k) {
            Decoded d = decodeFile(f, "index=" + std::to_string(k), png());
            EXPECT_GE(d.rc, 0);
            EXPECT_LT(d.rc, KEZ_ERR_COUNT);
        }
    }
    Rng rng(7);
    for (int round = 0; round < 200; ++round) {
        Bytes bad = big;
        for (int k = 0; k < 1 + round % 5; ++k)
            bad[rng.next() % bad.size()] = static_cast<uint8_t>(rng.next());
        const std::string f = scratchFile("flipped.png");
        writeAll(f, bad);
        int pages = 0;
        if (imageCount(f, png(), pages) != 0)
            continue;
        for (int k = 0; k < pages && k < 4; ++k) {
            Decoded d = decodeFile(f, "index=" + std::to_string(k), png());
            EXPECT_LT(d.rc, KEZ_ERR_COUNT);
        }
    }
}

// A cut animation: the frames before the cut read as they are, the cut
// frame shows what it has.
TEST(Apng, CutAnimationShowsItsFrames)
{
    const Bytes file = apngFile(8, 8,
                                {{8, 8, 0, 0, 0, 0, {10, 20, 30, 255}},
                                 {8, 8, 0, 0, 0, 0, {50, 60, 70, 255}},
                                 {8, 8, 0, 0, 0, 0, {90, 100, 110, 255}}});
    // Cut inside the last fdAT's data, after 3 of its 8 rows (a stored
    // block: 2 bytes of zlib header, 5 of block header).
    size_t last = 0;
    for (size_t i = 0; i + 4 < file.size(); ++i)
        if (std::memcmp(&file[i], "fdAT", 4) == 0)
            last = i;
    const size_t rowBytes = 1 + 8 * 4;
    const std::string f = scratchFile("cut.png");
    writeAll(f, Bytes(file.begin(), file.begin() + static_cast<long>(last + 8 + 7 + 3 * rowBytes + 20)));
    EXPECT_EQ(pageCount(f), 3);
    const Rgba second = pageOf(f, 1);
    ASSERT_EQ(second.width, 8);
    EXPECT_EQ(pixel(second, 7, 7)[0], 50);
    int rc = -1;
    const Rgba third = pageOf(f, 2, &rc);
    ASSERT_EQ(rc, 0) << Kez_err(rc);
    EXPECT_EQ(pixel(third, 0, 0)[0], 90);
    EXPECT_EQ(pixel(third, 0, 2)[0], 90);
    // Below the cut, the frame before.
    EXPECT_EQ(pixel(third, 0, 7)[0], 50);
}

// Threads reading the pages of one animation (each its own handle, in its
// own order) get the pages a lone reader gets: the remembered canvas is
// never shared between two reads.
TEST(Apng, ConcurrentReadersGetTheSamePages)
{
    std::vector<HandFrame> frames;
    for (uint8_t k = 0; k < 8; ++k)
        frames.push_back({static_cast<uint32_t>(k == 0 ? 16 : 6),
                          static_cast<uint32_t>(k == 0 ? 16 : 5),
                          static_cast<uint32_t>(k == 0 ? 0 : k),
                          static_cast<uint32_t>(k == 0 ? 0 : k + 1),
                          static_cast<uint8_t>(k % 3),
                          static_cast<uint8_t>(k % 2),
                          {static_cast<uint8_t>(30 * k), 90, static_cast<uint8_t>(200 - 20 * k),
                           static_cast<uint8_t>(k % 2 ? 140 : 255)}});
    const std::string file = scratchFile("threads.png");
    writeAll(file, apngFile(16, 16, frames));
    std::vector<Bytes> alone;
    for (int k = 0; k < 8; ++k) {
        Decoded d = decodeFile(file, "index=" + std::to_string(k), png());
        ASSERT_EQ(d.rc, 0);
        alone.push_back(d.pixels);
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (int i = 0; i < 8; ++i) {
                    const int k = t % 2 ? 7 - i : i;
                    Decoded d = decodeFile(file, "index=" + std::to_string(k), png());
                    if (d.rc != 0 || d.pixels != alone[static_cast<size_t>(k)])
                        ++wrong[static_cast<size_t>(t)];
                }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
}

} // namespace
