// The viewer driven through real windows on a headless desktop: attaching in
// both styles, the progress box, the page at its zoom, resizing and
// scrolling, compared pixel by pixel with what the page should show.
#include <gtest/gtest.h>
#include <os2.h>
#include <os2/pmauto.h>
#include <os2/pmctl.h>
#include <os2/pmhelp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "TestLibrary.h"
#include "ViewerFixture.h"
#include "WindowHarness.h"
#include "config/ConfigHandler.h"
#include "document/KezDocument.h"
#include "document/KezRenderer.h"
#include "document/PageMemoryBudget.h"
#include "imagelib/KezException.h"
#include "resources/ViewerResourceIds.h"
#include "viewer/KezBitmapViewer.h"

// SetUp looks at the number of entries here to see that the resources were linked into the test
// program.
extern "C" const RESOURCEDIRECTORY _Resource_Directory;

namespace {

// The test program carries the module's resources; module handle 0 names it.
constexpr HMODULE kModule = 0;

// Fixture with a document over a library of made-up files. The viewer is created late, by
// makeViewer or by attach, because its constructor reads LANG and the preferences: a test that
// changes either must do so before the viewer exists.
class Viewer : public ViewerFixture {
protected:
    void SetUp() override {
        // Without the resources, menus and texts would be missing in test after test; stopping
        // here shows the cause at once.
        ASSERT_GT(_Resource_Directory.cEntries, 11u);
        // With LANG unset the viewer chooses English, so the texts and menu ids expected below do
        // not depend on the machine's own setting.
        unsetenv("LANG");
        // A page is given as width, height and pattern seed; a fourth value of true makes opening
        // it fail. The sizes matter: 100 x 50 fits into the windows used here, 1500 rows need
        // vertical scrolling, and 40000 columns exceed the 32767 a signed 16-bit scroll position
        // can hold.
        library_.files["one.bmp"] = TestFile{{TestPage{100, 50, 1}}};
        library_.files["tall.bmp"] = TestFile{{TestPage{300, 1500, 2}}};
        library_.files["wide.bmp"] = TestFile{{TestPage{40000, 20, 3}}};
        library_.files["broken.bmp"] = TestFile{{TestPage{10, 10, 4, true}}};
        document_ = std::make_unique<KezDocument>(library_);
        // The path names no existing file, so the preferences a test sees are those it sets
        // itself.
        preferences_ = std::make_unique<ConfigHandler>("/nonexistent/npkez.cfg");
    }
    KezBitmapViewer& makeViewer() {
        // The viewer gets plain pointers; the fixture goes on owning the document and the
        // preferences, which must outlive it.
        viewer_ = std::make_unique<KezBitmapViewer>(kModule, document_.get(), preferences_.get());
        return *viewer_;
    }

    // Attaches the viewer to a new parent of the given size, as the plug-in
    // instance does for a new window.
    void attach(bool fullPage, LONG cx, LONG cy) {
        // A viewer made earlier is kept, so a test can inspect it, or fix its language, before
        // there are windows.
        if (!viewer_)
            makeViewer();
        place(cx, cy, fullPage);
    }

