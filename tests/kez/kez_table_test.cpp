// One table of every writable type at every depth its writer takes (and the
// main writer options). Each row is written at several sizes, from 1 x 1 up,
// and read back twice: with the type recognised from the content (type -1)
// and with the type of the file name's extension. Both must give the
// written colours within the row's tolerance (and, for lossless writers,
// the depth and pixels written), and an independent decoder, where one
// exists, must read the written file to the same colours.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

using namespace kezt;

namespace {

enum class Palette { Colour, Grey };

struct Row {
    const char *type;    // short name
    int bpp;             // depth written
    const char *options; // writer options
    // Shell command of an independent decoder: %i is the written file, %o a
    // Netpbm file it must produce. Empty: no independent decoder.
    const char *reference;
    long tolerance; // per channel, 8-bit levels; 0 = exact
    Palette palette = Palette::Colour;
    // False where the file stores the page at a depth of its own choice
    // (GIF palettes of 256, Netpbm greys and colours, colour JPEG ...).
    bool keepsDepth = true;
};

constexpr long kJpeg = 12;
// Lossy WebP at quality 95 stays as close as JPEG at the same quality.
constexpr long kWebp = 12;
// Two decoders of the same lossy file may round differently.
constexpr long kDecoderSlack = 2 * 257;

const char *const kNetpbmBmp = "bmptopnm %i > %o";
const char *const kNetpbmGif = "giftopnm %i > %o";
const char *const kTiff = "tifftopnm %i > %o";
const char *const kNetpbm = "pamtopnm < %i > %o";
const char *const kPngRef = "pngtopam -alphapam %i > %o";
const char *const kJpegRef = "jpegtopnm %i > %o";
const char *const kDwebp = "dwebp -quiet -pam %i -o %o";
// 8-bit output for 24/32-bit pages, 16-bit for 48/64, as the library decodes them.
const char *const kAvifdec = "avifdec -d 8 %i %o.png >/dev/null && pngtopam -alphapam %o.png > %o";
const char *const kAvifdec16 = "avifdec -d 16 %i %o.png >/dev/null && pngtopam -alphapam %o.png > %o";
const char *const kOpenJpeg = "opj_decompress -quiet -i %i -o %o.pnm && mv %o.pnm %o";
const char *const kTga = "tgatoppm %i > %o";
// tgatoppm gives the alpha channel as a grey file of its own.
const char *const kTgaAlpha =
    "tgatoppm -alphaout=%o.alpha.pgm %i > %o.ppm && pamstack -tupletype=RGB_ALPHA %o.ppm %o.alpha.pgm > %o";

const Row kRows[] = {
    {"BMP", 1, "", kNetpbmBmp, 0},
    {"BMP", 4, "", kNetpbmBmp, 0},
    {"BMP", 4, "rle", kNetpbmBmp, 0},
    {"BMP", 8, "", kNetpbmBmp, 0},
    {"BMP", 8, "rle", kNetpbmBmp, 0},
    {"BMP", 24, "", kNetpbmBmp, 0},
    {"BMP", 32, "", "convert %i pam:%o", 0},
    {"GIF", 1, "", kNetpbmGif, 0, Palette::Colour, false},
    {"GIF", 4, "interlace", kNetpbmGif, 0, Palette::Colour, false},
    {"GIF", 8, "", kNetpbmGif, 0},
    // The transparent colour reads back as transparency: 32 bits.
    {"GIF", 8, "interlace transcol=3", kNetpbmGif, 0, Palette::Colour, false},
    {"TIF", 1, "", kTiff, 0},
    {"TIF", 1, "compression=ccittfax4", kTiff, 0, Palette::Grey},
    {"TIF", 4, "compression=packbits", kTiff, 0},
    {"TIF", 8, "compression=lzw", kTiff, 0},
    {"TIF", 8, "compression=deflate", kTiff, 0, Palette::Grey},
    {"TIF", 8, "compression=jpeg", kTiff, kJpeg, Palette::Grey},
    {"TIF", 24, "", kTiff, 0},
    {"TIF", 24, "compression=lzw", kTiff, 0},
    {"TIF", 24, "compression=jpeg", kTiff, kJpeg},
    {"TIF", 32, "compression=deflate", "convert %i pam:%o", 0},
    // tifftopnm rounds 16-bit samples through 8 bits; ImageMagick does not.
    {"TIF", 48, "compression=lzw", "convert %i pam:%o", 0},
    {"TIF", 64, "", "convert %i pam:%o", 0},
    {"PBM", 1, "", kNetpbm, 0, Palette::Grey},
    {"PBM", 1, "plain", kNetpbm, 0, Palette::Grey},
    {"PGM", 1, "", kNetpbm, 0, Palette::Grey, false},
    {"PGM", 4, "", kNetpbm, 0, Palette::Grey, false},
    {"PGM", 8, "", kNetpbm, 0, Palette::Grey},
    {"PGM", 8, "plain", kNetpbm, 0, Palette::Grey},
    {"PPM", 1, "", kNetpbm, 0, Palette::Colour, false},
    {"PPM", 4, "", kNetpbm, 0, Palette::Colour, false},
    {"PPM", 8, "", kNetpbm, 0, Palette::Colour, false},
    {"PPM", 24, "", kNetpbm, 0},
    {"PPM", 24, "plain", kNetpbm, 0},
    {"PPM", 48, "", kNetpbm, 0},
    {"PPM", 48, "plain", kNetpbm, 0},
    {"PNM", 1, "", kNetpbm, 0, Palette::Grey},
    {"PNM", 4, "", kNetpbm, 0, Palette::Colour, false},
    {"PNM", 8, "", kNetpbm, 0, Palette::Colour, false},
    {"PNM", 24, "", kNetpbm, 0},
    {"PNM", 48, "", kNetpbm, 0},
    {"PNG", 1, "", kPngRef, 0},
    {"PNG", 1, "", kPngRef, 0, Palette::Grey},
    {"PNG", 4, "interlace", kPngRef, 0},
    {"PNG", 8, "compression=9", kPngRef, 0},
    {"PNG", 8, "", kPngRef, 0, Palette::Grey},
    {"PNG", 24, "compression=0", kPngRef, 0},
    {"PNG", 32, "interlace", kPngRef, 0},
    {"PNG", 48, "", kPngRef, 0},
    {"PNG", 64, "", kPngRef, 0},
    {"JPG", 8, "quality=95", kJpegRef, kJpeg, Palette::Grey},
    {"JPG", 8, "quality=95", kJpegRef, kJpeg, Palette::Colour, false},
    {"JPG", 24, "quality=95", kJpegRef, kJpeg},
    {"JPG", 24, "quality=95 progressive", kJpegRef, kJpeg},
    {"TGA", 8, "", kTga, 0},
    {"TGA", 8, "rle", kTga, 0},
    {"TGA", 8, "", kTga, 0, Palette::Grey},
    {"TGA", 8, "rle", kTga, 0, Palette::Grey},
    {"TGA", 24, "", kTga, 0},
    {"TGA", 24, "rle", kTga, 0},
    {"TGA", 32, "", kTgaAlpha, 0},
    {"TGA", 32, "rle", kTgaAlpha, 0},
    {"PCX", 1, "", "pcxtoppm %i > %o", 0},
    {"PCX", 4, "", "pcxtoppm %i > %o", 0},
    {"PCX", 8, "", "pcxtoppm %i > %o", 0},
    {"PCX", 8, "", "pcxtoppm %i > %o", 0, Palette::Grey},
    {"PCX", 24, "", "pcxtoppm %i > %o", 0},
    {"XBM", 1, "", "xbmtopbm %i > %o", 0, Palette::Grey},
    {"XPM", 1, "", "xpmtoppm %i > %o", 0},
    {"XPM", 4, "", "xpmtoppm %i > %o", 0},
    {"XPM", 8, "", "xpmtoppm %i > %o", 0},
    {"XPM", 24, "", "xpmtoppm %i > %o", 0, Palette::Colour, false},
    {"IFF", 1, "", "ilbmtoppm %i > %o", 0},
    {"IFF", 4, "", "ilbmtoppm %i > %o", 0},
    {"IFF", 8, "", "ilbmtoppm %i > %o", 0},
    {"IFF", 24, "", "ilbmtoppm %i > %o", 0},
    // netpbm's gemtopnm knows no XIMG palettes: only the bilevel file is
    // read the same way there.
    {"IMG", 1, "", "gemtopnm %i > %o", 0, Palette::Grey},
    {"IMG", 4, "", "", 0},
    {"IMG", 8, "", "", 0},
    {"SPR", 1, "", "", 0},
    {"SPR", 4, "", "", 0},
    {"SPR", 8, "", "", 0},
    {"SPR", 24, "", "", 0},
    // KIPS files hold indices only; they read back as greys.
    {"KPS", 8, "", "", 0, Palette::Grey},
    // YUV with chroma shared by four pixels: only close on smooth pictures.
    {"VID", 24, "", "", 40},
    {"PSE", 1, "", "", 0, Palette::Grey},
    {"JP2", 8, "", kOpenJpeg, 0, Palette::Grey},
    {"JP2", 8, "", kOpenJpeg, 0, Palette::Colour, false},
    {"JP2", 24, "", kOpenJpeg, 0},
    {"JP2", 24, "rate=4", kOpenJpeg, 24},
    {"JP2", 48, "", kOpenJpeg, 0},
    {"J2K", 8, "", kOpenJpeg, 0, Palette::Grey},
    {"J2K", 24, "", kOpenJpeg, 0},
    {"J2K", 24, "quality=40", kOpenJpeg, 24},
    {"J2K", 48, "", kOpenJpeg, 0},
    {"JBG", 1, "", "jbgtopbm %i %o", 0, Palette::Grey},
    {"JBG", 4, "", "jbgtopbm %i %o", 0, Palette::Grey},
    {"JBG", 8, "", "jbgtopbm %i %o", 0, Palette::Grey},
    {"WEBP", 24, "lossless", kDwebp, 0},
    {"WEBP", 32, "lossless method=6", kDwebp, 0},
    {"WEBP", 24, "quality=95", kDwebp, kWebp},
    {"WEBP", 32, "quality=95", kDwebp, kWebp},
    {"AVIF", 24, "quality=100", kAvifdec, 0},
    {"AVIF", 32, "quality=100", kAvifdec, 0},
    {"AVIF", 24, "quality=90 speed=8", kAvifdec, kJpeg},
    // 48 and 64 bits are written with 12 bits per channel.
    {"AVIF", 48, "quality=100", kAvifdec16, 1},
    {"AVIF", 64, "quality=100", kAvifdec16, 1},
};

struct Size {
    int width;
    int height;
};

// 1 x 1, a column, a row (crossing a byte of 1-bit pixels) and a picture
// with odd row lengths.
const Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {37, 21}};

