// Decoding files made by independent tools (ImageMagick, libtiff's tools,
// netpbm) and comparing the pixels with ImageMagick's decode of the same
// file: exactly for lossless formats, closely for JPEG and for 16-bit
// samples reduced to 8.
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kezt;

namespace {

// Source pictures every fixture starts from, made once per process in the
// test's own directory (CTest runs tests in parallel processes).
const std::string &sources()
{
    // An empty dir means the pictures are not made yet, so only the first call in a process pays
    // for the convert runs. The static string outlives every caller, which is why a reference can
    // be returned.
    static std::string dir;
    if (!dir.empty())
        return dir;
    // A subdirectory of its own keeps the sources apart from the fixtures, which land directly in
    // the scratch directory.
    dir = scratchDir() + "/sources";
    run("mkdir -p " + dir);
    // rose: is a picture built into ImageMagick, 70 x 46 pixels. The PNG24 prefix forces plain
    // RGB, so the writer cannot pick a palette instead.
    run("convert rose: -depth 8 PNG24:" + dir + "/rose.png");
    // The gradient has the size of the rose, so the mask covers it exactly. With alpha switched
    // off, copy_opacity takes the brightness of the mask as the alpha value: opaque at the white
    // top, fully transparent at the black bottom.
    run("convert rose: \\( -size 70x46 gradient:white-black \\) -alpha off -compose copy_opacity -composite "
        "-depth 8 PNG32:" +
        dir + "/alpha.png");
    // The rows between the two end colours need all 16 bits: red climbs from 0x1010 to 0xf0f0 over
    // 36 steps of about 1599, so the second row is near 5711, which is no multiple of 257. A
    // decoder that drops the low byte is therefore noticed.
    run("convert -size 61x37 gradient:#102030-#f0e0d0 -depth 16 " + dir + "/deep.png");
    // The rotation makes the mask 37 x 61, and the ! in the resize forces it back to 61 x 37
    // regardless of its proportions. Alpha then varies from side to side while colour varies from
    // top to bottom, so mixed-up channels or axes show. The dark end #202020 keeps alpha above
    // zero, so every pixel's colour still counts.
    run("convert -size 61x37 gradient:#102030-#f0e0d0 \\( -size 61x37 gradient:#ffffff-#202020 -rotate 90 "
        "-resize 61x37! \\) -alpha off -compose copy_opacity -composite -depth 16 " +
        dir + "/deepalpha.png");
    return dir;
}

// The rows of kCases fill this by position, so a field added in the middle shifts the meaning of
// every row. A new one belongs at the end with a default, as orient has, and existing rows stay
// valid.
struct Case {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char *name;
    const char *file;    // fixture file name (its extension names the type)
    const char *command; // makes {out} from the sources in {src}
    // Empty for the default read. Rows with 16-bit samples appear with and without ext_bpp: with
    // it they expect 48 or 64 bits, without it 8 bits a channel.
    const char *options; // read options
    // This can differ from the depth in the file: a 2-bit palette PNG is expected as 4 bits, a
    // 2-bit grey one as 8.
    int bpp;             // depth the library must deliver
    // One 8-bit step is 257 of these units (65535 / 255). Rounding a 16-bit sample to the nearest
    // step moves it by at most 128, which kReduced covers with one unit to spare.
    long tolerance;      // largest channel difference, 16-bit units
    bool alpha;          // compare the alpha channel too
    // Handed to the reference decoder. Rows that read with no_orient leave it false, because there
    // both sides have to show the pixels in their stored order.
    bool orient = false; // compare with the picture as displayed
};

// Pillow, from Debian's python3-pil (the system interpreter, not one on PATH).
const char *const kPil = "/usr/bin/python3 -c \"from PIL import Image; ";

// Fills in a fixture command. A placeholder may occur many times and inside a longer name:
// {out}.tmp.tif turns into the output path followed by .tmp.tif, which gives a command an
// intermediate file next to its result. All three placeholders are five characters long, hence the
// fixed 5.
std::string expand(std::string s, const std::string &out)
{
    // Each search starts again from the beginning of the string, so the inserted text must not
    // contain the placeholder itself or the loop would never end.
    for (size_t p; (p = s.find("{out}")) != std::string::npos;)
        s.replace(p, 5, out);
    // sources() is called only when {src} is found, so the first command that needs the pictures
    // makes them, and one that draws its own, such as png_rgb_trns, does not.
    for (size_t p; (p = s.find("{src}")) != std::string::npos;)
        s.replace(p, 5, sources());
    // The inserted text leaves a double quote open for the Python program. The command has to
    // close it, and can use only single quotes inside.
    for (size_t p; (p = s.find("{pil}")) != std::string::npos;)
        s.replace(p, 5, kPil);
    return s;
}

// Reducing 16-bit samples to 8 bits rounds; the reference keeps 16 bits.
constexpr long kReduced = 129;
// An 8-bit sample widens to 16 bits by an exact factor of 257, so a lossless page has to agree to
// the last unit.
constexpr long kExact = 0;
// Three 8-bit steps, 771 units. The value also marks the row as JPEG: the test compares against it
// to add a limit on the mean, so another kind of row with this same number would get that limit
// too.
constexpr long kJpeg = 3 * 257;

// ImageMagick writes its PNG files with gAMA 1/2.2 and sRGB's cHRM (no sRGB
// chunk), which browsers and the library convert from a pure 2.2 gamma to
// sRGB; its own decode gives the stored values, so those rows read with
// no_icc.
const Case kCases[] = {
    // PNG
    {"png_rgb8", "a.png", "convert {src}/rose.png PNG24:{out}", "no_icc", 24, kExact, true},
    {"png_rgba8", "a.png", "convert {src}/alpha.png PNG32:{out}", "no_icc", 32, kExact, true},
    {"png_palette8", "a.png", "convert {src}/rose.png -colors 200 PNG8:{out}", "no_icc", 8, kExact, true},
    {"png_palette4", "a.png",
     "{pil}Image.open('{src}/rose.png').convert('RGB').quantize(16).save('{out}', bits=4)\"", "", 4, kExact,
     true},
    {"png_palette2", "a.png",
     "convert {src}/rose.png -colors 4 -define png:bit-depth=2 -define png:color-type=3 {out}", "no_icc", 4,
     kExact, true},
    {"png_palette1", "a.png",
     "{pil}Image.open('{src}/rose.png').convert('RGB').quantize(2).save('{out}', bits=1)\"", "", 1, kExact,
     true},
    {"png_grey1", "a.png",
     "convert {src}/rose.png -monochrome -define png:color-type=0 -define png:bit-depth=1 {out}", "", 1,
     kExact, true},
    {"png_grey2", "a.png",
     "convert {src}/rose.png -colorspace gray -depth 2 -define png:color-type=0 -define png:bit-depth=2 "
     "{out}",
     "", 8, kExact, true},
    {"png_grey4", "a.png",
     "convert {src}/rose.png -colorspace gray -depth 4 -define png:color-type=0 -define png:bit-depth=4 "
     "{out}",
     "", 8, kExact, true},
    {"png_grey8", "a.png",
     "convert {src}/rose.png -colorspace gray -define png:color-type=0 -define png:bit-depth=8 {out}", "", 8,
     kExact, true},
    {"png_grey16", "a.png",
     "convert {src}/deep.png -colorspace gray -define png:color-type=0 -define png:bit-depth=16 {out}", "", 8,
     kReduced, true},
    {"png_greyalpha8", "a.png",
     "convert {src}/alpha.png -colorspace gray -define png:color-type=4 -define png:bit-depth=8 {out}", "",
     32, kExact, true},
    {"png_rgb16", "a.png", "convert {src}/deep.png -define png:color-type=2 -define png:bit-depth=16 {out}",
     "no_icc", 24, kReduced, true},
    {"png_rgb16_ext", "a.png",
     "convert {src}/deep.png -define png:color-type=2 -define png:bit-depth=16 {out}", "ext_bpp no_icc", 48,
     kExact, true},
    {"png_rgba16", "a.png",
     "convert {src}/deepalpha.png -define png:color-type=6 -define png:bit-depth=16 {out}", "no_icc", 32,
     kReduced, true},
    {"png_rgba16_ext", "a.png",
     "convert {src}/deepalpha.png -define png:color-type=6 -define png:bit-depth=16 {out}", "ext_bpp no_icc",
     64, kExact, true},
    {"png_interlaced", "a.png", "convert {src}/rose.png -interlace PNG PNG24:{out}", "no_icc", 24, kExact,
     true},
    {"png_interlaced_palette2", "a.png",
     "convert {src}/rose.png -interlace PNG -colors 4 -define png:bit-depth=2 -define png:color-type=3 {out}",
     "no_icc", 4, kExact, true},
    {"png_rgb_trns", "a.png",
     "convert -size 20x12 xc:red -fill blue -draw 'rectangle 5,3 10,8' -transparent blue -define "
     "png:color-type=2 -define png:bit-depth=8 {out}",
     "", 32, kExact, true},
    // Palette pictures with transparent entries become 32 bits with alpha, as
    // browsers show them; fully and half transparent entries, and a 4-bit one.
    {"png_palette_trns", "a.png",
     "convert -size 20x12 xc:red -fill blue -draw 'rectangle 5,3 10,8' -transparent blue PNG8:{out}", "", 32,
     kExact, true},
    {"png_palette_trns_half", "a.png",
     "{pil}from PIL import ImageDraw; im = Image.new('P', (30, 20), 0); "
     "im.putpalette([0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 0]); d = ImageDraw.Draw(im); "
     "d.ellipse((7, 2, 23, 18), fill=1); d.rectangle((1, 1, 6, 6), fill=2); d.point((28, 18), fill=3); "
     "im.save('{out}', transparency=bytes([0, 128, 255]))\"",
     "", 32, kExact, true},
    {"png_palette4_trns", "a.png",
     "{pil}from PIL import ImageDraw; im = Image.new('P', (30, 20), 0); "
     "im.putpalette([0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 0]); d = ImageDraw.Draw(im); "
     "d.ellipse((7, 2, 23, 18), fill=1); d.rectangle((1, 1, 6, 6), fill=2); "
     "im.save('{out}', transparency=bytes([0, 128]), bits=4)\"",
     "", 32, kExact, true},
    // Opaque tRNS entries leave a palette page.
    {"png_palette_opaque_trns", "a.png",
     "{pil}im = Image.open('{src}/rose.png').convert('P'); im.save('{out}', transparency=bytes([255] * 4))\"",
     "", 8, kExact, true},
    // JPEG
    {"jpeg_baseline", "a.jpg", "convert {src}/rose.png -quality 90 {out}", "", 24, kJpeg, true},
    {"jpeg_progressive", "a.jpg", "convert {src}/rose.png -quality 90 -interlace JPEG {out}", "", 24, kJpeg,
     true},
    {"jpeg_grey", "a.jpg", "convert {src}/rose.png -colorspace gray {out}", "", 8, kJpeg, true},
    {"jpeg_cmyk", "a.jpg", "convert {src}/rose.png -colorspace cmyk -quality 95 {out}", "", 24, kJpeg, true},
    // GIF
    {"gif_64", "a.gif", "convert {src}/rose.png -colors 64 {out}", "", 8, kExact, true},
    {"gif_interlaced", "a.gif", "convert {src}/rose.png -colors 64 -interlace GIF {out}", "", 8, kExact,
     true},
    {"gif_2", "a.gif", "convert {src}/rose.png -monochrome {out}", "", 8, kExact, true},
    // BMP
    {"bmp3_24", "a.bmp", "convert {src}/rose.png BMP3:{out}", "", 24, kExact, true},
    {"bmp3_8", "a.bmp", "convert {src}/rose.png -colors 200 -type palette BMP3:{out}", "", 8, kExact, true},
    {"bmp3_4", "a.bmp", "convert {src}/rose.png -colors 16 -type palette BMP3:{out}", "", 4, kExact, true},
    {"bmp3_1", "a.bmp", "convert {src}/rose.png -monochrome -type bilevel BMP3:{out}", "", 1, kExact, true},
    {"bmp3_rle8", "a.bmp", "convert {src}/rose.png -colors 200 -type palette -compress rle BMP3:{out}", "", 8,
     kExact, true},
    {"bmp2_24", "a.bmp", "convert {src}/rose.png BMP2:{out}", "", 24, kExact, true},
    {"bmp2_8", "a.bmp", "convert {src}/rose.png -colors 100 -type palette BMP2:{out}", "", 8, kExact, true},
    {"bmp5_32_alpha", "a.bmp", "convert {src}/alpha.png BMP:{out}", "", 32, kExact, true},
    {"bmp_565", "a.bmp", "convert {src}/rose.png -define bmp:subtype=RGB565 BMP:{out}", "", 24, kExact, true},
    {"bmp_555", "a.bmp", "convert {src}/rose.png -define bmp:subtype=RGB555 BMP:{out}", "", 24, kExact, true},
    // TIFF
    {"tiff_rgb_none", "a.tif", "convert {src}/rose.png -compress none {out}", "", 24, kExact, true},
    {"tiff_rgb_lzw", "a.tif", "convert {src}/rose.png -compress lzw {out}", "", 24, kExact, true},
    {"tiff_rgb_zip", "a.tif", "convert {src}/rose.png -compress zip {out}", "", 24, kExact, true},
    {"tiff_rgb_packbits", "a.tif", "convert {src}/rose.png -compress rle {out}", "", 24, kExact, true},
    {"tiff_rgb_jpeg", "a.tif", "convert {src}/rose.png -compress jpeg {out}", "", 24, kJpeg, true},
    {"tiff_ycbcr_jpeg", "a.tif",
     "convert {src}/rose.png -compress none {out}.tmp.tif && tiffcp -c jpeg -r 16 {out}.tmp.tif {out}", "",
     24, kJpeg, true},
    {"tiff_rgba", "a.tif", "convert {src}/alpha.png {out}", "", 32, kExact, true},
    {"tiff_rgb16", "a.tif", "convert {src}/deep.png -depth 16 {out}", "", 24, kReduced, true},
    {"tiff_rgb16_ext", "a.tif", "convert {src}/deep.png -depth 16 {out}", "ext_bpp", 48, kExact, true},
    {"tiff_rgba16_ext", "a.tif", "convert {src}/deepalpha.png -depth 16 {out}", "ext_bpp", 64, kExact, true},
    {"tiff_grey8", "a.tif", "convert {src}/rose.png -colorspace gray {out}", "", 8, kExact, true},
    {"tiff_grey4", "a.tif", "convert {src}/rose.png -colorspace gray -depth 4 {out}", "", 4, kExact, true},
    {"tiff_grey16", "a.tif", "convert {src}/deep.png -colorspace gray -depth 16 {out}", "", 8, kReduced,
     true},
    {"tiff_miniswhite", "a.tif",
     "convert {src}/rose.png -colorspace gray -define tiff:photometric=min-is-white {out}", "", 8, kExact,
     true},
    {"tiff_bilevel_g4", "a.tif", "convert {src}/rose.png -monochrome -compress group4 {out}", "", 1, kExact,
     true},
    {"tiff_bilevel_miniswhite", "a.tif",
     "convert {src}/rose.png -monochrome -compress fax -define tiff:photometric=min-is-white {out}", "", 1,
     kExact, true},
    {"tiff_palette4", "a.tif", "convert {src}/rose.png -colors 16 -type palette {out}", "", 4, kReduced,
     true},
    {"tiff_palette8", "a.tif", "convert {src}/rose.png -colors 200 -type palette {out}", "", 8, kReduced,
     true},
    {"tiff_tiled_separate", "a.tif",
     "convert {src}/rose.png -compress none {out}.tmp.tif && tiffcp -p separate -t -w 32 -l 16 -c lzw "
     "{out}.tmp.tif {out}",
     "", 24, kExact, true},
    {"tiff_tiled_palette4", "a.tif",
     "convert {src}/rose.png -colors 16 -type palette -compress none {out}.tmp.tif && tiffcp -t -w 32 -l 16 "
     "{out}.tmp.tif {out}",
     "", 4, kReduced, true},
    {"tiff_tiled_bilevel", "a.tif",
     "convert {src}/rose.png -monochrome -type bilevel -depth 1 -compress none {out}.tmp.tif && tiffcp -t -w "
     "16 -l 16 {out}.tmp.tif {out}",
     "", 1, kExact, true},
    {"tiff_tiled_cmyk", "a.tif",
     "convert {src}/rose.png -colorspace cmyk -compress none {out}.tmp.tif && tiffcp -t -w 16 -l 16 "
     "{out}.tmp.tif {out}",
     "", 24, 2 * 257, true},
    {"tiff_tiled16_ext", "a.tif",
     "convert {src}/deepalpha.png -depth 16 -define tiff:tile-geometry=16x16 {out}", "ext_bpp", 64, kExact,
     true},
    {"tiff_tiled_ycbcr_jpeg", "a.tif",
     "convert {src}/rose.png -compress none {out}.tmp.tif && tiffcp -t -w 16 -l 16 -c jpeg {out}.tmp.tif "
     "{out}",
     "", 24, kJpeg, true},
    {"tiff_tiled", "a.tif",
     "convert {src}/rose.png -compress none {out}.tmp.tif && tiffcp -t -w 16 -l 16 {out}.tmp.tif {out}", "",
     24, kExact, true},
    {"tiff_separate", "a.tif",
     "convert {src}/rose.png -compress none {out}.tmp.tif && tiffcp -p separate {out}.tmp.tif {out}", "", 24,
     kExact, true},
    {"tiff_separate16_ext", "a.tif", "convert {src}/deep.png -depth 16 -interlace plane {out}", "ext_bpp", 48,
     kExact, true},
    {"tiff_orient_topright", "a.tif", "convert {src}/rose.png -orient top-right {out}", "", 24, kExact, true,
     true},
    {"tiff_orient_bottomright", "a.tif", "convert {src}/rose.png -orient bottom-right {out}", "", 24, kExact,
     true, true},
    {"tiff_orient_bottomleft", "a.tif", "convert {src}/rose.png -orient bottom-left {out}", "", 24, kExact,
     true, true},
    {"tiff_orient_bottomleft_palette4", "a.tif",
     "convert {src}/rose.png -colors 16 -type palette -orient bottom-left {out}", "", 4, kReduced, true,
     true},
    {"tiff_orient_topright_bilevel", "a.tif",
     "convert {src}/rose.png -monochrome -compress group4 -orient top-right {out}", "", 1, kExact, true,
     true},
    {"tiff_orient_topright_palette4", "a.tif",
     "convert {src}/rose.png -colors 16 -type palette -orient top-right {out}", "", 4, kReduced, true, true},
    {"tiff_orient_lefttop", "a.tif", "convert {src}/rose.png -orient left-top {out}", "", 24, kExact, true,
     true},
    {"tiff_orient_righttop", "a.tif", "convert {src}/rose.png -orient right-top {out}", "", 24, kExact, true,
     true},
    {"tiff_orient_rightbottom", "a.tif", "convert {src}/rose.png -orient right-bottom {out}", "", 24, kExact,
     true, true},
    {"tiff_orient_leftbottom", "a.tif", "convert {src}/rose.png -orient left-bottom {out}", "", 24, kExact,
     true, true},
    {"tiff_orient_righttop_palette4", "a.tif",
     "convert {src}/rose.png -colors 16 -type palette -orient right-top {out}", "", 4, kReduced, true, true},
    {"tiff_orient_lefttop_bilevel", "a.tif",
     "convert {src}/rose.png -monochrome -compress group4 -orient left-top {out}", "", 1, kExact, true, true},
    {"tiff_orient_righttop_stored", "a.tif", "convert {src}/rose.png -orient right-top {out}", "no_orient",
     24, kExact, true, false},
    {"tiff_orient_bottomright_stored", "a.tif", "convert {src}/rose.png -orient bottom-right {out}",
     "no_orient", 24, kExact, true, false},
    {"tiff_orient_leftbottom_cmyk", "a.tif",
     "convert {src}/rose.png -colorspace cmyk -orient left-bottom {out}", "", 24, 2 * 257, true, true},
    {"tiff_cmyk", "a.tif", "convert {src}/rose.png -colorspace cmyk {out}", "", 24, 2 * 257, true},
    // PNM
    {"ppm_raw", "a.ppm", "convert {src}/rose.png {out}", "", 24, kExact, true},
    {"ppm_plain", "a.ppm", "convert {src}/rose.png -compress none {out}", "", 24, kExact, true},
    {"ppm_raw16", "a.ppm", "convert {src}/deep.png -depth 16 {out}", "", 24, kReduced, true},
    {"ppm_raw16_ext", "a.ppm", "convert {src}/deep.png -depth 16 {out}", "ext_bpp", 48, kExact, true},
    {"ppm_plain16_ext", "a.ppm", "convert {src}/deep.png -depth 16 -compress none {out}", "ext_bpp", 48,
     kExact, true},
    {"ppm_maxval1000", "a.ppm", "convert {src}/rose.png {out}.tmp.ppm && pnmdepth 1000 {out}.tmp.ppm > {out}",
     "ext_bpp", 48, 40, true},
    {"pgm_raw", "a.pgm", "convert {src}/rose.png -colorspace gray {out}", "", 8, kExact, true},
    {"pgm_plain", "a.pgm", "convert {src}/rose.png -colorspace gray -compress none {out}", "", 8, kExact,
     true},
    {"pgm_raw16", "a.pgm", "convert {src}/deep.png -colorspace gray -depth 16 {out}", "", 8, kReduced, true},
    {"pgm_maxval15", "a.pgm",
     "convert {src}/rose.png -colorspace gray {out}.tmp.pgm && pnmdepth 15 {out}.tmp.pgm > {out}", "", 8,
     kExact, true},
    {"pbm_raw", "a.pbm", "convert {src}/rose.png -monochrome {out}", "", 1, kExact, true},
    {"pbm_plain", "a.pbm",
     "convert {src}/rose.png -monochrome {out}.tmp.pbm && pnmtopnm -plain {out}.tmp.pbm > {out}", "", 1,
     kExact, true},
    {"pnm_any", "a.pnm", "convert {src}/rose.png PPM:{out}", "", 24, kExact, true},
};

// Holds no state: everything a run needs is in its Case, and each row becomes a test that can fail
// or be skipped without stopping the others.
class KezDecode : public ::testing::TestWithParam<Case> {};

// Makes the fixture with an outside tool, takes ImageMagick's reading as the reference, then
// decodes the same file twice through the library and holds both results to the row's depth, size
// and tolerance.
TEST_P(KezDecode, MatchesIndependentDecoder)
{
    // Needed even for rows that write their file with Pillow, since the source pictures and the
    // reference come from ImageMagick.
    KEZT_NEED_TOOL("convert");
    const Case &c = GetParam();
    const std::string cmd = c.command;
    // The search runs on the command as written in the table, before expand, while {pil} is still
    // there to be found by the next check.
    if (cmd.find("tiffcp") != std::string::npos)
        KEZT_NEED_TOOL("tiffcp");
    // Probes the same interpreter that kPil starts. The && keeps Python from being launched for
    // rows that do not use it.
    if (cmd.find("{pil}") != std::string::npos && !run("/usr/bin/python3 -c 'import PIL'"))
        GTEST_SKIP() << "python3-pil is not installed (scripts/packages/kez.txt)";
    // Both programs belong to netpbm, and pnmdepth is looked up for either.
    if (cmd.find("pnmdepth") != std::string::npos || cmd.find("pnmtopnm") != std::string::npos)
        KEZT_NEED_TOOL("pnmdepth");
    std::string out = scratchDir() + "/" + c.file;
    ASSERT_TRUE(run(expand(cmd, out))) << expand(cmd, out);
    // Index 0 is the first image.
    Reference ref = magickDecode(out, 0, c.orient);
    ASSERT_TRUE(ref.ok);
    // By content and by the extension's type: the same result.
    int type = -1;
    ASSERT_EQ(Kez_guess_filetype(out.c_str(), &type), 0);
    // The first pass leaves the type to the content, the second forces the one guessed from the
    // name. A wrong guess shows as a failed or differing second decode.
    for (int t : {-1, type}) {
        Decoded d = decodeFile(out, c.options, t);
        // Stops here on failure, because the depth, size and pixels below mean something only
        // after a successful read.
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc) << " at step " << d.step << " type " << t;
        EXPECT_EQ(d.bpp(), c.bpp);
        // The sizes are fatal checks because the comparison below pairs pixels by position, which
        // needs equal dimensions.
        ASSERT_EQ(d.width(), ref.width);
        ASSERT_EQ(d.height(), ref.height);
        // Both sides are compared as four 16-bit channels per pixel, so one comparison serves
        // every depth from 1 to 64 bits.
        long diff = maxDiff(toRgba16(d), ref.rgba, c.alpha);
        EXPECT_LE(diff, c.tolerance);
        // A negative result would slip under the upper limit above, so it has to be ruled out
        // separately.
        EXPECT_GE(diff, 0);
        // The largest difference alone would accept a picture that is off everywhere: a constant
        // error of two steps, 514 units, stays below 771. Requiring the mean to be under one step,
        // 257, catches that.
        if (c.tolerance == kJpeg) {
            EXPECT_LT(meanDiff(toRgba16(d), ref.rgba), 257.0);
        }
    }
}

