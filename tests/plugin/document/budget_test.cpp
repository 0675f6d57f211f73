// The module-wide budget for page bitmaps: documents that together declare
// more than it holds give up the pixels of pages nothing shows, and are
// refused page by page with a message that names the sizes where that does
// not make room, without taking anything that is shown; what a refused or
// closed document held is given back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BudgetFixture.h"
#include "FakeLibrary.h"
#include "RaisedCode.h"
#include "document/KezDocument.h"
#include "document/KezRenderer.h"
#include "document/PageMemoryBudget.h"

namespace {

constexpr int64_t kMB = 1024 * 1024;

// Sets a limit for one test and puts the old one back.
class BudgetTest : public BudgetFixture {
protected:
    // A file of one 24-bit page of width x height (or several).
    void addFile(const std::string& name, int width, int height, int pages = 1) {
        addPages(name, pages, width, height, 24);
    }
};

} // namespace

TEST_F(BudgetTest, TenDocumentsOfLargePagesShareTheBudgetAndKeepWhatIsShown) {
    // Ten pictures of 3 MB each (1024 x 1024, 24 bits) against 10 MB. Three
    // are shown (rendered): their pixels stay, and the others are refused
    // with the sizes, since nothing idle can make room for them.
    PageMemoryBudget::module().setLimit(10 * kMB);
    addFile("large.tif", 1024, 1024);
    std::vector<std::unique_ptr<KezDocument>> documents;
    int opened = 0;
    std::vector<std::string> messages;
    for (int i = 0; i < 10; ++i) {
        documents.push_back(std::make_unique<KezDocument>(library));
        std::string message;
        int code = codeOf(
            [&] {
                documents.back()->open("large.tif", nullptr);
                documents.back()->renderPage(0, 1.0, 1.0, 0);
            },
            &message);
        if (code == 0) {
            ++opened;
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_FALSE(documents.back()->isOpen());
            messages.push_back(message);
        }
        EXPECT_LE(used(), 10 * kMB);
    }
    EXPECT_EQ(opened, 3);
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages[0],
              "The page needs 3 MB, more than the 1 MB left of the 10 MB memory limit for pages");
    EXPECT_EQ(used(), 3 * 3 * kMB);
    for (int i = 0; i < 3; ++i) {
        KezDocumentPage* page = documents[static_cast<std::size_t>(i)]->page(0);
        ASSERT_NE(page->pixelData(), nullptr);
        EXPECT_EQ(page->pixelData()[5 * fakeRowBytes(1024, 24) + 9], fakeByte(1, 5, 9));
    }
    // A page no longer shown gives way to another document's, and is read
    // again, whole, when it is asked for.
    documents[0]->releasePageRender(0);
    EXPECT_EQ(codeOf([&] { documents[5]->open("large.tif", nullptr); }), 0);
    EXPECT_EQ(used(), 3 * 3 * kMB);
    EXPECT_FALSE(documents[0]->isPageRead(0));
    KezDocumentPage* again = documents[0]->page(0);
    ASSERT_NE(again->pixelData(), nullptr);
    EXPECT_EQ(again->pixelData()[7 * fakeRowBytes(1024, 24) + 11], fakeByte(1, 7, 11));
    EXPECT_FALSE(documents[5]->isPageRead(0));
    // Closing one makes room for another.
    documents[1].reset();
    EXPECT_EQ(codeOf([&] { documents[6]->open("large.tif", nullptr); }), 0);
    EXPECT_LE(used(), 3 * 3 * kMB);
}

TEST_F(BudgetTest, AHugeDeclaredPageIsRefusedBeforeAnyAllocation) {
    // 20000 x 20000 at 24 bits asks for 1.1 GB; with a 64 MB limit the
    // refusal comes before the block is allocated or any data read.
    PageMemoryBudget::module().setLimit(64 * kMB);
    addFile("bomb.tif", 20000, 20000);
    KezDocument document(library);
    const int readsBefore = library.dataReads.load();
    std::string message;
    EXPECT_EQ(codeOf([&] { document.open("bomb.tif", nullptr); }, &message), 1);
    EXPECT_EQ(message,
              "The page needs 1145 MB, more than the 64 MB left of the 64 MB memory limit for pages");
    EXPECT_EQ(library.dataReads.load(), readsBefore);
    EXPECT_EQ(used(), 0);
}