    // Sends the client the message a scroll bar would send, with the slider position in the low
    // half of the second parameter and the command in the high half. The slider value is in units
    // of the bar, which differ from pixels for very large pages, and matters for SB_SLIDERTRACK.
    // Settling afterwards lets the repaint finish before a test looks.
    void scroll(bool vertical, USHORT command, USHORT slider = 0) {
        WinSendMsg(viewer_->client(), vertical ? WM_VSCROLL : WM_HSCROLL, MPVOID,
                   MPFROM2SHORT(slider, command));
        settle();
    }
};

// ---- Language, help file and preferences ------------------------------------

TEST(ViewerLanguage, TheLanguageCodeChoosesTheRow) {
    struct Case {
        const char* language;
        const char* suffix;
    } cases[] = {
        {"de", "_DE"}, {"DE", "_DE"},    {"en", "_EN"},
        {"fr", "_EN"}, {"de_DE", "_EN"}, // a whole locale is not a language code
        {"", "_EN"},   {nullptr, "_EN"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(chooseLanguage(c.language)->suffix, c.suffix) << (c.language ? c.language : "(unset)");
}

// The viewer takes the user's language as POSIX orders the variables, and
// only its language part: Austrian and Swiss German are German too.
TEST(ViewerLanguage, TheViewerFollowsTheLocaleVariablesInPosixOrder) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* suffix;
    } cases[] = {
        {nullptr, nullptr, "de_AT.UTF-8", "_DE"},
        {nullptr, nullptr, "de_CH", "_DE"},
        {nullptr, "de_DE", "en_US", "_DE"},
        {"de", "en_US", "en_US", "_DE"},
        {"en_US", "de_DE", "de_DE", "_EN"},
        {nullptr, nullptr, "en_DE", "_EN"},
        {"", "", "de_DE@euro", "_DE"},
        {nullptr, nullptr, nullptr, "_EN"},
    };
    const auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> before[] = {saved("LC_ALL"), saved("LC_MESSAGES"), saved("LANG")};
    for (const Case& c : cases) {
        set("LC_ALL", c.lcAll);
        set("LC_MESSAGES", c.lcMessages);
        set("LANG", c.lang);
        char language[16] = "";
        PltQueryLanguage(language, sizeof language);
        EXPECT_STREQ(chooseLanguage(language)->suffix, c.suffix)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    set("LC_ALL", before[0] ? before[0]->c_str() : nullptr);
    set("LC_MESSAGES", before[1] ? before[1]->c_str() : nullptr);
    set("LANG", before[2] ? before[2]->c_str() : nullptr);
}

TEST(ViewerLanguage, RowsHoldTheResourceIdsOfTheirLanguage) {
    // The index passed to resourceAt is the popup kind: 1 for the embedded popup, 2 for the full
    // page one. The main id also names the menu bar and the accelerator table.
    const LanguageResources& en = kLanguages[0];
    const LanguageResources& de = kLanguages[1];
    EXPECT_EQ(en.mainResources, 700);
    EXPECT_EQ(en.resourceAt(1), 710);
    EXPECT_EQ(en.resourceAt(2), 711);
    EXPECT_EQ(en.fileDialog, 6000);
    EXPECT_EQ(en.helpTable, 712);
    EXPECT_EQ(de.mainResources, 1000);
    EXPECT_EQ(de.resourceAt(1), 1010);
    EXPECT_EQ(de.resourceAt(2), 1011);
    EXPECT_EQ(de.fileDialog, 7000);
    EXPECT_EQ(de.helpTable, 1012);
    // The seven strings have consecutive ids, and the index is the one text() takes: text(0) is
    // string 713 or 1013, text(6) is 719 or 1019.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(en.strings[i], 713 + i);
        EXPECT_EQ(de.strings[i], 1013 + i);
    }
}

TEST_F(Viewer, GermanLanguageLoadsGermanStringsAndMenus) {
    setenv("LANG", "de_DE", 1);
    makeViewer();
    unsetenv("LANG");
    attach(false, 200, 100);
    EXPECT_STREQ(viewer_->language().suffix, "_DE");
    EXPECT_STREQ(viewer_->text(ResourceText::UnsupportedFormat), "Nicht unterstütztes Dateiformat");
    EXPECT_STREQ(viewer_->text(ResourceText::NearestNeighborName), "Benachbarte Pixel");
    EXPECT_EQ(WinQueryWindowUShort(viewer_->popupMenu(), QWS_ID), 1010);
    EXPECT_NE(std::string(viewer_->helpFileName()).find("DE.HLP"), std::string::npos);
}

TEST_F(Viewer, EnglishStringsAreLoadedAtAttachAndCutToTheirFields) {
    makeViewer();
    EXPECT_STREQ(viewer_->text(ResourceText::ExportTitle), "");
    attach(true, 400, 300);
    EXPECT_STREQ(viewer_->text(ResourceText::UnsupportedFormat), "Unsupported file format");
    EXPECT_STREQ(viewer_->text(ResourceText::ExportTitle), "Export page as...");
    EXPECT_STREQ(viewer_->text(ResourceText::OverwriteQuestion), "File exists already, override?");
    EXPECT_STREQ(viewer_->text(ResourceText::AllTypes), "<All Supported Types>");
    EXPECT_STREQ(viewer_->text(ResourceText::SimpleName), "Simple");
    EXPECT_STREQ(viewer_->text(ResourceText::NearestNeighborName), "Nearest Neighbor");
    EXPECT_STREQ(viewer_->text(ResourceText::ExtensionError),
                 "Couldn't determine the file format based on the specified file extension. "
                 "Please use one of the supported file extensions.");
    EXPECT_STREQ(viewer_->formatDescription(), "Unsupported file format");
}

TEST_F(Viewer, HelpFileIsNamedAfterTheModuleWithTheLanguageLetters) {
    char moduleName[260] = {};
    ASSERT_EQ(DosQueryModuleName(kModule, sizeof moduleName, moduleName), NO_ERROR);
    std::filesystem::path module(moduleName);
    // The extension of the module is dropped and the letters of the language suffix follow without
    // the underscore: a module viewer.dll gives viewerEN.HLP, looked for in the same directory.
    std::string expectedName = module.stem().string() + "EN.HLP";
    makeViewer();
    EXPECT_EQ(std::string(viewer_->helpFileName()), expectedName);
    EXPECT_EQ(std::filesystem::path(viewer_->helpFilePath()), module.parent_path() / expectedName);
}

TEST_F(Viewer, HelpInstanceNeedsTheHelpFileBesideTheModuleOrAlongHELP) {
    makeViewer();
    std::filesystem::path besideModule = viewer_->helpFilePath();
    // The help file beside the module belongs to the build: it is moved aside
    // for the test and put back however the test ends.
    std::filesystem::path saved = besideModule.string() + ".saved";
    std::error_code ignored;
    // The file need not exist, so a failed rename is no reason to stop.
    std::filesystem::rename(besideModule, saved, ignored);
    struct Restore {
        std::filesystem::path from, to;
        ~Restore() {
            std::error_code ec;
            // If there was nothing to move aside, the saved file does not exist and nothing is put
            // back. The form of rename that takes an error code is used because an exception must
            // not leave a destructor.
            if (std::filesystem::exists(from))
                std::filesystem::rename(from, to, ec);
        }
    } restore{saved, besideModule};
    // The test goes through three states: no help file anywhere, one along HELP, and one beside
    // the module. HELP is cleared here so that a directory from the user's environment cannot
    // supply a file in the first state.
    unsetenv("HELP");
    attach(false, 100, 100);
    EXPECT_EQ(viewer_->helpInstance(), 0u);

    std::filesystem::path helpDir = std::filesystem::temp_directory_path() / "kez_viewer_help";
    std::filesystem::create_directories(helpDir);
    std::ofstream(helpDir / viewer_->helpFileName()) << "help";
    setenv("HELP", helpDir.c_str(), 1);
    // Attaching again repeats the search, so an earlier failure to find the file does not stick to
    // the viewer.
    viewer_->setWindow(parent_, false);
    ASSERT_NE(viewer_->helpInstance(), 0u);
    char library[300] = {};
    PltQueryHelpLibrary(viewer_->helpInstance(), sizeof library, library);
    EXPECT_EQ(std::filesystem::path(library), helpDir / viewer_->helpFileName());
    unsetenv("HELP");

    // HELP is unset again by now, which leaves the file beside the module as the one that can be
    // found.
    std::ofstream(besideModule) << "help";
    viewer_->setWindow(parent_, false);
    ASSERT_NE(viewer_->helpInstance(), 0u);
    PltQueryHelpLibrary(viewer_->helpInstance(), sizeof library, library);
    EXPECT_EQ(std::filesystem::path(library), besideModule);
    // The count is taken while the viewer's instance is alive; detaching has to destroy exactly
    // that one.
    ULONG instances = PltQueryHelpInstanceCount();
    viewer_->setWindow(0, false);
    EXPECT_EQ(PltQueryHelpInstanceCount(), instances - 1);
    // The file written by the test goes before the saved one is moved back. Where none had been
    // saved, it would otherwise stay behind beside the module.
    std::filesystem::remove(besideModule);
    std::filesystem::remove_all(helpDir);
}

TEST_F(Viewer, ScalerPreferenceIsMatchedExactly) {
    struct Case {
        const char* value;
        int scaler;
    } cases[] = {{"lanczos", 6}, {"Lanczos", 0},         {"catmullrom", 8}, {"blackman", 7},
                 {"simple", 0},  {"nearestneighbor", 1}, {"gaussian", 10},  {"unknown", 0}};
    for (const Case& c : cases) {
        // The preference is read in the constructor, so each case needs a viewer of its own. Upper
        // and lower case count: "Lanczos" is as unknown as "unknown", and both end at 0, the value
        // of "simple".
        preferences_->setValue("scaler", c.value);
        KezBitmapViewer viewer(kModule, document_.get(), preferences_.get());
        EXPECT_EQ(viewer.scaler(), c.scaler) << c.value;
    }
}

TEST_F(Viewer, BackgroundPagesPreferenceIsReadWithIntegerConversion) {
    // The base follows the prefix, as with strtol and base 0: "0x10" is 16 and "010" is octal,
    // hence 8. Text without a number gives 0.
    struct Case {
        const char* value;
        int pages;
    } cases[] = {{"0x10", 16}, {"2", 2}, {"010", 8}, {"abc", 0}, {"0", 0}};
    for (const Case& c : cases) {
        // The cases share one document, so the number is set back first; otherwise the 16 of one
        // case could pass for the result of another.
        document_->setBackgroundRenderPages(0);
        preferences_->setValue("progressive_render_pages", c.value);
        KezBitmapViewer viewer(kModule, document_.get(), preferences_.get());
        EXPECT_EQ(viewer.backgroundRenderPages(), c.pages) << c.value;
    }
}

TEST_F(Viewer, NegativeBackgroundPagesFailTheConstruction) {
    preferences_->setValue("progressive_render_pages", "-1");
    try {
        KezBitmapViewer viewer(kModule, document_.get(), preferences_.get());
        // FAIL records the failure and returns from the test instead of throwing, so the handler
        // below does not swallow it.
        FAIL() << "construction succeeded";
    } catch (const KezException& e) {
        EXPECT_EQ(e.code(), 3);
    }
}

TEST_F(Viewer, LoadProgressIsClamped) {
    // The total is raised to at least 0 and the loaded amount is then held between 0 and that
    // total. So 150 of 100 is stored as 100 of 100, and 10 of -1 as 0 of 0.
    makeViewer();
    struct Case {
        int32_t loaded, total, storedLoaded, storedTotal;
    } cases[] = {{-5, 100, 0, 100}, {150, 100, 100, 100}, {10, -1, 0, 0}, {40, 80, 40, 80}};
    for (const Case& c : cases) {
        viewer_->setLoadProgress(c.loaded, c.total);
        EXPECT_EQ(viewer_->bytesLoaded(), c.storedLoaded);
        EXPECT_EQ(viewer_->bytesTotal(), c.storedTotal);
    }
}

// ---- Attaching ----------------------------------------------------------------

TEST_F(Viewer, EmbeddedStyleHasABareFrameWithThePopupAsItsMenu) {
    attach(false, 300, 200);
    EXPECT_FALSE(viewer_->isFullPage());
    EXPECT_EQ(viewer_->popupKind(), 1);
    EXPECT_EQ(viewer_->fitMode(), FIT_STRETCH);
    EXPECT_EQ(viewer_->hScrollBar(), 0u);
    EXPECT_EQ(viewer_->vScrollBar(), 0u);
    EXPECT_NE(viewer_->popupMenu(), 0u);
    // There is no menu bar in this style, and one handle serves as both. Item states set through
    // menuBar() are therefore those of the popup.
    EXPECT_EQ(viewer_->menuBar(), viewer_->popupMenu());
    EXPECT_EQ(WinQueryWindowUShort(viewer_->popupMenu(), QWS_ID), 710);
    EXPECT_EQ(WinWindowFromID(viewer_->frame(), FID_CLIENT), viewer_->client());
    EXPECT_EQ(WinQueryWindow(viewer_->frame(), QW_PARENT), parent_);
    // Without frame controls the client fills the frame.
    EXPECT_EQ(viewer_->clientWidth(), 300);
    EXPECT_EQ(viewer_->clientHeight(), 200);
    char className[64] = {};
    WinQueryClassName(viewer_->client(), sizeof className, className);
    EXPECT_STREQ(className, "KEZBitmapViewer");
}

TEST_F(Viewer, FullPageStyleHasMenuBarScrollBarsAndItsOwnPopup) {
    attach(true, 400, 300);
    EXPECT_TRUE(viewer_->isFullPage());
    EXPECT_EQ(viewer_->popupKind(), 2);
    EXPECT_EQ(viewer_->fitMode(), FIT_ACTUAL_SIZE);
    // The handles must be those of the frame's own controls, found under their standard ids, since
    // the later tests enable, move and query the bars through them.
    EXPECT_EQ(viewer_->hScrollBar(), WinWindowFromID(viewer_->frame(), FID_HORZSCROLL));
    EXPECT_EQ(viewer_->vScrollBar(), WinWindowFromID(viewer_->frame(), FID_VERTSCROLL));
    EXPECT_EQ(viewer_->menuBar(), WinWindowFromID(viewer_->frame(), FID_MENU));
    EXPECT_NE(viewer_->hScrollBar(), 0u);
    EXPECT_NE(viewer_->vScrollBar(), 0u);
    EXPECT_NE(viewer_->menuBar(), 0u);
    EXPECT_NE(viewer_->popupMenu(), 0u);
    // Unlike in the embedded style, these are two separate menus.
    EXPECT_NE(viewer_->popupMenu(), viewer_->menuBar());
    EXPECT_EQ(WinQueryWindowUShort(viewer_->popupMenu(), QWS_ID), 711);
    // The frame controls take their share of the frame.
    EXPECT_LT(viewer_->clientWidth(), 400);
    EXPECT_LT(viewer_->clientHeight(), 300);
    // Without pages the scroll bars are disabled.
    EXPECT_FALSE(WinIsWindowEnabled(viewer_->vScrollBar()));
    EXPECT_FALSE(WinIsWindowEnabled(viewer_->hScrollBar()));
}

TEST_F(Viewer, DetachingDestroysTheWindowsAndKeepsTheView) {
    attach(true, 400, 300);
    open("tall.bmp");
    // Scrolling one line first makes the position differ from 0, so the 0 expected after detaching
    // proves a reset.
    scroll(true, SB_LINEDOWN);
    // The handles are saved now because the viewer reports 0 for them once it is detached.
    HWND frame = viewer_->frame();
    HWND popup = viewer_->popupMenu();
    viewer_->setWindow(0, false);
    EXPECT_FALSE(WinIsWindow(harness().hab(), frame));
    EXPECT_FALSE(WinIsWindow(harness().hab(), popup));
    EXPECT_EQ(viewer_->frame(), 0u);
    EXPECT_EQ(viewer_->client(), 0u);
    EXPECT_EQ(viewer_->popupKind(), -1);
    EXPECT_FALSE(viewer_->isFullPage());
    EXPECT_EQ(viewer_->vScrollPos(), 0);
    EXPECT_EQ(viewer_->clientWidth(), 0);
    EXPECT_DOUBLE_EQ(viewer_->zoomX(), 1.0);
    EXPECT_EQ(viewer_->currentPage(), 0);
    // A new attach in embedded style switches to stretching.
    viewer_->setWindow(parent_, false);
    // The full page style had set the actual size; the fit mode is chosen anew with the style of
    // each attach.
    EXPECT_EQ(viewer_->fitMode(), FIT_STRETCH);
    EXPECT_EQ(viewer_->popupKind(), 1);
}

TEST_F(Viewer, ResizeMessageMovesAndSizesTheFrame) {
    attach(true, 300, 200);
    // The new size travels in one value, height in the upper 16 bits and width in the lower: 250
    // and 400 here make a frame of 400 x 250.
    WinSendMsg(viewer_->client(), UM_RESIZEFRAME, MPVOID, MPFROMLONG((250u << 16) | 400u));
    SWP swp{};
    WinQueryWindowPos(viewer_->frame(), &swp);
    EXPECT_EQ(swp.x, 0);
    EXPECT_EQ(swp.y, 0);
    EXPECT_EQ(swp.cx, 400);
    EXPECT_EQ(swp.cy, 250);
    settle();
    // The frame's controls take part of the new size, so the viewer's stored size is compared with
    // the client's real rectangle and not with 400 x 250.
    RECTL rect{};
    WinQueryWindowRect(viewer_->client(), &rect);
    EXPECT_EQ(viewer_->clientWidth(), rect.xRight);
    EXPECT_EQ(viewer_->clientHeight(), rect.yTop);
}

// Records the characters that reach a window.
struct CharRecorder {
    // The counter is static because a window procedure is a plain function without an object. A
    // test has to set it to 0 before it counts.
    static inline int seen = 0;
    static MRESULT EXPENTRY proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        if (msg == WM_CHAR)
            ++seen;
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
};

TEST_F(Viewer, MessagesBeforeTheViewerIsKnownGetNoDefaultProcessing) {
    attach(false, 100, 100); // registers the class
    WinRegisterClass(harness().hab(), "ViewerTestCharRecorder", CharRecorder::proc, 0, 0);
    // This window owns the two created below, so characters that default processing hands on to an
    // owner arrive here and are counted.
    HWND owner = WinCreateWindow(parent_, "ViewerTestCharRecorder", "", 0, 0, 0, 10, 10, 0, HWND_TOP, 7,
                                 nullptr, nullptr);
    // Creating a window of the viewer's class directly, without attaching, gives one that has no
    // viewer stored with it.
    HWND bare = WinCreateWindow(parent_, "KEZBitmapViewer", "", 0, 0, 0, 10, 10, owner, HWND_TOP, 8, nullptr,
                                nullptr);
    ASSERT_NE(bare, 0u);
    MPARAM keyFlags = MPFROMSH2CH(KC_CHAR, 1, 0);
    // The default procedure passes characters on to the owner.
    HWND plain = WinCreateWindow(parent_, "ViewerTestParent", "", 0, 0, 0, 10, 10, owner, HWND_TOP, 9,
                                 nullptr, nullptr);
    CharRecorder::seen = 0;
    WinSendMsg(plain, WM_CHAR, keyFlags, MPFROM2SHORT('x', 0));
    // This is the cross-check: it shows that a character does reach the owner by default. Without
    // it, the unchanged count below would prove nothing.
    ASSERT_EQ(CharRecorder::seen, 1);
    // A viewer window whose viewer is not stored yet neither handles nor
    // passes them.
    EXPECT_EQ(WinSendMsg(bare, WM_CHAR, keyFlags, MPFROM2SHORT('x', 0)), nullptr);
    EXPECT_EQ(CharRecorder::seen, 1);
    WinDestroyWindow(plain);
    WinDestroyWindow(bare);
    WinDestroyWindow(owner);
}

// ---- Painting -------------------------------------------------------------------

TEST_F(Viewer, ProgressBoxGrowsFromTheBottom) {
    attach(false, 300, 200);
    ULONG dark = WindowHarness::colour(viewer_->client(), CLR_DARKGRAY);
    ULONG pale = WindowHarness::colour(viewer_->client(), CLR_PALEGRAY);
    // If both colours came out the same, the comparisons below could not tell the loaded part from
    // the rest.
    ASSERT_NE(dark, pale);
    // 50 of 200 is a quarter, and a quarter of the 200 rows is 50. Rows count from the bottom, so
    // 0 to 49 are dark and 50 is the first pale one.
    viewer_->setLoadProgress(50, 200);
    settle();
    auto picture = WindowHarness::capture(viewer_->client());
    ASSERT_EQ(picture.cx, 300);
    ASSERT_EQ(picture.cy, 200);
    for (LONG x : std::initializer_list<LONG>{0, 150, 299}) {
        EXPECT_EQ(picture.at(x, 0), dark);
        EXPECT_EQ(picture.at(x, 49), dark);
        EXPECT_EQ(picture.at(x, 50), pale);
        EXPECT_EQ(picture.at(x, 199), pale);
    }
    // A total of 0 must give an empty box and not a division by zero; here 10 of 0 is stored as 0
    // of 0.
    struct Case {
        int32_t loaded, total;
        ULONG top, bottom;
    } cases[] = {{10, 0, pale, pale}, {0, 100, pale, pale}, {100, 100, dark, dark}};
    for (const Case& c : cases) {
        viewer_->setLoadProgress(c.loaded, c.total);
        settle();
        picture = WindowHarness::capture(viewer_->client());
        EXPECT_EQ(picture.at(10, 199), c.top) << c.loaded << "/" << c.total;
        EXPECT_EQ(picture.at(10, 0), c.bottom) << c.loaded << "/" << c.total;
    }
}

// Each step repaints only the band between the old and the new share: the
// picture must still be exactly the box of the latest share, growing or not.
TEST_F(Viewer, ProgressStepsLeaveExactlyTheLatestShare) {
    attach(false, 300, 200);
    ULONG dark = WindowHarness::colour(viewer_->client(), CLR_DARKGRAY);
    ULONG pale = WindowHarness::colour(viewer_->client(), CLR_PALEGRAY);
    // The dark rows are loaded * 200 / total, rounded down: 101 of 400 gives 50.5 and so 50, and
    // 299 of 400 gives 149.5 and so 149. The step from 400 to 120 shrinks the box, and the one to
    // 30 of 120 changes the total as well, so a band worked out from the loaded amounts alone
    // would be wrong.
    struct Step {
        int32_t loaded, total;
        LONG darkRows;
    } steps[] = {{0, 400, 0},     {1, 400, 0},    {101, 400, 50}, {299, 400, 149},
                 {400, 400, 200}, {120, 400, 60}, {30, 120, 50},  {0, 120, 0}};
    for (const Step& step : steps) {
        viewer_->setLoadProgress(step.loaded, step.total);
        settle();
        auto picture = WindowHarness::capture(viewer_->client());
        // Each row has a single colour, so checking both ends of it is enough to catch a band that
        // was not repainted across the full width.
        for (LONG y = 0; y < 200; ++y)
            for (LONG x : std::initializer_list<LONG>{0, 299})
                ASSERT_EQ(picture.at(x, y), y < step.darkRows ? dark : pale)
                    << step.loaded << "/" << step.total << " at " << x << "," << y;
    }
}

TEST_F(Viewer, ProgressShareIsMeasuredFromTheRectanglesBottom) {
    makeViewer();
    parent_ = harness().makeParent(300, 300);
    // The parent's own painting has to be over before the view is drawn into it, or it could cover
    // the result.
    settle();
    viewer_->setLoadProgress(50, 200);
    HPS hps = WinGetPS(parent_);
    // The rectangle is 200 rows high and starts at row 100. A quarter of it is 50 rows, so 100 to
    // 149 are dark; measuring from row 0 of the window would put the edge elsewhere.
    RECTL rect{0, 100, 300, 300};
    viewer_->drawView(hps, rect, 1.0, 1.0);
    WinReleasePS(hps);
    ULONG dark = WindowHarness::colour(parent_, CLR_DARKGRAY);
    ULONG pale = WindowHarness::colour(parent_, CLR_PALEGRAY);
    auto picture = WindowHarness::capture(parent_);
    EXPECT_EQ(picture.at(20, 100), dark);
    EXPECT_EQ(picture.at(20, 149), dark);
    EXPECT_EQ(picture.at(20, 150), pale);
    EXPECT_EQ(picture.at(20, 299), pale);
    // Row 99 lies just below the rectangle and must have neither colour, which shows that the
    // drawing stays inside it.
    EXPECT_NE(picture.at(20, 99), dark);
    EXPECT_NE(picture.at(20, 99), pale);
}

TEST_F(Viewer, PageAtActualSizeSitsAtTheTopLeftOverDarkGrey) {
    attach(true, 400, 300);
    open("one.bmp");
    const LONG width = viewer_->clientWidth();
    const LONG height = viewer_->clientHeight();
    // The checks on column 100 and on the 51st row from the top need some window beyond the 100 x
    // 50 page, and the frame's controls take an amount the test does not know.
    ASSERT_GT(width, 101);
    ASSERT_GT(height, 51);
    ULONG dark = WindowHarness::colour(viewer_->client(), CLR_DARKGRAY);
    auto picture = WindowHarness::capture(viewer_->client());
    ASSERT_EQ(picture.cx, width);
    // Row y of the page is window row height - 1 - y, because the page hangs from the top while
    // window rows count from the bottom.
    for (LONG y = 0; y < 50; ++y)
        for (LONG x = 0; x < 100; ++x)
            ASSERT_EQ(picture.at(x, height - 1 - y), testPixel(1, x, y)) << x << "," << y;
    EXPECT_EQ(picture.at(100, height - 1), dark);
    EXPECT_EQ(picture.at(width - 1, height - 1), dark);
    EXPECT_EQ(picture.at(0, height - 51), dark);
    EXPECT_EQ(picture.at(0, 0), dark);
    EXPECT_EQ(picture.at(width - 1, 0), dark);
    // A page smaller than the window needs no scrolling.
    EXPECT_EQ(viewer_->hScrollMax(), 0);
    EXPECT_EQ(viewer_->vScrollMax(), 0);
    EXPECT_FALSE(WinIsWindowEnabled(viewer_->hScrollBar()));
}

// With "center" a page smaller than a full-page window lies in its middle,
// dark grey on all four sides; with "fit" the page starts fitted.
TEST_F(Viewer, CenteredSmallPageAndTheFitItStartsWith) {
    preferences_->setValue("center", "yes");
    preferences_->setValue("fit", "width");
    makeViewer();
    EXPECT_EQ(viewer_->fullPageFit(), FIT_WIDTH);
    EXPECT_TRUE(viewer_->centerPages());
    attach(true, 400, 300);
    EXPECT_EQ(viewer_->fitMode(), FIT_WIDTH);
    WinSendMsg(viewer_->client(), WM_COMMAND, MPFROMSHORT(CMD_ACTUAL_SIZE), MPVOID);
    open("one.bmp");
    const LONG width = viewer_->clientWidth(), height = viewer_->clientHeight();
    const LONG left = (width - 100) / 2, bottom = (height - 50) / 2;
    ULONG dark = WindowHarness::colour(viewer_->client(), CLR_DARKGRAY);
    auto picture = WindowHarness::capture(viewer_->client());
    for (LONG y = 0; y < 50; ++y)
        for (LONG x = 0; x < 100; ++x)
            ASSERT_EQ(picture.at(left + x, bottom + 49 - y), testPixel(1, x, y)) << x << "," << y;
    EXPECT_EQ(picture.at(left - 1, bottom + 10), dark);
    EXPECT_EQ(picture.at(left + 100, bottom + 10), dark);
    EXPECT_EQ(picture.at(left + 10, bottom - 1), dark);
    EXPECT_EQ(picture.at(left + 10, bottom + 50), dark);
    EXPECT_EQ(picture.at(0, 0), dark);
    EXPECT_EQ(picture.at(width - 1, height - 1), dark);
}

// Ctrl with the wheel zooms about the pointer also from a centred page: the
// page point under the pointer stays under it once the page outgrows the
// window.
TEST_F(Viewer, CtrlWheelOverACenteredPageKeepsThePointUnderThePointer) {
    preferences_->setValue("center", "yes");
    makeViewer();
    attach(true, 400, 300);
    open("one.bmp");
    const LONG width = viewer_->clientWidth(), height = viewer_->clientHeight();
    const LONG left = (width - 100) / 2, bottom = (height - 50) / 2;
    // Page point (60, 20) from the top left, in client coordinates (y up).
    const LONG px = left + 60, py = bottom + 49 - 20;
    WinSendMsg(viewer_->client(), WM_MOUSEWHEEL, MPFROM2SHORT(px, py), MPFROM2SHORT(KC_CTRL, 20));
    settle();
    ASSERT_GT(viewer_->zoomX() * 100, width) << "the page outgrew the window";
    ASSERT_GT(viewer_->zoomY() * 50, height);
    auto picture = WindowHarness::capture(viewer_->client());
    bool near = false;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            near = near || picture.at(px, py) == testPixel(1, 60 + dx, 20 + dy);
    EXPECT_TRUE(near) << viewer_->hScrollPos() << "," << viewer_->vScrollPos();
}

TEST_F(Viewer, EmbeddedStyleStretchesThePageOverTheWindow) {
    attach(false, 300, 200);
    open("one.bmp");
    // The two directions are scaled on their own, without regard to the page's proportions: 300 /
    // 100 is 3 and 200 / 50 is 4. After the resize below, 200 / 100 and 100 / 50 both give 2.
    EXPECT_DOUBLE_EQ(viewer_->zoomX(), 3.0);
    EXPECT_DOUBLE_EQ(viewer_->zoomY(), 4.0);
    auto picture = WindowHarness::capture(viewer_->client());
    // The middle of each 3 x 4 block shows its source pixel.
    for (int sy = 0; sy < 50; sy += 7)
        for (int sx = 0; sx < 100; sx += 9)
            ASSERT_EQ(picture.at(sx * 3 + 1, 199 - (sy * 4 + 1)), testPixel(1, sx, sy)) << sx << "," << sy;
    // Resizing follows with new factors.
    WinSetWindowPos(viewer_->frame(), 0, 0, 0, 200, 100, SWP_SIZE | SWP_MOVE);
    settle();
    EXPECT_DOUBLE_EQ(viewer_->zoomX(), 2.0);
    EXPECT_DOUBLE_EQ(viewer_->zoomY(), 2.0);
    picture = WindowHarness::capture(viewer_->client());
    // At zoom 2, source pixel (40, 20) covers columns 80 and 81 and rows 40 and 41 from the top;
    // the sample is taken at column 81, row 41.
    EXPECT_EQ(picture.at(2 * 40 + 1, 99 - (2 * 20 + 1)), testPixel(1, 40, 20));
}

TEST_F(Viewer, FileThatFailedToOpenShowsThePaleGreyBox) {
    attach(true, 300, 200);
    // The file is opened on the document itself and the call throws, so the repaint has to be
    // requested by the test. With no page and nothing loaded, what appears is the empty progress
    // box.
    EXPECT_THROW(document_->open("broken.bmp", nullptr), KezException);
    WinInvalidateRect(viewer_->client(), nullptr, TRUE);
    settle();
    ULONG pale = WindowHarness::colour(viewer_->client(), CLR_PALEGRAY);
    auto picture = WindowHarness::capture(viewer_->client());
    EXPECT_EQ(picture.at(0, 0), pale);
    EXPECT_EQ(picture.at(picture.cx - 1, picture.cy - 1), pale);
}

// ---- Scrolling -------------------------------------------------------------------

TEST_F(Viewer, ScrollCommandsMoveByLinesAndPagesWithinTheRange) {
    attach(true, 400, 300);
    open("tall.bmp");
    // The menu bar and the scroll bar take part of the 300 rows, so the expected values are worked
    // out from the client's real height.
    const int32_t height = viewer_->clientHeight();
    // At the largest position the last page row lies at the lower edge of the window. A client 260
    // rows high would give 1240.
    EXPECT_EQ(viewer_->vScrollMax(), 1500 - height);
    EXPECT_TRUE(WinIsWindowEnabled(viewer_->vScrollBar()));
    scroll(true, SB_LINEUP);
    EXPECT_EQ(viewer_->vScrollPos(), 0);
    scroll(true, SB_LINEDOWN);
    EXPECT_EQ(viewer_->vScrollPos(), 10); // 1500 / 150
    // The bar must show the position the viewer holds. This range fits into 16 bits, so both
    // numbers are equal; for larger ranges the bar's is divided.
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(viewer_->vScrollBar(), SBM_QUERYPOS, MPVOID, MPVOID)), 10);
    scroll(true, SB_PAGEDOWN);
    // A page step is one client height, so the first row below the old view becomes the first row
    // of the new one.
    EXPECT_EQ(viewer_->vScrollPos(), 10 + height);
    scroll(true, SB_SLIDERTRACK, 700);
    EXPECT_EQ(viewer_->vScrollPos(), 700);
    // Ten page steps from 700 would run past the end; the position has to stop at the maximum.
    for (int i = 0; i < 10; ++i)
        scroll(true, SB_PAGEDOWN);
    EXPECT_EQ(viewer_->vScrollPos(), viewer_->vScrollMax());

    // The window shows the page from the scroll position on.
    auto picture = WindowHarness::capture(viewer_->client());
    const int32_t top = viewer_->vScrollPos();
    // Window row y from the top shows page row top + y, checked at both edges and in the middle.
    for (LONG y : std::initializer_list<LONG>{0, 1, height / 2, height - 1})
        for (LONG x : std::initializer_list<LONG>{0, 5, 299})
            EXPECT_EQ(picture.at(x, height - 1 - y), testPixel(2, x, top + y)) << x << "," << y;

    scroll(true, SB_PAGEUP);
    scroll(true, SB_SLIDERTRACK, 0);
    EXPECT_EQ(viewer_->vScrollPos(), 0);
    picture = WindowHarness::capture(viewer_->client());
    EXPECT_EQ(picture.at(3, height - 1), testPixel(2, 3, 0));
}

