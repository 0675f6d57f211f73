#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace kezt;

namespace {

int iff()
{
    return typeOf("IFF");
}

struct ToolCase {
    const char *name;
    const char *command;
    int colours; // 0: truecolour source
    int bpp;
    bool exact;        // the file keeps the source pixels (HAM does not)
    int tolerance = 0; // largest difference from ilbmtoppm where not exact
};

class IffTool : public ::testing::TestWithParam<ToolCase> {};

// Files of netpbm's ppmtoilbm decode to what ilbmtoppm makes of them (and to
// the source where the variant is lossless).
TEST_P(IffTool, DecodesLikeIlbmtoppm)
{
    const ToolCase &c = GetParam();
    Rgba src = noisePicture(35, 14, 29, c.colours);
    std::string in = scratchFile(std::string(c.name) + ".ppm"),
                out = scratchFile(std::string(c.name) + ".iff");
    writePpm(in, src);
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, c.command, in.c_str(), out.c_str());
    ASSERT_TRUE(run(cmd)) << cmd;
    Decoded d = decodeFile(out, {}, iff());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, c.bpp);
    ASSERT_TRUE(run("ilbmtoppm " + out + " > " + out + ".ppm"));
    Rgba ref = rgba8(readPnm(out + ".ppm"));
    if (c.exact) {
        EXPECT_EQ(d.rgba(), ref);
        EXPECT_EQ(d.rgba(), src);
    } else {
        // ilbmtoppm widens HAM6's 4-bit values with a scale of its own (13
        // becomes 211, not 13 * 17 = 221); the held and replaced channels
        // must still agree closely everywhere. HAM8 keeps the two low bits
        // of the held colour on both sides, so it agrees exactly.
        Rgba got = d.rgba();
        ASSERT_EQ(got.px.size(), ref.px.size());
        int worst = 0;
        for (size_t i = 0; i < got.px.size(); ++i)
            worst = std::max(worst, std::abs(got.px[i] - ref.px[i]));
        EXPECT_LE(worst, c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, IffTool,
    ::testing::Values(ToolCase{"planes1", "ppmtoilbm %s > %s", 2, 1, true},
                      ToolCase{"planes3", "ppmtoilbm -nocompress %s > %s", 8, 4, true},
                      ToolCase{"planes4", "ppmtoilbm %s > %s", 16, 4, true},
                      ToolCase{"planes7", "ppmtoilbm -maxplanes 8 -fixplanes 7 %s > %s", 100, 8, true},
                      ToolCase{"planes8", "ppmtoilbm -maxplanes 8 -compress %s > %s", 250, 8, true},
                      ToolCase{"deep24", "ppmtoilbm -24force %s > %s", 0, 24, true},
                      ToolCase{"ham6", "ppmtoilbm -hamforce -ham6 %s > %s", 0, 24, false, 12},
                      ToolCase{"ham8", "ppmtoilbm -hamforce -ham8 %s > %s", 0, 24, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A FORM with the given chunks (each: id, data).
Bytes form(const char *type, std::initializer_list<std::pair<const char *, Bytes>> chunks)
{
    Bytes body(type, type + 4);
    for (auto &[id, data] : chunks) {
        body.insert(body.end(), id, id + 4);
        uint32_t n = static_cast<uint32_t>(data.size());
        body.insert(body.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        body.insert(body.end(), data.begin(), data.end());
        if (n & 1)
            body.push_back(0);
    }
    Bytes f = {'F', 'O', 'R', 'M'};
    uint32_t n = static_cast<uint32_t>(body.size());
    f.insert(f.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes bmhd(int w, int h, int planes, int masking, int compression, int transparent = 0, uint8_t flags = 0x80)
{
    Bytes b(20, 0);
    b[0] = static_cast<uint8_t>(w >> 8);
    b[1] = static_cast<uint8_t>(w);
    b[2] = static_cast<uint8_t>(h >> 8);
    b[3] = static_cast<uint8_t>(h);
    b[8] = static_cast<uint8_t>(planes);
    b[9] = static_cast<uint8_t>(masking);
    b[10] = static_cast<uint8_t>(compression);
    b[11] = flags;
    b[12] = static_cast<uint8_t>(transparent >> 8);
    b[13] = static_cast<uint8_t>(transparent);
    return b;
}

Bytes cmap(int entries)
{
    Bytes c;
    for (int i = 0; i < entries; ++i)
        c.insert(c.end(),
                 {static_cast<uint8_t>(i * 8), static_cast<uint8_t>(200 - i), static_cast<uint8_t>(i * 4)});
    return c;
}

TEST(Iff, ExtraHalfBrite)
{
    // 2 x 1, six planes, EHB: pixel 0 = index 3, pixel 1 = index 35 (half of 3).
    Bytes body;
    for (int p = 0; p < 6; ++p) {
        unsigned a = (3 >> p) & 1, b = (35 >> p) & 1;
        body.push_back(static_cast<uint8_t>(a << 7 | b << 6));
        body.push_back(0);
    }
    Bytes f =
        form("ILBM",
             {{"BMHD", bmhd(2, 1, 6, 0, 0)}, {"CMAP", cmap(32)}, {"CAMG", {0, 0, 0, 0x80}}, {"BODY", body}});
    Decoded d = decodeBytes(f, {}, iff());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 8);
    EXPECT_EQ(d.rgba().px, (Bytes{24, 197, 12, 255, 12, 98, 6, 255}));
}

TEST(Iff, DirectColourFromNetpbm)
{
    Rgba src = noisePicture(33, 9, 61);
    std::string in = scratchFile("dcol.ppm"), out = scratchFile("dcol.iff");
    writePpm(in, src);
    ASSERT_TRUE(run("ppmtoilbm -dcbits 5 6 5 -dcforce " + in + " > " + out));
    Decoded d = decodeFile(out, {}, iff());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, 24);
    ASSERT_TRUE(run("ilbmtoppm " + out + " > " + out + ".ppm"));
    // ilbmtoppm scales 5:6:5 to a maxval of 63 first; one step of that
    // rounding is the only difference.
    Rgba ref = rgba8(readPnm(out + ".ppm")), got = d.rgba();
    ASSERT_EQ(got.px.size(), ref.px.size());
    int worst = 0;
    for (size_t i = 0; i < got.px.size(); ++i)
        worst = std::max(worst, std::abs(got.px[i] - ref.px[i]));
    EXPECT_LE(worst, 3);
    // And close to the source within the 5-bit step.
    worst = 0;
    for (size_t i = 0; i < got.px.size(); ++i)
        worst = std::max(worst, std::abs(got.px[i] - src.px[i]));
    EXPECT_LE(worst, 8);
}

// netpbm's direct colour of 16 bits per component (48 planes): 16 bits per
// channel with ext_bpp, exactly the source and ilbmtoppm; 8 bits without.
TEST(Iff, DirectColourOfSixteenBitsFromNetpbm)
{
    const int w = 21, h = 6;
    Bytes ppm;
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n";
    ppm.assign(head.begin(), head.end());
    std::vector<uint16_t> src;
    unsigned seed = 7;
    for (int i = 0; i < w * h * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        src.push_back(static_cast<uint16_t>(seed >> 8));
        ppm.push_back(static_cast<uint8_t>(src.back() >> 8));
        ppm.push_back(static_cast<uint8_t>(src.back()));
    }
    std::string in = scratchFile("dcol16.ppm"), out = scratchFile("dcol16.iff");
    writeAll(in, ppm);
    ASSERT_TRUE(run("ppmtoilbm -dcbits 16 16 16 -dcforce " + in + " > " + out));
    ASSERT_TRUE(run("ilbmtoppm " + out + " > " + out + ".ppm"));
    EXPECT_EQ(readAll(out + ".ppm"), ppm) << "ilbmtoppm gives back the source";

    Decoded d = decodeFile(out, "ext_bpp", iff());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 48);
    const size_t stride = (static_cast<size_t>(w) * 48 + 31) / 32 * 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Page rows bottom first; blue, green, red, low byte first.
            const uint8_t *p = d.pixels.data() + static_cast<size_t>(h - 1 - y) * stride + x * 6;
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(p[(2 - k) * 2] | p[(2 - k) * 2 + 1] << 8,
                          src[(static_cast<size_t>(y) * w + x) * 3 + k])
                    << x << "," << y << " channel " << k;
        }

    Decoded narrow = decodeFile(out, {}, iff());
    ASSERT_EQ(narrow.rc, 0) << Kez_err(narrow.rc);
    ASSERT_EQ(narrow.header.bpp, 24);
    Rgba got = narrow.rgba();
    for (size_t i = 0; i < src.size(); ++i) {
        const int want = (src[i] * 255 + 32767) / 65535;
        ASSERT_EQ(got.px[i / 3 * 4 + i % 3], want) << i;
    }
}

TEST(Iff, HamSixHoldsAndReplacesChannels)
{
    // 4 x 1 HAM6: colour 1, then replace blue with 15, red with 8, green with 3.
    const unsigned px[4] = {0x01, 0x1f, 0x28, 0x33};
    Bytes body;
    for (int p = 0; p < 6; ++p) {
        uint8_t b = 0;
        for (int x = 0; x < 4; ++x)
            b = static_cast<uint8_t>(b | ((px[x] >> p) & 1) << (7 - x));
        body.insert(body.end(), {b, 0});
    }
    Bytes f =
        form("ILBM",
             {{"BMHD", bmhd(4, 1, 6, 0, 0)}, {"CMAP", cmap(16)}, {"CAMG", {0, 0, 0x08, 0}}, {"BODY", body}});
    Decoded d = decodeBytes(f, {}, iff());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 24);
    EXPECT_EQ(d.rgba().px, (Bytes{8, 199, 4, 255, 8, 199, 255, 255, 136, 199, 255, 255, 136, 51, 255, 255}));
}

TEST(Iff, ChunkyPbmWithRunsAcrossRows)
{
    // 3 x 2 chunky, rows padded to 4 bytes; one ByteRun1 run of 8 bytes spans
    // the first row and half the second, then a literal of 2.
    Bytes body = {static_cast<uint8_t>(-5), 7, 1, 9, 9};
    Bytes f = form("PBM ", {{"BMHD", bmhd(3, 2, 8, 0, 1)}, {"CMAP", cmap(16)}, {"BODY", body}});
    Decoded d = decodeBytes(f, {}, iff());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 8);
    Bytes page = d.pixels;
    // Bottom row first in the page: the file's second row is 7 7 9.
    EXPECT_EQ((Bytes{page[0], page[1], page[2], page[4], page[5], page[6]}), (Bytes{7, 7, 9, 7, 7, 7}));
}

TEST(Iff, MaskPlaneAndTransparentColourGiveAlpha)
{
    // 2 x 1, one plane plus a mask plane: pixel 0 opaque index 1, pixel 1 masked.
    Bytes body = {0x80, 0, 0x80, 0};
    Bytes f = form("ILBM", {{"BMHD", bmhd(2, 1, 1, 1, 0)}, {"CMAP", cmap(2)}, {"BODY", body}});
    Decoded d = decodeBytes(f, {}, iff());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 32);
    EXPECT_EQ(d.rgba().px, (Bytes{8, 199, 4, 255, 0, 200, 0, 0}));

    Bytes t = form("ILBM", {{"BMHD", bmhd(2, 1, 1, 2, 0, 1)}, {"CMAP", cmap(2)}, {"BODY", {0x80, 0}}});
    Decoded e = decodeBytes(t, {}, iff());
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.rgba().px, (Bytes{8, 199, 4, 0, 0, 200, 0, 255}));
}

