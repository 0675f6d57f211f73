#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kezt;

namespace {

int spr()
{
    return typeOf("SPR");
}

void put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Sprite {
    uint32_t words, rows, firstBit, lastBit, mode;
    Bytes palette; // entries of 8 bytes
    Bytes image;
    Bytes mask; // empty: none
};

// A sprite file (area minus its first word) holding the sprites in order.
Bytes spriteFile(const std::vector<Sprite> &sprites)
{
    Bytes body;
    for (const Sprite &s : sprites) {
        Bytes sp;
        uint32_t imageOff = 44 + static_cast<uint32_t>(s.palette.size());
        uint32_t maskOff = s.mask.empty() ? imageOff : imageOff + static_cast<uint32_t>(s.image.size());
        put32(sp, static_cast<uint32_t>(44 + s.palette.size() + s.image.size() + s.mask.size()));
        const char name[12] = "sprite";
        sp.insert(sp.end(), name, name + 12);
        for (uint32_t v : {s.words - 1, s.rows - 1, s.firstBit, s.lastBit, imageOff, maskOff, s.mode})
            put32(sp, v);
        sp.insert(sp.end(), s.palette.begin(), s.palette.end());
        sp.insert(sp.end(), s.image.begin(), s.image.end());
        sp.insert(sp.end(), s.mask.begin(), s.mask.end());
        body.insert(body.end(), sp.begin(), sp.end());
    }
    Bytes f;
    put32(f, static_cast<uint32_t>(sprites.size()));
    put32(f, 16);
    put32(f, static_cast<uint32_t>(12 + body.size() + 4));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

uint32_t modeWord(unsigned type, bool wide = false)
{
    return (wide ? 0x80000000u : 0) | type << 27 | 90u << 14 | 90u << 1 | 1u;
}

Bytes paletteEntry(uint8_t r, uint8_t g, uint8_t b)
{
    Bytes e;
    put32(e, static_cast<uint32_t>(r) << 8 | static_cast<uint32_t>(g) << 16 | static_cast<uint32_t>(b) << 24);
    put32(e, 0);
    return e;
}

TEST(Spr, SeveralSpritesOldModesPalettesAndDefaults)
{
    // Sprite 0: mode 12 (4 bits), 3 pixels (first bit 0, last bit 11), a
    // 16-entry palette; pixel values 1, 2, 15, least significant first.
    Sprite a{1, 1, 0, 11, 12, {}, {0x21, 0x0f, 0, 0}, {}};
    for (int i = 0; i < 16; ++i) {
        Bytes e = paletteEntry(static_cast<uint8_t>(i * 16), 0, static_cast<uint8_t>(255 - i));
        a.palette.insert(a.palette.end(), e.begin(), e.end());
    }
    // Sprite 1: mode 28 (8 bits), no palette: the default 256-colour set;
    // left wastage of 8 bits skips the first byte.
    Sprite b{1, 2, 8, 31, 28, {}, {0x99, 0x00, 0xff, 0x11, 0x99, 0x2c, 0x2c, 0x2c}, {}};
    Bytes f = spriteFile({a, b});
    std::string file = scratchFile("two.spr");
    writeAll(file, f);
    int count = 0;
    ASSERT_EQ(imageCount(file, spr(), count), 0);
    EXPECT_EQ(count, 2);

    Decoded d0 = decodeFile(file, {}, spr());
    ASSERT_EQ(d0.rc, 0) << Kez_err(d0.rc);
    EXPECT_EQ(d0.header.width, 3);
    EXPECT_EQ(d0.header.bpp, 4);
    EXPECT_EQ(d0.rgba().px, (Bytes{16, 0, 254, 255, 32, 0, 253, 255, 240, 0, 240, 255}));

    Decoded d1 = decodeFile(file, "index=1", spr());
    ASSERT_EQ(d1.rc, 0) << Kez_err(d1.rc);
    EXPECT_EQ(d1.header.width, 3);
    EXPECT_EQ(d1.header.height, 2);
    ASSERT_EQ(d1.header.bpp, 8);
    // 0x00 is black, 0xff white, 0x11: tint 1, red bit 4 -> R = (8|0|1) * 17;
    // 0x2c: tint 0 with the second bit of each channel -> 0x44 grey.
    EXPECT_EQ(d1.rgba().px, (Bytes{0,    0,    0,    255, 255,  255,  255,  255, 153,  17,   17,   255,
                                   0x44, 0x44, 0x44, 255, 0x44, 0x44, 0x44, 255, 0x44, 0x44, 0x44, 255}));
    EXPECT_EQ(decodeFile(file, "index=2", spr()).rc, KEZ_ERR_NOINDEX);
}

TEST(Spr, DirectColourDepthsAndMasks)
{
    // 32 bits (R G B X), 2 pixels, with a 1-bit mask hiding the second.
    Sprite c32{2, 1, 0, 31, modeWord(6), {}, {10, 20, 30, 0, 40, 50, 60, 0}, {0x01, 0, 0, 0}};
    // 16 bits: bits 0-4 red, 5-9 green, 10-14 blue.
    Sprite c16{1, 1, 0, 31, modeWord(5), {}, {0x1f, 0x00, 0x00, 0x7c}, {}};
    // 24 bits packed, with a wide (8-bit) mask.
    Sprite c24{2, 1, 0, 15, modeWord(8, true), {}, {1, 2, 3, 4, 5, 6, 0, 0}, {0x80, 0xff, 0, 0}};
    // CMYK: pure cyan and 50% black.
    Sprite cmyk{2, 1, 0, 31, modeWord(7), {}, {255, 0, 0, 0, 0, 0, 0, 128}, {}};
    Bytes f = spriteFile({c32, c16, c24, cmyk});
    std::string file = scratchFile("direct.spr");
    writeAll(file, f);
    Decoded d = decodeFile(file, {}, spr());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 32);
    EXPECT_EQ(d.rgba().px, (Bytes{10, 20, 30, 255, 40, 50, 60, 0}));
    Decoded e = decodeFile(file, "index=1", spr());
    ASSERT_EQ(e.rc, 0);
    ASSERT_EQ(e.header.bpp, 24);
    EXPECT_EQ(e.rgba().px, (Bytes{255, 0, 0, 255, 0, 0, 255, 255}));
    Decoded g = decodeFile(file, "index=2", spr());
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.header.width, 2);
    EXPECT_EQ(g.rgba().px, (Bytes{1, 2, 3, 0x80, 4, 5, 6, 0xff}));
    Decoded k = decodeFile(file, "index=3", spr());
    ASSERT_EQ(k.rc, 0);
    EXPECT_EQ(k.rgba().px, (Bytes{0, 255, 255, 255, 127, 127, 127, 255}));
}

