// Bitmap variants no common tool writes, built here byte by byte: header
// sizes 12, 16, 40, 52, 56, 64, 108 and 124, top-down rows, bit fields with
// and without alpha, 2-bit rows, RLE4 and RLE8 with delta and end-of-line
// codes, and OS/2 bitmap arrays.
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kezt;

namespace {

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

struct Spec {
    uint32_t headerSize = 40;
    int32_t width = 5;
    int32_t height = 3; // negative: top-down
    int bpp = 24;
    uint32_t compression = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    bool masksAfterHeader = false; // 40-byte header with bit fields
    int colours = 0;               // palette entries written
    uint32_t base = 0;             // offset of this file header within the file
};

// File header, info header, masks and palette; pixel bytes follow. The
// palette entry i is (red 10 i, green 255 - 10 i, blue 3 i).
std::vector<uint8_t> bmp(const Spec &s, const std::vector<uint8_t> &pixels)
{
    const bool core = s.headerSize == 12;
    const int entry = core ? 3 : 4;
    const uint32_t maskBytes = s.masksAfterHeader ? (s.compression == 6 ? 16 : 12) : 0;
    const uint32_t off = s.base + 14 + s.headerSize + maskBytes + static_cast<uint32_t>(s.colours * entry);
    std::vector<uint8_t> v = {'B', 'M'};
    le32(v, off + static_cast<uint32_t>(pixels.size()) - s.base);
    le32(v, 0);
    le32(v, off);
    std::vector<uint8_t> h;
    le32(h, s.headerSize);
    if (core) {
        le16(h, static_cast<uint32_t>(s.width));
        le16(h, static_cast<uint32_t>(s.height));
        le16(h, 1);
        le16(h, static_cast<uint32_t>(s.bpp));
    } else {
        le32(h, static_cast<uint32_t>(s.width));
        le32(h, static_cast<uint32_t>(s.height));
        le16(h, 1);
        le16(h, static_cast<uint32_t>(s.bpp));
        le32(h, s.compression);
        le32(h, static_cast<uint32_t>(pixels.size()));
        le32(h, 2835);
        le32(h, 2835);
        le32(h, static_cast<uint32_t>(s.colours));
        le32(h, 0);
        if (!s.masksAfterHeader)
            for (uint32_t m : s.masks)
                le32(h, m);
        h.resize(s.headerSize, 0);
    }
    v.insert(v.end(), h.begin(), h.end());
    if (s.masksAfterHeader)
        for (uint32_t i = 0; i < maskBytes / 4; ++i)
            le32(v, s.masks[i]);
    for (int i = 0; i < s.colours; ++i) {
        v.insert(v.end(), {static_cast<uint8_t>(3 * i), static_cast<uint8_t>(255 - 10 * i),
                           static_cast<uint8_t>(10 * i)});
        if (!core)
            v.push_back(0);
    }
    v.insert(v.end(), pixels.begin(), pixels.end());
    return v;
}

// The colour of pixel (x, y), y from the top, of the test picture.
KezRgb colourAt(int x, int y)
{
    return {static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 70), static_cast<uint8_t>(200 - x * 9)};
}

// Stored rows of the test picture, bottom row first (or top first).
std::vector<uint8_t> direct24(int w, int h, bool topDown)
{
    std::vector<uint8_t> v;
    for (int r = 0; r < h; ++r) {
        int y = topDown ? r : h - 1 - r;
        for (int x = 0; x < w; ++x) {
            KezRgb c = colourAt(x, y);
            v.insert(v.end(), {c.b, c.g, c.r});
        }
        while (v.size() % 4)
            v.push_back(0);
    }
    return v;
}

void expectPicture(const Decoded &d, int w, int h, int bitsPerChannelLost = 0)
{
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc) << " step " << d.step;
    ASSERT_EQ(d.width(), w);
    ASSERT_EQ(d.height(), h);
    auto rgba = toRgba16(d);
    const int mask = 0xff & ~((1 << bitsPerChannelLost) - 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            KezRgb c = colourAt(x, y);
            const uint16_t *p = rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
            EXPECT_EQ((p[0] >> 8) & mask, c.r & mask) << x << "," << y;
            EXPECT_EQ((p[1] >> 8) & mask, c.g & mask) << x << "," << y;
            EXPECT_EQ((p[2] >> 8) & mask, c.b & mask) << x << "," << y;
        }
}

