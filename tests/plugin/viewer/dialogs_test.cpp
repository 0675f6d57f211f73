// The preferences and image information dialogs and the About box, opened
// by their commands and used as a person would: a second thread waits for
// the modal window, reads what it shows, presses keys and takes screenshots
// while the viewer's thread runs the dialog's loop.
#include "../../common/GreyTiff.h"
#include <gtest/gtest.h>
#include <os2.h>
#include <os2/pmauto.h>
#include <os2/pmctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestLibrary.h"
#include "ViewerFixture.h"
#include "WindowHarness.h"
#include "config/ConfigHandler.h"
#include "document/KezDocument.h"
#include "imagelib/KezAccessor.h"
#include "resources/ViewerResourceIds.h"
#include "viewer/KezBitmapViewer.h"
#include "viewer/ViewerDialogs.h"

namespace fs = std::filesystem;

namespace {

// The dialog tests choose a command on the test's own thread, which blocks until the dialog
// closes, while withPerson lets a Person find the window, read its fields and end it from a second
// thread. What was read goes into local variables that are checked after withPerson has joined
// that thread. ViewerDialogs supplies the files, a folder for the preferences and the viewer. A
// test that needs particular preferences or a language sets them before attach(), and attach()
// comes before open() and any command, as both use the viewer's window.
constexpr HMODULE kModule = 0;
// Lies outside the folder that TearDown removes, so the screenshots remain after the run.
const fs::path kShots = fs::path(KEZ_TEST_BINARY_DIR) / "viewer_dialog_shots";

// Starts zeroed, so a window about which nothing is reported counts as invisible and without text.
// That matters while walking the desktop, since a window can vanish between being found and being
// asked about.
PLTWINDOWINFO infoOf(HWND hwnd) {
    PLTWINDOWINFO info{};
    PltQueryWindowInfo(hwnd, &info);
    return info;
}

std::string textOf(HWND hwnd) {
    return infoOf(hwnd).szText;
}

// Reads in binary, so that comparisons see the exact line ends. A missing file gives an empty
// string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a person at the screen does, on a thread of its own.
class Person {
public:
    // returned turns true once the viewer's thread is back from the command.
    explicit Person(const std::atomic<bool>& returned) : returned_(returned) {}

    // A visible top-level window of that id (dialogs carry their resource
    // id, message boxes 0) and the given title; 0 after ten seconds.
    HWND waitFor(LONG id, const char* title = nullptr) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (HWND w = find(id, title)) {
                // A window can be visible before the viewer's thread has finished setting it up.
                // Waiting for idle here lets the caller read fields and press keys at once.
                PltWaitIdle(10000);
                return w;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }
    // Such a window as it stands once the viewer's thread has settled: it
    // waits in a modal loop with nothing left to do, or it is back from the
    // command, after which no window of the command can show. Looked for
    // once, so that a window that never comes costs no timeout.
    HWND afterSettling(LONG id, const char* title = nullptr) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits in slices of 50 ms so that returned_ is looked at again between them. The loop
        // ends when the command is over, when the window system is idle, or after ten seconds.
        while (!returned_ && !PltWaitIdle(50) && std::chrono::steady_clock::now() < until) {
        }
        return find(id, title);
    }
    // A hidden window counts as gone, as does a destroyed one. After ten seconds the answer is
    // false rather than a failure.
    bool gone(HWND w) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (!WinIsWindow(0, w) || !infoOf(w).fVisible)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Waits until the key has been dealt with, so that the next key or reading meets its effect.
    void key(const char* name) {
        PltKey(name);
        PltWaitIdle(10000);
    }
    // A key that ends the modal loop: the viewer's thread then settles on
    // its own, so there is nothing to wait for here.
    void lastKey(const char* name) { PltKey(name); }
    void type(const char* text) {
        PltType(text);
        PltWaitIdle(10000);
    }
    void shot(HWND w, const std::string& name) {
        fs::create_directories(kShots);
        PltScreenshot(w, (kShots / (name + ".png")).c_str(), 0);
    }

private:
    // Goes from the topmost window down, so of two that match the upper one is returned. A null
    // title matches every title.
    static HWND find(LONG id, const char* title) {
        for (HWND w = WinQueryWindow(HWND_DESKTOP, QW_TOP); w; w = WinQueryWindow(w, QW_NEXT)) {
            PLTWINDOWINFO info = infoOf(w);
            if (info.fVisible && static_cast<LONG>(info.id) == id &&
                (!title || std::string(info.szText) == title))
                return w;
        }
        return 0;
    }

