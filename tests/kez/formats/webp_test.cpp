// WebP: stills made by cwebp against dwebp's decode, animations made by
// img2webp and webpmux against a compositor written from the container's
// rules (and ImageMagick's coalesced frames where its build reads WebP),
// writer round trips, frame delays and loop counts of WebP and GIF, hostile
// containers.
#include "counting_io.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <webp/demux.h>

using namespace kezt;

namespace {

// Tests ask for the type by name, so a change of its number shows in
// TypeIsAppendedAndRecognisedByContent, which pins it to 24, and not in every test.
int webp()
{
    return typeOf("WEBP");
}

// All four tools or none: a test that needs just cwebp is skipped too when webpmux is absent.
bool haveWebpTools()
{
    return haveTool("cwebp") && haveTool("dwebp") && haveTool("img2webp") && haveTool("webpmux");
}

bool imageMagickReadsWebp()
{
    // The static makes the probe run once per process. haveTool comes first, so the pipeline is
    // not started without convert; the pattern allows leading blanks and either case in the format
    // list.
    static const bool yes = haveTool("convert") && run("convert -list format | grep -qi '^ *WEBP'");
    return yes;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a TEST body; in a
// helper it would leave the helper alone and the test would go on. The do/while makes it one
// statement that takes a semicolon.
#define NEED_WEBP_TOOLS()                                                                                    \
    do {                                                                                                     \
        if (!haveWebpTools())                                                                                \
            GTEST_SKIP() << "the webp tools (cwebp, dwebp, img2webp, webpmux) are missing";                  \
    } while (0)

// dwebp's decode of a still, as RGBA.
Rgba dwebp(const std::string &file)
{
    // The output name follows from the input name, so decoding the same file again overwrites the
    // earlier PAM. Two threads must therefore not call this for one file.
    const std::string out = file + ".dwebp.pam";
    EXPECT_TRUE(run("dwebp -quiet -pam '" + file + "' -o '" + out + "'")) << file;
    return rgba8(readPnm(out));
}

// A smooth picture with a few edges: what lossy coding is made for.
Rgba smoothPicture(int w, int h, bool alpha)
{
    Rgba img;
    img.width = w;
    img.height = h;
    // Four bytes a pixel, R, G, B, A, rows without padding. The cast comes first so that the
    // product is computed in size_t and not in int.
    img.px.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &img.px[(static_cast<size_t>(y) * w + x) * 4];
            // The divisors need w and h of at least 2. Red runs from 0 to 255 across, green from 0
            // to 255 down, and blue from 40 to 220 along the diagonal.
            p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
            p[2] = static_cast<uint8_t>(40 + (x + y) * 180 / (w + h - 2));
            // Three vertical bands with integer borders: at w = 53 columns 0 to 16 get alpha 0, 17
            // to 34 get 128 and 35 to 52 get 255. The band edges are the picture's hard edges.
            p[3] = alpha ? static_cast<uint8_t>(x < w / 3 ? 0 : x < 2 * w / 3 ? 128 : 255) : 255;
        }
    return img;
}

// Largest difference of the colour channels where alpha is not 0, and of
// alpha everywhere.
struct Difference {
    int colour = 0;
    int alpha = 0;
    // Mean over colour channels, not over pixels: each counted pixel adds three values to the
    // divisor.
    double meanColour = 0;
};
// Measures how far two decodes are apart. Pictures of different size give 999 in each field, which
// is above every limit the tests set, so a caller that looks at the numbers fails as well.
Difference difference(const Rgba &a, const Rgba &b)
{
    Difference d;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.px.size() != b.px.size())
        return {999, 999, 999};
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.px.size(); i += 4) {
        d.alpha = std::max(d.alpha, std::abs(a.px[i + 3] - b.px[i + 3]));
        // Skipped just when both pixels are fully transparent, since their colour is invisible. If
        // one side alone has alpha 0 the colours still count, and the alpha difference was already
        // taken above.
        if (a.px[i + 3] == 0 && b.px[i + 3] == 0)
            continue;
        for (int c = 0; c < 3; ++c) {
            const int e = std::abs(a.px[i + c] - b.px[i + c]);
            d.colour = std::max(d.colour, e);
            sum += e;
            ++n;
        }
    }
    // With no visible pixel n stays 0, and the mean is set to 0 instead of dividing by it.
    d.meanColour = n ? sum / static_cast<double>(n) : 0;
    return d;
}

// Every page of a file, read in order through one handle.
std::vector<Decoded> allPages(const std::string &file, int type)
{
    std::vector<Decoded> pages;
    int count = 0;
    EXPECT_EQ(imageCount(file, type, count), 0) << file;
    // A page that fails is pushed too, with its rc, so the position in the vector is the page
    // index and callers check rc themselves.
    for (int i = 0; i < count; ++i)
        pages.push_back(decodeFile(file, ("index=" + std::to_string(i)).c_str(), type));
    return pages;
}

// The frames of an animation as they are stored: the still each came from,
// its place and its rules.
struct Frame {
    std::string still; // a WebP still
    // Offsets in canvas pixels. The container stores them halved, so they must be even for webpmux
    // to keep them as given.
    int x = 0, y = 0;
    // Milliseconds.
    int duration = 100;
    // Takes effect after this frame was shown, so it changes the next page and not the frame's
    // own.
    bool disposeBackground = false;
    bool blend = true;
};

// Composes the pages of an animation by the container's rules: a
// transparent canvas; each frame blended over it (alpha compositing; the
// fixtures use only alpha 0 and 255, so that no rounding enters) or copied
// into it; a frame disposed to the background clears its rectangle to
// transparent before the next frame is drawn.
std::vector<Rgba> compose(int w, int h, const std::vector<Frame> &frames)
{
    // One canvas lives through the whole loop and each page is a copy of it, so a page carries
    // everything earlier frames left behind. There is no bounds check: each frame's rectangle must
    // lie within w x h.
    std::vector<Rgba> pages;
    Rgba canvas;
    canvas.width = w;
    canvas.height = h;
    canvas.px.assign(static_cast<size_t>(w) * h * 4, 0);
    for (size_t k = 0; k < frames.size(); ++k) {
        // Disposal waits until the next frame is due, because page k - 1 must still show its
        // frame. The m1 frame of mixedFrames, 16x12 at (10, 6), is whole on page 1; page 2 starts
        // with columns 10 to 25 and rows 6 to 17 cleared. The last frame's disposal has no page to
        // act on.
        if (k > 0 && frames[k - 1].disposeBackground) {
            const Frame &p = frames[k - 1];
            // Decoded again for its width and height alone; the Frame does not hold the size of
            // the rectangle.
            const Rgba prev = dwebp(p.still);
            for (int y = 0; y < prev.height; ++y)
                for (int x = 0; x < prev.width; ++x)
                    std::memset(&canvas.px[(static_cast<size_t>(p.y + y) * w + p.x + x) * 4], 0, 4);
        }
        const Frame &f = frames[k];
        const Rgba img = dwebp(f.still);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const uint8_t *s = &img.px[(static_cast<size_t>(y) * img.width + x) * 4];
                uint8_t *d = &canvas.px[(static_cast<size_t>(f.y + y) * w + f.x + x) * 4];
                // Without blending the pixel is copied whatever its alpha, so a hole punches
                // through to transparency. With blending an opaque pixel replaces the canvas and
                // one of alpha 0 leaves it, the two cases in which compositing needs no
                // arithmetic.
                if (!f.blend || s[3] == 255)
                    std::memcpy(d, s, 4);
                else
                    EXPECT_EQ(s[3], 0) << "fixtures use binary alpha";
            }
        pages.push_back(canvas);
    }
    return pages;
}