// The generator names tests after their rows, as in
// Tools/KezDecode.MatchesIndependentDecoder/png_rgb8, so a single format can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Tools, KezDecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// A large, highly compressed 2-bit grey PNG is far smaller than its page of
// 8-bit pixels: the file-size plausibility check must count the file's own
// bits, not the delivered ones.
TEST(KezDecodeLarge, CompressedTwoBitGreyPng)
{
    KEZT_NEED_TOOL("convert");
    std::string out = scratchDir() + "/flat.png";
    // At 2 bits a pixel the page takes 3,000,000 bytes before compression, and 12,000,000 as
    // delivered at 8 bits. One flat colour then compresses to a small fraction of either.
    ASSERT_TRUE(
        run("convert -size 4000x3000 xc:gray50 -depth 2 -define png:color-type=0 -define png:bit-depth=2 " +
            out));
    Decoded d = decodeFile(out);
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.bpp(), 8);
    // ImageMagick stores gray50 as 2-bit level 1 of 3; every pixel is 85.
    EXPECT_EQ(d.pixels[0], 85);
    // The first and last bytes lie at opposite ends of the page, so a decode that stops partway
    // cannot satisfy both checks.
    EXPECT_EQ(d.pixels[d.pixels.size() - 1], 85);
}

// ---- multi-image files ----

