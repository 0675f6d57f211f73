/*
 * Checks how a document page is loaded, turned, mirrored and written, against a fake library that
 * serves pages from a map of file names. A test registers a file with addFile, loads one page of
 * it by name, index and type, and compares pixels through pixelAt and snapshot. Failures are
 * compared by code and message through codeOf, often followed by a check that the page or the file
 * on disk is unchanged. The write tests use a real temporary directory, because they also count
 * the files left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <os2/testing.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "FakeLibrary.h"
#include "RaisedCode.h"
#include "document/KezDocumentPage.h"
#include "imagelib/KezException.h"

namespace fs = std::filesystem;

namespace {

// Pixel (x, y) of a page as one integer, for depths of whole bytes and for 1 and 4 bits.
uint64_t pixelAt(KezDocumentPage& page, int x, int y) {
    // Rows are counted in memory order and stepped by bytesPerRow, which includes the padding at
    // their end.
    const unsigned char* row = page.pixelData() + static_cast<std::ptrdiff_t>(y) * page.bytesPerRow();
    int bpp = page.bitsPerPixel();
    // The leftmost pixel is the highest bit: x = 9 is in byte 1, shifted right by 6.
    if (bpp == 1)
        return (row[x / 8] >> (7 - x % 8)) & 1;
    // Even x is the high half of the byte, odd x the low half.
    if (bpp == 4)
        return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
    // Bytes are joined in memory order, so 1, 2, 3 give 0x010203; a 64-bit pixel just fills the
    // value.
    uint64_t value = 0;
    for (int b = 0; b < bpp / 8; ++b)
        value = value << 8 | row[x * (bpp / 8) + b];
    return value;
}

// Pixel (x, y) lands at y * width + x, with the width at the time of the call. Padding is left
// out, so two snapshots compare by picture content only.
std::vector<uint64_t> snapshot(KezDocumentPage& page) {
    std::vector<uint64_t> pixels;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            pixels.push_back(pixelAt(page, x, y));
    return pixels;
}

class PageTest : public ::testing::Test {
protected:
    // Registering a name again replaces the earlier file, which the loop over depths relies on.
    // Type 2 is left out of the readable types so that a load with it can be refused.
    void addFile(const std::string& name, std::vector<FakePage> pages) {
        FakeFile file;
        file.pages = std::move(pages);
        file.readableTypes = {0, 1};
        library.files[name] = file;
    }
    // Pages are constructed on this object, and as a fixture member it outlives the pages local to
    // a test.
    FakeKezAccessor library;
};

} // namespace

TEST_F(PageTest, LoadReadsWithIndexOptionAndBuildsBitmapHeader) {
    addFile("multi.tif", {{5, 3, 8, 1}, {4, 4, 1, 2}, {7, 2, 24, 3}});
    KezDocumentPage first(library), third(library);
    EXPECT_FALSE(first.hasSource());
    first.load("multi.tif", 0, 1);
    third.load("multi.tif", 2, 1);
    EXPECT_TRUE(first.hasSource());
    // Page 0 is read with an empty option string; a later page is named by its zero-based index.
    EXPECT_EQ(library.optionsSeen, (std::vector<std::string>{"", "index=2"}));

    BITMAPINFO2* info = first.bitmapInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->cbFix, 64u);
    EXPECT_EQ(info->cx, 5u);
    EXPECT_EQ(info->cy, 3u);
    EXPECT_EQ(info->cBitCount, 8);
    EXPECT_EQ(info->cclrUsed, 256u);
    // Five pixels of 8 bits take 5 bytes, padded to a multiple of 4 gives 8, times 3 rows. The
    // 24-bit page below has 7 * 3 = 21 bytes, padded to 24.
    EXPECT_EQ(info->cbImage, 8u * 3);
    EXPECT_EQ(info->argbColor[200].bRed, 200);
    EXPECT_EQ(info->argbColor[255].bBlue, 255);

    EXPECT_EQ(third.bitmapInfo()->cclrUsed, 0u);
    EXPECT_EQ(third.bytesPerRow(), 24);

    KezDocumentPage bilevel(library);
    bilevel.load("multi.tif", 1, 1);
    EXPECT_EQ(bilevel.bitmapInfo()->cclrUsed, 2u);
    // Still a full 256-entry table after the header.
    EXPECT_EQ(bilevel.bitmapInfo()->argbColor[255].bRed, 255);
}

TEST_F(PageTest, ReadFailuresRaiseTheLibraryCodeWithTheirMessage) {
    // The file has a single page, so index 3 fails at the header, while index 0 passes the header
    // and fails at the pixel data.
    addFile("bad.tif", {{4, 4, 24, 1, true, true}});
    KezDocumentPage page(library);
    std::string message;
    EXPECT_EQ(codeOf([&] { page.load("missing.tif", 0, 1); }, &message), 7);
    EXPECT_EQ(message, "Can't open file");
    EXPECT_EQ(codeOf([&] { page.load("bad.tif", 3, 1); }, &message), 15);
    EXPECT_EQ(message, "Can't read header");
    EXPECT_EQ(codeOf([&] { page.load("bad.tif", 0, 2); }, &message), 10);
    EXPECT_EQ(codeOf([&] { page.load("bad.tif", 0, 1); }, &message), 7);
    EXPECT_EQ(message, "Can't read data");
    // The header read, so the size is known; the pixels are not, and the
    // failure is kept: the getters report nothing without reading again.
    EXPECT_EQ(page.width(), 4);
    EXPECT_EQ(page.failureCode(), 7);
    EXPECT_EQ(page.failureMessage(), "Can't read data");
    // An unchanged count after the getters proves that they did not try the failed read again.
    const int reads = library.dataReads.load();
    EXPECT_EQ(page.pixelData(), nullptr);
    EXPECT_EQ(page.bitmapInfo(), nullptr);
    EXPECT_EQ(library.dataReads.load(), reads);
    EXPECT_FALSE(page.hasPixels());
    // A page whose header fails reports no size.
    EXPECT_EQ(codeOf([&] { page.load("bad.tif", 3, 1); }), 15);
    // The failed load must also drop the width of 4 left by the load before it.
    EXPECT_EQ(page.width(), 0);
}

TEST_F(PageTest, RotationAnglesNormaliseAndMatchTheReference) {
    // With a width of 5, rows of 1 and 4 bits end inside a byte, where a transform could mix up
    // pixels and padding.
    const int depths[] = {1, 4, 8, 24, 32, 48, 64};
    for (int bpp : depths) {
        addFile("r.tif", {{5, 3, bpp, 9}});
        KezDocumentPage page(library);
        page.load("r.tif", 0, 1);
        const int w = page.width(), h = page.height();
        auto original = snapshot(page);
        // Looks up the unturned page, so w stays the original width whatever the page's size is
        // now.
        auto at = [&](int x, int y) { return original[static_cast<std::size_t>(y * w + x)]; };

        // -270 + 360 = 90. The 5 x 3 page becomes 3 x 5, and its pixel (0, 0) comes from (4, 0),
        // its pixel (2, 4) from (0, 2).
        page.rotate(-270); // acts as 90
        ASSERT_EQ(page.width(), h);
        ASSERT_EQ(page.height(), w);
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < h; ++x)
                ASSERT_EQ(pixelAt(page, x, y), at(w - 1 - y, x)) << bpp << " 90 at " << x << "," << y;
        EXPECT_EQ(page.bitmapInfo()->cx, static_cast<ULONG>(h));
        EXPECT_EQ(page.bitmapInfo()->cbImage, static_cast<ULONG>(page.bytesPerRow() * w));

        page.rotate(450); // acts as 90: 180 in all
        ASSERT_EQ(page.width(), w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(pixelAt(page, x, y), at(w - 1 - x, h - 1 - y)) << bpp << " 180";

        page.rotate(-90); // acts as 270: 90 in all
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < h; ++x)
                ASSERT_EQ(pixelAt(page, x, y), at(w - 1 - y, x)) << bpp << " 270";
        // The page stands at 90, so 270 completes the circle; 720 and -360 must then act as 0.
        page.rotate(270);
        page.rotate(720);
        page.rotate(-360);
        EXPECT_EQ(snapshot(page), original) << bpp;
    }
}

TEST_F(PageTest, RefusedAnglesAndModesChangeNothing) {
    addFile("r.tif", {{5, 3, 24, 4}});
    KezDocumentPage page(library);
    page.load("r.tif", 0, 1);
    auto original = snapshot(page);
    std::string message;
    EXPECT_EQ(codeOf([&] { page.rotate(45); }, &message), 2);
    EXPECT_EQ(message, "Rotation angle not any of 0, 90, 180, 270, 360 degrees");
    EXPECT_EQ(codeOf([&] { page.mirror(static_cast<MirrorMode>(4)); }, &message), 2);
    EXPECT_EQ(message, "Unsupported Mirror Mode");
    EXPECT_EQ(codeOf([&] { page.mirror(static_cast<MirrorMode>(-1)); }), 2);
    // Angles and modes have to be checked before any pixel moves, or a refused call would leave a
    // changed page.
    EXPECT_EQ(snapshot(page), original);
}

TEST_F(PageTest, MirrorModes) {
    addFile("m.tif", {{3, 2, 8, 5}});
    KezDocumentPage page(library);
    page.load("m.tif", 0, 1);
    auto original = snapshot(page);
    auto at = [&](int x, int y) { return original[static_cast<std::size_t>(y * 3 + x)]; };
    page.mirror(MirrorMode::FlipLeftRight);
    EXPECT_EQ(pixelAt(page, 0, 0), at(2, 0));
    EXPECT_EQ(pixelAt(page, 2, 1), at(0, 1));
    // Each mode undoes itself when applied twice, which brings the page back to the original
    // before the next mode is tried.
    page.mirror(MirrorMode::FlipLeftRight);
    page.mirror(MirrorMode::FlipTopBottom);
    EXPECT_EQ(pixelAt(page, 1, 0), at(1, 1));
    page.mirror(MirrorMode::FlipTopBottom);
    page.mirror(MirrorMode::Transpose);
    EXPECT_EQ(page.width(), 2);
    EXPECT_EQ(page.height(), 3);
    EXPECT_EQ(page.bytesPerRow(), 4);
    // Transposing swaps the coordinates: (1, 2) comes from (2, 1). The new row of 2 bytes is
    // padded to 4.
    EXPECT_EQ(pixelAt(page, 1, 2), at(2, 1));
    page.mirror(MirrorMode::Transpose);
    EXPECT_EQ(snapshot(page), original);
}

TEST_F(PageTest, FailedWorkMemoryLeavesTheTransformUnapplied) {
    addFile("t.tif", {{7, 5, 24, 6}});
    KezDocumentPage page(library);
    page.load("t.tif", 0, 1);
    auto original = snapshot(page);
    // The half turn is made to fail at its first allocation, the quarter turns at their second.
    // Either way the old size and pixels must survive.
    for (int angle : {90, 180, 270}) {
        // The first allocation succeeds, the second (the work row) fails.
        PltFailAllocationsAfter(angle == 180 ? 0 : 1);
        EXPECT_EQ(codeOf([&] { page.rotate(angle); }), 1) << angle;
        // Ends the simulated shortage, so the checks and the next angle start with working
        // allocations.
        PltFailAllocationsAfter(-1);
        EXPECT_EQ(page.width(), 7) << angle;
        EXPECT_EQ(snapshot(page), original) << angle;
    }
    // Stays in force for both mirror calls, until -1 ends it.
    PltFailAllocationsAfter(0);
    EXPECT_EQ(codeOf([&] { page.mirror(MirrorMode::FlipLeftRight); }), 1);
    EXPECT_EQ(codeOf([&] { page.mirror(MirrorMode::Transpose); }), 1);
    PltFailAllocationsAfter(-1);
    EXPECT_EQ(snapshot(page), original);
}

// Gives each test an empty directory of its own, named by process id so that runs side by side
// don't collide. TearDown removes it, so filesInDir counts only what the current test made.
class PageWriteTest : public PageTest {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kez_page_write_" + std::to_string(getpid()));
        fs::create_directories(dir);
        addFile("w.tif", {{4, 2, 24, 7}});
    }
    void TearDown() override { fs::remove_all(dir); }

    // A file that can't be opened gives an empty string, not an error.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::size_t filesInDir() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    fs::path dir;
};

TEST_F(PageWriteTest, WritesUnderTheChosenNameThroughATemporaryFile) {
    KezDocumentPage page(library);
    page.load("w.tif", 0, 1);
    fs::path out = dir / "out.tif";
    page.write(out.c_str(), "");
    EXPECT_EQ(library.lastWriteName, out.string());
    std::string written = contents(out);
    EXPECT_EQ(written.substr(0, 7), "PARTIAL");
    // The 7 bytes of "PARTIAL" are followed by two rows of 4 * 3 = 12 bytes, 31 in all.
    EXPECT_EQ(written.size(), 7u + 12 * 2);
    // A single entry means that no temporary file was left beside the result.
    EXPECT_EQ(filesInDir(), 1u);
}

TEST_F(PageWriteTest, FailedWriteKeepsTheExistingFile) {
    KezDocumentPage page(library);
    page.load("w.tif", 0, 1);
    fs::path out = dir / "keep.bmp";
    std::ofstream(out) << "the user's old picture";
    // Set explicitly to a mode that differs from the usual 0644 of a new file, so that the check
    // at the end can tell kept permissions from default ones.
    chmod(out.c_str(), 0640);
    library.writeResult = 8;
    std::string message;
    EXPECT_EQ(codeOf([&] { page.write(out.c_str(), ""); }, &message), 8);
    EXPECT_EQ(message, "Can't write file");
    // The old file must stay whole when the library's write fails, and the count below shows that
    // the failed attempt left nothing behind.
    EXPECT_EQ(contents(out), "the user's old picture");
    EXPECT_EQ(filesInDir(), 1u);

    // A successful write over it keeps its permissions.
    library.writeResult = 0;
    page.write(out.c_str(), "");
    EXPECT_EQ(contents(out).substr(0, 7), "PARTIAL");
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The 24-bit page is refused for .gif by its depth and for .xyz by its unknown extension, with no
// file created. The .bmp name passes both checks and fails only because its directory doesn't
// exist, with the same code 8 as a failed library write.
TEST_F(PageWriteTest, DepthAndTypeChecksComeBeforeAnyFile) {
    KezDocumentPage page(library);
    page.load("w.tif", 0, 1);
    std::string message;
    EXPECT_EQ(codeOf([&] { page.write((dir / "x.gif").c_str(), ""); }, &message), 2);
    EXPECT_EQ(message, "Color depth not supported by bitmap file format");
    EXPECT_EQ(codeOf([&] { page.write((dir / "x.xyz").c_str(), ""); }, &message), 2);
    EXPECT_EQ(message, "Can't guess bitmap file format");
    EXPECT_EQ(filesInDir(), 0u);
    EXPECT_EQ(codeOf([&] { page.write((dir / "nodir" / "x.bmp").c_str(), ""); }), 8);
}
