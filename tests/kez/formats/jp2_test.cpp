/*
 * Checks JPEG 2000 reading and writing against OpenJPEG's command-line tools, which must be
 * runnable from the shell. The tool cases let opj_compress encode a noise picture and compare the
 * library's decode with what opj_decompress makes of the same file; the lossy cases let the
 * library encode and both sides decode. Pictures pass between them as PPM or PGM scratch files and
 * are compared as RGBA, or as 16-bit RGB triples built by read16 and page16. The other tests cover
 * a page size cap, a bad option value and damaged input.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

using namespace kezt;

namespace {

int jp2()
{
    return typeOf("JP2");
}
int j2k()
{
    return typeOf("J2K");
}

// 16-bit samples of a maxval-65535 PPM or PGM, top-down, as RGB triples.
std::vector<uint16_t> read16(const std::string &file, int &w, int &h)
{
    Bytes b = readAll(file);
    size_t at = 2;
    // Header tokens (width, height, maxval), comments skipped.
    auto next = [&]() {
        // The loop repeats because a comment can be followed by more blanks or another comment.
        // After a comment, at rests on its newline, which the next round skips as whitespace.
        for (;;) {
            while (at < b.size() && std::isspace(b[at]))
                ++at;
            if (at < b.size() && b[at] == '#') {
                while (at < b.size() && b[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        int v = 0;
        while (at < b.size() && std::isdigit(b[at]))
            v = v * 10 + (b[at++] - '0');
        return v;
    };
    const char kind = b.size() > 1 ? static_cast<char>(b[1]) : 0;
    w = next();
    h = next();
    next();
    // Exactly one whitespace byte separates maxval from the samples. It is stepped over by hand,
    // since the skipping loop in next would also swallow sample bytes that happen to equal a blank
    // or '#'.
    ++at;
    const int depth = kind == '6' ? 3 : 1;
    std::vector<uint16_t> out;
    // Samples are stored high byte first, so 0x12 0x34 gives 0x1234. A grey sample is pushed three
    // times to form a triple. Short data ends the loop early, and the shorter vector then fails
    // the caller's comparison.
    for (size_t i = 0; i < static_cast<size_t>(w) * h * depth && at + 1 < b.size(); ++i, at += 2)
        for (int k = 0; k < (depth == 1 ? 3 : 1); ++k)
            out.push_back(static_cast<uint16_t>(b[at] << 8 | b[at + 1]));
    return out;
}

// Brings a 48-bit page into the layout of read16: top row first, red before blue. The page itself
// is bottom-up, with blue first and the low byte of each sample first.
std::vector<uint16_t> page16(const Decoded &d)
{
    std::vector<uint16_t> out;
    // Rows are padded to four bytes: 53 pixels of 48 bits are 2544 bits or 318 bytes, which gives
    // a stride of 320.
    const size_t stride = ((static_cast<size_t>(d.header.width) * d.header.bpp + 31) / 32) * 4;
    for (int y = 0; y < d.header.height; ++y) {
        const uint8_t *row = d.pixels.data() + static_cast<size_t>(d.header.height - 1 - y) * stride;
        for (int x = 0; x < d.header.width; ++x)
            for (int c = 2; c >= 0; --c)
                out.push_back(static_cast<uint16_t>(row[x * 6 + 2 * c] | row[x * 6 + 2 * c + 1] << 8));
    }
    return out;
}

// The name serves as scratch file name and as test name, so it must be unique and hold only
// letters, digits and underscores.
struct ToolCase {
    const char *name;
    const char *input;   // "ppm", "pgm", "ppm16", "pgm16"
    const char *options; // opj_compress options
    // Selects both the output extension, from which opj_compress picks the container, and the type
    // passed to the decoder.
    bool j2kOut;
};

class Jp2Tool : public ::testing::TestWithParam<ToolCase> {};

// Files of opj_compress decode to what opj_decompress makes of them.
TEST_P(Jp2Tool, DecodesLikeOpjDecompress)
{
    const ToolCase &c = GetParam();
    const std::string kind = c.input;
    // The prefix tells grey from colour, and a length above three means the "16" suffix is
    // present. The scratch file keeps only the first three letters, so "ppm16" still gets the
    // extension .ppm that the tool expects.
    const bool grey = kind.rfind("pgm", 0) == 0, sixteen = kind.size() > 3;
    std::string in = scratchFile(std::string(c.name) + "." + kind.substr(0, 3));
    Rgba src = noisePicture(53, 29, 19);
    writePpm(in + ".src.ppm", src);
    std::string conv = grey ? "ppmtopgm " + in + ".src.ppm" : "cat " + in + ".src.ppm";
    if (sixteen)
        conv += " | pamdepth 65535";
    ASSERT_TRUE(run(conv + " > " + in));
    std::string out = scratchFile(std::string(c.name) + (c.j2kOut ? ".j2k" : ".jp2"));
    ASSERT_TRUE(run("opj_compress -i " + in + " -o " + out + " " + c.options + " >/dev/null"));
    std::string ref = out + (grey ? ".pgm" : ".ppm");
    ASSERT_TRUE(run("opj_decompress -i " + out + " -o " + ref + " >/dev/null"));
    const int type = c.j2kOut ? j2k() : jp2();
    Decoded d = decodeFile(out, {}, type);
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    // Without an option, 16-bit sources too are expected at 8 bits per channel.
    EXPECT_EQ(d.header.bpp, grey ? 8 : 24);
    EXPECT_EQ(d.rgba(), rgba8(readPnm(ref)));
    EXPECT_EQ(decodeFile(out).rc, 0);
    // With "ext_bpp" even a grey file gives a 48-bit page, which is why read16 triples grey
    // samples.
    if (sixteen) {
        Decoded e = decodeFile(out, "ext_bpp", type);
        ASSERT_EQ(e.rc, 0);
        EXPECT_EQ(e.header.bpp, 48);
        int w = 0, h = 0;
        EXPECT_EQ(page16(e), read16(ref, w, h));
    }
}

// Tiles of 16 x 16 on the 53 x 29 picture make a 4 x 2 grid whose last column is 5 wide and last
// row 13 high, so cut-off edge tiles are covered as well.
INSTANTIATE_TEST_SUITE_P(Tools, Jp2Tool,
                         ::testing::Values(ToolCase{"rgb_lossless", "ppm", "-n 4", false},
                                           ToolCase{"grey_lossless", "pgm", "-n 4", false},
                                           ToolCase{"rgb_lossy_j2k", "ppm", "-n 4 -r 20 -I", true},
                                           ToolCase{"rgb_tiles", "ppm", "-t 16,16 -n 3", true},
                                           ToolCase{"rgb16", "ppm16", "-n 4", false},
                                           ToolCase{"grey16_j2k", "pgm16", "-n 4", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Jp2, LargePicturesDecodeAtAReducedResolution)
{
    Rgba src = noisePicture(64, 48, 23);
    std::string in = scratchFile("big.ppm"), out = scratchFile("big.j2k");
    writePpm(in, src);
    ASSERT_TRUE(run("opj_compress -i " + in + " -o " + out + " -n 4 >/dev/null"));
    ASSERT_TRUE(run("opj_decompress -i " + out + " -o " + out + ".r2.ppm -r 2 >/dev/null"));
    // A cap that holds a quarter-size page (16 x 12 x 3 bytes) but not half.
    setenv("KEZ_MAX_PAGE_BYTES", "600", 1);
    Decoded d = decodeFile(out, {}, j2k());
    // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
    // cap set for later tests in this process.
    unsetenv("KEZ_MAX_PAGE_BYTES");
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.width, 16);
    EXPECT_EQ(d.header.height, 12);
    EXPECT_EQ(d.rgba(), rgba8(readPnm(out + ".r2.ppm")));
    // Below the smallest resolution there is nothing left to try.
    setenv("KEZ_MAX_PAGE_BYTES", "100", 1);
    // Four resolutions allow three halvings, so the smallest page is 8 x 6 x 3 = 144 bytes, still
    // above the cap of 100.
    EXPECT_EQ(decodeFile(out, {}, j2k()).rc, KEZ_ERR_TOOLARGE);
    unsetenv("KEZ_MAX_PAGE_BYTES");
}

// The lossy writer options: the page changes, and OpenJPEG reads the
// written file to exactly what the library reads. (The lossless writes are
// rows of the writers' table in tests/kez.)
struct LossyCase {
    int type; // 0 JP2, 1 J2K
    const char *options;
};

class Jp2Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Jp2Lossy, WritesWhatOpjDecompressReads)
{
    const LossyCase &c = GetParam();
    const int type = c.type ? j2k() : jp2();
    Rgba src = noisePicture(37, 21, 5);
    Bytes page = pageFromRgba(src, 24);
    std::string f = scratchFile("lossy" + std::to_string(c.type) + (c.type ? ".j2k" : ".jp2"));
    ASSERT_EQ(encode(f, type, 37, 21, 24, nullptr, page, c.options), 0);
    Decoded d = decodeFile(f, {}, type);
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    ASSERT_TRUE(run("opj_decompress -i " + f + " -o " + f + ".ppm >/dev/null"));
    EXPECT_EQ(d.rgba(), rgba8(readPnm(f + ".ppm")));
    // The largest channel difference from the source. Zero would mean that the option had no
    // effect and the file was written losslessly.
    int worst = 0;
    Rgba got = d.rgba();
    for (size_t i = 0; i < got.px.size(); ++i)
        worst = std::max(worst, std::abs(got.px[i] - src.px[i]));
    EXPECT_GT(worst, 0); // lossy indeed
}

INSTANTIATE_TEST_SUITE_P(Options, Jp2Lossy,
                         ::testing::Values(LossyCase{1, "rate=10"}, LossyCase{0, "quality=30"}));

TEST(Jp2, BadOptionValues)
{
    Rgba src = noisePicture(8, 8, 1);
    // A value that is not a number must make the write fail, not fall back to a default.
    EXPECT_EQ(encode(scratchFile("bad.jp2"), jp2(), 8, 8, 24, nullptr, pageFromRgba(src, 24), "rate=zero"),
              KEZ_ERR_BADOPTION);
}

TEST(Jp2, HostileInputs)
{
    Rgba src = noisePicture(40, 30, 8);
    std::string in = scratchFile("h.ppm"), out = scratchFile("h.jp2");
    writePpm(in, src);
    ASSERT_TRUE(run("opj_compress -i " + in + " -o " + out + " -n 4 >/dev/null"));
    Bytes good = readAll(out);
    // The undamaged file has to decode first; otherwise the failures expected below would prove
    // nothing.
    ASSERT_EQ(decodeBytes(good, {}, jp2()).rc, 0);
    // The end-of-codestream marker may be missing; every other byte counts.
    EXPECT_EQ(hostileRounds(good, jp2(), good.size() - 2), 0);
    // A SIZ marker with a huge picture: refused from the header.
    Bytes siz = {0xff, 0x4f, 0xff, 0x51, 0x00, 0x29, 0x00, 0x00, 0x7f, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff,
                 0xff, 0,    0,    0,    0,    0,    0,    0,    0,    0x7f, 0xff, 0xff, 0xff, 0x7f, 0xff,
                 0xff, 0xff, 0,    0,    0,    0,    0,    0,    0,    0,    0x00, 0x01, 0x07, 0x01, 0x01};
    int rc = decodeBytes(siz, {}, j2k()).rc;
    EXPECT_NE(rc, 0);
    EXPECT_NE(decodeBytes(Bytes(100, 0x55), {}, j2k()).rc, 0);
}

} // namespace
