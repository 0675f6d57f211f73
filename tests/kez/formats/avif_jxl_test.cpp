// AVIF and JPEG XL: files made by avifenc and cjxl decode as avifdec and djxl
// decode them (8 bits and, with ext_bpp, 16 bits per channel), sequences and
// animations page by page in any order, the AVIF writer read back by avifdec,
// and hostile files.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace kezt;

// The tools come with scripts/packages/kezformats.txt; without them the test fails.
#define NEED_TOOL(tool) ASSERT_TRUE(haveTool(tool)) << (tool) << " is not installed"

namespace {

int avif()
{
    return typeOf("AVIF");
}
int jxl()
{
    return typeOf("JXL");
}

// A PAM (or PPM) of 8 or 16 bits as 16-bit RGBA, top row first.
struct Wide {
    int width = 0, height = 0;
    std::vector<uint16_t> rgba;
};

Wide readPam16(const std::string &file)
{
    Wide out;
    Bytes b = readAll(file);
    std::string text(b.begin(), b.end());
    const size_t end = text.find("ENDHDR\n");
    if (text.rfind("P7", 0) != 0 || end == std::string::npos)
        return out;
    std::istringstream head(text.substr(0, end));
    std::string key;
    int depth = 0, maxval = 0;
    while (head >> key) {
        if (key == "WIDTH")
            head >> out.width;
        else if (key == "HEIGHT")
            head >> out.height;
        else if (key == "DEPTH")
            head >> depth;
        else if (key == "MAXVAL")
            head >> maxval;
    }
    size_t at = end + 7;
    const int bytes = maxval > 255 ? 2 : 1;
    const size_t n = static_cast<size_t>(out.width) * out.height;
    if (b.size() < at + n * depth * bytes)
        return Wide{};
    for (size_t i = 0; i < n; ++i) {
        uint16_t v[4] = {0, 0, 0, 65535};
        for (int c = 0; c < depth; ++c, at += bytes) {
            uint16_t s = bytes == 2 ? static_cast<uint16_t>(b[at] << 8 | b[at + 1])
                                    : static_cast<uint16_t>(b[at] * 257);
            if (maxval != 65535 && maxval != 255)
                s = static_cast<uint16_t>(s * 65535u / maxval);
            v[c] = s;
        }
        if (depth <= 2) { // grey (+ alpha)
            if (depth == 2)
                v[3] = v[1];
            v[1] = v[2] = v[0];
        }
        out.rgba.insert(out.rgba.end(), v, v + 4);
    }
    return out;
}

// The page as 16-bit RGBA (8-bit values scaled by 257), top row first.
Wide page16(const Decoded &d)
{
    Wide out;
    out.width = d.header.width;
    out.height = d.header.height;
    const int bpp = d.header.bpp;
    const size_t stride = ((static_cast<size_t>(out.width) * bpp + 31) / 32) * 4;
    if (d.pixels.size() < stride * out.height)
        return Wide{};
    for (int y = 0; y < out.height; ++y) {
        const uint8_t *row = d.pixels.data() + static_cast<size_t>(out.height - 1 - y) * stride;
        for (int x = 0; x < out.width; ++x) {
            const int channels = bpp == 32 || bpp == 64 ? 4 : 3;
            const uint8_t *p = row + static_cast<size_t>(x) * (bpp / 8);
            auto c = [&](int i) {
                return bpp >= 48 ? static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8)
                                 : static_cast<uint16_t>(p[i] * 257);
            };
            out.rgba.push_back(c(2));
            out.rgba.push_back(c(1));
            out.rgba.push_back(c(0));
            out.rgba.push_back(channels == 4 ? c(3) : 65535);
        }
    }
    return out;
}

// Largest difference of any channel; -1 when the sizes differ.
long maxDiff(const Wide &a, const Wide &b)
{
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() || a.rgba.empty())
        return -1;
    long worst = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i)
        worst = std::max(worst, std::labs(static_cast<long>(a.rgba[i]) - b.rgba[i]));
    return worst;
}

// The reference decode of a tool's PNG as a PAM through ImageMagick.
Wide viaPam(const std::string &png)
{
    const std::string pam = png + ".pam";
    if (!run("convert '" + png + "' '" + pam + "'"))
        return Wide{};
    return readPam16(pam);
}

