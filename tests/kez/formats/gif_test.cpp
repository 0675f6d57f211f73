// GIF image data as browsers take it, compared with Pillow's decoder: every
// minimum LZW code size from 1 to 11, frames that reach past the logical
// screen, and pages composed under a cap too small to keep a canvas beside
// the page; the decoder's memory over the cap refused before decoding.
// The files are built here byte by byte, with an LZW encoder that emits one
// code per pixel, its width growing with the table as the format has it
// (the table's strings are never used, so the stream tests the code widths
// and the clear codes; real files from ImageMagick and Pillow are read in
// the other GIF tests).
#include "counting_io.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace kezt;

namespace {

int gif()
{
    return typeOf("GIF");
}

// Pillow from Debian's python3-pil: the system interpreter, not one on PATH.
bool havePillow()
{
    static const bool yes = run("/usr/bin/python3 -c 'import PIL'");
    return yes;
}

#define NEED_PILLOW()                                                                                        \
    do {                                                                                                     \
        if (!havePillow())                                                                                   \
            GTEST_SKIP() << "Pillow (python3-pil) is missing";                                               \
    } while (0)

void le16(Bytes &v, int x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// LZW data of `pixels` with minimum code size `codeSize`, in sub-blocks,
// ended by the end code and the block terminator. One code per pixel; the
// code width follows the decoder's table as the format has it (it grows
// when the next free code needs one more bit), and a clear code comes every
// `perClear` pixels.
Bytes lzw(const std::vector<int> &pixels, int codeSize, int perClear = 300)
{
    const int clear = 1 << codeSize;
    std::vector<std::pair<int, int>> codes; // code, width
    int width = codeSize + 1, next = clear + 2;
    bool first = true;
    auto put = [&](int c) {
        codes.push_back({c, width});
        if (c == clear) {
            width = codeSize + 1;
            next = clear + 2;
            first = true;
            return;
        }
        if (!first && next < 4096)
            ++next;
        first = false;
        if (next >= (1 << width) && width < 12)
            ++width;
    };
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (i % static_cast<size_t>(perClear) == 0)
            put(clear);
        put(pixels[i]);
    }
    codes.push_back({clear + 1, width});
    Bytes packed;
    uint32_t acc = 0;
    int n = 0;
    for (auto [c, bits] : codes) {
        acc |= static_cast<uint32_t>(c) << n;
        n += bits;
        while (n >= 8) {
            packed.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0)
        packed.push_back(static_cast<uint8_t>(acc));
    Bytes out = {static_cast<uint8_t>(codeSize)};
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t len = std::min<size_t>(255, packed.size() - at);
        out.push_back(static_cast<uint8_t>(len));
        out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                   packed.begin() + static_cast<std::ptrdiff_t>(at + len));
    }
    out.push_back(0);
    return out;
}

struct GifFrame {
    int left, top, width, height;
    std::vector<int> pixels;
    int codeSize = 8;
    int transparent = -1;
    int disposal = 1;
    bool localTable = false; // a local table of 256 colours of its own
};

// A GIF89a of a screen, a global table of `colours` colours (a fixed ramp
// of distinct colours) and the frames.
Bytes buildGif(int sw, int sh, int colourBits, const std::vector<GifFrame> &frames)
{
    Bytes v = {'G', 'I', 'F', '8', '9', 'a'};
    le16(v, sw);
    le16(v, sh);
    v.insert(v.end(), {static_cast<uint8_t>(0x80 | (colourBits - 1)), 0, 0});
    for (int i = 0; i < (1 << colourBits); ++i)
        v.insert(v.end(), {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i * 11),
                           static_cast<uint8_t>(i * 91 + 7)});
    for (const GifFrame &f : frames) {
        v.insert(v.end(), {'!', 0xf9, 4, static_cast<uint8_t>(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0)),
                           10, 0, static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0), 0});
        v.push_back(',');
        le16(v, f.left);
        le16(v, f.top);
        le16(v, f.width);
        le16(v, f.height);
        v.push_back(f.localTable ? 0x87 : 0);
        if (f.localTable)
            for (int i = 0; i < 256; ++i)
                v.insert(v.end(), {static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 77});
        const Bytes data = lzw(f.pixels, f.codeSize);
        v.insert(v.end(), data.begin(), data.end());
    }
    v.push_back(';');
    return v;
}

std::vector<int> pattern(int w, int h, int colours, int seed)
{
    std::vector<int> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.push_back((x * 7 + y * 3 + seed + (x / 3) * (y / 2)) % colours);
    return p;
}

