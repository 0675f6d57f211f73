// Dialogs from templates with every control class, message boxes and
// scroll bars, driven by keys and clicks.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "ctl_test_util.h"

using namespace ctltest;

namespace {

// Carries results from the window thread, where the dialog procedure runs, to the test thread. The
// atomic members can be polled while the dialog is up; the plain ones are written by the procedure
// and are read after the dialog has shown itself or its future is done.
struct DialogRun {
    std::atomic<HWND> dialog{0};
    PVOID initParam = nullptr;
    std::atomic<ULONG> result{0};
    std::string entryText;
    // -1 lies outside the spin limits 0 to 999, and the -2 below differs from both an item index
    // and LIT_NONE, so a field that was not filled shows up as such.
    LONG spinValue = -1;
    BOOL spinValid = FALSE;
    LONG listSelection = -2;
    std::string comboText;
    HBITMAP bitmap = 0;
};
// A dialog procedure is a plain function without captures, so it reaches the current test's record
// through this pointer. One fixture at a time owns it.
DialogRun* gRun = nullptr;

// Fills the controls in WM_INITDLG, logs the notifications the tests ask for, and copies the
// controls' contents into the record on WM_COMMAND. The tests rely on the texts, indexes and
// limits set here.
MRESULT EXPENTRY allControlsProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        gRun->dialog = hwnd;
        gRun->initParam = PVOIDFROMMP(mp2);
        // Given out of order so that LIT_SORTASCENDING has work to do: Apple ends up at 0, Banana
        // at 1, Cherry at 2.
        for (PCSZ text : {"Cherry", "Apple", "Banana"})
            WinSendDlgItemMsg(hwnd, 17, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(text));
        for (PCSZ text : {"Simple", "Bilinear", "Lanczos"})
            WinSendDlgItemMsg(hwnd, 14, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text));
        // Puts "Simple" in the combo box's field, so that one Down key later moves on to
        // "Bilinear".
        WinSendDlgItemMsg(hwnd, 14, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
        // The upper limit comes first, then the lower one: values run from 0 to 999.
        WinSendDlgItemMsg(hwnd, 16, SPBM_SETLIMITS, MPFROMLONG(999), MPFROMLONG(0));
        WinSendDlgItemMsg(hwnd, 16, SPBM_SETCURRENTVALUE, MPFROMLONG(2), MPVOID);
        WinSendDlgItemMsg(hwnd, 12, EM_SETTEXTLIMIT, MPFROMSHORT(12), MPVOID);
        // Position 10 in a range of 0 to 100.
        WinSendDlgItemMsg(hwnd, 19, SBM_SETSCROLLBAR, MPFROMSHORT(10), MPFROM2SHORT(0, 100));
        gRun->bitmap = makeBitmap();
        // Value set items count from 1, so (1, 1) is the first row and column. The handle stays in
        // the record because the test compares it and deletes it.
        WinSendDlgItemMsg(hwnd, 18, VM_SETITEM, MPFROM2SHORT(1, 1), MPFROMLONG(gRun->bitmap));
        // FALSE says that the procedure did not move the focus, so the dialog manager gives it to
        // the first tab stop, the entry field 12.
        return MRFROMLONG(FALSE);
    case WM_CONTROL:
    case WM_HELP:
    case WM_VSCROLL:
        Log::get().add(hwnd, msg, mp1, mp2);
        return nullptr;
    // The controls are read before the default procedure runs, because that dismisses the dialog
    // and WinDlgBox then destroys its windows.
    case WM_COMMAND: {
        Log::get().add(hwnd, msg, mp1, mp2);
        char text[64] = "";
        WinQueryDlgItemText(hwnd, 12, sizeof text, text);
        gRun->entryText = text;
        LONG v = -1;
        // A buffer length of 0 in the second parameter asks for the value as a LONG instead of
        // text. SPBQ_DONOTUPDATE leaves the field as typed, and the result tells whether the
        // contents were valid.
        gRun->spinValid = LONGFROMMR(
            WinSendDlgItemMsg(hwnd, 16, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_DONOTUPDATE)));
        gRun->spinValue = v;
        // The index comes back as an unsigned 16-bit word. The cast restores the sign, so that
        // 0xFFFF becomes -1, which is LIT_NONE, and not 65535.
        gRun->listSelection = static_cast<SHORT>(
            SHORT1FROMMR(WinSendDlgItemMsg(hwnd, 17, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID)));
        WinQueryDlgItemText(hwnd, 14, sizeof text, text);
        gRun->comboText = text;
        // The default procedure dismisses the dialog with the command's id, which WinDlgBox
        // returns as its result.
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

// Measures the dialog font in a memory device context, so no window is needed. The expected sizes
// and row heights hold only while the dialogs use this same font, 9.WarpSans.
FONTMETRICS fontMetrics() {
    FONTMETRICS fm{};
    HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
    SIZEL page{8, 8};
    HPS hps = GpiCreatePS(0, dc, &page, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    GpiSetFontNameSize(hps, "9.WarpSans");
    GpiQueryFontMetrics(hps, sizeof fm, &fm);
    // The presentation space is associated with the device context, so it goes first and the
    // context after it.
    GpiDestroyPS(hps);
    DevCloseDC(dc);
    return fm;
}

// Runs the dialog on the window thread and leaves the test thread free to send keys and clicks.
// The usual order is startDialog, wait until the dialog is visible, idle, input, then get() on the
// future before the results are read.
class Dialogs : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        gRun = &run_;
    }
    void TearDown() override {
        // The base class is taken down first: a message that still reaches allControlsProc in the
        // meantime finds gRun set.
        ControlsTest::TearDown();
        gRun = nullptr;
    }
    // Returns at once; the future is ready when the modal loop has ended. The result is stored
    // before that, so it can be read after get(). The record's address travels as the creation
    // parameter, which WM_INITDLG hands back.
    std::future<void> startDialog(HWND owner) {
        return ui_.start([this, owner] {
            run_.result = WinDlgBox(HWND_DESKTOP, owner, allControlsProc, testModule(), 800, &run_);
        });
    }
    // Needs run_.dialog, so it is of use from WM_INITDLG until the dialog is destroyed.
    HWND item(ULONG id) { return WinWindowFromID(run_.dialog, id); }
    DialogRun run_;
};

