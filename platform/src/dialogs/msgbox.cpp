// Message boxes: a modal dialog with an icon, the text broken at line breaks
// and the buttons of the style.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../controls/controls.h"
#include "os2/pmauto.h"

namespace ctl {
namespace {

// Builds the box afresh for each call and returns the id of the button that ended it.
// WinMessageBox takes the buttons from buttonsOf, measures the text off screen, sizes and fills a
// dialog frame, then blocks in WinProcessDlg. Meanwhile boxProc turns button commands into the
// dialog's result, and iconProc paints the sign from its own window style. BoxState lives on the
// stack of WinMessageBox and carries the Escape result to boxProc, so the dialog has to be
// destroyed before that function returns.
struct BoxButton {
    ULONG id;
    PCSZ text;
};

// The buttons' texts in the user's language, as the system's own message
// boxes have them.
struct ButtonTexts {
    PCSZ ok, cancel, retry, abort, ignore, yes, no, enter;
};
constexpr ButtonTexts kEnglish{"~OK", "Cancel", "~Retry", "~Abort", "~Ignore", "~Yes", "~No", "~Enter"};
// Cancel is "Abbruch" as in the system's German dialogs (the file dialog).
constexpr ButtonTexts kGerman{"~OK",         "Abbruch", "~Wiederholen", "Ab~brechen",
                              "~Ignorieren", "~Ja",     "~Nein",        "~Eingabe"};

const ButtonTexts& buttonTexts() {
    char language[16] = {};
    PltQueryLanguage(language, sizeof language);
    return std::strcmp(language, "de") == 0 ? kGerman : kEnglish;
}

std::vector<BoxButton> buttonsOf(ULONG style) {
    const ButtonTexts& t = buttonTexts();
    switch (style & 0x000F) {
    case MB_OKCANCEL:
        return {{MBID_OK, t.ok}, {MBID_CANCEL, t.cancel}};
    case MB_RETRYCANCEL:
        return {{MBID_RETRY, t.retry}, {MBID_CANCEL, t.cancel}};
    case MB_ABORTRETRYIGNORE:
        return {{MBID_ABORT, t.abort}, {MBID_RETRY, t.retry}, {MBID_IGNORE, t.ignore}};
    case MB_YESNO:
        return {{MBID_YES, t.yes}, {MBID_NO, t.no}};
    case MB_YESNOCANCEL:
        return {{MBID_YES, t.yes}, {MBID_NO, t.no}, {MBID_CANCEL, t.cancel}};
    case MB_CANCEL:
        return {{MBID_CANCEL, t.cancel}};
    case MB_ENTER:
        return {{MBID_ENTER, t.enter}};
    case MB_ENTERCANCEL:
        return {{MBID_ENTER, t.enter}, {MBID_CANCEL, t.cancel}};
    default:
        return {{MBID_OK, t.ok}};
    }
}

struct BoxState {
    ULONG escapeResult;
};

MRESULT EXPENTRY boxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_COMMAND) {
        ULONG id = SHORT1FROMMP(mp1);
        // Escape arrives as DID_CANCEL even in a box without a Cancel button, so the id is
        // replaced by one the caller can expect from this set of buttons.
        if (id == DID_CANCEL) {
            auto* state = static_cast<BoxState*>(WinQueryWindowPtr(hwnd, 0));
            id = state ? state->escapeResult : MBID_CANCEL;
        }
        WinDismissDlg(hwnd, id);
        return nullptr;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The icon: a disc in the colour of the kind with its sign.
MRESULT EXPENTRY iconProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg != WM_PAINT)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    RECTL r = clientRect(hwnd);
    fill(hps, 0, 0, r.xRight - 1, r.yTop - 1, kFace);
    // The kind comes from the style bits that WinMessageBox copied into this control. A question
    // shares the blue of the plain case and differs only in its sign.
    ULONG kind = windowStyle(hwnd) & 0xF0;
    LONG color = kind == MB_ICONHAND ? CLR_RED : kind == MB_ICONEXCLAMATION ? CLR_BROWN : CLR_BLUE;
    PCSZ sign = kind == MB_ICONHAND          ? "X"
                : kind == MB_ICONEXCLAMATION ? "!"
                : kind == MB_ICONQUESTION    ? "?"
                                             : "i";
    LONG cx = r.xRight / 2, cy = r.yTop / 2, rad = std::min(cx, cy) - 1;
    // Draws the disc row by row, with half as the widest reach that stays within the radius. In
    // the 32 by 32 control rad is 15, so row y = 9 gets half = 12, since 144 + 81 = 225, and the
    // row is 25 pels wide.
    for (LONG y = -rad; y <= rad; ++y) {
        LONG half = 0;
        while ((half + 1) * (half + 1) + y * y <= rad * rad)
            ++half;
        fill(hps, cx - half, cy + y, cx + half, cy + y, color);
    }
    GpiSetFontNameSize(hps, "14.WarpSans Bold");
    drawText(hps, sign, r, CLR_WHITE, DT_CENTER | DT_VCENTER);
    WinEndPaint(hps);
    return nullptr;
}

} // namespace
} // namespace ctl