void writeInput(const std::string &file, int w, int h, unsigned seed, bool alpha, bool sixteen)
{
    Rgba img = noisePicture(w, h, seed, 0, alpha);
    const std::string pam = file + (alpha ? ".pam" : ".ppm");
    if (alpha)
        writePam(pam, img);
    else
        writePpm(pam, img);
    // Smooth the noise a little so that lossy coding has structure to keep,
    // and widen it to 16 bits where asked.
    ASSERT_TRUE(run("convert '" + pam + "' -blur 0x1 -depth " + (sixteen ? "16" : "8") + " '" + file + "'"));
}

// ---- AVIF against avifdec ----

struct AvifCase {
    const char *name;
    const char *encode; // avifenc options
    bool alpha;
    bool sixteen;     // 16-bit PNG input
    int bpp, wideBpp; // without and with ext_bpp
};

class AvifTool : public ::testing::TestWithParam<AvifCase> {};

TEST_P(AvifTool, DecodesLikeAvifdec)
{
    NEED_TOOL("avifenc");
    NEED_TOOL("avifdec");
    const AvifCase &c = GetParam();
    const std::string base = scratchFile(std::string("avif-") + c.name);
    writeInput(base + ".png", 37, 23, 7, c.alpha, c.sixteen);
    ASSERT_TRUE(run(std::string("avifenc -s 9 ") + c.encode + " '" + base + ".png' '" + base + ".avif'"));
    ASSERT_TRUE(run("avifdec -d 8 '" + base + ".avif' '" + base + "-ref8.png'"));
    ASSERT_TRUE(run("avifdec -d 16 '" + base + ".avif' '" + base + "-ref16.png'"));

    Decoded d = decodeFile(base + ".avif");
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.header.bpp, c.bpp);
    d = decodeFile(base + ".avif", {}, avif());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(maxDiff(page16(d), viaPam(base + "-ref8.png")), 0);

    Decoded w = decodeFile(base + ".avif", "ext_bpp", avif());
    ASSERT_EQ(w.rc, 0);
    EXPECT_EQ(w.header.bpp, c.wideBpp);
    // 8-bit files stay 8 bits; deeper ones keep avifdec's 16-bit values.
    EXPECT_EQ(maxDiff(page16(w), viaPam(base + (c.wideBpp >= 48 ? "-ref16.png" : "-ref8.png"))), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, AvifTool,
                         ::testing::Values(AvifCase{"rgb8-420", "-d 8 -y 420", false, false, 24, 24},
                                           AvifCase{"rgb8-444-lossless", "-l -d 8", false, false, 24, 24},
                                           AvifCase{"rgba10-444", "-d 10 -y 444", true, true, 32, 64},
                                           AvifCase{"rgb12-422", "-d 12 -y 422", false, true, 24, 48},
                                           AvifCase{"grey10-400", "-d 10 -y 400", false, true, 24, 48},
                                           AvifCase{"rgba8-420-limited", "-d 8 -y 420 -r limited", true,
                                                    false, 32, 32}),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

// Three frames of an image sequence: the count, and each page equal to
// avifdec's frame, read in order, backwards and again on one handle.
TEST(Avif, SequenceFramesArePages)
{
    NEED_TOOL("avifenc");
    NEED_TOOL("avifdec");
    std::string in;
    for (int i = 0; i < 3; ++i) {
        const std::string f = scratchFile("avifseq-" + std::to_string(i) + ".png");
        writeInput(f, 29, 17, 40 + i, false, false);
        in += " --duration " + std::to_string(3 + 4 * i) + " '" + f + "'";
    }
    const std::string file = scratchFile("avifseq.avif");
    ASSERT_TRUE(run("avifenc -s 9 -d 8 -k 2 --timescale 30" + in + " '" + file + "'"));
    int count = 0;
    ASSERT_EQ(imageCount(file, avif(), count), 0);
    ASSERT_EQ(count, 3);
    std::vector<Wide> refs;
    for (int i = 0; i < 3; ++i) {
        const std::string ref = scratchFile("avifseq-ref" + std::to_string(i) + ".png");
        ASSERT_TRUE(run("avifdec -d 8 --index " + std::to_string(i) + " '" + file + "' '" + ref + "'"));
        refs.push_back(viaPam(ref));
    }
    const int handle = Kez_io_open(file.c_str(), KEZ_IO_READ);
    ASSERT_GE(handle, 0);
    for (int i : {0, 1, 2, 2, 0, 2, 1}) {
        KezHeader h{};
        const std::string opts = "index=" + std::to_string(i);
        ASSERT_EQ(Kez_read_header(file.c_str(), handle, avif(), &h, opts.c_str()), 0);
        Decoded d;
        d.header = h;
        d.pixels.resize(((static_cast<size_t>(h.width) * h.bpp + 31) / 32) * 4 * h.height);
        ASSERT_EQ(Kez_read_data(handle, avif(), &h, d.pixels.data()), 0);
        EXPECT_EQ(maxDiff(page16(d), refs[static_cast<size_t>(i)]), 0) << "page " << i;
    }
    KezHeader h{};
    EXPECT_EQ(Kez_read_header(file.c_str(), handle, avif(), &h, "index=3"), KEZ_ERR_NOINDEX);
    Kez_io_close(handle);
}

// The writer: lossless at 8 bits per channel gives the page back exactly,
// 12-bit files keep 16-bit pages within the 12-bit step, lossy files stay
// close; avifdec reads what it wrote.
TEST(Avif, WriterRoundTrips)
{
    NEED_TOOL("avifdec");
    struct Case {
        int bpp;
        const char *options;
        long tolerance; // of 16-bit values
    } cases[] = {
        {24, "quality=100", 0}, {32, "quality=100 speed=9", 0},       {48, "quality=100", 9},
        {64, "quality=100", 9}, {24, "quality=90 speed=8", 12 * 257},
    };
    for (const Case &c : cases) {
        // Noise for the lossless cases; a smooth picture for the lossy one,
        // whose error on noise says nothing.
        Rgba img = noisePicture(21, 13, 3, 0, true);
        if (c.tolerance > 100)
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x) {
                    uint8_t *p = &img.px[(static_cast<size_t>(y) * img.width + x) * 4];
                    p[0] = static_cast<uint8_t>(x * 12);
                    p[1] = static_cast<uint8_t>(y * 19);
                    p[2] = static_cast<uint8_t>(128 + x * 3 - y * 4);
                }
        SCOPED_TRACE(std::to_string(c.bpp) + " " + c.options);
        const std::string file =
            scratchFile("avifw-" + std::to_string(c.bpp) + "-" + std::to_string(c.tolerance) + ".avif");
        Bytes page;
        Wide want;
        want.width = img.width;
        want.height = img.height;
        const bool alpha = c.bpp == 32 || c.bpp == 64;
        if (c.bpp <= 32) {
            page = pageFromRgba(img, c.bpp);
            for (size_t i = 0; i < img.px.size(); ++i)
                want.rgba.push_back(static_cast<uint16_t>((i % 4 == 3 && !alpha ? 255 : img.px[i]) * 257));
        } else {
            // 16-bit samples that use the low bits too.
            const size_t stride = ((static_cast<size_t>(img.width) * c.bpp + 31) / 32) * 4;
            page.assign(stride * img.height, 0);
            const int channels = alpha ? 4 : 3;
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x) {
                    const uint8_t *p = &img.px[(static_cast<size_t>(y) * img.width + x) * 4];
                    uint16_t v[4];
                    for (int k = 0; k < 4; ++k)
                        v[k] = static_cast<uint16_t>(p[k] * 257 ^ ((x * 131 + y * 7 + k) & 0xff));
                    if (!alpha)
                        v[3] = 65535;
                    uint8_t *o =
                        page.data() + static_cast<size_t>(img.height - 1 - y) * stride + x * channels * 2;
                    const int order[4] = {2, 1, 0, 3};
                    for (int k = 0; k < channels; ++k) {
                        o[2 * k] = static_cast<uint8_t>(v[order[k]]);
                        o[2 * k + 1] = static_cast<uint8_t>(v[order[k]] >> 8);
                    }
                    want.rgba.insert(want.rgba.end(), v, v + 4);
                }
        }
        ASSERT_EQ(encode(file, avif(), img.width, img.height, c.bpp, nullptr, page, c.options), 0);
        Decoded d = decodeFile(file, "ext_bpp", avif());
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.header.bpp, c.bpp);
        EXPECT_LE(maxDiff(page16(d), want), c.tolerance);
        ASSERT_TRUE(run("avifdec -d 16 '" + file + "' '" + file + ".png'"));
        Wide ref = viaPam(file + ".png");
        if (!alpha)
            for (size_t i = 3; i < ref.rgba.size(); i += 4)
                ref.rgba[i] = 65535;
        EXPECT_LE(maxDiff(ref, want), c.tolerance);
    }
    Rgba img = noisePicture(21, 13, 3);
    Bytes page = pageFromRgba(img, 24);
    const std::string bad = scratchFile("avifw-bad.avif");
    EXPECT_EQ(encode(bad, avif(), img.width, img.height, 24, nullptr, page, "quality=101"),
              KEZ_ERR_BADOPTION);
    EXPECT_EQ(encode(bad, avif(), img.width, img.height, 24, nullptr, page, "speed=11"), KEZ_ERR_BADOPTION);
}

