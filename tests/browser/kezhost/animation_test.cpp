// kezhost with the real plug-in playing animations: a three-frame GIF and an
// animated WebP (made here by ImageMagick and img2webp) in embedded
// instances, which play at once, and full page, where Ctrl+Space plays and
// pauses and paging pauses. Screenshots taken every 100 ms over frames of
// 300 ms are told apart by the frames' colours; what is checked is the
// order of the frames seen, not the times. Two shots less than a frame apart
// see the same frame or the next one; shots further apart (a slow shot on a
// busy machine) may have missed a frame, and their order is not judged.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "harness.h"

namespace {

// Frames: red, green, blue, 40 x 30 pixels each.
constexpr uint32_t kFrameColours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
constexpr int kFrameWidth = 40, kFrameHeight = 30;

bool haveTool(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Which frame a screenshot shows: the frame colour that covers at least
// minimum pixels; -1 when none does.
int frameShown(const Picture& shot, int minimum) {
    int best = -1, bestCount = 0;
    for (int f = 0; f < 3; ++f) {
        int n = shot.width * shot.height - shot.countOther(0, 0, shot.width, shot.height, kFrameColours[f]);
        if (n > bestCount) {
            best = f;
            bestCount = n;
        }
    }
    return bestCount >= minimum ? best : -1;
}

// The frames seen, consecutive repeats folded into one.
std::vector<int> runs(const std::vector<int>& seen) {
    std::vector<int> folded;
    for (int f : seen)
        if (folded.empty() || folded.back() != f)
            folded.push_back(f);
    return folded;
}

std::string text(const std::vector<int>& frames) {
    std::ostringstream out;
    for (int f : frames)
        out << f << ' ';
    return out.str();
}

class KezhostAnimation : public KezhostProgram {
protected:
    void SetUp() override {
        KezhostProgram::SetUp();
        if (!haveTool("convert") || !haveTool("img2webp"))
            GTEST_SKIP() << "ImageMagick's convert or img2webp is missing";
        // The frames as binary PPM files, byte by byte.
        for (int f = 0; f < 3; ++f) {
            std::string ppm =
                "P6\n" + std::to_string(kFrameWidth) + " " + std::to_string(kFrameHeight) + "\n255\n";
            for (int i = 0; i < kFrameWidth * kFrameHeight; ++i) {
                ppm += static_cast<char>(kFrameColours[f] >> 16 & 0xFF);
                ppm += static_cast<char>(kFrameColours[f] >> 8 & 0xFF);
                ppm += static_cast<char>(kFrameColours[f] & 0xFF);
            }
            file("f" + std::to_string(f) + ".ppm", ppm);
            ASSERT_EQ(sh("convert f" + std::to_string(f) + ".ppm f" + std::to_string(f) + ".png"), 0);
        }
    }
    int sh(const std::string& command) {
        return std::system(("cd " + quote(dir_.string()) + " && " + command + " >/dev/null 2>&1").c_str());
    }
    // A GIF of 300 ms frames looping for ever (GIF delays are in hundredths).
    fs::path gif() {
        EXPECT_EQ(sh("convert -delay 30 -loop 0 f0.ppm f1.ppm f2.ppm anim.gif"), 0);
        return dir_ / "anim.gif";
    }
    // A lossless WebP of 300 ms frames played `loops` times (0: for ever).
    fs::path webp(int loops) {
        std::string name = "anim" + std::to_string(loops) + ".webp";
        EXPECT_EQ(sh("img2webp -loop " + std::to_string(loops) +
                     " -lossless -d 300 f0.png f1.png f2.png -o " + name),
                  0);
        return dir_ / name;
    }
    Outcome show(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return run(args, env, std::string(KEZ_OUTPUT_DIR) + "/npkez.so");
    }
    // Script lines that take `count` screenshots shot<first>.. 100 ms apart.
    std::string shots(int first, int count) {
        std::string lines;
        for (int i = first; i < first + count; ++i)
            lines += "screenshot " + (dir_ / ("shot" + std::to_string(i) + ".png")).string() + "\nwait 100\n";
        return lines;
    }
    // When each shot was written, in milliseconds of the file clock.
    std::vector<double> timesOf(int first, int count) {
        std::vector<double> times;
        for (int i = first; i < first + count; ++i) {
            std::error_code error;
            const auto written = fs::last_write_time(dir_ / ("shot" + std::to_string(i) + ".png"), error);
            times.push_back(std::chrono::duration<double, std::milli>(written.time_since_epoch()).count());
        }
        return times;
    }
    std::vector<int> framesOf(int first, int count, int minimum) {
        std::vector<int> seen;
        for (int i = first; i < first + count; ++i) {
            Picture shot;
            EXPECT_TRUE(readPng(dir_ / ("shot" + std::to_string(i) + ".png"), &shot)) << i;
            seen.push_back(frameShown(shot, minimum));
        }
        return seen;
    }
};

// Shots closer than this saw at most one change of frame.
constexpr double kLessThanAFrameMs = 250;

// Every change between two shots less than a frame apart goes to the
// following frame, the first after the last.
void expectPlaysInOrder(const std::vector<int>& seen, const std::vector<double>& times) {
    ASSERT_EQ(seen.size(), times.size());
    for (size_t i = 1; i < seen.size(); ++i) {
        if (seen[i] != seen[i - 1] && times[i] - times[i - 1] < kLessThanAFrameMs) {
            EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 3)
                << "shots " << i - 1 << " and " << i << ", " << times[i] - times[i - 1]
                << " ms apart: " << text(seen);
        }
    }
}

TEST_F(KezhostAnimation, EmbeddedAnimationsPlayAtOnceInTheirFramesOrder) {
    struct Case {
        const char* name;
        fs::path source;
        bool loopsForEver;
    } cases[] = {
        {"gif", gif(), true},
        {"webp", webp(0), true},
        {"webp played once", webp(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path page = file("page.html", "<embed src=" + c.source.string() + " width=80 height=60>");
        // --hold: the file arrives on "feed all", so the first shot is taken
        // as the first frame is shown; 25 shots cover about eight frames.
        fs::path script = file("play.txt", "feed all\nwait idle\n" + shots(0, 25));
        Outcome r = show({"--hold", "--size", "200x100", "--script", script.string(), page.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // The stretched picture covers 80 x 60 pixels.
        std::vector<int> seen = framesOf(0, 25, 80 * 60 / 2);
        std::printf("%s: frames seen %s\n", c.name, text(seen).c_str());
        std::vector<int> folded = runs(seen);
        ASSERT_FALSE(folded.empty());
        EXPECT_EQ(folded.front(), 0) << text(seen);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), -1), 0) << text(seen);
        expectPlaysInOrder(seen, timesOf(0, 25));
        if (c.loopsForEver) {
            // 0 1 2 0 ...: the animation starts again after its last frame.
            EXPECT_GE(folded.size(), 4u) << text(seen);
        } else {
            // One play: it stops on the last frame and stays there.
            EXPECT_LE(folded.size(), 3u) << text(seen);
            EXPECT_EQ(folded.back(), 2) << text(seen);
            EXPECT_EQ(seen.back(), 2);
        }
    }
}

TEST_F(KezhostAnimation, FullPagePlaysOnCtrlSpaceAndPausesOnItAndOnPaging) {
    fs::path source = gif();
    // Shown: 0..5 before playing, 6..17 playing, 18..23 paused by the key,
    // 24..29 playing again, 30..35 after Ctrl++ (next page).
    std::string script = "wait idle\n" + shots(0, 6) + "key ctrl+space\n" + shots(6, 12) +
                         "key ctrl+space\n" + shots(18, 6) + "key ctrl+space\n" + shots(24, 6) +
                         "key ctrl++\n" + shots(30, 6);
    fs::path scriptFile = file("keys.txt", script);
    Outcome r = show({"--size", "300x200", "--script", scriptFile.string(), source.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const int minimum = kFrameWidth * kFrameHeight * 3 / 4;
    std::vector<int> before = framesOf(0, 6, minimum);
    EXPECT_EQ(before, std::vector<int>(6, 0)) << "page 1 stands still: " << text(before);

    std::vector<int> playing = runs(framesOf(6, 12, minimum));
    EXPECT_GE(playing.size(), 3u) << text(playing);
    expectPlaysInOrder(framesOf(6, 12, minimum), timesOf(6, 12));

    // Paused: after the key takes effect the frame stays; the first shot may
    // still show the frame before it.
    std::vector<int> paused = framesOf(19, 5, minimum);
    EXPECT_EQ(runs(paused).size(), 1u) << text(paused);

    std::vector<int> again = runs(framesOf(24, 6, minimum));
    EXPECT_GE(again.size(), 2u) << "plays again: " << text(again);
    expectPlaysInOrder(framesOf(24, 6, minimum), timesOf(24, 6));

    std::vector<int> paged = framesOf(31, 5, minimum);
    std::printf("frames seen %s\n", text(framesOf(0, 36, minimum)).c_str());
    EXPECT_EQ(runs(paged).size(), 1u) << "paging pauses: " << text(paged);
}

} // namespace