std::string rowName(const Row &r)
{
    std::string n = std::string(r.type) + "_" + std::to_string(r.bpp);
    if (r.palette == Palette::Grey)
        n += "_grey";
    if (*r.options)
        n += "_";
    for (const char *o = r.options; *o; ++o)
        n += std::isalnum(static_cast<unsigned char>(*o)) ? *o : '_';
    return n;
}

void palette(const Row &r, KezRgb *pal)
{
    Rng rng(5);
    const int n = r.bpp <= 8 ? 1 << r.bpp : 256;
    for (int i = 0; i < 256; ++i) {
        if (r.palette == Palette::Grey) {
            const uint8_t v = static_cast<uint8_t>(i < n ? i * 255 / (n - 1) : 0);
            pal[i] = {v, v, v};
        } else if (r.tolerance > 0) {
            // Neighbouring indices get near colours, so that a smooth index
            // picture is a smooth colour picture for the lossy writers.
            pal[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)};
        } else {
            pal[i] = {static_cast<uint8_t>(rng.next()), static_cast<uint8_t>(rng.next()),
                      static_cast<uint8_t>(rng.next())};
        }
    }
}

std::string substitute(std::string command, const std::string &in, const std::string &out)
{
    for (size_t at; (at = command.find("%i")) != std::string::npos;)
        command.replace(at, 2, "'" + in + "'");
    for (size_t at; (at = command.find("%o")) != std::string::npos;)
        command.replace(at, 2, "'" + out + "'");
    return command;
}

