// GIF pages as browsers show them: the logical screen with the frame at its
// offset, later frames drawn over the earlier ones by their disposal methods;
// cut files show what they hold; many frames are read in linear time and
// more than the page limit are refused with their own code. Fixtures are made
// with giflib's gifbuild from text, or byte by byte.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace kezt;

namespace {

// The screen and colour table of the gifbuild fixtures: 8 x 6, four colours,
// background index 2 (blue).
const char *kScreen = "screen width 8\nscreen height 6\nscreen colors 4\nscreen background 2\n"
                      "pixel aspect byte 0\n\nscreen map\n\trgb 255 0 0 is 0\n\trgb 0 255 0 is 1\n"
                      "\trgb 0 0 255 is 2\n\trgb 255 255 255 is 3\nend\n\n";

struct GifFrame {
    int disposal;
    int transparent;
    int left, top;
    std::vector<std::string> rows; // one digit per pixel
    std::string localMap;          // gifbuild "image map" lines, or empty
};

std::string gifbuildText(const std::vector<GifFrame> &frames)
{
    std::string t = kScreen;
    int n = 0;
    for (const GifFrame &f : frames) {
        t += "graphics control\n\tdisposal mode " + std::to_string(f.disposal) + "\n\ttransparent index " +
             std::to_string(f.transparent) + "\nend\n\n";
        t += "image # " + std::to_string(++n) + "\nimage left " + std::to_string(f.left) + "\nimage top " +
             std::to_string(f.top) + "\n";
        if (!f.localMap.empty())
            t += "image map\n" + f.localMap + "end\n";
        t += "image bits " + std::to_string(f.rows[0].size()) + " by " + std::to_string(f.rows.size()) + "\n";
        for (const std::string &r : f.rows)
            t += r + "\n";
        t += "\n";
    }
    return t;
}

bool buildGif(const std::vector<GifFrame> &frames, const std::string &path)
{
    const std::string text = path + ".txt";
    std::vector<uint8_t> bytes;
    const std::string s = gifbuildText(frames);
    bytes.assign(s.begin(), s.end());
    writeAll(text, bytes);
    return run("gifbuild " + text + " > " + path);
}

int pageCount(const std::string &path)
{
    int h = Kez_io_open(path.c_str(), KEZ_IO_READ);
    int count = -1;
    const int rc = kez_read_imgcount(path.c_str(), h, -1, &count);
    Kez_io_close(h);
    return rc == 0 ? count : -rc;
}

// RGB of pixel (x, y from the top) of a decoded page.
std::vector<int> rgbAt(const Decoded &d, int x, int y)
{
    const std::vector<uint16_t> px = toRgba16(d);
    const size_t at = (static_cast<size_t>(y) * d.width() + x) * 4;
    return {px[at] / 257, px[at + 1] / 257, px[at + 2] / 257};
}

int alphaAt(const Decoded &d, int x, int y)
{
    return toRgba16(d)[(static_cast<size_t>(y) * d.width() + x) * 4 + 3] / 257;
}

// Compares every page with ImageMagick's coalesced frames where those are
// opaque; where ImageMagick shows transparency (the first frame's
// transparent pixels, areas restored to the background) the page holds the
// fill colour `fill`. ImageMagick shows what a first frame that does not
// cover the screen leaves in the background colour, opaque, where browsers
// (and the library) show it transparent: `sameAlpha` false skips the
// comparison of transparency for such files.
void expectLikeCoalesced(const std::string &path, int pages, const std::vector<int> &fill,
                         bool sameAlpha = true)
{
    for (int i = 0; i < pages; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        Decoded d = decodeFile(path, "index=" + std::to_string(i));
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        Reference ref = magickCoalesced(path, i);
        ASSERT_TRUE(ref.ok);
        ASSERT_EQ(d.width(), ref.width);
        ASSERT_EQ(d.height(), ref.height);
        const std::vector<uint16_t> px = toRgba16(d);
        for (int y = 0; y < d.height(); ++y)
            for (int x = 0; x < d.width(); ++x) {
                const size_t at = (static_cast<size_t>(y) * d.width() + x) * 4;
                const std::vector<int> got = {px[at] / 257, px[at + 1] / 257, px[at + 2] / 257};
                // A 32-bit page (a first frame with a transparent index) is
                // transparent exactly where ImageMagick's frame is.
                if (d.bpp() == 32 && sameAlpha) {
                    EXPECT_EQ(px[at + 3] == 0, ref.rgba[at + 3] == 0) << x << "," << y;
                }
                if (ref.rgba[at + 3] == 0) {
                    EXPECT_EQ(got, fill) << x << "," << y;
                } else {
                    const std::vector<int> want = {ref.rgba[at] / 257, ref.rgba[at + 1] / 257,
                                                   ref.rgba[at + 2] / 257};
                    EXPECT_EQ(got, want) << x << "," << y;
                }
            }
    }
}

const std::vector<int> kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255},
                       kWhite = {255, 255, 255};

