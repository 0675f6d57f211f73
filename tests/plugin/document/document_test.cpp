#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>

#include "FakeLibrary.h"
#include "RaisedCode.h"
#include "document/KezDocument.h"
#include "document/KezRenderer.h"
#include "imagelib/KezException.h"
#include "thread/EventSemaphore.h"
#include "thread/Thread.h"

namespace {

// While set, every allocation through the non-throwing operator new fails:
// the document allocates its small records that way where running out of
// memory has a defined answer.
std::atomic<bool> failNothrowNew{false};

} // namespace

// Replaces the library's non-throwing operator new for the whole test program, so the document's
// own allocations pass through it too. The throwing form is not replaced, so strings, vectors and
// the test framework still get memory while the switch is on.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failNothrowNew.load())
        return nullptr;
    try {
        // The block comes from the throwing form, so the ordinary operator delete can free it. Its
        // exception must be caught here: one leaving a noexcept function would end the program.
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

class DocumentTest : public ::testing::Test {
protected:
    // Page i is 6 + i pixels wide and 4 high, so a test can tell pages apart by width. The
    // readable list holds the type numbers that can read the file, whatever its name says. A
    // second call with the same name replaces the whole entry, including any failures set on it.
    void addFile(const std::string& name, int pages, std::vector<int> readable = {1}) {
        FakeFile file;
        for (int i = 0; i < pages; ++i)
            file.pages.push_back({6 + i, 4, 24, i});
        file.readableTypes = std::move(readable);
        library.files[name] = file;
    }
    // Documents get this by reference and are locals of the test bodies, so as a fixture member it
    // outlives them.
    FakeKezAccessor library;
};

} // namespace

// The window counts the current page and is returned as the other pages in rendering order, next
// page first, then alternating sides. Page 5 of 10 with a window of 4 gives 6, 4, 7 and the
// inclusive bounds 4 to 7. At an end the window shifts inwards: page 9 gives 8, 7, 6. It also
// shrinks to the document, so 8 pages wanted of 3 give just 1 and 2.
TEST(DocumentWindow, BackgroundWindowExamples) {
    struct Case {
        int index, pages, count;
        std::vector<int> list;
        int lo, hi;
    } cases[] = {
        {0, 4, 10, {1, 2, 3}, 0, 3}, {9, 4, 10, {8, 7, 6}, 6, 9}, {5, 4, 10, {6, 4, 7}, 4, 7},
        {5, 3, 10, {6, 4}, 4, 6},    {0, 8, 3, {1, 2}, 0, 2},     {0, 4, 1, {}, 0, 0},
        {2, 1, 10, {}, 2, 2},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that the bounds are written even when the list comes back empty,
        // as with a window of one page.
        int lo = -1, hi = -1;
        EXPECT_EQ(KezDocument::backgroundWindow(c.index, c.pages, c.count, &lo, &hi), c.list) << c.index;
        EXPECT_EQ(lo, c.lo) << c.index << "/" << c.pages;
        EXPECT_EQ(hi, c.hi) << c.index << "/" << c.pages;
    }
}

// A given word decides alone: the file is readable as type 1, yet "GIF" yields 2. A word that no
// type lists yields -1 and does not fall back to probing the file.
TEST_F(DocumentTest, IdentifyByExtensionWordIgnoresAsciiCaseAndNeedsWholeWords) {
    addFile("a.tif", 1);
    EXPECT_EQ(KezDocument::identifyFormat(library, "a.tif", "tif"), 1);
    EXPECT_EQ(KezDocument::identifyFormat(library, "a.tif", "TIFF"), 1);
    EXPECT_EQ(KezDocument::identifyFormat(library, "a.tif", "GIF"), 2);
    // "TIFX" lists "TIFFX,TI": neither a longer word nor a prefix matches.
    EXPECT_EQ(KezDocument::identifyFormat(library, "a.tif", "TIFFXX"), -1);
    EXPECT_EQ(KezDocument::identifyFormat(library, "a.tif", "TIFF"), 1);
    // Type 1 lists "TIF TIFF", which also begins with TI, so an answer of 3 proves that the whole
    // word was compared.
    EXPECT_EQ(KezDocument::identifyFormat(library, "a.tif", "TI"), 3);
    EXPECT_EQ(KezDocument::identifyFormat(library, "a.tif", "PNG"), -1);
}

