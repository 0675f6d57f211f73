// Display times of AVIF sequence frames and JPEG XL animation frames, and the
// JPEG XL loop count, for files whose timing avifenc and cjxl were told.
#include "formats.h"
#include "io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string dir()
{
    static const std::string d = [] {
        std::string p = std::string(KEZ_TEST_BINARY_DIR) + "/timing-" + std::to_string(getpid());
        std::filesystem::create_directories(p);
        return p;
    }();
    return d;
}

bool run(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Frames of distinct colours, as PNG files named <base>-<i>.png.
std::string frames(const std::string &base, int n)
{
    std::string list;
    for (int i = 0; i < n; ++i) {
        const std::string f = base + "-" + std::to_string(i) + ".png";
        EXPECT_TRUE(run("convert -size 16x12 xc:'rgb(" + std::to_string(40 * i) + ",90,200)' '" + f + "'"));
        list += " '" + f + "'";
    }
    return list;
}

struct Timing {
    kez::Status status;
    std::vector<int> delays;
    int loops = -2;
};

Timing timing(const std::string &file, bool jxl, int pages)
{
    Timing t{kez::Status::Ok, {}};
    const int fd = kez::io::open(file.c_str(), KEZ_IO_READ);
    if (fd < 0) {
        t.status = kez::Status::OpenFailed;
        return t;
    }
    kez::Stream in(fd);
    for (int i = 0; i < pages && t.status == kez::Status::Ok; ++i) {
        int ms = -1;
        t.status = jxl ? kez::formats::jxlDelay(in, i, ms) : kez::formats::avifDelay(in, i, ms);
        t.delays.push_back(ms);
    }
    if (t.status == kez::Status::Ok && jxl)
        t.status = kez::formats::jxlLoops(in, t.loops);
    int ms = 0;
    const kez::Status beyond =
        jxl ? kez::formats::jxlDelay(in, pages, ms) : kez::formats::avifDelay(in, pages, ms);
    EXPECT_EQ(beyond, kez::Status::NoSuchImage);
    kez::io::close(fd);
    return t;
}

TEST(FrameTiming, AvifSequenceDurations)
{
    const std::string base = dir() + "/seq";
    const std::string f0 = frames(base + "a", 1), f1 = frames(base + "b", 1), f2 = frames(base + "c", 1);
    // Timescale 100: 4, 25 and 1 ticks are 40, 250 and 10 ms (shown as 100).
    ASSERT_TRUE(run("avifenc -s 9 --timescale 100 --duration 4" + f0 + " --duration 25" + f1 +
                    " --duration 1" + f2 + " '" + base + ".avif'"));
    Timing t = timing(base + ".avif", false, 3);
    ASSERT_EQ(t.status, kez::Status::Ok);
    EXPECT_EQ(t.delays, (std::vector<int>{40, 250, 100}));

    ASSERT_TRUE(run("avifenc -s 9" + f0 + " '" + base + "-still.avif'"));
    t = timing(base + "-still.avif", false, 1);
    ASSERT_EQ(t.status, kez::Status::Ok);
    EXPECT_EQ(t.delays, (std::vector<int>{0}));
}

TEST(FrameTiming, JxlAnimationDurationsAndLoops)
{
    const std::string base = dir() + "/anim";
    (void)frames(base, 3);
    // GIF delays of 7, 30 and 1 hundredths: 70, 300 and 10 ms (shown as 100).
    std::string gif;
    int i = 0;
    for (const char *delay : {"7", "30", "1"})
        gif += std::string(" -delay ") + delay + " '" + base + "-" + std::to_string(i++) + ".png'";
    // cjxl 0.7 does not carry a GIF's finite loop count over: the animation
    // header says "for ever" (0).
    ASSERT_TRUE(run("convert" + gif + " -loop 0 '" + base + ".gif'"));
    ASSERT_TRUE(run("cjxl '" + base + ".gif' '" + base + ".jxl'"));
    Timing t = timing(base + ".jxl", true, 3);
    ASSERT_EQ(t.status, kez::Status::Ok);
    EXPECT_EQ(t.delays, (std::vector<int>{70, 300, 100}));
    EXPECT_EQ(t.loops, 0);

    ASSERT_TRUE(run("cjxl '" + base + "-0.png' '" + base + "-still.jxl'"));
    t = timing(base + "-still.jxl", true, 1);
    ASSERT_EQ(t.status, kez::Status::Ok);
    EXPECT_EQ(t.delays, (std::vector<int>{0}));
    EXPECT_EQ(t.loops, -1);
}

} // namespace