// A still for an animation frame: w x h, one colour, with a transparent
// hole when `hole`.
std::string frameStill(const std::string &name, int w, int h, uint8_t r, uint8_t g, uint8_t b, bool hole)
{
    Rgba img;
    img.width = w;
    img.height = h;
    img.px.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &img.px[(static_cast<size_t>(y) * w + x) * 4];
            // The hole is the middle half in each direction, far edges excluded: for 16x12 it
            // covers columns 4 to 11 and rows 3 to 8.
            const bool inHole = hole && x >= w / 4 && x < 3 * w / 4 && y >= h / 4 && y < 3 * h / 4;
            // The colour drifts with the position, so a frame drawn at the wrong offset gives
            // different pixels. Sums past 255 wrap: with r = 250, column 2 gives 256, stored as 0.
            p[0] = static_cast<uint8_t>(r + x * 3);
            p[1] = static_cast<uint8_t>(g + y * 5);
            p[2] = b;
            p[3] = inHole ? 0 : 255;
        }
    const std::string pam = scratchFile(name + ".pam"), out = scratchFile(name + ".webp");
    writePam(pam, img);
    // -lossless and -exact keep every stored value, including the colour under the hole. Both
    // files are named after `name`, so a second call with that name replaces them.
    EXPECT_TRUE(run("cwebp -quiet -lossless -exact '" + pam + "' -o '" + out + "'"));
    return out;
}

// An animation put together by webpmux from the frames.
std::string muxAnimation(const std::string &name, int loops, const std::vector<Frame> &frames)
{
    // Each frame becomes a file and a +duration+x+y+dispose+blend word; m1 of mixedFrames turns
    // into +50+10+6+1+b.
    std::string cmd = "webpmux";
    for (const Frame &f : frames)
        cmd += " -frame '" + f.still + "' +" + std::to_string(f.duration) + "+" + std::to_string(f.x) + "+" +
               std::to_string(f.y) + "+" + (f.disposeBackground ? "1" : "0") + (f.blend ? "+b" : "-b");
    const std::string out = scratchFile(name + ".webp");
    // The background colour is opaque white on purpose of the comparison: compose() clears to
    // transparent, so a reader that painted the stored colour would not match it.
    cmd += " -loop " + std::to_string(loops) + " -bgcolor 255,255,255,255 -o '" + out + "'";
    EXPECT_TRUE(run(cmd)) << cmd;
    return out;
}

// Subframes at offsets, transparent holes, both dispose methods and both
// blend methods.
std::vector<Frame> mixedFrames()
{
    // Order matters. m0 fills the 40x30 canvas, m1 blends a holed frame and is then cleared, m2 is
    // copied over part of the cleared area, m3 copies its hole into the canvas, and m4 blends on
    // top of what is left.
    return {
        {frameStill("m0", 40, 30, 10, 20, 200, false), 0, 0, 80, false, true},
        {frameStill("m1", 16, 12, 200, 30, 40, true), 10, 6, 50, true, true},
        {frameStill("m2", 20, 10, 30, 180, 60, false), 4, 16, 60, false, false},
        {frameStill("m3", 12, 12, 90, 90, 20, true), 24, 2, 70, false, false},
        {frameStill("m4", 8, 8, 250, 250, 250, false), 0, 22, 90, false, true},
    };
}

// Opens a fresh handle for each question and closes it again, so no answer depends on where an
// earlier read left the handle. A file that cannot be opened gives KEZ_ERR_OPEN and leaves ms as
// the caller set it.
int delayOf(const std::string &file, int type, int index, int &ms)
{
    const int h = Kez_io_open(file.c_str(), KEZ_IO_READ);
    if (h < 0)
        return KEZ_ERR_OPEN;
    const int rc = kez_read_delay(file.c_str(), h, type, index, &ms);
    Kez_io_close(h);
    return rc;
}

// The counterpart of delayOf for the loop count, with the same handling of the handle and of a
// failed open.
int loopsOf(const std::string &file, int type, int &loops)
{
    const int h = Kez_io_open(file.c_str(), KEZ_IO_READ);
    if (h < 0)
        return KEZ_ERR_OPEN;
    const int rc = kez_read_loops(file.c_str(), h, type, &loops);
    Kez_io_close(h);
    return rc;
}

// RIFF container from chunks (each id and payload; odd payloads padded).
Bytes chunk(const char *id, const Bytes &payload, int64_t declared = -1)
{
    Bytes c(id, id + 4);
    // A `declared` of 0 or more is written in place of the true size, while payload and padding
    // stay as they are. The -1 default means the true size.
    const uint32_t n = declared < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(declared);
    // Sizes are little-endian: 300 is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        c.push_back(static_cast<uint8_t>(n >> (8 * i)));
    c.insert(c.end(), payload.begin(), payload.end());
    // The padding byte is not part of the size field: a payload of 5 bytes declares 5 and takes 8
    // + 5 + 1 = 14 bytes.
    if (payload.size() & 1)
        c.push_back(0);
    return c;
}
// A RIFF file is itself a chunk, so chunk() writes its header. The size counts the four letters
// WEBP and all chunks with their padding, but not the 8 bytes of the RIFF header.
Bytes riff(const std::vector<Bytes> &chunks, int64_t declared = -1)
{
    Bytes body = {'W', 'E', 'B', 'P'};
    for (const Bytes &c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body, declared);
}
// Appends the low 24 bits, lowest byte first; anything above is dropped, so values must stay below
// 1 << 24.
void put24(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 3; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// VP8X payload: flags, canvas size.
Bytes vp8x(uint8_t flags, uint32_t w, uint32_t h)
{
    Bytes p = {flags, 0, 0, 0};
    // Sizes are stored less one, which lets a side of 1 << 24 fit as FF FF FF. A size of 0 cannot
    // be expressed: it would wrap to that same value.
    put24(p, w - 1);
    put24(p, h - 1);
    return p;
}
// ANMF payload around a frame's chunks.
Bytes anmf(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t duration, const Bytes &frameChunks)
{
    Bytes p;
    // Offsets are stored in units of two pixels: 2 becomes 1, and an odd offset loses its last
    // bit.
    put24(p, x / 2);
    put24(p, y / 2);
    put24(p, w - 1);
    put24(p, h - 1);
    put24(p, duration);
    // Zero flags mean that the frame is blended and not disposed. With the five 24-bit fields this
    // completes the 16-byte header in front of the frame's chunks.
    p.push_back(0);
    p.insert(p.end(), frameChunks.begin(), frameChunks.end());
    return p;
}

// The VP8L chunk of a small lossless still made by cwebp (w x h).
Bytes vp8lChunk(int w, int h)
{
    const std::string pam = scratchFile("tiny-" + std::to_string(w) + "x" + std::to_string(h) + ".pam");
    const std::string out = pam + ".webp";
    writePam(pam, noisePicture(w, h, 3));
    EXPECT_TRUE(run("cwebp -quiet -lossless '" + pam + "' -o '" + out + "'"));
    Bytes file = readAll(out);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. 20
    // bytes are the RIFF header (12) and one chunk header (8).
    EXPECT_GT(file.size(), 20u);
    EXPECT_EQ(std::memcmp(file.data() + 12, "VP8L", 4), 0);
    // From offset 12 on stands the whole chunk with id, size and padding, so the result can go
    // straight into riff() or, as frame data, into anmf().
    return Bytes(file.begin() + 12, file.end());
}

// Sets an environment variable for one scope and puts the former state back at its end, also when
// an ASSERT leaves the test early. The environment belongs to the whole process, so no other
// thread should be reading it meanwhile.
class EnvGuard {
public:
    EnvGuard(const char *name, const char *value) : name_(name)
    {
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        // had_ tells a variable that was set but empty from one that was not set.
        if (const char *old = std::getenv(name))
            old_ = old, had_ = true;
        setenv(name, value, 1);
    }
    ~EnvGuard()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a pointer, not copied: the name must outlive the guard, as a string literal does.
    const char *name_;
    std::string old_;
    bool had_ = false;
};

} // namespace

