// The library file object: one close for one open, however it ends, and the
// library's refusals raised as library failures naming the step.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "imagelib/KezException.h"
#include "imagelib/KezFile.h"

namespace {

// Answers the file entries from fields and counts opens and closes.
class ScriptedLibrary : public KezAccessor {
public:
    // emplace_back returns a reference to the new element, so one expression records the handle
    // and returns it. Starting from 5, the first open gives 5 and the next 6. A failed open is not
    // recorded.
    int Kez_io_open(const char*, int) override {
        return openResult >= 0 ? opened.emplace_back(openResult++) : -1;
    }
    // Created files draw from the same handle sequence and the same lists as opened ones.
    int Kez_io_create(const char* name, int mode) override { return Kez_io_open(name, mode); }
    // Records the call before answering, so a close that reports failure still counts as one.
    int Kez_io_close(int handle) override {
        closed.push_back(handle);
        return closeResult;
    }
    bool hasImageCountEntry() const override { return countEntry; }
    bool hasDelayEntry() const override { return delayEntry; }
    // The count is written even when the call is told to fail, so the caller must go by the return
    // code.
    int kez_read_imgcount(const char*, int, int, int* count) override {
        *count = imageCount;
        return countResult;
    }
    // The delay depends on the page, 20 for index 2, which shows that the index was passed on.
    // Only the page named by failingDelay is refused.
    int kez_read_delay(const char*, int, int, int index, int* milliseconds) override {
        *milliseconds = 10 * index;
        return index == failingDelay ? 1 : 0;
    }
    int kez_read_loops(const char*, int, int, int* loops) override {
        *loops = 3;
        return 0;
    }
    int Kez_read_header(const char*, int handle, int, KezHeader*, const char*) override {
        // Remembered so that a test can see which file a read went to after moves.
        lastHandle = handle;
        return headerResult;
    }
    int Kez_read_palette(int, int, KezHeader*, KezRgb*) override { return paletteResult; }
    int Kez_read_data(int, int, KezHeader*, unsigned char*) override { return dataResult; }
    int Kez_write(const char*, int, int, const KezHeader*, const KezRgb*, const unsigned char*,
                  const char*) override {
        return writeResult;
    }