TEST(KezGifScreen, FirstFrameIsDrawnAtItsOffsetOnTheScreen)
{
    KEZT_NEED_TOOL("gifbuild");
    KEZT_NEED_TOOL("convert");
    struct Case {
        const char *name;
        int transparent;
        std::vector<int> fill; // the colour of what lies outside the frame
    } cases[] = {
        {"background_colour", -1, kBlue},
        {"transparent_index", 3, kWhite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = scratchDir() + "/" + c.name + ".gif";
        ASSERT_TRUE(buildGif({{0, c.transparent, 2, 1, {"0101", "1010", "0303"}, ""}}, f));
        Decoded d = decodeFile(f);
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        EXPECT_EQ(d.width(), 8);
        EXPECT_EQ(d.height(), 6);
        // A frame that does not cover the screen makes the page 32 bits, as
        // browsers show it: what the frame does not cover is transparent
        // (with the colour of the transparent index, else the background
        // colour), and so are its transparent pixels.
        const bool transparent = c.transparent >= 0;
        EXPECT_EQ(d.bpp(), 32);
        EXPECT_EQ(rgbAt(d, 0, 0), c.fill);
        EXPECT_EQ(rgbAt(d, 7, 5), c.fill);
        EXPECT_EQ(rgbAt(d, 2, 1), kRed);
        EXPECT_EQ(rgbAt(d, 3, 1), kGreen);
        EXPECT_EQ(rgbAt(d, 3, 3), kWhite);
        EXPECT_EQ(alphaAt(d, 0, 0), 0);
        EXPECT_EQ(alphaAt(d, 7, 5), 0);
        EXPECT_EQ(alphaAt(d, 2, 1), 255);
        EXPECT_EQ(alphaAt(d, 3, 3), transparent ? 0 : 255);
        expectLikeCoalesced(f, 1, c.fill, false);
    }
}

TEST(KezGifScreen, LaterFramesAreComposedByTheirDisposal)
{
    KEZT_NEED_TOOL("gifbuild");
    KEZT_NEED_TOOL("convert");
    const std::string localMap =
        "\trgb 10 20 30 is 0\n\trgb 40 50 60 is 1\n\trgb 70 80 90 is 2\n\trgb 1 2 3 is 3\n";
    struct Case {
        const char *name;
        std::vector<GifFrame> frames;
        std::vector<int> bpp; // of each page
        bool firstCovers;     // the first frame covers the screen
    } cases[] = {
        {"keep",
         {{1, -1, 0, 0, {"00000000", "00000000", "00000000", "00000000", "00000000", "00000000"}, ""},
          {1, 3, 2, 1, {"1133", "1313"}, ""},
          {0, -1, 5, 3, {"22", "22", "22"}, ""}},
         {8, 8, 8},
         true},
        {"restore_background",
         {{2, -1, 1, 1, {"000", "000"}, ""},
          {2, -1, 4, 2, {"11", "11"}, ""},
          {0, 3, 0, 0, {"3331", "3333"}, ""}},
         {32, 32, 32},
         false},
        {"restore_previous",
         {{1, -1, 0, 0, {"00000000", "00000000", "00000000", "00000000", "00000000", "00000000"}, ""},
          {3, -1, 2, 2, {"111", "111"}, ""},
          {3, 3, 3, 3, {"2323", "3232"}, ""},
          {1, -1, 7, 5, {"3"}, ""}},
         {8, 8, 8, 8},
         true},
        {"local_colour_table",
         {{1, -1, 0, 0, {"00000000", "00000000", "00000000", "00000000", "00000000", "00000000"}, ""},
          {1, -1, 1, 1, {"0123", "3210"}, localMap},
          {2, 1, 4, 3, {"1111", "1001"}, ""},
          {0, -1, 0, 5, {"22"}, ""}},
         {8, 24, 24, 24},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = scratchDir() + "/" + c.name + ".gif";
        ASSERT_TRUE(buildGif(c.frames, f));
        ASSERT_EQ(pageCount(f), static_cast<int>(c.frames.size()));
        for (size_t i = 0; i < c.bpp.size(); ++i)
            EXPECT_EQ(decodeFile(f, "index=" + std::to_string(i)).bpp(), c.bpp[i]) << i;
        expectLikeCoalesced(f, static_cast<int>(c.frames.size()), kBlue, c.firstCovers);
        // Out of order (no remembered canvas helps): the same pages.
        for (int i = static_cast<int>(c.frames.size()) - 1; i >= 0; --i) {
            Decoded late = decodeFile(f, "index=" + std::to_string(i));
            Decoded first = decodeFile(f, "index=" + std::to_string(i));
            EXPECT_EQ(late.pixels, first.pixels);
        }
    }
}

// Pages of the same file opened on two handles at once, read in turns, come
// out as each read alone.
TEST(KezGifScreen, TwoHandlesReadInTurns)
{
    KEZT_NEED_TOOL("gifbuild");
    const std::string f = scratchDir() + "/two.gif";
    ASSERT_TRUE(buildGif({{1, -1, 0, 0, {"0000", "0000"}, ""},
                          {2, -1, 1, 1, {"11", "11"}, ""},
                          {3, -1, 5, 2, {"22", "22"}, ""},
                          {1, 3, 0, 3, {"3131"}, ""}},
                         f));
    std::vector<std::vector<uint8_t>> alone;
    for (int i = 0; i < 4; ++i)
        alone.push_back(decodeFile(f, "index=" + std::to_string(i)).pixels);
    int a = Kez_io_open(f.c_str(), KEZ_IO_READ), b = Kez_io_open(f.c_str(), KEZ_IO_READ);
    for (int i = 0; i < 4; ++i) {
        for (int h : {a, b}) {
            Decoded d = decodeHandle(h, "index=" + std::to_string(i), typeOf("GIF"));
            ASSERT_EQ(d.rc, 0);
            EXPECT_EQ(d.pixels, alone[static_cast<size_t>(i)]) << i;
        }
    }
    Kez_io_close(a);
    Kez_io_close(b);
}

// A 64 x 40 frame, cut inside its data: the rows before the cut are those of
// the whole file, the others hold the background; cut inside the screen
// descriptor or the colour table, the file is refused.
TEST(KezGifScreen, CutFileShowsTheDecodedRows)
{
    KEZT_NEED_TOOL("convert");
    const std::string dir = scratchDir();
    const std::string whole = dir + "/whole.gif";
    ASSERT_TRUE(run("convert -size 64x40 gradient:red-blue -colors 64 " + whole));
    std::vector<uint8_t> bytes = readAll(whole);
    Decoded full = decodeFile(whole);
    ASSERT_EQ(full.rc, 0);
    const size_t stride = strideOf(full.width(), full.bpp());
    for (size_t keep : {bytes.size() * 3 / 4, bytes.size() / 2 + 40, bytes.size() - 2}) {
        SCOPED_TRACE(keep);
        const std::string cut = dir + "/cut.gif";
        writeAll(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(keep)));
        ASSERT_EQ(pageCount(cut), 1);
        Decoded d = decodeFile(cut);
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        ASSERT_EQ(d.pixels.size(), full.pixels.size());
        // Rows from the top: equal to the whole file's while decoded, then
        // all background; at least one of each when cut in the middle.
        int same = 0;
        while (same < d.height() &&
               std::equal(d.pixels.end() - (same + 1) * stride, d.pixels.end() - same * stride,
                          full.pixels.end() - (same + 1) * stride))
            ++same;
        EXPECT_GT(same, 0);
        if (keep < bytes.size() - 2) {
            EXPECT_LT(same, d.height());
        }
        for (int y = same + 1; y < d.height(); ++y)
            EXPECT_EQ(rgbAt(d, 0, y), rgbAt(d, 63, y)) << "row " << y << " is not background";
    }
    // The screen descriptor and the global table end at 13 + 3 * 64 bytes.
    for (size_t keep : {size_t{6}, size_t{12}, size_t{100}, size_t{13 + 3 * 64 - 1}}) {
        const std::string cut = dir + "/head.gif";
        writeAll(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(keep)));
        Decoded d = decodeFile(cut, "", typeOf("GIF"));
        EXPECT_EQ(d.rc, KEZ_ERR_TRUNCATED) << keep << ": " << Kez_err(d.rc);
    }
}

