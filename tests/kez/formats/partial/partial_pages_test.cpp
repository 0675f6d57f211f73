// Pages read as far as a damaged or cut GIF or WebP animation goes come with
// the readers' partial result (which the library's entries report as success
// and keep with the header); whole pages come with Ok. Headers and page
// counts of an animation are known without decoding any frame. Through the
// format records of the library's insides, which give the result itself.
#include "formats.h"
#include "io.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kez::Status;

namespace {

struct Page {
    Status header = Status::Ok;
    Status data = Status::Ok;
    kez::ImageInfo info;
    std::vector<uint8_t> pixels;
};

Page readPage(const kez::Format &format, const std::string &file, int index)
{
    Page p;
    const int fd = kez::io::open(file.c_str(), KEZ_IO_READ);
    EXPECT_GE(fd, 0) << file;
    kez::Stream in(fd);
    kez::Options options("");
    kez::ReadRequest req;
    req.index = index;
    req.options = &options;
    p.header = format.readHeader(in, req, p.info);
    if (p.header == Status::Ok) {
        p.pixels.resize(static_cast<size_t>(kez::rowBytes(p.info.width, p.info.bpp)) * p.info.height);
        (void)in.seek(0);
        p.data = format.readData(in, p.info, p.pixels.data());
    }
    kez::io::close(fd);
    return p;
}

Status count(const kez::Format &format, const std::string &file, int &n)
{
    const int fd = kez::io::open(file.c_str(), KEZ_IO_READ);
    kez::Stream in(fd);
    const Status s = format.imageCount(in, n);
    kez::io::close(fd);
    return s;
}

void le16(kezt::Bytes &v, int x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// A frame of the GIF below: its rectangle, the LZW data of a 4-colour
// picture (code size 2, one code per pixel, clearing before the codes grow).
struct Frame {
    int left, top, width, height;
    bool damaged = false; // a code that names no string after half the pixels
};

kezt::Bytes lzwData(int pixels, bool damaged)
{
    std::vector<int> codes;
    for (int i = 0; i < pixels; ++i) {
        if (i % 2 == 0)
            codes.push_back(4); // clear: codes stay 3 bits wide
        if (damaged && i == pixels / 2) {
            codes.push_back(7); // no such string yet
            break;
        }
        codes.push_back((i * 5 / 3) % 4);
    }
    if (!damaged)
        codes.push_back(5);
    kezt::Bytes packed;
    uint32_t acc = 0;
    int n = 0;
    for (int c : codes) {
        acc |= static_cast<uint32_t>(c) << n;
        for (n += 3; n >= 8; n -= 8, acc >>= 8)
            packed.push_back(static_cast<uint8_t>(acc));
    }
    if (n > 0)
        packed.push_back(static_cast<uint8_t>(acc));
    kezt::Bytes out = {2};
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t len = std::min<size_t>(255, packed.size() - at);
        out.push_back(static_cast<uint8_t>(len));
        out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                   packed.begin() + static_cast<std::ptrdiff_t>(at + len));
    }
    out.push_back(0);
    return out;
}

