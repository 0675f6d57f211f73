// The built module as a browser uses it: loaded from a folder of its own with
// the image library beside it, tables exchanged through the exports, an
// instance given a window and a file streamed to it.
#include <gtest/gtest.h>
#include <npupp.h>
#include <os2.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "TestPattern.h"
#include "WindowHarness.h"

namespace fs = std::filesystem;

namespace {

void* memAlloc(uint32_t size) {
    return std::malloc(size);
}
void memFree(void* block) {
    std::free(block);
}

using GetEntryPoints = NPError (*)(NPPluginFuncs*);
using Initialize = NPError (*)(NPNetscapeFuncs*);
using Shutdown = NPError (*)();

// A copy of the module and the library in a folder of their own, so that a
// preferences file beside the module concerns only this test.
class LoadedModule {
public:
    explicit LoadedModule(const std::string& preferences) {
        folder_ = fs::path(KEZ_TEST_BINARY_DIR) / ("module_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        fs::copy_file(KEZ_OUTPUT_DIR "/npkez.so", folder_ / "npkez.so", fs::copy_options::overwrite_existing);
        fs::copy_file(KEZ_OUTPUT_DIR "/kez.so", folder_ / "kez.so", fs::copy_options::overwrite_existing);
        if (!preferences.empty())
            std::ofstream(folder_ / "npkez.cfg") << preferences;
        char fail[64] = "";
        EXPECT_EQ(DosLoadModule(fail, sizeof fail, (folder_ / "npkez.so").c_str(), &module_), NO_ERROR)
            << fail;
        PFN entry = nullptr;
        EXPECT_EQ(DosQueryProcAddr(module_, 0, "NP_GetEntryPoints", &entry), NO_ERROR);
        getEntryPoints_ = reinterpret_cast<GetEntryPoints>(reinterpret_cast<void*>(entry));
        EXPECT_EQ(DosQueryProcAddr(module_, 0, "NP_Initialize", &entry), NO_ERROR);
        initialize_ = reinterpret_cast<Initialize>(reinterpret_cast<void*>(entry));
        EXPECT_EQ(DosQueryProcAddr(module_, 0, "NP_Shutdown", &entry), NO_ERROR);
        shutdown_ = reinterpret_cast<Shutdown>(reinterpret_cast<void*>(entry));

        std::memset(&browser_, 0, sizeof browser_);
        browser_.size = sizeof browser_;
        browser_.version = 0x000B;
        browser_.memalloc = memAlloc;
        browser_.memfree = memFree;
        std::memset(&plugin_, 0, sizeof plugin_);
        plugin_.size = sizeof plugin_;
        EXPECT_EQ(getEntryPoints_(&plugin_), NPERR_NO_ERROR);
        EXPECT_EQ(initialize_(&browser_), NPERR_NO_ERROR);
    }
    ~LoadedModule() {
        shutdown_();
        DosFreeModule(module_);
        fs::remove_all(folder_);
    }
    const NPPluginFuncs& plugin() const { return plugin_; }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
    HMODULE module_ = 0;
    GetEntryPoints getEntryPoints_ = nullptr;
    Initialize initialize_ = nullptr;
    Shutdown shutdown_ = nullptr;
    NPNetscapeFuncs browser_{};
    NPPluginFuncs plugin_{};
};

// One instance shown in a parent window: the file streamed in chunks, then
// handed over as a file. Returns the picture of the instance's window.
WindowHarness::Picture showFile(const LoadedModule& module, uint16_t mode, const fs::path& file, LONG cx,
                                LONG cy) {
    const NPPluginFuncs& f = module.plugin();
    NPP_t instance{};
    EXPECT_EQ(
        f.newp(const_cast<char*>("image/x-portable-pixmap"), &instance, mode, 0, nullptr, nullptr, nullptr),
        NPERR_NO_ERROR);
    HWND parent = harness().makeParent(cx, cy);
    NPWindow window{};
    window.window = reinterpret_cast<void*>(static_cast<uintptr_t>(parent));
    window.width = static_cast<uint32_t>(cx);
    window.height = static_cast<uint32_t>(cy);
    EXPECT_EQ(f.setwindow(&instance, &window), NPERR_NO_ERROR);

    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    NPStream stream{};
    stream.end = static_cast<uint32_t>(bytes.size());
    uint16_t type = 0;
    EXPECT_EQ(f.newstream(&instance, const_cast<char*>("image/x-portable-pixmap"), &stream, 0, &type),
              NPERR_NO_ERROR);
    EXPECT_EQ(type, NP_ASFILE);
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
        int32_t n = static_cast<int32_t>(std::min<std::size_t>(1000, bytes.size() - at));
        EXPECT_EQ(f.write(&instance, &stream, static_cast<int32_t>(at), n, bytes.data() + at), n);
    }
    f.asfile(&instance, &stream, file.c_str());
    EXPECT_EQ(f.destroystream(&instance, &stream, NPRES_DONE), NPERR_NO_ERROR);
    WindowHarness::settle();
    auto picture = WindowHarness::capture(parent);
    EXPECT_EQ(f.destroy(&instance, nullptr), NPERR_NO_ERROR);
    EXPECT_EQ(instance.pdata, nullptr);
    WinDestroyWindow(parent);
    WindowHarness::settle();
    return picture;
}

TEST(Module, FullPageInstanceShowsTheStreamedFile) {
    LoadedModule module("");
    fs::path file = module.folder() / "picture.ppm";
    writePpm(file, 120, 80, 3);
    auto picture = showFile(module, NP_FULL, file, 400, 300);
    ASSERT_GT(picture.cx, 0);
    // The frame shows its menu bar at the top, so look for the page's first
    // row below it: the page sits at the client's top left.
    LONG top = -1;
    for (LONG y = picture.cy - 1; y >= 0 && top < 0; --y)
        if (picture.at(0, y) == testPixel(3, 0, 0) && picture.at(1, y) == testPixel(3, 1, 0))
            top = y;
    ASSERT_GE(top, 80);
    for (int y = 0; y < 80; y += 7)
        for (int x = 0; x < 120; x += 5)
            ASSERT_EQ(picture.at(x, top - y), testPixel(3, x, y)) << x << "," << y;
}

// Counts the distinct colours of the stretched picture.
std::set<ULONG> colours(const WindowHarness::Picture& picture) {
    return std::set<ULONG>(picture.pels.begin(), picture.pels.end());
}

TEST(Module, ScalerPreferenceBesideTheModuleTakesEffect) {
    fs::path file = fs::path(KEZ_TEST_BINARY_DIR) / "stretch.ppm";
    // Eight columns of alternating colours, stretched eightfold.
    std::size_t simpleColours = 0;
    {
        LoadedModule module("");
        writePpm(file, 8, 8, 1);
        auto picture = showFile(module, NP_EMBED, file, 64, 64);
        simpleColours = colours(picture).size();
        // Stepping only repeats the source pixels.
        EXPECT_LE(simpleColours, 64u);
        EXPECT_EQ(picture.at(4, 63 - 4), testPixel(1, 0, 0));
    }
    {
        LoadedModule module("# chosen in the dialog\nscaler=lanczos\nprogressive_render_pages=2\n");
        auto picture = showFile(module, NP_EMBED, file, 64, 64);
        // The filter blends neighbours into colours the source does not have.
        EXPECT_GT(colours(picture).size(), simpleColours);
    }
    fs::remove(file);
}

} // namespace