// Both ways of finding a type need small allocations, and a failure in either must still close the
// file it had opened. The switch is cleared before the checks, so that it covers nothing but the
// call under test.
TEST_F(DocumentTest, IdentifyWithoutMemoryGivesUpAndClosesTheFile) {
    // One file whose name guesses the right type, one found only by probing.
    addFile("right.tif", 1, {1});
    addFile("wrongname.gif", 1, {1});
    for (const char* name : {"right.tif", "wrongname.gif"}) {
        SCOPED_TRACE(name);
        failNothrowNew = true;
        int type = KezDocument::identifyFormat(library, name, nullptr);
        failNothrowNew = false;
        EXPECT_EQ(type, -1);
        EXPECT_EQ(library.openFiles, 0);

        // Through open, the same shortage is the document's own failure, not
        // an escaping std::bad_alloc, and the document stays without pages.
        KezDocument document(library);
        failNothrowNew = true;
        int code = codeOf([&] { document.open(name, nullptr); });
        failNothrowNew = false;
        // The same code as for an unsupported format, since identification ended without a type.
        EXPECT_EQ(code, 2);
        EXPECT_EQ(library.openFiles, 0);
        EXPECT_EQ(document.pageCount(), 0);
        // With memory back, the file opens.
        EXPECT_EQ(KezDocument::identifyFormat(library, name, nullptr), 1);
        EXPECT_EQ(library.openFiles, 0);
    }
}

// The guess from the name is tried against the file and dropped if that type cannot read it; then
// the other types are probed. A missing file gives -1 like an unreadable one, without an
// exception.
TEST_F(DocumentTest, IdentifyWithoutWordGuessesThenProbes) {
    addFile("right.tif", 1, {1});
    addFile("wrongname.gif", 1, {1});
    addFile("several.xyz", 1, {0, 1, 3});
    addFile("nothing.tif", 1, {});
    EXPECT_EQ(KezDocument::identifyFormat(library, "right.tif", nullptr), 1);
    EXPECT_EQ(KezDocument::identifyFormat(library, "wrongname.gif", nullptr), 1);
    EXPECT_EQ(KezDocument::identifyFormat(library, "nothing.tif", nullptr), -1);
    // Several types read the header: the first that loads page 0 wins.
    EXPECT_EQ(KezDocument::identifyFormat(library, "several.xyz", nullptr), 0);
    // The header can still be read, but now page 0 loads with none of the three types, so reading
    // the header is not enough to win.
    library.files["several.xyz"].pages[0].failData = true;
    EXPECT_EQ(KezDocument::identifyFormat(library, "several.xyz", nullptr), -1);
    EXPECT_EQ(KezDocument::identifyFormat(library, "missing.tif", nullptr), -1);
}

TEST_F(DocumentTest, OpenReadsPageZeroAndFailuresLeaveItEmpty) {
    addFile("three.tif", 3);
    KezDocument document(library);
    const int readsBefore = library.dataReads.load();
    document.open("three.tif", "TIF");
    // Only page 0 is read whole; the others are read when needed.
    EXPECT_EQ(library.dataReads.load() - readsBefore, 1);
    EXPECT_TRUE(document.isPageRead(0));
    EXPECT_FALSE(document.isPageRead(2));
    EXPECT_TRUE(document.isOpen());
    EXPECT_EQ(document.pageCount(), 3);
    EXPECT_STREQ(document.fileName(), "three.tif");
    EXPECT_STREQ(document.formatShortName(), "TIF");
    EXPECT_STREQ(document.formatExtensions(), "TIF TIFF");
    int w = 0, h = 0, b = 0;
    document.pageInfo(2, &w, &h, &b);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(b, 24);
    // The size of a page needs its header only.
    EXPECT_EQ(library.dataReads.load() - readsBefore, 1);
    EXPECT_FALSE(document.isPageRead(2));

    std::string message;
    EXPECT_EQ(codeOf([&] { document.open("three.tif", "PNG"); }, &message), 2);
    EXPECT_EQ(message, "File format is not supported");
    EXPECT_FALSE(document.isOpen());
    EXPECT_STREQ(document.fileName(), "");

    library.files["three.tif"].imageCountResult = 7;
    EXPECT_EQ(codeOf([&] { document.open("three.tif", nullptr); }, &message), 7);
    EXPECT_EQ(message, "Can't read number of images");
    library.files["three.tif"].imageCountResult = 0;

    // A damaged later page does not stop the open; a damaged first page does.
    library.files["three.tif"].pages[1].failData = true;
    EXPECT_EQ(codeOf([&] { document.open("three.tif", nullptr); }), 0);
    EXPECT_EQ(document.pageCount(), 3);
    library.files["three.tif"].pages[0].failData = true;
    EXPECT_EQ(codeOf([&] { document.open("three.tif", nullptr); }, &message), 7);
    EXPECT_EQ(message, "Can't read data");
    EXPECT_EQ(document.pageCount(), 0);
    EXPECT_EQ(library.openFiles, 0);

    addFile("empty.tif", 0);
    document.open("empty.tif", "TIF");
    EXPECT_FALSE(document.isOpen());
    EXPECT_STREQ(document.fileName(), "");
}