// Pillow's frame `index` of a GIF as RGB (Pillow composes the frames).
Rgba pillowFrame(const std::string &file, int index)
{
    const std::string out = file + "." + std::to_string(index) + ".ppm";
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "im.seek(int(sys.argv[2])); im.convert('RGB').save(sys.argv[3])\" '" +
        file + "' " + std::to_string(index) + " '" + out + "'";
    EXPECT_TRUE(run(cmd)) << cmd;
    return rgba8(readPnm(out));
}

void expectLikePillow(const std::string &file, int pages)
{
    int count = 0;
    ASSERT_EQ(imageCount(file, gif(), count), 0);
    ASSERT_EQ(count, pages);
    for (int i = 0; i < pages; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        const Decoded d = decodeFile(file, ("index=" + std::to_string(i)).c_str(), gif());
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        const Rgba got = d.rgba(), want = pillowFrame(file, i);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_TRUE(got.px == want.px) << "differs from Pillow";
    }
}

// giflib's decode (gif2rgb, one frame) of a GIF as RGB; empty when it
// refuses the file.
std::vector<uint8_t> giflibRgb(const std::string &file)
{
    const std::string out = file + ".giflib.rgb";
    if (!run("gif2rgb -1 -o '" + out + "' '" + file + "'"))
        return {};
    return readAll(out);
}

// Minimum code sizes 1 to 11 (browsers and Pillow take them; giflib stops
// at 8): the pixels Pillow decodes, and giflib's where it reads the file.
// Literal codes of more than 8 bits do not occur here, only the code widths
// grow. Code size 1, which the format does not have, is read as giflib
// reads it (the codes grow to 3 bits after the first one, since the first
// free code, 4, needs them); Pillow and ImageMagick each read it otherwise.
TEST(Gif, EveryMinimumCodeSizeUpTo11)
{
    NEED_PILLOW();
    const bool giflib = haveTool("gif2rgb");
    for (int codeSize = 1; codeSize <= 11; ++codeSize) {
        SCOPED_TRACE("code size " + std::to_string(codeSize));
        const int colourBits = std::max(1, std::min(codeSize, 8));
        const int colours = 1 << colourBits;
        const std::string f = scratchFile("codesize" + std::to_string(codeSize) + ".gif");
        writeAll(
            f, buildGif(37, 23, colourBits, {{0, 0, 37, 23, pattern(37, 23, colours, codeSize), codeSize}}));
        if (codeSize > 1)
            expectLikePillow(f, 1);
        if (giflib && codeSize <= 8) {
            const Decoded d = decodeFile(f, "", gif());
            ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
            const Rgba got = d.rgba();
            std::vector<uint8_t> rgb;
            for (size_t i = 0; i < got.px.size(); i += 4)
                rgb.insert(rgb.end(), {got.px[i], got.px[i + 1], got.px[i + 2]});
            EXPECT_EQ(rgb, giflibRgb(f)) << "differs from giflib";
        }
    }
    // 0 and 12 leave no room for the codes: the frame shows nothing of
    // itself, the page is read as far as it goes.
    for (int codeSize : {0, 12}) {
        Bytes b = buildGif(8, 4, 2, {{0, 0, 8, 4, pattern(8, 4, 4, 0), 2}});
        b[13 + 12 + 8 + 10] = static_cast<uint8_t>(codeSize);
        const std::string f = scratchFile("codesize" + std::to_string(codeSize) + ".gif");
        writeAll(f, b);
        const Decoded d = decodeFile(f, "", gif());
        EXPECT_EQ(d.rc, 0) << codeSize << ": " << Kez_err(d.rc);
        // All background (index 0).
        EXPECT_EQ(d.pixels, Bytes(d.pixels.size(), 0)) << codeSize;
    }
}

