// The bundled samples, decoded by an independent tool (ImageMagick), hold
// the pictures the tests compute for them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/SamplePictures.h"

namespace {

// Has ImageMagick write a TIFF page or the bitmap out as a raw RGB file, reads that back and
// counts the pixels that differ from the computed ones. Without the convert tool these two tests
// skip, while the check of the HTML page, a plain text search, still runs.
const std::string kSamples = std::string(KEZ_OUTPUT_DIR) + "/../samples";

// Decodes one picture to 8-bit RGB with ImageMagick; false when the tool is
// missing or fails.
bool decode(const std::string& source, int width, int height, std::vector<unsigned char>* rgb) {
    // Numbers the output files, so that pages decoded within one test do not share a name.
    static int serial = 0;
    std::string out = std::string(KEZ_TEST_BINARY_DIR) + "/decoded-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                      std::to_string(++serial) + ".rgb";
    // The single quotes also keep the shell from treating the brackets of a page index such as [0]
    // as a pattern.
    std::string command = "convert '" + source + "' -depth 8 rgb:'" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return false;
    std::ifstream in(out, std::ios::binary);
    rgb->assign(std::istreambuf_iterator<char>(in), {});
    // Raw RGB has no header, so only the byte count can reveal a wrong size: 4 x 2 pixels must
    // give 24 bytes. Callers index by width and height and rely on this.
    return rgb->size() == static_cast<size_t>(width) * height * 3;
}

bool haveConvert() {
    return std::system("command -v convert >/dev/null 2>&1") == 0;
}

TEST(Samples, EveryTiffPageHoldsItsPicture) {
    if (!haveConvert())
        GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/packages/kezhost.txt lists it)";
    for (int page = 0; page < samples::kTiffPageCount; ++page) {
        SCOPED_TRACE(page);
        const auto& spec = samples::kTiffPages[page];
        std::vector<unsigned char> rgb;
        ASSERT_TRUE(
            decode(kSamples + "/sample.tif[" + std::to_string(page) + "]", spec.width, spec.height, &rgb));
        int wrong = 0;
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x) {
                const unsigned char* p = &rgb[(static_cast<size_t>(y) * spec.width + x) * 3];
                uint32_t got = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
                // Adds 1 for each differing pixel, so a bad page gives one failure with a count.
                wrong += got != samples::tiffPixel(page, x, y);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Samples, BitmapHoldsItsPicture) {
    if (!haveConvert())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(decode(kSamples + "/sample.bmp", samples::kBmp.width, samples::kBmp.height, &rgb));
    int wrong = 0;
    for (int y = 0; y < samples::kBmp.height; ++y)
        for (int x = 0; x < samples::kBmp.width; ++x) {
            const unsigned char* p = &rgb[(static_cast<size_t>(y) * samples::kBmp.width + x) * 3];
            // The parentheses are needed because != binds tighter than |.
            wrong += (static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]) != samples::bmpPixel(x, y);
        }
    EXPECT_EQ(wrong, 0);
}

TEST(Samples, PageEmbedsBothPictures) {
    std::ifstream in(kSamples + "/sample.html");
    std::stringstream html;
    html << in.rdbuf();
    // A page that could not be opened leaves the string empty, so both searches fail.
    EXPECT_NE(html.str().find("<embed src=\"sample.tif\""), std::string::npos);
    EXPECT_NE(html.str().find("<object data=\"sample.bmp\""), std::string::npos);
}

} // namespace
