// The library's C interface: version, type table, extension guessing, error
// texts, options, header checks, replaceable I/O and the page size cap.
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kezt;

TEST(KezApi, VersionIsAtLeast173)
{
    EXPECT_GE(Kez_version(), 173);
}

// The table order is part of the interface: documented in kez/README.md.
TEST(KezApi, TypeTableOrderIsStable)
{
    // Only the first nine places are fixed. Types may be added after them, but one inserted among
    // them shifts the later indexes and fails here.
    const char *expected[] = {"BMP", "GIF", "TIF", "PBM", "PGM", "PPM", "PNM", "PNG", "JPG"};
    int n = 0;
    ASSERT_EQ(Kez_query_n_filetypes(&n), 0);
    ASSERT_GE(n, 9);
    for (int i = 0; i < 9; ++i) {
        KezFileType ft{};
        ASSERT_EQ(Kez_query_filetype(i, &ft), 0);
        EXPECT_STREQ(ft.short_name, expected[i]) << i;
        EXPECT_NE(ft.long_name, nullptr);
        EXPECT_TRUE(ft.flags & KEZ_FT_READ);
    }
    // Valid indexes run from 0 to n - 1, so n is the first bad one. A null output pointer gets a
    // different code, even with the valid index 0.
    KezFileType ft{};
    EXPECT_EQ(Kez_query_filetype(n, &ft), KEZ_ERR_BADTYPE);
    EXPECT_EQ(Kez_query_filetype(-1, &ft), KEZ_ERR_BADTYPE);
    EXPECT_EQ(Kez_query_filetype(0, nullptr), KEZ_ERR_BADARG);
    EXPECT_EQ(Kez_query_n_filetypes(nullptr), KEZ_ERR_BADARG);
}

// Compares whole blank-separated words with case, so a list holding just TIFF does not count as
// having TIF.
static bool hasWord(const std::string &list, const std::string &word)
{
    std::istringstream s(list);
    std::string w;
    while (s >> w)
        if (w == word)
            return true;
    return false;
}

TEST(KezApi, ExtensionListsHoldTheMimeExtensions)
{
    struct Row {
        const char *type;
        std::vector<std::string> words;
    } rows[] = {
        {"BMP", {"BMP", "VGA", "BGA", "RLE", "DIB", "RL4", "RL8"}},
        {"GIF", {"GIF"}},
        {"TIF", {"TIF", "TIFF"}},
        {"PBM", {"PBM"}},
        {"PGM", {"PGM"}},
        {"PPM", {"PPM"}},
        {"PNM", {"PNM"}},
        {"PNG", {"PNG"}},
        {"JPG", {"JPG", "JPEG", "JPE"}},
    };
    // Looks only for missing words; a type may list further extensions without failing.
    for (const Row &r : rows) {
        KezFileType ft{};
        ASSERT_EQ(Kez_query_filetype(typeOf(r.type), &ft), 0) << r.type;
        for (const std::string &w : r.words)
            EXPECT_TRUE(hasWord(ft.extension, w))
                << r.type << " lacks " << w << " in '" << ft.extension << "'";
    }
}

TEST(KezApi, WriteDepthFlags)
{
    struct Row {
        const char *type;
        int flags;
    } rows[] = {
        {"BMP", KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32},
        {"GIF", KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8},
        {"TIF", KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32 |
                    KEZ_FT_WRITE_48 | KEZ_FT_WRITE_64},
        {"PBM", KEZ_FT_WRITE_1},
        {"PGM", KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8},
        {"PPM", KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24 | KEZ_FT_WRITE_48},
        {"PNG", KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32 |
                    KEZ_FT_WRITE_48 | KEZ_FT_WRITE_64},
        {"JPG", KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24},
    };
    // The mask drops flags that do not concern writing, so the comparison is exact: a depth gained
    // fails as surely as one lost. A new write flag has to be added here too, or it goes
    // unnoticed.
    const int writeMask = 0x10 | 0x20 | 0x40 | 0x80 | 0x8000 | 0x10000 | 0x20000;
    for (const Row &r : rows) {
        KezFileType ft{};
        ASSERT_EQ(Kez_query_filetype(typeOf(r.type), &ft), 0);
        EXPECT_EQ(ft.flags & writeMask, r.flags) << r.type;
    }
}

