// The help manager: panels from the help libraries, shown on request, on F1
// and from help buttons through the help table.
#include <fstream>

#include "ctl_test_util.h"

using namespace ctltest;

namespace {

class Help : public ControlsTest {
protected:
    // The help window title and table are the same for each library, so cases differ only in the
    // file they load. A failed creation comes back as 0, which callers must check. Whoever gets a
    // handle passes it to destroy().
    HWND create(PCSZ library) {
        HELPINIT init{};
        init.cb = sizeof init;
        // Table 712 in the test module maps window ids to panels. The F1 tests depend on it, while
        // HM_DISPLAY_HELP with HM_RESOURCEID names its panel directly.
        init.phtHelpTable = HELPTABLE_FROM_ID(712);
        init.hmodHelpTableModule = testModule();
        init.pszHelpWindowTitle = const_cast<PSZ>("KEZ Bitmap Viewer");
        init.pszHelpLibraryName = const_cast<PSZ>(library);
        HWND h = 0;
        ui_.call([&] { h = WinCreateHelpInstance(ui_.hab(), &init); });
        return h;
    }
    void destroy(HWND h) {
        ui_.call([&] { WinDestroyHelpInstance(h); });
    }
};

TEST_F(Help, DisplayHelpShowsPanel2000InEitherLanguage) {
    struct Case {
        PCSZ library;
        PCSZ title;
        PCSZ word;
    } cases[] = {{HELP_SOURCE_DIR "/npkezEN.hlp", "Export page", "Filename"},
                 {HELP_SOURCE_DIR "/npkezDE.hlp", "Seite exportieren", "Dateiname"}};
    for (const Case& c : cases) {
        HWND h = create(c.library);
        ASSERT_NE(h, 0u) << c.library;
        // Size 0 with a null buffer asks for the panel id alone. The answer 0 here means that
        // creating the instance shows nothing by itself.
        EXPECT_EQ(PltQueryHelpPanel(h, 0, nullptr), 0u);
        ULONG rc = LONGFROMMR(WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(2000), MPFROMSHORT(HM_RESOURCEID)));
        EXPECT_EQ(rc, 0u);
        idle();
        char title[64] = "";
        EXPECT_EQ(PltQueryHelpPanel(h, sizeof title, title), 2000u);
        EXPECT_STREQ(title, c.title);
        // The frame's title joins the title from HELPINIT and the panel's own, for example "KEZ
        // Bitmap Viewer - Export page", so finding it checks both parts.
        HWND window =
            PltFindWindow(0, WC_FRAME, (std::string("KEZ Bitmap Viewer - ") + c.title).c_str(), PLT_ANY_ID);
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(info(window).fVisible);
        // The library has opened, so an unknown panel shows up only in the reply to the message,
        // not at creation.
        EXPECT_EQ(LONGFROMMR(WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(2999), MPFROMSHORT(HM_RESOURCEID))),
                  static_cast<LONG>(HMERR_PANEL_NOT_FOUND));
        // This compares pointers, not text. Only the first case holds that pointer, so one
        // screenshot is taken, of the English panel.
        if (c.word == cases[0].word)
            shot("help.png", window);
        destroy(h);
        idle();
        EXPECT_EQ(
            PltFindWindow(0, WC_FRAME, (std::string("KEZ Bitmap Viewer - ") + c.title).c_str(), PLT_ANY_ID),
            0u);
    }
}