TEST_F(Viewer, RangesBeyondSixteenBitsAreDividedForTheScrollBar) {
    attach(true, 500, 200);
    open("wide.bmp");
    const int32_t width = viewer_->clientWidth();
    const int32_t max = 40000 - width;
    ASSERT_EQ(viewer_->hScrollMax(), max);
    MRESULT range = WinSendMsg(viewer_->hScrollBar(), SBM_QUERYRANGE, MPVOID, MPVOID);
    const int32_t divisor = ViewState::rangeDivisor(max);
    EXPECT_EQ(divisor, 2);
    EXPECT_EQ(SHORT1FROMMR(range), 0);
    EXPECT_EQ(SHORT2FROMMR(range), max / divisor);
    EXPECT_LE(SHORT2FROMMR(range), 32767);

    scroll(false, SB_SLIDERTRACK, static_cast<USHORT>(max / divisor));
    EXPECT_EQ(viewer_->hScrollPos(), max);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(viewer_->hScrollBar(), SBM_QUERYPOS, MPVOID, MPVOID)), max / divisor);
    auto picture = WindowHarness::capture(viewer_->client());
    const LONG h = picture.cy;
    for (LONG x : std::initializer_list<LONG>{0, 1, width - 1})
        EXPECT_EQ(picture.at(x, h - 1), testPixel(3, max + x, 0)) << x;

    scroll(false, SB_LINELEFT);
    EXPECT_EQ(viewer_->hScrollPos(), max - 40000 / 150);
    scroll(false, SB_SLIDERTRACK, 10000);
    EXPECT_EQ(viewer_->hScrollPos(), 20000);
    picture = WindowHarness::capture(viewer_->client());
    EXPECT_EQ(picture.at(7, h - 1), testPixel(3, 20000 + 7, 0));
}