TEST(KezApi, GuessFileType)
{
    // Case is ignored and the extension must match in full, so tiffx is not taken for tiff. A dot
    // in a directory name does not count, which is why dir.png/file is unknown.
    struct Row {
        const char *name;
        const char *type; // nullptr: unknown
    } rows[] = {
        {"a.bmp", "BMP"},          {"x/y.RL8", "BMP"}, {"pic.Gif", "GIF"},     {"scan.tiff", "TIF"},
        {"scan.TIF", "TIF"},       {"a.pbm", "PBM"},   {"a.pgm", "PGM"},       {"a.ppm", "PPM"},
        {"a.pnm", "PNM"},          {"a.png", "PNG"},   {"photo.jpeg", "JPG"},  {"photo.JPE", "JPG"},
        {"dir.png/file", nullptr}, {"noext", nullptr}, {"trailing.", nullptr}, {"a.xyz", nullptr},
        {"a.tiffx", nullptr},
    };
    for (const Row &r : rows) {
        // No type has the index -7, so a call that reports success without setting t fails the
        // comparison below.
        int t = -7;
        int rc = Kez_guess_filetype(r.name, &t);
        if (r.type) {
            EXPECT_EQ(rc, 0) << r.name;
            EXPECT_EQ(t, typeOf(r.type)) << r.name;
        } else {
            EXPECT_EQ(rc, KEZ_ERR_UNKNOWNTYPE) << r.name;
        }
    }
    int t;
    EXPECT_EQ(Kez_guess_filetype(nullptr, &t), KEZ_ERR_BADARG);
    EXPECT_EQ(Kez_guess_filetype("a.bmp", nullptr), KEZ_ERR_BADARG);
}

TEST(KezApi, ErrorTextsForEveryCode)
{
    for (int c = 0; c < KEZ_ERR_COUNT; ++c) {
        ASSERT_NE(Kez_err(c), nullptr);
        EXPECT_GT(std::strlen(Kez_err(c)), 3u) << c;
    }
    // Codes outside the table, on either side, share one fallback text.
    EXPECT_STREQ(Kez_err(-5), Kez_err(9999));
    EXPECT_STRNE(Kez_err(KEZ_ERR_NOMEM), Kez_err(KEZ_ERR_READ));
}

TEST(KezApi, IoOpenChecksModeAndName)
{
    std::string dir = scratchDir();
    std::string f = dir + "/x.bin";
    EXPECT_EQ(Kez_io_open(nullptr, KEZ_IO_READ), -1);
    EXPECT_EQ(Kez_io_open((dir + "/missing").c_str(), KEZ_IO_READ), -1);
    // Create insists on its own mode value; passing the read mode is refused rather than treated
    // as an open.
    EXPECT_EQ(Kez_io_create(f.c_str(), KEZ_IO_READ), -1);
    int h = Kez_io_create(f.c_str(), KEZ_IO_CREATE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Kez_io_write(h, "abcdef", 6), 6);
    EXPECT_EQ(Kez_io_close(h), 0);
    h = Kez_io_open(f.c_str(), KEZ_IO_READ);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Kez_io_lseek(h, 2, SEEK_SET), 2);
    // After the seek to 2, four of the six bytes are left, so asking for 8 returns 4 and no error.
    // The zeroed buffer supplies the terminator that the string comparison needs.
    char buf[8] = {};
    EXPECT_EQ(Kez_io_read(h, buf, 8), 4);
    EXPECT_STREQ(buf, "cdef");
    EXPECT_EQ(Kez_io_close(h), 0);
    // Create truncates.
    h = Kez_io_create(f.c_str(), KEZ_IO_CREATE);
    ASSERT_GE(h, 0);
    // Nothing is written before the close, so an empty file afterwards shows that create itself
    // removed the six old bytes.
    Kez_io_close(h);
    EXPECT_TRUE(readAll(f).empty());
}

// A small PPM through the public writer, used by several tests below.
static std::vector<uint8_t> smallPicture(int w, int h, int bpp, uint64_t seed)
{
    // The same seed gives the same bytes, so a test can build the picture again instead of keeping
    // it.
    Rng rng(seed);
    std::vector<uint8_t> px(strideOf(w, bpp) * h);
    for (auto &b : px)
        b = static_cast<uint8_t>(rng.next());
    // The noise also lands in any unused bits at the row ends. They are cleared so that comparing
    // whole buffers depends on pixels alone.
    clearPadding(px, w, h, bpp);
    return px;
}

