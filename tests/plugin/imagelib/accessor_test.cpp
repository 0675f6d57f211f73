// KezAccessor against the stand-in libraries of stub/kez_stub.c, which record
// every call (including the platform's load and free notifications) here.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <os2.h>

#include "../../common/RealPath.h"
#include "imagelib/KezAccessor.h"

namespace {

// Built on first use, so a library can record an event at whatever moment it is loaded. The log is
// shared by all tests, which is why the fixture clears it.
std::vector<std::string>& events() {
    static std::vector<std::string> log;
    return log;
}

std::string stubPath(const char* file) {
    return std::string(KEZ_TEST_LIBRARY_DIR) + "/" + file + ".so";
}

using Events = std::vector<std::string>;

class KezAccessorTest : public ::testing::Test {
protected:
    void SetUp() override { events().clear(); }
};

} // namespace

// The stub modules refer to this function weakly and look it up in the running program. It needs C
// linkage and default visibility; if the reference stays unresolved, the stubs skip recording and
// the event lists stay empty.
extern "C" __attribute__((visibility("default"))) void kezStubRecord(const char* event) {
    events().push_back(event);
}

TEST_F(KezAccessorTest, ConstructedUnbound) {
    KezAccessor accessor;
    EXPECT_EQ(accessor.moduleFileName(), nullptr);
    // Unloading with nothing bound is harmless and reaches no library.
    accessor.unload();
    EXPECT_EQ(accessor.moduleFileName(), nullptr);
    EXPECT_TRUE(events().empty());
}

TEST_F(KezAccessorTest, LoadByPathBindsAndInitialises) {
    KezAccessor accessor;
    std::string path = stubPath("kez_full");
    ASSERT_TRUE(accessor.load(path.c_str()));
    ASSERT_NE(accessor.moduleFileName(), nullptr);
    EXPECT_EQ(std::string(accessor.moduleFileName()), realPath(path));
    // Compared before Kez_version is called, because that call is recorded too. Loading itself
    // calls nothing but Kez_init.
    EXPECT_EQ(events(), (Events{"full:load", "full:Kez_init"}));
    EXPECT_EQ(accessor.Kez_version(), 180);
    EXPECT_TRUE(accessor.hasImageCountEntry());
    EXPECT_TRUE(accessor.hasDelayEntry());
}

TEST_F(KezAccessorTest, LoadByBareNameAlongLibraryPathIgnoresCase) {
    const char* old = std::getenv("LIBPATH");
    // Copied before setenv, which may invalidate the text getenv returned.
    std::string saved = old ? old : "";
    setenv("LIBPATH", KEZ_TEST_LIBRARY_DIR, 1);
    {
        KezAccessor accessor;
        // The name has no directory, no extension and the wrong case, and still has to find
        // kez_v173.so through LIBPATH.
        EXPECT_TRUE(accessor.load("KEZ_V173"));
        ASSERT_NE(accessor.moduleFileName(), nullptr);
        EXPECT_EQ(std::string(accessor.moduleFileName()), realPath(stubPath("kez_v173")));
        EXPECT_EQ(accessor.Kez_version(), 173);
    }
    // A variable that was not set is removed again rather than left set to an empty text.
    if (old)
        setenv("LIBPATH", saved.c_str(), 1);
    else
        unsetenv("LIBPATH");
}