Decoded decodeBytes(const std::vector<uint8_t> &bytes, const std::string &options = "")
{
    const std::string f = scratchDir() + "/t.bmp";
    writeAll(f, bytes);
    return decodeFile(f, options, typeOf("BMP"));
}

TEST(KezBmp, HeaderSizesAndTopDown)
{
    struct Row {
        uint32_t size;
        bool topDown;
    } rows[] = {{12, false}, {16, false}, {40, false},  {40, true},  {52, false},
                {56, false}, {64, false}, {108, false}, {108, true}, {124, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE("header " + std::to_string(r.size) + (r.topDown ? " top-down" : ""));
        Spec s;
        s.headerSize = r.size;
        s.height = r.topDown ? -3 : 3;
        Decoded d = decodeBytes(bmp(s, direct24(5, 3, r.topDown)));
        EXPECT_EQ(d.bpp(), 24);
        expectPicture(d, 5, 3);
    }
}

// Palette images of every depth, with 3-byte (core) and 4-byte entries.
TEST(KezBmp, PaletteDepths)
{
    for (uint32_t size : {12u, 40u, 64u}) {
        for (int bpp : {1, 2, 4, 8}) {
            SCOPED_TRACE("header " + std::to_string(size) + " bpp " + std::to_string(bpp));
            const int w = 7, h = 3, n = 1 << bpp;
            std::vector<uint8_t> px;
            for (int r = 0; r < h; ++r) {
                std::vector<uint8_t> row((w * bpp + 31) / 32 * 4, 0);
                for (int x = 0; x < w; ++x) {
                    int idx = (x + 2 * (h - 1 - r)) % n;
                    int bit = x * bpp;
                    row[bit / 8] |= static_cast<uint8_t>(idx << (8 - bpp - bit % 8));
                }
                px.insert(px.end(), row.begin(), row.end());
            }
            Spec s;
            s.headerSize = size;
            s.width = w;
            s.height = h;
            s.bpp = bpp;
            s.colours = n;
            Decoded d = decodeBytes(bmp(s, px));
            ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
            EXPECT_EQ(d.bpp(), bpp == 2 ? 4 : bpp);
            auto rgba = toRgba16(d);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int idx = (x + 2 * y) % n;
                    const uint16_t *p = rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
                    EXPECT_EQ(p[0] >> 8, 10 * idx);
                    EXPECT_EQ(p[1] >> 8, 255 - 10 * idx);
                    EXPECT_EQ(p[2] >> 8, 3 * idx);
                }
        }
    }
}