TEST_F(Help, F1InAFrameGoesToTheClientThenToTheAssociatedInstance) {
    HWND client = 0;
    HWND frame = makeFrame(FCF_TITLEBAR | FCF_MENU, &client);
    // No help instance exists yet, so F1 can only end as a WM_HELP message. One logged entry, from
    // the client, shows where it arrives.
    key("f1");
    ASSERT_EQ(Log::get().of(WM_HELP).size(), 1u);
    EXPECT_EQ(Log::get().of(WM_HELP)[0].hwnd, client);
    HWND h = create(HELP_SOURCE_DIR "/npkezEN.hlp");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(PltQueryHelpPanel(h, 0, nullptr), 0u) << "not associated yet";
    // Creating an instance does not tie it to a window. Only after this call can F1 in the frame
    // find it and look up frame id 700.
    ui_.call([&] { WinAssociateHelpInstance(h, frame); });
    EXPECT_EQ(WinQueryHelpInstance(frame), h);
    key("f1");
    EXPECT_EQ(PltQueryHelpPanel(h, 0, nullptr), 2000u) << "frame id 700 has panel 2000 in the help table";
    destroy(h);
    EXPECT_EQ(WinQueryHelpInstance(frame), 0u);
}

// A panel longer than its window: the help window takes the keyboard, its
// keys and the wheel scroll the text, Esc and the close button hide it and
// give the keyboard back to the window that had it.
TEST_F(Help, HelpWindowTakesTheKeyboardScrollsAndCloses) {
    std::string library = (std::filesystem::temp_directory_path() / "kez_ctl_long.hlp").string();
    {
        std::ofstream out(library);
        out << ".panel 2000 Long\n";
        for (int i = 1; i <= 80; ++i)
            out << "Line " << i << "\n";
    }
    HWND client = 0;
    makeFrame(FCF_TITLEBAR, &client);
    ui_.call([&] { WinSetFocus(HWND_DESKTOP, client); });
    HWND h = create(library.c_str());
    ASSERT_NE(h, 0u);
    auto showHelp = [&] {
        ui_.call([&] { WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(2000), MPFROMSHORT(HM_RESOURCEID)); });
        idle();
    };
    showHelp();
    HWND window = PltFindWindow(0, WC_FRAME, "KEZ Bitmap Viewer - Long", PLT_ANY_ID);
    ASSERT_NE(window, 0u);
    HWND text = WinWindowFromID(window, FID_CLIENT);
    ASSERT_TRUE(info(text).fVisible);
    EXPECT_TRUE(info(text).fFocus);
    // The pels of the text window.
    auto pels = [&] {
        PLTWINDOWINFO i = info(text);
        Capture c;
        std::vector<ULONG> out;
        for (LONG y = 0; y < i.cy; ++y)
            for (LONG x = 0; x < i.cx; ++x)
                out.push_back(c.at(i.xLeft + x, i.yTop + y));
        return out;
    };
    const auto top = pels();
    key("pagedown");
    const auto paged = pels();
    EXPECT_NE(paged, top) << "Page Down scrolls";
    key("end");
    const auto end = pels();
    EXPECT_NE(end, paged) << "End goes to the last lines";
    key("down");
    EXPECT_EQ(pels(), end) << "nothing below the last line";
    key("home");
    EXPECT_EQ(pels(), top);
    key("down");
    EXPECT_NE(pels(), top) << "Down scrolls a line";
    key("up");
    EXPECT_EQ(pels(), top);
    PLTWINDOWINFO i = info(text);
    PltWheel(i.xLeft + i.cx / 2, i.yTop + i.cy / 2, -2, FALSE, 0);
    idle();
    EXPECT_NE(pels(), top) << "the wheel scrolls";
    PltWheel(i.xLeft + i.cx / 2, i.yTop + i.cy / 2, 10, FALSE, 0);
    idle();
    EXPECT_EQ(pels(), top);

    key("esc");
    EXPECT_FALSE(info(window).fVisible);
    EXPECT_TRUE(info(client).fFocus) << "Esc gives the keyboard back";
    showHelp();
    EXPECT_TRUE(info(window).fVisible);
    EXPECT_TRUE(info(text).fFocus);
    clickIn(WinWindowFromID(window, FID_SYSMENU));
    EXPECT_FALSE(info(window).fVisible) << "the close button hides it";
    EXPECT_TRUE(info(client).fFocus);
    destroy(h);
    std::filesystem::remove(library);
}

