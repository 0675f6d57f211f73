// Every dialog template of the plug-in (image information, preferences and
// the export file dialog, English and German), made by the platform as the
// viewer makes it: each static text must fit its control as the control's
// font draws it, and the screenshot must show the whole text inside the
// control. The filter drop-down shows at least eight of its twelve rows.
#include <gtest/gtest.h>
#include <os2.h>
#include <os2/pmauto.h>
#include <os2/pmctl.h>
#include <os2/pmstddlg.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// The module's resource directory, linked into this program (and exported)
// so that module handle 0 finds the templates.
extern "C" const RESOURCEDIRECTORY _Resource_Directory;

namespace {

constexpr LONG kDesktopWidth = 1024;
constexpr LONG kDesktopHeight = 768;
constexpr ULONG kFace = 0xCCCCCC; // the dialogs' background

struct Template {
    ULONG id;
    const char* name;
};
void PrintTo(const Template& t, std::ostream* os) {
    *os << t.name << " (" << t.id << ")";
}
const Template kTemplates[] = {
    {701, "information_en"},  {1001, "information_de"}, {702, "preferences_en"},
    {1002, "preferences_de"}, {6000, "export_en"},      {7000, "export_de"},
};

PLTWINDOWINFO infoOf(HWND hwnd) {
    PLTWINDOWINFO info{};
    PltQueryWindowInfo(hwnd, &info);
    return info;
}

MRESULT EXPENTRY plainDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The desktop's pels, screenshot positions (top left origin).
struct Desktop {
    LONG cx = 0, cy = 0;
    std::vector<ULONG> pels;
    Desktop() {
        PltCapture(HWND_DESKTOP, 0, nullptr, 0, &cx, &cy);
        pels.resize(static_cast<size_t>(cx) * static_cast<size_t>(cy));
        PltCapture(HWND_DESKTOP, 0, pels.data(), static_cast<ULONG>(pels.size()), &cx, &cy);
    }
    ULONG at(LONG x, LONG y) const { return pels[static_cast<size_t>(y) * cx + x] & 0xFFFFFF; }
};

// Width in pels of the text as the control's own font draws it.
LONG drawnWidth(HWND control, const std::string& text, ULONG flags) {
    HPS hps = WinGetPS(control);
    RECTL r{0, 0, 10000, 100};
    WinDrawText(hps, static_cast<LONG>(text.size()), text.c_str(), &r, 0, 0,
                DT_LEFT | DT_QUERYEXTENT | (flags & DT_MNEMONIC));
    WinReleasePS(hps);
    return r.xRight - r.xLeft;
}

// The first and last column of the control holding a pel that is not the
// background; -1 when the control shows none.
std::pair<LONG, LONG> inkColumns(const Desktop& shot, const PLTWINDOWINFO& c) {
    LONG first = -1, last = -1;
    for (LONG x = std::max<LONG>(0, c.xLeft); x < std::min(shot.cx, c.xLeft + c.cx); ++x)
        for (LONG y = std::max<LONG>(0, c.yTop); y < std::min(shot.cy, c.yTop + c.cy); ++y)
            if (shot.at(x, y) != kFace) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

class LabelFit : public ::testing::TestWithParam<Template> {
protected:
    void SetUp() override {
        hab_ = WinInitialize(0);
        hmq_ = WinCreateMsgQueue(hab_, 0);
        PltSelectDisplay(PLT_DISPLAY_HEADLESS);
        PltSetDesktopSize(kDesktopWidth, kDesktopHeight);
    }
    void TearDown() override {
        if (dialog_)
            WinDestroyWindow(dialog_);
        PltWaitIdle(10000);
        WinDestroyMsgQueue(hmq_);
        WinTerminate(hab_);
    }
    // The dialog from the module's template, shown and painted.
    const DLGTEMPLATE* load(ULONG id) {
        EXPECT_GT(_Resource_Directory.cEntries, 0u);
        PVOID data = nullptr;
        if (DosGetResource(0, RT_DIALOG, id, &data) != NO_ERROR || !data)
            return nullptr;
        dialog_ = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, plainDialogProc, 0, id, nullptr);
        if (!dialog_)
            return nullptr;
        WinShowWindow(dialog_, TRUE);
        EXPECT_TRUE(PltWaitIdle(10000));
        return static_cast<const DLGTEMPLATE*>(data);
    }
    HAB hab_ = 0;
    HMQ hmq_ = 0;
    HWND dialog_ = 0;
};

TEST_P(LabelFit, EveryStaticTextFitsItsControlAndIsDrawnWhole) {
    const DLGTEMPLATE* tpl = load(GetParam().id);
    ASSERT_NE(tpl, nullptr);
    ASSERT_NE(dialog_, 0u);
    std::filesystem::create_directories(SHOT_DIR);
    std::string shotPath = std::string(SHOT_DIR) + "/" + GetParam().name + ".png";
    EXPECT_TRUE(PltScreenshot(dialog_, shotPath.c_str(), 0));
    Desktop shot;
    int checked = 0;
    for (ULONG i = 0; i < tpl->cItems; ++i) {
        const DLGITEMTEMPLATE& item = tpl->aItems[i];
        if (!item.pszClass || std::strcmp(item.pszClass, WC_STATIC) != 0 || !item.pszText || !*item.pszText)
            continue;
        SCOPED_TRACE(std::to_string(item.id) + " \"" + item.pszText + "\"");
        HWND control = WinWindowFromID(dialog_, item.id);
        ASSERT_NE(control, 0u);
        PLTWINDOWINFO c = infoOf(control);
        LONG width = drawnWidth(control, item.pszText, item.flStyle);
        ASSERT_GT(width, 0);
        ++checked;
        if ((item.flStyle & 0xFF) == SS_GROUPBOX) {
            // The caption sits 8 pels in, on a gap of the frame.
            EXPECT_LE(8 + width + 4, c.cx);
            continue;
        }
        EXPECT_LE(width, c.cx) << "the text is wider than its control";
        // On the screen: the ink spans the text's width (less the side
        // bearings of its first and last letters) inside the control, so no
        // part of it is cut off by the control's edges or by a control
        // lying over it.
        auto [first, last] = inkColumns(shot, c);
        ASSERT_GE(first, 0) << "nothing drawn";
        EXPECT_GE(last - first + 1, width - 3);
        EXPECT_GT(first, c.xLeft - 1);
        EXPECT_LT(last, c.xLeft + c.cx);
        if (item.flStyle & DT_RIGHT)
            EXPECT_GE(last, c.xLeft + c.cx - 3) << "right aligned";
        else
            EXPECT_LE(first, c.xLeft + 3) << "left aligned";
    }
    EXPECT_GE(checked, 4) << "the template's labels were found";
    // The dialog lies wholly on the desktop.
    PLTWINDOWINFO d = infoOf(dialog_);
    EXPECT_GE(d.xLeft, 0);
    EXPECT_GE(d.yTop, 0);
    EXPECT_LE(d.xLeft + d.cx, kDesktopWidth);
    EXPECT_LE(d.yTop + d.cy, kDesktopHeight);
}

INSTANTIATE_TEST_SUITE_P(PluginTemplates, LabelFit, ::testing::ValuesIn(kTemplates),
                         [](const auto& info) { return std::string(info.param.name); });

class DropDown : public LabelFit {};

// The preferences' filter box with the viewer's twelve names (the first two
// translated): the widest fits the field, and the dropped list shows at
// least eight rows with the scroll strip for the rest, on the desktop.
TEST_P(DropDown, FilterListShowsEightRowsAndTheWidestName) {
    ASSERT_NE(load(GetParam().id), nullptr);
    bool german = GetParam().id == 1002;
    const char* names[] = {german ? "Einfach" : "Simple",
                           german ? "Benachbarte Pixel" : "Nearest Neighbor",
                           "Bilinear",
                           "Bell",
                           "BSpline",
                           "Quadratic",
                           "Gaussian",
                           "Mitchell",
                           "Catmull/Rom",
                           "Lanczos",
                           "Kaiser",
                           "Blackman"};
    HWND combo = WinWindowFromID(dialog_, 1370);
    ASSERT_NE(combo, 0u);
    LONG widest = 0;
    for (const char* name : names) {
        WinSendMsg(combo, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(name));
        widest = std::max(widest, drawnWidth(combo, name, 0));
    }
    WinSendMsg(combo, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
    // The field shows the text from 5 pels in up to the button of 16.
    EXPECT_LE(widest, infoOf(combo).cx - 16 - 7);
    HWND list = 0;
    // Made at the desktop's bottom edge, the dialog has no room below the
    // field: the list opens above it. Moved to the top, the list drops.
    for (bool atTop : {false, true}) {
        SCOPED_TRACE(atTop ? "dialog at the top" : "dialog at the bottom");
        if (atTop) {
            SWP swp{};
            WinQueryWindowPos(dialog_, &swp);
            WinSetWindowPos(dialog_, HWND_TOP, 100, kDesktopHeight - swp.cy, 0, 0, SWP_MOVE);
            ASSERT_TRUE(PltWaitIdle(10000));
        }
        PLTWINDOWINFO field = infoOf(combo);
        WinSendMsg(combo, CBM_SHOWLIST, MPFROMSHORT(TRUE), MPVOID);
        ASSERT_TRUE(PltWaitIdle(10000));
        list = PltFindWindow(0, WC_LISTBOX, nullptr, 1370);
        ASSERT_NE(list, 0u);
        PLTWINDOWINFO l = infoOf(list);
        ASSERT_TRUE(l.fVisible);
        HPS hps = WinGetPS(list);
        FONTMETRICS fm{};
        GpiQueryFontMetrics(hps, sizeof fm, &fm);
        WinReleasePS(hps);
        LONG rowHeight = fm.lMaxBaselineExt + 2;
        EXPECT_GE((l.cy - 4) / rowHeight, 8);
        EXPECT_LT((l.cy - 4) / rowHeight, 12) << "the rest is reached with the scroll strip";
        EXPECT_EQ(l.xLeft, field.xLeft);
        if (atTop)
            EXPECT_EQ(l.yTop, field.yTop + field.cy) << "it drops below the field";
        else
            EXPECT_EQ(l.yTop + l.cy, field.yTop) << "it opens above the field";
        EXPECT_GE(l.yTop, 0);
        EXPECT_LE(l.yTop + l.cy, kDesktopHeight);
        // Rows draw from 5 pels in, the strip takes 14 at the right.
        EXPECT_LE(widest, l.cx - 2 - 14 - 5);
        std::string shotPath =
            std::string(SHOT_DIR) + "/" + GetParam().name + (atTop ? "_drop.png" : "_up.png");
        std::filesystem::create_directories(SHOT_DIR);
        EXPECT_TRUE(PltScreenshot(0, shotPath.c_str(), 0));
        // The strip is drawn: the face colour between its arrows.
        Desktop shot;
        EXPECT_EQ(shot.at(l.xLeft + l.cx - 2 - 7, l.yTop + l.cy / 2), kFace) << "the scroll strip is drawn";
        WinSendMsg(combo, CBM_SHOWLIST, MPFROMSHORT(FALSE), MPVOID);
        ASSERT_TRUE(PltWaitIdle(10000));
    }
}

INSTANTIATE_TEST_SUITE_P(PluginTemplates, DropDown,
                         ::testing::Values(Template{702, "preferences_en"}, Template{1002, "preferences_de"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