TEST(Webp, TypeIsAppendedAndRecognisedByContent)
{
    ASSERT_EQ(webp(), 24) << "WebP comes after the types before it";
    KezFileType ft{};
    ASSERT_EQ(Kez_query_filetype(webp(), &ft), 0);
    EXPECT_STREQ(ft.extension, "WEBP");
    // The two masks together say that 24 and 32 bits are the depths that can be written, and that
    // reading and several images are offered.
    EXPECT_EQ(
        ft.flags & (KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_48 | KEZ_FT_WRITE_64), 0);
    EXPECT_EQ(ft.flags & (KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32 | KEZ_FT_READ | KEZ_FT_MULTIIMAGE),
              KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32 | KEZ_FT_READ | KEZ_FT_MULTIIMAGE);
    int t = -1;
    ASSERT_EQ(Kez_guess_filetype("photo.WebP", &t), 0);
    EXPECT_EQ(t, webp());

    const std::string f = scratchFile("recognise.webp");
    ASSERT_EQ(encode(f, webp(), 9, 7, 24, nullptr, pageFromRgba(noisePicture(9, 7, 1), 24), "lossless"), 0);
    // No type is passed here, so the file has to be recognised from its bytes.
    Decoded d = decodeFile(f);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.header.width, 9);
    EXPECT_EQ(d.header.height, 7);
    // A RIFF file of another kind is not WebP.
    Bytes wave = readAll(f);
    // Bytes 8 to 11 hold the form type, after RIFF and the size. Everything else stays valid, so
    // the refusal rests on these four letters: an unknown type when the reader must guess, a bad
    // magic when WebP was asked for.
    std::memcpy(wave.data() + 8, "WAVE", 4);
    EXPECT_EQ(decodeBytes(wave).rc, KEZ_ERR_UNKNOWNTYPE);
    EXPECT_EQ(decodeBytes(wave, {}, webp()).rc, KEZ_ERR_BADMAGIC);
}

// Stills of each kind cwebp makes, against dwebp's decode of the same file.
TEST(Webp, StillsMatchDwebp)
{
    NEED_WEBP_TOOLS();
    const std::string opaque = scratchFile("still-src.ppm"), alpha = scratchFile("still-src.pam");
    writePpm(opaque, smoothPicture(61, 43, false));
    Rgba withAlpha = noisePicture(61, 43, 7, 0, true);
    writePam(alpha, withAlpha);
    // Lossy data has no room for alpha, so a lossy picture with alpha needs the extended VP8X
    // layout; VP8L holds alpha itself and stays a single chunk. The blank in "VP8 " is part of the
    // id.
    const struct {
        const char *name;
        const std::string &source;
        const char *options;
        int bpp;
        const char *chunk; // first chunk after the RIFF header
    } cases[] = {
        {"lossy", opaque, "-q 80", 24, "VP8 "},
        {"lossless", opaque, "-lossless", 24, "VP8L"},
        {"lossy-alpha", alpha, "-q 70 -alpha_q 90", 32, "VP8X"},
        {"lossless-alpha", alpha, "-lossless -exact", 32, "VP8L"},
        {"lossy-sharp-yuv", opaque, "-q 50 -sharp_yuv -m 6", 24, "VP8 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = scratchFile(std::string("still-") + c.name + ".webp");
        ASSERT_TRUE(run("cwebp -quiet " + std::string(c.options) + " '" + c.source + "' -o '" + f + "'"));
        const Bytes bytes = readAll(f);
        ASSERT_GT(bytes.size(), 16u);
        // Makes sure cwebp produced the kind of file the case is about before its decode is
        // judged.
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), c.chunk);
        int count = 0;
        EXPECT_EQ(imageCount(f, webp(), count), 0);
        EXPECT_EQ(count, 1);
        Decoded d = decodeFile(f, {}, webp());
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.header.bpp, c.bpp);
        // Exact equality for lossy files too: the same bitstream must give the same pixels in both
        // decoders, not just similar ones.
        EXPECT_EQ(d.rgba(), dwebp(f));
        // The second image does not exist.
        EXPECT_EQ(decodeFile(f, "index=1", webp()).rc, KEZ_ERR_NOINDEX);
        if (std::string(c.name) == "lossless-alpha") {
            EXPECT_EQ(d.rgba(), withAlpha) << "lossless with -exact is the source";
        }
    }
}

// Frames put together by webpmux: subframes at offsets, holes, disposal to
// the background, blending and plain copying.
TEST(Webp, AnimationPagesAreComposedAsBrowsersShowThem)
{
    NEED_WEBP_TOOLS();
    const std::vector<Frame> frames = mixedFrames();
    const std::string f = muxAnimation("mixed", 0, frames);
    // 40x30 is the size of the first frame, which lies at the origin and contains the rectangles
    // of all the others.
    const std::vector<Rgba> expected = compose(40, 30, frames);
    const std::vector<Decoded> pages = allPages(f, webp());
    ASSERT_EQ(pages.size(), frames.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        ASSERT_EQ(pages[i].rc, 0);
        // Holds for page 0 as well, although its opaque frame covers the canvas: the depth
        // expected here is the same for all pages of the animation.
        EXPECT_EQ(pages[i].header.bpp, 32);
        // Compared through difference() and not by equality, so that the colour under fully
        // transparent pixels does not matter.
        const Difference d = difference(pages[i].rgba(), expected[i]);
        EXPECT_EQ(d.colour, 0);
        EXPECT_EQ(d.alpha, 0);
    }
    // The hole of frame 3, copied without blending, shows through to the
    // transparent canvas: the page has alpha 0 there.
    const Rgba last = pages[3].rgba();
    // Frame 3 lies at (24, 2) and its 12x12 hole spans 3 to 8 each way, so frame pixel (6, 6) is
    // canvas pixel (30, 8). Its alpha byte is (8 * 40 + 30) * 4 + 3 = 1403. Frame 0 was opaque
    // there, so blending in place of copying would leave 255.
    EXPECT_EQ(last.px[(static_cast<size_t>(2 + 6) * 40 + 24 + 6) * 4 + 3], 0);

    // The checks above have run by now and their failures stand; the skip leaves out just the
    // second opinion.
    if (!imageMagickReadsWebp())
        GTEST_SKIP() << "ImageMagick here reads no WebP";
    ASSERT_TRUE(run("convert '" + f + "' -coalesce '" + scratchFile("mixed-im-%d.pam") + "'"));
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("ImageMagick page " + std::to_string(i));
        const Rgba im = rgba8(readPnm(scratchFile("mixed-im-" + std::to_string(i) + ".pam")));
        // ImageMagick 6.9 composes the frames after a frame that is not
        // blended in its own way (the hole of frame 3 and the cleared
        // rectangle of frame 1 come back), unlike the container's rules and
        // browsers; the pages before agree with it.
        if (i >= 3)
            continue;
        const Difference d = difference(pages[i].rgba(), im);
        EXPECT_EQ(d.colour, 0);
        EXPECT_EQ(d.alpha, 0);
    }
}

