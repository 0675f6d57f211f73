// Decoded pages given up and read again: transforms made on a page without
// pixels come out as when they were made on its pixels, a rotated page
// evicted under a small memory limit comes back rotated, and an animation
// played loop after loop holds the same memory in every loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BudgetFixture.h"
#include "FakeLibrary.h"
#include "document/KezDocument.h"
#include "document/KezDocumentPage.h"
#include "document/KezRenderer.h"
#include "document/PageMemoryBudget.h"
#include "thread/MutexGuard.h"

namespace {

constexpr int64_t kMB = 1024 * 1024;

// The page's pixel values row by row, without the rows' padding (which the
// fake library fills and the transforms clear).
std::vector<uint64_t> pixelsOf(KezDocumentPage& page) {
    MutexGuard guard(page.mutex());
    const unsigned char* p = page.pixelData();
    if (!p)
        return {};
    const int bpp = page.bitsPerPixel();
    std::vector<uint64_t> values;
    for (int y = 0; y < page.height(); ++y) {
        const unsigned char* row = p + static_cast<size_t>(y) * page.bytesPerRow();
        for (int x = 0; x < page.width(); ++x) {
            uint64_t value = 0;
            if (bpp == 1)
                value = (row[x / 8] >> (7 - x % 8)) & 1;
            else if (bpp == 4)
                value = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
            else
                for (int b = 0; b < bpp / 8; ++b)
                    value = value << 8 | row[x * (bpp / 8) + b];
            values.push_back(value);
        }
    }
    return values;
}

// A transform step as the viewer's commands make them: an angle or a mirror mode.
struct Step {
    int angle;
    int mirror;
};

void apply(KezDocumentPage& page, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (step.angle)
            page.rotate(step.angle);
        if (step.mirror)
            page.mirror(static_cast<MirrorMode>(step.mirror));
    }
}

class EvictionTest : public BudgetFixture {
protected:
    void addFile(const std::string& name, int pages, int width, int height, int bpp) {
        addPages(name, pages, width, height, bpp);
    }
};

} // namespace

TEST_F(EvictionTest, TransformsNotedWithoutPixelsEqualThoseMadeOnThem) {
    const std::vector<std::vector<Step>> sequences = {
        {{90, 0}},
        {{270, 0}},
        {{180, 0}},
        {{0, 1}},
        {{0, 2}},
        {{0, 3}},
        {{90, 0}, {90, 0}},
        {{90, 1}},
        {{270, 2}, {0, 3}},
        {{0, 3}, {90, 0}, {0, 2}},
        {{0, 1}, {0, 2}, {0, 3}, {270, 0}, {90, 0}, {180, 0}},
        {{90, 0}, {90, 0}, {90, 0}, {90, 0}},
        {{-90, 3}, {450, 1}},
    };
    for (int bpp : {1, 4, 8, 24, 32}) {
        addFile("t.tif", 1, 7, 5, bpp);
        for (size_t s = 0; s < sequences.size(); ++s) {
            SCOPED_TRACE("depth " + std::to_string(bpp) + ", sequence " + std::to_string(s));
            KezDocumentPage eager(library), noted(library);
            eager.load("t.tif", 0, 1);
            apply(eager, sequences[s]);
            noted.load("t.tif", 0, 1);
            ASSERT_TRUE(noted.evict());
            ASSERT_FALSE(noted.hasPixels());
            apply(noted, sequences[s]);
            // The size follows the transforms before the pixels are read.
            EXPECT_EQ(noted.width(), eager.width());
            EXPECT_EQ(noted.height(), eager.height());
            EXPECT_FALSE(noted.hasPixels());
            EXPECT_EQ(pixelsOf(noted), pixelsOf(eager));
            // Evicted once more after the read, the page comes back the same.
            ASSERT_TRUE(noted.evict());
            EXPECT_EQ(pixelsOf(noted), pixelsOf(eager));
            EXPECT_EQ(noted.bitmapInfo()->cx, static_cast<ULONG>(eager.width()));
        }
    }
}