struct Multi {
    // Besides naming the test, this selects how the reference is made: the test body compares it
    // with pnm_concatenated and gif_frames, so renaming either row means changing the body too.
    const char *name;
    const char *file;
    const char *command;
    // The expected number of images, and so also the first index that has to be refused.
    int count;
    // Applies to all images of the file, so one 16-bit page among them, as deep.png gives, sets it
    // to kReduced for the whole row.
    long tolerance;
};

// The commands leave their parts beside the result as {out}.1, {out}.2 and so on, and join them in
// that order, which is the order the page indexes follow. The PNM row puts three binary members
// before a plain text one, so counting has to cross from one encoding to the other.
const Multi kMulti[] = {
    // Pages of different sizes and depths, as the bundled sample has them.
    {"tiff_pages", "m.tif",
     "convert {src}/rose.png {out}.1.tif && convert {src}/deep.png -colorspace gray {out}.2.tif && "
     "convert {src}/rose.png -monochrome -compress group4 -resize 35x23 {out}.3.tif && "
     "convert {src}/alpha.png -resize 20x10! {out}.4.tif && "
     "tiffcp {out}.1.tif {out}.2.tif {out}.3.tif {out}.4.tif {out}",
     4, kReduced},
    {"gif_frames", "m.gif",
     "convert -size 30x20 xc:red \\( -size 10x8 gradient:blue-yellow -set page +5+4 \\) "
     "\\( -size 12x6 gradient:green-white -set page +15+10 \\) {out}",
     3, kExact},
    {"pnm_concatenated", "m.pnm",
     "convert {src}/rose.png {out}.1.ppm && convert {src}/deep.png -colorspace gray {out}.2.pgm && "
     "convert {src}/rose.png -monochrome -resize 13x9 {out}.3.pbm && "
     "convert {src}/rose.png -compress none -resize 9x7 {out}.4.ppm && "
     "cat {out}.1.ppm {out}.2.pgm {out}.3.pbm {out}.4.ppm > {out}",
     4, kReduced},
};