using namespace ctl;

extern "C" ULONG APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                                        ULONG idWindow, ULONG flStyle) {
    static bool registered = false;
    if (!registered) {
        WinRegisterClass(0, "PltMessageBoxIcon", iconProc, 0, 0);
        registered = true;
    }
    std::string text = pszText ? pszText : "";
    auto buttons = buttonsOf(flStyle);
    BoxState state{MBID_CANCEL};
    bool hasCancel =
        std::any_of(buttons.begin(), buttons.end(), [](const BoxButton& b) { return b.id == MBID_CANCEL; });
    if (!hasCancel)
        state.escapeResult = buttons.back().id;
    // Measure the text with the dialog font.
    HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
    SIZEL page{16, 16};
    HPS hps = dc ? GpiCreatePS(0, dc, &page, PU_PELS | GPIT_MICRO | GPIA_ASSOC) : 0;
    LONG textW = 0, lineH = 15, lines = 0, buttonTextW = 0;
    if (hps) {
        GpiSetFontNameSize(hps, "9.WarpSans");
        lineH = textHeight(hps);
        size_t start = 0;
        for (;;) {
            size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            LONG w = textWidth(hps, line);
            // Long lines wrap at 420 pels.
            lines += std::max<LONG>(1, (w + 419) / 420);
            textW = std::max(textW, std::min<LONG>(w, 420));
            if (nl == std::string::npos)
                break;
            start = nl + 1;
        }
        for (const BoxButton& b : buttons) {
            std::string label = b.text;
            std::erase(label, '~');
            buttonTextW = std::max(buttonTextW, textWidth(hps, label));
        }
        GpiDestroyPS(hps);
    }
    if (dc)
        DevCloseDC(dc);
    bool icon = (flStyle & 0xF0) != 0;
    // Wide enough for the longest label ("Wiederholen").
    LONG buttonW = std::max<LONG>(72, buttonTextW + 20), buttonH = 26, gap = 8;
    LONG iconW = icon ? 40 : 0;
    LONG textH = lines * lineH + 4;
    LONG rowW = static_cast<LONG>(buttons.size()) * (buttonW + gap) - gap;
    LONG cx = std::max(iconW + textW + 40, rowW + 24);
    LONG cy = std::max(textH, iconW) + buttonH + 36;
    LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    HWND dlg =
        makeDialogFrame(hwndParent ? hwndParent : HWND_DESKTOP, hwndOwner, pszCaption ? pszCaption : "Error",
                        WS_SAVEBITS, idWindow, std::max<LONG>(0, (sw - cx) / 2),
                        std::max<LONG>(0, (sh - cy) / 2), cx, cy, boxProc, &state);
    if (!dlg)
        return MBID_ERROR;
    WinSetPresParam(dlg, PP_FONTNAMESIZE, 11, const_cast<char*>("9.WarpSans"));
    LONG top = cy - 12;
    if (icon)
        addDialogControl(dlg, "PltMessageBoxIcon", "", WS_VISIBLE | (flStyle & 0xF0), 0, 12, top - 32, 32, 32,
                         nullptr, nullptr);
    addDialogControl(dlg, WC_STATIC, text.c_str(), WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK,
                     100, 12 + iconW, top - textH, cx - 24 - iconW, textH, nullptr, nullptr);
    ULONG defaultIndex = (flStyle & MB_DEFBUTTON3) ? 2 : (flStyle & MB_DEFBUTTON2) ? 1 : 0;
    defaultIndex = std::min<ULONG>(defaultIndex, static_cast<ULONG>(buttons.size() - 1));
    LONG x = (cx - rowW) / 2;
    HWND def = 0;
    for (size_t i = 0; i < buttons.size(); ++i) {
        ULONG style = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (i == 0 ? WS_GROUP : 0) |
                      (i == defaultIndex ? BS_DEFAULT : 0);
        HWND b = addDialogControl(dlg, WC_BUTTON, buttons[i].text, style, buttons[i].id, x, 8, buttonW,
                                  buttonH, nullptr, nullptr);
        if (i == defaultIndex)
            def = b;
        x += buttonW + gap;
    }
    if (def)
        WinSetFocus(HWND_DESKTOP, def);
    // The modal loop gives the focus back to the window that had it before
    // the box was made.
    ULONG result = WinProcessDlg(dlg);
    WinDestroyWindow(dlg);
    return result == DID_ERROR ? MBID_ERROR : result;
}
