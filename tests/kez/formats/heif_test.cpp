// HEIF and the HEIF side of AVIF: rotation and mirror (irot, imir) as
// heif-convert shows them, files libavif 0.11 refuses or misreads (edited by
// tools/heif_boxes.py) as libheif reads them, ispe boxes that disagree with
// the coded picture, HEIC stills made by heif-enc against heif-convert, and
// colours given by code points (nclx) and JPEG XL gamma encodings against
// the conversion worked out here from the H.273 formulas.
#include "support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

using namespace kezt;

#define NEED_TOOL(tool) ASSERT_TRUE(haveTool(tool)) << (tool) << " is not installed"

namespace {

int avif()
{
    return typeOf("AVIF");
}
int heif()
{
    return typeOf("HEIF");
}

const std::string kBoxes = std::string(KEZ_SOURCE_DIR) + "/tests/kez/formats/tools/heif_boxes.py";

// Rewrites `in` into `out` with heif_boxes.py.
bool editBoxes(const std::string &edit, const std::string &in, const std::string &out)
{
    return run("python3 '" + kBoxes + "' " + edit + " '" + in + "' '" + out + "'");
}

// The decode of `file` by heif-convert, as 16-bit RGBA.
Reference heifConvert(const std::string &file)
{
    const std::string png = file + ".heif-convert.png";
    if (!run("heif-convert '" + file + "' '" + png + "'"))
        return {};
    return magickDecode(png);
}

// The decode of `file` by avifdec (8 bits), as 16-bit RGBA.
Reference avifdec(const std::string &file, int depth = 8)
{
    const std::string png = file + ".avifdec.png";
    if (!run("avifdec -d " + std::to_string(depth) + " '" + file + "' '" + png + "'"))
        return {};
    return magickDecode(png);
}

// A picture whose four corners differ, so that every turn and mirror shows.
std::string cornersPicture(const std::string &name, int w, int h)
{
    const std::string png = scratchFile(name + ".png");
    Rgba img = noisePicture(w, h, 17);
    auto paint = [&](int x0, int y0, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y0 + 3; ++y)
            for (int x = x0; x < x0 + 3; ++x) {
                uint8_t *p = &img.px[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = r, p[1] = g, p[2] = b;
            }
    };
    paint(0, 0, 255, 0, 0);
    paint(w - 3, 0, 0, 0, 255);
    paint(0, h - 3, 0, 255, 0);
    writePpm(png + ".ppm", img);
    run("convert '" + png + ".ppm' '" + png + "'");
    return png;
}

// A picture whose halves differ, in two grid cells of libavif's minimum size.
std::string halvesAvif(const std::string &name, bool grid, bool alpha)
{
    const std::string png = scratchFile(name + ".png");
    run("convert -size 256x64 xc:red -fill blue -draw 'rectangle 128,0 255,63' -fill white -draw "
        "'rectangle 0,0 15,15' " +
        std::string(alpha ? "-alpha set -channel A -fx 'i/w' +channel " : "") + "'" + png + "'");
    const std::string file = scratchFile(name + ".avif");
    run("avifenc -s 9 -l " + std::string(grid ? "--grid 2x1 " : "") + "'" + png + "' '" + file + "'");
    return file;
}

void expectSame(const Decoded &d, const Reference &ref, long tolerance, const std::string &what)
{
    ASSERT_TRUE(ref.ok) << what;
    ASSERT_EQ(d.rc, 0) << what;
    EXPECT_EQ(d.width(), ref.width) << what;
    EXPECT_EQ(d.height(), ref.height) << what;
    EXPECT_LE(maxDiff(toRgba16(d), ref.rgba, false), tolerance) << what;
}

// ---- AVIF rotation and mirror ----

struct Turn {
    int rotation; // -1: no irot box
    int mirror;   // -1: no imir box
};

class AvifTurn : public ::testing::TestWithParam<Turn> {};

// avifenc writes irot and imir; heif-convert (libheif) applies them in the
// order MIAF gives, as browsers do. The page has the turned size.
TEST_P(AvifTurn, AppliedLikeHeifConvert)
{
    NEED_TOOL("avifenc");
    NEED_TOOL("heif-convert");
    const Turn t = GetParam();
    const std::string name = "avif-turn-" + std::to_string(t.rotation) + "-" + std::to_string(t.mirror);
    const std::string png = cornersPicture(name, 13, 7);
    std::string opts;
    if (t.rotation >= 0)
        opts += " --irot " + std::to_string(t.rotation);
    if (t.mirror >= 0)
        opts += " --imir " + std::to_string(t.mirror);
    const std::string file = scratchFile(name + ".avif");
    ASSERT_TRUE(run("avifenc -s 9 -l" + opts + " '" + png + "' '" + file + "'"));
    const Decoded d = decodeFile(file, {}, avif());
    const bool turned = t.rotation == 1 || t.rotation == 3;
    EXPECT_EQ(d.width(), turned ? 7 : 13);
    expectSame(d, heifConvert(file), 0, name);
    // The stored picture is what avifdec (which applies neither) gives,
    // turned: the same pixels, also with ext_bpp.
    const Decoded w = decodeFile(file, "ext_bpp", avif());
    ASSERT_EQ(w.rc, 0);
    EXPECT_EQ(toRgba16(w), toRgba16(d));
}

INSTANTIATE_TEST_SUITE_P(Properties, AvifTurn,
                         ::testing::Values(Turn{-1, -1}, Turn{1, -1}, Turn{2, -1}, Turn{3, -1}, Turn{-1, 0},
                                           Turn{-1, 1}, Turn{1, 0}, Turn{1, 1}, Turn{2, 0}, Turn{3, 0},
                                           Turn{3, 1}),
                         [](const auto &info) {
                             auto n = [](int v) { return v < 0 ? std::string("none") : std::to_string(v); };
                             return "irot_" + n(info.param.rotation) + "_imir_" + n(info.param.mirror);
                         });

// A clean aperture is not applied: the whole coded picture is the page, as
// browsers show it.
TEST(AvifTurn, CleanApertureIsNotApplied)
{
    NEED_TOOL("avifenc");
    const std::string png = cornersPicture("avif-clap", 16, 8);
    const std::string file = scratchFile("avif-clap.avif");
    ASSERT_TRUE(run("avifenc -s 9 -l --crop 4,2,8,4 '" + png + "' '" + file + "'"));
    expectSame(decodeFile(file, {}, avif()), avifdec(file), 0, "clap");
}

// ---- Headers that disagree with the coded picture ----

// An ispe box that declares another size than the AV1 sequence header codes
// is a bad header: never a page of filler around the picture, nor a cut one.
TEST(LyingHeaders, AvifIspeAgainstTheCodedSize)
{
    NEED_TOOL("avifenc");
    const std::string png = cornersPicture("lie", 64, 64);
    const std::string file = scratchFile("lie.avif");
    ASSERT_TRUE(run("avifenc -s 9 -d 8 -y 420 '" + png + "' '" + file + "'"));
    ASSERT_EQ(decodeFile(file, {}, avif()).rc, 0);
    for (const char *size : {"16000x16000", "32x32", "64x65"}) {
        const std::string bad = scratchFile(std::string("lie-") + size + ".avif");
        ASSERT_TRUE(editBoxes(std::string("ispe=") + size, file, bad));
        const Decoded d = decodeFile(bad, {}, avif());
        EXPECT_EQ(d.rc, KEZ_ERR_BADHEADER) << size;
        EXPECT_EQ(d.step, 2) << size; // refused with the header
    }
}

// The track header of an image sequence that declares another size than
// its first sample codes is a bad header too (libavif 0.11 gave the
// declared size and failed only when the pixels were read).
TEST(LyingHeaders, AvifTrackAgainstTheCodedSize)
{
    NEED_TOOL("avifenc");
    std::string pngs;
    for (int i = 0; i < 2; ++i) {
        const std::string f = scratchFile("lie-track-" + std::to_string(i));
        writePpm(f + ".ppm", noisePicture(24, 16, 50 + i));
        ASSERT_TRUE(run("convert '" + f + ".ppm' '" + f + ".png'"));
        pngs += " '" + f + ".png'";
    }
    const std::string seq = scratchFile("lie-track.avifs");
    ASSERT_TRUE(run("avifenc -s 9 -l" + pngs + " '" + seq + "'"));
    ASSERT_EQ(decodeFile(seq, "index=1", avif()).rc, 0);
    const std::string big = scratchFile("lie-track-big.avifs");
    ASSERT_TRUE(editBoxes("tkhd=3000x3000", seq, big));
    int count = 0;
    EXPECT_EQ(imageCount(big, avif(), count), KEZ_ERR_BADHEADER);
    EXPECT_EQ(decodeFile(big, "index=1", avif()).rc, KEZ_ERR_BADHEADER);
    // A smaller size may be a frame's own (AV1 frames can be smaller than
    // the sequence header's largest size): it is only refused when the
    // frame turns out otherwise, never delivered.
    const std::string small = scratchFile("lie-track-small.avifs");
    ASSERT_TRUE(editBoxes("tkhd=12x8", seq, small));
    EXPECT_EQ(decodeFile(small, "index=1", avif()).rc, KEZ_ERR_CORRUPT);
}

// A grid whose output size its tiles do not cover, or that leaves a column
// of cells wholly outside, is a bad header, whether libavif or libheif
// (for a reversed grid) would read it: libheif made an 8000 x 8000 page
// around two 128 x 64 tiles.
TEST(LyingHeaders, GridOutputAgainstItsTiles)
{
    NEED_TOOL("avifenc");
    const std::string grid = halvesAvif("lie-grid", true, false);
    const std::string reversed = scratchFile("lie-grid-reversed.avif");
    ASSERT_TRUE(editBoxes("grid-reverse", grid, reversed));
    for (const std::string &file : {grid, reversed}) {
        ASSERT_EQ(decodeFile(file, {}, avif()).rc, 0) << file;
        for (const char *size : {"8000x8000", "100x64", "256x200"}) {
            const std::string bad = file + "-" + size + ".avif";
            ASSERT_TRUE(editBoxes(std::string("grid-output=") + size, file, bad));
            const Decoded d = decodeFile(bad, {}, avif());
            EXPECT_EQ(d.rc, KEZ_ERR_BADHEADER) << file << " " << size;
            EXPECT_EQ(d.step, 2) << size;
        }
    }
}

// A grid of one 64 x 64 tile whose data declares an output of 26990 x
// 26213 (10 bits), in a file of 533 bytes that ends five bytes after its
// last box: libheif reads such a file, the library's box parser refuses
// it, and the grid went unchecked to libheif, which made planes of 2.8 GB
// (found by the fuzzer). A grid that cannot be checked is not decoded.
TEST(LyingHeaders, GridBehindTrailingBytesIsNotDecoded)
{
    const Bytes file =
        readAll(std::string(KEZ_SOURCE_DIR) +
                "/fuzz/regressions/image-HEIF/grid-unchecked-behind-trailing-bytes-allocates-2.8gb");
    ASSERT_EQ(file.size(), 533u);
    const Decoded d = decodeBytes(file, {}, heif());
    EXPECT_EQ(d.rc, KEZ_ERR_BADHEADER);
    EXPECT_EQ(d.step, 2) << "refused with the header, before any decoding";
}

// For HEIF the coded size wins, as heif-convert shows it: libheif decodes the
// picture when the header is read. A declared size beyond the decoder's
// memory is refused before decoding.
TEST(LyingHeaders, HeifIspeAgainstTheCodedSize)
{
    NEED_TOOL("heif-enc");
    NEED_TOOL("heif-convert");
    const std::string png = cornersPicture("lie-heif", 64, 64);
    const std::string file = scratchFile("lie.heic");
    ASSERT_TRUE(run("heif-enc -q 90 '" + png + "' -o '" + file + "'"));
    const std::string small = scratchFile("lie-small.heic"), huge = scratchFile("lie-huge.heic");
    ASSERT_TRUE(editBoxes("ispe=32x32", file, small));
    ASSERT_TRUE(editBoxes("ispe=16000x16000", file, huge));
    const Decoded d = decodeFile(small, {}, heif());
    EXPECT_EQ(d.width(), 64);
    expectSame(d, heifConvert(small), 0, "small ispe");
    const Decoded h = decodeFile(huge, {}, heif());
    EXPECT_EQ(h.rc, KEZ_ERR_TOOLARGE);
    EXPECT_EQ(h.header.width, 0);
    // Beyond libheif's own limit of 32768 a side: too large, not out of
    // memory.
    const std::string beyond = scratchFile("lie-beyond.heic");
    ASSERT_TRUE(editBoxes("ispe=60000x60000", file, beyond));
    EXPECT_EQ(decodeFile(beyond, {}, heif()).rc, KEZ_ERR_TOOLARGE);
}

// ---- AVIF files libavif 0.11 refuses or misreads ----

// A last box of size 0 (libavif's metasize0 files) and an image sequence
// with an audio track are mended; they read as the file they were made from.
TEST(AvifRefused, MendedFilesReadAsTheirOriginals)
{
    NEED_TOOL("avifenc");
    const std::string still = halvesAvif("refused-still", false, true);
    const std::string metaLast = scratchFile("refused-metasize0.avif");
    ASSERT_TRUE(editBoxes("metasize0", still, metaLast));
    const Decoded original = decodeFile(still, {}, avif());
    ASSERT_EQ(original.rc, 0);
    const Decoded mended = decodeFile(metaLast, {}, avif());
    ASSERT_EQ(mended.rc, 0);
    EXPECT_EQ(mended.pixels, original.pixels);
    EXPECT_EQ(mended.bpp(), 32);
    // Size 0 where the meta box stands: it holds the mdat box after it.
    const std::string metaFirst = scratchFile("refused-metasize0-here.avif");
    ASSERT_TRUE(editBoxes("metasize0-here", still, metaFirst));
    const Decoded holding = decodeFile(metaFirst, {}, avif());
    ASSERT_EQ(holding.rc, 0);
    EXPECT_EQ(holding.pixels, original.pixels);

    // avifenc takes PNG, JPEG and Y4M: the frames through ImageMagick.
    std::string pngs;
    for (int i = 0; i < 3; ++i) {
        const std::string f = scratchFile("refused-seq-" + std::to_string(i));
        writePpm(f + ".ppm", noisePicture(24, 16, 90 + i));
        ASSERT_TRUE(run("convert '" + f + ".ppm' '" + f + ".png'"));
        pngs += " '" + f + ".png'";
    }
    const std::string seq = scratchFile("refused-seq.avifs"), audio = scratchFile("refused-audio.avifs");
    ASSERT_TRUE(run("avifenc -s 9 -l" + pngs + " '" + seq + "'"));
    ASSERT_TRUE(editBoxes("audio-track", seq, audio));
    int count = 0;
    ASSERT_EQ(imageCount(audio, avif(), count), 0);
    EXPECT_EQ(count, 3);
    for (int i : {0, 2, 1}) {
        const std::string opts = "index=" + std::to_string(i);
        const Decoded a = decodeFile(seq, opts, avif()), b = decodeFile(audio, opts, avif());
        ASSERT_EQ(a.rc, 0);
        ASSERT_EQ(b.rc, 0) << i;
        EXPECT_EQ(b.pixels, a.pixels) << i;
    }
}

// A grid whose dimg references come in reverse order (libavif 0.11 places
// the tiles by item order), and a grid whose property associations are in
// two ipma boxes (libavif refuses them): read through libheif, as
// heif-convert shows them.
TEST(AvifRefused, GridsReadLikeHeifConvert)
{
    NEED_TOOL("avifenc");
    NEED_TOOL("heif-convert");
    const std::string grid = halvesAvif("refused-grid", true, false);
    const Decoded plain = decodeFile(grid, {}, avif());
    expectSame(plain, heifConvert(grid), 0, "grid");
    struct Case {
        const char *edit;
        bool swapped; // the halves change places
    } cases[] = {{"grid-reverse", true}, {"split-ipma", false}};
    for (const Case &c : cases) {
        const std::string file = scratchFile(std::string("refused-") + c.edit + ".avif");
        ASSERT_TRUE(editBoxes(c.edit, grid, file));
        const Decoded d = decodeFile(file, {}, avif());
        expectSame(d, heifConvert(file), 0, c.edit);
        ASSERT_EQ(d.rc, 0);
        // Pixel (200, 10) lies in the right half: blue unless swapped.
        const Rgba got = d.rgba();
        const uint8_t *p = &got.px[(10u * got.width + 200) * 4];
        EXPECT_EQ(p[2] > 200, !c.swapped) << c.edit;
        EXPECT_EQ(p[0] > 200, c.swapped) << c.edit;
    }
    // A picture with alpha whose alpha item's associations are in a second
    // ipma box, as some encoders write them.
    const std::string alpha = halvesAvif("refused-alpha", false, true);
    const std::string split = scratchFile("refused-alpha-split.avif");
    ASSERT_TRUE(editBoxes("split-ipma", alpha, split));
    const Decoded a = decodeFile(split, {}, avif());
    EXPECT_EQ(a.bpp(), 32);
    expectSame(a, heifConvert(split), 0, "alpha in a second ipma");
    EXPECT_EQ(maxDiff(toRgba16(a), heifConvert(split).rgba, true), 0);
    // The turn of a grid read through libheif is applied as for libavif's.
    const std::string turnedGrid = scratchFile("refused-grid-turned.avif");
    const std::string reversedTurned = scratchFile("refused-grid-reverse-turned.avif");
    ASSERT_TRUE(editBoxes("add-irot=1", grid, turnedGrid));
    ASSERT_TRUE(editBoxes("grid-reverse", turnedGrid, reversedTurned));
    const Decoded t = decodeFile(reversedTurned, {}, avif());
    EXPECT_EQ(t.width(), 64);
    expectSame(t, heifConvert(reversedTurned), 0, "turned reversed grid");
}

// ---- HEIC stills ----

struct HeifCase {
    const char *name;
    const char *encode; // heif-enc options
    bool alpha, sixteen;
    int bpp, wideBpp;
    // Of 16-bit values, against heif-convert's 16-bit PNG: it widens 10-bit
    // samples by a shift (v << 6), the page scales them to the full range.
    long tolerance;
};

class HeifTool : public ::testing::TestWithParam<HeifCase> {};

TEST_P(HeifTool, DecodesLikeHeifConvert)
{
    NEED_TOOL("heif-enc");
    NEED_TOOL("heif-convert");
    const HeifCase &c = GetParam();
    const std::string base = scratchFile(std::string("heif-") + c.name);
    Rgba img = noisePicture(41, 27, 5, 0, c.alpha);
    if (c.alpha)
        writePam(base + ".pam", img);
    else
        writePpm(base + ".pam", img);
    ASSERT_TRUE(run("convert '" + base + ".pam' -blur 0x1 -depth " + (c.sixteen ? "16" : "8") + " '" + base +
                    ".png'"));
    ASSERT_TRUE(run(std::string("heif-enc ") + c.encode + " '" + base + ".png' -o '" + base + ".heic'"));
    const Reference ref = heifConvert(base + ".heic");

    Decoded d = decodeFile(base + ".heic");
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.type, heif());
    EXPECT_EQ(d.bpp(), c.bpp);
    // 8-bit pages are our 16-bit values rounded: half a step beside the
    // difference of the two scalings of 10-bit samples to 16 bits.
    const long rounded = c.sixteen ? 128 + c.tolerance : 0;
    expectSame(d, ref, rounded, "8 bits");
    if (c.alpha) {
        EXPECT_LE(maxDiff(toRgba16(d), ref.rgba, true), rounded);
    }
    Decoded w = decodeFile(base + ".heic", "ext_bpp", heif());
    ASSERT_EQ(w.rc, 0);
    EXPECT_EQ(w.bpp(), c.wideBpp);
    expectSame(w, ref, c.tolerance, "ext_bpp");
}