TEST_F(Dialogs, ControlsAreLaidOutInDialogUnitsOfTheFont) {
    HWND client = 0;
    makeFrame(FCF_TITLEBAR, &client);
    auto done = startDialog(client);
    // The handle is stored during WM_INITDLG, before the dialog is shown, so a nonzero handle
    // alone does not mean that it can take input.
    ASSERT_TRUE(eventually([&] { return run_.dialog != 0 && info(run_.dialog).fVisible; }));
    idle();
    FONTMETRICS fm = fontMetrics();
    SWP ok;
    WinQueryWindowPos(item(DID_OK), &ok);
    // A horizontal dialog unit is a quarter of the average character width, a vertical one an
    // eighth of the line height. With a width of 6 and a height of 16, a button of 46 by 14 units
    // measures 69 by 28 pels.
    EXPECT_EQ(ok.cx, 46 * fm.lAveCharWidth / 4);
    EXPECT_EQ(ok.cy, 14 * fm.lMaxBaselineExt / 8);
    SWP list;
    WinQueryWindowPos(item(17), &list);
    // Comparing two controls cancels whatever offset the dialog's frame adds to both. At a width
    // of 6 the four units between them are 6 pels.
    EXPECT_EQ(list.x - ok.x, (8 - 4) * fm.lAveCharWidth / 4);
    EXPECT_EQ(run_.initParam, &run_) << "WM_INITDLG carries the creation parameter";
    key("esc");
    done.get();
    EXPECT_EQ(run_.result, static_cast<ULONG>(DID_CANCEL));
}