// 16 and 32 bits with bit fields in the header (52, 56, 108) or after a
// 40-byte header (compression 3 and 6); default 5-5-5 for plain 16 bits.
TEST(KezBmp, BitFields)
{
    struct Row {
        const char *name;
        uint32_t size;
        int bpp;
        uint32_t compression;
        uint32_t masks[4];
        bool after;
        int lost; // low bits lost per channel (5 or 6 bit fields)
        int outBpp;
    } rows[] = {
        {"16 plain 555", 40, 16, 0, {0, 0, 0, 0}, false, 3, 24},
        {"16 565 after 40", 40, 16, 3, {0xf800, 0x07e0, 0x001f, 0}, true, 3, 24},
        {"16 565 in 52", 52, 16, 3, {0xf800, 0x07e0, 0x001f, 0}, false, 3, 24},
        {"16 4444 alpha in 56", 56, 16, 3, {0x0f00, 0x00f0, 0x000f, 0xf000}, false, 4, 32},
        {"16 1555 alpha after 40", 40, 16, 6, {0x7c00, 0x03e0, 0x001f, 0x8000}, true, 3, 32},
        {"32 plain", 40, 32, 0, {0, 0, 0, 0}, false, 0, 24},
        {"32 bgra in 108", 108, 32, 3, {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000}, false, 0, 32},
        {"32 rgb in 124", 124, 32, 3, {0x000000ff, 0x0000ff00, 0x00ff0000, 0}, false, 0, 24},
        {"32 10-bit fields", 40, 32, 3, {0x3ff00000, 0x000ffc00, 0x000003ff, 0}, true, 0, 24},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        uint32_t masks[4];
        std::copy(r.masks, r.masks + 4, masks);
        if (r.compression == 0) {
            // The fields implied by an uncompressed 16- or 32-bit file.
            masks[0] = r.bpp == 16 ? 0x7c00 : 0x00ff0000;
            masks[1] = r.bpp == 16 ? 0x03e0 : 0x0000ff00;
            masks[2] = r.bpp == 16 ? 0x001f : 0x000000ff;
            masks[3] = 0;
        }
        std::vector<uint8_t> px;
        const int w = 5, h = 3;
        for (int r2 = 0; r2 < h; ++r2) {
            for (int x = 0; x < w; ++x) {
                KezRgb c = colourAt(x, h - 1 - r2);
                uint32_t v = 0;
                const uint8_t ch[4] = {c.r, c.g, c.b, 0xff};
                for (int k = 0; k < 4; ++k) {
                    if (!masks[k])
                        continue;
                    int shift = __builtin_ctz(masks[k]);
                    int bits = __builtin_popcount(masks[k]);
                    uint32_t f = bits >= 8 ? static_cast<uint32_t>(ch[k]) << (bits - 8) : ch[k] >> (8 - bits);
                    v |= f << shift;
                }
                if (r.bpp == 16)
                    le16(px, v);
                else
                    le32(px, v);
            }
            while (px.size() % 4)
                px.push_back(0);
        }
        Spec s;
        s.headerSize = r.size;
        s.bpp = r.bpp;
        s.compression = r.compression;
        std::copy(masks, masks + 4, s.masks);
        s.masksAfterHeader = r.after;
        if (r.compression == 0)
            std::fill(s.masks, s.masks + 4, 0u);
        Decoded d = decodeBytes(bmp(s, px));
        EXPECT_EQ(d.bpp(), r.outBpp);
        expectPicture(d, w, h, r.lost);
        if (d.rc == 0 && d.bpp() == 32) {
            EXPECT_EQ(toRgba16(d)[3], 65535); // full alpha
        }
    }
}

// The 32-bit page of an RLE picture with skipped pixels, against a table of
// indices counted from the bottom row (-1: skipped, transparent black);
// palette entry i is (red 10 i, green 255 - 10 i, blue 3 i).
void expectRlePage(const Decoded &d, const std::vector<std::vector<int>> &rows)
{
    ASSERT_EQ(d.bpp(), 32);
    const size_t stride = strideOf(d.width(), 32);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t x = 0; x < rows[r].size(); ++x) {
            const int i = rows[r][x];
            const uint8_t *p = d.pixels.data() + r * stride + x * 4;
            const std::vector<int> got = {p[0], p[1], p[2], p[3]};
            const std::vector<int> want =
                i < 0 ? std::vector<int>{0, 0, 0, 0} : std::vector<int>{3 * i, 255 - 10 * i, 10 * i, 255};
            EXPECT_EQ(got, want) << "row " << r << " column " << x;
        }
}

TEST(KezBmp, Rle8WithDeltaAndAbsoluteRuns)
{
    // 6 x 3, bottom row first:
    //   row 0: run of 3 x index 1, absolute run 2 3 4 (padded), end of line
    //   row 1: delta (2, 1) to row 2 column 2: row 1 is skipped whole
    //   row 2: run 2 x index 5 from x = 2, end of bitmap
    // Skipped pixels are transparent, as browsers show them: a 32-bit page.
    const std::vector<uint8_t> rle = {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 2, 1, 2, 5, 0, 1};
    Spec s;
    s.width = 6;
    s.bpp = 8;
    s.compression = 1;
    s.colours = 8;
    Decoded d = decodeBytes(bmp(s, rle));
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    expectRlePage(d, {{1, 1, 1, 2, 3, 4}, {-1, -1, -1, -1, -1, -1}, {-1, -1, 5, 5, -1, -1}});
    // Stored top-down (negative height), the same runs fill the rows from
    // the top.
    s.height = -3;
    Decoded t = decodeBytes(bmp(s, rle));
    ASSERT_EQ(t.rc, 0) << Kez_err(t.rc);
    expectRlePage(t, {{-1, -1, 5, 5, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, 1, 2, 3, 4}});
}