// Indices past the colour table show black, and so does every pixel of a
// frame without any table, as browsers show them (not the table's first
// colour, not a grey ramp). The expected colours are the table's own.
TEST(Gif, IndicesWithoutAColourAreBlack)
{
    const int w = 16, h = 4;
    std::vector<int> pixels;
    for (int i = 0; i < w * h; ++i)
        pixels.push_back(i * 5 % 256);
    // A global table of 4 colours (the ramp of buildGif), code size 8.
    const Bytes withTable = buildGif(w, h, 2, {{0, 0, w, h, pixels, 8}});
    Bytes noTable = withTable;
    noTable[10] = 0;                                                // no global table
    noTable.erase(noTable.begin() + 13, noTable.begin() + 13 + 12); // its 4 colours
    struct Case {
        const char *name;
        const Bytes &file;
        bool table;
    } cases[] = {{"short_table", withTable, true}, {"no_table", noTable, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = scratchFile(std::string("nocolour_") + c.name + ".gif");
        writeAll(f, c.file);
        const Decoded d = decodeFile(f, "", gif());
        ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
        const Rgba got = d.rgba();
        ASSERT_EQ(got.px.size(), static_cast<size_t>(w * h * 4));
        for (int i = 0; i < w * h; ++i) {
            const int v = pixels[static_cast<size_t>(i)];
            std::vector<uint8_t> want = {0, 0, 0, 255};
            if (c.table && v < 4)
                want = {static_cast<uint8_t>(v * 37), static_cast<uint8_t>(255 - v * 11),
                        static_cast<uint8_t>(v * 91 + 7), 255};
            const std::vector<uint8_t> px(got.px.begin() + i * 4, got.px.begin() + i * 4 + 4);
            EXPECT_EQ(px, want) << "pixel " << i << " index " << v;
        }
    }
}

// Frames that reach past the logical screen are clipped to it, and the
// frames after them still read: every page as Pillow composes it.
TEST(Gif, FramesPastTheScreenAreClipped)
{
    NEED_PILLOW();
    const std::string f = scratchFile("past.gif");
    writeAll(f, buildGif(20, 12, 4,
                         {{0, 0, 20, 12, pattern(20, 12, 16, 1)},
                          {14, 6, 10, 9, pattern(10, 9, 16, 2)},
                          {3, 2, 5, 4, pattern(5, 4, 16, 3)},
                          {18, 0, 300, 2, pattern(300, 2, 16, 4)}}));
    expectLikePillow(f, 4);
    // A frame wholly outside the screen is a page like the one before.
    const std::string g = scratchFile("outside.gif");
    writeAll(g, buildGif(6, 6, 2, {{0, 0, 6, 6, pattern(6, 6, 4, 1)}, {10, 10, 3, 3, pattern(3, 3, 4, 2)}}));
    expectLikePillow(g, 2);
}

// Under a cap too small for a canvas beside the page, every page is
// composed straight into the caller's buffer (from the start, or from the
// last frame that covers the screen): the same pages in any order. Where
// the page and the decoder do not fit, the page is refused as too large.
TEST(Gif, PagesUnderACapTooSmallForACanvas)
{
    std::vector<GifFrame> frames = {{0, 0, 700, 700, pattern(700, 700, 256, 1)},
                                    {100, 50, 30, 40, pattern(30, 40, 256, 2)},
                                    {0, 0, 700, 700, pattern(700, 700, 256, 3)},
                                    {600, 650, 300, 300, pattern(300, 300, 256, 4), 8, 5, 3},
                                    {10, 10, 20, 20, pattern(20, 20, 256, 5), 8, -1, 2}};
    const std::string f = scratchFile("cap.gif");
    writeAll(f, buildGif(700, 700, 8, frames));
    std::vector<Decoded> free;
    for (int i = 0; i < 5; ++i) {
        free.push_back(decodeFile(f, ("index=" + std::to_string(i)).c_str(), gif()));
        ASSERT_EQ(free.back().rc, 0) << i;
    }
    // A page of 490 000 bytes and the decoder fit, a canvas beside them not.
    setenv("KEZ_MAX_PAGE_BYTES", "800000", 1);
    const int h = Kez_io_open(f.c_str(), KEZ_IO_READ);
    for (int i : {0, 1, 2, 3, 4, 4, 3, 1, 0, 2}) {
        const Decoded d = decodeHandle(h, ("index=" + std::to_string(i)).c_str(), gif());
        EXPECT_EQ(d.rc, 0) << i << ": " << Kez_err(d.rc);
        EXPECT_TRUE(d.pixels == free[static_cast<size_t>(i)].pixels) << "page " << i;
    }
    Kez_io_close(h);
    setenv("KEZ_MAX_PAGE_BYTES", "500000", 1);
    EXPECT_EQ(decodeFile(f, "", gif()).rc, KEZ_ERR_TOOLARGE);
    unsetenv("KEZ_MAX_PAGE_BYTES");
}

// Every page of an animation over the page cap is refused; the frames are
// walked once for all of them, not from the start for each (a 460 KB file
// of 20000 frames on a 40000 x 40000 screen once took 11 s to describe).
TEST(Gif, RefusedPagesAreJudgedWithoutWalkingAgain)
{
    constexpr int kFrames = 300;
    std::vector<GifFrame> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back({0, 0, 64, 64, pattern(64, 64, 256, i + 1)});
    const Bytes bytes = buildGif(64, 64, 8, frames);
    const std::string file = scratchFile("refused-pages.gif");
    writeAll(file, bytes);
    ASSERT_EQ(decodeFile(file, "index=299", gif()).rc, 0) << "the file is good under the default cap";
    // A page of 4096 bytes over a cap of 1000.
    const HeadersUnderCap r = readHeadersUnderCap(file, gif(), "1000");
    ASSERT_EQ(r.countRc, 0) << Kez_err(r.countRc);
    EXPECT_EQ(r.count, kFrames);
    EXPECT_EQ(r.refused, kFrames);
    // Each call reads the file's first and last 4 KiB to know it again,
    // through the stream's buffer; walking from the first frame for each
    // page reads the file about 150 times.
    const uint64_t allowed = 2 * bytes.size() + (kFrames + 1) * (uint64_t{256} << 10);
    EXPECT_LT(r.bytesRead, allowed) << "bytes read for a file of " << bytes.size();
}

// Full-screen opaque frames whose data ends halfway: each looks as if it
// hid everything before it, and each turns out damaged. Reaching the last
// page from scratch once drew every key frame with all the frames after it
// (a 460 KB file of 20000 such frames took a minute for its last page); now
// each frame's data is read about twice.
TEST(Gif, RunOfDamagedKeyFramesIsReadOnce)
{
    constexpr int kFrames = 60, kSide = 256;
    std::vector<GifFrame> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back({0, 0, kSide, kSide, pattern(kSide, kSide / 2, 256, i + 1)});
    const Bytes bytes = buildGif(kSide, kSide, 8, frames);
    const std::string file = scratchFile("damaged-key-frames.gif");
    writeAll(file, bytes);
    const std::string last = "index=" + std::to_string(kFrames - 1);
    Decoded fresh;
    {
        const CountedReads counted;
        fresh = decodeFile(file, last.c_str(), gif());
    }
    const uint64_t read = CountedReads::bytes();
    ASSERT_EQ(fresh.rc, 0) << Kez_err(fresh.rc);
    EXPECT_LT(read, 4 * bytes.size()) << "bytes read for a file of " << bytes.size();
    // The top half is the last frame's; the same page comes from the pages
    // before it read in order.
    const std::vector<int> top = pattern(kSide, kSide / 2, 256, kFrames);
    const size_t stride = static_cast<size_t>(kSide);
    int wrong = 0;
    for (int y = 0; y < kSide / 2; ++y)
        for (int x = 0; x < kSide; ++x)
            wrong += fresh.pixels[(kSide - 1 - y) * stride + x] != top[static_cast<size_t>(y) * kSide + x];
    EXPECT_EQ(wrong, 0);
    const std::string copy = scratchFile("damaged-key-frames-in-order.gif");
    writeAll(copy, bytes);
    Decoded inOrder;
    for (int i = 0; i < kFrames; ++i)
        inOrder = decodeFile(copy, ("index=" + std::to_string(i)).c_str(), gif());
    ASSERT_EQ(inOrder.rc, 0);
    EXPECT_TRUE(inOrder.pixels == fresh.pixels);
}

// A frame restored to what was below it, then a frame of its own colours
// (the pages turn from indices to colours there), composed on from the kept
// canvas, afresh, and with the canvas given up for the last page: the pages
// ImageMagick coalesces.
TEST(Gif, RestorePreviousBeforeAFrameOfItsOwnColours)
{
    KEZT_NEED_TOOL("convert");
    const std::string f = scratchFile("previous.gif");
    writeAll(f, buildGif(400, 300, 8,
                         {{0, 0, 400, 300, pattern(400, 300, 256, 1)},
                          {50, 40, 200, 100, pattern(200, 100, 256, 2), 8, -1, 3},
                          {100, 80, 250, 120, pattern(250, 120, 256, 3), 8, -1, 1, true},
                          {20, 20, 300, 200, pattern(300, 200, 256, 4), 8, -1, 3},
                          {0, 200, 400, 100, pattern(400, 100, 256, 5), 8, -1, 1, true}}));
    std::vector<std::vector<uint8_t>> inOrder, backwards(5);
    const int h = Kez_io_open(f.c_str(), KEZ_IO_READ);
    for (int i = 0; i < 5; ++i) {
        const Decoded d = decodeHandle(h, ("index=" + std::to_string(i)).c_str(), gif());
        ASSERT_EQ(d.rc, 0) << i;
        const Rgba got = d.rgba();
        const Reference want = magickCoalesced(f, i);
        ASSERT_TRUE(want.ok);
        ASSERT_EQ(got.px.size(), want.rgba.size());
        for (size_t k = 0; k < got.px.size(); ++k)
            ASSERT_EQ(got.px[k], want.rgba[k] / 257) << "page " << i << " byte " << k;
        inOrder.push_back(got.px);
    }
    Kez_io_close(h);
    for (int i = 4; i >= 0; --i)
        backwards[static_cast<size_t>(i)] =
            decodeFile(f, ("index=" + std::to_string(i)).c_str(), gif()).rgba().px;
    EXPECT_EQ(inOrder, backwards);
    // Room for a page of 360 000 bytes, a saved rectangle and the decoder,
    // but not for a canvas beside them: every page afresh.
    setenv("KEZ_MAX_PAGE_BYTES", "900000", 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(decodeFile(f, ("index=" + std::to_string(i)).c_str(), gif()).rgba().px,
                  inOrder[static_cast<size_t>(i)])
            << i;
    unsetenv("KEZ_MAX_PAGE_BYTES");
}

// Small files whose decoders would need more than the cap beside the page
// (a canvas of the screen's size, the page) are refused before anything is
// decoded; at the cap of 1 GiB:
//  - a 43-byte GIF with a 32768 x 32768 screen (a page of 1 GiB alone);
//  - a 66-byte GIF with a transparent 16384 x 16384 screen and two frames;
//  - a 94-byte animated WebP with a 16384 x 16384 canvas.
TEST(GifWebpMemory, DecodersOverTheCapAreRefused)
{
    auto gifFile = [](int w, int h, int frames, bool transparent) {
        Bytes v = {'G', 'I', 'F', '8', '9', 'a'};
        le16(v, w);
        le16(v, h);
        v.insert(v.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
        for (int i = 0; i < frames; ++i) {
            v.insert(v.end(), {'!', 0xf9, 4, static_cast<uint8_t>(transparent ? 1 : 0), 0, 0, 0, 0, ','});
            le16(v, 5 * i);
            le16(v, 5 * i);
            le16(v, 1);
            le16(v, 1);
            v.insert(v.end(), {0, 2, 2, 0x4c, 0x01, 0});
        }
        v.push_back(';');
        return v;
    };
    // RIFF, VP8X (animation, alpha) of 16384 x 16384, ANIM, one ANMF of a
    // 1 x 1 lossless frame.
    const Bytes webp = {0x52, 0x49, 0x46, 0x46, 0x56, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50,
                        0x38, 0x58, 0x0a, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0xff, 0x3f, 0x00, 0xff,
                        0x3f, 0x00, 0x41, 0x4e, 0x49, 0x4d, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x41, 0x4e, 0x4d, 0x46, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x56, 0x50,
                        0x38, 0x4c, 0x11, 0x00, 0x00, 0x00, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x07, 0x50, 0x8a,
                        0x2a, 0xd4, 0xa3, 0xff, 0x81, 0x88, 0xe8, 0x7f, 0x00, 0x00};
    struct Row {
        const char *name;
        Bytes bytes;
        int pages;
    } rows[] = {
        {"gif_screen_32768", gifFile(32768, 32768, 1, false), 1},
        {"gif_transparent_16384_two_frames", gifFile(16384, 16384, 2, true), 2},
        {"webp_canvas_16384", webp, 1},
    };
    unsetenv("KEZ_MAX_PAGE_BYTES");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string f = scratchFile(r.name);
        writeAll(f, r.bytes);
        int count = 0;
        ASSERT_EQ(imageCount(f, -1, count), 0);
        EXPECT_EQ(count, r.pages);
        for (int i = 0; i < count; ++i) {
            const Decoded d = decodeFile(f, ("index=" + std::to_string(i)).c_str(), -1);
            EXPECT_EQ(d.rc, KEZ_ERR_TOOLARGE) << i << ": " << Kez_err(d.rc) << " at step " << d.step;
            EXPECT_EQ(d.step, 2) << "refused before the pixels were read";
        }
    }
}

} // namespace
