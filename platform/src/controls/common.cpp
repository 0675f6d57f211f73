// Drawing and message helpers shared by the controls.
#include <cctype>
#include <cstring>

#include "controls.h"

namespace ctl {

// Gives the controls their common drawing, window query, key decoding and label parsing helpers,
// and registers the control classes. Filled shapes all come down to fill, which turns inclusive
// corners into a rectangle with exclusive right and top edges, so 2..4 covers three pels; reversed
// corners draw nothing. The helpers keep no state between calls. registerControlClasses has to run
// before windows of these classes are created.
void fill(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, LONG color) {
    if (x1 < x0 || y1 < y0)
        return;
    RECTL r{x0, y0, x1 + 1, y1 + 1};
    WinFillRect(hps, &r, color);
}

void frameRect(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, LONG color) {
    fill(hps, x0, y0, x1, y0, color);
    fill(hps, x0, y1, x1, y1, color);
    fill(hps, x0, y0, x0, y1, color);
    fill(hps, x1, y0, x1, y1, color);
}

void dottedRect(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, LONG color) {
    for (LONG x = x0; x <= x1; x += 2) {
        fill(hps, x, y0, x, y0, color);
        fill(hps, x, y1, x, y1, color);
    }
    for (LONG y = y0; y <= y1; y += 2) {
        fill(hps, x0, y, x0, y, color);
        fill(hps, x1, y, x1, y, color);
    }
}

// Each pass draws a ring one pel further in. The bottom and right sides come last, so the
// bottom-left and top-right corners take their colour.
void bevel(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, bool raised, int width) {
    LONG top = raised ? kLight : kShadow, bottom = raised ? kShadow : kLight;
    for (int i = 0; i < width; ++i) {
        fill(hps, x0 + i, y1 - i, x1 - i, y1 - i, top);
        fill(hps, x0 + i, y0 + i, x0 + i, y1 - i, top);
        fill(hps, x0 + i, y0 + i, x1 - i, y0 + i, bottom);
        fill(hps, x1 - i, y0 + i, x1 - i, y1 - i, bottom);
    }
}

LONG textWidth(HPS hps, const std::string& text, bool mnemonic) {
    if (text.empty())
        return 0;
    RECTL r{0, 0, 10000, 100};
    // DT_QUERYEXTENT only measures: it draws nothing and writes the text's bounds back into r.
    WinDrawText(hps, static_cast<LONG>(text.size()), text.c_str(), &r, 0, 0,
                DT_LEFT | DT_QUERYEXTENT | (mnemonic ? DT_MNEMONIC : 0));
    return r.xRight - r.xLeft;
}

LONG textHeight(HPS hps) {
    FONTMETRICS fm{};
    GpiQueryFontMetrics(hps, sizeof fm, &fm);
    // The zeroed metrics make a failed query fall back to 14, so line layout never gets a zero
    // height.
    return fm.lMaxBaselineExt > 0 ? fm.lMaxBaselineExt : 14;
}

void drawText(HPS hps, const std::string& text, RECTL r, LONG color, ULONG flags) {
    if (!text.empty())
        WinDrawText(hps, static_cast<LONG>(text.size()), text.c_str(), &r, color, 0, flags);
}

RECTL clientRect(HWND hwnd) {
    RECTL r{0, 0, 0, 0};
    WinQueryWindowRect(hwnd, &r);
    return r;
}

std::string windowText(HWND hwnd) {
    LONG n = WinQueryWindowTextLength(hwnd);
    // One extra byte holds the terminator; the string is then cut at the first zero byte, as the
    // text may be shorter than reported.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    WinQueryWindowText(hwnd, n + 1, s.data());
    s.resize(std::strlen(s.c_str()));
    return s;
}

ULONG windowStyle(HWND hwnd) {
    return WinQueryWindowULong(hwnd, QWL_STYLE);
}

USHORT windowId(HWND hwnd) {
    return WinQueryWindowUShort(hwnd, QWS_ID);
}

MRESULT notify(HWND hwnd, USHORT code, MPARAM mp2) {
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    // Without an owner the result is null, the same as an owner answering zero.
    if (!owner)
        return nullptr;
    return WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(windowId(hwnd), code), mp2);
}

bool hasFocus(HWND hwnd) {
    return WinQueryFocus(HWND_DESKTOP) == hwnd;
}

USHORT keyFlags(MPARAM mp1) {
    return SHORT1FROMMP(mp1);
}
bool isKeyDown(MPARAM mp1) {
    return !(keyFlags(mp1) & KC_KEYUP);
}
USHORT keyChar(MPARAM mp2) {
    return SHORT1FROMMP(mp2);
}
USHORT keyVirtual(MPARAM mp2) {
    return SHORT2FROMMP(mp2);
}

// "~Save\tCtrl+S" gives "Save" and the hint "Ctrl+S". A doubled mark before a letter leaves one:
// "A~~B" becomes "A~B".
std::string plainText(const std::string& text, std::string* hint) {
    std::string out;
    size_t tab = text.find('\t');
    std::string head = tab == std::string::npos ? text : text.substr(0, tab);
    if (hint)
        *hint = tab == std::string::npos ? std::string() : text.substr(tab + 1);
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '~' && i + 1 < head.size() && head[i + 1] != '~')
            continue;
        out += head[i];
    }
    return out;
}

char mnemonicOf(const std::string& text) {
    // Stops at the tab, so marks in the hint don't count: "E~xit\tF3" gives 'x'.
    for (size_t i = 0; i + 1 < text.size() && text[i] != '\t'; ++i)
        if (text[i] == '~' && text[i + 1] != '~')
            return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
    return 0;
}

SIZEL dialogCharSize(PCSZ font) {
    SIZEL size{1, 1};
    // A memory device context allows measuring without a window. If no presentation space can be
    // made, 6 by 14 is used.
    HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
    SIZEL page{16, 16};
    HPS hps = dc ? GpiCreatePS(0, dc, &page, PU_PELS | GPIT_MICRO | GPIA_ASSOC) : 0;
    if (hps) {
        GpiSetFontNameSize(hps, font && *font ? font : "9.WarpSans");
        FONTMETRICS fm{};
        if (GpiQueryFontMetrics(hps, sizeof fm, &fm)) {
            size.cx = fm.lAveCharWidth > 0 ? fm.lAveCharWidth : 6;
            size.cy = fm.lMaxBaselineExt > 0 ? fm.lMaxBaselineExt : 14;
        }
        // The presentation space is associated with the device context, so it goes first.
        GpiDestroyPS(hps);
    } else {
        size = SIZEL{6, 14};
    }
    if (dc)
        DevCloseDC(dc);
    return size;
}

void registerControlClasses() {
    HAB hab = 1;
    WinRegisterClass(hab, WC_MENU, menuProc, CS_SYNCPAINT, 8);
    WinRegisterClass(hab, WC_BUTTON, buttonProc, 0, 0);
    WinRegisterClass(hab, WC_STATIC, staticProc, 0, 0);
    WinRegisterClass(hab, WC_ENTRYFIELD, entryFieldProc, 0, 0);
    WinRegisterClass(hab, WC_LISTBOX, listBoxProc, 0, 0);
    WinRegisterClass(hab, WC_COMBOBOX, comboBoxProc, 0, 0);
    WinRegisterClass(hab, WC_SPINBUTTON, spinButtonProc, 0, 0);
    WinRegisterClass(hab, WC_VALUESET, valueSetProc, 0, 0);
}

} // namespace ctl
