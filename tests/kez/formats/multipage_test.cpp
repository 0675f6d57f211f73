// Multi-image files read the way the document reads them (count, then each
// image through its own handle): every image comes back, and the whole walk
// stays linear in the number of images.
#include "multipage_files.h"
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace kezt;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

struct WalkCase {
    const char *name;
    const char *type; // short name of the file type
    Bytes (*make)(int);
};

class MultiPage : public ::testing::TestWithParam<WalkCase> {};

// As many images as a file may hold (kez::kMaxPages, 20000): a walk from
// the first image for every image takes many seconds here; one that goes on
// from the images already found takes a fraction of one. The bound only
// catches a walk far worse than linear.
TEST_P(MultiPage, EveryImageOfALargeFileInLinearTime)
{
    if (kThreadSanitizer)
        GTEST_SKIP()
            << "every file call is slow under the thread sanitizer; the walk's time is checked in the "
               "other builds (one thread only)";
    const WalkCase &c = GetParam();
    constexpr int kImages = 20000;
    const std::string file = scratchFile(std::string("pages-") + c.name);
    ASSERT_TRUE(pages::writeBytes(file, c.make(kImages)));
    const auto start = std::chrono::steady_clock::now();
    const pages::Walk w = pages::readAllPages(file, typeOf(c.type));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(w.countRc, 0) << Kez_err(w.countRc);
    EXPECT_EQ(w.count, kImages);
    EXPECT_EQ(w.failures, 0);
    int wrong = 0;
    for (int i = 0; i < static_cast<int>(w.first.size()); ++i)
        wrong += w.first[i] != static_cast<uint8_t>(i);
    EXPECT_EQ(wrong, 0) << "images that came back with another image's pixels";
    EXPECT_LT(seconds, 30.0);
    // One beyond the last is refused.
    Decoded beyond = decodeFile(file, ("index=" + std::to_string(kImages)).c_str(), typeOf(c.type));
    EXPECT_EQ(beyond.rc, KEZ_ERR_NOINDEX);
}

// Images read out of order, and a file rewritten under the same name
// between reads, give the images of the file as it is at each read.
TEST_P(MultiPage, OutOfOrderAndRewrittenFiles)
{
    const WalkCase &c = GetParam();
    const int type = typeOf(c.type);
    const std::string file = scratchFile(std::string("rewritten-") + c.name);
    ASSERT_TRUE(pages::writeBytes(file, c.make(300)));
    for (int i : {250, 3, 299, 120, 0, 251}) {
        Decoded d = decodeFile(file, ("index=" + std::to_string(i)).c_str(), type);
        ASSERT_EQ(d.rc, 0) << i << ": " << Kez_err(d.rc);
        EXPECT_EQ(d.pixels[0], static_cast<uint8_t>(i)) << i;
    }
    // Fewer images: the images beyond are gone.
    ASSERT_TRUE(pages::writeBytes(file, c.make(100)));
    EXPECT_EQ(decodeFile(file, "index=250", type).rc, KEZ_ERR_NOINDEX);
    int count = 0;
    ASSERT_EQ(imageCount(file, type, count), 0);
    EXPECT_EQ(count, 100);
    Decoded d = decodeFile(file, "index=99", type);
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.pixels[0], 99);
    // More images again, read from the last one first.
    ASSERT_TRUE(pages::writeBytes(file, c.make(356)));
    d = decodeFile(file, "index=355", type);
    ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
    EXPECT_EQ(d.pixels[0], static_cast<uint8_t>(355));
    ASSERT_EQ(imageCount(file, type, count), 0);
    EXPECT_EQ(count, 356);
}

// Threads that read the images of one file at once, each in its own order,
// all get the right images (the remembered offsets are shared).
TEST_P(MultiPage, ThreadsReadingOneFile)
{
    const WalkCase &c = GetParam();
    const int type = typeOf(c.type);
    constexpr int kImages = 2000;
    const std::string file = scratchFile(std::string("threads-") + c.name);
    ASSERT_TRUE(pages::writeBytes(file, c.make(kImages)));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kImages; k += 7) {
                // Thread 0 walks forward, 1 backward, 2 and 3 in strides.
                const int i = t == 0 ? k : t == 1 ? kImages - 1 - k : (k * (t + 2)) % kImages;
                Decoded d = decodeFile(file, ("index=" + std::to_string(i)).c_str(), type);
                if (d.rc != 0 || d.pixels.empty() || d.pixels[0] != static_cast<uint8_t>(i))
                    ++wrong;
            }
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A file of more images than the page limit is refused when counted, with
// "Too many images in the file", without reading the pixels of its images
// (200 000 images, ten times the limit); the images within the limit still
// read by index, the ones beyond it are not there.
TEST_P(MultiPage, BeyondThePageLimitTheCountIsRefused)
{
    const WalkCase &c = GetParam();
    for (int n : {20000, 20001, 200000}) {
        SCOPED_TRACE(n);
        const std::string file = scratchFile(std::string("limit-") + c.name);
        ASSERT_TRUE(pages::writeBytes(file, c.make(n)));
        const int type = typeOf(c.type);
        const int handle = Kez_io_open(file.c_str(), KEZ_IO_READ);
        ASSERT_GE(handle, 0);
        int count = -1;
        const int rc = kez_read_imgcount(file.c_str(), handle, type, &count);
        Kez_io_close(handle);
        if (n <= 20000) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(count, n);
        } else {
            EXPECT_EQ(rc, KEZ_ERR_TOOMANYPAGES) << Kez_err(rc);
            EXPECT_STREQ(Kez_err(rc), "Too many images in the file");
        }
        const Decoded last = decodeFile(file, "index=19999", type);
        ASSERT_EQ(last.rc, 0) << Kez_err(last.rc);
        EXPECT_EQ(last.pixels[0], static_cast<uint8_t>(19999 % 256));
        EXPECT_EQ(decodeFile(file, "index=20000", type).rc, KEZ_ERR_NOINDEX);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, MultiPage,
                         ::testing::Values(WalkCase{"pnm", "PGM", pages::pnmFile},
                                           WalkCase{"sprites", "SPR", pages::spriteFile},
                                           WalkCase{"bitmap_array", "BMP", pages::bitmapArrayFile}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
