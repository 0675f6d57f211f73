// Memory the readers take for hostile files, counted in this program's own
// operator new (the C++ allocations of the library and of the C++ codec
// libraries; C libraries allocating with malloc are not seen): a few bytes
// that declare a large picture may cost the page, not several times it.
#include "kez.h"
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gBytes{0};

void *allocate(std::size_t n)
{
    if (gCounting)
        gBytes += n;
    if (void *p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t n)
{
    return allocate(n);
}
void *operator new[](std::size_t n)
{
    return allocate(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

using namespace kezt;

namespace {

// Bytes the library allocated with operator new to read the header and the
// pixels of `file` as `type` (the page itself comes from malloc here), and
// the result.
struct Read {
    int rc = -1;
    uint64_t pageBytes = 0;
    uint64_t allocated = 0;
};
Read readCounted(const std::string &file, int type)
{
    Read r;
    const int h = Kez_io_open(file.c_str(), KEZ_IO_READ);
    if (h < 0)
        return r;
    gBytes = 0;
    gCounting = true;
    KezHeader hd{};
    r.rc = Kez_read_header(file.c_str(), h, type, &hd, "");
    if (r.rc == 0) {
        KezRgb palette[256];
        r.rc = Kez_read_palette(h, type, &hd, palette);
        r.pageBytes =
            ((static_cast<uint64_t>(hd.width) * hd.bpp + 31) / 32) * 4 * static_cast<uint64_t>(hd.height);
        gCounting = false;
        void *page = std::malloc(r.pageBytes);
        gCounting = true;
        if (r.rc == 0 && page != nullptr)
            r.rc = Kez_read_data(h, type, &hd, static_cast<unsigned char *>(page));
        std::free(page);
    }
    gCounting = false;
    r.allocated = gBytes;
    Kez_io_close(h);
    return r;
}

void le16(Bytes &v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void le32(Bytes &v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// An uncompressed RGB TIFF of side x side in one tile of that size whose
// byte count says 16: the tile cannot be read.
Bytes shortTileTiff(uint32_t side)
{
    const uint32_t entries[][3] = {{256, 4, side}, {257, 4, side}, {258, 3, 8},    {259, 3, 1},
                                   {262, 3, 2},    {277, 3, 3},    {322, 4, side}, {323, 4, side},
                                   {324, 4, 200},  {325, 4, 16}};
    Bytes v = {'I', 'I', 42, 0};
    le32(v, 8);
    le16(v, sizeof entries / sizeof entries[0]);
    for (const auto &e : entries) {
        le16(v, e[0]);
        le16(v, e[1]);
        le32(v, 1);
        le32(v, e[2]);
    }
    le32(v, 0);
    v.resize(216, 0x55);
    return v;
}

// A tile that the file's byte count shows to be short is refused with the
// header, before the page, the tile and the band of tile rows (each as large
// as the page here) are allocated.
TEST(AllocBounds, ShortUncompressedTiffTile)
{
    const std::string file = scratchFile("short-tile.tif");
    writeAll(file, shortTileTiff(2048));
    const Read r = readCounted(file, typeOf("TIF"));
    EXPECT_EQ(r.rc, KEZ_ERR_CORRUPT);
    EXPECT_EQ(r.pageBytes, 0u) << "refused with the header";
    const uint64_t page = uint64_t{2048} * 2048 * 3;
    EXPECT_LT(r.allocated, page / 2);
}

// A JPT-stream whose messages name hundreds of thousands of tile bins that
// no codestream has (more than 65535): their records are not kept.
TEST(AllocBounds, JptMessagesOfImpossibleBins)
{
    // A main header of a 16 x 16 grey codestream of one tile (SIZ, COD,
    // QCD), then one message of tile bin 0 of class 4.
    const Bytes mainHeader = {0xff, 0x4f, 0xff, 0x51, 0, 41, 0, 0, 0,    0,    0,  16,   0,    0,   0,  16, 0,
                              0,    0,    0,    0,    0, 0,  0, 0, 0,    0,    16, 0,    0,    0,   16, 0,  0,
                              0,    0,    0,    0,    0, 0,  0, 1, 7,    1,    1,  0xff, 0x52, 0,   12, 0,  0,
                              0,    1,    0,    5,    4, 4,  0, 0, 0xff, 0x5c, 0,  4,    0x40, 0x48};
    Bytes v = {0x60, 6, 0, 0, static_cast<uint8_t>(mainHeader.size())};
    v.insert(v.end(), mainHeader.begin(), mainHeader.end());
    v.insert(v.end(), {0x40, 4, 0, 0});
    // Bins 65536 and up, one empty message each: b0 with the extension bit
    // and bb = 1, then three more bytes of the bin number.
    constexpr uint32_t kMessages = 300000;
    for (uint32_t i = 0; i < kMessages; ++i) {
        const uint32_t id = 65536 + i;
        v.insert(v.end(), {static_cast<uint8_t>(0xa0 | ((id >> 21) & 0x0f)),
                           static_cast<uint8_t>(0x80 | ((id >> 14) & 0x7f)),
                           static_cast<uint8_t>(0x80 | ((id >> 7) & 0x7f)), static_cast<uint8_t>(id & 0x7f),
                           0, 1, 0x55});
    }
    const std::string file = scratchFile("impossible-bins.jpt");
    writeAll(file, v);
    const Read r = readCounted(file, typeOf("JPT"));
    // The file is read whole and the codestream rebuilt (again for the
    // pixels when the header is accepted); records of 300000 bins took six
    // times that.
    EXPECT_LT(r.allocated, 6 * v.size()) << "code " << r.rc << ", file of " << v.size() << " bytes";
}

} // namespace