static std::string writeFile(const std::string &path, const char *type, int w, int h, int bpp,
                             const std::vector<uint8_t> &px, const KezRgb *pal, const char *opts = "")
{
    KezHeader hd{};
    hd.width = w;
    hd.height = h;
    hd.bpp = bpp;
    int fd = Kez_io_create(path.c_str(), KEZ_IO_CREATE);
    // A function that returns a value cannot use ASSERT, so failures are recorded with EXPECT and
    // the path is returned all the same.
    EXPECT_GE(fd, 0);
    int rc = Kez_write(path.c_str(), fd, typeOf(type), &hd, pal, px.data(), opts);
    Kez_io_close(fd);
    EXPECT_EQ(rc, 0) << Kez_err(rc);
    return path;
}

TEST(KezApi, OptionsAreChecked)
{
    std::string f = scratchDir() + "/o.ppm";
    writeFile(f, "PPM", 5, 4, 24, smallPicture(5, 4, 24, 1), nullptr);
    // Unknown words are ignored and extra blanks are harmless, but index needs a number that is
    // not negative and does not overflow. index=1 is well formed and fails later with its own
    // code, because the file holds a single picture, number 0.
    struct Row {
        const char *options;
        int rc;
    } rows[] = {
        {"", 0},
        {"index=0", 0},
        {"  index=0   ext_bpp ", 0},
        {"unknown_word another=7", 0},
        {"index=abc", KEZ_ERR_BADOPTION},
        {"index=", KEZ_ERR_BADOPTION},
        {"index", KEZ_ERR_BADOPTION},
        {"index=-1", KEZ_ERR_BADOPTION},
        {"index=99999999999999999999", KEZ_ERR_BADOPTION},
        {"index=1", KEZ_ERR_NOINDEX},
    };
    for (const Row &r : rows) {
        Decoded d = decodeFile(f, r.options, typeOf("PPM"));
        EXPECT_EQ(d.rc, r.rc) << "'" << r.options << "'";
    }
    // Writer options: malformed values are refused.
    KezHeader hd{};
    hd.width = 5;
    hd.height = 4;
    hd.bpp = 24;
    auto px = smallPicture(5, 4, 24, 2);
    // The values 101 and 10 lie just outside their ranges, while quality 1 and compression 0 are
    // accepted. ccittfax4 is a real TIFF compression, but it is for bilevel pictures and the page
    // here has 24 bits.
    struct WRow {
        const char *type;
        const char *options;
        int rc;
    } wrows[] = {
        {"JPG", "quality=101", KEZ_ERR_BADOPTION},
        {"JPG", "quality=x", KEZ_ERR_BADOPTION},
        {"JPG", "quality=1 progressive", 0},
        {"PNG", "compression=10", KEZ_ERR_BADOPTION},
        {"PNG", "compression=0", 0},
        {"TIF", "compression=zstdx", KEZ_ERR_BADOPTION},
        {"TIF", "compression=ccittfax4", KEZ_ERR_BADOPTION},
    };
    for (const WRow &r : wrows) {
        std::string out = scratchDir() + "/w.out";
        // Creating the same name again empties it, so no row sees output from the row before.
        int fd = Kez_io_create(out.c_str(), KEZ_IO_CREATE);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Kez_write(out.c_str(), fd, typeOf(r.type), &hd, nullptr, px.data(), r.options), r.rc)
            << r.type << " '" << r.options << "'";
        Kez_io_close(fd);
    }
}