    // Refers to the flag on withPerson's stack, which lives until the person's thread has been
    // joined.
    const std::atomic<bool>& returned_;
};

// Runs open (which blocks in the modal loop) on this thread while drive acts
// on another. Should drive leave a window open, it is cancelled so that the
// test ends.
void withPerson(const std::function<void()>& open, const std::function<void(Person&)>& drive) {
    std::atomic<bool> returned{false};
    std::thread person([&] {
        Person p(returned);
        drive(p);
        // The last key may still be at work when drive returns, so the command gets ten seconds to
        // come back by itself. After that each round records a failure and posts a cancel to the
        // visible top-level windows, again and again, because closing one window can bring up
        // another.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!returned && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (!returned) {
            ADD_FAILURE() << "a dialog was left open";
            for (HWND w = WinQueryWindow(HWND_DESKTOP, QW_TOP); w; w = WinQueryWindow(w, QW_NEXT))
                if (infoOf(w).fVisible)
                    WinPostMsg(w, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPVOID);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Must run on the calling thread, which owns the viewer's windows and their message queue.
    open();
    // Has to be set before the join: the person's thread loops until it sees this flag, so the
    // other order would never end.
    returned = true;
    person.join();
}

class ViewerDialogs : public ViewerFixture {
protected:
    void SetUp() override {
        // The texts are compared in English, whatever language the tests are started under. A
        // German test sets the variable again after this.
        unsetenv("LANG");
        TestFile three;
        // The pages are 640, 540 and 440 wide, so the width alone tells which one a dialog
        // describes.
        for (int i = 0; i < 3; ++i)
            three.pages.push_back(TestPage{640 - 100 * i, 480, i});
        library_.files["three.bmp"] = three;
        library_.files["one.bmp"] = TestFile{{TestPage{60, 40, 5}}};
        document_ = std::make_unique<KezDocument>(library_);
        // Named after the test, so that tests running side by side do not share a preferences
        // file. Leftovers of an earlier run are removed first.
        dir_ = fs::path(KEZ_TEST_BINARY_DIR) /
               ("viewer_dialogs_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The base class goes first, ending the viewer and the preferences before their folder is
        // removed.
        ViewerFixture::TearDown();
        unsetenv("LANG");
        fs::remove_all(dir_);
    }

    // Preferences read from a file of that text (none when null).
    void preferencesFile(const char* text) {
        fs::path file = dir_ / "npkez.cfg";
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before load() reads it. With null there is no file, and load() is still expected to
        // succeed.
        if (text)
            std::ofstream(file) << text;
        preferences_ = std::make_unique<ConfigHandler>(file.c_str());
        ASSERT_TRUE(preferences_->load());
    }

    void attach(LONG cx = 400, LONG cy = 300, bool fullPage = true) {
        // Keeps preferences that a test has made already; otherwise they come from a file that
        // does not exist and hold the defaults.
        if (!preferences_)
            preferencesFile(nullptr);
        viewer_ = std::make_unique<KezBitmapViewer>(kModule, document_.get(), preferences_.get());
        place(cx, cy, fullPage);
    }
    // Right-clicks the client and moves down the popup by that many items;
    // the returned step presses Enter on the item.
    std::function<void()> popupChoice(int downs) {
        PLTWINDOWINFO client = infoOf(viewer_->client());
        PltClick(client.xLeft + 20, client.yTop + 20, 2);
        settle();
        EXPECT_TRUE(infoOf(viewer_->popupMenu()).fVisible) << downs;
        for (int i = 0; i < downs; ++i) {
            PltKey("down");
            settle();
        }
        // The menu is already open and the item chosen when this step is handed back. Only Enter
        // is put off, because it starts the modal loop and so has to run inside withPerson.
        return [this] {
            PltKey("enter");
            settle();
        };
    }
    std::function<void()> command(USHORT id) {
        // The message is sent, not posted, so the call comes back only when the dialog has closed.
        // withPerson depends on this to know that the command is over.
        return [this, id] {
            WinSendMsg(viewer_->client(), WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
            settle();
        };
    }

    fs::path dir_;
};

struct InfoSeen {
    std::string format, width, height, bits, pages, group;
    // Stays false if the dialog did not appear, which tells that case from a dialog with empty
    // fields.
    bool found = false;
};

InfoSeen readInfo(Person& p, LONG id, const char* shotName) {
    InfoSeen seen;
    HWND dialog = p.waitFor(id, "KEZ Bitmap Viewer");
    if (!dialog)
        return seen;
    seen.found = true;
    // The control numbers are the same in the English dialog 701 and the German 1001. They are
    // read before Enter, since the controls go with the dialog.
    seen.format = textOf(WinWindowFromID(dialog, 1360));
    seen.width = textOf(WinWindowFromID(dialog, 1361));
    seen.height = textOf(WinWindowFromID(dialog, 1362));
    seen.bits = textOf(WinWindowFromID(dialog, 1363));
    seen.pages = textOf(WinWindowFromID(dialog, 1364));
    seen.group = textOf(WinWindowFromID(dialog, 212));
    if (shotName)
        p.shot(0, shotName);
    p.lastKey("enter");
    p.gone(dialog);
    return seen;
}

TEST_F(ViewerDialogs, ImageInformationShowsTheCurrentPageOfAThreePageFile) {
    attach();
    open("three.bmp");
    InfoSeen seen;
    withPerson(command(CMD_IMAGE_INFO), [&](Person& p) { seen = readInfo(p, 701, "info_en"); });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.group, "Image Information");
    EXPECT_EQ(seen.format, "Windows Bitmap");
    EXPECT_EQ(seen.width, "640");
    EXPECT_EQ(seen.height, "480");
    EXPECT_EQ(seen.bits, "24");
    EXPECT_EQ(seen.pages, "3");
    // On the last page the size is that page's.
    WinSendMsg(viewer_->client(), WM_COMMAND, MPFROMSHORT(CMD_LAST_PAGE), MPVOID);
    settle();
    withPerson(command(CMD_IMAGE_INFO), [&](Person& p) { seen = readInfo(p, 701, nullptr); });
    // The third page is 640 - 2 * 100 = 440 wide, while the page count remains that of the file.
    EXPECT_EQ(seen.width, "440");
    EXPECT_EQ(seen.pages, "3");
}

TEST_F(ViewerDialogs, ImageInformationWithoutPagesShowsDashes) {
    attach();
    InfoSeen seen;
    withPerson(command(CMD_IMAGE_INFO), [&](Person& p) { seen = readInfo(p, 701, nullptr); });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.format, viewer_->text(ResourceText::UnsupportedFormat));
    EXPECT_EQ(seen.width, "-");
    EXPECT_EQ(seen.height, "-");
    EXPECT_EQ(seen.bits, "-");
    EXPECT_EQ(seen.pages, "-");
}

TEST_F(ViewerDialogs, DialogIsCentredOnTheViewerFrameAndStaysOnTheDesktop) {
    // The harness's desktop is 1200 x 900; the frame fills its parent, which
    // lies at (x, y) of the desktop (y up), as a full page or an embedded
    // picture on a page would.
    struct Case {
        const char* what;
        LONG x, y, cx, cy;
        bool fullPage;
    };
    const Case cases[] = {
        {"full page at the top left", 0, 580, 500, 320, true},
        {"embedded picture in the middle of a page", 332, 390, 120, 80, false},
        {"embedded picture at the left edge", 0, 300, 60, 40, false},
        {"embedded picture at the top right corner", 1150, 860, 50, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        attach(c.cx, c.cy, c.fullPage);
        // place() puts the parent at the top left corner of the desktop, so it is moved to the
        // case's position afterwards.
        WinSetWindowPos(parent_, 0, c.x, c.y, 0, 0, SWP_MOVE);
        settle();
        open("three.bmp");
        SWP swp{};
        withPerson(command(CMD_IMAGE_INFO), [&](Person& p) {
            HWND dialog = p.waitFor(701);
            if (!dialog)
                return;
            WinQueryWindowPos(dialog, &swp);
            p.lastKey("enter");
        });
        // The size stays 0 when the dialog did not appear, and the positions below would then mean
        // nothing.
        ASSERT_GT(swp.cx, 0);
        // Centred, then kept on the desktop. A dialog 400 wide over the last case would start at
        // 1150 + (50 - 400) / 2 = 975 and is held at 1200 - 400 = 800; over the first case it
        // starts at 50.
        LONG wantX = std::clamp<LONG>(c.x + (c.cx - swp.cx) / 2, 0, 1200 - swp.cx);
        LONG wantY = std::clamp<LONG>(c.y + (c.cy - swp.cy) / 2, 0, 900 - swp.cy);
        EXPECT_EQ(swp.x, wantX);
        EXPECT_EQ(swp.y, wantY);
        EXPECT_GE(swp.x, 0);
        EXPECT_LE(swp.x + swp.cx, 1200);
        EXPECT_GE(swp.y, 0);
        EXPECT_LE(swp.y + swp.cy, 900);
        // The viewer leaves the window before the window is destroyed. Clearing parent_ afterwards
        // keeps TearDown from destroying it a second time if the next case fails early.
        viewer_->setWindow(0, c.fullPage);
        WinDestroyWindow(parent_);
        parent_ = 0;
        settle();
    }
}

struct PreferencesSeen {
    bool found = false;
    std::string group, selected, spin, firstName, secondName, cancel;
    LONG count = 0;
};

PreferencesSeen readPreferences(Person& p, HWND dialog) {
    PreferencesSeen seen;
    seen.found = true;
    seen.group = textOf(WinWindowFromID(dialog, 308));
    seen.selected = textOf(WinWindowFromID(dialog, 1370));
    seen.spin = textOf(WinWindowFromID(dialog, 1371));
    seen.cancel = textOf(WinWindowFromID(dialog, DID_CANCEL));
    // The combo box answers the list box messages, so its entries can be counted and read without
    // opening the list.
    seen.count = LONGFROMMR(WinSendDlgItemMsg(dialog, 1370, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    char text[64] = "";
    WinSendDlgItemMsg(dialog, 1370, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof text), MPFROMP(text));
    seen.firstName = text;
    WinSendDlgItemMsg(dialog, 1370, LM_QUERYITEMTEXT, MPFROM2SHORT(1, sizeof text), MPFROMP(text));
    seen.secondName = text;
    (void)p;
    return seen;
}

// Chooses the filter `down` rows below the preselected one with the arrow
// key, replaces the page count by typing, and presses Enter.
void choose(Person& p, HWND dialog, int down, const char* pages) {
    // The combo box has the focus first.
    for (int i = 0; i < down; ++i)
        p.key("down");
    // Past the full-page start to the page count.
    p.key("tab");
    p.key("tab");
    if (pages) {
        for (int i = 0; i < 4; ++i) {
            p.key("end");
            p.key("backspace");
        }
        p.type(pages);
    }
    (void)dialog;
    p.lastKey("enter");
}

TEST_F(ViewerDialogs, PreferencesShowTheFiltersAndWriteOnlyWhatChanged) {
    preferencesFile("# viewer\nscaler=simple\nprogressive_render_pages=2\n");
    attach();
    EXPECT_EQ(viewer_->backgroundRenderPages(), 2);
    PreferencesSeen seen;
    withPerson(command(CMD_PREFERENCES), [&](Person& p) {
        HWND dialog = p.waitFor(702, "KEZ Bitmap Viewer");
        if (!dialog)
            return;
        seen = readPreferences(p, dialog);
        p.shot(0, "preferences_en");
        // The place in the list is not the filter's number: seven rows below Simple is Mitchell,
        // which the viewer calls 5, and nine rows below is Lanczos, its 6.
        choose(p, dialog, 7, "5"); // Simple -> Mitchell
        p.gone(dialog);
    });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.group, "Options");
    EXPECT_EQ(seen.count, 12);
    EXPECT_EQ(seen.firstName, "Simple");
    EXPECT_EQ(seen.secondName, "Nearest Neighbor");
    EXPECT_EQ(seen.selected, "Simple");
    EXPECT_EQ(seen.spin, "2");
    EXPECT_EQ(viewer_->scaler(), 5);
    EXPECT_EQ(viewer_->backgroundRenderPages(), 5);
    // The comment line and the order of the keys survive; only the two values are replaced.
    EXPECT_EQ(slurp(dir_ / "npkez.cfg"), "# viewer\nscaler=mitchell\nprogressive_render_pages=5\n");
}

TEST_F(ViewerDialogs, PreferencesWithTheSameChoiceDoNotSave) {
    preferencesFile("scaler=lanczos\nprogressive_render_pages=3\n");
    attach();
    EXPECT_EQ(viewer_->scaler(), 6);
    // Were the file saved, it would be written anew.
    fs::remove(dir_ / "npkez.cfg");
    PreferencesSeen seen;
    withPerson(command(CMD_PREFERENCES), [&](Person& p) {
        HWND dialog = p.waitFor(702);
        if (!dialog)
            return;
        seen = readPreferences(p, dialog);
        p.lastKey("enter");
        p.gone(dialog);
    });
    EXPECT_EQ(seen.selected, "Lanczos");
    EXPECT_EQ(seen.spin, "3");
    // The folder is still there, so a save would have worked and brought the file back.
    EXPECT_FALSE(fs::exists(dir_ / "npkez.cfg"));
}

TEST_F(ViewerDialogs, AChangedKeyTheFileLacksIsAppended) {
    preferencesFile("# mine\nprogressive_render_pages=2\n");
    attach();
    withPerson(command(CMD_PREFERENCES), [&](Person& p) {
        HWND dialog = p.waitFor(702);
        if (dialog)
            choose(p, dialog, 9, nullptr); // Simple -> Lanczos, pages unchanged
    });
    EXPECT_EQ(viewer_->scaler(), 6);
    // The new key goes to the end, and the lines already there stay as they were.
    EXPECT_EQ(slurp(dir_ / "npkez.cfg"), "# mine\nprogressive_render_pages=2\nscaler=lanczos\n");
}

TEST_F(ViewerDialogs, KeysTheFileLacksStayOutWhileTheyKeepTheirDefaults) {
    preferencesFile("# mine\nprogressive_render_pages=2\n");
    attach();
    withPerson(command(CMD_PREFERENCES), [&](Person& p) {
        HWND dialog = p.waitFor(702);
        if (dialog)
            choose(p, dialog, 0, "3"); // the filter stays Simple, the default
    });
    EXPECT_EQ(viewer_->backgroundRenderPages(), 3);
    // No scaler line appears, because the filter still has its default value.
    EXPECT_EQ(slurp(dir_ / "npkez.cfg"), "# mine\nprogressive_render_pages=3\n");
}

TEST_F(ViewerDialogs, PageCountFieldTakesThreeDigitsAtMost) {
    preferencesFile("progressive_render_pages=2\n");
    attach();
    std::string typed;
    withPerson(command(CMD_PREFERENCES), [&](Person& p) {
        HWND dialog = p.waitFor(702);
        if (!dialog)
            return;
        p.key("tab");
        p.key("tab");
        for (int i = 0; i < 4; ++i)
            p.key("backspace");
        p.type("1000");
        typed = textOf(WinWindowFromID(dialog, 1371));
        p.lastKey("enter");
    });
    // The field holds no more digits than the upper limit 999 has.
    EXPECT_EQ(typed, "100");
    EXPECT_EQ(viewer_->backgroundRenderPages(), 100);
    EXPECT_EQ(slurp(dir_ / "npkez.cfg"), "progressive_render_pages=100\n");
}

TEST_F(ViewerDialogs, CancelKeepsEverything) {
    preferencesFile("scaler=simple\nprogressive_render_pages=2\n");
    attach();
    withPerson(command(CMD_PREFERENCES), [&](Person& p) {
        HWND dialog = p.waitFor(702);
        if (!dialog)
            return;
        p.key("down");
        // By now another filter is selected in the dialog; Escape has to drop it for the viewer as
        // well as for the file.
        p.lastKey("esc");
    });
    EXPECT_EQ(viewer_->scaler(), 0);
    EXPECT_EQ(slurp(dir_ / "npkez.cfg"), "scaler=simple\nprogressive_render_pages=2\n");
}

TEST_F(ViewerDialogs, FailedSaveShowsOneErrorBoxWithTheFileName) {
    fs::create_directories(dir_ / "gone");
    fs::path file = dir_ / "gone" / "npkez.cfg";
    std::ofstream(file) << "scaler=simple\n";
    preferences_ = std::make_unique<ConfigHandler>(file.c_str());
    ASSERT_TRUE(preferences_->load());
    attach();
    // The file's folder goes away, so the new file cannot be written.
    fs::remove_all(dir_ / "gone");
    std::string boxText, boxTitle;
    int boxes = 0;
    withPerson(command(CMD_PREFERENCES), [&](Person& p) {
        HWND dialog = p.waitFor(702);
        if (!dialog)
            return;
        for (int i = 0; i < 2; ++i)
            p.key("down");
        PltKey("enter");
        HWND box = p.waitFor(0, "KEZ Bitmap Viewer");
        if (!box)
            return;
        ++boxes;
        boxTitle = textOf(box);
        boxText = textOf(WinWindowFromID(box, 100));
        p.shot(0, "save_failed");
        p.lastKey("enter");
        p.gone(box);
        p.gone(dialog);
        if (HWND again = p.afterSettling(0, "KEZ Bitmap Viewer")) {
            ++boxes;
            WinPostMsg(again, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
        }
    });
    EXPECT_EQ(boxes, 1);
    // The file, then the system's reason.
    EXPECT_EQ(boxText,
              "Could not save preferences to file:\n" + file.string() + "\nNo such file or directory");
    EXPECT_EQ(viewer_->scaler(), 2) << "the new filter holds in the running viewer";
}

// The full-page start and the centring of small pages: read from the file,
// shown in the dialog in the viewer's language, changed there (at once in the
// running full-page view) and written back.
TEST_F(ViewerDialogs, FitAndCenterPreferencesAreShownChangedAndSaved) {
    struct Case {
        const char* lang;
        LONG dialogId;
        const char* fitLabel;
        const char* centerLabel;
        const char* names[3];
    } cases[] = {
        {nullptr,
         702,
         "Full page view:",
         "~Center pages smaller than the window",
         {"Actual size", "Fit in window", "Fit width"}},
        {"de_DE",
         1002,
         "Ganzseitige Ansicht:",
         "Kleine Seiten im Fenster ~zentrieren",
         {"Originalgröße", "Ganze Seite", "Seitenbreite"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang ? c.lang : "English");
        if (c.lang)
            setenv("LANG", c.lang, 1);
        else
            unsetenv("LANG");
        preferencesFile("# mine\nfit=window\n");
        attach();
        open("one.bmp");
        EXPECT_EQ(viewer_->fullPageFit(), FIT_WINDOW);
        EXPECT_EQ(viewer_->fitMode(), FIT_WINDOW) << "a full page starts as the preference says";
        EXPECT_FALSE(viewer_->centerPages());
        std::string fitLabel, centerLabel, selected, names[3];
        ULONG checked = 9;
        withPerson(command(CMD_PREFERENCES), [&](Person& p) {
            HWND dialog = p.waitFor(c.dialogId, "KEZ Bitmap Viewer");
            if (!dialog)
                return;
            fitLabel = textOf(WinWindowFromID(dialog, 303));
            centerLabel = textOf(WinWindowFromID(dialog, 1373));
            selected = textOf(WinWindowFromID(dialog, 1372));
            for (SHORT i = 0; i < 3; ++i) {
                char text[64] = "";
                WinSendDlgItemMsg(dialog, 1372, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text),
                                  MPFROMP(text));
                names[i] = text;
            }
            checked = LONGFROMMR(WinSendDlgItemMsg(dialog, 1373, BM_QUERYCHECK, MPVOID, MPVOID));
            p.shot(0, std::string("preferences_fit_") + (c.lang ? "de" : "en"));
            // Filter, then the full-page start: one down to "Fit width";
            // past the pages to the check box, ticked with the space bar.
            p.key("tab");
            p.key("down");
            p.key("tab");
            p.key("tab");
            p.key("space");
            p.lastKey("enter");
            p.gone(dialog);
        });
        EXPECT_EQ(fitLabel, c.fitLabel);
        EXPECT_EQ(centerLabel, c.centerLabel);
        EXPECT_EQ(selected, c.names[1]);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(names[i], c.names[i]);
        EXPECT_EQ(checked, 0u);
        EXPECT_EQ(viewer_->fullPageFit(), FIT_WIDTH);
        EXPECT_EQ(viewer_->fitMode(), FIT_WIDTH) << "the new start shows at once";
        EXPECT_TRUE(viewer_->centerPages());
        EXPECT_EQ(slurp(dir_ / "npkez.cfg"), "# mine\nfit=width\ncenter=yes\n");
        viewer_.reset();
        WinDestroyWindow(parent_);
        parent_ = 0;
        settle();
    }
}

TEST_F(ViewerDialogs, AboutNamesBothVersions) {
    attach();
    std::string text;
    withPerson(command(CMD_ABOUT), [&](Person& p) {
        HWND box = p.waitFor(0, "KEZ Bitmap Viewer");
        if (!box)
            return;
        text = textOf(WinWindowFromID(box, 100));
        p.shot(0, "about_en");
        p.lastKey("enter");
    });
    // The test library says version 200.
    EXPECT_EQ(text, "KEZ plugin (version 1.45), using KEZ.DLL 2.0\n"
                    "npkez, a bitmap viewer plug-in for web pages");
}

TEST_F(ViewerDialogs, EmbeddedPopupOpensAllThreeWindows) {
    attach(300, 200, false);
    open("one.bmp");
    // The arrow keys pass over separators only: export, the two flips, play
    // and the four page items come before preferences, image information
    // and About.
    HWND seenPreferences = 0, seenInfo = 0, seenAbout = 0;
    // The menu is opened before withPerson starts its thread, since the argument is evaluated
    // first. The first press of the down key lands on export, so the ninth reaches preferences.
    withPerson(popupChoice(9), [&](Person& p) {
        seenPreferences = p.waitFor(702);
        p.lastKey("esc");
    });
    withPerson(popupChoice(10), [&](Person& p) {
        seenInfo = p.waitFor(701);
        p.lastKey("enter");
    });
    withPerson(popupChoice(11), [&](Person& p) {
        seenAbout = p.waitFor(0, "KEZ Bitmap Viewer");
        p.lastKey("enter");
    });
    EXPECT_NE(seenPreferences, 0u);
    EXPECT_NE(seenInfo, 0u);
    EXPECT_NE(seenAbout, 0u);
}

TEST(ViewerAbout, LibraryVersionIsPrintedAsPlainDecimals) {
    EXPECT_EQ(aboutText(173, "second").substr(0, aboutText(173, "second").find('\n')),
              "KEZ plugin (version 1.45), using KEZ.DLL 1.73");
    EXPECT_EQ(aboutText(205, "second"), "KEZ plugin (version 1.45), using KEZ.DLL 2.5\nsecond");
    EXPECT_NE(aboutText(1234567, "second").find("KEZ.DLL 12345.67\n"), std::string::npos);
}

TEST_F(ViewerDialogs, GermanDialogsUnderGermanLanguage) {
    setenv("LANG", "de_DE", 1);
    preferencesFile("scaler=bilinear\n");
    attach();
    open("three.bmp");
    PreferencesSeen seen;
    withPerson(command(CMD_PREFERENCES), [&](Person& p) {
        HWND dialog = p.waitFor(1002, "KEZ Bitmap Viewer");
        if (!dialog)
            return;
        seen = readPreferences(p, dialog);
        p.shot(0, "preferences_de");
        p.lastKey("esc");
    });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.group, "Optionen");
    EXPECT_EQ(seen.firstName, "Einfach");
    EXPECT_EQ(seen.secondName, "Benachbarte Pixel");
    EXPECT_EQ(seen.selected, "Bilinear");
    EXPECT_EQ(seen.cancel, "Abbruch");
    InfoSeen info;
    withPerson(command(CMD_IMAGE_INFO), [&](Person& p) { info = readInfo(p, 1001, "info_de"); });
    ASSERT_TRUE(info.found);
    EXPECT_EQ(info.group, "Bildinformation");
    EXPECT_EQ(info.pages, "3");
    // The About box: its first line is the same in every language, the
    // second is German.
    std::string about;
    withPerson(command(CMD_ABOUT), [&](Person& p) {
        HWND box = p.waitFor(0, "KEZ Bitmap Viewer");
        if (!box)
            return;
        about = textOf(WinWindowFromID(box, 100));
        p.lastKey("enter");
    });
    EXPECT_EQ(about, "KEZ plugin (version 1.45), using KEZ.DLL 2.0\n"
                     "npkez, ein Bildbetrachter als Plug-in für Webseiten");
}

TEST_F(ViewerDialogs, DialogWithoutViewerStaysEmptyAndCloses) {
    attach();
    ULONG result = 0;
    withPerson(
        [&] {
            // The null at the end is where a viewer would be passed. The dialog procedure has to
            // manage without one, and Enter must still end the dialog with DID_OK.
            result = WinDlgBox(HWND_DESKTOP, viewer_->client(), imageInfoDialogProc, kModule, 701, nullptr);
        },
        [&](Person& p) {
            if (p.waitFor(701))
                p.lastKey("enter");
        });
    EXPECT_EQ(result, static_cast<ULONG>(DID_OK));
    withPerson(
        [&] {
            result = WinDlgBox(HWND_DESKTOP, viewer_->client(), preferencesDialogProc, kModule, 702, nullptr);
        },
        [&](Person& p) {
            if (p.waitFor(702))
                p.lastKey("enter");
        });
    EXPECT_EQ(result, static_cast<ULONG>(DID_OK));
}

TEST_F(ViewerDialogs, FullPagePopupMenuScreenshot) {
    attach();
    open("three.bmp");
    PLTWINDOWINFO client = infoOf(viewer_->client());
    PltClick(client.xLeft + 100, client.yTop + 80, 2);
    settle();
    ASSERT_TRUE(infoOf(viewer_->popupMenu()).fVisible);
    fs::create_directories(kShots);
    PltScreenshot(0, (kShots / "popup_en.png").c_str(), 0);
    // Closes the menu without choosing an item. No second thread is needed, as an open popup does
    // not hold up the test's thread the way a dialog does.
    PltKey("esc");
    settle();
}

} // namespace

namespace {

// The same harness with the real image library behind the document.
class ViewerDialogsWithImageLibrary : public ViewerDialogs {
protected:
    void SetUp() override {
        ViewerDialogs::SetUp();
        ASSERT_TRUE(accessor_.load(KEZ_OUTPUT_DIR "/kez.so"));
        // Replaces the document the base class made on the test library. This comes before
        // attach(), which hands the document's pointer to the viewer.
        document_ = std::make_unique<KezDocument>(accessor_);
    }
    // Outlives the document, which the base's TearDown ends.
    KezAccessor accessor_;
};

// An uncompressed little-endian TIFF of 8-bit grey pages of these sizes.
void writeGreyTiff(const fs::path& path, const std::vector<std::pair<unsigned, unsigned>>& sizes) {
    testfiles::writeGreyTiff(path, sizes, [](size_t, unsigned x, unsigned y) { return x + y; });
}

TEST_F(ViewerDialogsWithImageLibrary, ImageInformationOfAThreePageTiff) {
    fs::path file = dir_ / "three_pages.tif";
    // The three sizes differ, so the dialog's 640 x 480 can come from the first page only.
    writeGreyTiff(file, {{640, 480}, {320, 200}, {100, 50}});
    attach();
    open(file.c_str(), "TIF");
    ASSERT_EQ(document_->pageCount(), 3);
    InfoSeen seen;
    withPerson(command(CMD_IMAGE_INFO), [&](Person& p) { seen = readInfo(p, 701, "info_tiff"); });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.format, "Tagged Image File Format");
    EXPECT_EQ(seen.width, "640");
    EXPECT_EQ(seen.height, "480");
    EXPECT_EQ(seen.bits, "8");
    EXPECT_EQ(seen.pages, "3");
}

TEST_F(ViewerDialogsWithImageLibrary, AboutShowsTheLoadedLibrarysVersion) {
    // The expected text is built from what the library itself reports, so the test holds for other
    // versions of it.
    int version = accessor_.Kez_version();
    ASSERT_GT(version, 0);
    attach(300, 200, false);
    std::string text;
    withPerson(command(CMD_ABOUT), [&](Person& p) {
        HWND box = p.waitFor(0, "KEZ Bitmap Viewer");
        if (!box)
            return;
        text = textOf(WinWindowFromID(box, 100));
        p.lastKey("enter");
    });
    char expected[80];
    std::snprintf(expected, sizeof expected, "KEZ plugin (version 1.45), using KEZ.DLL %d.%d\n",
                  version / 100, version % 100);
    // Compares the first line with its line end, so that extra characters after the version would
    // be noticed.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), expected);
}

} // namespace