TEST_F(Dialogs, ScriptedInputThroughEveryControlThenEnterOnTheDefaultButton) {
    HWND client = 0;
    HWND frame = makeFrame(FCF_TITLEBAR, &client);
    auto done = startDialog(client);
    ASSERT_TRUE(eventually([&] { return run_.dialog != 0 && info(run_.dialog).fVisible; }));
    idle();
    // Modal: the owner's frame takes no input while the dialog is up.
    EXPECT_FALSE(info(frame).fEnabled);
    // The entry field has the focus first, its text selected: typing
    // replaces it, up to the limit of 12.
    EXPECT_TRUE(info(item(12)).fFocus);
    // Of these 19 characters the first 12 fit, which ends the text just after the second hyphen.
    type("export-page-of-mine");
    EXPECT_EQ(textOf(item(12)), "export-page-");
    EXPECT_TRUE(Log::get().hasControl(12, EN_CHANGE));
    // Backspace takes the trailing hyphen; Home and Delete then take the leading "e".
    key("backspace");
    key("home");
    key("delete");
    EXPECT_EQ(textOf(item(12)), "xport-page");
    // The query also resets the changed flag, so the same question asked again must give FALSE.
    EXPECT_TRUE(WinSendDlgItemMsg(run_.dialog, 12, EM_QUERYCHANGED, MPVOID, MPVOID));
    EXPECT_FALSE(WinSendDlgItemMsg(run_.dialog, 12, EM_QUERYCHANGED, MPVOID, MPVOID));

    // Tab to the combo box; Down selects the next entry.
    key("tab");
    EXPECT_TRUE(info(item(14)).fFocus);
    Log::get().clear();
    key("down");
    EXPECT_EQ(textOf(item(14)), "Bilinear");
    EXPECT_TRUE(Log::get().hasControl(14, CBN_EFCHANGE));
    EXPECT_TRUE(Log::get().hasControl(14, CBN_LBSELECT));
    // A click drops the list, a click on an entry chooses it.
    clickIn(item(14));
    // The dropped list is found by its class and by the id it shares with the combo box, 14, not
    // as an item of the dialog.
    HWND drop = PltFindWindow(0, WC_LISTBOX, nullptr, 14);
    ASSERT_NE(drop, 0u);
    ASSERT_TRUE(info(drop).fVisible);
    shot("dialog_combo_open.png");
    // A list row is one line of text plus two pels.
    LONG rowHeight = fontMetrics().lMaxBaselineExt + 2;
    // Aims at the middle of the third row: 2 pels of border, two whole rows and half a row. With
    // rows of 18 pels that is 2 + 36 + 9 = 47, on "Lanczos".
    clickIn(drop, 20, 2 + 2 * rowHeight + rowHeight / 2);
    EXPECT_FALSE(info(drop).fVisible);
    EXPECT_EQ(textOf(item(14)), "Lanczos");

    // Tab to the spin button: only digits go in, Up counts up.
    key("tab");
    EXPECT_TRUE(info(item(16)).fFocus);
    // The field holds the 2 set in WM_INITDLG. With the cursor behind it the 7 makes 27, and the x
    // is dropped.
    key("end");
    type("7x");
    EXPECT_EQ(textOf(item(16)), "27");
    key("up");
    EXPECT_EQ(textOf(item(16)), "28");
    EXPECT_TRUE(Log::get().hasControl(16, SPBN_UPARROW));

    // Tab to the list box, sorted; Down selects the first item, End the last.
    key("tab");
    EXPECT_TRUE(info(item(17)).fFocus);
    Log::get().clear();
    key("down");
    key("end");
    // One notification for each of the two keys: moving the selection must not report it twice.
    EXPECT_EQ(Log::get().controls().size(), 2u);
    EXPECT_TRUE(Log::get().hasControl(17, LN_SELECT));
    char text[32] = "";
    WinSendDlgItemMsg(run_.dialog, 17, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof text), MPFROMP(text));
    EXPECT_STREQ(text, "Apple");
    // On the list box Enter is reported as LN_ENTER and must not end the dialog, which the steps
    // below still use.
    key("enter");
    EXPECT_TRUE(Log::get().hasControl(17, LN_ENTER));

    // The scroll bar reports clicks on its arrows to the dialog.
    Log::get().clear();
    PLTWINDOWINFO sb = info(item(19));
    // These coordinates count downwards from the top of the screen, so 4 pels above the bottom
    // edge lies on the lower arrow.
    PltClick(sb.xLeft + sb.cx / 2, sb.yTop + sb.cy - 4, 1);
    idle();
    auto scrolls = Log::get().of(WM_VSCROLL);
    // One click makes two messages, the line step on the press and SB_ENDSCROLL on the release.
    // The low word of mp1 is the control's id, the high word of mp2 the scroll command.
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[0].mp1 & 0xFFFF, 19u);
    EXPECT_EQ(scrolls[0].mp2 >> 16, static_cast<ULONG>(SB_LINEDOWN)) << "the lower arrow";
    EXPECT_EQ(scrolls[1].mp2 >> 16, static_cast<ULONG>(SB_ENDSCROLL));
    // The value set holds the bitmap in its one item, drawn centred there.
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(run_.dialog, 18, VM_QUERYITEM, MPFROM2SHORT(1, 1), MPVOID)),
              static_cast<LONG>(run_.bitmap));
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(run_.dialog, 18, VM_QUERYITEM, MPFROM2SHORT(1, 2), MPVOID)), 0);
    // The item size comes packed, width in the low word and height in the high word.
    MRESULT metrics = WinSendDlgItemMsg(run_.dialog, 18, VM_QUERYMETRICS, MPFROMSHORT(VMA_ITEMSIZE), MPVOID);
    PLTWINDOWINFO vs = info(item(18));
    EXPECT_EQ(SHORT1FROMMR(metrics), vs.cx - 4) << "the border takes two pels on each side";
    EXPECT_EQ(SHORT2FROMMR(metrics), vs.cy - 4);
    {
        // Points 10 pels to either side of the centre fall on the red and the blue part of the
        // bitmap. The point 3 pels in from the corner is just past the two-pel border.
        Capture pels;
        EXPECT_EQ(pels.at(vs.xLeft + vs.cx / 2 - 10, vs.yTop + vs.cy / 2), 0xFF0000u);
        EXPECT_EQ(pels.at(vs.xLeft + vs.cx / 2 + 10, vs.yTop + vs.cy / 2), 0x0000FFu);
        EXPECT_EQ(pels.at(vs.xLeft + 3, vs.yTop + 3), 0xFFFFFFu) << "white background around the bitmap";
    }
    shot("dialog.png", run_.dialog);

    // Enter on a focused control presses the default button.
    key("tab");
    key("tab");
    key("tab");
    key("tab");
    EXPECT_TRUE(info(item(12)).fFocus) << "Tab wraps round the tab stops";
    key("enter");
    // Waiting here also makes the plain members written on WM_COMMAND visible to this thread, so
    // the checks on them must come after it.
    done.get();
    EXPECT_EQ(run_.result, static_cast<ULONG>(DID_OK));
    EXPECT_EQ(run_.entryText, "xport-page");
    EXPECT_TRUE(run_.spinValid);
    EXPECT_EQ(run_.spinValue, 28);
    // Index 2 is "Cherry", left selected by the End key.
    EXPECT_EQ(run_.listSelection, 2);
    EXPECT_TRUE(info(frame).fEnabled) << "the owner takes input again";
    // The value set used this bitmap while the dialog was up, so it is deleted after the dialog
    // has gone.
    GpiDeleteBitmap(run_.bitmap);
}

TEST_F(Dialogs, HelpButtonSendsWmHelpAndF1Too) {
    HWND client = 0;
    makeFrame(FCF_TITLEBAR, &client);
    auto done = startDialog(client);
    ASSERT_TRUE(eventually([&] { return run_.dialog != 0 && info(run_.dialog).fVisible; }));
    idle();
    clickIn(item(20));
    ASSERT_EQ(Log::get().of(WM_HELP).size(), 1u);
    EXPECT_EQ(Log::get().of(WM_HELP)[0].mp1 & 0xFFFF, 20u);
    // A WM_COMMAND would have reached WinDefDlgProc and ended the dialog, and the F1 step below
    // would have nothing to act on.
    EXPECT_TRUE(Log::get().commands().empty()) << "a help button sends no WM_COMMAND";
    EXPECT_TRUE(info(item(12)).fFocus) << "a button without pointer focus leaves the focus";
    key("f1");
    // The log was not cleared after the click, so F1 brings the count from one to two.
    EXPECT_EQ(Log::get().of(WM_HELP).size(), 2u);
    // Clicking Cancel ends the dialog with DID_CANCEL.
    clickIn(item(DID_CANCEL));
    done.get();
    EXPECT_EQ(run_.result, static_cast<ULONG>(DID_CANCEL));
}