// A colour count in the header is read whole even where the pixel data
// offset points inside the table (as browsers read it); the pixels come from
// that offset.
TEST(KezBmp, PixelOffsetInsideTheTableKeepsTheCountedColours)
{
    Spec s;
    s.width = 8;
    s.height = 1;
    s.bpp = 8;
    s.colours = 8;
    std::vector<uint8_t> v = bmp(s, {0, 1, 2, 3, 4, 5, 6, 7});
    const uint32_t off = v[10] | v[11] << 8;
    const uint32_t inside = off - 8; // the last two entries of the table
    v[10] = static_cast<uint8_t>(inside);
    v[11] = static_cast<uint8_t>(inside >> 8);
    Decoded d = decodeBytes(v);
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.bpp(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(d.palette[i].r, 10 * i) << i;
        EXPECT_EQ(d.palette[i].g, 255 - 10 * i) << i;
        EXPECT_EQ(d.palette[i].b, 3 * i) << i;
    }
    const std::vector<uint8_t> want(v.begin() + inside, v.begin() + inside + 8);
    EXPECT_EQ(std::vector<uint8_t>(d.pixels.begin(), d.pixels.begin() + 8), want);
}

// Every pixel put by the runs: the page keeps its indices (8 bits), top-down
// as well.
TEST(KezBmp, Rle8WithoutSkipsKeepsItsIndices)
{
    const std::vector<uint8_t> rle = {2, 7, 1, 3, 0, 0, 0, 3, 4, 5, 6, 0, 0, 1};
    Spec s;
    s.width = 3;
    s.height = 2;
    s.bpp = 8;
    s.compression = 1;
    s.colours = 8;
    for (int32_t height : {2, -2}) {
        s.height = height;
        Decoded d = decodeBytes(bmp(s, rle));
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        ASSERT_EQ(d.bpp(), 8);
        const uint8_t bottom[3] = {7, 7, 3}, top[3] = {4, 5, 6};
        const uint8_t *first = height > 0 ? bottom : top, *second = height > 0 ? top : bottom;
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(d.pixels[x], first[x]) << height;
            EXPECT_EQ(d.pixels[4 + x], second[x]) << height;
        }
    }
}

TEST(KezBmp, Rle4WithDeltaAndAbsoluteRuns)
{
    // 7 x 2: row 0: run of 3 alternating 1,2; absolute 3,4,5,6 (2 bytes, even);
    // end of line; row 1: delta (1, 0), run of 2 x 7, end of bitmap.
    const std::vector<uint8_t> rle = {3, 0x12, 0, 4, 0x34, 0x56, 0, 0, 0, 2, 1, 0, 2, 0x77, 0, 1};
    Spec s;
    s.width = 7;
    s.height = 2;
    s.bpp = 4;
    s.compression = 2;
    s.colours = 16;
    Decoded d = decodeBytes(bmp(s, rle));
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    expectRlePage(d, {{1, 2, 1, 3, 4, 5, 6}, {-1, 7, 7, -1, -1, -1, -1}});
}

TEST(KezBmp, RleRunsOutsideThePictureAreDropped)
{
    // Run of 200 pixels in a 4-wide row, delta far below: no overrun, and
    // the second row is skipped.
    const std::vector<uint8_t> rle = {200, 9, 0, 2, 255, 255, 5, 1, 0, 1};
    Spec s;
    s.width = 4;
    s.height = 2;
    s.bpp = 8;
    s.compression = 1;
    s.colours = 16;
    Decoded d = decodeBytes(bmp(s, rle));
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    expectRlePage(d, {{9, 9, 9, 9}, {-1, -1, -1, -1}});
}