// Like KezDecode it only carries the parameter, here one row per multi-image file.
class KezMulti : public ::testing::TestWithParam<Multi> {};

// Checks the count first, then each page against its own reference, and finally that the index
// just past the end is an error.
TEST_P(KezMulti, CountsAndReadsEveryImage)
{
    KEZT_NEED_TOOL("convert");
    KEZT_NEED_TOOL("tiffcp");
    const Multi &m = GetParam();
    std::string out = scratchDir() + "/" + m.file;
    ASSERT_TRUE(run(expand(m.command, out)));
    // This handle serves only the count and is closed before the pages are read, which happens by
    // file name.
    int h = Kez_io_open(out.c_str(), KEZ_IO_READ);
    ASSERT_GE(h, 0);
    // Starts at a value that no row expects, so a call that reports success without setting it is
    // caught.
    int count = 1;
    ASSERT_EQ(kez_read_imgcount(out.c_str(), h, -1, &count), 0);
    Kez_io_close(h);
    EXPECT_EQ(count, m.count);
    // Runs over the expected count, not the reported one, so a count that is too low still leaves
    // every page tested.
    for (int i = 0; i < m.count; ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        Reference ref;
        if (std::string(m.name) == "pnm_concatenated") {
            // Each member was made as its own file first.
            const char *parts[] = {".1.ppm", ".2.pgm", ".3.pbm", ".4.ppm"};
            ref = magickDecode(out + parts[i]);
        } else if (std::string(m.name) == "gif_frames") {
            // A page of an animation is the frame as shown, on the screen.
            ref = magickCoalesced(out, i);
        } else {
            ref = magickDecode(out, i);
        }
        ASSERT_TRUE(ref.ok);
        // Indexes start at 0. The first page is read with no option at all, which also checks that
        // the default is the first image.
        Decoded d = decodeFile(out, i == 0 ? "" : "index=" + std::to_string(i));
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc) << " step " << d.step;
        ASSERT_EQ(d.width(), ref.width);
        ASSERT_EQ(d.height(), ref.height);
        long diff = maxDiff(toRgba16(d), ref.rgba);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, m.tolerance);
    }
    // With four images the valid indexes are 0 to 3, so 4 has to give the error and not the last
    // page once more.
    Decoded past = decodeFile(out, "index=" + std::to_string(m.count));
    EXPECT_EQ(past.rc, KEZ_ERR_NOINDEX);
}

