// Hostile and damaged input: growing prefixes of good files, flipped bytes,
// random bytes behind a valid signature and headers that promise huge images
// must all end in an error code (or, for prefixes, in the same pixels as the
// whole file), never in a crash, a hang or a huge allocation.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kezt;

namespace {

struct Good {
    const char *name;
    const char *type;
    int bpp;
    const char *options;
};

const Good kGood[] = {
    {"bmp24", "BMP", 24, ""},
    {"bmp8rle", "BMP", 8, "rle"},
    {"bmp4rle", "BMP", 4, "rle"},
    {"bmp32", "BMP", 32, ""},
    {"gif8", "GIF", 8, "interlace"},
    {"gif1", "GIF", 1, ""},
    {"tif24lzw", "TIF", 24, "compression=lzw"},
    {"tif8", "TIF", 8, "compression=packbits"},
    {"tif1g4", "TIF", 1, "compression=ccittfax4"},
    {"tif48", "TIF", 48, "compression=deflate"},
    {"ppm24", "PPM", 24, ""},
    {"ppm48", "PPM", 48, ""},
    {"pbm1", "PBM", 1, ""},
    {"png32i", "PNG", 32, "interlace"},
    {"png4", "PNG", 4, ""},
    {"png64", "PNG", 64, ""},
    {"jpg24", "JPG", 24, ""},
    {"jpg24p", "JPG", 24, "progressive"},
    {"jpg8", "JPG", 8, ""},
};

// A small good file of the given kind, made by the library's own writer.
std::vector<uint8_t> goodFile(const Good &g, const std::string &dir)
{
    const int w = 23, h = 17;
    Rng rng(42);
    std::vector<uint8_t> px(strideOf(w, g.bpp) * h);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] =
            static_cast<uint8_t>(g.bpp == 1 || g.bpp == 4 ? rng.next() % 3 * 0x11 : (i * 7 + rng.next() % 4));
    KezRgb pal[256];
    for (int i = 0; i < 256; ++i)
        pal[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    if (g.bpp == 1) {
        pal[0] = {0, 0, 0};
        pal[1] = {255, 255, 255};
    }
    KezHeader hd{};
    hd.width = w;
    hd.height = h;
    hd.bpp = g.bpp;
    std::string path = dir + "/good." + g.name;
    int fd = Kez_io_create(path.c_str(), KEZ_IO_CREATE);
    EXPECT_GE(fd, 0);
    int rc = Kez_write(path.c_str(), fd, typeOf(g.type), &hd, pal, px.data(), g.options);
    Kez_io_close(fd);
    EXPECT_EQ(rc, 0) << g.name << ": " << Kez_err(rc);
    return readAll(path);
}

class KezRobust : public ::testing::TestWithParam<Good> {};

TEST_P(KezRobust, GrowingPrefixesFailCleanlyOrGiveTheSamePixels)
{
    const Good &g = GetParam();
    const std::string dir = scratchDir();
    const std::vector<uint8_t> file = goodFile(g, dir);
    ASSERT_FALSE(file.empty());
    const std::string opts = g.bpp >= 48 ? "ext_bpp" : "";
    const std::string whole = dir + "/whole";
    writeAll(whole, file);
    Decoded full = decodeFile(whole, opts, typeOf(g.type));
    ASSERT_EQ(full.rc, 0);

    std::vector<size_t> lengths;
    for (size_t n = 0; n < 64 && n < file.size(); ++n)
        lengths.push_back(n);
    for (size_t k = 1; k < 60; ++k)
        lengths.push_back(file.size() * k / 60);
    for (size_t n = file.size() > 8 ? file.size() - 8 : 0; n < file.size(); ++n)
        lengths.push_back(n);
    const std::string cut = dir + "/cut";
    // GIF, JPEG and PNG show what a cut file holds, as browsers do. A GIF prefix
    // keeps the whole file's rows where it reached them (the rest hold the
    // background index 0); a JPEG prefix gives what libjpeg's own djpeg
    // makes of it.
    const bool gif = std::string(g.type) == "GIF", jpeg = std::string(g.type) == "JPG",
               png = std::string(g.type) == "PNG";
    const bool djpeg = jpeg && haveTool("djpeg");
    int accepted = 0;
    for (size_t n : lengths) {
        writeAll(cut, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(n)));
        Decoded reference;
        if (djpeg && run("djpeg -pnm " + cut + " > " + cut + ".pnm 2>/dev/null; test -s " + cut + ".pnm"))
            reference = decodeFile(cut + ".pnm");
        for (int type : {typeOf(g.type), -1}) {
            Decoded d = decodeFile(cut, opts, type);
            ASSERT_GE(d.rc, 0);
            ASSERT_LT(d.rc, KEZ_ERR_COUNT);
            if ((gif || jpeg || png) && n + 8 >= file.size()) {
                // Only the last bytes are missing: the picture shows.
                EXPECT_EQ(d.rc, 0) << "a prefix of " << n << " bytes gave " << Kez_err(d.rc);
            }
            if (d.rc == 0) {
                ++accepted;
                EXPECT_EQ(d.width(), full.width()) << n;
                EXPECT_EQ(d.height(), full.height()) << n;
                EXPECT_EQ(d.bpp(), full.bpp()) << n;
                if (gif) {
                    const size_t stride = strideOf(full.width(), full.bpp());
                    const std::vector<uint8_t> empty(stride, 0);
                    for (size_t at = 0; at + stride <= d.pixels.size(); at += stride) {
                        const std::vector<uint8_t> row(d.pixels.begin() + at, d.pixels.begin() + at + stride);
                        EXPECT_TRUE(row == empty ||
                                    std::equal(row.begin(), row.end(), full.pixels.begin() + at))
                            << "row " << at / stride << " of a prefix of " << n << " bytes";
                    }
                } else if (png) {
                    // A PNG prefix keeps the whole file's pixels where it
                    // reached them; the rest hold one fill value (mid grey,
                    // opaque; the palette entry nearest to it).
                    const size_t step = full.bpp() >= 8 ? static_cast<size_t>(full.bpp() / 8) : 1;
                    std::vector<uint8_t> fill;
                    const size_t stride = strideOf(full.width(), full.bpp());
                    // (A last byte shared with the row padding is left out.)
                    const size_t used = static_cast<size_t>(full.width()) * full.bpp() / 8;
                    for (size_t row = 0; row + stride <= d.pixels.size(); row += stride)
                        for (size_t at = row; at + step <= row + used; at += step) {
                            if (std::equal(d.pixels.begin() + at, d.pixels.begin() + at + step,
                                           full.pixels.begin() + at))
                                continue;
                            const std::vector<uint8_t> px(d.pixels.begin() + at,
                                                          d.pixels.begin() + at + step);
                            if (fill.empty())
                                fill = px;
                            EXPECT_EQ(px, fill) << "byte " << at << " of a prefix of " << n << " bytes";
                        }
                    if (full.bpp() >= 24 && !fill.empty()) {
                        EXPECT_EQ(fill[0], 128) << "prefix of " << n << " bytes";
                    }
                } else if (jpeg) {
                    if (djpeg) {
                        ASSERT_EQ(reference.rc, 0) << "djpeg refuses a prefix of " << n << " bytes";
                        EXPECT_EQ(d.pixels, reference.pixels) << "prefix of " << n << " of " << file.size();
                    }
                } else {
                    EXPECT_EQ(d.pixels, full.pixels)
                        << "prefix of " << n << " of " << file.size() << " bytes";
                }
            }
            int h = Kez_io_open(cut.c_str(), KEZ_IO_READ);
            int count = 1;
            int rc = kez_read_imgcount("cut", h, type, &count);
            Kez_io_close(h);
            EXPECT_TRUE(rc != 0 || count >= 1);
        }
    }
    // Most prefixes lack pixel data: nearly all of them must fail (for GIF
    // and JPEG: those that end inside the headers).
    if (!gif && !jpeg) {
        EXPECT_LT(accepted, static_cast<int>(lengths.size()));
    } else {
        EXPECT_GT(accepted, 0);
    }
}