// Counts the positions set on a scroll bar.
struct PositionRecorder {
    // Holds the scroll bar's own procedure, as returned by WinSubclassWindow. Each message is
    // passed on to it, so the bar works as before while it is watched.
    static inline PFNWP original = nullptr;
    static inline int sets = 0;
    static MRESULT EXPENTRY proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        if (msg == SBM_SETPOS)
            ++sets;
        return original(hwnd, msg, mp1, mp2);
    }
};

TEST_F(Viewer, LineStepIsAHundredAndFiftiethOfThePageAtLeastOne) {
    // 120 / 150 is 0 in whole numbers, and a step of 0 would never move the page, so the least
    // step is 1. Across, 300 / 150 gives 2.
    library_.files["short.bmp"] = TestFile{{TestPage{300, 120, 5}}};
    attach(true, 200, 100);
    open("short.bmp");
    ASSERT_GT(viewer_->vScrollMax(), 1);
    PositionRecorder::sets = 0;
    PositionRecorder::original = WinSubclassWindow(viewer_->vScrollBar(), PositionRecorder::proc);
    scroll(true, SB_LINEUP);
    EXPECT_EQ(viewer_->vScrollPos(), 0);
    // A command that changes nothing must not set the bar's position again, while the real step
    // below sets it exactly once.
    EXPECT_EQ(PositionRecorder::sets, 0);
    scroll(true, SB_LINEDOWN);
    EXPECT_EQ(viewer_->vScrollPos(), 1);
    EXPECT_EQ(PositionRecorder::sets, 1);
    scroll(false, SB_LINERIGHT);
    EXPECT_EQ(viewer_->hScrollPos(), 2); // 300 / 150
}