// Row names become test names here too, so they follow the same rules as those of Case.
INSTANTIATE_TEST_SUITE_P(Tools, KezMulti, ::testing::ValuesIn(kMulti),
                         [](const ::testing::TestParamInfo<Multi> &i) { return std::string(i.param.name); });

// kezconvert writes a multi-page TIFF from several inputs; libtiff's own
// tool must see every page.
TEST(KezConvert, WritesMultiPageTiff)
{
    KEZT_NEED_TOOL("convert");
    KEZT_NEED_TOOL("tiffinfo");
    std::string dir = scratchDir();
    if (!run("/usr/bin/python3 -c 'import PIL'"))
        GTEST_SKIP() << "python3-pil is not installed (scripts/packages/kez.txt)";
    ASSERT_TRUE(
        run(expand("{pil}Image.open('{src}/rose.png').convert('RGB').quantize(16).save('{out}', bits=4)\"",
                   dir + "/p4.png")));
    std::string tool = std::string(KEZ_OUTPUT_DIR) + "/kezconvert";
    ASSERT_TRUE(run(tool + " -r no_icc -o compression=lzw " + dir + "/multi.tif " + sources() + "/rose.png " +
                    dir + "/p4.png " + sources() + "/deepalpha.png"));
    ASSERT_TRUE(run("test $(tiffinfo " + dir + "/multi.tif 2>/dev/null | grep -c 'TIFF Directory') -eq 3"));
    Decoded d = decodeFile(dir + "/multi.tif", "index=2");
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.bpp(), 32);
    EXPECT_EQ(d.width(), 61);
    Reference ref = magickDecode(sources() + "/deepalpha.png");
    EXPECT_LE(maxDiff(toRgba16(d), ref.rgba), kReduced);
    Decoded p = decodeFile(dir + "/multi.tif", "index=1");
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.bpp(), 4);
    EXPECT_EQ(maxDiff(toRgba16(p), magickDecode(dir + "/p4.png").rgba), 0);
}

} // namespace

