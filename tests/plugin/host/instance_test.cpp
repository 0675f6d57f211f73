// The plug-in instance operations called the way a browser calls them, with a
// browser table whose allocator the tests watch, an image library in memory
// and real windows on a headless desktop.
#include <gtest/gtest.h>
#include <npupp.h>
#include <os2.h>
#include <os2/pmauto.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestLibrary.h"
#include "WindowHarness.h"
#include "config/ConfigHandler.h"
#include "document/KezDocument.h"
#include "document/PageMemoryBudget.h"
#include "host/BrowserFunctions.h"
#include "host/ModuleInit.h"
#include "host/PluginInstance.h"
#include "host/PluginOperations.h"
#include "resources/ViewerResourceIds.h"
#include "viewer/KezBitmapViewer.h"

extern "C" {
NPError NP_Initialize(NPNetscapeFuncs* browser);
NPError NP_Shutdown(void);
extern const RESOURCEDIRECTORY _Resource_Directory;
}

namespace {

// The browser's allocator: counts blocks and can refuse.
struct BrowserMemory {
    // Blocks handed out and not yet returned. memFree looks each address up here, and TearDown
    // expects the set to be empty.
    std::set<void*> live;
    int allocations = 0;
    int frees = 0;
    bool refuse = false;
};
// The browser table holds plain function pointers without a context argument, so the allocator's
// state has to be global. SetUp replaces it with a fresh value for each test.
BrowserMemory gMemory;

// A refused request leaves the counters and the live set alone, so allocations counts granted
// blocks.
void* memAlloc(uint32_t size) {
    if (gMemory.refuse)
        return nullptr;
    void* block = std::malloc(size);
    // Garbage in a fresh block shows fields the plug-in forgot to set.
    std::memset(block, 0xA5, size);
    gMemory.live.insert(block);
    ++gMemory.allocations;
    return block;
}

// ASSERT_EQ returns from this function when it fails, so a foreign block, or one freed for the
// second time, is reported and never reaches std::free.
void memFree(void* block) {
    ASSERT_EQ(gMemory.live.count(block), 1u) << "freed a block the browser did not hand out";
    gMemory.live.erase(block);
    ++gMemory.frees;
    std::free(block);
}

// Records the resize messages that reach a viewer's client.
struct ResizeRecorder {
    // A window procedure gets no pointer of the test's own, so this state is static and serves one
    // subclassed window at a time. The test stores the former procedure here before any queued
    // message is processed.
    static inline PFNWP original = nullptr;
    static inline std::vector<ULONG> seen;
    // Each message is passed on, UM_RESIZEFRAME included, so the viewer still resizes its frame
    // while the sizes are being recorded.
    static MRESULT EXPENTRY proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        if (msg == UM_RESIZEFRAME)
            seen.push_back(ULONGFROMMP(mp2));
        return original(hwnd, msg, mp1, mp2);
    }
};

// Each test gets a freshly initialised plug-in with the in-memory library and its own preferences.
// Calls follow the browser's order: NP_Initialize, NPP_New through create(), the instance calls,
// NPP_Destroy and NP_Shutdown.
class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails at once if the test program was linked with an empty resource table.
        ASSERT_GT(_Resource_Directory.cEntries, 0u);
        gMemory = BrowserMemory{};
        std::memset(&browser_, 0, sizeof browser_);
        browser_.size = sizeof browser_;
        // With this version NPP_Print draws nothing, as
        // OlderBrowserGetsNothingDrawnButTheStateKept shows; the other printing tests raise it to
        // 0x000C.
        browser_.version = 0x000B;
        browser_.memalloc = memAlloc;
        browser_.memfree = memFree;
        ASSERT_EQ(NP_Initialize(&browser_), NPERR_NO_ERROR);
        // The last list holds the number of the reader that accepts the content: 2 comes out as
        // PNG and 1 as GIF in the tests below. The third number of a page selects the pattern that
        // testPixel computes.
        library_.files["picture.png"] = TestFile{{TestPage{40, 30, 5}}, {2}};
        library_.files["picture.gif"] = TestFile{{TestPage{40, 30, 6}}, {1}};
        // The path does not exist and load() is not called, so a test sees the built-in values
        // plus whatever it sets itself.
        preferences_ = std::make_unique<ConfigHandler>("/nonexistent/npkez.cfg");
        // The fixture goes on owning both objects, so TearDown takes the pointers out of the
        // module again before the members are destroyed.
        replaceModuleObjects(&library_, preferences_.get());
        instance_.pdata = nullptr;
        instance_.ndata = nullptr;
    }
    // The order matters: the instance goes before the parent windows that hold its frame, then the
    // module objects and the plug-in itself. A test that has already destroyed its instance left
    // pdata null, and the first step is skipped.
    void TearDown() override {
        if (instance_.pdata)
            NPP_Destroy(&instance_, nullptr);
        for (HWND parent : parents_)
            WinDestroyWindow(parent);
        WindowHarness::settle();
        replaceModuleObjects(nullptr, nullptr);
        NP_Shutdown();
        // Checked after NP_Shutdown, so that blocks returned as late as the shutdown are not taken
        // for leaks.
        EXPECT_TRUE(gMemory.live.empty()) << "the browser's memory was not all returned";
    }

    // Null while the instance has no record, so tests assert the result of create() before they
    // use it.
    PluginInstance* record() { return static_cast<PluginInstance*>(instance_.pdata); }

    NPError create(const char* type, uint16_t mode = NP_EMBED) {
        // The zero count and null arrays stand for a page element without attributes, and the last
        // null means no saved data.
        return NPP_New(const_cast<char*>(type), &instance_, mode, 0, nullptr, nullptr, nullptr);
    }

    // The record stores the address of the NPWindow it is given, not only the handle, so the tests
    // keep each one in a named variable and compare record()->window with its address.
    NPWindow windowOf(HWND parent, uint32_t cx, uint32_t cy) {
        NPWindow window{};
        window.window = reinterpret_cast<void*>(static_cast<uintptr_t>(parent));
        window.width = cx;
        window.height = cy;
        return window;
    }

    HWND makeParent() {
        // The window is destroyed in TearDown, after the instance, so a test must not destroy it
        // itself.
        HWND parent = harness().makeParent(500, 400);
        parents_.push_back(parent);
        return parent;
    }

    NPNetscapeFuncs browser_{};
    NPP_t instance_{};
    TestLibrary library_;
    std::unique_ptr<ConfigHandler> preferences_;
    std::vector<HWND> parents_;
};

