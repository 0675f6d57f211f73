// TIFF reading beyond the plain cases of the decode tests: many pages, broken
// directory chains, and the sample layouts of files from other programs. The
// fixtures are written with libtiff here (or by ImageMagick and Pillow) and
// compared with libtiff's own reading or another decoder.
#include "support.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kezt;

namespace {

int tif()
{
    return typeOf("TIF");
}

// A file of `pages` grey pages of 3 x 1 pixels; page i holds i & 255,
// (i >> 8) & 255 and 7. `mode` is libtiff's open mode ("w", "wb", "w8"...).
bool writePages(const std::string &file, int pages, const char *mode, int firstWidth = 3)
{
    TIFF *t = TIFFOpen(file.c_str(), mode);
    if (t == nullptr)
        return false;
    for (int i = 0; i < pages; ++i) {
        const uint32_t w = i == 0 ? static_cast<uint32_t>(firstWidth) : 3u;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<uint8_t> px(w, 7);
        px[0] = static_cast<uint8_t>(i);
        px[1] = static_cast<uint8_t>(i >> 8);
        if (TIFFWriteScanline(t, px.data(), 0, 0) < 0 || !TIFFWriteDirectory(t)) {
            TIFFClose(t);
            return false;
        }
    }
    TIFFClose(t);
    return true;
}

// libtiff's count of the directories of `file`.
int libtiffCount(const std::string &file)
{
    // The broken chains make libtiff warn: keep the log quiet.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF *t = TIFFOpen(file.c_str(), "rm");
    if (t == nullptr)
        return -1;
    const int n = static_cast<int>(TIFFNumberOfDirectories(t));
    TIFFClose(t);
    return n;
}

// Page `index` of `file` read through one handle, header then data, as the
// plug-in's document does.
struct Page {
    int rc = -1;
    int width = 0;
    std::vector<uint8_t> row;
};
Page readPage(int handle, int index)
{
    Page p;
    KezHeader h{};
    const std::string opt = "index=" + std::to_string(index);
    p.rc = Kez_read_header(nullptr, handle, tif(), &h, opt.c_str());
    if (p.rc != 0)
        return p;
    p.width = h.width;
    std::vector<uint8_t> data(static_cast<size_t>((h.width * h.bpp + 31) / 32 * 4) * h.height);
    p.rc = Kez_read_data(handle, tif(), &h, data.data());
    p.row.assign(data.begin(), data.begin() + h.width);
    return p;
}

bool pageIs(const Page &p, int i)
{
    return p.rc == 0 && p.width == 3 && p.row[0] == static_cast<uint8_t>(i) &&
           p.row[1] == static_cast<uint8_t>(i >> 8) && p.row[2] == 7;
}

// Counting and opening every page of a large file costs one walk of its
// directories, not one per page: opening all 20000 pages took minutes when
// every page walked the chain from the start.
TEST(TiffPages, TwentyThousandPagesCountAndOpenInLinearTime)
{
    const std::string file = scratchFile("many.tif");
    const int kPages = 20000;
    ASSERT_TRUE(writePages(file, kPages, "w"));
    const auto start = std::chrono::steady_clock::now();
    int handle = Kez_io_open(file.c_str(), KEZ_IO_READ);
    ASSERT_GE(handle, 0);
    int count = 0;
    ASSERT_EQ(kez_read_imgcount(nullptr, handle, tif(), &count), 0);
    EXPECT_EQ(count, kPages);
    EXPECT_TRUE(pageIs(readPage(handle, kPages - 1), kPages - 1));
    int wrong = 0;
    for (int i = 0; i < kPages; ++i)
        wrong += pageIs(readPage(handle, i), i) ? 0 : 1;
    EXPECT_EQ(wrong, 0);
    Page beyond = readPage(handle, kPages);
    EXPECT_EQ(beyond.rc, KEZ_ERR_NOINDEX);
    Kez_io_close(handle);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 60.0) << "opening every page looks quadratic";
}