kezt::Bytes gifOf(int w, int h, const std::vector<Frame> &frames)
{
    kezt::Bytes v = {'G', 'I', 'F', '8', '9', 'a'};
    le16(v, w);
    le16(v, h);
    v.insert(v.end(), {0x81, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    for (const Frame &f : frames) {
        v.insert(v.end(), {'!', 0xf9, 4, 1 << 2, 10, 0, 0, 0, ','});
        le16(v, f.left);
        le16(v, f.top);
        le16(v, f.width);
        le16(v, f.height);
        v.push_back(0);
        const kezt::Bytes d = lzwData(f.width * f.height, f.damaged);
        v.insert(v.end(), d.begin(), d.end());
    }
    v.push_back(';');
    return v;
}

TEST(PartialPages, GifFramesCutOrDamaged)
{
    struct Case {
        const char *name;
        std::vector<Frame> frames;
        std::vector<Status> pages; // what readData gives for each page
    } cases[] = {
        {"whole", {{0, 0, 30, 20}, {5, 5, 10, 10}}, {Status::Ok, Status::Ok}},
        {"damaged_first", {{0, 0, 30, 20, true}, {5, 5, 10, 10}}, {Status::Partial, Status::Partial}},
        // A later frame over the whole screen hides the damage before it.
        {"damage_hidden",
         {{0, 0, 30, 20}, {5, 5, 10, 10, true}, {0, 0, 30, 20}, {1, 1, 2, 2}},
         {Status::Ok, Status::Partial, Status::Ok, Status::Ok}},
        // The damaged frame covers the screen: what shows below it is that
        // of the frames before (composed from the start, not from it).
        {"damaged_cover",
         {{0, 0, 30, 20}, {0, 0, 30, 20, true}, {3, 3, 4, 4}},
         {Status::Ok, Status::Partial, Status::Partial}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = kezt::scratchFile(std::string(c.name) + ".gif");
        kezt::writeAll(f, gifOf(30, 20, c.frames));
        int n = 0;
        ASSERT_EQ(count(kez::formats::kGif, f, n), Status::Ok);
        ASSERT_EQ(n, static_cast<int>(c.pages.size()));
        // Backwards first (each page composed afresh), then in order (each
        // on from the kept canvas): the same pixels and results.
        std::vector<Page> back(c.pages.size());
        for (int i = n - 1; i >= 0; --i)
            back[static_cast<size_t>(i)] = readPage(kez::formats::kGif, f, i);
        for (int i = 0; i < n; ++i) {
            const Page p = readPage(kez::formats::kGif, f, i);
            ASSERT_EQ(p.header, Status::Ok);
            EXPECT_EQ(p.data, c.pages[static_cast<size_t>(i)]) << "page " << i;
            EXPECT_EQ(back[static_cast<size_t>(i)].data, c.pages[static_cast<size_t>(i)]) << "page " << i;
            EXPECT_EQ(p.pixels, back[static_cast<size_t>(i)].pixels) << "page " << i;
        }
    }
    // Cut inside the last frame's data: its page shows the rows before the
    // cut and is partial; the pages before are whole.
    kezt::Bytes b = gifOf(30, 20, {{0, 0, 30, 20}, {0, 0, 30, 20}});
    b.resize(b.size() - 40);
    const std::string cut = kezt::scratchFile("cut.gif");
    kezt::writeAll(cut, b);
    EXPECT_EQ(readPage(kez::formats::kGif, cut, 0).data, Status::Ok);
    EXPECT_EQ(readPage(kez::formats::kGif, cut, 1).data, Status::Partial);
}

// Counting the frames and reading a later frame's header decode nothing:
// they succeed on a file whose every frame's data is damaged.
TEST(PartialPages, GifHeadersWithoutDecoding)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 50; ++i)
        frames.push_back({i % 10, i % 7, 20, 13, true});
    const std::string f = kezt::scratchFile("undecodable.gif");
    kezt::writeAll(f, gifOf(40, 30, frames));
    int n = 0;
    ASSERT_EQ(count(kez::formats::kGif, f, n), Status::Ok);
    EXPECT_EQ(n, 50);
    const int fd = kez::io::open(f.c_str(), KEZ_IO_READ);
    kez::Stream in(fd);
    kez::Options options("");
    kez::ReadRequest req;
    req.index = 37;
    req.options = &options;
    kez::ImageInfo info;
    EXPECT_EQ(kez::formats::kGif.readHeader(in, req, info), Status::Ok);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
    // The first frame does not cover the screen: what it leaves is
    // transparent.
    EXPECT_EQ(info.bpp, 32);
    kez::io::close(fd);
    EXPECT_EQ(readPage(kez::formats::kGif, f, 49).data, Status::Partial);
}

// A WebP animation cut inside a frame: the complete frames read, the last of
// them partial; and each frame's header is there before any frame is
// decoded (a damaged frame fails its own page and those composed over it).
TEST(PartialPages, WebpAnimationCut)
{
    if (!kezt::haveTool("img2webp"))
        GTEST_SKIP() << "img2webp is missing";
    std::string cmd = "img2webp -lossless";
    for (int i = 0; i < 4; ++i) {
        kezt::Rgba img = kezt::noisePicture(24, 16, 3 + i, 0, true);
        const std::string pam = kezt::scratchFile("frame" + std::to_string(i) + ".pam");
        kezt::writePam(pam, img);
        cmd += " '" + pam + "'";
    }
    const std::string whole = kezt::scratchFile("whole.webp");
    ASSERT_TRUE(kezt::run(cmd + " -o '" + whole + "'"));
    int n = 0;
    ASSERT_EQ(count(kez::formats::kWebp, whole, n), Status::Ok);
    ASSERT_EQ(n, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(readPage(kez::formats::kWebp, whole, i).data, Status::Ok) << i;
    kezt::Bytes b = kezt::readAll(whole);
    b.resize(b.size() - 30);
    const std::string cut = kezt::scratchFile("cut.webp");
    kezt::writeAll(cut, b);
    ASSERT_EQ(count(kez::formats::kWebp, cut, n), Status::Ok);
    ASSERT_EQ(n, 3);
    for (int i = 0; i < 3; ++i) {
        const Page p = readPage(kez::formats::kWebp, cut, i);
        EXPECT_EQ(p.data, i == 2 ? Status::Partial : Status::Ok) << i;
        EXPECT_EQ(p.pixels, readPage(kez::formats::kWebp, whole, i).pixels) << i;
    }
    // The third frame's bitstream damaged: headers of every page, pixels of
    // the pages before it.
    kezt::Bytes bad = kezt::readAll(whole);
    size_t frame = 0, at = 12;
    while (at + 8 <= bad.size()) {
        const size_t size = bad[at + 4] | bad[at + 5] << 8 | bad[at + 6] << 16;
        if (std::memcmp(&bad[at], "ANMF", 4) == 0 && frame++ == 2) {
            for (size_t k = at + 8 + 16 + 8 + 5; k < at + 8 + size; ++k)
                bad[k] = static_cast<uint8_t>(k * 13);
        }
        at += 8 + size + (size & 1);
    }
    const std::string damaged = kezt::scratchFile("damaged.webp");
    kezt::writeAll(damaged, bad);
    ASSERT_EQ(count(kez::formats::kWebp, damaged, n), Status::Ok);
    ASSERT_EQ(n, 4);
    for (int i = 0; i < 4; ++i) {
        const Page p = readPage(kez::formats::kWebp, damaged, i);
        EXPECT_EQ(p.header, Status::Ok) << i;
        if (i < 2) {
            EXPECT_EQ(p.data, Status::Ok) << i;
        } else if (i == 2) {
            EXPECT_NE(p.data, Status::Ok) << i;
        } else if (p.data == Status::Ok) {
            // A key frame does not depend on the damaged one: as in the
            // whole file.
            EXPECT_EQ(p.pixels, readPage(kez::formats::kWebp, whole, i).pixels) << i;
        }
    }
}

} // namespace