INSTANTIATE_TEST_SUITE_P(Files, HeifTool,
                         ::testing::Values(HeifCase{"rgb8", "-q 80", false, false, 24, 24, 0},
                                           HeifCase{"rgba8", "-q 80", true, false, 32, 32, 0},
                                           HeifCase{"rgb10", "-q 80 -b 10", false, true, 24, 48, 64},
                                           HeifCase{"rgba10", "-q 80 -b 10", true, true, 32, 64, 64}),
                         [](const auto &info) { return std::string(info.param.name); });

// irot and imir of a HEIC (added to heif-enc's file) are applied by libheif,
// in MIAF's order, as heif-convert shows them.
TEST(Heif, TurnsLikeHeifConvert)
{
    NEED_TOOL("heif-enc");
    NEED_TOOL("heif-convert");
    const std::string png = cornersPicture("heif-turn", 24, 16);
    const std::string file = scratchFile("heif-turn.heic");
    ASSERT_TRUE(run("heif-enc -q 90 '" + png + "' -o '" + file + "'"));
    for (const Turn t : {Turn{1, -1}, Turn{3, 1}, Turn{-1, 0}, Turn{2, 1}}) {
        std::string at = file;
        const std::string name = "heif-turn-" + std::to_string(t.rotation) + "-" + std::to_string(t.mirror);
        if (t.rotation >= 0) {
            ASSERT_TRUE(
                editBoxes("add-irot=" + std::to_string(t.rotation), at, scratchFile(name + "-r.heic")));
            at = scratchFile(name + "-r.heic");
        }
        if (t.mirror >= 0) {
            ASSERT_TRUE(editBoxes("add-imir=" + std::to_string(t.mirror), at, scratchFile(name + ".heic")));
            at = scratchFile(name + ".heic");
        }
        const Decoded d = decodeFile(at, {}, heif());
        EXPECT_EQ(d.width(), t.rotation == 1 || t.rotation == 3 ? 16 : 24) << name;
        expectSame(d, heifConvert(at), 0, name);
    }
}