TEST_F(EvictionTest, ARotatedPageEvictedUnderASmallLimitComesBackRotated) {
    // Ten pages of 1 MB against 4.5 MB (the shown page, the one rendered
    // ahead, and the second block a quarter turn needs while the window
    // still holds them): paging through them evicts the rotated page, which
    // is read again and turned again when it returns.
    PageMemoryBudget::module().setLimit(4 * kMB + kMB / 2);
    addFile("ten.tif", 10, 512, 683, 24);
    KezDocumentPage reference(library), turnedUnread(library);
    reference.load("ten.tif", 2, 1);
    reference.rotate(90);
    const std::vector<uint64_t> rotated = pixelsOf(reference);
    turnedUnread.load("ten.tif", 8, 1);
    turnedUnread.rotate(270);
    turnedUnread.mirror(MirrorMode::FlipLeftRight);
    const std::vector<uint64_t> turned8 = pixelsOf(turnedUnread);
    reference.evict();
    turnedUnread.evict();
    {
        KezDocument document(library);
        document.open("ten.tif", nullptr);
        document.setBackgroundRenderPages(2);
        {
            // As the viewer's rotate command does it.
            MutexGuard guard(document.mutex());
            document.renderPage(2, 1.0, 1.0, 0);
            document.releasePageRender(2);
            document.rotatePage(2, 90);
            document.mirrorPage(2, MirrorMode::None);
            // A page turned before it was ever read.
            document.rotatePage(8, 270);
            document.mirrorPage(8, MirrorMode::FlipLeftRight);
        }
        for (int i = 0; i < 10; ++i) {
            MutexGuard guard(document.mutex());
            document.renderPage(i, 1.0, 1.0, 0);
            EXPECT_LE(used(), 4 * kMB + kMB / 2);
        }
        document.waitForBackgroundRender();
        EXPECT_FALSE(document.isPageRead(2));
        const int readsBefore = library.dataReads.load();
        MutexGuard guard(document.mutex());
        KezRenderer* r = document.renderPage(2, 1.0, 1.0, 0);
        EXPECT_GT(library.dataReads.load(), readsBefore);
        EXPECT_EQ(r->cache().width, 683);
        EXPECT_EQ(r->cache().height, 512);
        // At zoom 1 the render shows the page's own pixels.
        EXPECT_EQ(r->cache().pixels(), document.page(2)->pixelData());
        EXPECT_EQ(pixelsOf(*document.page(2)), rotated);
        EXPECT_EQ(pixelsOf(*document.page(8)), turned8);
        int w = 0, h = 0, b = 0;
        document.pageInfo(8, &w, &h, &b);
        EXPECT_EQ(w, 683);
    }
}

TEST_F(EvictionTest, AnAnimationPlayedLoopAfterLoopHoldsTheSameMemory) {
    // Forty frames of 64 x 48 shown at half size; each loop reads every
    // frame once more, and what is held never grows past a few frames.
    addFile("anim.gif", 40, 64, 48, 24);
    library.files["anim.gif"].delays.assign(40, 100);
    library.files["anim.gif"].readableTypes = {2};
    KezDocument document(library);
    document.open("anim.gif", nullptr);
    ASSERT_TRUE(document.isAnimation());
    document.setBackgroundRenderPages(0);
    document.setPlaying(true);
    const int64_t frame = 64 * 3 * 48;
    int64_t firstLoopPeak = 0;
    const int readsAtOpen = library.dataReads.load();
    for (int loop = 0; loop < 6; ++loop) {
        int64_t peak = 0;
        for (int i = 0; i < 40; ++i) {
            {
                MutexGuard guard(document.mutex());
                document.renderPage(i, 0.5, 0.5, 0);
            }
            document.waitForBackgroundRender();
            peak = std::max(peak, used());
            ASSERT_LE(PageMemoryBudget::module().holders(&document), 3) << loop << "/" << i;
            // The two frames that follow are ready before their turn.
            ASSERT_TRUE(document.isRendered((i + 1) % 40, 0.5, 0.5, 0)) << loop << "/" << i;
            ASSERT_TRUE(document.isRendered((i + 2) % 40, 0.5, 0.5, 0)) << loop << "/" << i;
            // Frames are read as playback reaches them, two ahead.
            if (loop == 0) {
                ASSERT_LE(library.dataReads.load() - readsAtOpen, i + 3) << i;
            }
        }
        if (loop == 0)
            firstLoopPeak = peak;
        else
            EXPECT_LE(peak, firstLoopPeak) << "loop " << loop;
        // The shown frame and the two ahead, with their half-size renders.
        EXPECT_LE(peak, 3 * frame + 3 * frame / 4) << "loop " << loop;
    }
    document.setPlaying(false);
}