TEST(KezApi, WriteRefusesDepthsTheTypeLacks)
{
    std::string out = scratchDir() + "/w.gif";
    // One header and one descriptor serve all four calls, and only the field under test changes. A
    // depth that exists but that GIF lacks is unsupported, whereas 7, which is no depth at all, is
    // a bad argument.
    KezHeader hd{};
    hd.width = 3;
    hd.height = 3;
    hd.bpp = 24;
    auto px = smallPicture(3, 3, 24, 3);
    int fd = Kez_io_create(out.c_str(), KEZ_IO_CREATE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Kez_write(out.c_str(), fd, typeOf("GIF"), &hd, nullptr, px.data(), ""), KEZ_ERR_UNSUPPORTED);
    hd.bpp = 8; // palette required
    EXPECT_EQ(Kez_write(out.c_str(), fd, typeOf("GIF"), &hd, nullptr, px.data(), ""), KEZ_ERR_BADARG);
    hd.bpp = 7;
    EXPECT_EQ(Kez_write(out.c_str(), fd, typeOf("PNG"), &hd, nullptr, px.data(), ""), KEZ_ERR_BADARG);
    hd.bpp = 24;
    EXPECT_EQ(Kez_write(out.c_str(), fd, 99, &hd, nullptr, px.data(), ""), KEZ_ERR_BADTYPE);
    Kez_io_close(fd);
}

// Width, height and depth are kept in the private area too: a header changed
// between the calls (which would overrun the caller's buffer) is refused.
TEST(KezApi, ChangedHeaderIsRefused)
{
    std::string f = scratchDir() + "/h.ppm";
    writeFile(f, "PPM", 6, 4, 24, smallPicture(6, 4, 24, 4), nullptr);
    int h = Kez_io_open(f.c_str(), KEZ_IO_READ);
    ASSERT_GE(h, 0);
    KezHeader hd{};
    ASSERT_EQ(Kez_read_header(f.c_str(), h, typeOf("PPM"), &hd, ""), 0);
    // The buffer is sized for 60 x 40 rather than the real 6 x 4, so if the changed width were
    // accepted by mistake, the test would fail without writing out of bounds.
    std::vector<uint8_t> px(strideOf(60, 24) * 40);
    KezHeader changed = hd;
    changed.width = 60;
    EXPECT_EQ(Kez_read_data(h, typeOf("PPM"), &changed, px.data()), KEZ_ERR_BADARG);
    KezHeader zero{};
    KezRgb pal[256];
    EXPECT_EQ(Kez_read_palette(h, typeOf("PPM"), &zero, pal), KEZ_ERR_BADARG);
    // The type is checked against the one given to Kez_read_header as well, even when the header
    // itself is unchanged.
    EXPECT_EQ(Kez_read_data(h, typeOf("PNG"), &hd, px.data()), KEZ_ERR_BADARG);
    // The refused calls must leave the handle usable: the unchanged header still reads the
    // picture.
    EXPECT_EQ(Kez_read_data(h, typeOf("PPM"), &hd, px.data()), 0);
    // A 24-bit image still gets a defined palette: a grey ramp.
    ASSERT_EQ(Kez_read_palette(h, typeOf("PPM"), &hd, pal), 0);
    EXPECT_EQ(pal[0].r, 0);
    EXPECT_EQ(pal[128].g, 128);
    EXPECT_EQ(pal[255].b, 255);
    Kez_io_close(h);
}

// The damage mark: refused for a header the library did not fill, 0 before
// and after a whole read.
TEST(KezApi, DamageMarkOfAWholePicture)
{
    std::string f = scratchDir() + "/whole.ppm";
    writeFile(f, "PPM", 6, 4, 24, smallPicture(6, 4, 24, 4), nullptr);
    int damaged = 5;
    KezHeader zero{};
    EXPECT_EQ(kez_read_damaged(&zero, &damaged), KEZ_ERR_BADARG);
    EXPECT_EQ(kez_read_damaged(nullptr, &damaged), KEZ_ERR_BADARG);
    EXPECT_EQ(damaged, 5);
    int h = Kez_io_open(f.c_str(), KEZ_IO_READ);
    ASSERT_GE(h, 0);
    KezHeader hd{};
    ASSERT_EQ(Kez_read_header(f.c_str(), h, typeOf("PPM"), &hd, ""), 0);
    EXPECT_EQ(kez_read_damaged(&hd, nullptr), KEZ_ERR_BADARG);
    EXPECT_EQ(kez_read_damaged(&hd, &damaged), 0);
    EXPECT_EQ(damaged, 0);
    std::vector<uint8_t> px(strideOf(6, 24) * 4);
    ASSERT_EQ(Kez_read_data(h, typeOf("PPM"), &hd, px.data()), 0);
    damaged = 5;
    EXPECT_EQ(kez_read_damaged(&hd, &damaged), 0);
    EXPECT_EQ(damaged, 0);
    Kez_io_close(h);
}

