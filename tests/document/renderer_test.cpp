/*
 * Checks how the renderer fills its cache for a page: when it points at the page's own pixels,
 * when it holds a buffer of its own, and which error code and message a bad call gives. The
 * fixture registers a one-page file in a fake library and loads it; a test then hands that page to
 * a renderer, renders, and compares the cache with the page. The page has to be set before
 * rendering, and the fixture keeps it alive for as long as the test's local renderer exists.
 */
#include <gtest/gtest.h>

#include <functional>

#include "FakeLibrary.h"
#include "KezDocumentPage.h"
#include "KezException.h"
#include "KezRenderer.h"

namespace {

// Returns 0 when f throws no KezException; message then keeps its earlier text, so the code has to
// be checked along with it. Other exception types pass through and fail the test.
int codeOf(const std::function<void()>& f, std::string* message = nullptr) {
    try {
        f();
    } catch (const KezException& e) {
        if (message)
            *message = e.message();
        return e.code();
    }
    return 0;
}

constexpr int kLanczos = 9;

class RendererTest : public ::testing::Test {
protected:
    // The fixture owns the returned page. A second call in the same test replaces it, which leaves
    // the earlier reference dangling.
    KezDocumentPage& pageWith(FakePage fake) {
        FakeFile file;
        file.pages = {fake};
        file.readableTypes = {1};
        library.files["r.tif"] = file;
        page = std::make_unique<KezDocumentPage>(library);
        page->load("r.tif", 0, 1);
        return *page;
    }
    // Declared before page, so that the page built on it is destroyed first.
    FakeKezAccessor library;
    std::unique_ptr<KezDocumentPage> page;
};

} // namespace

TEST_F(RendererTest, UnscaledColourPageBorrowsThePixels) {
    KezDocumentPage& p = pageWith({9, 5, 24, 3});
    KezRenderer renderer;
    renderer.setPage(&p);
    renderer.render(1.0, 1.0);
    EXPECT_EQ(renderer.cache().data, p.pixelData());
    EXPECT_EQ(renderer.cache().ownedData, nullptr);
    EXPECT_EQ(renderer.cache().bytesPerRow, p.bytesPerRow());

    // Width 9 * 2.0 gives 18, and height 5 * 0.5 = 2.5 is expected as 3, so halves round up.
    renderer.render(2.0, 0.5);
    EXPECT_EQ(renderer.cache().data, nullptr);
    ASSERT_NE(renderer.cache().ownedData, nullptr);
    EXPECT_EQ(renderer.cache().width, 18);
    EXPECT_EQ(renderer.cache().height, 3);
    const unsigned char* scaled = renderer.cache().ownedData;
    // Equal scales must reuse the buffer, hence the comparison of addresses and not of contents.
    renderer.render(2.0, 0.5);
    EXPECT_EQ(renderer.cache().ownedData, scaled);
    renderer.setScaler(kLanczos);
    EXPECT_TRUE(renderer.cache().isEmpty());
    renderer.render(2.0, 0.5);
    EXPECT_FALSE(renderer.cache().isEmpty());
    renderer.setPage(nullptr);
    EXPECT_TRUE(renderer.cache().isEmpty());
}

TEST_F(RendererTest, GreyBilevelPageIsNormalisedToWhiteFirst) {
    KezDocumentPage& p = pageWith({10, 3, 1, 5});
    KezRenderer renderer;
    renderer.setPage(&p);
    renderer.render(1.0, 1.0);
    const auto& cache = renderer.cache();
    ASSERT_NE(cache.ownedData, nullptr);
    EXPECT_EQ(cache.bitsPerPixel, 1);
    EXPECT_EQ(cache.palette[0], 1); // entries 0 (0,0,0) and 1 (1,1,1) exchanged
    EXPECT_EQ(cache.palette[3], 0);
    // Covers all 3 rows at full stride, padding included. With the palette entries exchanged as
    // well, inverting the bits leaves the picture's colours unchanged.
    for (int i = 0; i < 3 * p.bytesPerRow(); ++i)
        ASSERT_EQ(cache.ownedData[i], static_cast<unsigned char>(~p.pixelData()[i])) << i;
}

TEST_F(RendererTest, GreyBilevelPageWithAFilterBecomesEightBitGrey) {
    KezDocumentPage& p = pageWith({10, 3, 1, 5});
    KezRenderer renderer;
    renderer.setPage(&p);
    renderer.setScaler(kLanczos);
    // Filtering blends black and white into greys that one bit cannot hold.
    renderer.render(2.0, 2.0);
    EXPECT_EQ(renderer.cache().bitsPerPixel, 8);
    EXPECT_EQ(renderer.cache().width, 20);
}

TEST_F(RendererTest, ColourPalettePageUsesTheSimpleScaler) {
    KezDocumentPage& p = pageWith({7, 3, 4, 5, false});
    KezRenderer renderer;
    renderer.setPage(&p);
    renderer.setScaler(kLanczos);
    // The depth must stay 4 despite the filter: the nibbles are palette indexes, and a blend of
    // two indexes is not a blend of their colours.
    renderer.render(2.0, 1.0);
    EXPECT_EQ(renderer.cache().bitsPerPixel, 4);
    EXPECT_EQ(renderer.cache().width, 14);
    // Target pixel i shows source pixel i / 2.
    const unsigned char* src = p.pixelData();
    const unsigned char* dst = renderer.cache().ownedData;
    for (int i = 0; i < 14; ++i) {
        int s = i / 2;
        // The left pixel of a byte is its high nibble. For i = 5, s is 2: the source is the high
        // nibble of byte 1, the target the low nibble of byte 2.
        int sourceNibble = (src[s / 2] >> (s % 2 ? 0 : 4)) & 0xF;
        int targetNibble = (dst[i / 2] >> (i % 2 ? 0 : 4)) & 0xF;
        EXPECT_EQ(targetNibble, sourceNibble) << i;
    }
}

TEST_F(RendererTest, FailuresAndTheirCodes) {
    KezDocumentPage& p = pageWith({9, 5, 24, 3});
    KezRenderer renderer;
    std::string message;
    EXPECT_EQ(codeOf([&] { renderer.render(1.0, 1.0); }, &message), 9);
    EXPECT_EQ(message, "No render page set");
    renderer.setPage(&p);
    EXPECT_EQ(codeOf([&] { renderer.render(-1.0, 1.0); }, &message), 9);
    EXPECT_EQ(message, "Bad render options");
    // A zoom that leaves no pixels allocates nothing and fails as out of memory.
    EXPECT_EQ(codeOf([&] { renderer.render(0.01, 1.0); }, &message), 1);
    EXPECT_TRUE(renderer.cache().isEmpty());
    // A target too large to represent fails cleanly as well.
    EXPECT_EQ(codeOf([&] { renderer.render(1e9, 1e9); }), 1);
    RECTL target{0, 0, 9, 9};
    // The page and the other arguments are valid, so the zero handle alone causes this failure;
    // the next call passes a handle and a negative first argument instead.
    EXPECT_EQ(codeOf([&] { renderer.draw(0, 0, 10, 10, 1.0, 1.0, &target, 0); }, &message), 9);
    EXPECT_EQ(message, "Missing HPS handle");
    EXPECT_EQ(codeOf([&] { renderer.draw(-1, 0, 10, 10, 1.0, 1.0, &target, 1); }, &message), 9);
    EXPECT_EQ(message, "Bad render options");
}