// Full-canvas opaque frames from img2webp give 24-bit pages; lossy frames
// decode as ImageMagick decodes them.
TEST(Webp, OpaqueAnimationFromImg2webp)
{
    NEED_WEBP_TOOLS();
    std::string cmd = "img2webp -loop 0";
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        const std::string src = scratchFile("opaque-" + std::to_string(i) + ".ppm");
        Rgba img = smoothPicture(48, 32, false);
        // Shifts blue by 0, 60 and 120 so that the three frames differ. The sum wraps in a byte:
        // 220 + 120 = 340 is stored as 84.
        for (size_t p = 0; p < img.px.size(); p += 4)
            img.px[p + 2] = static_cast<uint8_t>(img.px[p + 2] + 60 * i);
        writePpm(src, img);
        sources.push_back(src);
        cmd += " -d 100 '" + src + "'";
    }
    const std::string lossless = scratchFile("opaque-ll.webp"), lossy = scratchFile("opaque-lossy.webp");
    ASSERT_TRUE(run(cmd + " -lossless -o '" + lossless + "'"));
    ASSERT_TRUE(run(cmd + " -lossy -q 85 -o '" + lossy + "'"));
    const std::vector<Decoded> pages = allPages(lossless, webp());
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(pages[i].rc, 0);
        // No alpha is needed when opaque frames cover the whole canvas, in contrast to the mixed
        // animation, whose pages have 32 bits.
        EXPECT_EQ(pages[i].header.bpp, 24);
        EXPECT_EQ(pages[i].rgba(), rgba8(readPnm(sources[i]))) << "lossless page " << i;
    }
    const std::vector<Decoded> lossyPages = allPages(lossy, webp());
    ASSERT_EQ(lossyPages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(lossyPages[i].rc, 0);
        const Difference d = difference(lossyPages[i].rgba(), rgba8(readPnm(sources[i])));
        EXPECT_LT(d.meanColour, 3.0) << "lossy page " << i;
    }
    if (!imageMagickReadsWebp())
        GTEST_SKIP() << "ImageMagick here reads no WebP";
    ASSERT_TRUE(run("convert '" + lossy + "' -coalesce '" + scratchFile("opaque-im-%d.pam") + "'"));
    for (size_t i = 0; i < 3; ++i) {
        const Difference d = difference(
            lossyPages[i].rgba(), rgba8(readPnm(scratchFile("opaque-im-" + std::to_string(i) + ".pam"))));
        // One level of difference is allowed in a colour channel, at the worst pixel and not on
        // average.
        EXPECT_LE(d.colour, 1) << "page " << i;
    }
}

// Reading out of order, twice the same page, and two files in turn give the
// pages of reading in order.
TEST(Webp, PagesInAnyOrderAndFilesInTurn)
{
    NEED_WEBP_TOOLS();
    const std::string a = muxAnimation("order-a", 0, mixedFrames());
    std::vector<Frame> other = mixedFrames();
    // The second file uses the same stills in another order and with one offset changed, so it has
    // as many pages of the same size but other pictures: a page served from the wrong file would
    // be noticed.
    std::swap(other[1], other[2]);
    other[1].x = 2;
    const std::string b = muxAnimation("order-b", 0, other);
    const std::vector<Decoded> pa = allPages(a, webp()), pb = allPages(b, webp());
    ASSERT_EQ(pa.size(), 5u);
    ASSERT_EQ(pb.size(), 5u);
    // Covers a start at the last page, steps back, a repeat and a return to the first page. File b
    // is read at 4 - i between the reads of a, so a composition kept from the previous call
    // belongs to the other file each time.
    for (int i : {4, 0, 2, 2, 1, 3, 0}) {
        EXPECT_EQ(decodeFile(a, ("index=" + std::to_string(i)).c_str(), webp()).pixels, pa[i].pixels) << i;
        EXPECT_EQ(decodeFile(b, ("index=" + std::to_string(4 - i)).c_str(), webp()).pixels, pb[4 - i].pixels)
            << i;
    }
    // Guards the test itself: if both files had the same page 2, mixing them up would go unseen
    // there.
    EXPECT_NE(pa[2].pixels, pb[2].pixels);
}

// Threads reading the pages of two animations at once get what one thread
// gets (the thread sanitizer build watches the shared state).
TEST(Webp, ThreadsReadAnimationsAtOnce)
{
    NEED_WEBP_TOOLS();
    const std::string a = muxAnimation("threads-a", 0, mixedFrames());
    std::vector<Frame> other = mixedFrames();
    other[0].still = frameStill("threads-b0", 40, 30, 100, 100, 0, false);
    const std::string b = muxAnimation("threads-b", 0, other);
    // The expected pages are read before any thread starts, and the threads then share them
    // without writing to them.
    const std::vector<Decoded> pa = allPages(a, webp()), pb = allPages(b, webp());
    // One counter per thread, so no lock is needed; the values are looked at after the joins.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Threads 0 and 2 read file a, 1 and 3 read b, so there are readers of the same file
            // and readers of different files at the same time.
            const std::string &file = t % 2 ? b : a;
            const std::vector<Decoded> &expect = t % 2 ? pb : pa;
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < expect.size(); ++i)
                    if (decodeFile(file, ("index=" + std::to_string(i)).c_str(), webp()).pixels !=
                        expect[i].pixels)
                        ++wrong[t];
        });
    // All threads must be joined before this scope ends: they hold references to its locals, and
    // destroying a joinable std::thread ends the program.
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(Webp, WriterRoundTrips)
{
    // Lossless cases must return the source exactly and use noise; lossy ones use the smooth
    // picture and are held to error limits. Lossy with 32 bits expects VP8X because the alpha
    // plane needs a chunk of its own.
    const struct {
        int bpp;
        const char *options;
        bool exact;
        const char *chunk;
    } cases[] = {
        {24, "lossless", true, "VP8L"},
        {32, "lossless", true, "VP8L"},
        {24, "lossless method=0", true, "VP8L"},
        {32, "lossless method=6 quality=100", true, "VP8L"},
        {24, "", false, "VP8 "},
        {24, "quality=95 method=6", false, "VP8 "},
        {32, "quality=90", false, "VP8X"},
        {32, "quality=60 method=0", false, "VP8X"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + " '" + c.options + "'");
        const Rgba src =
            c.exact ? noisePicture(53, 29, 11, 0, c.bpp == 32) : smoothPicture(53, 29, c.bpp == 32);
        // &c - cases is the index of the case, which keeps the file names apart where the depth is
        // the same.
        const std::string f =
            scratchFile("write-" + std::to_string(c.bpp) + "-" + std::to_string(&c - cases) + ".webp");
        ASSERT_EQ(
            encode(f, webp(), src.width, src.height, c.bpp, nullptr, pageFromRgba(src, c.bpp), c.options), 0);
        const Bytes bytes = readAll(f);
        ASSERT_GT(bytes.size(), 16u);
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), c.chunk);
        Decoded d = decodeFile(f, {}, webp());
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.header.bpp, c.bpp);
        const Difference diff = difference(d.rgba(), src);
        if (c.exact) {
            EXPECT_EQ(d.rgba(), src);
        } else {
            // The mean leaves out pixels that are transparent on both sides, here the left third
            // of the 32-bit pictures, whose colour the encoder may change.
            EXPECT_LT(diff.meanColour, 4.0);
            EXPECT_LE(diff.alpha, 2) << "alpha is kept by lossless coding of its plane";
        }
        // Optional, and the test has no NEED_WEBP_TOOLS: writing and reading back is checked even
        // where the tools are missing.
        if (haveTool("dwebp")) {
            EXPECT_EQ(dwebp(f), d.rgba()) << "dwebp reads what was written as the library does";
        }
    }
}