TEST_F(BudgetTest, PagesOfAMultiPageFileOverTheLimitTakeTurns) {
    // Four pages of 1 MB against 3.5 MB: the file opens, and paging through
    // it twice reads pages again that had to give way, every one whole.
    PageMemoryBudget::module().setLimit(3 * kMB + kMB / 2);
    addFile("four.tif", 512, 683, 4); // 1536 bytes a row, 1 MB a page
    {
        KezDocument document(library);
        EXPECT_EQ(codeOf([&] { document.open("four.tif", nullptr); }), 0);
        const int readsBefore = library.dataReads.load();
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(i);
                KezRenderer* r = document.renderPage(i, 1.0, 1.0, 0);
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->cache().pixels()[100 * 1536 + 7], fakeByte(i + 1, 100, 7));
                EXPECT_LE(used(), 3 * kMB + kMB / 2);
            }
        // Four pages fit three at a time: the second round read pages again.
        EXPECT_GT(library.dataReads.load() - readsBefore, 4);
    }
    EXPECT_EQ(used(), 0);
}

TEST_F(BudgetTest, AQuarterTurnNeedsRoomForTheSecondBlock) {
    // Turning holds the old and the new block at once; without room for both
    // the turn is refused and the page stays as it was.
    addFile("page.tif", 1024, 512); // 1.5 MB
    PageMemoryBudget::module().setLimit(2 * kMB);
    KezDocument document(library);
    document.open("page.tif", nullptr);
    std::string message;
    EXPECT_EQ(codeOf([&] { document.rotatePage(0, 90); }, &message), 1);
    EXPECT_NE(message.find("memory limit"), std::string::npos) << message;
    EXPECT_EQ(document.page(0)->width(), 1024);
    EXPECT_EQ(document.page(0)->pixelData()[0], fakeByte(1, 0, 0));
    EXPECT_EQ(used(), 1024 * 3 * 512);
    // With room the turn works and holds one block again afterwards.
    PageMemoryBudget::module().setLimit(4 * kMB);
    EXPECT_EQ(codeOf([&] { document.rotatePage(0, 90); }), 0);
    EXPECT_EQ(document.page(0)->width(), 512);
    EXPECT_EQ(used(), 1024 * 3 * 512);
}

// The "memory_limit" preference is read in config/ (Preferences); what the
// budget itself takes for no limit is its default.
TEST(PageMemoryBudgetLimit, ZeroOrLessIsTheDefault) {
    PageMemoryBudget& budget = PageMemoryBudget::module();
    const int64_t before = budget.limit();
    const int64_t fallback = PageMemoryBudget::defaultLimit();
    EXPECT_GT(fallback, 0);
    budget.setLimit(3 * kMB);
    EXPECT_EQ(budget.limit(), 3 * kMB);
    budget.setLimit(0);
    EXPECT_EQ(budget.limit(), fallback);
    budget.setLimit(3 * kMB);
    budget.setLimit(-5);
    EXPECT_EQ(budget.limit(), fallback);
    budget.setLimit(before);
}

TEST_F(BudgetTest, AZoomedRenderCountsAndIsRefusedBeyondTheLimit) {
    // The page's 1.5 MB fit in 4 MB; at twice the size its scaled copy
    // (6 MB) does not, and the render fails with the reason.
    PageMemoryBudget::module().setLimit(4 * kMB);
    addFile("page.tif", 1024, 512);
    KezDocument document(library);
    document.open("page.tif", nullptr);
    std::string message;
    EXPECT_EQ(codeOf([&] { document.renderPage(0, 2.0, 2.0, 2); }, &message), 1);
    EXPECT_EQ(message, "The zoomed page needs 6 MB, more than the memory limit for pages leaves");
    EXPECT_EQ(used(), 1024 * 3 * 512);
    // Half the size fits; its bytes are held while the render is kept and
    // given back when it is dropped.
    KezRenderer* r = nullptr;
    EXPECT_EQ(codeOf([&] { r = document.renderPage(0, 0.5, 0.5, 2); }), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(used(), 1024 * 3 * 512 + 512 * 3 * 256);
    document.releasePageRender(0);
    EXPECT_EQ(used(), 1024 * 3 * 512);
}
