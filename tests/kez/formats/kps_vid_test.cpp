/*
 * Tests the KPS and VID readers and writers, mostly on byte arrays assembled here. kpsFile and
 * vidFile put a header before the given data without checking that the two agree, so a test can
 * make size fields and data length contradict each other. VID colours are checked with expectRgb,
 * a second implementation of the conversion. The round trips use the library's own writers: KPS
 * must come back exactly, VID only within a tolerance.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace kezt;

namespace {

int kps()
{
    return typeOf("KPS");
}
int vid()
{
    return typeOf("VID");
}

// The height field comes before the width, both low byte first. Zeros fill the header to 32 bytes,
// where the pixels start.
Bytes kpsFile(int w, int hField, const Bytes &pixels)
{
    Bytes b = {'D',
               'F',
               'I',
               'M',
               'A',
               'G',
               '0',
               '0',
               static_cast<uint8_t>(hField),
               static_cast<uint8_t>(hField >> 8),
               static_cast<uint8_t>(w),
               static_cast<uint8_t>(w >> 8),
               1,
               0,
               0,
               0};
    b.resize(32, 0);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(Kps, RowsComeFromTheDataLengthAndIndicesAreGrey)
{
    // Header says 1 row; the data holds 3 rows of 2 pixels.
    Decoded d = decodeBytes(kpsFile(2, 1, {0, 255, 10, 20, 30, 40}), {}, kps());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.width, 2);
    EXPECT_EQ(d.header.height, 3);
    ASSERT_EQ(d.header.bpp, 8);
    Rgba got = d.rgba();
    const uint8_t want[] = {0, 255, 10, 20, 30, 40};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(got.px[i * 4 + 1], want[i]) << i;
    // A partial last row is dropped.
    Decoded e = decodeBytes(kpsFile(2, 2, {1, 2, 3}), {}, kps());
    // Three bytes at width 2 hold one full row, although the header claims two.
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.header.height, 1);
}

TEST(Kps, RoundTripAndHostileInputs)
{
    Rgba src = noisePicture(13, 7, 2);
    // The file keeps one index per pixel and reads back as grey, so the source must be grey for an
    // exact comparison.
    for (size_t i = 0; i < src.px.size(); i += 4)
        src.px[i + 1] = src.px[i + 2] = src.px[i];
    KezRgb pal[256];
    for (int i = 0; i < 256; ++i)
        pal[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    // Page rows are padded to four bytes, 13 becoming 16, and stored bottom-up: picture row 0 goes
    // to offset 6 * 16 = 96.
    Bytes page(16 * 7, 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            page[(6 - y) * 16 + x] = src.px[(static_cast<size_t>(y) * 13 + x) * 4];
    std::string f = scratchFile("round.kps");
    ASSERT_EQ(encode(f, kps(), 13, 7, 8, pal, page), 0);
    Decoded d = decodeFile(f, {}, kps());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.rgba(), src);
    // Rows in the file carry no padding, unlike those of the page: 32 + 91 = 123 bytes.
    EXPECT_EQ(readAll(f).size(), 32u + 13 * 7);
    EXPECT_EQ(decodeFile(f).rc, 0);

    Bytes good = readAll(f);
    // Any prefix holding one full row decodes; shorter ones must not.
    EXPECT_EQ(hostileRounds(good, kps(), 32 + 13), 0);
    // A zero width is a header error, while a valid width with less than one row of data counts as
    // truncation.
    EXPECT_EQ(decodeBytes(kpsFile(0, 5, {1, 2}), {}, kps()).rc, KEZ_ERR_BADHEADER);
    EXPECT_EQ(decodeBytes(kpsFile(100, 5, {1, 2}), {}, kps()).rc, KEZ_ERR_TRUNCATED);
}

void put16(Bytes &b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Copies exactly six characters of magic, so a shorter string must not be passed. Zeros follow up
// to byte 12, then width and height, and the data starts at byte 16.
Bytes vidFile(const char *magic, int w, int h, const Bytes &data)
{
    Bytes b(magic, magic + 6);
    b.resize(12, 0);
    put16(b, static_cast<unsigned>(w));
    put16(b, static_cast<unsigned>(h));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The conversion of the notes, written out independently of the reader.
void expectRgb(const uint8_t *px, int y, int u, int v)
{
    auto c = [](int x) { return std::clamp(x, 0, 255); };
    // Red and blue are clamped before green is derived from them, so the order matters. For y =
    // 100, u = -20, v = 36: b = 100 - 35 = 65, r = 100 + 50 = 150, g = 170 - 76 - 12 = 82.
    const int b = c(y + u * 226 / 127), r = c(y + v * 179 / 127);
    const int g = c(((218 * y) >> 7) - ((65 * r) >> 7) - ((25 * b) >> 7));
    EXPECT_EQ(px[0], r);
    EXPECT_EQ(px[1], g);
    EXPECT_EQ(px[2], b);
}

TEST(Vid, Yuv12cBitLayout)
{
    // Y0..Y3 = 100, 60, 200, 30 (7-bit values 50, 30, 100, 15); U = -20
    // (0xEC), V = 36 (0x24), placed bit by bit as the layout describes.
    const unsigned y[4] = {100, 60, 200, 30}, u = 0xec, v = 0x24;
    // Three 16-bit words carry four pixels: seven bits for each Y and for the shared U and V, 42
    // bits in all. Bit 0 of each value is not stored, so the values above are even and lose
    // nothing.
    unsigned w0 = 0, w1 = 0, w2 = 0;
    auto bit = [](unsigned value, int b) { return (value >> b) & 1u; };
    w0 |= bit(u, 7) << 15 | bit(u, 6) << 14 | bit(v, 7) << 13 | bit(v, 6) << 12;
    for (int b = 7; b >= 1; --b)
        w0 |= bit(y[0], b) << (b + 4);
    w0 |= bit(u, 5) << 3 | bit(u, 4) << 2 | bit(v, 5) << 1 | bit(v, 4);
    for (int b = 7; b >= 1; --b)
        w1 |= bit(y[1], b) << (b + 8);
    w1 |= bit(u, 3) << 7 | bit(u, 2) << 6 | bit(v, 3) << 5 | bit(v, 2) << 4;
    for (int b = 7; b >= 4; --b)
        w1 |= bit(y[2], b) << (b - 4);
    // The third Y straddles two words. For 200, binary 11001000, the upper bits 1100 end w1 and
    // the bits 100 start w2.
    for (int b = 3; b >= 1; --b)
        w2 |= bit(y[2], b) << (b + 12);
    w2 |= bit(u, 1) << 11 | bit(v, 1) << 9;
    for (int b = 7; b >= 1; --b)
        w2 |= bit(y[3], b) << b;
    Bytes data;
    put16(data, w0);
    put16(data, w1);
    put16(data, w2);
    Decoded d = decodeBytes(vidFile("YUV12C", 4, 1, data), {}, vid());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 24);
    Rgba got = d.rgba();
    for (int k = 0; k < 4; ++k)
        expectRgb(&got.px[k * 4], static_cast<int>(y[k]), -20, 36);
}

TEST(Vid, Yuv16cBiasedChroma)
{
    // The bytes run Y, U, Y, V, and both pixels share the chroma. It is stored with 128 added, so
    // 138 means 10 and 98 means -30.
    Decoded d = decodeBytes(vidFile("YUV16C", 2, 1, {90, 128 + 10, 150, 128 - 30}), {}, vid());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    Rgba got = d.rgba();
    expectRgb(&got.px[0], 90, 10, -30);
    expectRgb(&got.px[4], 150, 10, -30);
}

TEST(Vid, RoundTripKeepsFlatColoursClose)
{
    // Flat colour blocks of 4 pixels: chroma is shared by four pixels and
    // stored in 7 bits, so only flat areas come back close.
    const int w = 16, h = 4;
    Rgba src{w, h, Bytes(static_cast<size_t>(w) * h * 4, 255)};
    const uint8_t colours[4][3] = {{200, 60, 40}, {40, 160, 90}, {128, 128, 128}, {30, 40, 200}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::copy(colours[x / 4], colours[x / 4] + 3,
                      src.px.begin() + (static_cast<size_t>(y) * w + x) * 4);
    std::string f = scratchFile("round.vid");
    ASSERT_EQ(encode(f, vid(), w, h, 24, nullptr, pageFromRgba(src, 24)), 0);
    // Each row of 16 pixels is four groups of 6 bytes, so four rows take 96 bytes after the
    // 16-byte header.
    EXPECT_EQ(readAll(f).size(), 16u + 4 * 6 * 4);
    Decoded d = decodeFile(f, {}, vid());
    ASSERT_EQ(d.rc, 0);
    Rgba got = d.rgba();
    int worst = 0;
    for (size_t i = 0; i < got.px.size(); ++i)
        worst = std::max(worst, std::abs(got.px[i] - src.px[i]));
    EXPECT_LE(worst, 16);
}

TEST(Vid, HostileInputs)
{
    Bytes good = vidFile("YUV12C", 8, 2, Bytes(24, 0x5a));
    ASSERT_EQ(decodeBytes(good, {}, vid()).rc, 0);
    // The 8 x 2 picture needs exactly the 24 data bytes given, so no byte at the end is spare.
    EXPECT_EQ(hostileRounds(good, vid(), good.size()), 0);
    EXPECT_EQ(decodeBytes(vidFile("YUV12C", 0xffff, 0xffff, Bytes(6, 0)), {}, vid()).rc, KEZ_ERR_TRUNCATED);
    EXPECT_EQ(decodeBytes(vidFile("YUV12C", 0, 1, Bytes(6, 0)), {}, vid()).rc, KEZ_ERR_BADHEADER);
}

} // namespace