// Every prefix and a few corrupted copies of a HEIC, a turned AVIF and a
// reversed grid (the box reader and libheif's path) end in a code, never a
// crash; prefixes without the picture's data are refused.
TEST(Heif, HostileFilesGiveCodes)
{
    NEED_TOOL("heif-enc");
    NEED_TOOL("avifenc");
    const std::string png = cornersPicture("heif-hostile", 20, 12);
    const std::string heic = scratchFile("heif-hostile.heic"), turned = scratchFile("heif-hostile.avif");
    ASSERT_TRUE(run("heif-enc -q 60 '" + png + "' -o '" + heic + "'"));
    ASSERT_TRUE(run("avifenc -s 9 --irot 1 --imir 0 '" + png + "' '" + turned + "'"));
    const Bytes h = readAll(heic), a = readAll(turned);
    EXPECT_EQ(hostileRounds(h, heif(), h.size()), 0);
    EXPECT_EQ(hostileRounds(a, avif(), a.size()), 0);
    const std::string grid = halvesAvif("heif-hostile-grid", true, false);
    const std::string reversed = scratchFile("heif-hostile-reversed.avif");
    ASSERT_TRUE(editBoxes("grid-reverse", grid, reversed));
    const Bytes g = readAll(reversed);
    EXPECT_EQ(hostileRounds(g, avif(), g.size()), 0);
}

