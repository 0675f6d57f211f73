// The standard file dialog with a custom template and a dialog procedure of
// the caller's, on a temporary directory.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>

#include "ctl_test_util.h"

using namespace ctltest;

namespace {

// What callerProc has seen, shared with the test thread. The atomic members are polled while the
// dialog runs; the flag below starts true and a single message without the right record clears it.
struct FileRun {
    bool word0FromTheFirstMessage = true;
    int messages = 0;
    std::string directoryAtInit;
    std::set<std::string> filtered; // names FDM_FILTER was asked about
    std::atomic<HWND> dialog{0};
    std::atomic<int> selections{0};
    PSZ refuse = nullptr; // a name the procedure hides
    std::atomic<int> activations{0};
    std::atomic<int> leftOptions{0}; // WM_FOCUSCHANGE naming the options field
};
FileRun* gFile = nullptr;

// Records what arrives and passes it on to WinDefFileDlgProc, except for a FDM_FILTER on the
// refused name, which it answers itself.
MRESULT EXPENTRY callerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // Window word 0 holds the FILEDLG the caller passed in. It is checked on each message, also
    // those before WM_INITDLG, by comparing ulUser with the address that prepare stored there.
    auto* fd = static_cast<PFILEDLG>(WinQueryWindowPtr(hwnd, 0));
    ++gFile->messages;
    if (!fd || fd->ulUser != reinterpret_cast<uintptr_t>(gFile))
        gFile->word0FromTheFirstMessage = false;
    switch (msg) {
    case WM_INITDLG: {
        // The default procedure goes first, so that the directory is read as the dialog leaves it.
        // The handle is stored last, since the test thread takes it as the sign to go on.
        MRESULT mr = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
        gFile->directoryAtInit = fd ? fd->szFullFile : "";
        gFile->dialog = hwnd;
        return mr;
    }
    case FDM_FILTER: {
        std::string name = static_cast<PCSZ>(PVOIDFROMMP(mp1));
        // The name is noted before it can be refused, so a hidden file still appears in this set.
        // FALSE keeps it out of the list.
        gFile->filtered.insert(name);
        if (gFile->refuse && name == gFile->refuse)
            return MRFROMLONG(FALSE);
        return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
    }
    case WM_ACTIVATE:
        // The low word of mp1 is nonzero on activation and zero on deactivation, so losing the
        // activation is not counted.
        if (HWNDFROMMP(mp2) == hwnd && SHORT1FROMMP(mp1))
            ++gFile->activations;
        return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
    case WM_FOCUSCHANGE:
        // With a nonzero low word in mp2, mp1 names the window that is losing the focus. Entering
        // the options field therefore does not count, but leaving it does.
        if (HWNDFROMMP(mp1) == WinWindowFromID(hwnd, 4098) && SHORT1FROMMP(mp2))
            ++gFile->leftOptions;
        return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == DID_FILES_LB && SHORT2FROMMP(mp1) == LN_SELECT)
            ++gFile->selections;
        return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
    default:
        return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
    }
}