TEST_P(KezRobust, FlippedBytesNeverCrash)
{
    const Good &g = GetParam();
    const std::string dir = scratchDir();
    const std::vector<uint8_t> file = goodFile(g, dir);
    const std::string bad = dir + "/bad";
    Rng rng(7);
    for (int round = 0; round < 120; ++round) {
        std::vector<uint8_t> f = file;
        const int flips = 1 + static_cast<int>(rng.next() % 6);
        for (int i = 0; i < flips; ++i) {
            // Mostly in the headers, where the damage matters most.
            size_t at = rng.next() % 3 ? rng.next() % std::min<size_t>(f.size(), 128) : rng.next() % f.size();
            f[at] = static_cast<uint8_t>(rng.next());
        }
        writeAll(bad, f);
        Decoded d = decodeFile(bad, "", typeOf(g.type));
        ASSERT_GE(d.rc, 0);
        ASSERT_LT(d.rc, KEZ_ERR_COUNT);
        if (d.rc == 0) {
            EXPECT_GT(d.width(), 0);
            EXPECT_GT(d.height(), 0);
        }
    }
}

// No codec prints: damaged files of every format leave stderr and stdout
// untouched.
TEST_P(KezRobust, DamagedFilesPrintNothing)
{
    const Good &g = GetParam();
    const std::string dir = scratchDir();
    const std::vector<uint8_t> file = goodFile(g, dir);
    const std::string bad = dir + "/quiet", log = dir + "/output.log";
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedErr = dup(2), savedOut = dup(1);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(logFd, 0);
    dup2(logFd, 2);
    dup2(logFd, 1);
    Rng rng(3);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> f = file;
        for (int i = 0; i < 4; ++i)
            f[rng.next() % f.size()] = static_cast<uint8_t>(rng.next());
        if (round % 2)
            f.resize(f.size() * 2 / 3);
        writeAll(bad, f);
        (void)decodeFile(bad, "", typeOf(g.type));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedErr, 2);
    dup2(savedOut, 1);
    close(savedErr);
    close(savedOut);
    close(logFd);
    std::vector<uint8_t> printed = readAll(log);
    EXPECT_TRUE(printed.empty()) << std::string(printed.begin(), printed.end());
}