TEST_F(Help, MissingLibraryIsReported) {
    HELPINIT init{};
    init.cb = sizeof init;
    init.pszHelpLibraryName = const_cast<PSZ>("/nonexistent/none.hlp");
    HWND h = 0;
    // create() is not used here because its HELPINIT is gone when it returns, and the error code
    // is read from that structure. Capturing init by reference keeps it readable after the call.
    ui_.call([&] { h = WinCreateHelpInstance(ui_.hab(), &init); });
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(init.ulReturnCode, HMERR_OPEN_LIB_FILE);
}

TEST_F(Help, F1InAnAssociatedFileDialogShowsThePanelOfTheSubtableOrOfTheTable) {
    // A library with the dialog's panel and one for the name field, which
    // the help subtable names.
    std::string library = (std::filesystem::temp_directory_path() / "kez_ctl_help.hlp").string();
    {
        std::ofstream out(library);
        out << "# test library\n.panel 2000 Export page\nThe dialog.\n.panel 2010 File name\nThe name "
               "field.\n";
    }
    HWND h = create(library.c_str());
    ASSERT_NE(h, 0u);
    FILEDLG fd{};
    fd.cbSize = sizeof fd;
    fd.fl = FDS_CUSTOM | FDS_HELPBUTTON | FDS_SAVEAS_DIALOG;
    fd.hMod = testModule();
    fd.usDlgId = 6000;
    std::strcpy(fd.szFullFile, "/");
    HWND result = 0;
    auto done = ui_.start([&] { result = WinFileDlg(HWND_DESKTOP, HWND_DESKTOP, &fd); });
    HWND dlg = 0;
    ASSERT_TRUE(eventually([&] {
        dlg = PltFindWindow(0, WC_FRAME, "Save As", 6000);
        return dlg && info(dlg).fVisible;
    }));
    idle();
    ui_.call([&] { WinAssociateHelpInstance(h, dlg); });
    ASSERT_TRUE(info(WinWindowFromID(dlg, DID_FILENAME_ED)).fFocus);
    key("f1");
    char title[64] = "";
    EXPECT_EQ(PltQueryHelpPanel(h, sizeof title, title), 2010u);
    EXPECT_STREQ(title, "File name");
    // The help window has the keyboard; Esc gives it back to the field.
    HWND helpWindow = PltFindWindow(0, WC_FRAME, "KEZ Bitmap Viewer - File name", PLT_ANY_ID);
    ASSERT_NE(helpWindow, 0u);
    EXPECT_TRUE(info(WinWindowFromID(helpWindow, FID_CLIENT)).fFocus);
    key("esc");
    EXPECT_FALSE(info(helpWindow).fVisible);
    ASSERT_TRUE(info(WinWindowFromID(dlg, DID_FILENAME_ED)).fFocus);
    key("tab");
    ASSERT_TRUE(info(WinWindowFromID(dlg, 4098)).fFocus);
    key("f1");
    EXPECT_EQ(PltQueryHelpPanel(h, 0, nullptr), 2000u)
        << "a control outside the subtable gets the dialog's panel";
    key("esc");
    ASSERT_TRUE(info(WinWindowFromID(dlg, 4098)).fFocus);
    // The help button asks too.
    ui_.call([&] { WinSendMsg(h, HM_DISPLAY_HELP, MPFROMSHORT(2010), MPFROMSHORT(HM_RESOURCEID)); });
    key("esc");
    clickIn(WinWindowFromID(dlg, DID_HELP_PB));
    EXPECT_EQ(PltQueryHelpPanel(h, 0, nullptr), 2000u);
    key("esc");
    ui_.call([&] { WinSetActiveWindow(HWND_DESKTOP, dlg); });
    key("esc");
    done.get();
    destroy(h);
    std::filesystem::remove(library);
}

} // namespace
