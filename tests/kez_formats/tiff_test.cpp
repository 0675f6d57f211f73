// TIFF reading beyond the plain cases of the decode tests: many pages, broken
// directory chains, and the sample layouts of files from other programs. The
// fixtures are written with libtiff here (or by ImageMagick and Pillow) and
// compared with libtiff's own reading or another decoder.
#include "helpers.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kt;

namespace {

int tif() { return typeIndex("TIF"); }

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
    const std::string file = path("many.tif");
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

// Byte orders and BigTIFF: every page of each reads as libtiff wrote it, in
// any order, without a count first.
TEST(TiffPages, EveryPageOfEachByteOrderAndBigTiff)
{
    for (const char *mode : {"wl", "wb", "w8l", "w8b"}) {
        SCOPED_TRACE(mode);
        const std::string file = path(std::string("orders_") + mode + ".tif");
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
    const std::string a = path("chain_a.tif"), b = path("chain_b.tif");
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
    writeFile(a, readFile(b));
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
        off = file[link] | file[link + 1] << 8 | file[link + 2] << 16 | static_cast<uint32_t>(file[link + 3]) << 24;
    }
}

uint32_t dirOffset(const Bytes &file, int dir)
{
    uint32_t off = file[4] | file[5] << 8 | file[6] << 16 | static_cast<uint32_t>(file[7]) << 24;
    for (int i = 0; i < dir; ++i) {
        const size_t link = off + 2 + 12 * (file[off] | file[off + 1] << 8);
        off = file[link] | file[link + 1] << 8 | file[link + 2] << 16 | static_cast<uint32_t>(file[link + 3]) << 24;
    }
    return off;
}

// Broken chains count as libtiff counts them, and the pages that are there
// read.
TEST(TiffPages, BrokenChainsCountAsLibtiffCounts)
{
    const std::string good = path("chain_good.tif");
    ASSERT_TRUE(writePages(good, 5, "w"));
    const Bytes base = readFile(good);
    struct Case {
        const char *name;
        int linkedDir;   // directory whose link is changed
        int target;      // -1: past the end of the file; else the directory it points back to
        int pages;       // pages that must read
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
        const uint32_t to = c.target < 0 ? static_cast<uint32_t>(bytes.size() + 1000) : dirOffset(base, c.target);
        setLink(bytes, c.linkedDir, to);
        const std::string file = path(std::string(c.name) + ".tif");
        writeFile(file, bytes);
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
    const std::string file = path("cut.tif");
    writeFile(file, cut);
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