TEST_P(KezRobust, RandomBytesBehindTheSignature)
{
    const Good &g = GetParam();
    const std::string dir = scratchDir();
    const std::vector<uint8_t> file = goodFile(g, dir);
    const std::string bad = dir + "/random";
    Rng rng(99);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> f(file.begin(),
                               file.begin() + std::min<long>(8, static_cast<long>(file.size())));
        const size_t n = rng.next() % 2000;
        for (size_t i = 0; i < n; ++i)
            f.push_back(static_cast<uint8_t>(rng.next()));
        writeAll(bad, f);
        Decoded d = decodeFile(bad, "", typeOf(g.type));
        ASSERT_GE(d.rc, 0);
        ASSERT_LT(d.rc, KEZ_ERR_COUNT);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, KezRobust, ::testing::ValuesIn(kGood),
                         [](const ::testing::TestParamInfo<Good> &i) { return std::string(i.param.name); });

// ---- headers that promise huge images ----

uint32_t crc32(const uint8_t *p, size_t n)
{
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

void be32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<uint8_t>(x >> s));
}
void le16(std::vector<uint8_t> &v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void le32(std::vector<uint8_t> &v, uint32_t x)
{
    le16(v, x & 0xffff);
    le16(v, x >> 16);
}

// PNG signature, IHDR (width, height, depth 8, colour type 6) and a tiny IDAT.
std::vector<uint8_t> pngHeader(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> chunk = {'I', 'H', 'D', 'R'};
    be32(chunk, w);
    be32(chunk, h);
    chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
    be32(v, 13);
    v.insert(v.end(), chunk.begin(), chunk.end());
    be32(v, crc32(chunk.data(), chunk.size()));
    std::vector<uint8_t> idat = {'I', 'D', 'A', 'T', 0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    be32(v, 8);
    v.insert(v.end(), idat.begin(), idat.end());
    be32(v, crc32(idat.data(), idat.size()));
    return v;
}

// BMP with a 40-byte header: width, height, depth, compression; a few data bytes.
std::vector<uint8_t> bmpHeader(int32_t w, int32_t h, int bpp, uint32_t compression)
{
    std::vector<uint8_t> v = {'B', 'M'};
    const uint32_t colours = bpp <= 8 ? 1u << bpp : 0;
    le32(v, 0);
    le32(v, 0);
    le32(v, 54 + colours * 4);
    le32(v, 40);
    le32(v, static_cast<uint32_t>(w));
    le32(v, static_cast<uint32_t>(h));
    le16(v, 1);
    le16(v, static_cast<uint32_t>(bpp));
    le32(v, compression);
    for (int i = 0; i < 5; ++i)
        le32(v, 0);
    v.resize(v.size() + colours * 4, 0x40);
    v.insert(v.end(), {0, 1}); // RLE: end of bitmap
    v.resize(v.size() + 32, 0);
    return v;
}

// GIF with a screen and one frame of the given size and a minimal LZW stream.
std::vector<uint8_t> gifHeader(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a'};
    le16(v, w);
    le16(v, h);
    v.insert(v.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255}); // 2-colour global table
    v.push_back(',');
    le16(v, 0);
    le16(v, 0);
    le16(v, w);
    le16(v, h);
    v.insert(v.end(), {0, 2, 2, 0x44, 0x01, 0, ';'});
    return v;
}

// A real baseline JPEG from the library's writer with its frame header
// patched to side x side (65000 fits libjpeg, 65535 is beyond its 65500).
std::vector<uint8_t> jpegHuge(unsigned side = 65000)
{
    std::vector<uint8_t> v = goodFile(kGood[16], scratchDir());
    for (size_t i = 0; i + 9 < v.size(); ++i)
        if (v[i] == 0xff && v[i + 1] == 0xc0) {
            v[i + 5] = v[i + 7] = static_cast<uint8_t>(side >> 8);
            v[i + 6] = v[i + 8] = static_cast<uint8_t>(side);
            break;
        }
    return v;
}

// Minimal little-endian TIFF of one directory whose entries (tag, type,
// single value; in tag order) are given, followed by 64 bytes of 0x55 at
// offset 200 and beyond.
std::vector<uint8_t> tiffOf(const std::vector<std::array<uint32_t, 3>> &entries)
{
    std::vector<uint8_t> v = {'I', 'I', 42, 0};
    le32(v, 8);
    le16(v, static_cast<uint32_t>(entries.size()));
    for (const auto &[tag, type, value] : entries) {
        le16(v, tag);
        le16(v, type);
        le32(v, 1);
        le32(v, value);
    }
    le32(v, 0);
    v.resize(std::max<size_t>(v.size(), 200) + 64, 0x55);
    return v;
}

// One strip of 8-bit grey of the given size.
std::vector<uint8_t> tiffHeader(uint32_t w, uint32_t h)
{
    return tiffOf({{256, 4, w},
                   {257, 4, h},
                   {258, 3, 8},
                   {259, 3, 1},
                   {262, 3, 1},
                   {273, 4, 200},
                   {278, 4, h},
                   {279, 4, 64}});
}

// One strip of `spp` 8-bit samples per pixel as RGB: a row of every sample
// is width x spp bytes, far more than the page that keeps four of them.
std::vector<uint8_t> tiffSamples(uint32_t w, uint32_t h, uint32_t spp)
{
    return tiffOf({{256, 4, w},
                   {257, 4, h},
                   {258, 3, 8},
                   {259, 3, 1},
                   {262, 3, 2},
                   {273, 4, 200},
                   {277, 3, spp},
                   {278, 4, h},
                   {279, 4, 64}});
}

// A 16 x 16 RGB picture in one tile of tw x th pixels.
std::vector<uint8_t> tiffTile(uint32_t tw, uint32_t th)
{
    return tiffOf({{256, 4, 16},
                   {257, 4, 16},
                   {258, 3, 8},
                   {259, 3, 1},
                   {262, 3, 2},
                   {277, 3, 3},
                   {322, 4, tw},
                   {323, 4, th},
                   {324, 4, 200},
                   {325, 4, 64}});
}

TEST(KezHostile, HugeDimensionsAreRefusedBeforeAllocating)
{
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        std::vector<int> codes; // acceptable results
    } rows[] = {
        {"png_30000_square", pngHeader(30000, 30000), {KEZ_ERR_TOOLARGE, KEZ_ERR_TRUNCATED}},
        // Below the page cap, but far more than a tiny file can hold.
        {"png_10000_square_tiny_file", pngHeader(10000, 10000), {KEZ_ERR_TRUNCATED}},
        {"gif_20000_square_tiny_file", gifHeader(20000, 20000), {KEZ_ERR_TRUNCATED}},
        {"png_over_dimension_cap", pngHeader(3000000, 1), {KEZ_ERR_TOOLARGE, KEZ_ERR_CORRUPT}},
        {"png_zero_width", pngHeader(0, 10), {KEZ_ERR_CORRUPT, KEZ_ERR_BADHEADER}},
        {"bmp_rle8_60000_square", bmpHeader(60000, 60000, 8, 1), {KEZ_ERR_TOOLARGE}},
        {"bmp_24_60000_square", bmpHeader(60000, 60000, 24, 0), {KEZ_ERR_TRUNCATED, KEZ_ERR_TOOLARGE}},
        {"bmp_negative_width", bmpHeader(-5, 10, 24, 0), {KEZ_ERR_BADHEADER}},
        // Top-down RLE reads (all its pixels skipped: transparent).
        {"bmp_topdown_rle", bmpHeader(5, -10, 8, 1), {KEZ_OK}},
        {"bmp_int_min_height", bmpHeader(5, INT32_MIN, 24, 0), {KEZ_ERR_TOOLARGE, KEZ_ERR_BADHEADER}},
        {"gif_65535_square", gifHeader(65535, 65535), {KEZ_ERR_TOOLARGE, KEZ_ERR_TRUNCATED}},
        {"gif_zero", gifHeader(0, 0), {KEZ_ERR_BADHEADER}},
        {"jpeg_65000_square", jpegHuge(), {KEZ_ERR_TOOLARGE}},
        {"jpeg_65535_square", jpegHuge(65535), {KEZ_ERR_TOOLARGE}},
        {"tiff_100000_square", tiffHeader(100000, 100000), {KEZ_ERR_TOOLARGE}},
        {"tiff_over_dimension_cap", tiffHeader(4000000, 1), {KEZ_ERR_TOOLARGE}},
        // A row of all samples of 4 GiB (and of 1.1 GiB) for a one-row page.
        {"tiff_65535_samples_65535_wide", tiffSamples(65535, 1, 65535), {KEZ_ERR_TOOLARGE}},
        {"tiff_18000_samples_65535_wide", tiffSamples(65535, 1, 18000), {KEZ_ERR_TOOLARGE}},
        {"tiff_2000_samples_65535_wide", tiffSamples(65535, 1, 2000), {KEZ_ERR_TOOLARGE}},
        // A row of 1.1 GiB within four pages of 648 MiB, yet larger than the
        // whole page.
        {"tiff_65535_samples_row_beyond_page", tiffSamples(18000, 12000, 65535), {KEZ_ERR_TOOLARGE}},
        // One tile of 12 GiB for a 16 x 16 picture.
        {"tiff_tile_65536_square", tiffTile(65536, 65536), {KEZ_ERR_TOOLARGE, KEZ_ERR_BADHEADER}},
        {"ppm_plain_huge",
         [] {
             std::string s = "P3 60000 60000 255\n1 2 3\n";
             return std::vector<uint8_t>(s.begin(), s.end());
         }(),
         {KEZ_ERR_TOOLARGE}},
        {"ppm_raw_huge",
         [] {
             std::string s = "P6 60000 60000 255\nabc";
             return std::vector<uint8_t>(s.begin(), s.end());
         }(),
         {KEZ_ERR_TRUNCATED, KEZ_ERR_TOOLARGE}},
        {"pgm_maxval_zero",
         [] {
             std::string s = "P5 2 2 0\nabcd";
             return std::vector<uint8_t>(s.begin(), s.end());
         }(),
         {KEZ_ERR_BADHEADER}},
        {"pgm_sample_above_maxval",
         [] {
             std::string s = "P2 2 1 10\n3 11\n";
             return std::vector<uint8_t>(s.begin(), s.end());
         }(),
         {KEZ_ERR_CORRUPT}},
    };
    const std::string dir = scratchDir();
    for (const Row &r : rows) {
        const std::string f = dir + "/" + r.name;
        writeAll(f, r.bytes);
        Decoded d = decodeFile(f);
        bool expected = false;
        for (int c : r.codes)
            expected = expected || d.rc == c;
        EXPECT_TRUE(expected) << r.name << " gave " << d.rc << " (" << Kez_err(d.rc) << ") at step "
                              << d.step;
    }
}