TEST(Iff, DeepThirtyTwoPlanesCarryAlpha)
{
    // 2 x 1, 32 planes: red 0x12/0x00, green 0x34/0xff, blue 0x56/0x80,
    // alpha 0x78/0x01; plane k holds bit k%8 of channel k/8.
    const uint32_t px[2] = {0x78563412u, 0x0180ff00u};
    Bytes body;
    for (int p = 0; p < 32; ++p) {
        uint8_t b = 0;
        for (int x = 0; x < 2; ++x)
            b = static_cast<uint8_t>(b | ((px[x] >> p) & 1) << (7 - x));
        body.insert(body.end(), {b, 0});
    }
    Decoded d = decodeBytes(form("ILBM", {{"BMHD", bmhd(2, 1, 32, 0, 0)}, {"BODY", body}}), {}, iff());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_EQ(d.header.bpp, 32);
    EXPECT_EQ(d.rgba().px, (Bytes{0x12, 0x34, 0x56, 0x78, 0x00, 0xff, 0x80, 0x01}));
}

TEST(Iff, FirstPictureOfACatOrList)
{
    Bytes pic = form("ILBM", {{"BMHD", bmhd(1, 1, 1, 0, 0)}, {"CMAP", cmap(2)}, {"BODY", {0x80, 0}}});
    for (const char *wrapper : {"CAT ", "LIST"}) {
        Bytes f(wrapper, wrapper + 4);
        const uint32_t n = static_cast<uint32_t>(4 + pic.size());
        f.insert(f.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 'I', 'L', 'B', 'M'});
        f.insert(f.end(), pic.begin(), pic.end());
        Decoded d = decodeBytes(f, {}, iff());
        ASSERT_EQ(d.rc, 0) << wrapper << Kez_err(d.rc);
        EXPECT_EQ(d.rgba().px, (Bytes{8, 199, 4, 255})) << wrapper;
        EXPECT_EQ(decodeBytes(f).rc, 0) << wrapper;
    }
}