TEST_F(KezAccessorTest, ForwardsArgumentsAndResultsUnchanged) {
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(stubPath("kez_full").c_str()));
    events().clear();

    EXPECT_STREQ(accessor.Kez_err(7), "stub error");
    EXPECT_EQ(accessor.Kez_io_open("in.bmp", KEZ_IO_READ), 11);
    EXPECT_EQ(accessor.Kez_io_create("out.bmp", KEZ_IO_CREATE), 12);
    EXPECT_EQ(accessor.Kez_io_close(11), 0);
    EXPECT_EQ(accessor.Kez_io_lseek(11, 24, 1), 1024);
    char buffer[4] = {};
    EXPECT_EQ(accessor.Kez_io_read(11, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer), "rrr");
    EXPECT_EQ(accessor.Kez_io_write(12, "xyz", 3), 3);
    accessor.kez_restore_io_setup();
    int count = 0;
    EXPECT_EQ(accessor.Kez_query_n_filetypes(&count), 0);
    EXPECT_EQ(count, 3);
    int type = -1;
    EXPECT_EQ(accessor.Kez_guess_filetype("x.stb", &type), 0);
    EXPECT_EQ(type, 2);
    KezFileType fileType{};
    EXPECT_EQ(accessor.Kez_query_filetype(3, &fileType), 3);
    EXPECT_STREQ(fileType.short_name, "STUB");
    EXPECT_EQ(fileType.flags, KEZ_FT_WRITE_8);
    int pages = 1;
    EXPECT_EQ(accessor.kez_read_imgcount("in.bmp", 11, 2, &pages), 0);
    EXPECT_EQ(pages, 5);
    KezHeader header{};
    EXPECT_EQ(accessor.Kez_read_header("in.bmp", 11, 2, &header, "index=1"), 0);
    EXPECT_EQ(header.width, 7);
    EXPECT_EQ(header.height, 5);
    EXPECT_EQ(header.bpp, 8);
    KezRgb palette[256] = {};
    EXPECT_EQ(accessor.Kez_read_palette(11, 2, &header, palette), 0);
    EXPECT_EQ(palette[255].b, 3);
    unsigned char pixels[40] = {};
    EXPECT_EQ(accessor.Kez_read_data(11, 2, &header, pixels), 0);
    EXPECT_EQ(pixels[0], 0xA5);
    palette[0].r = 9;
    pixels[0] = 77;
    EXPECT_EQ(accessor.Kez_write("out.bmp", 12, 1, &header, palette, pixels, "q=5"), 4);
    int ms = 7;
    EXPECT_EQ(accessor.kez_read_delay("in.gif", 11, 1, 2, &ms), 0);
    EXPECT_EQ(ms, 120);
    EXPECT_EQ(accessor.kez_read_delay("in.gif", 11, 1, 5, &ms), 15);
    int loops = -9;
    EXPECT_EQ(accessor.kez_read_loops("in.gif", 11, 1, &loops), 0);
    EXPECT_EQ(loops, 3);
    int damaged = 7;
    EXPECT_EQ(accessor.kez_read_damaged(&header, &damaged), 0);
    EXPECT_EQ(damaged, 0);
    header.priv[0] = 'D';
    EXPECT_EQ(accessor.kez_read_damaged(&header, &damaged), 0);
    EXPECT_EQ(damaged, 1);

    EXPECT_EQ(events(), (Events{
                            "full:Kez_err(7)",
                            "full:Kez_io_open(in.bmp,32772)",
                            "full:Kez_io_create(out.bmp,32769)",
                            "full:Kez_io_close(11)",
                            "full:Kez_io_lseek(11,24,1)",
                            "full:Kez_io_read(11,3)",
                            "full:Kez_io_write(12,xyz)",
                            "full:kez_restore_io_setup",
                            "full:Kez_query_n_filetypes",
                            "full:Kez_guess_filetype(x.stb)",
                            "full:Kez_query_filetype(3)",
                            "full:kez_read_imgcount(in.bmp,11,2,1)",
                            "full:Kez_read_header(in.bmp,11,2,index=1)",
                            "full:Kez_read_palette(11,2,7)",
                            "full:Kez_read_data(11,2,5)",
                            "full:Kez_write(out.bmp,12,1,8,9,77,q=5)",
                            "full:kez_read_delay(in.gif,11,1,2,7)",
                            "full:kez_read_delay(in.gif,11,1,5,120)",
                            "full:kez_read_loops(in.gif,11,1,-9)",
                            "full:kez_read_damaged(0,7)",
                            "full:kez_read_damaged(68,0)",
                        }));
}

namespace {
// These six functions have the types kez_io_setup expects. The stub tests the pointers for null
// and does not call them, so their results play no part.
int ioOpen(const char*, int) {
    return -1;
}
int ioCreate(const char*, int) {
    return -1;
}
int ioClose(int) {
    return 0;
}
long ioLseek(int, long, int) {
    return -1;
}
int ioRead(int, void*, int) {
    return -1;
}
int ioWrite(int, const void*, int) {
    return -1;
}
} // namespace

TEST_F(KezAccessorTest, ForwardsIoSetup) {
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(stubPath("kez_full").c_str()));
    events().clear();
    accessor.kez_io_setup(ioOpen, ioCreate, ioClose, ioLseek, ioRead, ioWrite);
    // The stub logs 1 when all six pointers are set and 0 otherwise. The null close function
    // therefore has to be passed on as null, neither refused nor replaced.
    accessor.kez_io_setup(ioOpen, ioCreate, nullptr, ioLseek, ioRead, ioWrite);
    EXPECT_EQ(events(), (Events{"full:kez_io_setup(1)", "full:kez_io_setup(0)"}));
}