// Builds a small directory of known files for each test. A test fills a FILEDLG with prepare,
// starts the dialog on the window thread, waits for it, and reads the FILEDLG's lReturn after
// get().
class FileDialog : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        gFile = &run_;
        // The process id keeps test processes that run side by side out of each other's directory;
        // the removal below clears what an earlier run may have left.
        dir_ = std::filesystem::temp_directory_path() / ("kez_filedlg_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "sub");
        // Upper and lower case are mixed on purpose, as the tests check both the sort order and a
        // pattern against them.
        for (PCSZ name : {"a.gif", "B.GIF", "c.bmp", "d.png"})
            std::ofstream(dir_ / name) << "x";
        std::ofstream(dir_ / "sub" / "inner.gif") << "x";
    }
    void TearDown() override {
        // The directory goes after the base class is down, and gFile is cleared last for the
        // procedure's sake.
        ControlsTest::TearDown();
        std::filesystem::remove_all(dir_);
        gFile = nullptr;
    }
    // Both arguments are captured by reference and must outlive the dialog. The result is a plain
    // handle, so read it after get().
    std::future<void> start(FILEDLG& fd, HWND& result) {
        return ui_.start([&fd, &result] { result = WinFileDlg(HWND_DESKTOP, HWND_DESKTOP, &fd); });
    }
    // Sets the record up afresh, which also discards the results of an earlier dialog. The
    // template id and module are filled in either way, but they count only with FDS_CUSTOM.
    void prepare(FILEDLG& fd, bool custom) {
        std::memset(&fd, 0, sizeof fd);
        fd.cbSize = sizeof fd;
        fd.fl =
            FDS_CENTER | FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB | (custom ? FDS_CUSTOM | FDS_HELPBUTTON : 0);
        fd.pszTitle = const_cast<PSZ>("Export page as...");
        fd.pfnDlgProc = callerProc;
        fd.ulUser = reinterpret_cast<uintptr_t>(&run_);
        fd.papszITypeList = types_;
        fd.pszIType = const_cast<PSZ>("<All Supported Types>");
        fd.hMod = testModule();
        fd.usDlgId = 6000;
        // The trailing slash leaves the file name empty and names just the directory to list.
        std::string dir = dir_.string() + "/";
        std::memcpy(fd.szFullFile, dir.c_str(), dir.size() + 1);
    }
    // Looks at run_.dialog, which keeps the handle of an earlier dialog. A test that opens a
    // second one must set it to 0 first.
    HWND waitForDialog() {
        eventually([&] { return run_.dialog != 0 && info(run_.dialog).fVisible; });
        idle();
        return run_.dialog;
    }
    std::vector<std::string> items(ULONG id) {
        std::vector<std::string> out;
        HWND list = WinWindowFromID(run_.dialog, id);
        // The count and each text are fetched by messages, so the result is what the control
        // holds, in its own order.
        LONG n = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < n; ++i) {
            char text[260] = "";
            WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
            out.push_back(text);
        }
        return out;
    }
    LONG rowHeight() {
        FONTMETRICS fm{};
        HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
        SIZEL page{8, 8};
        HPS hps = GpiCreatePS(0, dc, &page, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
        GpiSetFontNameSize(hps, "9.WarpSans");
        GpiQueryFontMetrics(hps, sizeof fm, &fm);
        GpiDestroyPS(hps);
        DevCloseDC(dc);
        return fm.lMaxBaselineExt + 2;
    }
    // Rows count from 0 at the top of the list and must be in view. With rows of 18 pels, row 1 is
    // clicked at 2 + 18 + 9 = 29.
    void clickRow(ULONG id, int row) {
        LONG h = rowHeight();
        clickIn(WinWindowFromID(run_.dialog, id), 20, 2 + row * h + h / 2);
    }
    FileRun run_;
    std::filesystem::path dir_;
    // The null pointer ends the list of types.
    PSZ types_[3] = {const_cast<PSZ>("GIF"), const_cast<PSZ>("<All Supported Types>"), nullptr};
};