TEST_F(Dialogs, ArrowsMoveWithinAGroupTabAndShiftTabAcrossGroups) {
    HWND client = 0;
    makeFrame(FCF_TITLEBAR, &client);
    auto done = startDialog(client);
    ASSERT_TRUE(eventually([&] { return run_.dialog != 0 && info(run_.dialog).fVisible; }));
    idle();
    key("shift+tab");
    EXPECT_TRUE(info(item(20)).fFocus) << "Shift+Tab goes back from the first tab stop to the last";
    key("shift+tab");
    EXPECT_TRUE(info(item(DID_CANCEL)).fFocus);
    // OK, Cancel and Help form one group (OK has WS_GROUP).
    key("right");
    EXPECT_TRUE(info(item(20)).fFocus);
    key("right");
    EXPECT_TRUE(info(item(DID_OK)).fFocus) << "arrows wrap within the group";
    key("left");
    EXPECT_TRUE(info(item(20)).fFocus);
    // Space presses the focused button; Enter on it too.
    key("left");
    EXPECT_TRUE(info(item(DID_CANCEL)).fFocus);
    // Cancel has the focus while OK is the template's default button, so DID_CANCEL proves that
    // Space acts on the focused one.
    key("space");
    done.get();
    EXPECT_EQ(run_.result, static_cast<ULONG>(DID_CANCEL));
}

// Typed characters beyond ASCII go into an entry field as UTF-8, and the
// cursor keys, Backspace and Delete treat each as one character.
TEST_F(Dialogs, EntryFieldKeepsTypedUmlautsWholeInUtf8) {
    HWND client = 0;
    makeFrame(FCF_TITLEBAR, &client);
    HWND entry = 0;
    ui_.call([&] {
        entry = WinCreateWindow(client, WC_ENTRYFIELD, "", ES_MARGIN | WS_VISIBLE, 10, 10, 200, 20, client,
                                HWND_TOP, 33, nullptr, nullptr);
        WinSetFocus(HWND_DESKTOP, entry);
    });
    idle();
    struct Step {
        const char* keys; // typed when it does not name a key
        bool typed;
        const char* text;
    };
    const Step steps[] = {
        {"aöb", true, "aöb"},    {"left", false, "aöb"}, {"left", false, "aöb"},
        {"delete", false, "ab"}, {"ß", true, "aßb"},     {"backspace", false, "ab"},
        {"end", false, "ab"},    {"Ä", true, "abÄ"},     {"backspace", false, "ab"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        if (step.typed)
            type(step.keys);
        else
            key(step.keys);
        EXPECT_EQ(textOf(entry), step.text);
    }
}

// A list box and a check box show dots where the keyboard is (the list's
// row: its selection, else its top row), and lose them with the keyboard.
TEST_F(Dialogs, ListAndCheckBoxShowWhereTheKeyboardIs) {
    HWND client = 0;
    makeFrame(FCF_TITLEBAR, &client);
    HWND list = 0, check = 0;
    ui_.call([&] {
        list = WinCreateWindow(client, WC_LISTBOX, "", WS_VISIBLE, 10, 10, 150, 80, client, HWND_TOP, 31,
                               nullptr, nullptr);
        check = WinCreateWindow(client, WC_BUTTON, "~Centre", BS_AUTOCHECKBOX | WS_VISIBLE, 10, 120, 150, 20,
                                client, HWND_TOP, 32, nullptr, nullptr);
        for (PCSZ text : {"One", "Two", "Three"})
            WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text));
        WinSetFocus(HWND_DESKTOP, client);
    });
    idle();
    auto pels = [](HWND w) {
        PLTWINDOWINFO i = info(w);
        Capture c;
        std::vector<ULONG> out;
        for (LONG y = 0; y < i.cy; ++y)
            for (LONG x = 0; x < i.cx; ++x)
                out.push_back(c.at(i.xLeft + x, i.yTop + y));
        return out;
    };
    auto focus = [&](HWND w) {
        ui_.call([&] { WinSetFocus(HWND_DESKTOP, w); });
        idle();
    };
    struct Case {
        HWND window;
        const char* what;
        std::function<void()> change; // null: none
    };
    const Case cases[] = {
        {list, "list, top row", nullptr},
        {list, "list, selection",
         [&] { ui_.call([&] { WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE)); }); }},
        {check, "check box", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.change) {
            c.change();
            idle();
        }
        const auto without = pels(c.window);
        focus(c.window);
        ASSERT_TRUE(info(c.window).fFocus);
        const auto with = pels(c.window);
        const auto differ = std::inner_product(with.begin(), with.end(), without.begin(), 0, std::plus<>(),
                                               std::not_equal_to<>());
        EXPECT_GT(differ, 20) << "dots where the keyboard is";
        focus(client);
        EXPECT_EQ(pels(c.window), without) << "gone with the keyboard";
    }
}