// A first GIF frame that sticks out of the screen grows the page to hold it,
// as browsers show it; one placed far away (a page of more than 64 MiB from
// a tiny file) is clipped to the screen instead.
TEST(KezHostile, GifFrameClippedToScreen)
{
    // A 4x2 picture from the library's writer (1 bit: no extension block, so
    // the image descriptor follows the 2-entry global table at offset 19),
    // then the frame moved to x = 2.
    const std::vector<uint8_t> px = {0x50, 0, 0, 0, 0xa0, 0, 0, 0}; // bottom row 0101, top row 1010
    KezRgb pal[256] = {};
    pal[1] = {255, 255, 255};
    KezHeader hd{};
    hd.width = 4;
    hd.height = 2;
    hd.bpp = 1;
    const std::string f = scratchDir() + "/clip.gif";
    int fd = Kez_io_create(f.c_str(), KEZ_IO_CREATE);
    ASSERT_EQ(Kez_write(f.c_str(), fd, typeOf("GIF"), &hd, pal, px.data(), ""), 0);
    Kez_io_close(fd);
    std::vector<uint8_t> v = readAll(f);
    ASSERT_EQ(v[19], ',');
    v[20] = 2;
    writeAll(f, v);
    Decoded d = decodeFile(f);
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.width(), 6);
    EXPECT_EQ(d.height(), 2);
    // The frame no longer covers the page, so it is 32 bits (blue, green,
    // red, alpha), bottom row first: columns 0 and 1 transparent (the colour
    // of the background index 0, black), columns 2 to 5 the frame: bottom
    // black, white, black, white; top white, black, white, black.
    const std::vector<uint8_t> t = {0, 0, 0, 0}, k = {0, 0, 0, 255}, w = {255, 255, 255, 255};
    std::vector<uint8_t> expected;
    for (const auto *p : {&t, &t, &k, &w, &k, &w, &t, &t, &w, &k, &w, &k})
        expected.insert(expected.end(), p->begin(), p->end());
    EXPECT_EQ(d.pixels, expected);

    // Moved to x = 60000, y = 60000: a page of 60004 x 60002 would take
    // 14 GB; the page keeps the screen's 4 x 2, and the frame draws nothing.
    v[20] = 0x60;
    v[21] = 0xea;
    v[22] = 0x60;
    v[23] = 0xea;
    writeAll(f, v);
    Decoded far = decodeFile(f);
    ASSERT_EQ(far.rc, 0) << Kez_err(far.rc);
    EXPECT_EQ(far.width(), 4);
    EXPECT_EQ(far.height(), 2);
}

} // namespace