// libheif 1.15 mirrors only 8-bit pictures: a 10-bit HEIC with irot and imir
// is turned by the library itself, as ImageMagick turns heif-convert's
// decode of the picture as coded.
TEST(Heif, DeepPicturesTurnedToo)
{
    NEED_TOOL("heif-enc");
    NEED_TOOL("heif-convert");
    const std::string png = scratchFile("heif-deep.png");
    writePpm(png + ".ppm", noisePicture(24, 16, 41));
    ASSERT_TRUE(run("convert '" + png + ".ppm' -blur 0x1 -depth 16 '" + png + "'"));
    const std::string plain = scratchFile("heif-deep.heic"), rotated = scratchFile("heif-deep-r.heic"),
                      file = scratchFile("heif-deep-rm.heic");
    ASSERT_TRUE(run("heif-enc -q 90 -b 10 '" + png + "' -o '" + plain + "'"));
    ASSERT_TRUE(editBoxes("add-irot=1", plain, rotated));
    ASSERT_TRUE(editBoxes("add-imir=0", rotated, file));
    const std::string coded = scratchFile("heif-deep-coded.png"), want = scratchFile("heif-deep-want.png");
    ASSERT_TRUE(run("heif-convert '" + plain + "' '" + coded + "'"));
    // A quarter turn anti-clockwise, then top and bottom exchanged.
    ASSERT_TRUE(run("convert '" + coded + "' -rotate -90 -flip '" + want + "'"));
    const Decoded d = decodeFile(file, "ext_bpp", heif());
    EXPECT_EQ(d.bpp(), 48);
    expectSame(d, magickDecode(want), 64, "10 bits, irot 1, imir 0");
}