TEST_F(Dialogs, ListBoxKeepsTheSelectionInViewAndScrollsByItsStrip) {
    HWND client = 0;
    makeFrame(FCF_TITLEBAR, &client);
    auto done = startDialog(client);
    ASSERT_TRUE(eventually([&] { return run_.dialog != 0 && info(run_.dialog).fVisible; }));
    idle();
    HWND list = item(17);
    // Removes the three names from WM_INITDLG, so the indexes below start at 0.
    WinSendMsg(list, LM_DELETEALL, MPVOID, MPVOID);
    for (int i = 0; i < 30; ++i) {
        char text[16];
        // The two-digit numbers make text order equal to index order, which the sorted insertion
        // below depends on.
        std::snprintf(text, sizeof text, "Item %02d", i);
        EXPECT_EQ(SHORT1FROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text))), i);
    }
    // "Item 00a" sorts after "Item 00" and before "Item 01", so it lands at 1 and pushes the last
    // item to index 30.
    EXPECT_EQ(
        SHORT1FROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP("Item 00a"))),
        1);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID)), 31);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(list, LM_QUERYTOPINDEX, MPVOID, MPVOID)), 0);
    // The click gives the list the focus, without which End would go to the entry field.
    clickIn(list, 10, 8);
    key("end");
    LONG top = static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(list, LM_QUERYTOPINDEX, MPVOID, MPVOID)));
    // Of the indexes 0 to 30, a top above 20 leaves at most ten rows down to the last item.
    EXPECT_GT(top, 20) << "the last item is in view";
    EXPECT_EQ(
        static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID))),
        30);
    // The upper arrow of the strip scrolls one line and tells the owner.
    Log::get().clear();
    PLTWINDOWINFO li = info(list);
    // 8 pels in from the right edge and 6 down from the top lies on the strip's upper arrow.
    clickIn(list, li.cx - 8, 6);
    EXPECT_EQ(static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(list, LM_QUERYTOPINDEX, MPVOID, MPVOID))), top - 1);
    EXPECT_TRUE(Log::get().hasControl(17, LN_SCROLL));
    // Deselecting with LIT_NONE notifies and leaves nothing selected.
    Log::get().clear();
    WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), MPFROMSHORT(FALSE));
    EXPECT_EQ(
        static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID))),
        LIT_NONE);
    EXPECT_TRUE(Log::get().hasControl(17, LN_SELECT));
    key("esc");
    done.get();
}

TEST_F(Dialogs, EntryFieldSelectionByShiftArrowsAndByDragging) {
    HWND client = 0;
    makeFrame(FCF_TITLEBAR, &client);
    auto done = startDialog(client);
    ASSERT_TRUE(eventually([&] { return run_.dialog != 0 && info(run_.dialog).fVisible; }));
    idle();
    HWND field = item(12);
    // This text comes from the template; WM_INITDLG sets just the length limit. Its 8 characters
    // explain the end of the selection below.
    ASSERT_EQ(textOf(field), "page.bmp");
    MRESULT sel = WinSendMsg(field, EM_QUERYSEL, MPVOID, MPVOID);
    EXPECT_EQ(SHORT1FROMMR(sel), 0);
    EXPECT_EQ(SHORT2FROMMR(sel), 8) << "the focus selects the text";
    // Shift+Left twice from the end selects "mp"; typing replaces it.
    key("end");
    key("shift+left");
    key("shift+left");
    // Selection ends are positions between characters: from 8 two steps left give 6, so the range
    // 6 to 8 covers the last two characters.
    sel = WinSendMsg(field, EM_QUERYSEL, MPVOID, MPVOID);
    EXPECT_EQ(SHORT1FROMMR(sel), 6);
    EXPECT_EQ(SHORT2FROMMR(sel), 8);
    type("x");
    EXPECT_EQ(textOf(field), "page.bx");
    // Dragging from the left edge to the right edge selects everything.
    PLTWINDOWINFO fi = info(field);
    PltMouseMove(fi.xLeft + 2, fi.yTop + fi.cy / 2);
    PltMouseButton(1, TRUE);
    // The press is let through before the pointer moves on, so that the field sees a drag with the
    // button down.
    idle();
    PltMouseMove(fi.xLeft + fi.cx - 2, fi.yTop + fi.cy / 2);
    idle();
    PltMouseButton(1, FALSE);
    idle();
    sel = WinSendMsg(field, EM_QUERYSEL, MPVOID, MPVOID);
    EXPECT_EQ(SHORT1FROMMR(sel), 0);
    // The pointer is released beyond the text, so the selection stops at its length, now 7.
    EXPECT_EQ(SHORT2FROMMR(sel), 7);
    key("delete");
    EXPECT_EQ(textOf(field), "");
    key("esc");
    done.get();
}

// Moves the focus and dismisses the dialog before its modal loop has begun. The focus change comes
// first so that the test can see whether it is undone.
MRESULT EXPENTRY dismissAtOnceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_INITDLG) {
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, DID_OK));
        WinDismissDlg(hwnd, 77);
        return MRFROMLONG(FALSE);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(Dialogs, DismissedInWmInitDlgReturnsAtOnce) {
    HWND client = 0;
    makeFrame(FCF_TITLEBAR, &client);
    ULONG result = 0;
    // The call waits for WinDlgBox, which needs no input here, so the result can be a plain
    // variable.
    ui_.call([&] {
        result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, dismissAtOnceProc, testModule(), 800, nullptr);
    });
    EXPECT_EQ(result, 77u);
    EXPECT_TRUE(info(client).fFocus) << "the focus stays where it was";
    // "Every control" is the title of template 800; finding no such frame shows that the dismissed
    // dialog was destroyed too.
    EXPECT_EQ(PltFindWindow(0, WC_FRAME, "Every control", PLT_ANY_ID), 0u);
}

TEST_F(Dialogs, MissingTemplateGivesDidError) {
    ULONG result = 0;
    // The module has no template 801, so no dialog is made and WinDlgBox returns without waiting
    // for input.
    ui_.call(
        [&] { result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, allControlsProc, testModule(), 801, nullptr); });
    EXPECT_EQ(result, static_cast<ULONG>(DID_ERROR));
}

