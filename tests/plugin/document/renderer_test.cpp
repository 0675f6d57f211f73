#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "FakeLibrary.h"
#include "RaisedCode.h"
#include "document/KezDocumentPage.h"
#include "document/KezRenderer.h"
#include "imagelib/KezException.h"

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
    EXPECT_EQ(renderer.cache().data, p.pixelData());
    EXPECT_EQ(renderer.cache().owned.get(), nullptr);
    EXPECT_EQ(renderer.cache().bytesPerRow, p.bytesPerRow());

    renderer.render(2.0, 0.5);
    EXPECT_EQ(renderer.cache().data, nullptr);
    ASSERT_NE(renderer.cache().owned.get(), nullptr);
    EXPECT_EQ(renderer.cache().width, 18);
    EXPECT_EQ(renderer.cache().height, 3);
    const unsigned char* scaled = renderer.cache().owned.get();
    renderer.render(2.0, 0.5);
    EXPECT_EQ(renderer.cache().owned.get(), scaled);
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
    ASSERT_NE(cache.owned.get(), nullptr);
    EXPECT_EQ(cache.bitsPerPixel, 1);
    EXPECT_EQ(cache.palette[0], 1); // entries 0 (0,0,0) and 1 (1,1,1) exchanged
    EXPECT_EQ(cache.palette[3], 0);
    for (int i = 0; i < 3 * p.bytesPerRow(); ++i)
        ASSERT_EQ(cache.owned.get()[i], static_cast<unsigned char>(~p.pixelData()[i])) << i;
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
    KezDocumentPage& p = pageWith({7, 3, 4, 5, false});
    KezRenderer renderer;
    renderer.setPage(&p);
    renderer.setScaler(kLanczos);
    renderer.render(2.0, 1.0);
    EXPECT_EQ(renderer.cache().bitsPerPixel, 4);
    EXPECT_EQ(renderer.cache().width, 14);
    // Target pixel i shows source pixel i / 2.
    const unsigned char* src = p.pixelData();
    const unsigned char* dst = renderer.cache().owned.get();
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

namespace {

// Every pel of a w x h target drawn with one renderer.
std::vector<LONG> drawnPels(KezRenderer& renderer, int x, int y, int w, int h, double sx, double sy) {
    MemorySurface surface(w, h);
    RECTL target{0, 0, w - 1, h - 1};
    renderer.draw(x, y, w, h, sx, sy, &target, surface.ps());
    std::vector<LONG> pels;
    for (LONG py = 0; py < h; ++py)
        for (LONG px = 0; px < w; ++px)
            pels.push_back(surface.pel(px, py));
    return pels;
}

} // namespace

TEST_F(RendererTest, RegionsDrawTheSamePelsAsTheWholeZoomedPage) {
    // Pages of odd sizes in every kind the renderer tells apart: direct
    // colour, grey palettes (filtered to 8-bit grey), a grey 1-bit page that
    // is inverted, and a colour palette (stepped).
    struct Kind {
        FakePage page;
        const char* name;
    };
    const Kind kinds[] = {
        {{97, 61, 24, 5}, "24-bit"},
        {{83, 67, 32, 6}, "32-bit"},
        {{71, 53, 48, 7}, "48-bit"},
        {{89, 59, 8, 8}, "grey 8-bit"},
        {{101, 43, 1, 9}, "grey 1-bit"},
        {{77, 63, 4, 10}, "grey 4-bit"},
        {{73, 47, 8, 11, false}, "colour 8-bit"},
    };
    struct View {
        double sx, sy;
        int x, y, w, h;
    };
    // Zooms up with unequal factors; regions at odd offsets, at the edges and
    // past them; a sequence of views as scrolling makes them (the second
    // within the margin of the first, the third beyond it).
    const View views[] = {
        {3.7, 3.7, 171, 95, 31, 23},  {5.3, 2.9, 0, 0, 17, 9},      {5.3, 2.9, 300, 101, 61, 29},
        {2.3, 4.1, 1, 3, 200, 200},   {6.1, 6.1, 233, 171, 40, 40}, {6.1, 6.1, 235, 174, 40, 40},
        {6.1, 6.1, 400, 300, 40, 40}, {6.1, 6.1, 570, 400, 60, 60},
    };
    for (const Kind& kind : kinds) {
        KezDocumentPage& p = pageWith(kind.page);
        for (int scaler = 0; scaler < 12; ++scaler) {
            KezRenderer whole;
            whole.setPage(&p);
            whole.setScaler(scaler);
            whole.setWholeRenderLimit(INT64_MAX);
            KezRenderer regions;
            regions.setPage(&p);
            regions.setScaler(scaler);
            regions.setWholeRenderLimit(0);
            for (const View& v : views) {
                SCOPED_TRACE(::testing::Message()
                             << kind.name << " scaler " << scaler << " zoom " << v.sx << "x" << v.sy
                             << " region " << v.x << "," << v.y << " " << v.w << "x" << v.h);
                std::vector<LONG> expected = drawnPels(whole, v.x, v.y, v.w, v.h, v.sx, v.sy);
                std::vector<LONG> got = drawnPels(regions, v.x, v.y, v.w, v.h, v.sx, v.sy);
                ASSERT_EQ(whole.cache().width, whole.cache().fullWidth);
                // The region's renderer holds less than the whole zoomed page
                // where the drawn region is well inside it.
                if (v.w * 2 < whole.cache().fullWidth && v.x > 0) {
                    EXPECT_LT(regions.cache().width, regions.cache().fullWidth);
                }
                int differences = 0;
                for (std::size_t i = 0; i < expected.size(); ++i)
                    differences += expected[i] != got[i];
                ASSERT_EQ(differences, 0);
            }
        }
    }
}