TEST_F(Viewer, ScrollBarIsEnabledOnlyForAPageWiderThanTheWindow) {
    attach(true, 500, 300);
    const int32_t width = viewer_->clientWidth();
    // The third case is the boundary: a page exactly as wide as the client needs no scrolling. The
    // wide page comes first, so the later ones must also take back a range and an enabled bar left
    // over from it.
    struct Case {
        int pageWidth;
        int32_t max;
        bool enabled;
    } cases[] = {{width + 300, 300, true}, {width - 100, 0, false}, {width, 0, false}};
    for (const Case& c : cases) {
        // The entry is replaced under the same name, so each round opens a page of a new width in
        // the same window.
        library_.files["case.bmp"] = TestFile{{TestPage{c.pageWidth, 10, 6}}};
        open("case.bmp");
        EXPECT_EQ(viewer_->hScrollMax(), c.max) << c.pageWidth;
        EXPECT_EQ(WinIsWindowEnabled(viewer_->hScrollBar()) != FALSE, c.enabled) << c.pageWidth;
        MRESULT range = WinSendMsg(viewer_->hScrollBar(), SBM_QUERYRANGE, MPVOID, MPVOID);
        EXPECT_EQ(SHORT2FROMMR(range), c.max) << c.pageWidth;
    }
}

TEST_F(Viewer, ScrollMessagesAreIgnoredInEmbeddedStyle) {
    // The page is far higher than this window, so a position of 0 comes from the style refusing
    // the message and not from a lack of anything to scroll.
    attach(false, 50, 50);
    open("tall.bmp");
    scroll(true, SB_LINEDOWN);
    EXPECT_EQ(viewer_->vScrollPos(), 0);
}

TEST_F(Viewer, ArrowKeysGoThroughTheScrollBars) {
    attach(true, 400, 300);
    open("tall.bmp");
    // Keys go to the window with the focus, so the client must have it before one is pressed.
    WinSetFocus(HWND_DESKTOP, viewer_->client());
    settle();
    ASSERT_TRUE(PltKey("down"));
    settle();
    EXPECT_EQ(viewer_->vScrollPos(), 10);
    ASSERT_TRUE(PltKey("pagedown"));
    settle();
    EXPECT_EQ(viewer_->vScrollPos(), 10 + viewer_->clientHeight());
    ASSERT_TRUE(PltKey("up"));
    settle();
    // The step up takes back the 10 rows of the first key, which leaves the one page step.
    EXPECT_EQ(viewer_->vScrollPos(), viewer_->clientHeight());
}

// ---- Commands ------------------------------------------------------------------

TEST(ViewerZoom, StepsCompoundAndStopAtTheirLimits) {
    double zoom = 1.0;
    for (int i = 0; i < 10; ++i)
        zoom = ViewState::zoomStep(zoom, true);
    EXPECT_NEAR(zoom, 2.5937424601, 1e-9);
    EXPECT_EQ(ViewState::zoomStep(95.0, true), 100.0);
    EXPECT_EQ(ViewState::zoomStep(0.105, false), 0.1);
    EXPECT_EQ(ViewState::zoomStep(1.1, false), 1.1 * 0.9090909090909091);
}