// The planes field is not looked at, as browsers and Pillow do not: a file
// with 0 or 3 planes reads like the one with 1.
TEST(KezBmp, PlanesOtherThanOneAreIgnored)
{
    Spec s;
    s.width = 5;
    s.height = 3;
    const std::vector<uint8_t> good = bmp(s, direct24(5, 3, false));
    const Decoded want = decodeBytes(good);
    ASSERT_EQ(want.rc, 0);
    for (uint8_t planes : {0, 3, 255}) {
        std::vector<uint8_t> b = good;
        b[26] = planes;
        const Decoded d = decodeBytes(b);
        ASSERT_EQ(d.rc, 0) << int(planes) << ": " << Kez_err(d.rc);
        EXPECT_EQ(d.pixels, want.pixels);
    }
}

// An OS/2 bitmap array with two images of different sizes.
TEST(KezBmp, Os2BitmapArray)
{
    Spec a;
    a.headerSize = 12;
    a.width = 5;
    a.height = 3;
    a.base = 14;
    std::vector<uint8_t> first = bmp(a, direct24(5, 3, false));
    Spec b;
    b.headerSize = 64;
    b.width = 3;
    b.height = 2;
    const uint32_t second = static_cast<uint32_t>(14 + first.size());
    b.base = second + 14;
    std::vector<uint8_t> secondImage = bmp(b, direct24(3, 2, false));
    std::vector<uint8_t> file = {'B', 'A'};
    le32(file, 14);
    le32(file, second);
    le16(file, 0);
    le16(file, 0);
    file.insert(file.end(), first.begin(), first.end());
    file.insert(file.end(), {'B', 'A'});
    le32(file, 14);
    le32(file, 0);
    le16(file, 0);
    le16(file, 0);
    file.insert(file.end(), secondImage.begin(), secondImage.end());
    const std::string f = scratchDir() + "/array.bmp";
    writeAll(f, file);
    int h = Kez_io_open(f.c_str(), KEZ_IO_READ);
    int count = 0;
    ASSERT_EQ(kez_read_imgcount(f.c_str(), h, -1, &count), 0);
    Kez_io_close(h);
    EXPECT_EQ(count, 2);
    expectPicture(decodeFile(f, ""), 5, 3);
    expectPicture(decodeFile(f, "index=1"), 3, 2);
    EXPECT_EQ(decodeFile(f, "index=2").rc, KEZ_ERR_NOINDEX);

    // A chain that points backwards is refused, not followed for ever.
    const size_t next = 14 + first.size() + 6; // "next" field of element 2
    std::vector<uint8_t> cyclic = file;
    cyclic[next] = 0x0e; // element 2 -> offset 14 (inside element 1): backwards
    writeAll(f, cyclic);
    h = Kez_io_open(f.c_str(), KEZ_IO_READ);
    EXPECT_EQ(kez_read_imgcount(f.c_str(), h, -1, &count), KEZ_ERR_BADHEADER);
    Kez_io_close(h);
}

TEST(KezBmp, RefusedVariants)
{
    struct Row {
        const char *name;
        Spec spec;
        int rc;
    } rows[] = {
        {"jpeg inside",
         [] {
             Spec s;
             s.compression = 4;
             return s;
         }(),
         KEZ_ERR_UNSUPPORTED},
        {"png inside",
         [] {
             Spec s;
             s.compression = 5;
             return s;
         }(),
         KEZ_ERR_UNSUPPORTED},
        {"OS/2 Huffman",
         [] {
             Spec s;
             s.headerSize = 64;
             s.bpp = 1;
             s.compression = 3;
             s.colours = 2;
             return s;
         }(),
         KEZ_ERR_UNSUPPORTED},
        {"rle8 at 24 bits",
         [] {
             Spec s;
             s.compression = 1;
             return s;
         }(),
         KEZ_ERR_BADHEADER},
        {"depth 7",
         [] {
             Spec s;
             s.bpp = 7;
             return s;
         }(),
         KEZ_ERR_BADHEADER},
        {"split mask",
         [] {
             Spec s;
             s.bpp = 16;
             s.compression = 3;
             s.masksAfterHeader = true;
             s.masks[0] = 0xf0f0;
             s.masks[1] = 0x0f00;
             s.masks[2] = 0x000f;
             return s;
         }(),
         KEZ_ERR_BADHEADER},
        {"header size 200",
         [] {
             Spec s;
             s.headerSize = 200;
             return s;
         }(),
         KEZ_ERR_BADHEADER},
    };
    for (const Row &r : rows) {
        Decoded d = decodeBytes(bmp(r.spec, direct24(5, 3, false)));
        EXPECT_EQ(d.rc, r.rc) << r.name;
    }
}

} // namespace

