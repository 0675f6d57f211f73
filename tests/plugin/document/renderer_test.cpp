/*
 * Checks how KezRenderer turns a page into a cached bitmap at a given zoom and how it draws a
 * region of that bitmap. A test loads a fake page, hands it to a renderer with setPage, may choose
 * a scaler, and then calls render or draw. The first tests look into the cache: whether it borrows
 * the page's pixels or owns scaled ones, its size, depth and palette. The later ones draw into a
 * memory presentation space and compare the pels read back with the page's own bytes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "FakeLibrary.h"
#include "KezDocumentPage.h"
#include "KezException.h"
#include "KezRenderer.h"
#include "RaisedCode.h"

namespace {

constexpr int kLanczos = 9;

class RendererTest : public ::testing::Test {
protected:
    // Builds a one-page file, loads it and returns a reference to the page the fixture owns.
    // Another call replaces that page and leaves earlier references dangling. A renderer local to
    // a test is destroyed before the fixture, so the page outlives it.
    KezDocumentPage& pageWith(FakePage fake) {
        FakeFile file;
        file.pages = {fake};
        file.readableTypes = {1};
        library.files["r.tif"] = file;
        page = std::make_unique<KezDocumentPage>(library);
        page->load("r.tif", 0, 1);
        return *page;
    }
    // Declared before the page, so it is destroyed after the page that uses it.
    FakeKezAccessor library;
    std::unique_ptr<KezDocumentPage> page;
};

} // namespace

TEST_F(RendererTest, UnscaledColourPageBorrowsThePixels) {
    KezDocumentPage& p = pageWith({9, 5, 24, 3});
    KezRenderer renderer;
    renderer.setPage(&p);
    renderer.render(1.0, 1.0);
    // At zoom 1 the cache points straight at the page's pixels and owns nothing, so it is valid
    // only as long as they are.
    EXPECT_EQ(renderer.cache().data, p.pixelData());
    EXPECT_EQ(renderer.cache().ownedData, nullptr);
    EXPECT_EQ(renderer.cache().bytesPerRow, p.bytesPerRow());

    renderer.render(2.0, 0.5);
    EXPECT_EQ(renderer.cache().data, nullptr);
    ASSERT_NE(renderer.cache().ownedData, nullptr);
    // 9 * 2.0 = 18, and 5 * 0.5 = 2.5 is rounded up to 3.
    EXPECT_EQ(renderer.cache().width, 18);
    EXPECT_EQ(renderer.cache().height, 3);
    const unsigned char* scaled = renderer.cache().ownedData;
    renderer.render(2.0, 0.5);
    // The same zoom again must reuse the buffer rather than scale anew.
    EXPECT_EQ(renderer.cache().ownedData, scaled);
    renderer.setScaler(kLanczos);
    // A new scaler makes the old result stale, so it is dropped at once and rebuilt by the next
    // render.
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
    // The pixels are inverted along with the palette, so this needs its own copy even at zoom 1;
    // the page stays as it is.
    ASSERT_NE(cache.ownedData, nullptr);
    EXPECT_EQ(cache.bitsPerPixel, 1);
    EXPECT_EQ(cache.palette[0], 1); // entries 0 (0,0,0) and 1 (1,1,1) exchanged
    // The palette holds three bytes per entry, so index 3 is the start of entry 1.
    EXPECT_EQ(cache.palette[3], 0);
    // Swapping the two entries and inverting each bit cancel out, so the picture looks the same.
    // Whole rows are compared, padding included: 3 rows of 4 bytes.
    for (int i = 0; i < 3 * p.bytesPerRow(); ++i)
        ASSERT_EQ(cache.ownedData[i], static_cast<unsigned char>(~p.pixelData()[i])) << i;
}

TEST_F(RendererTest, GreyBilevelPageWithAFilterBecomesEightBitGrey) {
    KezDocumentPage& p = pageWith({10, 3, 1, 5});
    KezRenderer renderer;
    renderer.setPage(&p);
    renderer.setScaler(kLanczos);
    renderer.render(2.0, 2.0);
    // Filtering mixes black and white into greys in between, which one bit cannot hold.
    EXPECT_EQ(renderer.cache().bitsPerPixel, 8);
    EXPECT_EQ(renderer.cache().width, 20);
}

TEST_F(RendererTest, ColourPalettePageUsesTheSimpleScaler) {
    // The last value makes the palette coloured. Its indexes cannot be averaged meaningfully, so
    // despite the chosen filter pixels are only repeated and the depth stays at 4 bits.
    KezDocumentPage& p = pageWith({7, 3, 4, 5, false});
    KezRenderer renderer;
    renderer.setPage(&p);
    renderer.setScaler(kLanczos);
    renderer.render(2.0, 1.0);
    EXPECT_EQ(renderer.cache().bitsPerPixel, 4);
    EXPECT_EQ(renderer.cache().width, 14);
    // Target pixel i shows source pixel i / 2.
    const unsigned char* src = p.pixelData();
    const unsigned char* dst = renderer.cache().ownedData;
    // Checks the first row in memory. For i = 5, s is 2: the high half of source byte 1 must equal
    // the low half of target byte 2.
    for (int i = 0; i < 14; ++i) {
        int s = i / 2;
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
    // 9 * 0.01 = 0.09 rounds to a width of 0. The failed call must not leave a partly filled
    // cache.
    EXPECT_TRUE(renderer.cache().isEmpty());
    // A target too large to represent fails cleanly as well.
    EXPECT_EQ(codeOf([&] { renderer.render(1e9, 1e9); }), 1);
    RECTL target{0, 0, 9, 9};
    EXPECT_EQ(codeOf([&] { renderer.draw(0, 0, 10, 10, 1.0, 1.0, &target, 0); }, &message), 9);
    EXPECT_EQ(message, "Missing HPS handle");
    // Handle 1 is no real presentation space; it only passes the check for a missing handle, so
    // the negative column has to be refused before any drawing.
    EXPECT_EQ(codeOf([&] { renderer.draw(-1, 0, 10, 10, 1.0, 1.0, &target, 1); }, &message), 9);
    EXPECT_EQ(message, "Bad render options");
}

namespace {

// A memory presentation space of w x h pels, cleared to a marker colour, from
// which drawn pels are read back as RGB.
class MemorySurface {
public:
    MemorySurface(LONG w, LONG h) {
        dc_ = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
        SIZEL size{w, h};
        // Pel units make one coordinate step one pel, and the association ties the space to the
        // memory device context from the start.
        ps_ = GpiCreatePS(0, dc_, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
        BITMAPINFOHEADER2 header{};
        header.cbFix = sizeof header;
        header.cx = static_cast<ULONG>(w);
        header.cy = static_cast<ULONG>(h);
        header.cPlanes = 1;
        header.cBitCount = 24;
        bitmap_ = GpiCreateBitmap(ps_, &header, 0, nullptr, nullptr);
        // A memory device context has no surface of its own; until a bitmap is selected, drawing
        // goes nowhere.
        GpiSetBitmap(ps_, bitmap_);
        // Switches colours to plain RGB values. Without it the marker would be taken as an index,
        // and pels would not read back as 0xRRGGBB.
        GpiCreateLogColorTable(ps_, 0, LCOLF_RGB, 0, 0, nullptr);
        GpiSetColor(ps_, kMarker);
        // The box includes its corner, hence the - 1.
        POINTL origin{0, 0}, corner{w - 1, h - 1};
        GpiMove(ps_, &origin);
        GpiBox(ps_, DRO_FILL, &corner, 0, 0);
    }
    // Undoes the constructor in reverse: a bitmap cannot be deleted while selected, and the space
    // goes before its device context.
    ~MemorySurface() {
        GpiSetBitmap(ps_, 0);
        GpiDeleteBitmap(bitmap_);
        GpiDestroyPS(ps_);
        DevCloseDC(dc_);
    }
    HPS ps() const { return ps_; }
    // y counts from the bottom edge, as in all Gpi coordinates.
    LONG pel(LONG x, LONG y) const {
        POINTL p{x, y};
        return GpiQueryPel(ps_, &p);
    }
    static constexpr LONG kMarker = 0x123456;

private:
    HDC dc_ = 0;
    HPS ps_ = 0;
    HBITMAP bitmap_ = 0;
};

} // namespace

TEST_F(RendererTest, DrawPutsTheTopLeftRegionIntoTheTargetAndClips) {
    // A 24-bit page of 6 x 4: the renderer's rows are bottom-up, the region top-down.
    KezDocumentPage& p = pageWith({6, 4, 24, 11});
    KezRenderer renderer;
    renderer.setPage(&p);
    MemorySurface surface(20, 20);
    // Region from column 2, row 1 (from the top), asked 10 x 10 into a 10 x 10 target: clipped to 4 x 3.
    RECTL target{5, -2, 14, 7};
    // The 4 x 3 part sits at the target's top left: columns 5 to 8, pel rows 7 down to 5.
    renderer.draw(2, 1, 10, 10, 1.0, 1.0, &target, surface.ps());
    const unsigned char* pixels = p.pixelData();
    const int row = p.bytesPerRow();
    auto pageRgb = [&](int x, int yFromTop) {
        // Row 1 from the top is memory row 2, each row being 18 bytes padded to 20. A pixel is
        // stored as blue, green, red.
        const unsigned char* px = pixels + (3 - yFromTop) * row + 3 * x;
        return static_cast<LONG>(px[2] << 16 | px[1] << 8 | px[0]);
    };
    for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 4; ++dx)
            EXPECT_EQ(surface.pel(5 + dx, 7 - dy), pageRgb(2 + dx, 1 + dy)) << dx << "," << dy;
    // One pel beyond each side of the drawn part: left, right, above and below.
    EXPECT_EQ(surface.pel(4, 5), MemorySurface::kMarker);
    EXPECT_EQ(surface.pel(9, 7), MemorySurface::kMarker);
    EXPECT_EQ(surface.pel(5, 8), MemorySurface::kMarker);
    EXPECT_EQ(surface.pel(5, 4), MemorySurface::kMarker);
}

TEST_F(RendererTest, RegionPastTheBitmapIsCutNotStretched) {
    // The target is as large as the region asked for, one pixel per pixel; the part of the region past
    // the right or bottom edge of the 6 x 4 bitmap must stay undrawn instead of the rest being stretched.
    struct Case {
        int x, y, width, height;
        // What is left of the region inside the bitmap: for column 1 and width 8 that is 6 - 1 =
        // 5.
        int drawnWidth, drawnHeight;
    };
    const Case cases[] = {
        {2, 1, 10, 10, 4, 3}, // past both edges
        {1, 0, 8, 4, 5, 4},   // past the right edge only
        {0, 2, 6, 5, 6, 2},   // past the bottom edge only
        {0, 0, 6, 4, 6, 4},   // exactly the bitmap
    };
    KezDocumentPage& p = pageWith({6, 4, 24, 11});
    const unsigned char* pixels = p.pixelData();
    const int row = p.bytesPerRow();
    auto pageRgb = [&](int x, int yFromTop) {
        const unsigned char* px = pixels + (3 - yFromTop) * row + 3 * x;
        return static_cast<LONG>(px[2] << 16 | px[1] << 8 | px[0]);
    };
    for (const Case& c : cases) {
        KezRenderer renderer;
        renderer.setPage(&p);
        // A fresh surface for each case, so that pels from an earlier one cannot pass as drawn.
        MemorySurface surface(20, 20);
        const LONG left = 3, top = 16;
        // Both edges belong to the target, so a height of 4 covers pel rows 13 to 16.
        RECTL target{left, top - c.height + 1, left + c.width - 1, top};
        renderer.draw(c.x, c.y, c.width, c.height, 1.0, 1.0, &target, surface.ps());
        // Walks the whole region asked for, not just the drawn part, so stretched pixels would be
        // noticed.
        for (int dy = 0; dy < c.height; ++dy)
            for (int dx = 0; dx < c.width; ++dx) {
                LONG expected = dx < c.drawnWidth && dy < c.drawnHeight ? pageRgb(c.x + dx, c.y + dy)
                                                                        : MemorySurface::kMarker;
                EXPECT_EQ(surface.pel(left + dx, top - dy), expected)
                    << "region at " << c.x << "," << c.y << " pixel " << dx << "," << dy;
            }
    }
}

TEST_F(RendererTest, BilevelPageDrawsWithItsOwnColours) {
    // Entry 0 of the fake grey palette is black, entry 1 (1, 1, 1).
    KezDocumentPage& p = pageWith({8, 2, 1, 3});
    KezRenderer renderer;
    renderer.setPage(&p);
    MemorySurface surface(8, 2);
    RECTL target{0, 0, 7, 1};
    renderer.draw(0, 0, 8, 2, 1.0, 1.0, &target, surface.ps());
    const unsigned char* pixels = p.pixelData();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) {
            // Eight pixels fill one byte, padded to a row of 4. Page rows and pel rows both start
            // at the bottom, so y needs no flipping.
            bool set = (pixels[y * 4] >> (7 - x)) & 1;
            EXPECT_EQ(surface.pel(x, y), set ? 0x010101 : 0x000000) << x << "," << y;
        }
}