// Without the entry that counts images the document cannot know about the other two pages, so it
// settles for the first instead of failing.
TEST_F(DocumentTest, LibraryWithoutImageCountOpensOnePage) {
    addFile("three.tif", 3);
    library.imageCountEntry = false;
    KezDocument document(library);
    document.open("three.tif", "TIF");
    EXPECT_EQ(document.pageCount(), 1);
}

TEST_F(DocumentTest, RangeErrorsAndBackgroundPageCount) {
    addFile("two.tif", 2);
    KezDocument document(library);
    document.open("two.tif", nullptr);
    std::string message;
    // The nearest indexes outside 0 to 1. Access to such a page raises, while isPageAvailable
    // answers false and so can be asked first.
    for (int index : {-1, 2}) {
        EXPECT_EQ(codeOf([&] { document.page(index); }, &message), 7);
        EXPECT_EQ(message, "Requested page is not available");
        EXPECT_EQ(codeOf([&] { document.renderPage(index, 1.0, 1.0, 0); }), 7);
        EXPECT_EQ(codeOf([&] { document.rotatePage(index, 90); }), 7);
        EXPECT_FALSE(document.isPageAvailable(index));
    }
    EXPECT_TRUE(document.isPageAvailable(1));
    document.setBackgroundRenderPages(3);
    // A refused number leaves the earlier 3 in force.
    EXPECT_EQ(codeOf([&] { document.setBackgroundRenderPages(-1); }, &message), 3);
    EXPECT_EQ(message, "Number of background render pages must be > 0");
    EXPECT_EQ(document.backgroundRenderPages(), 3);
    document.setBackgroundRenderPages(0);
    EXPECT_EQ(document.backgroundRenderPages(), 0);
}

TEST_F(DocumentTest, RenderingAheadKeepsOnlyTheWindowRendered) {
    addFile("ten.tif", 10);
    KezDocument document(library);
    document.open("ten.tif", nullptr);
    document.setBackgroundRenderPages(4);

    // Waits first, so that the caches are read after the background work has finished and the list
    // does not depend on timing.
    auto rendered = [&] {
        document.waitForBackgroundRender();
        std::vector<int> pages;
        for (int i = 0; i < 10; ++i)
            if (!document.renderer(i)->cache().isEmpty())
                pages.push_back(i);
        return pages;
    };
    KezRenderer* r = document.renderPage(0, 0.5, 0.5, 0);
    EXPECT_EQ(r, document.renderer(0));
    EXPECT_EQ(r->cache().width, 3);
    EXPECT_EQ(rendered(), (std::vector<int>{0, 1, 2, 3}));
    // The window moves from 0-3 to 4-7, and the four caches outside it must be dropped, or memory
    // would grow with every page visited.
    document.renderPage(5, 0.5, 0.5, 0);
    EXPECT_EQ(rendered(), (std::vector<int>{4, 5, 6, 7}));
    document.renderPage(9, 0.5, 0.5, 0);
    EXPECT_EQ(rendered(), (std::vector<int>{6, 7, 8, 9}));

    // Without background pages only the previous current renderer is detached.
    document.setBackgroundRenderPages(0);
    // Page 9 was current and loses its render; 6, 7 and 8 were rendered ahead and stay, since with
    // no window nothing clears them.
    document.renderPage(2, 0.5, 0.5, 0);
    EXPECT_EQ(rendered(), (std::vector<int>{2, 6, 7, 8}));
    EXPECT_EQ(document.renderer(9)->page(), nullptr);
}