// A DIB as the clipboard holds it: a bitmap file without its 14-byte file
// header. Fixtures are ImageMagick's bitmaps with that header cut off, in
// the three Windows header sizes; they read by content and as .dib like the
// whole file that ImageMagick itself decodes.
TEST(KezBmpDib, WithoutFileHeaderReadsByContentAndByName)
{
    KEZT_NEED_TOOL("convert");
    const std::string dir = scratchDir();
    const struct {
        const char *name;
        const char *args;   // ImageMagick options for the source picture
        const char *prefix; // BMP3 (40-byte header), BMP (124, or as defined)
    } cases[] = {
        {"pal8_40", "-colors 200 -type Palette", "BMP3"},
        {"pal4_40", "-colors 12 -type Palette", "BMP3"},
        {"mono_40", "-monochrome", "BMP3"},
        {"rgb24_40", "-type TrueColor", "BMP3"},
        // ImageMagick writes no 108-byte header: the 124-byte one cut to it.
        {"rgb24_108", "-type TrueColor", "BMP"},
        {"rgba32_124", "-alpha on -channel A -evaluate set 60% +channel -type TrueColorAlpha", "BMP"},
        {"pal8_124", "-colors 100 -type Palette", "BMP"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = dir + "/" + c.name + ".bmp";
        ASSERT_TRUE(run(std::string("convert -size 23x7 plasma:fractal -seed 4 ") + c.args + " " + c.prefix +
                        ":" + whole));
        const Reference ref = magickDecode(whole);
        ASSERT_TRUE(ref.ok);
        std::vector<uint8_t> bytes = readAll(whole);
        ASSERT_GT(bytes.size(), 14u);
        bytes.erase(bytes.begin(), bytes.begin() + 14);
        if (std::string(c.name).ends_with("_108")) {
            ASSERT_EQ(bytes[0], 124);
            bytes[0] = 108;
            bytes.erase(bytes.begin() + 108, bytes.begin() + 124);
        }
        const std::string dib = dir + "/" + c.name + ".dib", other = dir + "/" + c.name + ".bin";
        writeAll(dib, bytes);
        writeAll(other, bytes);
        int byName = -1;
        ASSERT_EQ(Kez_guess_filetype(dib.c_str(), &byName), 0);
        ASSERT_EQ(byName, typeOf("BMP"));
        for (const auto &[file, type] : {std::pair{dib, byName}, std::pair{other, -1}}) {
            Decoded d = decodeFile(file, "", type);
            ASSERT_EQ(d.rc, 0) << file << ": " << Kez_err(d.rc) << " at step " << d.step;
            EXPECT_EQ(d.type, typeOf("BMP"));
            ASSERT_EQ(d.width(), ref.width);
            ASSERT_EQ(d.height(), ref.height);
            EXPECT_EQ(maxDiff(toRgba16(d), ref.rgba, d.bpp() == 32), 0) << file;
        }
    }
}

// The name decides for headers that the content check leaves alone (the
// OS/2 core header) and the content check refuses headers with implausible
// fields, so that other files are not taken for DIBs.
TEST(KezBmpDib, ContentCheckIsStrict)
{
    Spec core;
    core.headerSize = 12;
    core.width = 3;
    core.height = 2;
    core.bpp = 8;
    core.colours = 256;
    std::vector<uint8_t> file = bmp(core, std::vector<uint8_t>(8, 7));
    file.erase(file.begin(), file.begin() + 14);
    const std::string dir = scratchDir();
    writeAll(dir + "/core.dib", file);
    Decoded d = decodeFile(dir + "/core.dib", "", typeOf("BMP"));
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.width(), 3);
    EXPECT_EQ(d.palette[7].r, 70); // entry i is (10 i, 255 - 10 i, 3 i)
    EXPECT_EQ(decodeFile(dir + "/core.dib", "", -1).rc, KEZ_ERR_UNKNOWNTYPE);
    writeAll(dir + "/core.bin", file);
    EXPECT_EQ(decodeFile(dir + "/core.bin", "", typeOf("BMP")).rc, KEZ_ERR_BADMAGIC);

    // A good 40-byte DIB, then one field at a time spoilt.
    Spec good;
    good.width = 4;
    good.height = 2;
    good.bpp = 24;
    std::vector<uint8_t> base = bmp(good, std::vector<uint8_t>(24, 0x40));
    base.erase(base.begin(), base.begin() + 14);
    writeAll(dir + "/good.bin", base);
    ASSERT_EQ(decodeFile(dir + "/good.bin", "", -1).rc, 0);
    const struct {
        const char *what;
        size_t at;
        uint32_t value;
    } spoilt[] = {
        {"header size 64", 0, 64},
        {"width 0", 4, 0},
        {"height 0", 8, 0},
        {"two planes", 12, 0x180002},
        {"3 bits", 14, 3},
        {"JPEG data", 16, 4},
        {"RLE8 at 24 bits", 16, 1},
        {"2 colours at 24 bits", 32, 300},
        {"huge resolution", 24, 0x7fffffff},
        {"image size too small", 20, 5},
    };
    for (const auto &s : spoilt) {
        std::vector<uint8_t> b = base;
        for (int i = 0; i < 4; ++i)
            b[s.at + i] = static_cast<uint8_t>(s.value >> (8 * i));
        writeAll(dir + "/spoilt.bin", b);
        EXPECT_EQ(decodeFile(dir + "/spoilt.bin", "", -1).rc, KEZ_ERR_UNKNOWNTYPE) << s.what;
    }

    // Random bytes behind a plausible header size are no DIB.
    Rng rng(17);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> b(200);
        for (uint8_t &v : b)
            v = static_cast<uint8_t>(rng.next());
        const uint32_t sizes[] = {40, 108, 124};
        const uint32_t hsize = sizes[round % 3];
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<uint8_t>(hsize >> (8 * i));
        // Half of them with one plane, so that more than the size is tried.
        if (round % 2) {
            b[12] = 1;
            b[13] = 0;
        }
        writeAll(dir + "/random.bin", b);
        ASSERT_NE(decodeFile(dir + "/random.bin", "", -1).type, typeOf("BMP")) << round;
    }
}