// ---- JPEG XL against djxl ----

struct JxlCase {
    const char *name;
    const char *encode; // cjxl options
    bool alpha, sixteen, grey;
    int bpp, wideBpp;
};

class JxlTool : public ::testing::TestWithParam<JxlCase> {};

TEST_P(JxlTool, DecodesLikeDjxl)
{
    NEED_TOOL("cjxl");
    NEED_TOOL("djxl");
    const JxlCase &c = GetParam();
    const std::string base = scratchFile(std::string("jxl-") + c.name);
    writeInput(base + ".png", 41, 19, 11, c.alpha, c.sixteen);
    // Without ImageMagick's gAMA and cHRM chunks the file is sRGB, whose
    // samples djxl writes as they are (a gamma encoding is converted).
    ASSERT_TRUE(run("convert '" + base + ".png' " + (c.grey ? "-colorspace gray " : "") +
                    "-define png:exclude-chunks=gAMA,cHRM '" + base + ".png'"));
    ASSERT_TRUE(run(std::string("cjxl '") + base + ".png' '" + base + ".jxl' " + c.encode));
    // djxl 0.7 writes no 16-bit RGBA files: for that lossless case the
    // encoder's input is the reference.
    if (c.alpha && c.sixteen) {
        ASSERT_TRUE(run("cp '" + base + ".png' '" + base + "-ref.png'"));
    } else {
        ASSERT_TRUE(run("djxl '" + base + ".jxl' '" + base + "-ref.png'"));
    }
    const Wide ref = viaPam(base + "-ref.png");

    Decoded d = decodeFile(base + ".jxl");
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.header.bpp, c.bpp);
    d = decodeFile(base + ".jxl", {}, jxl());
    ASSERT_EQ(d.rc, 0);
    // djxl writes the file's depth; 8-bit pages are its values rounded.
    EXPECT_LE(maxDiff(page16(d), ref), c.sixteen ? 128 : 0);
    Decoded w = decodeFile(base + ".jxl", "ext_bpp", jxl());
    ASSERT_EQ(w.rc, 0);
    EXPECT_EQ(w.header.bpp, c.wideBpp);
    // cjxl 0.7 keeps a 16-bit PNG's alpha at 8 bits (every value a multiple
    // of 257), so there the source's alpha differs by up to half a step.
    EXPECT_LE(maxDiff(page16(w), ref), c.alpha && c.sixteen ? 128 : 0);
}