// Offers two ways to the same commands: press sends a key through the focus and the accelerator
// table, command sends WM_COMMAND straight to the client as a menu would.
class ViewerCommands : public Viewer {
protected:
    void press(const char* key) {
        WinSetFocus(HWND_DESKTOP, viewer_->client());
        // A failed ASSERT in a helper leaves the helper alone; the test that called it runs on.
        ASSERT_TRUE(PltKey(key)) << key;
        settle();
    }
    void command(USHORT id) {
        WinSendMsg(viewer_->client(), WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        settle();
    }
    void pageSize(int* w, int* h) {
        int bits = 0;
        viewer_->pageInfo(w, h, &bits);
    }
};

TEST_F(ViewerCommands, ZoomAndFitKeysChangeTheFactorsAndThePicture) {
    attach(true, 400, 300);
    open("one.bmp");
    const double cw = viewer_->clientWidth();
    const double ch = viewer_->clientHeight();
    press("+");
    EXPECT_EQ(viewer_->fitMode(), FIT_CUSTOM);
    EXPECT_DOUBLE_EQ(viewer_->zoomX(), 1.1);
    EXPECT_DOUBLE_EQ(viewer_->zoomY(), 1.1);
    press("-");
    EXPECT_DOUBLE_EQ(viewer_->zoomX(), 1.1 * 0.9090909090909091);
    press("ctrl+2");
    EXPECT_EQ(viewer_->fitMode(), FIT_WINDOW);
    // Fitting the window takes the smaller factor so that the whole page stays visible. A client
    // of 380 x 240 has the factors 3.8 and 4.8, so both directions use 3.8.
    EXPECT_DOUBLE_EQ(viewer_->zoomX(), std::min(cw / 100, ch / 50));
    EXPECT_DOUBLE_EQ(viewer_->zoomY(), viewer_->zoomX());
    press("ctrl+3");
    EXPECT_EQ(viewer_->fitMode(), FIT_WIDTH);
    // Fitting the width ignores the height, so the page may become higher than the window.
    EXPECT_DOUBLE_EQ(viewer_->zoomX(), cw / 100);
    auto picture = WindowHarness::capture(viewer_->client());
    // At zoom 2 or more the pixel one in from a block's corner shows its source.
    const double zoom = viewer_->zoomX();
    ASSERT_GE(zoom, 2.0);
    for (int sx : {0, 13, 60}) {
        // With zoom 3.8, source column 13 begins at 49.4. The sample is taken at 49 + 1 = 50, and
        // 50 / 3.8 is 13.2, so it lies inside the block in spite of the rounding.
        LONG x = static_cast<LONG>(sx * zoom) + 1;
        LONG y = static_cast<LONG>(10 * zoom) + 1;
        EXPECT_EQ(picture.at(x, picture.cy - 1 - y), testPixel(1, sx, 10)) << sx;
    }
    press("ctrl+1");
    EXPECT_EQ(viewer_->fitMode(), FIT_ACTUAL_SIZE);
    EXPECT_DOUBLE_EQ(viewer_->zoomX(), 1.0);
}

TEST_F(ViewerCommands, RotationTurnsThePageClockwise) {
    attach(true, 400, 300);
    open("one.bmp");
    press("ctrl+r");
    int w = 0, h = 0;
    pageSize(&w, &h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 100);
    auto picture = WindowHarness::capture(viewer_->client());
    const LONG top = picture.cy - 1;
    // After a quarter turn clockwise the top left shows the old bottom left.
    EXPECT_EQ(picture.at(0, top), testPixel(1, 0, 49));
    // In the turned page, column x and row y from the top show the old pixel (y, 49 - x). So (49,
    // 0) shows the old (0, 0), and (0, 99) shows the old (99, 49).
    EXPECT_EQ(picture.at(49, top), testPixel(1, 0, 0));
    EXPECT_EQ(picture.at(0, top - 99), testPixel(1, 99, 49));
    press("ctrl+l");
    pageSize(&w, &h);
    EXPECT_EQ(w, 100);
    picture = WindowHarness::capture(viewer_->client());
    EXPECT_EQ(picture.at(0, top), testPixel(1, 0, 0));
}

TEST_F(ViewerCommands, EmbeddedStyleRefusesFullPageCommandsButFlips) {
    attach(false, 300, 200);
    open("one.bmp");
    press("ctrl+r");
    int w = 0, h = 0;
    pageSize(&w, &h);
    // A quarter turn would have made the page 50 wide; 100 shows that the command was refused in
    // this style.
    EXPECT_EQ(w, 100);
    press("+");
    EXPECT_EQ(viewer_->fitMode(), FIT_STRETCH);
    press("ctrl+h");
    auto picture = WindowHarness::capture(viewer_->client());
    // Each source pixel covers 3 x 4 window pixels, so window column 1 belongs to block 0 and
    // column 298 to block 99. After the flip they show source columns 99 and 0.
    EXPECT_EQ(picture.at(1, 198), testPixel(1, 99, 0));
    EXPECT_EQ(picture.at(298, 198), testPixel(1, 0, 0));
}

TEST_F(ViewerCommands, PageCommandsStayWithinTheDocument) {
    TestFile five;
    // Each page has its own width and seed, so a pixel tells which page is on screen. Column 33
    // exists only on the last page, which is 34 wide.
    for (int i = 0; i < 5; ++i)
        five.pages.push_back(TestPage{30 + i, 20, 10 + i});
    library_.files["five.tif"] = five;
    attach(true, 300, 200);
    open("five.tif");
    command(CMD_LAST_PAGE);
    EXPECT_EQ(viewer_->currentPage(), 4);
    command(CMD_NEXT_PAGE);
    EXPECT_EQ(viewer_->currentPage(), 4);
    auto picture = WindowHarness::capture(viewer_->client());
    EXPECT_EQ(picture.at(33, picture.cy - 1), testPixel(14, 33, 0));
    command(CMD_PREVIOUS_PAGE);
    EXPECT_EQ(viewer_->currentPage(), 3);
    command(CMD_FIRST_PAGE);
    EXPECT_EQ(viewer_->currentPage(), 0);
    command(CMD_PREVIOUS_PAGE);
    EXPECT_EQ(viewer_->currentPage(), 0);
    picture = WindowHarness::capture(viewer_->client());
    EXPECT_EQ(picture.at(5, picture.cy - 1), testPixel(10, 5, 0));
}

TEST_F(ViewerCommands, PageCommandsWithoutPagesKeepPageZero) {
    attach(true, 300, 200);
    // The last page would be number -1 when there are none; the current page must remain 0.
    command(CMD_LAST_PAGE);
    EXPECT_EQ(viewer_->currentPage(), 0);
    command(CMD_NEXT_PAGE);
    EXPECT_EQ(viewer_->currentPage(), 0);
}

// ---- Menus -----------------------------------------------------------------------

class ViewerMenus : public ViewerCommands {
protected:
    USHORT attributes(HWND menu, USHORT item) {
        // The TRUE beside the item id makes the menu search its submenus too, so an item of the
        // bar is found without knowing the submenu's handle. The mask limits the answer to the two
        // attributes asked about.
        return SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(item, TRUE),
                                       MPFROMSHORT(MIA_DISABLED | MIA_CHECKED)));
    }
    bool enabled(HWND menu, USHORT item) { return !(attributes(menu, item) & MIA_DISABLED); }
    bool checked(HWND menu, USHORT item) { return (attributes(menu, item) & MIA_CHECKED) != 0; }
    // The viewer brings item states and texts up to date when a menu is about to open. A test that
    // looks at the menu bar without opening it has to send this message first.
    void initMenu(USHORT id) { WinSendMsg(viewer_->client(), WM_INITMENU, MPFROMSHORT(id), MPVOID); }
    // A key for whichever window has the focus (an open menu has it).
    void key(const char* name) {
        ASSERT_TRUE(PltKey(name)) << name;
        settle();
    }
};

TEST_F(ViewerMenus, MenuBarItemsFollowThePagesAndTheFitMode) {
    attach(true, 400, 300);
    HWND bar = viewer_->menuBar();
    // Each submenu of the bar is brought up to date under its own id, so all four get the message
    // before any item is checked.
    for (USHORT id : {1310, 1320, 1330, 1350})
        initMenu(id);
    for (USHORT item : {1311, 1321, 1323, 1325, 1336, 1340, 1351, 1332, 1335})
        EXPECT_FALSE(enabled(bar, item)) << item;
    // Settings and product information do not depend on a page and stay available.
    EXPECT_TRUE(enabled(bar, 1341));
    EXPECT_TRUE(enabled(bar, 1352));

    TestFile three;
    for (int i = 0; i < 3; ++i)
        three.pages.push_back(TestPage{40, 30, i});
    library_.files["three.bmp"] = three;
    open("three.bmp");
    for (USHORT id : {1310, 1320, 1330, 1350})
        initMenu(id);
    for (USHORT item : {1311, 1321, 1322, 1323, 1324, 1325, 1336, 1337, 1338, 1339, 1340, 1351, 1334, 1335})
        EXPECT_TRUE(enabled(bar, item)) << item;
    // The first of three pages is shown, so the commands for the first and the previous page have
    // nowhere to go, while those for the next and the last page are enabled above.
    EXPECT_FALSE(enabled(bar, 1332));
    EXPECT_FALSE(enabled(bar, 1333));
    EXPECT_TRUE(checked(bar, 1338));
    EXPECT_FALSE(checked(bar, 1339));
    EXPECT_FALSE(checked(bar, 1340));

    command(CMD_LAST_PAGE);
    command(CMD_FIT_WINDOW);
    initMenu(1330);
    EXPECT_TRUE(enabled(bar, 1332));
    EXPECT_FALSE(enabled(bar, 1335));
    EXPECT_FALSE(checked(bar, 1338));
    EXPECT_TRUE(checked(bar, 1339));
    command(CMD_ZOOM_IN);
    initMenu(1330);
    // Zooming in leaves the fit modes for a custom factor, so none of the three may stay ticked.
    for (USHORT item : {1338, 1339, 1340})
        EXPECT_FALSE(checked(bar, item)) << item;
}