// An unchanged pixel address shows that a repeated request does not render again.
TEST_F(DocumentTest, SameRenderAgainKeepsTheCacheAndTransformsDetachAll) {
    addFile("two.tif", 2);
    KezDocument document(library);
    document.open("two.tif", nullptr);
    document.setBackgroundRenderPages(2);
    KezRenderer* r = document.renderPage(0, 2.0, 2.0, 0);
    const unsigned char* cached = r->cache().pixels();
    EXPECT_EQ(document.renderPage(0, 2.0, 2.0, 0), r);
    EXPECT_EQ(r->cache().pixels(), cached);

    document.releasePageRender(0);
    EXPECT_EQ(r->page(), nullptr);
    document.renderPage(0, 2.0, 2.0, 0);
    document.waitForBackgroundRender();
    EXPECT_NE(document.renderer(1)->page(), nullptr);
    // Turning page 0 detaches page 1's renderer too, although that page did not change. The 6 x 4
    // page becomes 4 x 6, and the transpose below makes it 6 wide again.
    document.rotatePage(0, 90);
    EXPECT_EQ(document.renderer(0)->page(), nullptr);
    EXPECT_EQ(document.renderer(1)->page(), nullptr);
    int w = 0, h = 0, b = 0;
    document.pageInfo(0, &w, &h, &b);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 6);
    document.mirrorPage(0, MirrorMode::Transpose);
    document.pageInfo(0, &w, &h, &b);
    EXPECT_EQ(w, 6);
}