    int openResult = 5; // the next handle; -1: opens fail
    int closeResult = 0;
    bool countEntry = true;
    bool delayEntry = true;
    int imageCount = 4;
    int countResult = 0;
    // An index; -1 matches no page, so no delay fails by default.
    int failingDelay = -1;
    int headerResult = 0;
    int paletteResult = 0;
    int dataResult = 0;
    int writeResult = 0;
    int lastHandle = -1;
    std::vector<int> opened;
    std::vector<int> closed;
};

// Runs the call and gives the failure it raised.
template <typename Call> KezException raised(Call call) {
    // The exception is returned as a copy, so its kind, code and message can be checked after the
    // handler is left. Exceptions of other types pass through to the test framework.
    try {
        call();
    } catch (const KezException& e) {
        return e;
    }
    // ADD_FAILURE records the failure but does not stop the function, so a value must still be
    // returned.
    ADD_FAILURE() << "no exception";
    return KezException(0, 0, "");
}

// Handle 5 goes from a to b to c, while c first holds 6. Assigning to c closes 6 at once, and the
// end of the scope closes 5 through c alone, since a and b hold nothing by then. Hence the order
// 6, 5.
TEST(KezFile, EveryOpenIsClosedOnceWhateverHappens) {
    ScriptedLibrary library;
    {
        KezFile a = KezFile::openForReading(library, "a.gif");
        ASSERT_TRUE(a.isOpen());
        KezFile b = std::move(a);
        // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from file holds nothing
        EXPECT_FALSE(a.isOpen());
        EXPECT_TRUE(b.isOpen());
        KezFile c = KezFile::openForReading(library, "c.gif");
        c = std::move(b); // c's own file closes now
        EXPECT_EQ(library.closed, std::vector<int>{6});
        // A refused read must leave the file open for its owner to close. The handle 5 seen by the
        // library shows that c reads from the file it took over.
        library.headerResult = KEZ_ERR_CORRUPT;
        KezHeader header{};
        EXPECT_THROW(c.readHeader("a.gif", 0, &header, ""), KezException);
        EXPECT_EQ(library.lastHandle, 5);
    }
    EXPECT_EQ(library.closed, (std::vector<int>{6, 5}));

    // A failed open does not throw here but gives a file that is not open. Assigning over it must
    // not pass -1 to the library's close, so the count stays at 2.
    library.openResult = -1;
    KezFile none = KezFile::openForReading(library, "missing.gif");
    EXPECT_FALSE(none.isOpen());
    none = KezFile();
    EXPECT_EQ(library.closed.size(), 2u);
}

TEST(KezFile, RefusalsAreLibraryFailuresNamingTheStep) {
    ScriptedLibrary library;
    KezFile file = KezFile::openForReading(library, "a.gif");
    KezHeader header{};
    KezRgb palette[256];
    unsigned char data[4];
    struct Case {
        const char* step;
        // A pointer to member picks the answer that a case controls, so one loop can drive all
        // four calls. The lambdas capture nothing and so convert to the plain function pointer
        // below.
        int ScriptedLibrary::*result;
        void (*call)(KezFile&, KezHeader*, KezRgb*, unsigned char*);
    };
    const Case cases[] = {
        {"Can't read header", &ScriptedLibrary::headerResult,
         [](KezFile& f, KezHeader* h, KezRgb*, unsigned char*) { f.readHeader("a.gif", 0, h, "index=1"); }},
        {"Can't read palette", &ScriptedLibrary::paletteResult,
         [](KezFile& f, KezHeader* h, KezRgb* p, unsigned char*) { f.readPalette(0, h, p); }},
        {"Can't read data", &ScriptedLibrary::dataResult,
         [](KezFile& f, KezHeader* h, KezRgb*, unsigned char* d) { f.readData(0, h, d); }},
        {"Can't read number of images", &ScriptedLibrary::countResult,
         [](KezFile& f, KezHeader*, KezRgb*, unsigned char*) { f.pageCount("a.gif", 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // The same call must first succeed with 0, so that the exception that follows can only
        // come from the code set afterwards.
        library.*c.result = 0;
        EXPECT_NO_THROW(c.call(file, &header, palette, data));
        // Even a want of memory is the library's failure.
        for (int code : {KEZ_ERR_TRUNCATED, KEZ_ERR_NOMEM}) {
            library.*c.result = code;
            const KezException e = raised([&] { c.call(file, &header, palette, data); });
            EXPECT_EQ(e.kind(), KezErrorKind::Library);
            EXPECT_EQ(e.code(), code);
            EXPECT_STREQ(e.message(), c.step);
        }
        // Put back so that this case's refusal cannot leak into the next one.
        library.*c.result = 0;
    }
    // headerReadable asks the same library entry as readHeader, but turns a refusal into false
    // instead of an exception.
    library.headerResult = KEZ_ERR_BADMAGIC;
    EXPECT_FALSE(file.headerReadable("a.gif", 0, &header));
    library.headerResult = 0;
    EXPECT_TRUE(file.headerReadable("a.gif", 0, &header));
}

TEST(KezFile, PageCountAndTiming) {
    ScriptedLibrary library;
    KezFile file = KezFile::openForReading(library, "a.gif");
    EXPECT_EQ(file.pageCount("a.gif", 0), 4);
    // The library reports success with an impossible count. pageCount must not pass -2 on, but
    // raises it as a read error.
    library.imageCount = -2;
    const KezException negative = raised([&] { file.pageCount("a.gif", 0); });
    EXPECT_EQ(negative.code(), KEZ_ERR_READ);
    EXPECT_EQ(negative.kind(), KezErrorKind::Library);
    // A library without the count entry holds one image a file.
    library.countEntry = false;
    EXPECT_EQ(file.pageCount("a.gif", 0), 1);

    EXPECT_EQ(file.delay("a.gif", 0, 2), 20);
    EXPECT_EQ(file.loops("a.gif", 0), 3);
    // A missing delay is not an error: the result is empty and nothing is thrown.
    library.failingDelay = 2;
    EXPECT_EQ(file.delay("a.gif", 0, 2), std::nullopt);
    // This one flag governs both timing calls, so loops comes back empty too. Page 1 is asked for
    // because it is not the failing page, which leaves the absent entry as the only cause.
    library.delayEntry = false;
    EXPECT_EQ(file.delay("a.gif", 0, 1), std::nullopt);
    EXPECT_EQ(file.loops("a.gif", 0), std::nullopt);
}

// Buffered data may be lost only at the close, so its result decides a write that otherwise went
// well: 0 and 1 give KEZ_ERR_WRITE. If the writer has already refused, its own code wins over the
// close's, as in the third case.
TEST(KezFile, AFailedCloseIsAFailedWrite) {
    struct Case {
        const char* what;
        int writeResult;
        int closeResult;
        int code; // 0: the write succeeds
    };
    const Case cases[] = {
        {"written and closed", 0, 0, 0},
        {"close lost the data", 0, 1, KEZ_ERR_WRITE},
        {"the writer refused", KEZ_ERR_UNSUPPORTED, 1, KEZ_ERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLibrary library;
        library.writeResult = c.writeResult;
        library.closeResult = c.closeResult;
        {
            // The file is created under a temporary name, while the write below is given the final
            // one.
            KezFile file = KezFile::create(library, "out.bmp.tmp");
            ASSERT_TRUE(file.isOpen());
            const KezHeader header{};
            if (c.code == 0) {
                EXPECT_NO_THROW(file.writeAndClose("out.bmp", 0, &header, nullptr, nullptr, nullptr));
            } else {
                const KezException e =
                    raised([&] { file.writeAndClose("out.bmp", 0, &header, nullptr, nullptr, nullptr); });
                EXPECT_EQ(e.kind(), KezErrorKind::Library);
                EXPECT_EQ(e.code(), c.code);
                EXPECT_STREQ(e.message(), "Can't write file");
            }
            // The handle is given up on success and on failure alike, which keeps the destructor
            // from closing it a second time.
            EXPECT_FALSE(file.isOpen());
        }
        EXPECT_EQ(library.closed.size(), 1u); // by the write, not again at the end
    }
}

} // namespace