namespace {

// Many GIF files end without their trailer, or with stray bytes after it.
TEST(KezGif, FramesCountedWithoutTrailerAndWithJunk)
{
    KEZT_NEED_TOOL("convert");
    const std::string dir = scratchDir();
    const std::string good = dir + "/m.gif";
    // Three frames, the later two smaller than the 30 x 20 first one and placed at offsets, so the
    // last page shows parts of all that came before.
    ASSERT_TRUE(run("convert -size 30x20 xc:red \\( -size 10x8 gradient:blue-yellow -set page +5+4 \\) "
                    "\\( -size 12x6 gradient:green-white -set page +15+10 \\) " +
                    good));
    std::vector<uint8_t> bytes = readAll(good);
    // The variants below rely on the trailer being the very last byte. Were it not, cutting one
    // byte would remove something else and the test would prove nothing.
    ASSERT_EQ(bytes.back(), ';');
    std::vector<uint8_t> noTrailer(bytes.begin(), bytes.end() - 1);
    std::vector<uint8_t> junk = bytes;
    // Bytes after the trailer, zeros as well as letters, must neither count as a further frame nor
    // make the file unreadable.
    junk.insert(junk.end(), {0, 0, 'x', 'y'});
    for (const auto &variant : {noTrailer, junk}) {
        // Both variants use the same path, the second overwriting the first, so the handle opened
        // on it is closed within the same turn of the loop.
        const std::string f = dir + "/variant.gif";
        writeAll(f, variant);
        int h = Kez_io_open(f.c_str(), KEZ_IO_READ);
        int count = 0;
        EXPECT_EQ(kez_read_imgcount(f.c_str(), h, -1, &count), 0);
        Kez_io_close(h);
        EXPECT_EQ(count, 3);
        Decoded d = decodeFile(f, "index=2");
        ASSERT_EQ(d.rc, 0);
        // The reference comes from the undamaged file, as both variants hold the same frames. Page
        // 2 is built on top of pages 0 and 1, so an exact match covers the earlier frames where
        // they still show.
        EXPECT_EQ(maxDiff(toRgba16(d), magickCoalesced(good, 2).rgba), 0);
        // Index 3 is the first one past the three frames. It has to be refused in both variants,
        // whether the data simply stops or stray bytes follow.
        EXPECT_EQ(decodeFile(f, "index=3").rc, KEZ_ERR_NOINDEX);
    }
}

} // namespace