// One directory more than the page limit: the count is refused with "Too
// many images in the file"; the pages within the limit still read.
TEST(TiffPages, BeyondThePageLimitTheCountIsRefused)
{
    const std::string file = scratchFile("too_many.tif");
    ASSERT_TRUE(writePages(file, 20001, "w"));
    int handle = Kez_io_open(file.c_str(), KEZ_IO_READ);
    ASSERT_GE(handle, 0);
    int count = -1;
    EXPECT_EQ(kez_read_imgcount(nullptr, handle, tif(), &count), KEZ_ERR_TOOMANYPAGES);
    EXPECT_TRUE(pageIs(readPage(handle, 19999), 19999));
    EXPECT_EQ(readPage(handle, 20000).rc, KEZ_ERR_NOINDEX);
    Kez_io_close(handle);
}

// Byte orders and BigTIFF: every page of each reads as libtiff wrote it, in
// any order, without a count first.
TEST(TiffPages, EveryPageOfEachByteOrderAndBigTiff)
{
    for (const char *mode : {"wl", "wb", "w8l", "w8b"}) {
        SCOPED_TRACE(mode);
        const std::string file = scratchFile(std::string("orders_") + mode + ".tif");
        ASSERT_TRUE(writePages(file, 6, mode));
        int handle = Kez_io_open(file.c_str(), KEZ_IO_READ);
        ASSERT_GE(handle, 0);
        for (int i : {5, 2, 0, 4, 1, 3, 5})
            EXPECT_TRUE(pageIs(readPage(handle, i), i)) << "page " << i;
        int count = 0;
        EXPECT_EQ(kez_read_imgcount(nullptr, handle, tif(), &count), 0);
        EXPECT_EQ(count, 6);
        EXPECT_EQ(readPage(handle, 6).rc, KEZ_ERR_NOINDEX);
        Kez_io_close(handle);
    }
}

// The kept directory offsets of one file are not used for another file on the
// same handle number: the second file's pages are its own.
TEST(TiffPages, ChainKeptForOneFileIsNotUsedForTheNext)
{
    const std::string a = scratchFile("chain_a.tif"), b = scratchFile("chain_b.tif");
    ASSERT_TRUE(writePages(a, 4, "w", 3));
    ASSERT_TRUE(writePages(b, 4, "w", 40)); // longer first page: other offsets
    int handle = Kez_io_open(a.c_str(), KEZ_IO_READ);
    ASSERT_GE(handle, 0);
    int count = 0;
    ASSERT_EQ(kez_read_imgcount(nullptr, handle, tif(), &count), 0);
    EXPECT_TRUE(pageIs(readPage(handle, 3), 3));
    Kez_io_close(handle);
    // The same path rewritten with the other file, opened again (usually the
    // same handle number).
    writeAll(a, readAll(b));
    handle = Kez_io_open(a.c_str(), KEZ_IO_READ);
    ASSERT_GE(handle, 0);
    for (int i : {3, 1, 2})
        EXPECT_TRUE(pageIs(readPage(handle, i), i)) << "page " << i;
    Kez_io_close(handle);
}

// Patches the link of directory `dir` (classic little-endian file) to `to`.
void setLink(Bytes &file, int dir, uint32_t to)
{
    uint32_t off = file[4] | file[5] << 8 | file[6] << 16 | static_cast<uint32_t>(file[7]) << 24;
    for (int i = 0;; ++i) {
        const uint32_t n = file[off] | file[off + 1] << 8;
        const size_t link = off + 2 + 12 * n;
        if (i == dir) {
            for (int k = 0; k < 4; ++k)
                file[link + k] = static_cast<uint8_t>(to >> (8 * k));
            return;
        }
        off = file[link] | file[link + 1] << 8 | file[link + 2] << 16 |
              static_cast<uint32_t>(file[link + 3]) << 24;
    }
}

uint32_t dirOffset(const Bytes &file, int dir)
{
    uint32_t off = file[4] | file[5] << 8 | file[6] << 16 | static_cast<uint32_t>(file[7]) << 24;
    for (int i = 0; i < dir; ++i) {
        const size_t link = off + 2 + 12 * (file[off] | file[off + 1] << 8);
        off = file[link] | file[link + 1] << 8 | file[link + 2] << 16 |
              static_cast<uint32_t>(file[link + 3]) << 24;
    }
    return off;
}

