// Pages read when they are needed, through the real image library: a long
// file opens with its first page only, every page read later equals what a
// page read on its own gives (the eager read), the background queue reads
// ahead while pages change in both directions, the file stays readable when
// the name behind it goes, and a damaged later page fails alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../common/GreyTiff.h"
#include "RaisedCode.h"
#include "document/KezDocument.h"
#include "document/KezDocumentPage.h"
#include "document/KezRenderer.h"
#include "document/PageMemoryBudget.h"
#include "imagelib/KezAccessor.h"
#include "imagelib/KezException.h"
#include "thread/MutexGuard.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 1000;

// Sizes differ from page to page, so that a page read for another shows.
std::pair<unsigned, unsigned> pageSize(size_t page) {
    return {static_cast<unsigned>(20 + page % 7), static_cast<unsigned>(12 + page % 5)};
}

unsigned greyOf(size_t page, unsigned x, unsigned y) {
    return static_cast<unsigned>((page * 37 + x * 5 + y * 11) & 0xFF);
}

void writeLongTiff(const fs::path& path, int pages) {
    std::vector<std::pair<unsigned, unsigned>> sizes;
    for (int i = 0; i < pages; ++i)
        sizes.push_back(pageSize(static_cast<size_t>(i)));
    testfiles::writeGreyTiff(path, sizes, greyOf);
}

// The grey of (x, y), counted from the top, of 8-bit bottom-up rows.
unsigned pixelOf(const unsigned char* pixels, int width, int height, int x, int y) {
    const int row = (width * 8 + 31) / 32 * 4;
    return pixels[static_cast<size_t>(height - 1 - y) * row + x];
}

// Every pixel of the page against the file's own values.
::testing::AssertionResult holdsPage(const unsigned char* pixels, int width, int height, int page) {
    auto [w, h] = pageSize(static_cast<size_t>(page));
    if (width != static_cast<int>(w) || height != static_cast<int>(h))
        return ::testing::AssertionFailure() << "page " << page << " is " << width << "x" << height;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            if (pixelOf(pixels, width, height, static_cast<int>(x), static_cast<int>(y)) !=
                greyOf(static_cast<size_t>(page), x, y))
                return ::testing::AssertionFailure() << "page " << page << " differs at " << x << "," << y;
    return ::testing::AssertionSuccess();
}

class OnDemand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        accessor_ = new KezAccessor();
        ASSERT_TRUE(accessor_->load(KEZ_OUTPUT_DIR "/kez.so"));
        dir_ = new fs::path(fs::temp_directory_path() / ("kez_on_demand_" + std::to_string(getpid())));
        fs::create_directories(*dir_);
        writeLongTiff(*dir_ / "long.tif", kPages);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
        delete accessor_;
    }
    static fs::path path(const char* name) { return *dir_ / name; }
    static inline KezAccessor* accessor_ = nullptr;
    static inline fs::path* dir_ = nullptr;
};

TEST_F(OnDemand, EveryPageEqualsTheEagerRead) {
    KezDocument document(*accessor_);
    document.open(path("long.tif").c_str(), "TIF");
    ASSERT_EQ(document.pageCount(), kPages);
    EXPECT_TRUE(document.isPageRead(0));
    for (int i = 1; i < kPages; ++i)
        ASSERT_FALSE(document.isPageRead(i)) << i;
    // The sizes come from the headers alone.
    int w = 0, h = 0, bits = 0;
    document.pageInfo(999, &w, &h, &bits);
    EXPECT_EQ(w, static_cast<int>(pageSize(999).first));
    EXPECT_EQ(bits, 8);
    EXPECT_FALSE(document.isPageRead(999));

    for (int i = 0; i < kPages; ++i) {
        SCOPED_TRACE(i);
        KezDocumentPage eager(*accessor_);
        eager.load(path("long.tif").c_str(), i, 2);
        KezDocumentPage* page = document.page(i);
        MutexGuard guard(page->mutex());
        ASSERT_NE(page->pixelData(), nullptr);
        ASSERT_EQ(page->width(), eager.width());
        ASSERT_EQ(page->height(), eager.height());
        ASSERT_EQ(std::memcmp(page->pixelData(), eager.pixelData(),
                              static_cast<size_t>(eager.bytesPerRow()) * eager.height()),
                  0);
        ASSERT_TRUE(holdsPage(page->pixelData(), page->width(), page->height(), i));
    }
    // Pages nothing shows do not pile up: a few are kept for paging back.
    EXPECT_LE(PageMemoryBudget::module().holders(&document), KezDocument::kRetainedPages + 1);
}

TEST_F(OnDemand, PagingBothWaysWhileTheBackgroundReadsAhead) {
    KezDocument document(*accessor_);
    document.open(path("long.tif").c_str(), "TIF");
    document.setBackgroundRenderPages(6);
    std::vector<int> order;
    for (int i = 0; i < kPages; ++i)
        order.push_back(i);
    for (int i = kPages - 1; i >= 0; --i)
        order.push_back(i);
    int aheadSeen = 0;
    for (int index : order) {
        MutexGuard guard(document.mutex());
        KezRenderer* r = document.renderPage(index, 1.0, 1.0, 0);
        ASSERT_NE(r, nullptr);
        const KezRenderer::CacheDescription& cache = r->cache();
        ASSERT_TRUE(holdsPage(cache.pixels(), cache.width, cache.height, index));
        // The page after (or before) was read by the queue ahead of its turn.
        const int next = index + 1 < kPages ? index + 1 : index - 1;
        if (document.isPageRead(next))
            ++aheadSeen;
        // What is held stays near the window.
        ASSERT_LE(PageMemoryBudget::module().holders(&document), 6 + KezDocument::kRetainedPages + 1);
    }
    document.waitForBackgroundRender();
    // The queue reads while the window thread waits for nothing: most turns
    // found their neighbour read already.
    EXPECT_GT(aheadSeen, kPages / 2);
}