TEST_F(Instance, NewMatchesTheMimeTypeExactly) {
    ASSERT_EQ(create("image/bmp"), NPERR_NO_ERROR);
    ASSERT_NE(record(), nullptr);
    // The block came from memAlloc filled with 0xA5, so the zeros and nulls checked here prove
    // that NPP_New sets these fields itself.
    EXPECT_EQ(record()->mimeIndex, 0);
    EXPECT_EQ(record()->mode, NP_EMBED);
    EXPECT_EQ(record()->window, nullptr);
    EXPECT_EQ(record()->hwnd, 0u);
    EXPECT_EQ(record()->bytesReceived, 0);
    EXPECT_EQ(record()->bytesExpected, 0);
    EXPECT_NE(record()->document, nullptr);
    EXPECT_NE(record()->viewer, nullptr);
    // The record is the one block taken from the browser; the document and the viewer do not show
    // up in this allocator's count.
    EXPECT_EQ(gMemory.allocations, 1);
    ASSERT_EQ(NPP_Destroy(&instance_, nullptr), NPERR_NO_ERROR);

    // The match is case-sensitive, takes no parameters after the type and has no default for
    // unknown or empty types. pdata must stay null after a refusal, because TearDown would
    // otherwise pass it to NPP_Destroy.
    for (const char* type : {"IMAGE/BMP", "image/bmp; charset=binary", "image/unknown", ""}) {
        instance_.pdata = nullptr;
        EXPECT_EQ(create(type), NPERR_INVALID_INSTANCE_ERROR) << type;
        EXPECT_EQ(instance_.pdata, nullptr) << type;
    }
    EXPECT_EQ(NPP_New(nullptr, &instance_, NP_EMBED, 0, nullptr, nullptr, nullptr),
              NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(NPP_New(const_cast<char*>("image/bmp"), nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr),
              NPERR_INVALID_INSTANCE_ERROR);
}

TEST_F(Instance, NewReportsARefusedAllocation) {
    // Set after SetUp has run, so NP_Initialize was not affected and the first block refused is
    // the record's.
    gMemory.refuse = true;
    EXPECT_EQ(create("image/bmp"), NPERR_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(instance_.pdata, nullptr);
}

TEST_F(Instance, ViewerThatCannotBeBuiltLeavesTheRecordForDestroy) {
    // A value of -1 makes building the viewer fail after the record was allocated. NPP_New then
    // returns an error but leaves pdata set, and NPP_Destroy must cope with null document and
    // viewer and give the block back.
    preferences_->setValue("progressive_render_pages", "-1");
    EXPECT_EQ(create("image/bmp"), NPERR_OUT_OF_MEMORY_ERROR);
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->document, nullptr);
    EXPECT_EQ(record()->viewer, nullptr);
    EXPECT_EQ(NPP_Destroy(&instance_, nullptr), NPERR_NO_ERROR);
    EXPECT_EQ(instance_.pdata, nullptr);
    EXPECT_EQ(gMemory.frees, 1);
}

TEST_F(Instance, DestroyTwiceFindsNoRecordTheSecondTime) {
    ASSERT_EQ(create("image/bmp"), NPERR_NO_ERROR);
    // An arbitrary address that is only compared, never read: it shows that NPP_Destroy leaves the
    // caller's saved-data pointer as it was.
    NPSavedData* saved = reinterpret_cast<NPSavedData*>(0x1234);
    EXPECT_EQ(NPP_Destroy(&instance_, &saved), NPERR_NO_ERROR);
    EXPECT_EQ(saved, reinterpret_cast<NPSavedData*>(0x1234));
    EXPECT_EQ(instance_.pdata, nullptr);
    // An instance without a record is no error, and the count of one free shows that the block was
    // not returned twice. A null instance, in contrast, is reported as invalid.
    EXPECT_EQ(NPP_Destroy(&instance_, nullptr), NPERR_NO_ERROR);
    EXPECT_EQ(gMemory.frees, 1);
    EXPECT_EQ(NPP_Destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
}

TEST_F(Instance, SetWindowChecksItsArguments) {
    EXPECT_EQ(NPP_SetWindow(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    // A valid window for an instance without a record gives the generic error, while the null
    // instance above gives the invalid-instance one.
    NPWindow window = windowOf(makeParent(), 300, 200);
    EXPECT_EQ(NPP_SetWindow(&instance_, &window), NPERR_GENERIC_ERROR); // no record yet
    ASSERT_EQ(create("image/bmp"), NPERR_NO_ERROR);
    // A null window structure is refused before anything is attached, so the record keeps its null
    // window and zero handle.
    EXPECT_EQ(NPP_SetWindow(&instance_, nullptr), NPERR_GENERIC_ERROR);
    EXPECT_EQ(record()->window, nullptr);
    EXPECT_EQ(record()->hwnd, 0u);
    EXPECT_EQ(record()->viewer->frame(), 0u);
}

TEST_F(Instance, SameWindowAgainPostsAResizeInsteadOfANewFrame) {
    ASSERT_EQ(create("image/bmp", NP_FULL), NPERR_NO_ERROR);
    HWND parent = makeParent();
    NPWindow first = windowOf(parent, 300, 200);
    ASSERT_EQ(NPP_SetWindow(&instance_, &first), NPERR_NO_ERROR);
    KezBitmapViewer* viewer = record()->viewer.get();
    HWND frame = viewer->frame();
    ASSERT_NE(frame, 0u);
    EXPECT_TRUE(viewer->isFullPage());
    EXPECT_EQ(record()->window, &first);
    EXPECT_EQ(record()->hwnd, parent);
    SWP swp{};
    WinQueryWindowPos(frame, &swp);
    EXPECT_EQ(swp.cx, 300);
    EXPECT_EQ(swp.cy, 200);

    ResizeRecorder::seen.clear();
    // The client window is subclassed because the resize message is addressed to it. The former
    // procedure has to be stored before the queue runs, since proc calls it for each message.
    ResizeRecorder::original = WinSubclassWindow(viewer->client(), ResizeRecorder::proc);
    // The structure is a different one but carries the same handle. The handle decides: the frame
    // is kept and the record goes on pointing to first.
    NPWindow second = windowOf(parent, 400, 250);
    ASSERT_EQ(NPP_SetWindow(&instance_, &second), NPERR_NO_ERROR);
    // Posted, not sent: nothing has arrived before the queue runs.
    EXPECT_TRUE(ResizeRecorder::seen.empty());
    EXPECT_EQ(record()->window, &first);
    harness().pump();
    WindowHarness::settle();
    ASSERT_EQ(ResizeRecorder::seen.size(), 1u);
    // The second parameter packs the height into the high word and the width into the low word:
    // 250 * 65536 + 400 = 16384400.
    EXPECT_EQ(ResizeRecorder::seen[0], (250u << 16) | 400u);
    EXPECT_EQ(viewer->frame(), frame);
    WinQueryWindowPos(frame, &swp);
    EXPECT_EQ(swp.x, 0);
    EXPECT_EQ(swp.y, 0);
    EXPECT_EQ(swp.cx, 400);
    EXPECT_EQ(swp.cy, 250);
}

TEST_F(Instance, NewWindowHandleReattachesAndHandleZeroDetaches) {
    ASSERT_EQ(create("image/bmp"), NPERR_NO_ERROR);
    NPWindow first = windowOf(makeParent(), 300, 200);
    ASSERT_EQ(NPP_SetWindow(&instance_, &first), NPERR_NO_ERROR);
    // Read before the second NPP_SetWindow, because that call destroys this frame and the viewer
    // then reports the new one.
    HWND oldFrame = record()->viewer->frame();
    EXPECT_FALSE(record()->viewer->isFullPage());
    HWND other = makeParent();
    NPWindow second = windowOf(other, 120, 80);
    ASSERT_EQ(NPP_SetWindow(&instance_, &second), NPERR_NO_ERROR);
    EXPECT_FALSE(WinIsWindow(harness().hab(), oldFrame));
    EXPECT_EQ(WinQueryWindow(record()->viewer->frame(), QW_PARENT), other);
    EXPECT_EQ(record()->window, &second);
    // Handle zero takes the frame away but keeps the record and its viewer, which can still be
    // asked for its state afterwards.
    NPWindow none = windowOf(0, 10, 10);
    ASSERT_EQ(NPP_SetWindow(&instance_, &none), NPERR_NO_ERROR);
    EXPECT_EQ(record()->viewer->frame(), 0u);
    EXPECT_EQ(record()->hwnd, 0u);
}

TEST_F(Instance, WritesCountBytesAndTheViewerClampsToTheLength) {
    ASSERT_EQ(create("image/bmp"), NPERR_NO_ERROR);
    NPWindow window = windowOf(makeParent(), 300, 200);
    ASSERT_EQ(NPP_SetWindow(&instance_, &window), NPERR_NO_ERROR);
    NPStream stream{};
    stream.end = 300;
    uint16_t type = 0;
    ASSERT_EQ(NPP_NewStream(&instance_, const_cast<char*>("image/bmp"), &stream, 0, &type), NPERR_NO_ERROR);
    // Asking for NP_ASFILE makes the browser deliver the finished file through NPP_StreamAsFile;
    // the blocks written before that serve to show progress.
    EXPECT_EQ(type, NP_ASFILE);
    EXPECT_EQ(record()->bytesExpected, 300);
    EXPECT_EQ(NPP_WriteReady(&instance_, &stream), 0x0FFFFFFF);
    char data[200] = {};
    struct Step {
        // The record adds up what really arrives, 100 + 200 + 50 = 350, while the viewer stops at
        // the announced 300, so progress does not pass 100%.
        int32_t length, received, shown;
    } steps[] = {{100, 100, 100}, {200, 300, 300}, {50, 350, 300}};
    for (const Step& s : steps) {
        EXPECT_EQ(NPP_Write(&instance_, &stream, 0, s.length, data), s.length);
        EXPECT_EQ(record()->bytesReceived, s.received);
        EXPECT_EQ(record()->viewer->bytesLoaded(), s.shown);
        EXPECT_EQ(record()->viewer->bytesTotal(), 300);
    }
    // Counting saturates instead of wrapping past 2 GiB.
    record()->bytesReceived = INT32_MAX - 10;
    // Ten below the maximum plus 100 would overflow a signed 32-bit integer, so the count has to
    // stop at INT32_MAX. The full length is still reported as consumed.
    EXPECT_EQ(NPP_Write(&instance_, &stream, 0, 100, data), 100);
    EXPECT_EQ(record()->bytesReceived, INT32_MAX);
    // stream.end is unsigned, and 0xF0000000 is above INT32_MAX. Converted directly it would
    // become a negative length, so it is cut to the maximum.
    stream.end = 0xF0000000u;
    ASSERT_EQ(NPP_NewStream(&instance_, const_cast<char*>("image/bmp"), &stream, 0, &type), NPERR_NO_ERROR);
    EXPECT_EQ(record()->bytesExpected, INT32_MAX);
    // A new stream starts counting again.
    ASSERT_EQ(NPP_NewStream(&instance_, const_cast<char*>("image/bmp"), &stream, 0, &type), NPERR_NO_ERROR);
    EXPECT_EQ(record()->bytesReceived, 0);
    EXPECT_EQ(record()->viewer->bytesLoaded(), 0);
    // Without an instance the data still counts as consumed: the return value is the 17 bytes
    // offered, not a negative number, which would tell the browser that the write failed.
    EXPECT_EQ(NPP_Write(nullptr, &stream, 0, 17, data), 17);
    EXPECT_EQ(NPP_DestroyStream(&instance_, &stream, NPRES_DONE), NPERR_NO_ERROR);
    EXPECT_EQ(NPP_DestroyStream(nullptr, &stream, NPRES_DONE), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(NPP_NewStream(nullptr, nullptr, &stream, 0, &type), NPERR_INVALID_INSTANCE_ERROR);
}

TEST_F(Instance, FileServedUnderTheWrongTypeIsOpenedAgainWithoutTheHint) {
    // A PNG file served as image/gif: the GIF reader refuses it.
    ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
    NPStream stream{};
    NPP_StreamAsFile(&instance_, &stream, "picture.png");
    // One page in PNG format proves the second attempt: the GIF hint from the served type fails,
    // and the open without a hint picks its reader by content.
    ASSERT_EQ(record()->document->pageCount(), 1);
    EXPECT_STREQ(record()->document->formatShortName(), "PNG");
}

// The open by the served type fails, and so does the retry by content: the
// viewer shows the first reason when its reader gave a clear one, the
// retry's otherwise.
// A refusal of the plug-in's own (here the memory limit for pages) shows its
// own text, not the library's text for its code.
TEST_F(Instance, AnOwnRefusalShowsItsOwnText) {
    // Gives code 1 a text of its own, so that a message taken from the library would be told apart
    // from the refusal's own wording.
    library_.errorTexts = {{1, "library out of memory"}};
    // The page has 16,000,000 pixels. Even at one bit each that is 2,000,000 bytes, more than the
    // limit of 1 << 20 = 1,048,576 set below.
    library_.files["huge.gif"] = TestFile{{TestPage{4000, 4000, 7}}, {0}};
    PageMemoryBudget& budget = PageMemoryBudget::module();
    // The budget belongs to the whole module and outlives this test, so the old limit is kept and
    // put back right after the load, before a check can fail.
    const int64_t limit = budget.limit();
    budget.setLimit(1 << 20);
    ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
    NPStream stream{};
    NPP_StreamAsFile(&instance_, &stream, "huge.gif");
    budget.setLimit(limit);
    EXPECT_EQ(record()->document->pageCount(), 0);
    const std::string shown = record()->viewer->failureMessage();
    // rfind with position 0 looks at the start alone, so this tests for a prefix; the size in the
    // middle of the text is left open.
    EXPECT_EQ(shown.rfind("Cannot show this file: The page needs ", 0), 0u) << shown;
    EXPECT_NE(shown.find("memory limit for pages"), std::string::npos) << shown;
    NPP_Destroy(&instance_, nullptr);
}

TEST_F(Instance, AClearFirstReasonIsShownRatherThanTheRetrys) {
    // Each code has a text of its own, so the message shown tells which attempt it came from: 13
    // and 10 belong to the GIF reader, while "Cannot read file" comes from the retry.
    library_.errorTexts = {{13, "Image too large"}, {7, "Cannot read file"}, {10, "Not a GIF"}};
    struct Case {
        const char* title;
        int gifCode; // what the GIF reader (the served type) says
        const char* message;
    } cases[] = {
        {"too large", 13, "Cannot show this file: Image too large"},
        // Not a GIF at all: the retry's reader knows better.
        {"not of the type", 10, "Cannot show this file: Cannot read file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // By content the BMP reader takes the file, then cannot read its
        // pixels.
        library_.files["big.gif"] = TestFile{{TestPage{40, 30, 7, true}}, {0}};
        // The error is tied to reader 1, the GIF one, so the open with the hint fails at the
        // header while the retry through reader 0 gets as far as the pixels.
        library_.headerErrors["big.gif"] = {{1, c.gifCode}};
        ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
        NPStream stream{};
        NPP_StreamAsFile(&instance_, &stream, "big.gif");
        EXPECT_EQ(record()->document->pageCount(), 0);
        EXPECT_EQ(record()->viewer->failureMessage(), c.message);
        // Clears pdata, so that the next pass creates its instance from a clean start and the
        // previous record is returned.
        NPP_Destroy(&instance_, nullptr);
    }
}

TEST_F(Instance, FileOfItsTypeOpensWithTheHint) {
    ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
    NPStream stream{};
    NPP_StreamAsFile(&instance_, &stream, "picture.gif");
    ASSERT_EQ(record()->document->pageCount(), 1);
    EXPECT_STREQ(record()->document->formatShortName(), "GIF");
}

TEST_F(Instance, MissingFileNameOpensNothingAndStillRepaints) {
    ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
    NPWindow window = windowOf(makeParent(), 200, 100);
    ASSERT_EQ(NPP_SetWindow(&instance_, &window), NPERR_NO_ERROR);
    // Pending painting must be finished first. An area still waiting from the window's creation
    // would make the last check pass without any repaint being asked for; the expectation on
    // WinQueryUpdateRect below confirms that none is left.
    WindowHarness::settle();
    record()->viewer->waitForPaint();
    RECTL update{};
    EXPECT_FALSE(WinQueryUpdateRect(record()->viewer->client(), &update));
    NPStream stream{};
    NPP_StreamAsFile(&instance_, &stream, nullptr);
    // No file name means that the library is not even asked, neither with the hint nor without it.
    EXPECT_EQ(library_.opens, 0);
    EXPECT_EQ(record()->document->pageCount(), 0);
    EXPECT_TRUE(WinQueryUpdateRect(record()->viewer->client(), &update));
    NPP_StreamAsFile(nullptr, &stream, "picture.gif");
}

TEST_F(Instance, UnreadableFileLeavesAnEmptyDocument) {
    ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
    NPStream stream{};
    // The name is not among library_.files, so both the open by type and the one by content fail;
    // the document stays in place with zero pages.
    NPP_StreamAsFile(&instance_, &stream, "missing.gif");
    EXPECT_EQ(record()->document->pageCount(), 0);
}

// What the browser's status line was told, in order.
std::vector<std::string> gStatus;
// A null text is recorded as "(null)", because building a std::string from a null pointer is
// undefined.
void recordStatus(NPP, const char* text) {
    gStatus.push_back(text ? text : "(null)");
}

TEST_F(Instance, TheViewerLearnsWhyNothingCanBeShown) {
    struct Case {
        const char* title;
        const char* file; // null: no file came
        NPReason reason;  // how the stream ended
        KezBitmapViewer::LoadFailure kind;
        const char* message;
    } cases[] = {
        {"no file", nullptr, NPRES_NETWORK_ERR, KezBitmapViewer::DownloadFailure, "Download failed"},
        {"broken off", "", NPRES_USER_BREAK, KezBitmapViewer::DownloadFailure, "Download failed"},
        // The library's text for the document's code.
        {"unreadable", "missing.gif", NPRES_DONE, KezBitmapViewer::FileFailure,
         "Cannot show this file: test library error"},
        {"shown", "picture.gif", NPRES_DONE, KezBitmapViewer::NoFailure, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
        NPStream stream{};
        // The status line uses the last part of the path without the query, so this address is
        // shown as "photo.gif".
        stream.url = "http://example.org/pictures/photo.gif?size=2";
        stream.end = 1000;
        uint16_t type = 0;
        ASSERT_EQ(NPP_NewStream(&instance_, const_cast<char*>("image/gif"), &stream, false, &type),
                  NPERR_NO_ERROR);
        EXPECT_EQ(record()->viewer->loadFailure(), KezBitmapViewer::NoFailure);
        // A null name is passed on as the browser would pass it. An empty string means that the
        // call is left out altogether, so the viewer can learn of the broken download from
        // NPP_DestroyStream alone.
        if (!c.file || *c.file)
            NPP_StreamAsFile(&instance_, &stream, c.file);
        // Comes last, as in a browser. Ending with NPRES_DONE must not wipe out a file failure
        // that NPP_StreamAsFile has already reported.
        NPP_DestroyStream(&instance_, &stream, c.reason);
        EXPECT_EQ(record()->viewer->loadFailure(), c.kind);
        EXPECT_EQ(record()->viewer->failureMessage(), c.message);
        // A failure replaces the zoom in the status text. For the file that opens, its single page
        // is not numbered, unlike the "page 1 of 4" of the next test.
        if (c.kind != KezBitmapViewer::NoFailure)
            EXPECT_EQ(record()->viewer->statusText(), std::string("photo.gif - ") + c.message);
        else
            EXPECT_EQ(record()->viewer->statusText(), "photo.gif - 100%");
        NPP_Destroy(&instance_, nullptr);
    }
}

TEST_F(Instance, StatusGoesToTheBrowserWhenItChanges) {
    browser_.status = recordStatus;
    // SetUp initialised the plug-in with a null status function, so the changed table is handed
    // over once more.
    ASSERT_EQ(NP_Initialize(&browser_), NPERR_NO_ERROR);
    gStatus.clear();
    library_.files["four.gif"] =
        TestFile{{TestPage{40, 30, 1}, TestPage{40, 30, 2}, TestPage{40, 30, 3}, TestPage{40, 30, 4}}, {1}};
    ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
    // The window is twice as wide as the 40 x 30 pages and just as high, which is where 200% x
    // 100% comes from.
    NPWindow window = windowOf(makeParent(), 80, 30);
    ASSERT_EQ(NPP_SetWindow(&instance_, &window), NPERR_NO_ERROR);
    NPStream stream{};
    stream.url = "four.gif";
    stream.end = 200;
    uint16_t type = 0;
    ASSERT_EQ(NPP_NewStream(&instance_, const_cast<char*>("image/gif"), &stream, false, &type),
              NPERR_NO_ERROR);
    // Progress depends on the lengths alone, so no data is needed: 100 of 200 bytes give 50%, and
    // the next 100 give 100%.
    NPP_Write(&instance_, &stream, 0, 100, nullptr);
    NPP_Write(&instance_, &stream, 100, 100, nullptr);
    NPP_StreamAsFile(&instance_, &stream, "four.gif");
    // The first page has to be painted and reported before the command below turns to the next;
    // otherwise its text could be missing from the record.
    WindowHarness::settle();
    record()->viewer->waitForPaint();
    WinSendMsg(record()->viewer->client(), WM_COMMAND, MPFROMSHORT(CMD_NEXT_PAGE), MPVOID); // next page
    WindowHarness::settle();
    record()->viewer->waitForPaint();
    // Each text once, in order; embedded, the page is stretched 2 x 1.
    std::vector<std::string> want{"four.gif - loading 0%", "four.gif - loading 50%",
                                  "four.gif - loading 100%", "four.gif - page 1 of 4 - 200% x 100%",
                                  "four.gif - page 2 of 4 - 200% x 100%"};
    // Adjacent repeats are folded here so that a wrong order and a repeated text fail separately:
    // the first expectation compares the sequence, the second finds repeats by the difference in
    // length.
    std::vector<std::string> seen;
    for (const auto& text : gStatus)
        if (seen.empty() || seen.back() != text)
            seen.push_back(text);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(seen.size(), gStatus.size()) << "a text was repeated";
}

// ---- Printing --------------------------------------------------------------

class Printing : public Instance {
protected:
    void SetUp() override {
        Instance::SetUp();
        // The page is 1000 pels high. The expected positions below turn a distance from the top
        // into a bottom-up coordinate by subtracting it from 1000.
        hdc_ = PltCreatePrinterDC(1000, 1000, 96);
        ASSERT_NE(hdc_, 0u);
        // A size of zero makes the presentation space take the device's own size, and GPIA_ASSOC
        // ties it to the device context as it is created.
        SIZEL size{0, 0};
        hps_ = GpiCreatePS(harness().hab(), hdc_, &size, PU_PELS | GPIA_ASSOC);
        ASSERT_NE(hps_, 0u);
    }
    void TearDown() override {
        // The presentation space is tied to the device context, so it goes first, and the context
        // is closed after it.
        GpiDestroyPS(hps_);
        DevCloseDC(hdc_);
        Instance::TearDown();
    }
    // Changing the field alone is not relied on: the table is passed to NP_Initialize again,
    // before the instance is created.
    void browserVersion(uint16_t version) {
        browser_.version = version;
        ASSERT_EQ(NP_Initialize(&browser_), NPERR_NO_ERROR);
    }
    // Builds the request as the browser sends it: x and y count from the top left of the page, and
    // the presentation space handle travels in the platformPrint pointer.
    NPPrint embedded(int32_t x, int32_t y, uint32_t cx, uint32_t cy) {
        NPPrint print{};
        print.mode = NP_EMBED;
        print.print.embedPrint.window.x = x;
        print.print.embedPrint.window.y = y;
        print.print.embedPrint.window.width = cx;
        print.print.embedPrint.window.height = cy;
        print.print.embedPrint.platformPrint = reinterpret_cast<void*>(static_cast<uintptr_t>(hps_));
        return print;
    }
    // The mask drops the top byte, so results compare as plain RGB values, with each other and
    // with testPixel.
    ULONG pel(LONG x, LONG y) {
        POINTL p{x, y};
        return static_cast<ULONG>(GpiQueryPel(hps_, &p)) & 0xFFFFFF;
    }
    // The depth of the space's save stack, found by saving once more.
    LONG saveDepth() {
        // GpiSavePS returns the number of the level just saved. Restoring by -1 removes that level
        // again, so measuring leaves the depth as it was.
        LONG depth = GpiSavePS(hps_);
        GpiRestorePS(hps_, -1);
        return depth;
    }

    HDC hdc_ = 0;
    HPS hps_ = 0;
};

TEST_F(Printing, FullPageRequestLeavesThePrintingToTheBrowser) {
    browserVersion(0x000C);
    ASSERT_EQ(create("image/gif", NP_FULL), NPERR_NO_ERROR);
    NPPrint print{};
    print.mode = NP_FULL;
    // Preset to true so that the check sees the plug-in clear it, which tells the browser that the
    // page was not printed here.
    print.print.fullPrint.pluginPrinted = true;
    NPP_Print(&instance_, &print);
    EXPECT_FALSE(print.print.fullPrint.pluginPrinted);
    NPP_Print(&instance_, nullptr);
    NPP_Print(nullptr, &print);
}

TEST_F(Printing, EmbeddedPageIsScaledIntoItsRectangleCountedFromThePageTop) {
    browserVersion(0x000C);
    library_.files["wide.gif"] = TestFile{{TestPage{600, 400, 7}}, {1}};
    ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
    NPStream stream{};
    NPP_StreamAsFile(&instance_, &stream, "wide.gif");
    ASSERT_EQ(record()->document->pageCount(), 1);
    // Taken from a pel outside the print rectangle before anything is drawn, so the later checks
    // need no fixed value for the paper colour.
    const ULONG white = pel(10, 10);
    const LONG depth = saveDepth();
    // The top edge lies 100 below the page top, at 1000 - 100 = 900, and the bottom edge 200 lower
    // at 700; across, it runs from 50 to 350.
    NPPrint print = embedded(50, 100, 300, 200);
    NPP_Print(&instance_, &print);
    EXPECT_EQ(saveDepth(), depth);
    // The rectangle is left 50, right 350, bottom 700, top 900; the page is
    // drawn at half its size, so pel (50 + 2i, 899 - 2j) shows source (4i, 4j)
    // or a neighbour of it that the stepping picks.
    for (int sy : {0, 10, 99})
        for (int sx : {0, 37, 149}) {
            // For sx = 37 and sy = 10 this reads pel (124, 879), which should show source pixel
            // (148, 40) or one of the neighbours tried below.
            ULONG got = pel(50 + 2 * sx, 899 - 2 * sy);
            bool near = false;
            for (int dy = 0; dy <= 1; ++dy)
                for (int dx = 0; dx <= 1; ++dx)
                    near = near || got == testPixel(7, 4 * sx + dx, 4 * sy + dy) ||
                           got == testPixel(7, 4 * sx + 2 * dx, 4 * sy + 2 * dy);
            EXPECT_TRUE(near) << sx << "," << sy;
        }
    // These four pels lie just outside the rectangle. Right and top edges are exclusive, so 350
    // and 900 must still be blank.
    EXPECT_EQ(pel(49, 800), white);
    EXPECT_EQ(pel(350, 800), white);
    EXPECT_EQ(pel(200, 699), white);
    EXPECT_EQ(pel(200, 900), white);
}

TEST_F(Printing, FullPageDocumentKeepsItsShapeCentredInTheArea) {
    // The browser prints a full page as one embedded instance over the
    // printable area; the picture is not stretched to it.
    browserVersion(0x000C);
    library_.files["wide.gif"] = TestFile{{TestPage{600, 400, 7}}, {1}};
    // The instance was created for a full page but is printed through an embedded request. The
    // mode given at creation decides that the shape is kept, where the test before this one filled
    // its rectangle.
    ASSERT_EQ(create("image/gif", NP_FULL), NPERR_NO_ERROR);
    NPStream stream{};
    NPP_StreamAsFile(&instance_, &stream, "wide.gif");
    ASSERT_EQ(record()->document->pageCount(), 1);
    const ULONG white = pel(10, 10);
    // The width allows a scale of 300 / 600 = 0.5 and the height 800 / 400 = 2. The smaller one
    // wins, giving 200 high, and (800 - 200) / 2 = 300 is left free above and below.
    NPPrint print = embedded(100, 100, 300, 800);
    NPP_Print(&instance_, &print);
    // The area is left 100, right 400, bottom 100, top 900. 600 x 400 into
    // 300 x 800 is 300 x 200, centred: bottom 400, top 600.
    EXPECT_EQ(pel(250, 399), white);
    EXPECT_EQ(pel(250, 600), white);
    EXPECT_NE(pel(250, 410), white);
    EXPECT_NE(pel(250, 590), white);
    // Its corners at the fitted rectangle's corners (the stepping at half
    // size picks one of two source pixels each way).
    auto near = [&](ULONG got, int x, int y) {
        // Tries the pixel and its eight neighbours. The bounds test keeps testPixel within the 600
        // x 400 picture, which matters because both calls below ask about corners.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && y + dy >= 0 && x + dx < 600 && y + dy < 400 &&
                    got == testPixel(7, x + dx, y + dy))
                    return true;
        return false;
    };
    // Device rows count upwards and picture rows downwards, so the picture's first pixel is at the
    // top left, (100, 599), and its last at the bottom right, (399, 400).
    EXPECT_TRUE(near(pel(100, 599), 0, 0));
    EXPECT_TRUE(near(pel(399, 400), 599, 399));
    EXPECT_EQ(fitKeepingShape(RECTL{0, 0, 100, 100}, 0, 5).xRight, 100); // no page: the area
}

TEST_F(Printing, InstanceWithoutAPageGetsItsProgressBoxInTheRectangle) {
    browserVersion(0x000C);
    ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
    const ULONG white = pel(10, 10);
    NPPrint print = embedded(50, 100, 300, 200);
    NPP_Print(&instance_, &print);
    // No file was delivered, so there is no page to draw. This pel is the centre of the rectangle,
    // and the next one lies just below its bottom edge.
    EXPECT_NE(pel(200, 800), white);
    EXPECT_EQ(pel(200, 699), white);
}

TEST_F(Printing, OlderBrowserGetsNothingDrawnButTheStateKept) {
    browserVersion(0x000B);
    ASSERT_EQ(create("image/gif"), NPERR_NO_ERROR);
    const ULONG white = pel(10, 10);
    const LONG depth = saveDepth();
    // A colour other than the default shows whether the call leaves the browser's drawing
    // attributes alone; together with the save depth it covers the state that must survive.
    GpiSetColor(hps_, CLR_RED);
    NPPrint print = embedded(50, 100, 300, 200);
    NPP_Print(&instance_, &print);
    // The same pel that the progress box colours in the test above, so a blank one means that not
    // even the box was drawn.
    EXPECT_EQ(pel(200, 800), white);
    EXPECT_EQ(saveDepth(), depth);
    EXPECT_EQ(GpiQueryColor(hps_), CLR_RED);
}

} // namespace