TEST(KezApi, PageCapFromEnvironment)
{
    std::string f = scratchDir() + "/cap.ppm";
    writeFile(f, "PPM", 40, 30, 24, smallPicture(40, 30, 24, 5), nullptr);
    // Shows that the file decodes without a cap, so the failure below can only come from the
    // variable.
    ASSERT_EQ(decodeFile(f).rc, 0);
    // The variable is changed between decodes in one process, so the library has to look at it
    // again rather than keep the first value.
    setenv("KEZ_MAX_PAGE_BYTES", "1000", 1);
    Decoded d = decodeFile(f);
    EXPECT_EQ(d.rc, KEZ_ERR_TOOLARGE);
    EXPECT_EQ(d.step, 2);
    // 40 * 3 bytes per row, 30 rows: exactly 3600 fits.
    setenv("KEZ_MAX_PAGE_BYTES", "3600", 1);
    EXPECT_EQ(decodeFile(f).rc, 0);
    // A value that is not a number must not block the picture.
    setenv("KEZ_MAX_PAGE_BYTES", "garbage", 1);
    EXPECT_EQ(decodeFile(f).rc, 0);
    // The environment belongs to the whole process, so a cap left behind would reach later tests.
    unsetenv("KEZ_MAX_PAGE_BYTES");
}

TEST(KezApi, RecognisesByContentWhateverTheName)
{
    std::string dir = scratchDir();
    auto px = smallPicture(7, 5, 24, 6);
    const char *types[] = {"BMP", "TIF", "PPM", "PNG", "JPG"};
    for (const char *t : types) {
        // The names have no dot, so the extension cannot help. Only return code and width are
        // compared, which also suits JPG, whose pixels change in encoding.
        std::string f = dir + "/noext_" + t;
        writeFile(f, t, 7, 5, 24, px, nullptr);
        Decoded d = decodeFile(f);
        EXPECT_EQ(d.rc, 0) << t;
        EXPECT_EQ(d.width(), 7) << t;
    }
    std::string junk = dir + "/junk";
    writeAll(junk, std::vector<uint8_t>(100, 'x'));
    EXPECT_EQ(decodeFile(junk).rc, KEZ_ERR_UNKNOWNTYPE);
    int count = 0;
    int h = Kez_io_open(junk.c_str(), KEZ_IO_READ);
    // Type -1 asks the count function to recognise the file itself, and it must fail with the same
    // code as decoding.
    EXPECT_EQ(kez_read_imgcount("junk", h, -1, &count), KEZ_ERR_UNKNOWNTYPE);
    Kez_io_close(h);
}

// ---- in-memory I/O through kez_io_setup ----