INSTANTIATE_TEST_SUITE_P(Files, JxlTool,
                         ::testing::Values(JxlCase{"lossless8", "-d 0", false, false, false, 24, 24},
                                           JxlCase{"lossy8", "-d 1.5", false, false, false, 24, 24},
                                           JxlCase{"alpha8", "-d 0", true, false, false, 32, 32},
                                           JxlCase{"grey8", "-d 0", false, false, true, 24, 24},
                                           JxlCase{"lossless16", "-d 0", false, true, false, 24, 48},
                                           JxlCase{"alpha16", "-d 0", true, true, false, 32, 64}),
                         [](const auto &info) { return std::string(info.param.name); });

// A three-frame animation made from a GIF: every frame a page as ImageMagick
// composes the GIF, in any order of reading.
TEST(Jxl, AnimationFramesArePages)
{
    NEED_TOOL("cjxl");
    std::string frames;
    for (int i = 0; i < 3; ++i) {
        const std::string f = scratchFile("jxlanim-" + std::to_string(i) + ".png");
        Rgba img = noisePicture(23, 15, 60 + i, 12);
        // Later frames change only a band, so that the encoder stores them as
        // patches over the earlier ones.
        if (i > 0) {
            Rgba first = noisePicture(23, 15, 60, 12);
            for (int y = 0; y < 15; ++y)
                if (y < 4 * i || y >= 4 * i + 5)
                    std::copy_n(&first.px[static_cast<size_t>(y) * 23 * 4], 23 * 4,
                                &img.px[static_cast<size_t>(y) * 23 * 4]);
        }
        writePpm(f + ".ppm", img);
        ASSERT_TRUE(run("convert '" + f + ".ppm' '" + f + "'"));
        frames += " -delay " + std::to_string(10 + 15 * i) + " '" + f + "'";
    }
    const std::string gif = scratchFile("jxlanim.gif"), file = scratchFile("jxlanim.jxl");
    ASSERT_TRUE(run("convert" + frames + " -loop 0 '" + gif + "'"));
    ASSERT_TRUE(run("cjxl '" + gif + "' '" + file + "'"));
    int count = 0;
    ASSERT_EQ(imageCount(file, jxl(), count), 0);
    ASSERT_EQ(count, 3);
    ASSERT_TRUE(run("convert '" + gif + "' -coalesce '" + scratchFile("jxlanim-ref%d.pam") + "'"));
    for (int i : {0, 1, 2, 1, 0, 2}) {
        const std::string opts = "index=" + std::to_string(i);
        Decoded d = decodeFile(file, opts.c_str(), jxl());
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(maxDiff(page16(d), readPam16(scratchFile("jxlanim-ref" + std::to_string(i) + ".pam"))), 0)
            << "page " << i;
    }
    Decoded none = decodeFile(file, "index=3", jxl());
    EXPECT_EQ(none.rc, KEZ_ERR_NOINDEX);
}