namespace {

// Against Pillow (Debian's python3-pil): top-down RLE8 and RLE4 and a file
// with 3 planes. (Pillow 9.4 is no reference for RLE files with skips: it
// shows skipped pixels in index 0's colour and loses the run after a delta
// that moves up a row, which headless Chromium draws where it is here; nor
// for RLE4 absolute runs of an odd length, which it refuses.)
TEST(KezBmpLenient, LikePillow)
{
    if (!run("/usr/bin/python3 -c 'import PIL'"))
        GTEST_SKIP() << "Pillow (python3-pil) is missing";
    Spec rle8;
    rle8.width = 3;
    rle8.height = -2;
    rle8.bpp = 8;
    rle8.compression = 1;
    rle8.colours = 8;
    Spec rle4 = rle8;
    rle4.bpp = 4;
    rle4.compression = 2;
    rle4.colours = 16;
    Spec planes;
    planes.width = 5;
    planes.height = 3;
    std::vector<uint8_t> threePlanes = bmp(planes, direct24(5, 3, false));
    threePlanes[26] = 3;
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"topdown_rle8", bmp(rle8, {2, 7, 1, 3, 0, 0, 0, 3, 4, 5, 6, 0, 0, 1})},
        {"topdown_rle4", bmp(rle4, {3, 0x12, 0, 0, 3, 0x34, 0, 1})},
        {"three_planes", threePlanes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = scratchFile(std::string(c.name) + ".bmp");
        writeAll(f, c.bytes);
        ASSERT_TRUE(run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + f +
                        "').convert('RGB').save('" + f + ".ppm')\""));
        const Decoded pil = decodeFile(f + ".ppm");
        ASSERT_EQ(pil.rc, 0);
        const Decoded d = decodeFile(f);
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        const Rgba ours = d.rgba(), theirs = pil.rgba();
        ASSERT_EQ(ours.width, theirs.width);
        ASSERT_EQ(ours.height, theirs.height);
        EXPECT_EQ(ours, theirs);
    }
}

} // namespace
