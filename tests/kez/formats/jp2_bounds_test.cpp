// JPEG 2000 files whose headers declare far more than their data holds,
// decoded with the library's real page cap in a child process whose peak
// memory and time are measured.
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kezt;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The thread sanitizer's shadow memory is several times what the program
// uses, so peaks are not compared there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

int j2k()
{
    return typeOf("J2K");
}
int jpt()
{
    return typeOf("JPT");
}

// A small codestream from the library's own writer (one tile as large as
// the picture): flat grey, a grey gradient or colour noise.
Bytes smallCodestream(int bpp, bool noise)
{
    const int w = 64, h = 48;
    const std::string file = scratchFile("bounds-src.j2k");
    KezRgb palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    const size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    Bytes page(stride * h, 128);
    if (noise && bpp == 8) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                page[y * stride + x] = static_cast<uint8_t>(x * 4 + y);
    } else if (noise) {
        page = pageFromRgba(noisePicture(w, h, 7), bpp);
    }
    EXPECT_EQ(encode(file, j2k(), w, h, bpp, palette, page), 0);
    return readAll(file);
}

void putBe32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Rewrites the picture size (Xsiz, Ysiz) and the tile size (XTsiz, YTsiz)
// of the SIZ segment, which follows SOC at offset 2.
Bytes withSize(Bytes cs, uint32_t w, uint32_t h, uint32_t tw, uint32_t th)
{
    EXPECT_TRUE(cs.size() > 40 && cs[2] == 0xff && cs[3] == 0x51);
    putBe32(cs, 8, w);
    putBe32(cs, 12, h);
    putBe32(cs, 24, tw);
    putBe32(cs, 28, th);
    return cs;
}

struct ChildResult {
    int rc = -1;        // library code of the decode
    long peakKb = 0;    // the child's ru_maxrss
    double seconds = 0; // wall-clock time of the child
};

// Decodes `bytes` as `type` in a child process with the default page cap. With
// `addressLimit` the child's address space is capped at its current size
// plus that many bytes before the pixels are read.
ChildResult decodeInChild(const Bytes &bytes, int type, size_t addressLimit = 0)
{
    const std::string file = scratchFile("bounds-" + std::to_string(getpid()) + ".j2k");
    writeAll(file, bytes);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        unsetenv("KEZ_MAX_PAGE_BYTES");
        int rc = -1;
        const int h = Kez_io_open(file.c_str(), KEZ_IO_READ);
        KezHeader header{};
        rc = h < 0 ? KEZ_ERR_OPEN : Kez_read_header(file.c_str(), h, type, &header, "");
        if (rc == 0) {
            const size_t stride = ((static_cast<size_t>(header.width) * header.bpp + 31) / 32) * 4;
            auto *page = static_cast<unsigned char *>(std::calloc(stride * header.height, 1));
            if (page == nullptr) {
                rc = 1000; // the test's own allocation
            } else {
                if (addressLimit) {
                    long pages = 0;
                    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
                        if (std::fscanf(f, "%ld", &pages) != 1)
                            pages = 0;
                        std::fclose(f);
                    }
                    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + addressLimit;
                    const rlimit rl{limit, limit};
                    setrlimit(RLIMIT_AS, &rl);
                }
                rc = Kez_read_data(h, type, &header, page);
            }
        }
        if (write(fds[1], &rc, sizeof rc) != sizeof rc)
            _exit(3);
        _exit(0);
    }
    close(fds[1]);
    ChildResult r;
    EXPECT_GT(pid, 0);
    if (read(fds[0], &r.rc, sizeof r.rc) != sizeof r.rc)
        r.rc = -2; // the child died
    close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKb = ru.ru_maxrss;
    std::remove(file.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return r;
}

// Peak of a child that decodes within the codec's budget: the default page
// cap (1 GiB) for the codec, the page itself and the program around it.
constexpr long kPeakBoundKb = (1024 + 512 + 256) * 1024L;

struct BombCase {
    const char *name;
    int bpp;
    bool noise;
    uint32_t w, h, tw, th;
    int expected;           // -1: any code, else this one
    bool jptStream = false; // carried in a JPT-stream instead of a raw codestream
};

class Jp2Bomb : public ::testing::TestWithParam<BombCase> {};

// Headers that declare a huge picture over a few bytes of data: refused
// before OpenJPEG allocates for them, or decoded within the cap.
TEST_P(Jp2Bomb, StaysWithinTheCap)
{
    const BombCase &c = GetParam();
    Bytes cs = withSize(smallCodestream(c.bpp, c.noise), c.w, c.h, c.tw, c.th);
    if (c.jptStream)
        cs = makeJpt(cs, false);
    ASSERT_LT(cs.size(), 16384u);
    const ChildResult r = decodeInChild(cs, c.jptStream ? jpt() : j2k());
    if (c.expected >= 0) {
        EXPECT_EQ(r.rc, c.expected) << Kez_err(r.rc);
        EXPECT_STREQ(Kez_err(r.rc), Kez_err(c.expected));
    }
    EXPECT_NE(r.rc, -2) << "the decoding child died";
    if (!kThreadSanitizer) {
        EXPECT_LT(r.peakKb, kPeakBoundKb) << "peak " << r.peakKb / 1024 << " MB";
    }
    EXPECT_LT(r.seconds, 60.0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Jp2Bomb,
    ::testing::Values(
        // One tile of 100000 x 100000: its block records alone exceed the cap.
        BombCase{"flat_grey_one_tile", 8, false, 100000, 100000, 100000, 100000, KEZ_ERR_TOOLARGE},
        BombCase{"gradient_grey_one_tile", 8, true, 100000, 100000, 100000, 100000, KEZ_ERR_TOOLARGE},
        BombCase{"colour_one_tile", 24, true, 100000, 100000, 100000, 100000, KEZ_ERR_TOOLARGE},
        BombCase{"one_tile_in_a_jpt_stream", 8, false, 100000, 100000, 100000, 100000, KEZ_ERR_TOOLARGE,
                 true},
        // Only the picture size changed: more tiles than tile indices exist.
        BombCase{"tiles_beyond_the_index_range", 8, false, 100000, 100000, 64, 48, KEZ_ERR_BADHEADER},
        // 65025 tiles of 16 x 16, one of them present: records near the cap.
        BombCase{"many_small_tiles", 24, false, 255 * 16, 255 * 16, 16, 16, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// A picture that fits the cap but not the memory the process may still
// take: OpenJPEG's refused allocation reads as "Out of memory".
TEST(Jp2Bounds, RefusedAllocationIsOutOfMemory)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' allocators do not work under an address-space limit";
    // 8000 x 8000 grey: 64 MB of page, 256 MB of decoded samples in OpenJPEG.
    const Bytes cs = withSize(smallCodestream(8, false), 8000, 8000, 8000, 8000);
    const ChildResult fits = decodeInChild(cs, j2k());
    ASSERT_EQ(fits.rc, 0) << Kez_err(fits.rc);
    const ChildResult refused = decodeInChild(cs, j2k(), 64u << 20);
    EXPECT_EQ(refused.rc, KEZ_ERR_NOMEM) << Kez_err(refused.rc);
    EXPECT_STREQ(Kez_err(refused.rc), "Out of memory");
}

} // namespace