TEST_F(FileDialog, ListsFiltersAppliesAPatternFollowsDirectoriesAndReturnsTheName) {
    FILEDLG fd;
    prepare(fd, true);
    // Set before the dialog starts, because the files are filtered while it is being filled.
    run_.refuse = const_cast<PSZ>("d.png");
    HWND result = 0;
    auto done = start(fd, result);
    HWND dlg = waitForDialog();
    ASSERT_NE(dlg, 0u);
    EXPECT_TRUE(run_.word0FromTheFirstMessage);
    EXPECT_EQ(run_.directoryAtInit, dir_.string() + "/") << "the full file name holds the directory";
    EXPECT_EQ(textOf(dlg), "Export page as...");
    // The directory "sub" is not offered to the filter, and "d.png" is asked about although it is
    // then refused.
    EXPECT_EQ(run_.filtered, (std::set<std::string>{"a.gif", "B.GIF", "c.bmp", "d.png"}));
    // Capitals sort before small letters, so "B.GIF" precedes "a.gif".
    EXPECT_EQ(items(DID_FILES_LB), (std::vector<std::string>{"B.GIF", "a.gif", "c.bmp"}));
    EXPECT_EQ(items(DID_DIRECTORY_LB), (std::vector<std::string>{"..", "sub"}));
    EXPECT_EQ(textOf(WinWindowFromID(dlg, DID_FILTER_CB)), "<All Supported Types>");
    EXPECT_TRUE(info(WinWindowFromID(dlg, DID_HELP_PB)).fVisible);
    EXPECT_NE(WinWindowFromID(dlg, 4098), 0u) << "the caller's controls are there";
    EXPECT_GE(run_.activations, 1) << "WM_ACTIVATE names the dialog itself";
    // Leaving the options field reaches the dialog as WM_FOCUSCHANGE.
    key("tab");
    ASSERT_TRUE(info(WinWindowFromID(dlg, 4098)).fFocus);
    EXPECT_EQ(run_.leftOptions, 0);
    key("tab");
    EXPECT_EQ(run_.leftOptions, 1);

    // A pattern typed in the name field and Enter list only matching files.
    clickIn(WinWindowFromID(dlg, DID_FILENAME_ED));
    type("*.GIF");
    key("enter");
    // The pattern ignores case: "*.GIF" also finds "a.gif".
    EXPECT_EQ(items(DID_FILES_LB), (std::vector<std::string>{"B.GIF", "a.gif"}));
    EXPECT_TRUE(info(dlg).fVisible) << "a pattern does not end the dialog";

    // A double click on a directory enters it; the record follows.
    clickRow(DID_DIRECTORY_LB, 1);
    clickRow(DID_DIRECTORY_LB, 1);
    EXPECT_EQ(std::string(fd.szFullFile), dir_.string() + "/sub/");
    EXPECT_EQ(items(DID_FILES_LB), std::vector<std::string>{"inner.gif"});
    clickRow(DID_DIRECTORY_LB, 0);
    clickRow(DID_DIRECTORY_LB, 0);
    EXPECT_EQ(std::string(fd.szFullFile), dir_.string() + "/");

    // Selecting a file reaches the caller's procedure and fills the name.
    int before = run_.selections;
    // Row 1 is "a.gif", behind "B.GIF".
    clickRow(DID_FILES_LB, 1);
    EXPECT_GT(run_.selections, before);
    EXPECT_EQ(textOf(WinWindowFromID(dlg, DID_FILENAME_ED)), "a.gif");
    // The caller's preview, as the export dialog fills it.
    HBITMAP thumb = makeBitmap();
    WinSendDlgItemMsg(dlg, 4112, VM_SETITEM, MPFROM2SHORT(1, 1), MPFROMLONG(thumb));
    WinSetDlgItemText(dlg, 4103, "GIF");
    WinSetDlgItemText(dlg, 4105, "40");
    WinSetDlgItemText(dlg, 4098, "quality=90");
    idle();
    shot("file_dialog.png", dlg);
    // The value set lets go of the bitmap before it is deleted, since the dialog is still up and
    // may paint again.
    WinSendDlgItemMsg(dlg, 4112, VM_SETITEM, MPFROM2SHORT(1, 1), MPFROMLONG(0));
    GpiDeleteBitmap(thumb);
    clickIn(WinWindowFromID(dlg, DID_OK));
    done.get();
    EXPECT_EQ(fd.lReturn, DID_OK);
    EXPECT_EQ(std::string(fd.szFullFile), dir_.string() + "/a.gif");
    EXPECT_NE(result, 0u);
}

TEST_F(FileDialog, CancelAndTheStandardTemplate) {
    FILEDLG fd;
    prepare(fd, false);
    // The file does not exist, which a Save as dialog allows. The dialog splits the path and shows
    // just the name in its field.
    std::string typed = dir_.string() + "/new.png";
    std::memcpy(fd.szFullFile, typed.c_str(), typed.size() + 1);
    HWND result = 0;
    auto done = start(fd, result);
    HWND dlg = waitForDialog();
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(textOf(WinWindowFromID(dlg, DID_FILENAME_ED)), "new.png");
    EXPECT_FALSE(info(WinWindowFromID(dlg, DID_HELP_PB)).fVisible) << "no help button without FDS_HELPBUTTON";
    EXPECT_EQ(WinWindowFromID(dlg, 4098), 0u);
    key("esc");
    done.get();
    EXPECT_EQ(fd.lReturn, DID_CANCEL);
    // The return value is nonzero after Cancel too: it tells that the dialog ran, and lReturn
    // tells how it ended.
    EXPECT_NE(result, 0u);
}