// A dialog procedure that moves the focus to the OK button while the
// dialog is being made, as dialogs often do in WM_INITDLG.
MRESULT EXPENTRY focusInInitProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_INITDLG) {
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, DID_OK));
        // TRUE says that the procedure set the focus itself; with FALSE the dialog manager would
        // move it to the first tab stop.
        return MRFROMLONG(TRUE);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Runs one sequence over several kinds of modal dialog: focus on the client, open, check that the
// owner is disabled, close by key, check that focus and owner are restored.
TEST_F(Dialogs, EveryModalDialogGivesTheFocusBackToTheWindowThatHadIt) {
    HWND client = 0;
    HWND frame = makeFrame(FCF_TITLEBAR, &client);
    std::filesystem::path dir = std::filesystem::path(SHOT_DIR) / "focus_files";
    std::filesystem::create_directories(dir);
    // The trailing slash makes this a directory without a file name.
    std::string dirName = dir.string() + "/";
    FILEDLG fd{};
    struct Case {
        const char* what;
        std::function<void()> open; // runs the modal dialog on the window thread
        const char* title;          // of the dialog's frame
        const char* closeKey;
    };
    const Case cases[] = {
        {"WinDlgBox closed with Esc",
         [&] { WinDlgBox(HWND_DESKTOP, client, allControlsProc, testModule(), 800, &run_); }, "Every control",
         "esc"},
        {"WinDlgBox whose WM_INITDLG takes the focus, closed with Enter",
         [&] { WinDlgBox(HWND_DESKTOP, client, focusInInitProc, testModule(), 800, nullptr); },
         "Every control", "enter"},
        {"WinLoadDlg and WinProcessDlg",
         [&] {
             // WinLoadDlg creates the dialog and WinProcessDlg runs its modal loop. Dismissing it
             // does not destroy it, so this case calls WinDestroyWindow itself, as WinDlgBox does
             // internally.
             HWND dlg = WinLoadDlg(HWND_DESKTOP, client, focusInInitProc, testModule(), 800, nullptr);
             WinProcessDlg(dlg);
             WinDestroyWindow(dlg);
         },
         "Every control", "esc"},
        {"message box closed with Enter",
         [&] { WinMessageBox(HWND_DESKTOP, client, "Saved.", "Focus box", 0, MB_OK | MB_INFORMATION); },
         "Focus box", "enter"},
        {"file dialog closed with Esc",
         [&] {
             std::memset(&fd, 0, sizeof fd);
             fd.cbSize = sizeof fd;
             fd.fl = FDS_CENTER | FDS_OPEN_DIALOG;
             fd.pszTitle = const_cast<PSZ>("Focus file dialog");
             // The extra byte copies the terminating zero. The path must fit into szFullFile.
             std::memcpy(fd.szFullFile, dirName.c_str(), dirName.size() + 1);
             WinFileDlg(HWND_DESKTOP, client, &fd);
         },
         "Focus file dialog", "esc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same known focus holder, whatever the case before it left
        // behind.
        ui_.call([&] { WinSetFocus(HWND_DESKTOP, client); });
        idle();
        ASSERT_TRUE(info(client).fFocus);
        auto done = ui_.start(c.open);
        HWND dialog = 0;
        ASSERT_TRUE(eventually([&] {
            // The dialog is found by its title, because not all of these cases run a procedure
            // that records the handle.
            dialog = PltFindWindow(0, WC_FRAME, c.title, PLT_ANY_ID);
            return dialog && info(dialog).fVisible;
        }));
        idle();
        HWND focus = WinQueryFocus(HWND_DESKTOP);
        EXPECT_TRUE(focus == dialog || WinIsChild(focus, dialog)) << "the dialog has the focus";
        EXPECT_FALSE(info(frame).fEnabled) << "modal";
        key(c.closeKey);
        // A dialog that ignored the key fails this check after 10 seconds, where get() would wait
        // without end.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        done.get();
        idle();
        EXPECT_TRUE(info(client).fFocus) << "the focus is back on the window that had it";
        EXPECT_TRUE(info(frame).fEnabled);
    }
}

// ---- Message boxes ---------------------------------------------------------

class MessageBoxes : public ControlsTest {
protected:
    // Only the text's pointer and a reference to the result are captured, so both must live until
    // the future is done.
    std::future<void> show(PCSZ text, ULONG style, std::atomic<ULONG>& result) {
        return ui_.start([text, style, &result] {
            result = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "KEZ Bitmap Viewer", 0, style);
        });
    }
    // Waits for the box by its caption. It gives 0 when no such frame turned up, so callers check
    // the handle before they send keys.
    HWND box() {
        HWND found = 0;
        eventually([&] {
            found = PltFindWindow(0, WC_FRAME, "KEZ Bitmap Viewer", PLT_ANY_ID);
            return found && info(found).fVisible;
        });
        idle();
        return found;
    }
};