TEST(Webp, WriterOptionsAndRefusals)
{
    const Rgba src = smoothPicture(64, 48, false);
    const Bytes page = pageFromRgba(src, 24);
    const std::string low = scratchFile("q10.webp"), high = scratchFile("q95.webp");
    ASSERT_EQ(encode(low, webp(), 64, 48, 24, nullptr, page, "quality=10"), 0);
    ASSERT_EQ(encode(high, webp(), 64, 48, 24, nullptr, page, "quality=95"), 0);
    // File size and error must both move with the option: the lower quality gives the smaller file
    // and the larger mean error, which shows that the number reaches the encoder.
    EXPECT_LT(readAll(low).size(), readAll(high).size());
    const Difference dl = difference(decodeFile(low, {}, webp()).rgba(), src);
    const Difference dh = difference(decodeFile(high, {}, webp()).rgba(), src);
    EXPECT_LT(dh.meanColour, dl.meanColour);

    const std::string f = scratchFile("refused.webp");
    // Values just outside the ranges 0 to 100 and 0 to 6, a value that is no number, an empty
    // value, and a name without a value.
    for (const char *bad : {"quality=101", "quality=-1", "quality=abc", "method=7", "method=", "quality"})
        EXPECT_EQ(encode(f, webp(), 64, 48, 24, nullptr, page, bad), KEZ_ERR_BADOPTION) << bad;
    KezRgb grey[256];
    for (int i = 0; i < 256; ++i)
        grey[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    EXPECT_EQ(encode(f, webp(), 64, 48, 8, grey, Bytes(64 * 48, 7)), KEZ_ERR_UNSUPPORTED);
    // WebP holds at most 16383 pixels a side.
    EXPECT_EQ(encode(f, webp(), 16384, 1, 24, nullptr, Bytes(16384 * 3, 9)), KEZ_ERR_TOOLARGE);
    // The largest width that is accepted. Its row takes 16383 * 3 = 49149 bytes; the buffer has
    // 49152, which is that row rounded up to a multiple of four.
    ASSERT_EQ(encode(f, webp(), 16383, 1, 24, nullptr, Bytes(16384 * 3, 9), "lossless"), 0);
    Decoded wide = decodeFile(f, {}, webp());
    ASSERT_EQ(wide.rc, 0);
    EXPECT_EQ(wide.header.width, 16383);
}

// Display times and loop counts of WebP and GIF animations.
TEST(Animation, DelaysAndLoops)
{
    NEED_WEBP_TOOLS();
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        sources.push_back(scratchFile("delay-" + std::to_string(i) + ".ppm"));
        writePpm(sources.back(), noisePicture(20, 14, 40 + i, 6));
    }
    const std::string s0 = "'" + sources[0] + "'", s1 = "'" + sources[1] + "'", s2 = "'" + sources[2] + "'";
    const std::string w3 = scratchFile("delays3.webp"), w0 = scratchFile("delays0.webp");
    // The last frame's 5 ms is expected back as 100, like the GIF delays of 0 and 10 ms below:
    // times under 20 ms are reported as 100.
    ASSERT_TRUE(
        run("img2webp -loop 3 -lossless -d 70 " + s0 + " -d 120 " + s1 + " -d 5 " + s2 + " -o '" + w3 + "'"));
    ASSERT_TRUE(run("img2webp -loop 0 -lossless -d 40 " + s0 + " -d 40 " + s1 + " -o '" + w0 + "'"));
    // An assertion and not a skip: the GIF files and the PNG below cannot be made without convert.
    ASSERT_TRUE(haveTool("convert"));
    // ImageMagick's -loop N means N plays; it writes N - 1 repetitions, and
    // no NETSCAPE2.0 extension at all for 1.
    const std::string g2 = scratchFile("delays2.gif"), g0 = scratchFile("delays0.gif"),
                      g1 = scratchFile("delays1.gif");
    ASSERT_TRUE(
        run("convert -delay 7 " + s0 + " -delay 12 " + s1 + " -delay 0 " + s2 + " -loop 2 '" + g2 + "'"));
    // -delay stays in force for the images after it, so both frames get 25 hundredths, 250 ms.
    ASSERT_TRUE(run("convert -delay 25 " + s0 + " " + s1 + " -loop 0 '" + g0 + "'"));
    ASSERT_TRUE(run("convert -delay 1 " + s0 + " " + s1 + " -loop 1 '" + g1 + "'"));
    const std::string still = scratchFile("delay-still.webp"), png = scratchFile("delay-still.png");
    ASSERT_TRUE(run("cwebp -quiet " + s0 + " -o '" + still + "'"));
    ASSERT_TRUE(run("convert " + s0 + " '" + png + "'"));
    const int gif = typeOf("GIF"), pngType = typeOf("PNG");

    // Loops count plays: 0 is for ever and -1 means that the file states no count, as with stills
    // and the GIF without an extension. A still is one page with a delay of 0.
    const struct {
        const std::string &file;
        int type;
        std::vector<int> delays;
        int loops;
    } cases[] = {
        {w3, webp(), {70, 120, 100}, 3}, {w0, webp(), {40, 40}, 0}, {g2, gif, {70, 120, 100}, 2},
        {g0, gif, {250, 250}, 0},        {g1, gif, {100, 100}, -1}, {still, webp(), {0}, -1},
        {png, pngType, {0}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Type -1 leaves the recognition to the library; both ways must give the same answers.
        for (int type : {c.type, -1}) {
            for (size_t i = 0; i < c.delays.size(); ++i) {
                // -5 is no expected result, so a call that returns 0 without setting the value is
                // caught.
                int ms = -5;
                EXPECT_EQ(delayOf(c.file, type, static_cast<int>(i), ms), 0);
                EXPECT_EQ(ms, c.delays[i]) << "page " << i << " type " << type;
            }
            int loops = -5;
            EXPECT_EQ(loopsOf(c.file, type, loops), 0);
            EXPECT_EQ(loops, c.loops) << "type " << type;
            // The index after the last page is checked for WebP and GIF, stills included, but not
            // for PNG.
            if (c.type != pngType) {
                int ms = -5;
                EXPECT_EQ(delayOf(c.file, type, static_cast<int>(c.delays.size()), ms), KEZ_ERR_NOINDEX);
            }
        }
        // Still right after every page was read (the reader's state is
        // dropped then).
        allPages(c.file, c.type);
        int ms = -5;
        EXPECT_EQ(delayOf(c.file, c.type, 0, ms), 0);
        EXPECT_EQ(ms, c.delays[0]);
    }
    int ms = 0;
    const int h = Kez_io_open(w3.c_str(), KEZ_IO_READ);
    // The handle is valid in these calls, so each code comes from the one bad argument: no place
    // for the result, a negative index, or a type that does not exist.
    EXPECT_EQ(kez_read_delay(nullptr, h, webp(), 0, nullptr), KEZ_ERR_BADARG);
    EXPECT_EQ(kez_read_delay(nullptr, h, webp(), -1, &ms), KEZ_ERR_BADARG);
    EXPECT_EQ(kez_read_loops(nullptr, h, webp(), nullptr), KEZ_ERR_BADARG);
    EXPECT_EQ(kez_read_delay(nullptr, h, 999, 0, &ms), KEZ_ERR_BADTYPE);
    Kez_io_close(h);
}

// A GIF's loop count wherever its extension stands, written by gifbuild.
TEST(Animation, GifLoopCountFromGifbuild)
{
    if (!haveTool("gifbuild"))
        GTEST_SKIP() << "gifbuild is missing";
    // The number in the extension counts repetitions after the first play, so 4 stands for 5
    // plays. 0 stays 0, for ever, and without the extension the answer is -1.
    for (const auto &[loopText, expect] : std::vector<std::pair<std::string, int>>{
             {"netscape loop 0\n", 0}, {"netscape loop 4\n", 5}, {"", -1}}) {
        std::string text = "screen width 2\nscreen height 1\nscreen colors 2\nscreen background 0\n"
                           "pixel aspect byte 0\nscreen map\n\trgb 0 0 0 is 0\n\trgb 255 255 255 is 1\nend\n";
        // The extension after the first frame.
        text += "graphics control\n\tdelay 3\nend\n\nimage # 1\nimage left 0\nimage top 0\nimage bits 2 by "
                "1\n01\n\n";
        // Between frames 1 and 2, where a reader that stops looking at the first image would miss
        // it.
        text += loopText;
        text += "graphics control\n\tdelay 1\nend\n\nimage # 2\nimage left 0\nimage top 0\nimage bits 2 by "
                "1\n10\n\n";
        text += "graphics control\n\tdelay 2\nend\n\nimage # 3\nimage left 0\nimage top 0\nimage bits 2 by "
                "1\n11\n\n";
        // The names are the same in each round, so every round overwrites the files of the one
        // before.
        const std::string src = scratchFile("loops.txt"), gif = scratchFile("loops.gif");
        writeAll(src, Bytes(text.begin(), text.end()));
        ASSERT_TRUE(run("gifbuild '" + src + "' > '" + gif + "'")) << text;
        int loops = -5, ms = 0;
        EXPECT_EQ(loopsOf(gif, typeOf("GIF"), loops), 0);
        EXPECT_EQ(loops, expect) << loopText;
        EXPECT_EQ(delayOf(gif, typeOf("GIF"), 0, ms), 0);
        EXPECT_EQ(ms, 30);
        EXPECT_EQ(delayOf(gif, typeOf("GIF"), 1, ms), 0);
        EXPECT_EQ(ms, 100) << "10 ms is shown for 100 ms";
        EXPECT_EQ(delayOf(gif, typeOf("GIF"), 2, ms), 0);
        EXPECT_EQ(ms, 20) << "20 ms is not under 20 ms";
    }
}

// Where the first ANMF chunk of an animation ends.
size_t firstFrameEnd(const Bytes &b)
{
    for (size_t at = 12; at + 8 <= b.size();) {
        const size_t size =
            b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | static_cast<size_t>(b[at + 7]) << 24;
        const size_t next = at + 8 + size + (size & 1);
        if (std::memcmp(&b[at], "ANMF", 4) == 0)
            return next;
        at = next;
    }
    return b.size();
}

// Cut and damaged copies of good files end with a code; every prefix of a
// still is refused, since the RIFF size tells the whole length, and so is
// every prefix of an animation before its first frame is complete.
TEST(Webp, HostileCopiesOfGoodFiles)
{
    NEED_WEBP_TOOLS();
    const std::string src = scratchFile("hostile-src.pam");
    writePam(src, noisePicture(33, 21, 5, 0, true));
    const std::string lossy = scratchFile("hostile-lossy.webp"),
                      lossless = scratchFile("hostile-lossless.webp");
    ASSERT_TRUE(run("cwebp -quiet -q 60 '" + src + "' -o '" + lossy + "'"));
    ASSERT_TRUE(run("cwebp -quiet -lossless '" + src + "' -o '" + lossless + "'"));
    const std::string anim = muxAnimation("hostile-anim", 0, mixedFrames());
    for (const std::string &f : {lossy, lossless, anim}) {
        SCOPED_TRACE(f);
        const Bytes good = readAll(f);
        const size_t refuseBelow = f == anim ? firstFrameEnd(good) : good.size();
        if (f == anim) {
            ASSERT_LT(refuseBelow, good.size());
        }
        EXPECT_EQ(hostileRounds(good, webp(), refuseBelow), 0);
        EXPECT_EQ(hostileRounds(good, -1, refuseBelow), 0);
    }
    // Every page of a damaged animation ends with a code or a picture.
    Bytes bad = readAll(anim);
    for (size_t i = 60; i < bad.size(); i += 23)
        bad[i] ^= 0x5a;
    const std::string damaged = scratchFile("hostile-damaged.webp");
    writeAll(damaged, bad);
    int count = 0;
    if (imageCount(damaged, webp(), count) == 0)
        for (int i = 0; i <= count; ++i) {
            const int rc = decodeFile(damaged, ("index=" + std::to_string(i)).c_str(), webp()).rc;
            EXPECT_TRUE(rc >= 0 && rc < KEZ_ERR_COUNT) << rc;
        }
}

// The pages of libwebp's own animation decoder (WebPAnimDecoder), as RGBA.
std::vector<Rgba> libwebpPages(const std::string &file)
{
    std::vector<Rgba> pages;
    const Bytes bytes = readAll(file);
    WebPData data = {bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder *dec = WebPAnimDecoderNew(&data, &options);
    EXPECT_NE(dec, nullptr) << file;
    if (dec == nullptr)
        return pages;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(dec, &info);
    while (WebPAnimDecoderHasMoreFrames(dec)) {
        uint8_t *canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(dec, &canvas, &timestamp))
            break;
        Rgba page;
        page.width = static_cast<int>(info.canvas_width);
        page.height = static_cast<int>(info.canvas_height);
        page.px.assign(canvas, canvas + static_cast<size_t>(page.width) * page.height * 4);
        pages.push_back(page);
    }
    WebPAnimDecoderDelete(dec);
    return pages;
}

// Semi-transparent noise over a moving square, so that img2webp's encoder
// makes sub-frames, blends them, disposes of some and keeps key frames: the
// pages equal libwebp's own animation decoder's, byte for byte (colours
// under transparent pixels too), read in order, backwards, and each on a
// fresh handle.
TEST(Webp, PagesEqualLibwebpsAnimationDecoder)
{
    NEED_WEBP_TOOLS();
    struct Case {
        const char *name;
        const char *options;
        bool alpha;
    } cases[] = {
        {"lossless_alpha", "-lossless", true},
        {"lossy_alpha", "-lossy -q 70", true},
        {"mixed_opaque", "-mixed", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string cmd = std::string("img2webp -kmax 4 ") + c.options;
        for (int i = 0; i < 9; ++i) {
            Rgba img = noisePicture(48, 36, 7 + i / 3, 0, c.alpha);
            // A square that moves, and stretches that stay, so that frames
            // differ in part only.
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x) {
                    uint8_t *p = &img.px[(static_cast<size_t>(y) * img.width + x) * 4];
                    if (x >= 4 * i && x < 4 * i + 10 && y >= 3 * i && y < 3 * i + 10) {
                        p[0] = 250, p[1] = 40, p[2] = static_cast<uint8_t>(20 * i),
                        p[3] = c.alpha ? 180 : 255;
                    } else if (i % 2 == 1 && y < 12) {
                        p[3] = c.alpha ? static_cast<uint8_t>(x * 5) : 255;
                    }
                }
            const std::string pam = scratchFile(std::string(c.name) + "-" + std::to_string(i) + ".pam");
            writePam(pam, img);
            cmd += " -d " + std::to_string(40 + i) + " '" + pam + "'";
        }
        const std::string f = scratchFile(std::string(c.name) + ".webp");
        ASSERT_TRUE(run(cmd + " -o '" + f + "'")) << cmd;
        const std::vector<Rgba> want = libwebpPages(f);
        ASSERT_EQ(want.size(), 9u);
        std::vector<int> order;
        for (int i = 0; i < 9; ++i)
            order.push_back(i);
        for (int i = 8; i >= 0; --i)
            order.push_back(i);
        order.insert(order.end(), {3, 7, 0, 8});
        const int handle = Kez_io_open(f.c_str(), KEZ_IO_READ);
        for (int i : order) {
            SCOPED_TRACE("page " + std::to_string(i));
            const std::string opt = "index=" + std::to_string(i);
            for (const Decoded &d :
                 {decodeHandle(handle, opt.c_str(), webp()), decodeFile(f, opt.c_str(), webp())}) {
                ASSERT_EQ(d.rc, 0) << Kez_err(d.rc);
                Rgba got = d.rgba();
                const Rgba &ref = want[static_cast<size_t>(i)];
                ASSERT_EQ(got.width, ref.width);
                if (d.header.bpp == 24) {
                    EXPECT_FALSE(c.alpha);
                    for (size_t k = 3; k < ref.px.size(); k += 4)
                        ASSERT_EQ(ref.px[k], 255);
                }
                EXPECT_TRUE(got.px == ref.px) << "differs from libwebp's animation decoder";
            }
        }
        Kez_io_close(handle);
    }
}

// An animation cut short shows the frames that are complete, as they show
// in the whole file; cut before its first frame is complete, it is refused.
TEST(Webp, CutAnimationShowsItsCompleteFrames)
{
    NEED_WEBP_TOOLS();
    const std::vector<Frame> frames = mixedFrames();
    const std::string whole = muxAnimation("cut-whole", 0, frames);
    const std::vector<Decoded> full = allPages(whole, webp());
    ASSERT_EQ(full.size(), frames.size());
    const Bytes bytes = readAll(whole);
    // The end of every frame's chunk.
    std::vector<size_t> ends;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const size_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                            static_cast<size_t>(bytes[at + 7]) << 24;
        at += 8 + size + (size & 1);
        if (std::memcmp(&bytes[at - 8 - size - (size & 1)], "ANMF", 4) == 0)
            ends.push_back(at);
    }
    ASSERT_EQ(ends.size(), frames.size());
    const std::string cut = scratchFile("cut.webp");
    for (size_t keep = ends[0] - 20; keep < bytes.size(); keep += 7) {
        SCOPED_TRACE("cut at " + std::to_string(keep) + " of " + std::to_string(bytes.size()));
        writeAll(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)));
        const int complete =
            static_cast<int>(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= keep; }));
        int count = 0;
        const int rc = imageCount(cut, webp(), count);
        if (complete == 0) {
            EXPECT_EQ(rc, KEZ_ERR_TRUNCATED) << Kez_err(rc);
            EXPECT_EQ(decodeFile(cut, "", webp()).rc, KEZ_ERR_TRUNCATED);
            continue;
        }
        ASSERT_EQ(rc, 0) << Kez_err(rc);
        ASSERT_EQ(count, complete);
        for (int i = 0; i < count; ++i) {
            const Decoded d = decodeFile(cut, ("index=" + std::to_string(i)).c_str(), webp());
            ASSERT_EQ(d.rc, 0) << i << ": " << Kez_err(d.rc);
            EXPECT_EQ(d.header.bpp, full[static_cast<size_t>(i)].header.bpp);
            EXPECT_TRUE(d.pixels == full[static_cast<size_t>(i)].pixels) << "page " << i;
        }
        EXPECT_EQ(decodeFile(cut, ("index=" + std::to_string(count)).c_str(), webp()).rc, KEZ_ERR_NOINDEX);
    }
}