void PrintTo(const Row &r, std::ostream *os)
{
    *os << rowName(r);
}

class KezTable : public ::testing::TestWithParam<Row> {};

TEST_P(KezTable, WritesEverySizeAndReadsItBackByContentAndByExtension)
{
    const Row &r = GetParam();
    const int rowType = typeOf(r.type);
    if (rowType < 0)
        GTEST_SKIP() << r.type << " is not built into this library";
    KezFileType ft{};
    ASSERT_EQ(Kez_query_filetype(rowType, &ft), 0);
    const std::string ext = [&] {
        std::string e(ft.extension);
        e = e.substr(0, e.find(' '));
        for (char &c : e)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return e;
    }();
    const bool alpha = r.bpp == 32 || r.bpp == 64;
    const long tolerance = r.tolerance * 257;
    KezRgb pal[256];
    palette(r, pal);

    for (const Size &size : kSizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        Decoded source;
        source.header.width = size.width;
        source.header.height = size.height;
        source.header.bpp = r.bpp;
        std::copy(pal, pal + 256, source.palette);
        source.pixels = picture(size.width, size.height, r.bpp, r.tolerance > 0, 11);
        const auto want = toRgba16(source);

        const std::string file =
            scratchDir() + "/" + std::to_string(size.width) + "x" + std::to_string(size.height) + "." + ext;
        int byName = -1;
        ASSERT_EQ(Kez_guess_filetype(file.c_str(), &byName), 0);
        ASSERT_EQ(byName, rowType);
        const int fd = Kez_io_create(file.c_str(), KEZ_IO_CREATE);
        ASSERT_GE(fd, 0);
        const int rc =
            Kez_write(file.c_str(), fd, rowType, &source.header, pal, source.pixels.data(), r.options);
        ASSERT_EQ(Kez_io_close(fd), 0);
        ASSERT_EQ(rc, 0) << Kez_err(rc);

        // A lossy writer is held to its tolerance on pictures of more than
        // one pixel; a single pixel is compared with the independent
        // decoder only (OpenJPEG's quality target is not met on one pixel).
        const bool againstSource = r.tolerance == 0 || size.width * size.height > 1;
        std::vector<uint16_t> ours;
        for (const int type : {-1, byName}) {
            SCOPED_TRACE(type == -1 ? "by content" : "by extension");
            const Decoded back = decodeFile(file, "ext_bpp", type);
            ASSERT_EQ(back.rc, 0) << Kez_err(back.rc) << " at step " << back.step;
            if (type == -1 && std::string(r.type) == "PNM") {
                // A PNM file is recognised as the member its magic names.
                EXPECT_TRUE(back.type == typeOf("PBM") || back.type == typeOf("PGM") ||
                            back.type == typeOf("PPM"))
                    << back.type;
            } else {
                EXPECT_EQ(back.type, rowType);
            }
            ASSERT_EQ(back.width(), size.width);
            ASSERT_EQ(back.height(), size.height);
            if (type == -1)
                ours = toRgba16(back);
            else
                EXPECT_EQ(toRgba16(back), ours) << "the two reads differ";
            if (r.keepsDepth) {
                EXPECT_EQ(back.bpp(), r.bpp) << "the depth written";
            }
            // A lossless writer that keeps the depth keeps the pixels, as
            // long as the palette comes back as written (bilevel formats
            // store black as 1 and give the two entries the other way round).
            if (r.tolerance == 0 && back.bpp() == r.bpp &&
                (r.bpp > 8 ||
                 std::equal(pal, pal + (1 << r.bpp), back.palette, [](const KezRgb &a, const KezRgb &b) {
                     return a.r == b.r && a.g == b.g && a.b == b.b;
                 }))) {
                EXPECT_EQ(back.pixels, source.pixels) << "the pixels written";
            }
            if (!againstSource)
                continue;
            const long diff = maxDiff(toRgba16(back), want, alpha);
            EXPECT_GE(diff, 0);
            EXPECT_LE(diff, tolerance);
        }

        if (*r.reference == '\0')
            continue;
        const std::string tool = std::string(r.reference).substr(0, std::string(r.reference).find(' '));
        if (!haveTool(tool))
            GTEST_SKIP() << "tool " << tool << " is not installed (scripts/packages/kez.txt)";
        const std::string refFile = file + ".ref.pnm";
        ASSERT_TRUE(run(substitute(r.reference, file, refFile))) << substitute(r.reference, file, refFile);
        bool refAlpha = false;
        const Reference ref = readPnm(refFile, &refAlpha);
        ASSERT_TRUE(ref.ok) << refFile;
        ASSERT_EQ(ref.width, size.width);
        ASSERT_EQ(ref.height, size.height);
        if (againstSource) {
            const long refDiff = maxDiff(ref.rgba, want, alpha && refAlpha);
            EXPECT_GE(refDiff, 0);
            EXPECT_LE(refDiff, tolerance) << tool << " reads the written file differently";
        }
        const long decoders = maxDiff(ref.rgba, ours, alpha && refAlpha);
        EXPECT_GE(decoders, 0);
        EXPECT_LE(decoders, r.tolerance > 0 ? kDecoderSlack : 0) << tool << " and the library disagree";
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, KezTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return rowName(i.param); });

// The table names every depth that every type's flags promise to write, so
// that a new writer or depth cannot go untested.
TEST(KezTableCoverage, EveryWritableDepthHasARow)
{
    const struct {
        int flag;
        int bpp;
    } depths[] = {{KEZ_FT_WRITE_1, 1},   {KEZ_FT_WRITE_4, 4},   {KEZ_FT_WRITE_8, 8},  {KEZ_FT_WRITE_24, 24},
                  {KEZ_FT_WRITE_32, 32}, {KEZ_FT_WRITE_48, 48}, {KEZ_FT_WRITE_64, 64}};
    int n = 0;
    ASSERT_EQ(Kez_query_n_filetypes(&n), 0);
    for (int t = 0; t < n; ++t) {
        KezFileType ft{};
        ASSERT_EQ(Kez_query_filetype(t, &ft), 0);
        for (const auto &d : depths) {
            if ((ft.flags & d.flag) == 0)
                continue;
            bool found = false;
            for (const Row &r : kRows)
                found |= std::string(r.type) == ft.short_name && r.bpp == d.bpp;
            EXPECT_TRUE(found) << ft.short_name << " writes " << d.bpp << " bits but has no row";
        }
    }
}

} // namespace