TEST_F(RendererTest, MemoryFollowsTheWindowNotTheZoom) {
    // A 2000 x 2000 page at 673 %: the whole copy would take 548 MB; drawing
    // an 800 x 600 view keeps only that view with its margins.
    KezDocumentPage& p = pageWith({2000, 2000, 24, 12});
    for (int scaler : {0, 6}) {
        KezRenderer renderer;
        renderer.setPage(&p);
        renderer.setScaler(scaler);
        renderer.render(6.73, 6.73);
        EXPECT_TRUE(renderer.cache().isEmpty()); // nothing copied until drawn
        MemorySurface surface(800, 600);
        RECTL target{0, 0, 799, 599};
        renderer.draw(5000, 7000, 800, 600, 6.73, 6.73, &target, surface.ps());
        const auto& cache = renderer.cache();
        EXPECT_EQ(cache.fullWidth, 13460);
        EXPECT_LE(cache.owned.size(), int64_t{1200} * 900 * 3 + 1200 * 4);
        EXPECT_TRUE(cache.holds(5000, 7000, 800, 600));
        // Scrolling within the margin keeps the region; beyond it the region
        // moves with the view.
        const unsigned char* region = cache.owned.get();
        renderer.draw(5100, 7100, 800, 600, 6.73, 6.73, &target, surface.ps());
        EXPECT_EQ(renderer.cache().owned.get(), region);
        renderer.draw(9000, 100, 800, 600, 6.73, 6.73, &target, surface.ps());
        EXPECT_TRUE(renderer.cache().holds(9000, 100, 800, 600));
        EXPECT_LE(renderer.cache().owned.size(), int64_t{1200} * 900 * 3 + 1200 * 4);
    }
}

TEST_F(RendererTest, PreparedWhenWholeOrDrawnByRegionsAtTheZoom) {
    KezDocumentPage& p = pageWith({200, 100, 24, 13});
    KezRenderer renderer;
    renderer.setPage(&p);
    EXPECT_FALSE(renderer.isPrepared(2.0, 2.0));
    renderer.render(2.0, 2.0);
    EXPECT_TRUE(renderer.isPrepared(2.0, 2.0)); // kept whole
    EXPECT_FALSE(renderer.isPrepared(3.0, 3.0));
    // Too large to keep whole: nothing is scaled ahead, and a paint needs
    // only the region it draws.
    renderer.setWholeRenderLimit(0);
    EXPECT_FALSE(renderer.isPrepared(2.0, 2.0));
    renderer.render(3.0, 3.0);
    EXPECT_TRUE(renderer.cache().isEmpty());
    EXPECT_TRUE(renderer.isPrepared(3.0, 3.0));
    EXPECT_FALSE(renderer.isPrepared(2.0, 2.0));
    renderer.setScaler(kLanczos);
    EXPECT_FALSE(renderer.isPrepared(3.0, 3.0));
}
