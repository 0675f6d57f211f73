// Writer cases outside the writers' table (kez_table_test.cpp): what an
// option puts into the file, and writes to a handle that cannot be written.
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kezt;

namespace {

// The transparent colour option lands in the file as GIF transparency.
TEST(KezRoundTripGif, TransparentColourIsWritten)
{
    KEZT_NEED_TOOL("identify");
    std::vector<uint8_t> px = picture(8, 8, 8, false, 3);
    KezRgb pal[256];
    for (int i = 0; i < 256; ++i)
        pal[i] = {static_cast<uint8_t>(i), 0, 0};
    KezHeader hd{};
    hd.width = 8;
    hd.height = 8;
    hd.bpp = 8;
    std::string out = scratchDir() + "/t.gif";
    int fd = Kez_io_create(out.c_str(), KEZ_IO_CREATE);
    ASSERT_EQ(Kez_write(out.c_str(), fd, typeOf("GIF"), &hd, pal, px.data(), "transcol=7"), 0);
    Kez_io_close(fd);
    FILE *p = popen(("identify -verbose '" + out + "' | grep -i 'Transparent color'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    bool found = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    EXPECT_TRUE(found);
    // Colour index 7 is (7, 0, 0).
    EXPECT_NE(std::string(line).find("(7,0,0"), std::string::npos) << line;
}

// A writer reports a handle it cannot write to.
TEST(KezRoundTripErrors, WriteToReadOnlyHandleFails)
{
    std::string f = scratchDir() + "/ro.bin";
    writeAll(f, {1, 2, 3});
    std::vector<uint8_t> px = picture(16, 16, 24, false, 1);
    KezHeader hd{};
    hd.width = 16;
    hd.height = 16;
    hd.bpp = 24;
    const char *types[] = {"BMP", "TIF", "PPM", "PNG", "JPG"};
    for (const char *t : types) {
        int fd = Kez_io_open(f.c_str(), KEZ_IO_READ);
        ASSERT_GE(fd, 0);
        int rc = Kez_write(f.c_str(), fd, typeOf(t), &hd, nullptr, px.data(), "");
        Kez_io_close(fd);
        EXPECT_NE(rc, 0) << t;
    }
    KezRgb pal[256] = {};
    hd.bpp = 8;
    int fd = Kez_io_open(f.c_str(), KEZ_IO_READ);
    EXPECT_NE(Kez_write(f.c_str(), fd, typeOf("GIF"), &hd, pal, px.data(), ""), 0);
    Kez_io_close(fd);
}

} // namespace