TEST_F(KezAccessorTest, LibraryWithoutImageCountIsBoundAndCountsOne) {
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(stubPath("kez_noimgcount").c_str()));
    EXPECT_NE(accessor.moduleFileName(), nullptr);
    EXPECT_FALSE(accessor.hasImageCountEntry());
    events().clear();
    int count = 42;
    EXPECT_EQ(accessor.kez_read_imgcount("in.bmp", 11, 0, &count), 1);
    EXPECT_EQ(count, 42);
    // Nor frame timing: no file is an animation.
    EXPECT_FALSE(accessor.hasDelayEntry());
    int ms = 42, loops = 42;
    EXPECT_EQ(accessor.kez_read_delay("in.gif", 11, 1, 0, &ms), 1);
    EXPECT_EQ(accessor.kez_read_loops("in.gif", 11, 1, &loops), 1);
    EXPECT_EQ(ms, 42);
    EXPECT_EQ(loops, 42);
    // Nor the damage mark: every picture counts as whole.
    KezHeader header{};
    int damaged = 42;
    EXPECT_EQ(accessor.kez_read_damaged(&header, &damaged), 1);
    EXPECT_EQ(damaged, 42);
    EXPECT_TRUE(events().empty());
    // The other entries are bound.
    EXPECT_STREQ(accessor.Kez_err(0), "no error");
}

TEST_F(KezAccessorTest, LibraryWithoutErrIsRefusedAfterDeinitAndFreed) {
    KezAccessor accessor;
    EXPECT_FALSE(accessor.load(stubPath("kez_noerr").c_str()));
    EXPECT_EQ(accessor.moduleFileName(), nullptr);
    // Kez_init is missing from the list: the module is rejected before it is initialised. It is
    // still given Kez_deinit before it is freed.
    EXPECT_EQ(events(), (Events{"noerr:load", "noerr:Kez_deinit", "noerr:free"}));
    // Unbound: nothing more happens.
    accessor.unload();
    EXPECT_EQ(events().size(), 3u);
}

TEST_F(KezAccessorTest, MissingModuleFailsUnbound) {
    KezAccessor accessor;
    EXPECT_FALSE(accessor.load((std::string(KEZ_TEST_LIBRARY_DIR) + "/no_such_library.so").c_str()));
    EXPECT_EQ(accessor.moduleFileName(), nullptr);
    // Both kinds of name are tried, first a path and then a bare name that has to be searched for.
    EXPECT_FALSE(accessor.load("NO_SUCH_KEZ_LIBRARY"));
    EXPECT_EQ(accessor.moduleFileName(), nullptr);
    EXPECT_TRUE(events().empty());
}

TEST_F(KezAccessorTest, FailedLoadUnbindsThePreviousLibrary) {
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(stubPath("kez_full").c_str()));
    // The old library is released before the new one is looked for, so a failed load leaves the
    // accessor unbound instead of falling back to kez_full.
    EXPECT_FALSE(accessor.load("NO_SUCH_KEZ_LIBRARY"));
    EXPECT_EQ(accessor.moduleFileName(), nullptr);
    EXPECT_EQ(events(), (Events{"full:load", "full:Kez_init", "full:Kez_deinit", "full:free"}));
}

TEST_F(KezAccessorTest, NullNameReturnsFalseAndKeepsTheBinding) {
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(stubPath("kez_full").c_str()));
    // Null is rejected before anything is unloaded, unlike a name that cannot be found.
    EXPECT_FALSE(accessor.load(nullptr));
    EXPECT_NE(accessor.moduleFileName(), nullptr);
    EXPECT_EQ(events(), (Events{"full:load", "full:Kez_init"}));
}

TEST_F(KezAccessorTest, UnloadDeinitialisesFreesAndIsIdempotent) {
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(stubPath("kez_full").c_str()));
    accessor.unload();
    EXPECT_EQ(accessor.moduleFileName(), nullptr);
    EXPECT_EQ(events(), (Events{"full:load", "full:Kez_init", "full:Kez_deinit", "full:free"}));
    accessor.unload();
    // Still four events, so the second unload called neither Kez_deinit nor the platform's free.
    EXPECT_EQ(events().size(), 4u);
}

TEST_F(KezAccessorTest, DestructionUnloads) {
    {
        KezAccessor accessor;
        ASSERT_TRUE(accessor.load(stubPath("kez_full").c_str()));
    }
    EXPECT_EQ(events(), (Events{"full:load", "full:Kez_init", "full:Kez_deinit", "full:free"}));
}