TEST_F(MessageBoxes, ResultsOfTheButtonsKeysAndDefaults) {
    // A case is the style, up to three keys and the button id expected. MB_DEFBUTTON2 makes No the
    // default, so Enter gives MBID_NO, while Tab first wraps round to Yes.
    struct Case {
        ULONG style;
        PCSZ keys[3];
        ULONG expected;
    } cases[] = {
        {MB_OK | MB_ERROR | MB_MOVEABLE, {"enter"}, MBID_OK},
        {MB_OK | MB_INFORMATION, {"esc"}, MBID_OK},
        {MB_YESNO | MB_QUERY | MB_DEFBUTTON2 | MB_MOVEABLE, {"enter"}, MBID_NO},
        {MB_YESNO | MB_QUERY | MB_DEFBUTTON2, {"tab", "enter"}, MBID_YES},
        {MB_YESNO | MB_QUERY, {"enter"}, MBID_YES},
        {MB_YESNO | MB_QUERY, {"esc"}, MBID_NO},
        {MB_YESNO | MB_QUERY, {"n"}, MBID_NO},
        {MB_OKCANCEL, {"esc"}, MBID_CANCEL},
    };
    for (const Case& c : cases) {
        std::atomic<ULONG> result{0};
        auto done = show("File exists already, override?", c.style, result);
        ASSERT_NE(box(), 0u);
        // Keys not given in the table are null and are skipped.
        for (PCSZ k : c.keys)
            if (k)
                key(k);
        done.get();
        EXPECT_EQ(result, c.expected) << std::hex << c.style;
    }
}

TEST_F(MessageBoxes, ClickedButtonMultiLineTextAndCaption) {
    std::atomic<ULONG> result{0};
    auto done = show("Could not save preferences to file:\n/home/user/.kez/prefs",
                     MB_YESNO | MB_QUERY | MB_MOVEABLE, result);
    HWND frame = box();
    ASSERT_NE(frame, 0u);
    // The message text is a static control with id 100.
    HWND text = PltFindWindow(frame, WC_STATIC, nullptr, 100);
    ASSERT_NE(text, 0u);
    EXPECT_EQ(textOf(text), "Could not save preferences to file:\n/home/user/.kez/prefs");
    EXPECT_GE(info(text).cy, 2 * 14) << "two lines of text";
    HWND title = WinWindowFromID(frame, FID_TITLEBAR);
    EXPECT_EQ(textOf(title), "KEZ Bitmap Viewer");
    // Moveable: dragging the title bar moves the box.
    PLTWINDOWINFO before = info(frame), ti = info(title);
    // The pointer goes from (30, 5) to (70, 25) within the title bar, so the box must follow by 40
    // to the right and 20 down.
    PltMouseMove(ti.xLeft + 30, ti.yTop + 5);
    PltMouseButton(1, TRUE);
    idle();
    PltMouseMove(ti.xLeft + 70, ti.yTop + 25);
    idle();
    PltMouseButton(1, FALSE);
    idle();
    EXPECT_EQ(info(frame).xLeft, before.xLeft + 40);
    EXPECT_EQ(info(frame).yTop, before.yTop + 20);
    shot("message_box.png", frame);
    // The tilde marks the mnemonic and is part of the button's text, so the search has to include
    // it.
    clickIn(PltFindWindow(frame, WC_BUTTON, "~Yes", PLT_ANY_ID));
    done.get();
    EXPECT_EQ(result, static_cast<ULONG>(MBID_YES));
}

// The locale as a POSIX system reads it for messages: LC_ALL, then
// LC_MESSAGES, then LANG, the first set and not empty; only the language
// part counts.
struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
};
const LocaleCase kLocales[] = {
    {nullptr, nullptr, "de_DE.UTF-8", "de"},
    {nullptr, nullptr, "de_AT", "de"},
    {nullptr, nullptr, "de_CH.UTF-8", "de"},
    {nullptr, nullptr, "de", "de"},
    {nullptr, nullptr, "DE", "de"},
    {nullptr, nullptr, "de@euro", "de"},
    {nullptr, nullptr, "en_DE", "en"}, // English as spoken in Germany
    {nullptr, nullptr, "fr_FR.UTF-8", "fr"},
    {nullptr, nullptr, "C.UTF-8", "en"},
    {nullptr, nullptr, "POSIX", "en"},
    {nullptr, nullptr, nullptr, "en"},
    {"de_AT.UTF-8", nullptr, "en_US", "de"},
    {"C", "de_DE", "de_DE", "en"},
    {"", "de_CH", "en_US", "de"}, // an empty LC_ALL does not count
    {nullptr, "en_GB", "de_DE", "en"},
    {nullptr, "", "de_DE", "de"},
};