TEST_F(ViewerMenus, ContextMenuOpensThePopupWithThePageSubmenuForSeveralPages) {
    attach(true, 400, 300);
    open("one.bmp");
    HWND popup = viewer_->popupMenu();
    EXPECT_FALSE(WinIsWindowVisible(popup));
    // No WM_INITMENU is sent by the test here: opening the popup must itself bring the items up to
    // date.
    WinSendMsg(viewer_->client(), WM_CONTEXTMENU, MPFROM2SHORT(50, 50), MPFROM2SHORT(0, TRUE));
    settle();
    EXPECT_TRUE(WinIsWindowVisible(popup));
    EXPECT_FALSE(enabled(popup, 1331)); // one page
    EXPECT_TRUE(enabled(popup, 1324));
    EXPECT_TRUE(checked(popup, 1338));
    key("esc");
    EXPECT_FALSE(WinIsWindowVisible(popup));

    TestFile two{{TestPage{40, 30, 1}, TestPage{40, 30, 2}}};
    library_.files["two.bmp"] = two;
    open("two.bmp");
    WinSendMsg(viewer_->client(), WM_CONTEXTMENU, MPFROM2SHORT(50, 50), MPFROM2SHORT(0, TRUE));
    settle();
    EXPECT_TRUE(enabled(popup, 1331));
    // The first of two pages is shown, so only the way forward is open.
    EXPECT_FALSE(enabled(popup, 1332));
    EXPECT_TRUE(enabled(popup, 1335));
    key("esc");
}

TEST_F(ViewerMenus, RightClickInEmbeddedStyleOffersTheFlatPopupAndItsChoiceIsCarriedOut) {
    attach(false, 300, 200);
    open("one.bmp");
    PLTWINDOWINFO info{};
    ASSERT_TRUE(PltQueryWindowInfo(viewer_->client(), &info));
    ASSERT_TRUE(PltClick(info.xLeft + 20, info.yTop + 20, 2));
    settle();
    HWND popup = viewer_->popupMenu();
    ASSERT_TRUE(WinIsWindowVisible(popup));
    EXPECT_TRUE(enabled(popup, 1321));
    // The flat popup holds the page items directly, without a submenu to disable. With a single
    // page they are disabled one by one, and the arrow keys below rely on which items can be
    // chosen.
    EXPECT_FALSE(enabled(popup, 1332));
    // The third choosable item is "Flip vertical": export, flip horizontal, flip vertical.
    key("down");
    key("down");
    key("down");
    key("enter");
    EXPECT_FALSE(WinIsWindowVisible(popup));
    auto picture = WindowHarness::capture(viewer_->client());
    // Row 198 lies in the topmost block of the stretched page, which shows the last source row,
    // 49, after the vertical flip. Column 1 still belongs to source column 0.
    EXPECT_EQ(picture.at(1, 198), testPixel(1, 0, 49));
    // Once shown, the popup still goes away with the viewer's windows.
    viewer_->setWindow(0, false);
    EXPECT_FALSE(WinIsWindow(harness().hab(), popup));
}

} // namespace

// ---- Animations ----------------------------------------------------------------

class ViewerAnimation : public ViewerMenus {
protected:
    // Three 40 x 30 frames of `delay` ms played `loops` times.
    void addAnimation(int loops = 0, int delay = 50) {
        // The timings are filed under the same name as the pages and make the file an animation; a
        // file with several pages but no timings counts as stills. A loop count of 0 plays without
        // end.
        TestFile anim;
        for (int i = 0; i < 3; ++i)
            anim.pages.push_back(TestPage{40, 30, 10 + i});
        library_.files["anim.gif"] = anim;
        library_.timings["anim.gif"] = TestTiming{{delay, delay, delay}, loops};
    }
    std::string itemText(HWND menu, USHORT item) {
        char text[80] = {};
        // The size of the buffer travels beside the item id, so a longer text is cut to fit. The
        // buffer starts out empty, so an item that is not found yields an empty string.
        WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(item, sizeof text), MPFROMP(text));
        return text;
    }
    // Lets the window thread run until the shown page is `page` or the
    // generous time is up; true when it got there.
    bool waitForPage(int page, int milliseconds = 5000) {
        // Page changes need the window's messages to be handled, so each round settles before it
        // looks. The frames last 50 ms or more against a sleep of 10 ms, so a page is not easily
        // missed between two looks. Only the sleeps count towards the limit, and the real wait can
        // be longer.
        for (int waited = 0; waited < milliseconds; waited += 10) {
            settle();
            if (viewer_->currentPage() == page)
                return true;
            DosSleep(10);
        }
        return false;
    }
};

TEST_F(ViewerAnimation, FullPageStandsStillUntilPlayAndPagingPauses) {
    addAnimation();
    attach(true, 300, 200);
    open("anim.gif");
    EXPECT_FALSE(viewer_->isPlaying());
    // A running animation would pass four frames of 50 ms in this time and stand on page 1, so
    // page 0 shows that nothing plays.
    DosSleep(200);
    settle();
    EXPECT_EQ(viewer_->currentPage(), 0);

    initMenu(1320);
    EXPECT_TRUE(enabled(viewer_->menuBar(), CMD_PLAY));
    EXPECT_EQ(itemText(viewer_->menuBar(), CMD_PLAY), "~Play\tCtrl+Space");

    press("ctrl+space");
    EXPECT_TRUE(viewer_->isPlaying());
    // One item serves for starting and pausing. Its text is changed when the menu is about to
    // open, hence the message before each look at it.
    initMenu(1320);
    EXPECT_EQ(itemText(viewer_->menuBar(), CMD_PLAY), "~Pause\tCtrl+Space");
    // Frame after frame, the first again after the last.
    EXPECT_TRUE(waitForPage(1));
    EXPECT_TRUE(waitForPage(2));
    EXPECT_TRUE(waitForPage(0));

    command(CMD_PLAY);
    EXPECT_FALSE(viewer_->isPlaying());
    const int paused = viewer_->currentPage();
    // Four frames are one more than a full round of three, so an animation still running would be
    // expected on another page than the paused one.
    DosSleep(200);
    settle();
    EXPECT_EQ(viewer_->currentPage(), paused);
    initMenu(1320);
    EXPECT_EQ(itemText(viewer_->menuBar(), CMD_PLAY), "~Play\tCtrl+Space");

    command(CMD_PLAY);
    ASSERT_TRUE(viewer_->isPlaying());
    // Choosing a page by hand has to stop the playing as well, or the next frame would take the
    // reader away from that page.
    command(CMD_FIRST_PAGE);
    EXPECT_FALSE(viewer_->isPlaying());
    DosSleep(200);
    settle();
    EXPECT_EQ(viewer_->currentPage(), 0);
}

TEST_F(ViewerAnimation, EmbeddedPlaysAtOnceAndAFiniteAnimationStopsOnItsLastFrame) {
    // Frames long enough that the replay below is seen at its first frame.
    addAnimation(1, 400);
    attach(false, 300, 200);
    open("anim.gif");
    EXPECT_TRUE(viewer_->isPlaying());
    EXPECT_TRUE(waitForPage(2));
    // One play in all: it stops there.
    for (int i = 0; i < 200 && viewer_->isPlaying(); ++i) {
        // The loop waits up to 200 times 20 ms, four seconds, for a last frame of 400 ms to run
        // out.
        DosSleep(20);
        settle();
    }
    EXPECT_FALSE(viewer_->isPlaying());
    // The extra wait shows that no late timer moves on from the last frame after the playing has
    // stopped.
    DosSleep(200);
    settle();
    EXPECT_EQ(viewer_->currentPage(), 2);
    // Playing again starts from the first frame.
    command(CMD_PLAY);
    EXPECT_TRUE(viewer_->isPlaying());
    EXPECT_EQ(viewer_->currentPage(), 0);
}

// What the browser's status line was told, by viewer.
struct StatusLog {
    std::vector<std::pair<std::string, std::string>> said; // who, text
    static void sink(void* context, const char* text) {
        auto* entry = static_cast<std::pair<StatusLog*, const char*>*>(context);
        entry->first->said.emplace_back(entry->second, text);
    }
    int countOf(const std::string& who) const {
        int n = 0;
        for (const auto& [speaker, text] : said)
            n += speaker == who;
        return n;
    }
};