// Containers built byte by byte, each breaking one rule.
// Every page of an animation whose canvas is over the page cap is refused;
// the file is parsed once for all of them, not once for each (a file of a
// megabyte and 20000 frames once took minutes to describe).
TEST(Webp, RefusedCanvasIsReadOnceForAllPages)
{
    NEED_WEBP_TOOLS();
    // Frames of noise, so that the file is large beside the few kilobytes
    // each call reads to know the file again.
    const Bytes frame = vp8lChunk(64, 64);
    std::vector<Bytes> chunks = {chunk("VP8X", vp8x(0x02, 3000, 3000)), chunk("ANIM", {0, 0, 0, 0, 0, 0})};
    constexpr int kFrames = 300;
    for (int i = 0; i < kFrames; ++i)
        chunks.push_back(chunk("ANMF", anmf(0, 0, 64, 64, 50, frame)));
    const Bytes bytes = riff(chunks);
    const std::string file = scratchFile("refused-canvas.webp");
    writeAll(file, bytes);
    // Room for the file (read whole), not for the canvas of 36 MB.
    const HeadersUnderCap r = readHeadersUnderCap(file, webp(), "20000000");
    ASSERT_EQ(r.countRc, 0) << Kez_err(r.countRc);
    EXPECT_EQ(r.count, kFrames);
    EXPECT_EQ(r.refused, kFrames);
    // Each call reads the file's first and last 4 KiB (through the stream's
    // buffer) to know it again: up to 128 KiB a call beside one whole read.
    // Parsing the file for each page reads it 300 times.
    const uint64_t allowed = 2 * bytes.size() + (kFrames + 1) * (uint64_t{128} << 10);
    EXPECT_LT(r.bytesRead, allowed) << "bytes read for a file of " << bytes.size();
}