TEST_F(KezAccessorTest, LoadWhileBoundUnloadsThePreviousLibraryFirst) {
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(stubPath("kez_full").c_str()));
    ASSERT_TRUE(accessor.load(stubPath("kez_v172").c_str()));
    // The first library is deinitialised and freed before the second one is loaded; the two are
    // not bound side by side.
    EXPECT_EQ(events(), (Events{"full:load", "full:Kez_init", "full:Kez_deinit", "full:free", "v172:load",
                                "v172:Kez_init"}));
    EXPECT_EQ(std::string(accessor.moduleFileName()), realPath(stubPath("kez_v172")));
    EXPECT_EQ(accessor.Kez_version(), 172);
}

TEST_F(KezAccessorTest, ReloadByItsOwnModuleFileName) {
    // The name passed in is the text that the unload step releases.
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(stubPath("kez_v173").c_str()));
    // load has to keep its own copy of the name before it unloads. There is no short cut for the
    // same file: the events below show a complete second cycle.
    ASSERT_TRUE(accessor.load(accessor.moduleFileName()));
    EXPECT_EQ(std::string(accessor.moduleFileName()), realPath(stubPath("kez_v173")));
    EXPECT_EQ(events(), (Events{"v173:load", "v173:Kez_init", "v173:Kez_deinit", "v173:free", "v173:load",
                                "v173:Kez_init"}));
}

TEST_F(KezAccessorTest, AttachBindsWithoutOwningTheModule) {
    std::string path = stubPath("kez_full");
    HMODULE module = 0;
    char failName[32];
    // The test loads the module itself, so full:load is recorded before the accessor exists.
    ASSERT_EQ(DosLoadModule(failName, sizeof failName - 1, path.c_str(), &module), NO_ERROR);
    {
        KezAccessor accessor;
        ASSERT_TRUE(accessor.attach(module));
        EXPECT_EQ(std::string(accessor.moduleFileName()), realPath(path));
        EXPECT_EQ(accessor.Kez_version(), 180);
    }
    // Deinitialised, but not freed: the module is still ours.
    EXPECT_EQ(events(), (Events{"full:load", "full:Kez_init", "full:Kez_version", "full:Kez_deinit"}));
    char name[CCHMAXPATH];
    // The handle can still be queried after the accessor is gone, so the free event below comes
    // from the test's own DosFreeModule.
    EXPECT_EQ(DosQueryModuleName(module, sizeof name, name), NO_ERROR);
    EXPECT_EQ(DosFreeModule(module), NO_ERROR);
    EXPECT_EQ(events().back(), "full:free");
}

TEST_F(KezAccessorTest, AttachRefusesIncompleteModuleWithoutFreeingIt) {
    std::string path = stubPath("kez_noerr");
    HMODULE module = 0;
    char failName[32];
    ASSERT_EQ(DosLoadModule(failName, sizeof failName - 1, path.c_str(), &module), NO_ERROR);
    KezAccessor accessor;
    EXPECT_FALSE(accessor.attach(module));
    EXPECT_EQ(accessor.moduleFileName(), nullptr);
    // A refused attach calls Kez_deinit as a refused load does, but leaves freeing to whoever
    // loaded the module.
    EXPECT_EQ(events(), (Events{"noerr:load", "noerr:Kez_deinit"}));
    EXPECT_EQ(DosFreeModule(module), NO_ERROR);
    EXPECT_EQ(events().back(), "noerr:free");
}

TEST_F(KezAccessorTest, AttachOfInvalidHandlesFails) {
    KezAccessor accessor;
    // Neither 0 nor a number that no load returned may disturb the accessor.
    EXPECT_FALSE(accessor.attach(0));
    EXPECT_FALSE(accessor.attach(0x7fff1234));
    EXPECT_EQ(accessor.moduleFileName(), nullptr);
    // Still usable afterwards.
    EXPECT_TRUE(accessor.load(stubPath("kez_full").c_str()));
}

// The image library of this project, built beside the module.
TEST_F(KezAccessorTest, BindsTheProjectImageLibrary) {
#ifndef KEZ_HAVE_IMAGE_LIBRARY
    // Skipping returns from the test here, so the rest is compiled but not run.
    GTEST_SKIP() << "the tree has no image library";
#endif
    std::string path = std::string(KEZ_OUTPUT_DIR) + "/kez.so";
    KezAccessor accessor;
    ASSERT_TRUE(accessor.load(path.c_str()));
    // Lower bounds let the library gain versions and file types without a change to this test.
    EXPECT_GE(accessor.Kez_version(), 173);
    int count = 0;
    EXPECT_EQ(accessor.Kez_query_n_filetypes(&count), 0);
    EXPECT_GT(count, 0);
    ASSERT_NE(accessor.Kez_err(0), nullptr);
    // The optional entries are exported too.
    EXPECT_TRUE(accessor.hasImageCountEntry());
    EXPECT_TRUE(accessor.hasDelayEntry());
}