// Two embedded viewers on a page, one of them playing an animation: the
// status line follows the pointer and the person's actions, never the
// frames.
TEST_F(ViewerAnimation, StatusFollowsThePointerAndActionsNotTheFrames) {
    addAnimation(0, 30);
    StatusLog log;
    std::pair<StatusLog*, const char*> asA{&log, "A"}, asB{&log, "B"};
    makeViewer();
    viewer_->setFileName("anim.gif");
    viewer_->setStatusSink(StatusLog::sink, &asA);
    attach(false, 300, 200);
    KezDocument otherDocument(library_);
    auto other = std::make_unique<KezBitmapViewer>(kModule, &otherDocument, preferences_.get());
    HWND otherParent = harness().makeParent(200, 100);
    WinSetWindowPos(otherParent, 0, 400, 100, 200, 100, SWP_MOVE | SWP_SIZE);
    other->setWindow(otherParent, false);
    WinSetWindowPos(other->frame(), 0, 0, 0, 200, 100, SWP_SIZE | SWP_MOVE);
    other->setFileName("one.bmp");
    other->setStatusSink(StatusLog::sink, &asB);
    otherDocument.open("one.bmp");
    WinInvalidateRect(other->client(), nullptr, TRUE);
    open("anim.gif");
    ASSERT_TRUE(viewer_->isPlaying());
    // The pointer goes to B: B's status shows, and A's frames do not take
    // the line back.
    WinSendMsg(other->client(), WM_MOUSEMOVE, MPFROM2SHORT(10, 10), MPVOID);
    const int aBefore = log.countOf("A");
    ASSERT_FALSE(log.said.empty());
    EXPECT_EQ(log.said.back(), std::make_pair(std::string("B"), std::string("one.bmp - 200%")));
    EXPECT_TRUE(waitForPage(1));
    EXPECT_TRUE(waitForPage(2));
    EXPECT_TRUE(waitForPage(0));
    EXPECT_EQ(log.countOf("A"), aBefore) << "an animation's frames do not speak";
    // Into A: its status, once, whatever frame it shows; then the frames
    // play on silently.
    WinSendMsg(viewer_->client(), WM_MOUSEMOVE, MPFROM2SHORT(10, 10), MPVOID);
    ASSERT_EQ(log.countOf("A"), aBefore + 1);
    EXPECT_EQ(log.said.back().second.rfind("anim.gif - page ", 0), 0u) << log.said.back().second;
    WinSendMsg(viewer_->client(), WM_MOUSEMOVE, MPFROM2SHORT(20, 10), MPVOID);
    EXPECT_TRUE(waitForPage(1));
    EXPECT_TRUE(waitForPage(0));
    EXPECT_EQ(log.countOf("A"), aBefore + 1);
    // An action in B (with the pointer over A) answers there.
    WinSendMsg(other->client(), WM_COMMAND, MPFROMSHORT(CMD_FLIP_HORIZONTAL), MPVOID);
    settle();
    other->waitForPaint();
    EXPECT_EQ(log.said.back().first, "B");
    other.reset();
    WinDestroyWindow(otherParent);
}

TEST_F(ViewerAnimation, StillsOfferNoPlayAndTheGermanMenuSaysAbspielen) {
    TestFile three;
    for (int i = 0; i < 3; ++i)
        three.pages.push_back(TestPage{40, 30, i});
    library_.files["three.bmp"] = three;
    attach(false, 300, 200);
    open("three.bmp");
    EXPECT_FALSE(viewer_->isPlaying());
    // On stills the command has no effect, even when it is sent without going through the disabled
    // menu item.
    command(CMD_PLAY);
    EXPECT_FALSE(viewer_->isPlaying());
    WinSendMsg(viewer_->client(), WM_INITMENU, MPFROMSHORT(1), MPVOID);
    EXPECT_FALSE(enabled(viewer_->popupMenu(), CMD_PLAY));

    // The viewer goes before the parent window that contains its windows. It must also be gone
    // before the next attach, which builds a new viewer only when there is none, and the new one
    // is needed to pick up the German setting.
    viewer_.reset();
    WinDestroyWindow(parent_);
    parent_ = 0;
    setenv("LANG", "de_DE", 1);
    addAnimation();
    attach(true, 300, 200);
    unsetenv("LANG");
    open("anim.gif");
    initMenu(1320);
    EXPECT_TRUE(enabled(viewer_->menuBar(), CMD_PLAY));
    EXPECT_EQ(itemText(viewer_->menuBar(), CMD_PLAY), "~Abspielen\tStrg+Leertaste");
    command(CMD_PLAY);
    initMenu(1320);
    EXPECT_EQ(itemText(viewer_->menuBar(), CMD_PLAY), "~Anhalten\tStrg+Leertaste");
}

TEST_F(ViewerAnimation, TurningAnAnimationTurnsEveryFrame) {
    addAnimation();
    // The frame in the middle gets a seed of its own but keeps the size of the others, so the same
    // turned size is expected of all three.
    library_.files["anim.gif"].pages[1] = TestPage{40, 30, 20};
    attach(true, 300, 200);
    open("anim.gif");
    command(CMD_ROTATE_CW);
    // The command is given with one frame on screen, yet all three must change from 40 x 30 to 30
    // x 40; otherwise the picture would change shape while it plays.
    for (int i = 0; i < 3; ++i) {
        int w = 0, h = 0, bits = 0;
        document_->pageInfo(i, &w, &h, &bits);
        EXPECT_EQ(w, 30) << i;
        EXPECT_EQ(h, 40) << i;
    }
    // A still multi-page file turns only the shown page.
    TestFile three;
    for (int i = 0; i < 3; ++i)
        three.pages.push_back(TestPage{40, 30, i});
    library_.files["three.bmp"] = three;
    open("three.bmp");
    command(CMD_ROTATE_CW);
    int w = 0, h = 0, bits = 0;
    // Page 1 was not on screen and keeps its width of 40, while page 0, the one shown, has become
    // 30 wide.
    document_->pageInfo(1, &w, &h, &bits);
    EXPECT_EQ(w, 40);
    document_->pageInfo(0, &w, &h, &bits);
    EXPECT_EQ(w, 30);
}

// At 673 % a 300 x 1500 page zooms to 2018 x 10091 pixels (61 MB): the view
// is drawn from a region around the window, and scrolling far moves that
// region along. What is shown is the simple scaler's stepping of the page.
TEST_F(ViewerCommands, HighZoomShowsTheRegionInViewAndScrolls) {
    attach(true, 400, 300);
    open("tall.bmp");
    for (int i = 0; i < 20; ++i)
        press("+");
    const double zoom = viewer_->zoomX();
    ASSERT_NEAR(zoom, 6.7275, 1e-3);
    const int fullW = static_cast<int>(300 * zoom + 0.5), fullH = static_cast<int>(1500 * zoom + 0.5);
    auto check = [&](const char* where) {
        SCOPED_TRACE(where);
        auto picture = WindowHarness::capture(viewer_->client());
        const int h = viewer_->hScrollPos(), v = viewer_->vScrollPos();
        for (LONG cy = 0; cy < picture.cy; cy += 13)
            for (LONG cx = 0; cx < picture.cx; cx += 17) {
                // Target column i shows source column i * 300 / fullW; rows
                // are stepped bottom-up.
                const int64_t fromBottom = fullH - 1 - (v + cy);
                const int sx = static_cast<int>(int64_t{h + cx} * 300 / fullW);
                const int sy = 1499 - static_cast<int>(fromBottom * 1500 / fullH);
                ASSERT_EQ(picture.at(cx, picture.cy - 1 - cy), testPixel(2, sx, sy)) << cx << "," << cy;
            }
        KezRenderer* renderer = document_->renderPage(0, zoom, zoom, viewer_->scaler());
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(renderer->cache().fullHeight, fullH);
        EXPECT_LT(renderer->cache().owned.size(), int64_t{8} << 20);
    };
    check("top left");
    press("end");
    EXPECT_EQ(viewer_->vScrollPos(), viewer_->vScrollMax());
    check("bottom");
    scroll(false, SB_PAGERIGHT);
    scroll(false, SB_PAGERIGHT);
    scroll(true, SB_PAGEUP);
    check("paged right and up");
}

// A zoom whose pixels do not fit the memory limit for pages is said in the
// view, in dark letters on pale grey, instead of a plain grey view.
TEST_F(ViewerCommands, ZoomBeyondTheMemoryLimitIsSaidInTheView) {
    PageMemoryBudget& budget = PageMemoryBudget::module();
    const int64_t limit = budget.limit();
    budget.setLimit(budget.used() + (2 << 20));
    attach(true, 400, 300);
    open("tall.bmp"); // 1.35 MB of the 2 MB
    press("+");       // 1.5 MB more at 110 %
    budget.setLimit(limit);
    ULONG pale = WindowHarness::colour(viewer_->client(), CLR_PALEGRAY);
    ULONG black = WindowHarness::colour(viewer_->client(), CLR_BLACK);
    auto picture = WindowHarness::capture(viewer_->client());
    int paleCount = 0, blackCount = 0;
    for (LONG y = 0; y < picture.cy; ++y)
        for (LONG x = 0; x < picture.cx; ++x) {
            paleCount += picture.at(x, y) == pale;
            blackCount += picture.at(x, y) == black;
        }
    EXPECT_GT(paleCount, picture.cx * picture.cy * 8 / 10);
    EXPECT_GT(blackCount, 20); // the letters of the message
    // Back at actual size the page shows again.
    press("ctrl+1");
    picture = WindowHarness::capture(viewer_->client());
    EXPECT_EQ(picture.at(0, picture.cy - 1), testPixel(2, 0, 0));
}