// A HEIC with an ICC profile (heif-enc keeps the PNG's): its colours in sRGB,
// as ImageMagick converts heif-convert's decode by the same profile; no_icc
// gives the stored values.
TEST(Heif, IccProfileApplied)
{
    NEED_TOOL("heif-enc");
    NEED_TOOL("heif-convert");
    const std::string icc = "/usr/share/color/icc/colord/AdobeRGB1998.icc",
                      srgb = "/usr/share/color/icc/colord/sRGB.icc";
    ASSERT_FALSE(readAll(icc).empty()) << "colord-data is not installed";
    const std::string png = scratchFile("heif-icc.png"), file = scratchFile("heif-icc.heic");
    ASSERT_TRUE(run("convert -size 32x16 gradient:red-lime -depth 8 -profile '" + icc + "' '" + png + "'"));
    ASSERT_TRUE(run("heif-enc -q 95 '" + png + "' -o '" + file + "'"));
    const std::string stored = file + ".heif-convert.png", want = scratchFile("heif-icc-want.png");
    const Reference asStored = heifConvert(file);
    ASSERT_TRUE(
        run("convert '" + stored + "' -strip -profile '" + icc + "' -profile '" + srgb + "' '" + want + "'"));
    expectSame(decodeFile(file, "no_icc", heif()), asStored, 0, "no_icc");
    const Decoded d = decodeFile(file, {}, heif());
    expectSame(d, magickDecode(want), 257, "Adobe RGB to sRGB");
    EXPECT_GT(maxDiff(toRgba16(d), asStored.rgba, false), 20 * 257);
}