TEST(Iff, FourBitColourMapIsWidened)
{
    Bytes c = {0xf0, 0x80, 0x00, 0x00, 0x00, 0x00};
    Bytes f = form("ILBM", {{"BMHD", bmhd(1, 1, 1, 0, 0, 0, 0)}, {"CMAP", c}, {"BODY", {0x00, 0}}});
    Decoded d = decodeBytes(f, {}, iff());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.rgba().px, (Bytes{0xff, 0x88, 0x00, 255}));
}

TEST(Iff, HostileInputs)
{
    Rgba src = noisePicture(30, 20, 4, 16);
    std::string in = scratchFile("h.ppm"), out = scratchFile("h.iff");
    writePpm(in, src);
    ASSERT_TRUE(run("ppmtoilbm " + in + " > " + out));
    Bytes good = readAll(out);
    ASSERT_EQ(decodeBytes(good, {}, iff()).rc, 0);
    EXPECT_EQ(hostileRounds(good, iff(), good.size() - 1), 0);
    // Huge picture with a tiny BODY.
    Bytes huge = form("ILBM", {{"BMHD", bmhd(0xffff, 0xffff, 8, 0, 1)}, {"BODY", {0x81, 0}}});
    int rc = decodeBytes(huge, {}, iff()).rc;
    EXPECT_TRUE(rc == KEZ_ERR_TRUNCATED || rc == KEZ_ERR_TOOLARGE) << rc;
    // A colour map without a picture, an unknown compression, no BMHD.
    EXPECT_EQ(decodeBytes(form("ILBM", {{"BMHD", bmhd(1, 1, 1, 0, 0)}, {"CMAP", cmap(2)}}), {}, iff()).rc,
              KEZ_ERR_UNSUPPORTED);
    EXPECT_EQ(decodeBytes(form("ILBM", {{"BMHD", bmhd(1, 1, 1, 0, 7)}, {"BODY", {0, 0}}}), {}, iff()).rc,
              KEZ_ERR_UNSUPPORTED);
    EXPECT_EQ(decodeBytes(form("ILBM", {{"BODY", {0, 0}}}), {}, iff()).rc, KEZ_ERR_BADHEADER);
}

} // namespace