// ---- Recognition and hostile files ----

TEST(AvifJxl, RecognisedByContent)
{
    const Bytes avifBrand = {0, 0, 0,   0x1c, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0,   0,
                             0, 0, 'm', 'i',  'f', '1', 'a', 'v', 'i', 'f', 'm', 'i', 'a', 'f'};
    const Bytes avisMajor = {0, 0, 0, 0x10, 'f', 't', 'y', 'p', 'a', 'v', 'i', 's', 0, 0, 0, 0};
    const Bytes heic = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c',
                        0, 0, 0, 0,    'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
    // A compatible brand past the box's end is not the file's.
    const Bytes outside = {0,   0,   0, 0x10, 'f', 't', 'y', 'p', 'c', 'r',
                           'x', ' ', 0, 0,    0,   0,   'a', 'v', 'i', 'f'};
    const Bytes codestream = {0xff, 0x0a, 0xfa, 0x1f, 0x10, 0, 0, 0};
    const Bytes container = {0, 0, 0, 0x0c, 'J', 'X', 'L', ' ', 0x0d, 0x0a, 0x87, 0x0a, 0, 0, 0, 0};
    struct Case {
        const char *name;
        const Bytes &bytes;
        int type;
    } cases[] = {{"avif brand", avifBrand, avif()}, {"avis major", avisMajor, avif()},
                 {"heic", heic, typeOf("HEIF")},    {"brand outside box", outside, -1},
                 {"codestream", codestream, jxl()}, {"container", container, jxl()}};
    for (const Case &c : cases) {
        const std::string file = scratchFile(std::string("recognise-") + c.name);
        writeAll(file, c.bytes);
        const int handle = Kez_io_open(file.c_str(), KEZ_IO_READ);
        ASSERT_GE(handle, 0);
        KezHeader h{};
        const int rc = Kez_read_header(file.c_str(), handle, -1, &h, "");
        Kez_io_close(handle);
        // A recognised type fails in its own reader, never with "not recognised".
        if (c.type >= 0) {
            EXPECT_NE(rc, KEZ_ERR_UNKNOWNTYPE) << c.name;
        } else {
            EXPECT_EQ(rc, KEZ_ERR_UNKNOWNTYPE) << c.name;
        }
    }
}

TEST(AvifJxl, HostileFilesGiveCodes)
{
    NEED_TOOL("avifenc");
    NEED_TOOL("cjxl");
    const std::string png = scratchFile("hostile.png");
    writeInput(png, 19, 11, 5, true, false);
    ASSERT_TRUE(run("avifenc -s 9 '" + png + "' '" + scratchFile("hostile.avif") + "'"));
    ASSERT_TRUE(run("cjxl '" + png + "' '" + scratchFile("hostile.jxl") + "' -d 0"));
    const Bytes a = readAll(scratchFile("hostile.avif")), j = readAll(scratchFile("hostile.jxl"));
    // Every prefix that lacks the picture's data must be refused.
    EXPECT_EQ(hostileRounds(a, avif(), a.size()), 0);
    EXPECT_EQ(hostileRounds(j, jxl(), j.size() - 2), 0);
}