// Broken chains count as libtiff counts them, and the pages that are there
// read.
TEST(TiffPages, BrokenChainsCountAsLibtiffCounts)
{
    const std::string good = scratchFile("chain_good.tif");
    ASSERT_TRUE(writePages(good, 5, "w"));
    const Bytes base = readAll(good);
    struct Case {
        const char *name;
        int linkedDir; // directory whose link is changed
        int target;    // -1: past the end of the file; else the directory it points back to
        int pages;     // pages that must read
    };
    const Case cases[] = {
        {"loop_to_first", 4, 0, 5},
        {"loop_to_self", 2, 2, 3},
        {"loop_to_middle", 3, 1, 4},
        {"link_past_end", 2, -1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = base;
        const uint32_t to =
            c.target < 0 ? static_cast<uint32_t>(bytes.size() + 1000) : dirOffset(base, c.target);
        setLink(bytes, c.linkedDir, to);
        const std::string file = scratchFile(std::string(c.name) + ".tif");
        writeAll(file, bytes);
        int handle = Kez_io_open(file.c_str(), KEZ_IO_READ);
        ASSERT_GE(handle, 0);
        int count = 0;
        ASSERT_EQ(kez_read_imgcount(nullptr, handle, tif(), &count), 0);
        EXPECT_EQ(count, libtiffCount(file));
        for (int i = 0; i < c.pages; ++i)
            EXPECT_TRUE(pageIs(readPage(handle, i), i)) << "page " << i;
        EXPECT_NE(readPage(handle, count + 1).rc, 0);
        Kez_io_close(handle);
    }
    // A file cut inside its last directory: that page is not counted (as
    // libtiff does not), the others read.
    Bytes cut(base.begin(), base.begin() + dirOffset(base, 4) + 6);
    const std::string file = scratchFile("cut.tif");
    writeAll(file, cut);
    int handle = Kez_io_open(file.c_str(), KEZ_IO_READ);
    ASSERT_GE(handle, 0);
    int count = 0;
    ASSERT_EQ(kez_read_imgcount(nullptr, handle, tif(), &count), 0);
    EXPECT_EQ(count, libtiffCount(file));
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(pageIs(readPage(handle, 3), 3));
    Kez_io_close(handle);
}

} // namespace

