// The JPEG 2000 decoder's threads change nothing: pictures decoded with one
// thread and with several are the same byte for byte (lossless and lossy, one
// tile and many, grey and colour, a reduced resolution). The files come from
// the library's own writer and the decodes go through the library's insides,
// where the thread count can be set.
#include "format.h"
#include "io.h"
#include "openjpeg_codec.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace j2k = kez::formats::jpeg2000;

std::string scratch(const std::string &name)
{
    static const std::string d = [] {
        std::string p = std::string(KEZ_TEST_BINARY_DIR) + "/j2k-threads-" + std::to_string(getpid());
        std::filesystem::create_directories(p);
        return p;
    }();
    return d + "/" + name;
}

int typeOf(const char *shortName)
{
    for (int i = 0; i < kez::formatCount(); ++i)
        if (std::string(kez::formatAt(i)->shortName) == shortName)
            return i;
    return -1;
}

// A w x h page of `bpp` bits with smooth areas and noise, written as `type`.
void writePicture(const std::string &file, int type, int w, int h, int bpp, const char *options)
{
    const size_t stride = static_cast<size_t>(kez::rowBytes(w, bpp));
    std::vector<uint8_t> px(stride * static_cast<size_t>(h));
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < static_cast<size_t>(w) * bpp / 8; ++i) {
            seed = seed * 1103515245u + 12345u;
            px[static_cast<size_t>(y) * stride + i] =
                static_cast<uint8_t>((i * 3 + y * 2) / 5 + (seed >> 28));
        }
    KezRgb palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    const kez::Options opts(options);
    kez::WriteRequest req;
    req.width = w;
    req.height = h;
    req.bpp = bpp;
    req.palette = palette;
    req.data = px.data();
    req.stride = stride;
    req.options = &opts;
    const int fd = kez::io::create(file.c_str(), KEZ_IO_CREATE);
    ASSERT_GE(fd, 0);
    {
        kez::Stream out(fd);
        ASSERT_EQ(kez::formatAt(type)->write(out, req), kez::Status::Ok);
        ASSERT_EQ(out.flush(), kez::Status::Ok);
    }
    kez::io::close(fd);
}

// The page of `file` decoded with at most `threads` threads.
std::vector<uint8_t> decode(const std::string &file, int type, int threads, int &width)
{
    j2k::setDecodeThreads(threads);
    std::vector<uint8_t> page;
    const int fd = kez::io::open(file.c_str(), KEZ_IO_READ);
    EXPECT_GE(fd, 0);
    kez::Stream in(fd);
    const kez::Options opts("");
    kez::ReadRequest req;
    req.options = &opts;
    kez::ImageInfo info;
    const kez::Format *f = kez::formatAt(type);
    EXPECT_EQ(f->readHeader(in, req, info), kez::Status::Ok);
    page.assign(static_cast<size_t>(kez::rowBytes(info.width, info.bpp)) * static_cast<size_t>(info.height),
                0xaa);
    EXPECT_EQ(in.seek(0), kez::Status::Ok);
    EXPECT_EQ(f->readData(in, info, page.data()), kez::Status::Ok);
    kez::io::close(fd);
    j2k::setDecodeThreads(0);
    width = info.width;
    return page;
}

TEST(Jpeg2000Threads, OneThreadAndManyGiveTheSamePixels)
{
    struct Case {
        const char *name;
        const char *type;
        int w, h, bpp;
        const char *options;
    } cases[] = {
        {"lossless colour", "J2K", 700, 500, 24, ""},
        {"lossy colour", "J2K", 700, 500, 24, "rate=10"},
        {"lossy grey jp2", "JP2", 640, 480, 8, "rate=20"},
        {"lossy 16-bit colour, odd size", "JP2", 333, 257, 48, "rate=8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch("picture");
        const int type = typeOf(c.type);
        writePicture(file, type, c.w, c.h, c.bpp, c.options);
        int w1 = 0, wn = 0;
        const std::vector<uint8_t> one = decode(file, type, 1, w1);
        EXPECT_EQ(w1, c.w);
        for (int threads : {2, 7, 0}) {
            const std::vector<uint8_t> many = decode(file, type, threads, wn);
            EXPECT_EQ(wn, w1);
            EXPECT_TRUE(one == many) << threads << " threads";
        }
    }
}

// A picture over a small page cap is decoded at a reduced resolution; there
// too the threads change nothing.
TEST(Jpeg2000Threads, ReducedResolutionIsTheSameForAnyThreadCount)
{
    const std::string file = scratch("large");
    const int type = typeOf("J2K");
    writePicture(file, type, 900, 700, 24, "rate=12");
    setenv("KEZ_MAX_PAGE_BYTES", "400000", 1);
    int w1 = 0, wn = 0;
    const std::vector<uint8_t> one = decode(file, type, 1, w1);
    const std::vector<uint8_t> many = decode(file, type, 6, wn);
    unsetenv("KEZ_MAX_PAGE_BYTES");
    EXPECT_LT(w1, 900);
    EXPECT_EQ(w1, wn);
    EXPECT_TRUE(one == many);
}

} // namespace