// The ispe box of a still AVIF declares a huge picture: refused as too large
// before any decoding, and under a small page cap a real picture is too.
TEST(AvifJxl, HugeDeclaredSizesAreRefused)
{
    NEED_TOOL("avifenc");
    const std::string png = scratchFile("huge.png");
    writeInput(png, 64, 48, 9, false, false);
    ASSERT_TRUE(run("avifenc -s 9 '" + png + "' '" + scratchFile("huge.avif") + "'"));
    Bytes a = readAll(scratchFile("huge.avif"));
    int patched = 0;
    for (size_t i = 0; i + 20 <= a.size(); ++i)
        if (std::memcmp(&a[i], "ispe", 4) == 0) {
            // version/flags, then 32-bit width and height.
            const uint8_t big[8] = {0x00, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x00, 0x00}; // 983040 each
            std::memcpy(&a[i + 8], big, 8);
            ++patched;
        }
    ASSERT_GT(patched, 0);
    Decoded d = decodeBytes(a, {}, avif());
    EXPECT_EQ(d.rc, KEZ_ERR_TOOLARGE);

    // A JPEG XL codestream whose size header says 2^30 x 2^30 (y: selector 3,
    // 30 bits; ratio 0; x: selector 3, 30 bits), default metadata.
    std::vector<int> bits;
    auto put = [&](uint64_t v, int n) {
        for (int k = 0; k < n; ++k)
            bits.push_back(static_cast<int>((v >> k) & 1));
    };
    put(0, 1);               // not small
    put(3, 2);               // ysize selector: 30 bits
    put((1u << 30) - 1, 30); // ysize - 1
    put(0, 3);               // no ratio
    put(3, 2);
    put((1u << 30) - 1, 30);
    put(1, 1); // metadata all default
    put(1, 1); // transform data all default
    Bytes cs = {0xff, 0x0a};
    for (size_t k = 0; k < bits.size(); k += 8) {
        uint8_t byte = 0;
        for (size_t b = 0; b < 8 && k + b < bits.size(); ++b)
            byte |= static_cast<uint8_t>(bits[k + b] << b);
        cs.push_back(byte);
    }
    cs.resize(cs.size() + 64, 0);
    d = decodeBytes(cs);
    EXPECT_EQ(d.rc, KEZ_ERR_TOOLARGE);
    int count = 0;
    const std::string csFile = scratchFile("huge.jxl");
    writeAll(csFile, cs);
    EXPECT_EQ(imageCount(csFile, jxl(), count), KEZ_ERR_TOOLARGE);

    // 8000 x 8000 fits the page cap at 24 bits (192 MB) but not the decoder's
    // float planes (two pictures of 3 x 4 bytes per pixel, 1.5 GB).
    bits.clear();
    put(0, 1);
    put(2, 2);
    put(8000 - 1, 18);
    put(0, 3);
    put(2, 2);
    put(8000 - 1, 18);
    put(1, 1);
    put(1, 1);
    cs = {0xff, 0x0a};
    for (size_t k = 0; k < bits.size(); k += 8) {
        uint8_t byte = 0;
        for (size_t b = 0; b < 8 && k + b < bits.size(); ++b)
            byte |= static_cast<uint8_t>(bits[k + b] << b);
        cs.push_back(byte);
    }
    cs.resize(cs.size() + 64, 0);
    d = decodeBytes(cs, {}, jxl());
    EXPECT_EQ(d.rc, KEZ_ERR_TOOLARGE);

    // The page cap from the environment holds for both.
    ASSERT_TRUE(run("cjxl '" + png + "' '" + scratchFile("cap.jxl") + "' -d 0"));
    setenv("KEZ_MAX_PAGE_BYTES", "4096", 1);
    EXPECT_EQ(decodeFile(scratchFile("cap.jxl"), {}, jxl()).rc, KEZ_ERR_TOOLARGE);
    EXPECT_EQ(decodeFile(scratchFile("huge.avif"), {}, avif()).rc, KEZ_ERR_TOOLARGE);
    unsetenv("KEZ_MAX_PAGE_BYTES");
    EXPECT_EQ(decodeFile(scratchFile("cap.jxl"), {}, jxl()).rc, 0);
}

