// Module initialisation and termination: which image library is bound, the
// version check, the preferences path and the undoing of failed steps. Most
// tests call moduleInitTerm of this program with the handle of a stand-in
// module copied into a temporary directory; the last ones load the real
// plug-in module through the platform, which calls its _DLL_InitTerm.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <os2.h>

#include "../../common/RealPath.h"
#include "config/ConfigHandler.h"
#include "document/PageMemoryBudget.h"
#include "host/ModuleInit.h"
#include "imagelib/KezAccessor.h"

namespace fs = std::filesystem;

namespace {

// The log is created on the first call and shared by the whole program: kezStubRecord appends to
// it, and the tests clear it or compare it. Entries stand in the order in which they were
// reported, so comparing the whole vector also checks the order of steps.
std::vector<std::string>& events() {
    static std::vector<std::string> log;
    return log;
}

// Matches the full text at any position, so it tells nothing about order. Tests that care about
// order compare events() with a complete list instead.
bool happened(const std::string& event) {
    for (const auto& e : events())
        if (e == event)
            return true;
    return false;
}

// The stub keeps its build name here. A test copies it under the name that the initialisation
// looks for, such as kez.so, so different stubs can play the same library.
std::string stub(const char* file) {
    return std::string(KEZ_TEST_LIBRARY_DIR) + "/" + file + ".so";
}

class TempDir {
public:
    // mkdtemp replaces the X characters in place, so it needs a writable string. The tests compare
    // paths as text with those the module reports, which is why the directory is kept in the form
    // realPath gives. path_ stays empty if no directory could be made.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kezinitXXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? realPath(pattern) : std::string();
    }
    // The overload with an error code reports a failed removal through it instead of throwing,
    // since an exception leaving a destructor would end the program.
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Copies (never links: the module's directory is where its file really is).
    std::string put(const std::string& from, const char* name) const {
        std::string to = path_ + "/" + name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class ModuleInitTest : public ::testing::Test {
protected:
    // The log outlives a test, so it is cleared before each one. The old LIBPATH is copied into a
    // string before setenv, because the pointer from getenv may not survive the change.
    // hadLibPath_ keeps an unset variable apart from an empty one, so that TearDown can restore
    // either.
    void SetUp() override {
        events().clear();
        const char* old = std::getenv("LIBPATH");
        hadLibPath_ = old != nullptr;
        oldLibPath_ = old ? old : "";
        // An empty search path: only what a test puts there is found.
        setenv("LIBPATH", emptyDir_.path().c_str(), 1);
    }
    // Runs after a failed assertion too, so a test that stops early leaves no library bound for
    // the next one. Terminating again after a test has already done so is expected to be harmless.
    // module_ is 0 in the tests that load the plug-in themselves, and those free their own handle.
    void TearDown() override {
        moduleInitTerm(module_, 1);
        if (module_)
            DosFreeModule(module_);
        if (hadLibPath_)
            setenv("LIBPATH", oldLibPath_.c_str(), 1);
        else
            unsetenv("LIBPATH");
    }

    // Loads the stand-in module as dir/name and returns its handle.
    HMODULE surrogate(const TempDir& dir, const char* name) {
        std::string path = dir.put(KEZ_SURROGATE_MODULE, name);
        char failName[32];
        EXPECT_EQ(DosLoadModule(failName, sizeof failName - 1, path.c_str(), &module_), NO_ERROR);
        return module_;
    }

    HMODULE module_ = 0;
    // A member rather than a local of SetUp, so the directory that LIBPATH names exists for the
    // whole test and goes only after TearDown has restored the variable.
    TempDir emptyDir_;
    bool hadLibPath_ = false;
    std::string oldLibPath_;
};

} // namespace

// C linkage and default visibility give the function a plain exported name that can be resolved
// from outside this program. The text is copied into a std::string, so an entry such as
// "v173:free" stays readable after the library that reported it is gone.
extern "C" __attribute__((visibility("default"))) void kezStubRecord(const char* event) {
    events().push_back(event);
}

// Two different stubs carry the same file name, so the prefix of the events tells which one was
// bound. The absence of "full:load" shows that the copy on the search path was not even loaded.
TEST_F(ModuleInitTest, LibraryBesideTheModuleIsPreferred) {
    TempDir moduleDir;
    TempDir searchDir;
    const std::string beside = moduleDir.put(stub("kez_v173"), "kez.so");
    searchDir.put(stub("kez_full"), "kez.so");
    setenv("LIBPATH", searchDir.path().c_str(), 1);
    HMODULE module = surrogate(moduleDir, "npkez.so");

    ASSERT_EQ(moduleInitTerm(module, 0), 1u);
    EXPECT_EQ(moduleHandle(), module);
    ASSERT_NE(moduleAccessor().moduleFileName(), nullptr);
    EXPECT_EQ(std::string(moduleAccessor().moduleFileName()), beside);
    EXPECT_TRUE(happened("v173:Kez_init"));
    EXPECT_FALSE(happened("full:load"));
    EXPECT_EQ(std::string(modulePreferencesPath()), moduleDir.path() + "/npkez.cfg");
    ASSERT_NE(modulePreferences(), nullptr);
    EXPECT_STREQ(modulePreferences()->getFileName(), modulePreferencesPath());

    EXPECT_EQ(moduleInitTerm(module, 1), 1u);
    EXPECT_EQ(moduleAccessor().moduleFileName(), nullptr);
    EXPECT_EQ(modulePreferences(), nullptr);
    EXPECT_STREQ(modulePreferencesPath(), "");
    EXPECT_TRUE(happened("v173:Kez_deinit"));
    EXPECT_TRUE(happened("v173:free"));
}

// The module's directory holds nothing but the module, so the search path is the only source. The
// file found there is named KEZ.so in capitals, and version 180 confirms that the full stub
// answers.
TEST_F(ModuleInitTest, WithoutLibraryBesideTheSearchPathIsUsed) {
    TempDir moduleDir;
    TempDir searchDir;
    const std::string found = searchDir.put(stub("kez_full"), "KEZ.so");
    setenv("LIBPATH", searchDir.path().c_str(), 1);
    HMODULE module = surrogate(moduleDir, "npkez.so");

    ASSERT_EQ(moduleInitTerm(module, 0), 1u);
    ASSERT_NE(moduleAccessor().moduleFileName(), nullptr);
    EXPECT_EQ(std::string(moduleAccessor().moduleFileName()), found);
    EXPECT_EQ(moduleAccessor().Kez_version(), 180);
}

// The library has to be loaded and initialised before it can be asked for its version. A refusal
// therefore comes late and must be undone in reverse: Kez_deinit first, then the unload. The
// accessor, the preferences and their path must also be back in their empty state.
TEST_F(ModuleInitTest, VersionBelow173IsRefusedAndUndone) {
    TempDir moduleDir;
    moduleDir.put(stub("kez_v172"), "kez.so");
    HMODULE module = surrogate(moduleDir, "npkez.so");

    EXPECT_EQ(moduleInitTerm(module, 0), 0u);
    EXPECT_EQ(moduleAccessor().moduleFileName(), nullptr);
    EXPECT_EQ(modulePreferences(), nullptr);
    EXPECT_STREQ(modulePreferencesPath(), "");
    EXPECT_EQ(events(), (std::vector<std::string>{"v172:load", "v172:Kez_init", "v172:Kez_version",
                                                  "v172:Kez_deinit", "v172:free"}));

    // Termination after the failed initialisation finds nothing to undo.
    events().clear();
    EXPECT_EQ(moduleInitTerm(module, 1), 1u);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(modulePreferences(), nullptr);
}

// With no extension to replace, npkez becomes npkez.cfg, the same name that npkez.so leads to.
TEST_F(ModuleInitTest, ModuleNameWithoutExtensionGetsCfgAppended) {
    TempDir moduleDir;
    moduleDir.put(stub("kez_v173"), "kez.so");
    HMODULE module = surrogate(moduleDir, "npkez");

    ASSERT_EQ(moduleInitTerm(module, 0), 1u);
    EXPECT_EQ(std::string(modulePreferencesPath()), moduleDir.path() + "/npkez.cfg");
}

TEST_F(ModuleInitTest, PreferencesAreLoaded) {
    TempDir moduleDir;
    moduleDir.put(stub("kez_v173"), "kez.so");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the initialisation reads it.
    std::ofstream(moduleDir.path() + "/npkez.cfg") << "# saved\nscaler=lanczos\nprogressive_render_pages=2\n";
    HMODULE module = surrogate(moduleDir, "npkez.so");

    ASSERT_EQ(moduleInitTerm(module, 0), 1u);
    ASSERT_NE(modulePreferences(), nullptr);
    EXPECT_STREQ(modulePreferences()->getValue("scaler"), "lanczos");
    EXPECT_STREQ(modulePreferences()->getValue("progressive_render_pages"), "2");
}

TEST_F(ModuleInitTest, MemoryLimitPreferenceSetsThePageBudget) {
    const struct {
        const char* line;
        // In bytes: 300 in the file means 300 << 20 = 314572800. Text that is not a number and a
        // missing key both give the default.
        int64_t limit;
    } cases[] = {
        {"memory_limit=300\n", 300ll << 20},
        {"memory_limit=lots\n", PageMemoryBudget::defaultLimit()},
        {"# none\n", PageMemoryBudget::defaultLimit()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir moduleDir;
        moduleDir.put(stub("kez_v173"), "kez.so");
        std::ofstream(moduleDir.path() + "/npkez.cfg") << c.line;
        HMODULE module = surrogate(moduleDir, "npkez.so");
        ASSERT_EQ(moduleInitTerm(module, 0), 1u);
        EXPECT_EQ(PageMemoryBudget::module().limit(), c.limit);
        // Ends the round, so that the next one initialises anew and reads its own preferences
        // file.
        ASSERT_EQ(moduleInitTerm(module, 1), 1u);
    }
}

// No load in this test returned this handle. Initialisation must refuse it without leaving a
// preferences path behind, while termination still reports success.
TEST_F(ModuleInitTest, UnknownModuleHandleFails) {
    EXPECT_EQ(moduleInitTerm(0x7fff0001, 0), 0u);
    EXPECT_EQ(moduleAccessor().moduleFileName(), nullptr);
    EXPECT_STREQ(modulePreferencesPath(), "");
    EXPECT_EQ(moduleInitTerm(0x7fff0001, 1), 1u);
}

// The real plug-in module, loaded the way a browser loads it.
TEST_F(ModuleInitTest, PluginModuleLoadFailsWhenItsInitialisationRefuses) {
    TempDir moduleDir;
    const std::string plugin = moduleDir.put(KEZ_PLUGIN_MODULE, "npkez.so");
    moduleDir.put(stub("kez_v172"), "kez.so");
    char failName[32] = {};
    HMODULE module = 0;
    // The refusal of version 172 travels out through the platform: the routine's 0 becomes the
    // load error, and the handle stays 0, so there is nothing to free.
    EXPECT_EQ(DosLoadModule(failName, sizeof failName - 1, plugin.c_str(), &module),
              ERROR_INIT_ROUTINE_FAILED);
    EXPECT_EQ(module, 0u);
    EXPECT_TRUE(happened("v172:Kez_version"));
    EXPECT_TRUE(happened("v172:free"));
}

TEST_F(ModuleInitTest, PluginModuleBindsAndUnbindsTheLibrary) {
    TempDir moduleDir;
    const std::string plugin = moduleDir.put(KEZ_PLUGIN_MODULE, "npkez.so");
    moduleDir.put(stub("kez_v173"), "kez.so");
    char failName[32] = {};
    HMODULE module = 0;
    ASSERT_EQ(DosLoadModule(failName, sizeof failName - 1, plugin.c_str(), &module), NO_ERROR);
    // The complete list shows that loading alone initialises the library and asks for its version
    // once. The last two entries of the later list appear only when DosFreeModule runs the
    // termination.
    EXPECT_EQ(events(), (std::vector<std::string>{"v173:load", "v173:Kez_init", "v173:Kez_version"}));
    EXPECT_EQ(DosFreeModule(module), NO_ERROR);
    EXPECT_EQ(events(), (std::vector<std::string>{"v173:load", "v173:Kez_init", "v173:Kez_version",
                                                  "v173:Kez_deinit", "v173:free"}));
}

TEST_F(ModuleInitTest, PluginModuleGivenHandleZeroFindsItself) {
    TempDir moduleDir;
    const std::string plugin = moduleDir.put(KEZ_PLUGIN_MODULE, "npkez.so");
    moduleDir.put(stub("kez_v173"), "kez.so");
    char failName[32] = {};
    HMODULE module = 0;
    ASSERT_EQ(DosLoadModule(failName, sizeof failName - 1, plugin.c_str(), &module), NO_ERROR);
    PFN entry = nullptr;
    ASSERT_EQ(DosQueryProcAddr(module, 0, "_DLL_InitTerm", &entry), NO_ERROR);
    // The cast goes through void (*)(), which GCC accepts as a go-between for unrelated function
    // types without a warning.
    auto initTerm = reinterpret_cast<PFNINITTERM>(reinterpret_cast<void (*)()>(entry));
    events().clear();
    // Initialised again without a handle: the library beside the module is bound anew.
    EXPECT_EQ(initTerm(0, 0), 1u);
    // The library bound by the load is released before the new one is loaded, so the two bindings
    // do not overlap. LIBPATH names an empty directory, so finding the library at all shows that
    // the module worked out its own directory.
    EXPECT_EQ(events(), (std::vector<std::string>{"v173:Kez_deinit", "v173:free", "v173:load",
                                                  "v173:Kez_init", "v173:Kez_version"}));
    EXPECT_EQ(DosFreeModule(module), NO_ERROR);
    EXPECT_EQ(events().back(), "v173:free");
}

// As built: the plug-in module beside the project's image library.
TEST_F(ModuleInitTest, PluginModuleInTheBuildAttaches) {
#ifndef KEZ_HAVE_IMAGE_LIBRARY
    // The skip returns from the test, so the load below is compiled but not reached in such a
    // tree.
    GTEST_SKIP() << "the tree has no image library";
#endif
    char failName[32] = {};
    HMODULE module = 0;
    // Loaded in place instead of from a copy, so the library beside it is the one the build put
    // there.
    ASSERT_EQ(DosLoadModule(failName, sizeof failName - 1, KEZ_PLUGIN_MODULE, &module), NO_ERROR) << failName;
    EXPECT_EQ(DosFreeModule(module), NO_ERROR);
}