class LocaleScope {
public:
    explicit LocaleScope(const LocaleCase& c) {
        set("LC_ALL", c.lcAll);
        set("LC_MESSAGES", c.lcMessages);
        set("LANG", c.lang);
    }
    ~LocaleScope() {
        for (auto& [name, value] : saved_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Language, IsTheLanguagePartOfThePosixMessagesLocale) {
    for (const LocaleCase& c : kLocales) {
        LocaleScope scope(c);
        char language[16] = {};
        EXPECT_EQ(PltQueryLanguage(language, sizeof language), std::strlen(c.language));
        EXPECT_STREQ(language, c.language)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    LocaleScope german({nullptr, nullptr, "de_DE", "de"});
    char small[2] = {'x', 'x'};
    EXPECT_EQ(PltQueryLanguage(small, sizeof small), 2u) << "the full length";
    EXPECT_STREQ(small, "d");
}

TEST_F(MessageBoxes, ButtonsSpeakTheUsersLanguage) {
    struct Case {
        LocaleCase locale;
        ULONG style;
        std::vector<std::string> labels;
        const char* key; // a mnemonic of the language
        ULONG expected;
    } cases[] = {
        {{nullptr, nullptr, "de_DE.UTF-8", "de"}, MB_YESNO | MB_QUERY, {"~Ja", "~Nein"}, "n", MBID_NO},
        {{"de_AT", nullptr, "en_US", "de"}, MB_YESNO | MB_QUERY, {"~Ja", "~Nein"}, "j", MBID_YES},
        {{nullptr, "de_CH", "en_US", "de"}, MB_OKCANCEL, {"~OK", "Abbruch"}, "esc", MBID_CANCEL},
        {{nullptr, nullptr, "de", "de"},
         MB_ABORTRETRYIGNORE,
         {"Ab~brechen", "~Wiederholen", "~Ignorieren"},
         "w",
         MBID_RETRY},
        {{"C", nullptr, "de_DE", "en"}, MB_YESNO | MB_QUERY, {"~Yes", "~No"}, "y", MBID_YES},
        {{nullptr, nullptr, "en_DE", "en"}, MB_RETRYCANCEL, {"~Retry", "Cancel"}, "r", MBID_RETRY},
    };
    for (const Case& c : cases) {
        LocaleScope scope(c.locale);
        std::atomic<ULONG> result{0};
        auto done = show("Datei existiert bereits, \xc3\xbc"
                         "berschreiben?",
                         c.style, result);
        HWND frame = box();
        ASSERT_NE(frame, 0u);
        std::vector<std::string> labels;
        for (HWND child = WinQueryWindow(frame, QW_BOTTOM); child; child = WinQueryWindow(child, QW_PREV))
            if (info(child).szClass == std::string("#3"))
                labels.push_back(textOf(child));
        std::sort(labels.begin(), labels.end());
        std::vector<std::string> expected = c.labels;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(labels, expected) << c.locale.language;
        for (const std::string& label : c.labels) {
            HWND button = PltFindWindow(frame, WC_BUTTON, label.c_str(), PLT_ANY_ID);
            ASSERT_NE(button, 0u) << label;
            // Every label fits its button.
            EXPECT_GE(info(button).cx, 72);
        }
        key(c.key);
        done.get();
        EXPECT_EQ(result, c.expected) << c.locale.language << " " << c.key;
    }
}

// ---- Scroll bars -------------------------------------------------------------

TEST_F(Dialogs, FrameScrollBarsReportArrowsPagesKeysAndThumbDragging) {
    HWND client = 0;
    HWND frame = makeFrame(FCF_TITLEBAR | FCF_VERTSCROLL | FCF_HORZSCROLL, &client);
    HWND vs = WinWindowFromID(frame, FID_VERTSCROLL);
    WinSendMsg(vs, SBM_SETSCROLLBAR, MPFROMSHORT(0), MPFROM2SHORT(0, 100));
    // 20 units of 120 are visible, which leaves the 100 positions of the range set above.
    WinSendMsg(vs, SBM_SETTHUMBSIZE, MPFROM2SHORT(20, 120), MPVOID);
    idle();
    PLTWINDOWINFO si = info(vs);
    // Reduces the log to the scroll commands, the high words of mp2, in the order they came.
    auto commands = [] {
        std::vector<ULONG> out;
        for (auto& e : Log::get().of(WM_VSCROLL))
            out.push_back(e.mp2 >> 16);
        return out;
    };
    PltClick(si.xLeft + si.cx / 2, si.yTop + si.cy - 5, 1);
    idle();
    // 40 pels above the bottom is past the arrow and below the thumb, so this click asks for a
    // page.
    PltClick(si.xLeft + si.cx / 2, si.yTop + si.cy - 40, 1);
    idle();
    EXPECT_EQ(commands(), (std::vector<ULONG>{SB_LINEDOWN, SB_ENDSCROLL, SB_PAGEDOWN, SB_ENDSCROLL}));
    // Dragging the thumb (at the top, position 0) half way down.
    Log::get().clear();
    // 16 pels for the upper arrow and 5 more reach into the thumb.
    LONG x = si.xLeft + si.cx / 2, y = si.yTop + 16 + 5;
    PltMouseMove(x, y);
    PltMouseButton(1, TRUE);
    idle();
    // The track is the bar's height without its two arrows of 16 pels, and the pointer moves down
    // half of it.
    PltMouseMove(x, y + (si.cy - 32) / 2);
    idle();
    PltMouseButton(1, FALSE);
    idle();
    auto drag = Log::get().of(WM_VSCROLL);
    ASSERT_GE(drag.size(), 3u);
    EXPECT_EQ(drag.front().mp2 >> 16, static_cast<ULONG>(SB_SLIDERTRACK));
    EXPECT_EQ(drag[drag.size() - 2].mp2 >> 16, static_cast<ULONG>(SB_SLIDERPOSITION));
    // The thumb takes 20/120 of the track. On a track of 240 pels it is 40 long and has 200 to
    // travel, so a move of 120 gives about position 60. The limits leave room for rounding and a
    // minimum thumb size.
    LONG pos = static_cast<SHORT>(drag[drag.size() - 2].mp2 & 0xFFFF);
    EXPECT_GT(pos, 40);
    EXPECT_LT(pos, 75);
    EXPECT_EQ(drag.back().mp2 >> 16, static_cast<ULONG>(SB_ENDSCROLL));
    // A disabled scroll bar is silent.
    Log::get().clear();
    ui_.call([&] { WinEnableWindow(vs, FALSE); });
    // The same point gave SB_LINEDOWN above, so silence now comes from the disabled state.
    PltClick(si.xLeft + si.cx / 2, si.yTop + si.cy - 5, 1);
    idle();
    EXPECT_TRUE(Log::get().of(WM_VSCROLL).empty());
}

} // namespace