TEST_F(OnDemand, ExportOfPage700EqualsTheEagerRead) {
    KezDocument document(*accessor_);
    document.open(path("long.tif").c_str(), "TIF");
    const fs::path out = path("page700.tif");
    document.exportPage(out.c_str(), "", 700);
    // Only page 700 was read for it.
    EXPECT_FALSE(document.isPageRead(699));
    EXPECT_FALSE(document.isPageRead(701));
    KezDocumentPage written(*accessor_), eager(*accessor_);
    written.load(out.c_str(), 0, 2);
    eager.load(path("long.tif").c_str(), 700, 2);
    ASSERT_EQ(written.width(), eager.width());
    ASSERT_EQ(written.height(), eager.height());
    EXPECT_EQ(std::memcmp(written.pixelData(), eager.pixelData(),
                          static_cast<size_t>(eager.bytesPerRow()) * eager.height()),
              0);
    EXPECT_TRUE(holdsPage(written.pixelData(), written.width(), written.height(), 700));
}

TEST_F(OnDemand, PagesStayReadableWhenTheFileGoes) {
    // A browser may remove or replace its cached copy once the stream ends;
    // the document reads through the handle it kept.
    const fs::path copy = path("cached.tif");
    fs::copy_file(path("long.tif"), copy, fs::copy_options::overwrite_existing);
    KezDocument document(*accessor_);
    document.open(copy.c_str(), "TIF");
    fs::remove(copy);
    writeLongTiff(copy, 3); // another file under the same name
    for (int index : {500, 999, 1}) {
        MutexGuard guard(document.mutex());
        KezRenderer* r = document.renderPage(index, 1.0, 1.0, 0);
        EXPECT_TRUE(holdsPage(r->cache().pixels(), r->cache().width, r->cache().height, index));
    }
    fs::remove(copy);
}

TEST_F(OnDemand, ADamagedLaterPageFailsAloneWithTheLibrarysCode) {
    // Three pages; the second's strip lies past the end of the file.
    const fs::path damaged = path("damaged.tif");
    writeLongTiff(damaged, 3);
    std::string bytes;
    {
        std::ifstream in(damaged, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto read32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    const uint32_t second = read32(2 + 9 * 12 + read32(4));
    const uint32_t far = 0x7FFFFF00;
    // Entry 5 of the directory is the strip offset; its value follows tag, type and count.
    std::memcpy(bytes.data() + second + 2 + 5 * 12 + 8, &far, 4);
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;

    KezDocument document(*accessor_);
    ASSERT_EQ(codeOf([&] { document.open(damaged.c_str(), "TIF"); }), 0);
    ASSERT_EQ(document.pageCount(), 3);
    std::string message;
    EXPECT_EQ(document.pageFailure(1, &message), 0);
    const int code = codeOf([&] { document.renderPage(1, 1.0, 1.0, 0); });
    EXPECT_NE(code, 0);
    // The render raises what the read of the page raised.
    EXPECT_EQ(document.pageFailure(1, &message), code);
    EXPECT_EQ(message, "Can't read data");
    for (int index : {2, 0}) {
        MutexGuard guard(document.mutex());
        KezRenderer* r = document.renderPage(index, 1.0, 1.0, 0);
        EXPECT_TRUE(holdsPage(r->cache().pixels(), r->cache().width, r->cache().height, index));
    }
    // The damaged page is not read again each time it is asked for.
    EXPECT_EQ(codeOf([&] { document.renderPage(1, 1.0, 1.0, 0); }), code);

    // A damaged first page still fails the open.
    std::memcpy(bytes.data() + read32(4) + 2 + 5 * 12 + 8, &far, 4);
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_NE(codeOf([&] { document.open(damaged.c_str(), "TIF"); }), 0);
    EXPECT_FALSE(document.isOpen());
}

TEST_F(OnDemand, ReopeningWhileTheQueueReadsAhead) {
    // One thread pages with a wide window, so that the queue is reading
    // pages through the document's handle, while another opens the file
    // anew as a browser does that sends a second stream. Run under the
    // thread sanitizer, this finds a handle used by two threads at once.
    KezDocument document(*accessor_);
    document.open(path("long.tif").c_str(), "TIF");
    document.setBackgroundRenderPages(8);
    std::atomic<bool> done{false};
    std::atomic<int> misfits{0}, renders{0}, opens{0};
    std::thread pager([&] {
        std::mt19937 random(5);
        while (!done) {
            const int index = static_cast<int>(random() % kPages);
            try {
                MutexGuard guard(document.mutex());
                KezRenderer* r = document.renderPage(index, 1.0, 1.0, 0);
                if (!holdsPage(r->cache().pixels(), r->cache().width, r->cache().height, index))
                    ++misfits;
                ++renders;
            } catch (const KezException& e) {
                // Between an open's clearing and its end there are no pages.
                if (e.code() != 7)
                    ++misfits;
            }
        }
    });
    for (int round = 0; round < 20; ++round) {
        document.open(path("long.tif").c_str(), "TIF");
        ++opens;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
    pager.join();
    EXPECT_EQ(misfits.load(), 0);
    EXPECT_GT(renders.load(), 0);
    EXPECT_EQ(opens.load(), 20);
}

} // namespace