// n frames of one pixel each on a 4 x 4 screen, byte by byte: a 2-colour
// global table, then per frame a graphic control extension and a 1 x 1 image
// (LZW code size 2: clear, index, end of information).
std::vector<uint8_t> manyFrames(int n)
{
    std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    for (int i = 0; i < n; ++i) {
        v.insert(v.end(), {'!', 0xf9, 4, 1 << 2, 0, 0, 0, 0}); // keep, no transparency
        const uint8_t x = static_cast<uint8_t>(i % 4), y = static_cast<uint8_t>(i / 4 % 4);
        v.insert(v.end(),
                 {',', x, 0, y, 0, 1, 0, 1, 0, 0, 2, 2, static_cast<uint8_t>(0x44 | (i & 1) << 3), 0x01, 0});
    }
    v.push_back(';');
    return v;
}

TEST(KezGifPages, ManyFramesAreCountedAndReadInLinearTime)
{
    const std::string f = scratchDir() + "/many.gif";
    const int n = 20000;
    writeAll(f, manyFrames(n));
    const auto start = std::chrono::steady_clock::now();
    int h = Kez_io_open(f.c_str(), KEZ_IO_READ);
    ASSERT_GE(h, 0);
    int count = 0;
    ASSERT_EQ(kez_read_imgcount(f.c_str(), h, -1, &count), 0);
    EXPECT_EQ(count, n);
    // Read as the document reads them: every page in turn on one handle.
    std::vector<uint8_t> last;
    for (int i = 0; i < count; ++i) {
        Decoded d = decodeHandle(h, i == 0 ? "" : "index=" + std::to_string(i), typeOf("GIF"));
        ASSERT_EQ(d.rc, 0) << i << ": " << Kez_err(d.rc);
        if (i == count - 1)
            last = d.pixels;
    }
    Kez_io_close(h);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Walking from the first frame for every page takes minutes here; a
    // generous bound catches that, not the machine's speed.
    EXPECT_LT(seconds, 60.0);
    // Every pixel of the 4 x 4 screen was last drawn by the last frame at its
    // place: frame i sets pixel (i % 4, i / 4 % 4) to i & 1 (black or white).
    // The first frame covers one pixel, so the pages are 32 bits.
    ASSERT_EQ(last.size(), 4u * 4u * 4u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int i = n - 16 + y * 4 + x;
            const size_t at = (static_cast<size_t>(3 - y) * 4 + x) * 4;
            const std::vector<uint8_t> want(3, static_cast<uint8_t>((i & 1) * 255));
            EXPECT_EQ(std::vector<uint8_t>(last.begin() + static_cast<long>(at),
                                           last.begin() + static_cast<long>(at) + 3),
                      want)
                << x << "," << y;
            EXPECT_EQ(last[at + 3], 255) << x << "," << y;
        }
    // The same page read alone, from a fresh handle.
    EXPECT_EQ(decodeFile(f, "index=" + std::to_string(n - 1)).pixels, last);
}

TEST(KezGifPages, MoreFramesThanTheLimitAreRefusedWithTheirOwnCode)
{
    const std::string f = scratchDir() + "/toomany.gif";
    writeAll(f, manyFrames(20001));
    EXPECT_EQ(pageCount(f), -KEZ_ERR_TOOMANYPAGES);
    EXPECT_STREQ(Kez_err(KEZ_ERR_TOOMANYPAGES), "Too many images in the file");
    // The first pages still read.
    EXPECT_EQ(decodeFile(f).rc, 0);
}

} // namespace