namespace {

// State of one open handle: its own copy of the bytes and a position, which may lie past the end.
struct MemFile {
    std::vector<uint8_t> bytes;
    long pos = 0;
};
// Taken by all six I/O functions below for their whole run, so the maps and counters stay
// consistent when several threads call them.
std::mutex gMemLock;
std::map<std::string, std::vector<uint8_t>> gMemFiles; // by name
std::map<int, std::pair<std::string, MemFile>> gMemHandles;
// Starts at 100 so that the test can tell these handles from the small descriptors of the file
// system.
int gNextHandle = 100;
int gReads = 0;

int memOpen(const char *name, int mode)
{
    std::lock_guard<std::mutex> g(gMemLock);
    auto it = gMemFiles.find(name ? name : "");
    if (mode != KEZ_IO_READ || it == gMemFiles.end())
        return -1;
    // The handle gets a copy, so what is written through other handles later does not show up in
    // it.
    gMemHandles[gNextHandle] = {name, MemFile{it->second, 0}};
    return gNextHandle++;
}
int memCreate(const char *name, int mode)
{
    std::lock_guard<std::mutex> g(gMemLock);
    if (mode != KEZ_IO_CREATE || name == nullptr)
        return -1;
    // Starts empty, but contents already stored under the name stay visible to memOpen until this
    // handle is closed.
    gMemHandles[gNextHandle] = {name, MemFile{}};
    return gNextHandle++;
}
int memClose(int h)
{
    std::lock_guard<std::mutex> g(gMemLock);
    auto it = gMemHandles.find(h);
    if (it == gMemHandles.end())
        return -1;
    // Closing is what makes written bytes available by name. They have to be stored before the
    // erase, which invalidates the iterator.
    gMemFiles[it->second.first] = it->second.second.bytes;
    gMemHandles.erase(it);
    return 0;
}
long memSeek(int h, long off, int whence)
{
    std::lock_guard<std::mutex> g(gMemLock);
    auto it = gMemHandles.find(h);
    if (it == gMemHandles.end())
        return -1;
    MemFile &m = it->second.second;
    // With 10 bytes, an offset of -4 from the end gives 6. A target before the start is refused
    // and leaves the position alone; one past the end is allowed, as in a file.
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : static_cast<long>(m.bytes.size());
    if (base + off < 0)
        return -1;
    m.pos = base + off;
    return m.pos;
}
int memRead(int h, void *buf, int n)
{
    std::lock_guard<std::mutex> g(gMemLock);
    auto it = gMemHandles.find(h);
    if (it == gMemHandles.end() || n < 0)
        return -1;
    ++gReads;
    MemFile &m = it->second.second;
    long avail = static_cast<long>(m.bytes.size()) - m.pos;
    // Limits the read to what is left: 10 bytes at position 8 give 2 for a request of 4. Past the
    // end avail is negative and the result is 0, which callers see as end of file rather than an
    // error.
    long take = avail < n ? (avail > 0 ? avail : 0) : n;
    std::memcpy(buf, m.bytes.data() + m.pos, static_cast<size_t>(take));
    m.pos += take;
    return static_cast<int>(take);
}
int memWrite(int h, const void *buf, int n)
{
    std::lock_guard<std::mutex> g(gMemLock);
    auto it = gMemHandles.find(h);
    if (it == gMemHandles.end() || n < 0)
        return -1;
    MemFile &m = it->second.second;
    // The file only grows. Writing 2 bytes at position 4 of an 8-byte file replaces them and keeps
    // the length, so a writer can go back and fill in a header. A gap left by seeking past the end
    // is filled with zeros.
    if (m.bytes.size() < static_cast<size_t>(m.pos + n))
        m.bytes.resize(static_cast<size_t>(m.pos + n));
    std::memcpy(m.bytes.data() + m.pos, buf, static_cast<size_t>(n));
    m.pos += n;
    return n;
}

} // namespace

TEST(KezApi, InMemoryIoReadsAndWritesEveryFormat)
{
    // Each depth is one its type can write; GIF, for example, stops at 8.
    const struct {
        const char *type;
        int bpp;
    } rows[] = {{"BMP", 24}, {"GIF", 8}, {"TIF", 24}, {"PPM", 24}, {"PNG", 32}, {"JPG", 24}};
    KezRgb pal[256];
    // All 256 colours differ, because red is the index itself, so no index can be swapped for an
    // equal colour. The blue value wraps: 40 * 7 = 280 is stored as 24.
    for (int i = 0; i < 256; ++i)
        pal[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)};
    // The replacement holds for the whole library until kez_restore_io_setup, so decodeFile goes
    // through memory too.
    kez_io_setup(memOpen, memCreate, memClose, memSeek, memRead, memWrite);
    for (const auto &r : rows) {
        std::string name = std::string("mem:picture.") + r.type;
        auto px = smallPicture(19, 11, r.bpp, 7);
        KezHeader hd{};
        hd.width = 19;
        hd.height = 11;
        hd.bpp = r.bpp;
        int h = Kez_io_create(name.c_str(), KEZ_IO_CREATE);
        ASSERT_GE(h, 100);
        ASSERT_EQ(Kez_write(name.c_str(), h, typeOf(r.type), &hd, pal, px.data(), ""), 0) << r.type;
        // The close has to come before decoding, since memOpen finds the picture only once
        // memClose has stored it.
        ASSERT_EQ(Kez_io_close(h), 0);
        // Cleared after writing, so a count above zero proves that the decode itself used memRead.
        gReads = 0;
        Decoded d = decodeFile(name);
        ASSERT_EQ(d.rc, 0) << r.type << " step " << d.step;
        EXPECT_GT(gReads, 0);
        EXPECT_EQ(d.width(), 19);
        EXPECT_EQ(d.height(), 11);
        // JPG is lossy, so only its size is compared.
        if (std::string(r.type) != "JPG") {
            EXPECT_EQ(d.pixels, px) << r.type;
        }
        int count = 0;
        h = Kez_io_open(name.c_str(), KEZ_IO_READ);
        EXPECT_EQ(kez_read_imgcount(name.c_str(), h, -1, &count), 0);
        EXPECT_EQ(count, 1);
        Kez_io_close(h);
    }
    kez_restore_io_setup();
    // Back on the file system: a memory name does not exist there.
    EXPECT_EQ(Kez_io_open("mem:picture.PNG", KEZ_IO_READ), -1);
}