// A loop count of 0 means for ever and -1 means none is known, so the two must not be mixed up.
// Timing that is absent or cannot be read never makes open fail: the delays become 0 and the loop
// count -1, even where the file holds 0. A single timed page keeps its delay but is no animation.
TEST_F(DocumentTest, OpenKeepsDisplayTimesAndTheLoopCount) {
    struct Case {
        const char* name;
        int pages;
        std::vector<int> delays;
        int loops;
        int delayResult;
        bool entry;
        bool animation;
        std::vector<int> expectedDelays;
        int expectedLoops;
    } cases[] = {
        {"three frames", 3, {100, 0, 250}, 3, 0, true, true, {100, 0, 250}, 3},
        {"for ever", 2, {40, 40}, 0, 0, true, true, {40, 40}, 0},
        {"pages without times", 4, {}, -1, 0, true, false, {0, 0, 0, 0}, -1},
        {"one timed page", 1, {500}, -1, 0, true, false, {500}, -1},
        {"library without the entries", 2, {100, 100}, 2, 0, false, false, {0, 0}, -1},
        {"a time that cannot be read", 2, {100, 100}, 0, 7, true, false, {0, 0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addFile("anim.gif", c.pages, {2});
        library.files["anim.gif"].delays = c.delays;
        library.files["anim.gif"].loops = c.loops;
        library.files["anim.gif"].delayResult = c.delayResult;
        library.delayEntry = c.entry;
        KezDocument document(library);
        ASSERT_NO_THROW(document.open("anim.gif", nullptr));
        EXPECT_EQ(document.pageCount(), c.pages);
        EXPECT_EQ(document.isAnimation(), c.animation);
        EXPECT_EQ(document.loopCount(), c.expectedLoops);
        for (int i = 0; i < c.pages; ++i)
            EXPECT_EQ(document.pageDelay(i), c.expectedDelays[static_cast<size_t>(i)]) << i;
        // Unlike page(), an index out of range gives 0 here and raises nothing.
        EXPECT_EQ(document.pageDelay(-1), 0);
        EXPECT_EQ(document.pageDelay(c.pages), 0);
        // A still opened afterwards forgets the animation's timing.
        addFile("still.tif", 2);
        document.open("still.tif", nullptr);
        EXPECT_FALSE(document.isAnimation());
        EXPECT_EQ(document.pageDelay(0), 0);
        EXPECT_EQ(document.loopCount(), -1);
    }
}

// With no background pages set, any frame found ready beyond the shown one was rendered because of
// playing. After the last frame, 2, the next is 0.
TEST_F(DocumentTest, PlayingRendersTheNextFrameAheadAndTheFirstAfterTheLast) {
    addFile("anim.gif", 3, {2});
    library.files["anim.gif"].delays = {100, 100, 100};
    KezDocument document(library);
    document.open("anim.gif", nullptr);
    document.setBackgroundRenderPages(0);
    document.renderPage(0, 0.5, 0.5, 0);
    document.waitForBackgroundRender();
    EXPECT_TRUE(document.isRendered(0, 0.5, 0.5, 0));
    EXPECT_FALSE(document.isRendered(1, 0.5, 0.5, 0));
    // Starting to play renders the frame after the shown one.
    document.setPlaying(true);
    document.waitForBackgroundRender();
    EXPECT_TRUE(document.isRendered(1, 0.5, 0.5, 0));
    // Only at the same scale and with the same scaler.
    EXPECT_FALSE(document.isRendered(1, 0.5, 0.25, 0));
    EXPECT_FALSE(document.isRendered(1, 0.5, 0.5, 2));
    document.renderPage(1, 0.5, 0.5, 0);
    document.waitForBackgroundRender();
    EXPECT_TRUE(document.isRendered(2, 0.5, 0.5, 0));
    document.renderPage(2, 0.5, 0.5, 0);
    document.waitForBackgroundRender();
    EXPECT_TRUE(document.isRendered(0, 0.5, 0.5, 0));

    // Within a background window the next frame still comes first and the
    // first frame is kept after the last although it lies outside.
    document.setBackgroundRenderPages(2);
    document.renderPage(1, 0.5, 0.5, 0);
    // For frame 2 of 3 a window of 2 covers frames 1 and 2, so frame 0 is ready just because it
    // follows the last one.
    document.renderPage(2, 0.5, 0.5, 0);
    document.waitForBackgroundRender();
    EXPECT_TRUE(document.isRendered(0, 0.5, 0.5, 0));
    EXPECT_TRUE(document.isRendered(1, 0.5, 0.5, 0));

    // Paused, paging renders as before: nothing beyond the window.
    document.setPlaying(false);
    document.setBackgroundRenderPages(0);
    // A scale not used before, so renders left over from playing at 0.5 cannot pass for new ones.
    document.renderPage(0, 0.25, 0.25, 0);
    document.waitForBackgroundRender();
    EXPECT_FALSE(document.isRendered(1, 0.25, 0.25, 0));
    EXPECT_FALSE(document.isRendered(-1, 0.25, 0.25, 0));
    EXPECT_FALSE(document.isRendered(3, 0.25, 0.25, 0));
}

// isRendered must try the locks and not wait for them. If it waited, the test would hang, because
// the holder is told to let go after the call returns.
TEST_F(DocumentTest, RenderedFrameIsNotReadyWhileAnotherThreadHoldsItsRenderer) {
    addFile("anim.gif", 2, {2});
    library.files["anim.gif"].delays = {100, 100};
    KezDocument document(library);
    document.open("anim.gif", nullptr);
    document.setBackgroundRenderPages(2);
    document.renderPage(0, 1.0, 1.0, 0);
    document.waitForBackgroundRender();
    ASSERT_TRUE(document.isRendered(1, 1.0, 1.0, 0));
    // A worker of the plug-in's own kind holds the lock until told to let go.
    struct Holder : Thread {
        Holder() : Thread(65536) {
            // Both are made posted.
            taken.reset();
            done.reset();
        }
        // Waits before the events are destroyed, since run still uses them; the base class
        // destructor would be too late.
        ~Holder() override { waitForEndWithoutMessages(); }
        MutexSemaphore* held = nullptr;
        EventSemaphore taken, done;
        void run(void*) override {
            // The lock is taken before the event is posted, so the main thread asks while it is
            // certainly held.
            held->request();
            taken.post();
            done.waitWithoutMessages();
            held->release();
        }
    };
    // Either lock, the frame's renderer or the document itself, is enough for a "not ready". Once
    // it is released the answer is true again, so the refusal cost no render.
    for (MutexSemaphore* held : {&document.renderer(1)->mutex(), &document.mutex()}) {
        Holder holder;
        holder.held = held;
        ASSERT_TRUE(holder.start(nullptr));
        holder.taken.waitWithoutMessages();
        // Answered at once, not after the other thread lets go.
        EXPECT_FALSE(document.isRendered(1, 1.0, 1.0, 0));
        holder.done.post();
        holder.waitForEndWithoutMessages();
        EXPECT_TRUE(document.isRendered(1, 1.0, 1.0, 0));
    }
}