// Containers built byte by byte, each breaking one rule.
TEST(Webp, HostileContainers)
{
    NEED_WEBP_TOOLS();
    // A real 2x2 bitstream serves as the payload throughout, so that a refusal comes from the
    // container around it.
    const Bytes frame = vp8lChunk(2, 2);
    const Bytes still = riff({frame});
    ASSERT_EQ(decodeBytes(still, {}, webp()).rc, 0) << "the base file is good";
    // Builds a valid animation of 2x2 frames at the origin, 50 ms each, on a canvas of any size.
    // 0x02 is the animation bit of the VP8X flags, and the six zero bytes of ANIM are the
    // background colour and the loop count.
    auto animation = [&](uint32_t w, uint32_t h, int frames) {
        std::vector<Bytes> chunks = {chunk("VP8X", vp8x(0x02, w, h)), chunk("ANIM", {0, 0, 0, 0, 0, 0})};
        for (int i = 0; i < frames; ++i)
            chunks.push_back(chunk("ANMF", anmf(0, 0, 2, 2, 50, frame)));
        return riff(chunks);
    };
    ASSERT_EQ(decodeBytes(animation(2, 2, 3), "index=2", webp()).rc, 0) << "the base animation is good";

    Bytes riffTooLong = still;
    // Byte 4 is the lowest byte of the RIFF size; the file itself does not grow.
    riffTooLong[4] = static_cast<uint8_t>(riffTooLong[4] + 100);
    Bytes chunkTooLong = still;
    // Byte 16 is the lowest size byte of the first chunk: 12 bytes of RIFF header, then the four
    // letters of the id.
    chunkTooLong[16] = static_cast<uint8_t>(chunkTooLong[16] + 40);
    Bytes riffTooShort = still;
    // A size of 6 covers WEBP and two more bytes, less than the 8 bytes of a chunk header.
    riffTooShort[4] = 6;
    riffTooShort[5] = riffTooShort[6] = riffTooShort[7] = 0;
    Bytes oddRiff = still;
    // The true size is even, so setting the low bit makes it odd and at the same time one byte
    // longer than the file. Either fault may be found first, hence the two codes accepted below.
    oddRiff[4] |= 1;
    // 10 bytes, where the fixed fields of a frame alone take 16.
    Bytes shortAnmf = riff(
        {chunk("VP8X", vp8x(0x02, 2, 2)), chunk("ANIM", {0, 0, 0, 0, 0, 0}), chunk("ANMF", Bytes(10, 0))});
    // The canvas is 2 wide and the frame starts at x = 2, so it covers columns 2 and 3, wholly
    // outside.
    Bytes frameOutside = riff({chunk("VP8X", vp8x(0x02, 2, 2)), chunk("ANIM", {0, 0, 0, 0, 0, 0}),
                               chunk("ANMF", anmf(2, 0, 2, 2, 50, frame))});
    Bytes noFrames = riff({chunk("VP8X", vp8x(0x02, 2, 2)), chunk("ANIM", {0, 0, 0, 0, 0, 0})});
    Bytes garbageBitstream = riff({chunk("VP8L", Bytes{0x2f, 0x01, 0x40, 0x00, 0xff, 0xff, 0xff, 0xff})});
    const struct {
        const char *name;
        const Bytes &bytes;
        // Several codes where the rule can be caught either while the container is parsed or while
        // the frame is decoded; any of them passes.
        std::vector<int> codes;
    } cases[] = {
        {"RIFF size beyond the file", riffTooLong, {KEZ_ERR_TRUNCATED}},
        {"chunk size beyond the RIFF", chunkTooLong, {KEZ_ERR_BADHEADER}},
        {"RIFF size too small for a chunk", riffTooShort, {KEZ_ERR_BADHEADER}},
        {"odd RIFF size", oddRiff, {KEZ_ERR_BADHEADER, KEZ_ERR_TRUNCATED}},
        {"ANMF too short for its header", shortAnmf, {KEZ_ERR_BADHEADER}},
        {"frame outside the canvas", frameOutside, {KEZ_ERR_CORRUPT, KEZ_ERR_BADHEADER}},
        {"animation without frames", noFrames, {KEZ_ERR_CORRUPT, KEZ_ERR_BADHEADER}},
        {"damaged bitstream", garbageBitstream, {KEZ_ERR_CORRUPT, KEZ_ERR_TRUNCATED, KEZ_ERR_BADHEADER}},
    };
    for (const auto &c : cases) {
        const int rc = decodeBytes(c.bytes, {}, webp()).rc;
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), rc), c.codes.end()) << c.name << ": code " << rc;
    }

    // A canvas larger than any page, declared by a file of a few bytes.
    const Bytes huge = animation(1u << 24, 1u << 24, 1);
    EXPECT_EQ(decodeBytes(huge, {}, webp()).rc, KEZ_ERR_TOOLARGE);
    const Bytes big = animation(3000, 3000, 1);
    {
        // 3000 * 3000 * 4 is 36,000,000 bytes, well over this cap. The guard ends with the block
        // and the same bytes are then decoded under the default, so the library must look at the
        // variable again for each read.
        EnvGuard cap("KEZ_MAX_PAGE_BYTES", "1000000");
        EXPECT_EQ(decodeBytes(big, {}, webp()).rc, KEZ_ERR_TOOLARGE);
    }
    Decoded bigPage = decodeBytes(big, {}, webp());
    ASSERT_EQ(bigPage.rc, 0) << "within the default cap";
    EXPECT_EQ(bigPage.header.bpp, 32) << "a frame that does not cover the canvas leaves it transparent";
    const Rgba r = bigPage.rgba();
    // The alpha of the bottom right pixel, the last byte of the page, far from the 2x2 frame at
    // the origin.
    EXPECT_EQ(r.px[(static_cast<size_t>(2999) * 3000 + 2999) * 4 + 3], 0);

    // Frame limit: 20000 frames are counted, one more is refused.
    const std::string many = scratchFile("many.webp"), tooMany = scratchFile("too-many.webp");
    writeAll(many, animation(2, 2, 20000));
    writeAll(tooMany, animation(2, 2, 20001));
    int count = 0;
    EXPECT_EQ(imageCount(many, webp(), count), 0);
    EXPECT_EQ(count, 20000);
    {
        const int h = Kez_io_open(many.c_str(), KEZ_IO_READ);
        KezHeader hd{};
        EXPECT_EQ(Kez_read_header(many.c_str(), h, webp(), &hd, "index=19999"), 0);
        // Index 20000 would be frame 20001, so the answer is the page limit and not
        // KEZ_ERR_NOINDEX, although this file has no such frame.
        EXPECT_EQ(Kez_read_header(many.c_str(), h, webp(), &hd, "index=20000"), KEZ_ERR_TOOMANYPAGES);
        Kez_io_close(h);
    }
    EXPECT_EQ(imageCount(tooMany, webp(), count), KEZ_ERR_TOOMANYPAGES);
    // Even the first page is refused: the limit applies to the file as a whole, not to the index
    // asked for.
    EXPECT_EQ(decodeFile(tooMany, {}, webp()).rc, KEZ_ERR_TOOMANYPAGES);
}