// ---- Colours by code points ----

// H.273 primaries (x, y of red, green, blue; all with D65 white).
struct Primaries {
    int code;
    double xy[3][2];
};
constexpr Primaries kPrimaries[] = {
    {1, {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}},
    {6, {{0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}}},
    {9, {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}},
    {12, {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}}},
};

// RGB to XYZ of primaries with a D65 white (the usual derivation).
std::array<double, 9> toXyz(const double (&xy)[3][2])
{
    const double wx = 0.3127, wy = 0.3290;
    double m[9];
    for (int c = 0; c < 3; ++c) {
        m[c] = xy[c][0] / xy[c][1];
        m[3 + c] = 1.0;
        m[6 + c] = (1 - xy[c][0] - xy[c][1]) / xy[c][1];
    }
    const double W[3] = {wx / wy, 1.0, (1 - wx - wy) / wy};
    // Solve m * s = W (Cramer's rule).
    auto det = [](const double *a) {
        return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
               a[2] * (a[3] * a[7] - a[4] * a[6]);
    };
    const double d = det(m);
    std::array<double, 9> out{};
    for (int c = 0; c < 3; ++c) {
        double t[9];
        std::copy(m, m + 9, t);
        for (int r = 0; r < 3; ++r)
            t[r * 3 + c] = W[r];
        const double s = det(t) / d;
        for (int r = 0; r < 3; ++r)
            out[r * 3 + c] = m[r * 3 + c] * s;
    }
    return out;
}