// Handles of different threads do not share codec state: parallel decodes of
// every format give the same pixels as a lone one.
TEST(KezApi, ParallelDecodesAgree)
{
    const char *types[] = {"BMP", "GIF", "TIF", "PPM", "PNG", "JPG"};
    std::vector<std::string> files;
    std::vector<Decoded> expected;
    KezRgb pal[256];
    for (int i = 0; i < 256; ++i)
        pal[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i / 2), static_cast<uint8_t>(255 - i)};
    // The lone decodes finish before any thread starts. From then on files and expected are only
    // read, so the threads need no lock for them.
    for (const char *t : types) {
        std::string f = scratchDir() + "/par." + t;
        const int bpp = std::string(t) == "GIF" ? 8 : 24;
        writeFile(f, t, 64, 48, bpp, smallPicture(64, 48, bpp, 9), pal);
        files.push_back(f);
        expected.push_back(decodeFile(f));
        ASSERT_EQ(expected.back().rc, 0) << t;
    }
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // k is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads thanks to the joins below.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 5; ++round)
                for (size_t i = 0; i < files.size(); ++i) {
                    // Each thread starts at a different file, so different codecs tend to run at
                    // once. Thread 2 at i = 5 takes (5 + 2) % 6 = 1, the GIF.
                    size_t j = (i + k) % files.size();
                    Decoded d = decodeFile(files[j]);
                    // The reference is an earlier decode and not the source picture, so JPG can be
                    // compared exactly as well.
                    if (d.rc != 0 || d.pixels != expected[j].pixels)
                        ++mismatches;
                }
        });
    // All threads must end before the counter is read and before the vectors they refer to go
    // away.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// A file cut inside its picture data reads as far as it goes, with success,
// and kez_read_damaged says so; the whole file says nothing of the kind.
TEST(KezApi, PicturesCutShortAreReadAndMarkedDamaged)
{
    KezRgb pal[256];
    for (int i = 0; i < 256; ++i)
        pal[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 3)};
    for (const char *t : {"JPG", "PNG", "GIF"}) {
        SCOPED_TRACE(t);
        const std::string f = scratchDir() + "/cut." + t;
        const int bpp = std::string(t) == "GIF" ? 8 : 24;
        writeFile(f, t, 96, 80, bpp, smallPicture(96, 80, bpp, 5), pal);
        const Bytes whole = readAll(f);
        Decoded full = decodeBytes(whole);
        ASSERT_EQ(full.rc, 0);
        int damaged = -1;
        EXPECT_EQ(kez_read_damaged(&full.header, &damaged), 0);
        EXPECT_EQ(damaged, 0);

        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3));
        Decoded part = decodeBytes(cut);
        ASSERT_EQ(part.rc, 0) << Kez_err(part.rc);
        EXPECT_EQ(part.width(), 96);
        EXPECT_EQ(part.height(), 80);
        damaged = -1;
        EXPECT_EQ(kez_read_damaged(&part.header, &damaged), 0);
        EXPECT_EQ(damaged, 1);
        // The top rows came through as in the whole file (the first row of
        // the picture is the last one of the buffer).
        const size_t stride = strideOf(96, part.bpp());
        ASSERT_EQ(part.pixels.size(), full.pixels.size());
        EXPECT_TRUE(std::equal(part.pixels.end() - static_cast<long>(stride), part.pixels.end(),
                               full.pixels.end() - static_cast<long>(stride)));
    }
}