// A file cut inside its last frame keeps the frames before the cut; the cut
// frame gives "File ends too early".
TEST(Jxl, CutAnimationKeepsCompleteFrames)
{
    NEED_TOOL("cjxl");
    std::string frames;
    for (int i = 0; i < 3; ++i) {
        const std::string f = scratchFile("jxlcut-" + std::to_string(i) + ".ppm");
        writePpm(f, noisePicture(31, 21, 80 + i));
        frames += " -delay 10 '" + f + "'";
    }
    const std::string gif = scratchFile("jxlcut.gif");
    ASSERT_TRUE(run("convert" + frames + " '" + gif + "'"));
    ASSERT_TRUE(run("cjxl '" + gif + "' '" + scratchFile("jxlcut.jxl") + "'"));
    Bytes whole = readAll(scratchFile("jxlcut.jxl"));
    Bytes cut(whole.begin(), whole.end() - 20);
    const std::string file = scratchFile("jxlcut-cut.jxl");
    writeAll(file, cut);
    // The last frame's header says it is the last, so the walk ends there
    // and the frame counts; reading it finds the cut.
    int count = 0;
    ASSERT_EQ(imageCount(file, jxl(), count), 0);
    EXPECT_EQ(count, 3);
    for (int i : {0, 1}) {
        const std::string opts = "index=" + std::to_string(i);
        Decoded full = decodeFile(scratchFile("jxlcut.jxl"), opts.c_str(), jxl());
        Decoded part = decodeFile(file, opts.c_str(), jxl());
        ASSERT_EQ(full.rc, 0);
        ASSERT_EQ(part.rc, 0);
        EXPECT_EQ(part.pixels, full.pixels) << "page " << i;
    }
    EXPECT_EQ(decodeFile(file, "index=2", jxl()).rc, KEZ_ERR_TRUNCATED);
}

} // namespace

namespace {

// Counting the frames of a sequence and reading a frame's header decode
// nothing: with every frame's coded data spoilt, both still answer, and only
// the pixels fail.
TEST(Avif, CountAndHeadersDecodeNothing)
{
    NEED_TOOL("avifenc");
    std::string in;
    for (int i = 0; i < 3; ++i) {
        const std::string f = scratchFile("avifnodecode-" + std::to_string(i) + ".png");
        writeInput(f, 33, 21, 70 + i, false, false);
        in += " '" + f + "'";
    }
    const std::string file = scratchFile("avifnodecode.avifs");
    ASSERT_TRUE(run("avifenc -s 9 -d 8 -k 1" + in + " '" + file + "'"));
    Bytes b = readAll(file);
    size_t mdat = 0;
    for (size_t i = 4; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], "mdat", 4) == 0)
            mdat = i + 4;
    ASSERT_GT(mdat, 0u);
    // Every AV1 OBU header byte of the data becomes a reserved OBU type.
    for (size_t i = mdat; i < b.size(); ++i)
        b[i] = 0x78;
    const std::string spoilt = scratchFile("avifnodecode-spoilt.avifs");
    writeAll(spoilt, b);
    int count = 0;
    ASSERT_EQ(imageCount(spoilt, avif(), count), 0);
    EXPECT_EQ(count, 3);
    const int handle = Kez_io_open(spoilt.c_str(), KEZ_IO_READ);
    ASSERT_GE(handle, 0);
    for (int i : {2, 0, 1}) {
        KezHeader h{};
        const std::string opts = "index=" + std::to_string(i);
        ASSERT_EQ(Kez_read_header(spoilt.c_str(), handle, avif(), &h, opts.c_str()), 0) << i;
        EXPECT_EQ(h.width, 33);
        EXPECT_EQ(h.height, 21);
    }
    KezHeader h{};
    ASSERT_EQ(Kez_read_header(spoilt.c_str(), handle, avif(), &h, "index=1"), 0);
    std::vector<uint8_t> pixels(((static_cast<size_t>(h.width) * h.bpp + 31) / 32) * 4 * h.height);
    EXPECT_NE(Kez_read_data(handle, avif(), &h, pixels.data()), 0);
    Kez_io_close(handle);
}

} // namespace