double srgbDecode(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double srgbEncode(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// Stored values of the transfer `tc` to sRGB values of the primaries `p`,
// as browsers show them (the BT.709 family of curves taken as sRGB's).
std::vector<uint16_t> expectedColours(const std::vector<uint16_t> &stored, const Primaries &p, int tc)
{
    const std::array<double, 9> src = toXyz(p.xy);
    const Primaries &srgb = kPrimaries[0];
    const std::array<double, 9> dst = toXyz(srgb.xy);
    // Inverse of dst.
    const double *a = dst.data();
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    const double inv[9] = {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det,
                           (a[1] * a[5] - a[2] * a[4]) / det, (a[5] * a[6] - a[3] * a[8]) / det,
                           (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                           (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det,
                           (a[0] * a[4] - a[1] * a[3]) / det};
    auto decode = [&](double v) {
        switch (tc) {
        case 4: return std::pow(v, 2.2);
        case 5: return std::pow(v, 2.8);
        case 8: return v;
        default: return srgbDecode(v);
        }
    };
    std::vector<uint16_t> out(stored.size());
    for (size_t i = 0; i + 3 < stored.size(); i += 4) {
        double lin[3], xyz[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c)
            lin[c] = decode(stored[i + c] / 65535.0);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                xyz[r] += src[r * 3 + c] * lin[c];
        for (int r = 0; r < 3; ++r) {
            double v = 0;
            for (int c = 0; c < 3; ++c)
                v += inv[r * 3 + c] * xyz[c];
            out[i + r] = static_cast<uint16_t>(std::lround(srgbEncode(v) * 65535));
        }
        out[i + 3] = stored[i + 3];
    }
    return out;
}

// avifenc's nclx boxes: the page is the stored colours (avifdec's decode)
// converted to sRGB, within 2 levels; no_icc keeps the stored ones. PQ and
// HLG stay as stored.
TEST(CodePoints, AvifNclxConvertedToSrgb)
{
    NEED_TOOL("avifenc");
    NEED_TOOL("avifdec");
    const std::string png = scratchFile("nclx.png");
    writePpm(png + ".ppm", noisePicture(19, 11, 23));
    ASSERT_TRUE(run("convert '" + png + ".ppm' '" + png + "'"));
    struct Case {
        int primaries, transfer;
        bool converted;
    } cases[] = {{1, 13, false}, {1, 1, false}, {9, 13, true}, {12, 13, true}, {6, 1, true},
                 {1, 4, true},   {1, 8, true},  {9, 5, true},  {1, 16, false}, {9, 18, false}};
    for (const Case &c : cases) {
        const std::string cicp = std::to_string(c.primaries) + "/" + std::to_string(c.transfer) + "/0";
        const std::string file =
            scratchFile("nclx-" + std::to_string(c.primaries) + "-" + std::to_string(c.transfer) + ".avif");
        ASSERT_TRUE(run("avifenc -s 9 -l -d 8 --cicp " + cicp + " '" + png + "' '" + file + "'"));
        const Reference stored = avifdec(file);
        ASSERT_TRUE(stored.ok) << cicp;
        const Decoded asStored = decodeFile(file, "no_icc", avif());
        expectSame(asStored, stored, 0, cicp + " no_icc");
        const Decoded d = decodeFile(file, {}, avif());
        ASSERT_EQ(d.rc, 0);
        const Primaries *p = nullptr;
        for (const Primaries &q : kPrimaries)
            if (q.code == c.primaries)
                p = &q;
        ASSERT_NE(p, nullptr);
        const std::vector<uint16_t> want =
            c.converted ? expectedColours(stored.rgba, *p, c.transfer) : stored.rgba;
        EXPECT_LE(maxDiff(toRgba16(d), want, false), 2 * 257) << cicp;
        if (c.converted) {
            EXPECT_GT(maxDiff(toRgba16(d), stored.rgba, false), 4 * 257) << cicp << " not converted";
        }
    }
}

// A HEIC's nclx box (heif-enc 1.15 writes none: added to its file) is
// honoured the same way.
TEST(CodePoints, HeifNclxConvertedToSrgb)
{
    NEED_TOOL("heif-enc");
    NEED_TOOL("heif-convert");
    const std::string png = scratchFile("heif-nclx.png");
    writePpm(png + ".ppm", noisePicture(32, 16, 29));
    ASSERT_TRUE(run("convert '" + png + ".ppm' -blur 0x2 '" + png + "'"));
    const std::string plain = scratchFile("heif-nclx-plain.heic"), file = scratchFile("heif-nclx.heic");
    ASSERT_TRUE(run("heif-enc -q 95 '" + png + "' -o '" + plain + "'"));
    // BT.2020 primaries, sRGB's curve; the matrix and range heif-enc used.
    ASSERT_TRUE(editBoxes("add-nclx=9/13/6/1", plain, file));
    const Reference stored = heifConvert(file);
    ASSERT_TRUE(stored.ok);
    expectSame(decodeFile(file, "no_icc", heif()), stored, 0, "no_icc");
    const Decoded d = decodeFile(file, {}, heif());
    ASSERT_EQ(d.rc, 0);
    EXPECT_LE(maxDiff(toRgba16(d), expectedColours(stored.rgba, kPrimaries[2], 13), false), 2 * 257);
    EXPECT_GT(maxDiff(toRgba16(d), stored.rgba, false), 4 * 257);
}

// ---- JPEG XL gamma encodings ----

// cjxl records a PNG's gAMA chunk as a gamma encoding: every gamma is
// converted to sRGB, as JPEG XL's conformance reference converts it; 1/2.2
// too, which Chromium shows through a pure 2.2 curve (measured: its picture
// of such a file equals its picture of the PNG, which it converts).
TEST(CodePoints, JxlGammaEncodingsConverted)
{
    NEED_TOOL("cjxl");
    NEED_TOOL("djxl");
    struct Case {
        const char *gamma; // PNG gAMA, encoding exponent
        int transfer;      // as the H.273 curve of expectedColours
        bool converted;
    } cases[] = {{"1.0", 8, true}, {"0.4545", 4, true}, {"0.3571", 5, true}};
    for (const Case &c : cases) {
        const std::string base = scratchFile(std::string("jxl-gamma-") + c.gamma);
        writePpm(base + ".ppm", noisePicture(21, 13, 31));
        ASSERT_TRUE(run("convert '" + base + ".ppm' -set gamma " + c.gamma + " '" + base + ".png'"));
        ASSERT_TRUE(run("cjxl -d 0 '" + base + ".png' '" + base + ".jxl'"));
        // The stored samples: the lossless input itself.
        const Reference stored = magickDecode(base + ".ppm");
        ASSERT_TRUE(stored.ok);
        expectSame(decodeFile(base + ".jxl", "no_icc"), stored, 0, std::string(c.gamma) + " no_icc");
        const Decoded d = decodeFile(base + ".jxl");
        ASSERT_EQ(d.rc, 0);
        const std::vector<uint16_t> want =
            c.converted ? expectedColours(stored.rgba, kPrimaries[0], c.transfer) : stored.rgba;
        EXPECT_LE(maxDiff(toRgba16(d), want, false), 2 * 257) << c.gamma;
    }
}

} // namespace