namespace {

// ---- sample layouts of files from other programs ----

// A picture as 16-bit RGBA, top row first.
struct Rgba16 {
    int width = 0, height = 0;
    std::vector<uint32_t> px; // width * height * 4
};

// ImageMagick's decode of `file` as 16-bit PAM (`extra` goes before the
// output, e.g. "-colorspace sRGB").
Rgba16 magick16(const std::string &file, const std::string &extra)
{
    Rgba16 img;
    const std::string out = file + ".pam";
    if (!run("convert '" + file + "' " + extra + " -depth 16 pam:'" + out + "'"))
        return img;
    const Bytes b = readAll(out);
    size_t i = 0;
    int depth = 0, maxval = 0;
    auto word = [&] {
        while (i < b.size() && std::isspace(b[i]))
            ++i;
        std::string w;
        while (i < b.size() && !std::isspace(b[i]))
            w += static_cast<char>(b[i++]);
        return w;
    };
    if (word() != "P7")
        return img;
    for (std::string w; (w = word()) != "ENDHDR" && !w.empty();) {
        if (w == "WIDTH")
            img.width = std::stoi(word());
        else if (w == "HEIGHT")
            img.height = std::stoi(word());
        else if (w == "DEPTH")
            depth = std::stoi(word());
        else if (w == "MAXVAL")
            maxval = std::stoi(word());
        else if (w == "TUPLTYPE")
            word();
    }
    ++i;
    const size_t n = static_cast<size_t>(img.width) * img.height;
    if (maxval != 65535 || b.size() < i + n * depth * 2)
        return Rgba16{};
    img.px.assign(n * 4, 65535);
    for (size_t p = 0; p < n; ++p)
        for (int c = 0; c < depth; ++c) {
            const uint32_t v = b[i + (p * depth + c) * 2] << 8 | b[i + (p * depth + c) * 2 + 1];
            if (depth <= 2) {
                if (c == 0)
                    img.px[p * 4] = img.px[p * 4 + 1] = img.px[p * 4 + 2] = v;
                else
                    img.px[p * 4 + 3] = v;
            } else {
                img.px[p * 4 + c] = v;
            }
        }
    return img;
}

// The library's page as 16-bit RGBA (8-bit values times 257).
Rgba16 page16(const Decoded &d)
{
    Rgba16 img;
    img.width = d.header.width;
    img.height = d.header.height;
    const int bpp = d.header.bpp;
    const size_t stride = (static_cast<size_t>(img.width) * bpp + 31) / 32 * 4;
    img.px.assign(static_cast<size_t>(img.width) * img.height * 4, 65535);
    for (int y = 0; y < img.height; ++y) {
        const uint8_t *row = d.pixels.data() + (static_cast<size_t>(img.height - 1 - y)) * stride;
        for (int x = 0; x < img.width; ++x) {
            uint32_t *o = &img.px[(static_cast<size_t>(y) * img.width + x) * 4];
            if (bpp == 8) {
                const KezRgb &c = d.palette[row[x]];
                o[0] = c.r * 257u, o[1] = c.g * 257u, o[2] = c.b * 257u;
            } else if (bpp == 24 || bpp == 32) {
                const uint8_t *p = row + static_cast<size_t>(x) * (bpp / 8);
                o[0] = p[2] * 257u, o[1] = p[1] * 257u, o[2] = p[0] * 257u;
                if (bpp == 32)
                    o[3] = p[3] * 257u;
            } else {
                const uint8_t *p = row + static_cast<size_t>(x) * (bpp / 8);
                auto v = [&](int c) { return static_cast<uint32_t>(p[2 * c] | p[2 * c + 1] << 8); };
                o[0] = v(2), o[1] = v(1), o[2] = v(0);
                if (bpp == 64)
                    o[3] = v(3);
            }
        }
    }
    return img;
}

// Largest colour difference (16-bit units) over pixels whose alpha (in the
// reference) is at least `minAlpha`; alpha itself is compared everywhere.
long worst(const Rgba16 &a, const Rgba16 &b, uint32_t minAlpha = 0)
{
    if (a.width != b.width || a.height != b.height || a.px.size() != b.px.size() || a.px.empty())
        return -1;
    long m = 0;
    for (size_t p = 0; p < a.px.size(); p += 4)
        for (int c = 0; c < 4; ++c) {
            if (c < 3 && b.px[p + 3] < minAlpha)
                continue;
            const long d = std::labs(static_cast<long>(a.px[p + c]) - static_cast<long>(b.px[p + c]));
            m = d > m ? d : m;
        }
    return m;
}

// One TIFF written with libtiff: every sample from `value(x, y, sample)`,
// stored as the sample format asks (floats as given, integers truncated).
struct Spec {
    int width = 23, height = 17;
    int spp = 3, bits = 8;
    int photometric = PHOTOMETRIC_RGB;
    int sampleFormat = SAMPLEFORMAT_UINT;
    int extra = -1; // EXTRASAMPLE_* of the last sample, -1 none
    bool tiled = false;
    int compression = COMPRESSION_NONE;
};

template <class F> bool writeTiff(const std::string &file, const Spec &s, F value)
{
    TIFF *t = TIFFOpen(file.c_str(), "w");
    if (t == nullptr)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    if (s.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (s.extra >= 0) {
        uint16_t e = static_cast<uint16_t>(s.extra);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &e);
    }
    const size_t rowBytes = (static_cast<size_t>(s.width) * s.spp * s.bits + 7) / 8;
    std::vector<uint8_t> img(rowBytes * s.height, 0);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < s.spp; ++c) {
                const double v = value(x, y, c);
                const size_t i = static_cast<size_t>(x) * s.spp + c;
                uint8_t *row = img.data() + y * rowBytes;
                if (s.sampleFormat == SAMPLEFORMAT_IEEEFP) {
                    const float f = static_cast<float>(v);
                    std::memcpy(row + i * 4, &f, 4);
                } else if (s.bits == 8) {
                    row[i] = static_cast<uint8_t>(v);
                } else if (s.bits == 16) {
                    const uint16_t u = static_cast<uint16_t>(v);
                    std::memcpy(row + i * 2, &u, 2);
                } else if (s.bits == 32) {
                    const uint32_t u = static_cast<uint32_t>(v);
                    std::memcpy(row + i * 4, &u, 4);
                } else { // 12 bits, most significant first
                    const unsigned u = static_cast<unsigned>(v) & 0xfff;
                    const size_t at = i * 12 / 8;
                    if (i & 1) {
                        row[at] = static_cast<uint8_t>(row[at] | (u >> 8));
                        row[at + 1] = static_cast<uint8_t>(u);
                    } else {
                        row[at] = static_cast<uint8_t>(u >> 4);
                        row[at + 1] = static_cast<uint8_t>((u & 15) << 4);
                    }
                }
            }
    bool ok = true;
    if (s.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
        const size_t px = static_cast<size_t>(s.spp) * s.bits / 8;
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(t)), 0);
        for (int y0 = 0; y0 < s.height; y0 += 16)
            for (int x0 = 0; x0 < s.width; x0 += 16) {
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = y0; y < y0 + 16 && y < s.height; ++y)
                    for (int x = x0; x < x0 + 16 && x < s.width; ++x)
                        std::memcpy(tile.data() + ((y - y0) * 16 + (x - x0)) * px,
                                    img.data() + y * rowBytes + x * px, px);
                ok = ok && TIFFWriteTile(t, tile.data(), static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                                         0, 0) >= 0;
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(s.height)); // one strip
        for (int y = 0; y < s.height; ++y)
            ok = ok && TIFFWriteScanline(t, img.data() + y * rowBytes, static_cast<uint32_t>(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

// Premultiplied colour: plain colour c (0..1) times alpha a (0..1), in
// `top` steps.
double premul(double c, double a, double top)
{
    return std::floor(c * a * top + 0.5);
}

double wave(int x, int y, int c)
{
    return 0.5 + 0.5 * std::sin(0.37 * x + 0.23 * y + 2.1 * c);
}

struct LayoutCase {
    const char *name;
    Spec spec;
    double (*value)(int x, int y, int c);
    const char *options;
    int bpp;
    const char *magick; // ImageMagick's arguments before the output
    long tolerance;     // 16-bit units
    uint32_t minAlpha;  // colours compared only where alpha is at least this
};

double rgba8Assoc(int x, int y, int c)
{
    const double a = ((x * 11 + y * 7) % 256) / 255.0;
    return c == 3 ? std::floor(a * 255 + 0.5) : premul(wave(x, y, c), a, 255);
}
double rgba16Assoc(int x, int y, int c)
{
    const double a = ((x * 2897 + y * 1531) % 65536) / 65535.0;
    return c == 3 ? std::floor(a * 65535 + 0.5) : premul(wave(x, y, c), a, 65535);
}
double greyAlpha8Assoc(int x, int y, int c)
{
    const double a = ((x * 13 + y * 5) % 256) / 255.0;
    return c == 1 ? std::floor(a * 255 + 0.5) : premul(wave(x, y, 0), a, 255);
}
double twelve(int x, int y, int c)
{
    return std::floor(wave(x, y, c) * 4095);
}
double int32(int x, int y, int c)
{
    return std::floor(wave(x, y, c) * 4294967295.0);
}
double float32(int x, int y, int c)
{
    return wave(x, y, c) * 1.4 - 0.2;
} // beyond 0..1 at both ends
double cmyk16(int x, int y, int c)
{
    return std::floor(wave(x, y, c) * (c == 3 ? 30000 : 65535));
}
double lab8(int x, int y, int c)
{
    if (x == 0) // a white and a black column
        return c == 0 ? (y & 1 ? 255 : 0) : 0;
    if (c == 0)
        return std::floor((0.3 + 0.6 * wave(x, y, 0)) * 255);
    const double v = std::floor((wave(x, y, c) - 0.5) * 50); // a*, b* signed, within sRGB
    return v < 0 ? v + 256 : v;
}
double lab16(int x, int y, int c)
{
    if (x == 0)
        return c == 0 ? (y & 1 ? 65535 : 0) : 0;
    if (c == 0)
        return std::floor((0.3 + 0.6 * wave(x, y, 0)) * 65535);
    const double v = std::floor((wave(x, y, c) - 0.5) * 50 * 256);
    return v < 0 ? v + 65536 : v;
}

const long k8 = 2 * 257; // two levels at 8 bits

Spec spec(int spp, int bits, int photometric, int extra = -1, bool tiled = false,
          int format = SAMPLEFORMAT_UINT)
{
    Spec s;
    s.spp = spp;
    s.bits = bits;
    s.photometric = photometric;
    s.extra = extra;
    s.tiled = tiled;
    s.sampleFormat = format;
    return s;
}

const LayoutCase kLayouts[] = {
    // Premultiplied alpha: plain colour on every path.
    {"rgba8_assoc_strip", spec(4, 8, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA), rgba8Assoc, "", 32, "", k8, 0},
    {"rgba8_assoc_tiled", spec(4, 8, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, true), rgba8Assoc, "", 32, "",
     k8, 0},
    {"rgba16_assoc_strip", spec(4, 16, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA), rgba16Assoc, "", 32, "", k8,
     0},
    {"rgba16_assoc_strip_ext", spec(4, 16, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA), rgba16Assoc, "ext_bpp",
     64, "", 64, 0},
    {"rgba16_assoc_tiled_ext", spec(4, 16, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, true), rgba16Assoc,
     "ext_bpp", 64, "", 64, 0},
    {"greyalpha8_assoc", spec(2, 8, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_ASSOCALPHA), greyAlpha8Assoc, "", 32,
     "", k8, 0},
    // Depths the library had no path for.
    {"grey12", spec(1, 12, PHOTOMETRIC_MINISBLACK), twelve, "", 8, "", k8 / 2, 0},
    {"grey12_ext", spec(1, 12, PHOTOMETRIC_MINISBLACK), twelve, "ext_bpp", 48, "", 16, 0},
    {"rgb12_ext", spec(3, 12, PHOTOMETRIC_RGB), twelve, "ext_bpp", 48, "", 16, 0},
    {"rgb12_tiled", spec(3, 12, PHOTOMETRIC_RGB, -1, true), twelve, "", 24, "", k8 / 2, 0},
    {"grey32", spec(1, 32, PHOTOMETRIC_MINISBLACK), int32, "", 8, "", k8 / 2, 0},
    {"rgb32_ext", spec(3, 32, PHOTOMETRIC_RGB), int32, "ext_bpp", 48, "", 2, 0},
    {"greyfloat", spec(1, 32, PHOTOMETRIC_MINISBLACK, -1, false, SAMPLEFORMAT_IEEEFP), float32, "", 8, "",
     k8 / 2, 0},
    {"rgbfloat_ext", spec(3, 32, PHOTOMETRIC_RGB, -1, false, SAMPLEFORMAT_IEEEFP), float32, "ext_bpp", 48, "",
     2, 0},
    {"rgbafloat", spec(4, 32, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, false, SAMPLEFORMAT_IEEEFP), float32,
     "", 32, "", k8 / 2, 0},
    {"cmyk16", spec(4, 16, PHOTOMETRIC_SEPARATED), cmyk16, "", 24, "-colorspace sRGB", k8, 0},
    {"cmyk16_ext", spec(4, 16, PHOTOMETRIC_SEPARATED), cmyk16, "ext_bpp", 48, "-colorspace sRGB", 64, 0},
    // CIE L*a*b*: D50 white adapted to sRGB's.
    {"lab8", spec(3, 8, PHOTOMETRIC_CIELAB), lab8, "", 24, "tificc", k8, 0},
    {"lab16_ext", spec(3, 16, PHOTOMETRIC_CIELAB), lab16, "ext_bpp", 48, "tificc", k8, 0},
};

class TiffLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TiffLayouts, ReadLikeImageMagick)
{
    if (!haveTool("convert"))
        GTEST_SKIP() << "ImageMagick's convert is missing";
    const LayoutCase &c = GetParam();
    const std::string file = scratchFile(std::string(c.name) + ".tif");
    ASSERT_TRUE(writeTiff(file, c.spec, c.value));
    Decoded d = decodeFile(file, c.options, tif());
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.header.bpp, c.bpp);
    const Rgba16 ours = page16(d);
    // L*a*b*: ImageMagick takes TIFF's Lab as relative to D65 (and shifts
    // negative a*, b* by one), so LittleCMS's tificc converts it to sRGB
    // first (D50 to D65 by Bradford, as sRGB's profile does).
    std::string reference = file;
    if (std::string(c.magick) == "tificc") {
        if (!haveTool("tificc"))
            GTEST_SKIP() << "LittleCMS's tificc is missing";
        reference = file + ".srgb.tif";
        ASSERT_TRUE(run("tificc -i'*Lab' -o'*sRGB' -t1 -c0 -w16 '" + file + "' '" + reference + "'"));
    }
    const Rgba16 theirs = magick16(reference, std::string(c.magick) == "tificc" ? "" : c.magick);
    ASSERT_FALSE(theirs.px.empty()) << "ImageMagick could not read " << file;
    const long diff = worst(ours, theirs, c.minAlpha);
    EXPECT_LE(diff, c.tolerance);
    if (diff > c.tolerance && diff > 0) // the first pixel that differs so much
        for (size_t p = 0; p < ours.px.size(); p += 4)
            for (int ch = 0; ch < 4; ++ch)
                if (std::labs(static_cast<long>(ours.px[p + ch]) - static_cast<long>(theirs.px[p + ch])) ==
                    diff) {
                    ADD_FAILURE() << "pixel " << p / 4 % ours.width << "," << p / 4 / ours.width << ": ours "
                                  << ours.px[p] << " " << ours.px[p + 1] << " " << ours.px[p + 2] << " "
                                  << ours.px[p + 3] << ", ImageMagick " << theirs.px[p] << " "
                                  << theirs.px[p + 1] << " " << theirs.px[p + 2] << " " << theirs.px[p + 3];
                    p = ours.px.size();
                    break;
                }
    if (c.spec.photometric == PHOTOMETRIC_CIELAB) {
        // The white and black of column 0.
        for (int y : {0, 1}) {
            const uint32_t *p = &ours.px[static_cast<size_t>(y) * ours.width * 4];
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(p[ch], y & 1 ? 65535u : 0u) << "row " << y << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// 8-bit RGB and RGBA rows of every width up to 21 pixels (the shuffles work
// on 5 and 4 pixels a step, the rest pixel by pixel): each sample lands where
// it belongs.
TEST(TiffRows, EightBitRgbAndRgbaOfEveryWidth)
{
    for (int spp : {3, 4})
        for (int w = 1; w <= 21; ++w) {
            SCOPED_TRACE("spp " + std::to_string(spp) + " width " + std::to_string(w));
            Spec s = spec(spp, 8, PHOTOMETRIC_RGB, spp == 4 ? EXTRASAMPLE_UNASSALPHA : -1);
            s.width = w;
            s.height = 2;
            auto value = [](int x, int y, int c) { return static_cast<double>((x * 4 + c + y * 101) & 255); };
            const std::string file = scratchFile("rows.tif");
            ASSERT_TRUE(writeTiff(file, s, value));
            Decoded d = decodeFile(file, "", tif());
            ASSERT_EQ(d.rc, 0);
            ASSERT_EQ(d.header.bpp, spp * 8);
            const size_t stride = (static_cast<size_t>(w) * spp * 8 + 31) / 32 * 4;
            int wrong = 0;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < spp; ++c) {
                        const int at = c < 3 ? 2 - c : 3; // blue, green, red, alpha
                        const uint8_t got = d.pixels[(1 - y) * stride + static_cast<size_t>(x) * spp + at];
                        wrong += got == static_cast<uint8_t>(value(x, y, c)) ? 0 : 1;
                    }
            EXPECT_EQ(wrong, 0);
            for (size_t i = static_cast<size_t>(w) * spp; i < stride; ++i)
                EXPECT_EQ(d.pixels[i], 0) << "padding byte " << i;
        }
}

} // namespace

namespace {

// Cut and damaged copies of files read by the page walk and the general
// converter end with a code, never a crash (the sanitizers watch).
TEST(TiffHostile, CutAndDamagedFilesEndWithACode)
{
    const std::string pages = scratchFile("hostile_pages.tif");
    ASSERT_TRUE(writePages(pages, 5, "w"));
    const Bytes multi = readAll(pages);
    // Page 3 needs every directory up to its own.
    EXPECT_EQ(hostileRounds(multi, tif(), dirOffset(multi, 3) + 2, "index=3"), 0);
    EXPECT_EQ(hostileRounds(multi, tif(), 8, "index=4"), 0);
    for (const LayoutCase &c : kLayouts) {
        if (std::string(c.name) != "rgb12_tiled" && std::string(c.name) != "lab16_ext" &&
            std::string(c.name) != "rgba16_assoc_tiled_ext" && std::string(c.name) != "rgbafloat")
            continue;
        SCOPED_TRACE(c.name);
        const std::string file = scratchFile(std::string("hostile_") + c.name + ".tif");
        ASSERT_TRUE(writeTiff(file, c.spec, c.value));
        EXPECT_EQ(hostileRounds(readAll(file), tif(), 8, c.options), 0);
    }
}

} // namespace

namespace {

// The kept chains are shared by every thread of the process: threads that
// read pages of their own files (more files than are kept) and of one common
// file at once all get their own pages.
TEST(TiffPages, ThreadsReadingPagesOfManyFilesAtOnce)
{
    const int kThreads = 6, kPages = 40;
    std::vector<std::string> files;
    for (int i = 0; i <= kThreads; ++i) {
        files.push_back(scratchFile("threads_" + std::to_string(i) + ".tif"));
        ASSERT_TRUE(writePages(files.back(), kPages + i, "w", 3 + i * 5));
    }
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (const std::string &f : {files[t], files[kThreads]}) {
                    int handle = Kez_io_open(f.c_str(), KEZ_IO_READ);
                    if (handle < 0) {
                        ++wrong[t];
                        continue;
                    }
                    const int pages = f == files[t] ? kPages + t : kPages + kThreads;
                    for (int i = pages - 1; i > 0; i -= 3)
                        wrong[t] += pageIs(readPage(handle, i), i) ? 0 : 1;
                    Kez_io_close(handle);
                }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

} // namespace

namespace {

// ICC L*a*b* (a*, b* unsigned with 128 as neutral) reads as the same colours
// written as CIE L*a*b* (signed), at 8 and 16 bits.
TEST(TiffLab, IccLabReadsAsTheSameColoursAsCieLab)
{
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        auto cie = bits == 8 ? lab8 : lab16;
        const double half = bits == 8 ? 128 : 32768, top = bits == 8 ? 256 : 65536;
        auto icc = [&](int x, int y, int c) {
            const double v = cie(x, y, c);
            if (c == 0)
                return v;
            const double s = v >= half ? v - top : v; // the signed value
            return s + half;
        };
        const std::string a = scratchFile("cielab.tif"), b = scratchFile("icclab.tif");
        ASSERT_TRUE(writeTiff(a, spec(3, bits, PHOTOMETRIC_CIELAB), cie));
        ASSERT_TRUE(writeTiff(b, spec(3, bits, PHOTOMETRIC_ICCLAB), icc));
        Decoded da = decodeFile(a, "ext_bpp", tif()), db = decodeFile(b, "ext_bpp", tif());
        ASSERT_EQ(da.rc, 0);
        ASSERT_EQ(db.rc, 0);
        EXPECT_EQ(da.header.bpp, bits == 8 ? 24 : 48);
        EXPECT_EQ(db.header.bpp, da.header.bpp);
        EXPECT_TRUE(da.pixels == db.pixels);
    }
}

} // namespace

namespace {

// Strips are decoded whole where they are small: every strip height (one
// row, a few, a last strip shorter than the rest, the whole picture), deflate
// with and without the predictor, LZW, and separate planes all give the
// pixels of the uncompressed original, as tiffcp rewrites it.
TEST(TiffStrips, EveryStripLayoutReadsTheSamePixels)
{
    KEZT_NEED_TOOL("tiffcp");
    for (int spp : {1, 3, 4}) {
        Spec s = spec(spp, 8, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB,
                      spp == 4 ? EXTRASAMPLE_UNASSALPHA : -1);
        s.width = 37;
        s.height = 29;
        auto value = [](int x, int y, int c) { return static_cast<double>((x * 7 + y * 13 + c * 50) & 255); };
        const std::string original = scratchFile("strips_original.tif");
        ASSERT_TRUE(writeTiff(original, s, value));
        const Decoded want = decodeFile(original, "", tif());
        ASSERT_EQ(want.rc, 0);
        for (const char *how :
             {"-c zip -r 1", "-c zip:2 -r 5", "-c zip -r 29", "-c zip -r 1000", "-c lzw:2 -r 7",
              "-c none -r 3", "-c zip -r 4 -p separate", "-c none -r 29 -p separate"}) {
            SCOPED_TRACE(std::to_string(spp) + " samples, tiffcp " + how);
            const std::string copy = scratchFile("strips_copy.tif");
            ASSERT_TRUE(run("tiffcp " + std::string(how) + " " + original + " " + copy));
            const Decoded got = decodeFile(copy, "", tif());
            ASSERT_EQ(got.rc, 0) << Kez_err(got.rc);
            EXPECT_EQ(got.rgba(), want.rgba());
        }
    }
}

} // namespace