TEST_F(FileDialog, TypedNameEndsTheDialogAndBadRecordsAreRefused) {
    FILEDLG fd;
    prepare(fd, true);
    HWND result = 0;
    auto done = start(fd, result);
    HWND dlg = waitForDialog();
    ASSERT_NE(dlg, 0u);
    // Typed without a click, since the name field has the focus when the dialog opens.
    type("export.bmp");
    key("enter");
    done.get();
    EXPECT_EQ(fd.lReturn, DID_OK);
    EXPECT_EQ(std::string(fd.szFullFile), dir_.string() + "/export.bmp");

    // An Open dialog takes only a file that exists.
    prepare(fd, false);
    fd.fl = FDS_OPEN_DIALOG;
    // Without this waitForDialog could return the handle of the dialog that has just closed.
    run_.dialog = 0;
    done = start(fd, result);
    dlg = waitForDialog();
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(textOf(dlg), "Export page as...");
    type("missing.gif");
    key("enter");
    EXPECT_TRUE(info(dlg).fVisible) << "no such file: the dialog stays";
    // Eleven backspaces remove the 11 characters of "missing.gif".
    for (int i = 0; i < 11; ++i)
        key("backspace");
    type("c.bmp");
    key("enter");
    done.get();
    EXPECT_EQ(fd.lReturn, DID_OK);
    EXPECT_EQ(std::string(fd.szFullFile), dir_.string() + "/c.bmp");

    prepare(fd, true);
    fd.usDlgId = 6001; // no such template
    // No dialog appears, so the call returns by itself and needs no keys. The same holds for the
    // wrong cbSize at the end.
    ui_.call([&] { result = WinFileDlg(HWND_DESKTOP, HWND_DESKTOP, &fd); });
    EXPECT_EQ(result, 0u);
    // A full file name without its terminating zero is read within the field.
    prepare(fd, true);
    // Fills the whole field and leaves no room for a terminating zero.
    std::memset(fd.szFullFile, 'x', sizeof fd.szFullFile);
    run_.dialog = 0;
    done = start(fd, result);
    dlg = waitForDialog();
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(textOf(WinWindowFromID(dlg, DID_FILENAME_ED)).size(), 0u)
        << "a name longer than the field is refused";
    key("esc");
    done.get();
    EXPECT_EQ(fd.lReturn, DID_CANCEL);

    prepare(fd, true);
    fd.cbSize = 16;
    ui_.call([&] { result = WinFileDlg(HWND_DESKTOP, HWND_DESKTOP, &fd); });
    EXPECT_EQ(result, 0u);
}

} // namespace

namespace {

// FDS_CENTER centres the dialog on its owner in desktop coordinates (the
// desktop is 900 x 700 here) and keeps it wholly on the desktop.
TEST_F(FileDialog, CentredOnTheOwnerAndKeptOnTheDesktop) {
    struct Case {
        const char* what;
        LONG x, y, cx, cy; // the owner frame, desktop coordinates (y up)
    };
    const Case cases[] = {
        {"owner in the middle", 300, 200, 300, 300},
        {"small owner at the right edge", 820, 300, 80, 60},
        {"small owner at the bottom left corner", 0, 0, 60, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND client = 0;
        HWND frame = makeFrame(0, &client, c.x, c.y, c.cx, c.cy);
        FILEDLG fd;
        prepare(fd, false);
        HWND result = 0;
        // Calls WinFileDlg directly, because start() passes the desktop as owner and this test
        // needs the frame.
        auto done = ui_.start([&] { result = WinFileDlg(HWND_DESKTOP, frame, &fd); });
        HWND dlg = waitForDialog();
        ASSERT_NE(dlg, 0u);
        SWP swp{};
        // The position is read before Esc, while the window still exists.
        WinQueryWindowPos(dlg, &swp);
        key("esc");
        done.get();
        run_.dialog = 0;
        // For a dialog 400 wide, the owner at 820 with width 80 gives 820 - 160 = 660, cut to 900
        // - 400 = 500; the owner at 0 with width 60 gives -170, raised to 0. The dialog must not
        // be larger than the desktop, or the clamp's limits would cross.
        LONG wantX = std::clamp<LONG>(c.x + (c.cx - swp.cx) / 2, 0, 900 - swp.cx);
        LONG wantY = std::clamp<LONG>(c.y + (c.cy - swp.cy) / 2, 0, 700 - swp.cy);
        EXPECT_EQ(swp.x, wantX);
        EXPECT_EQ(swp.y, wantY);
        EXPECT_GE(swp.x, 0);
        EXPECT_GE(swp.y, 0);
        EXPECT_LE(swp.x + swp.cx, 900);
        EXPECT_LE(swp.y + swp.cy, 700);
    }
}

} // namespace