TEST(Spr, OldStyleMaskHasTheImageDepth)
{
    // Mode 25 (1 bit), 3 pixels 1 0 1, mask 1 1 0: the third is transparent.
    Sprite m{1, 1, 0, 2, 25, {}, {0x05, 0, 0, 0}, {0x03, 0, 0, 0}};
    Decoded d = decodeBytes(spriteFile({m}), {}, spr());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 32);
    EXPECT_EQ(d.rgba().px, (Bytes{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0}));
}

TEST(Spr, HostileInputs)
{
    Sprite a{2, 3, 0, 31, 28, {}, Bytes(24, 7), Bytes(24, 0xff)};
    Bytes good = spriteFile({a, a});
    ASSERT_EQ(decodeBytes(good, {}, spr()).rc, 0);
    // The first sprite needs the area header and its own 92 bytes only.
    EXPECT_EQ(hostileRounds(good, spr(), 12 + 92), 0);
    EXPECT_EQ(hostileRounds(good, spr(), good.size(), "index=1"), 0);
    // A sprite claiming a huge size inside a small file.
    Sprite big{0x10000, 0x10000, 0, 31, 28, {}, Bytes(8, 0), {}};
    int rc = decodeBytes(spriteFile({big}), {}, spr()).rc;
    EXPECT_TRUE(rc == KEZ_ERR_TRUNCATED || rc == KEZ_ERR_TOOLARGE) << rc;
    // A first-sprite offset near 2^32 must not wrap around in recognition
    // (found by the fuzzer).
    Bytes wrap = {0x00, 0x2a, 0x0a, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x81};
    wrap.resize(64, 0);
    EXPECT_NE(decodeBytes(wrap).rc, 0);
    EXPECT_NE(decodeBytes(wrap, {}, spr()).rc, 0);
    // A text mode is not a picture.
    Sprite text{1, 1, 0, 31, 3, {}, Bytes(4, 0), {}};
    EXPECT_EQ(decodeBytes(spriteFile({text}), {}, spr()).rc, KEZ_ERR_UNSUPPORTED);
}

} // namespace
