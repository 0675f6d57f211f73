// Push buttons (default and help styles, check boxes) and static controls
// (text with alignment and line breaks, group boxes, rectangles).
#include <algorithm>
#include <vector>

#include "controls.h"

namespace ctl {
namespace {

// Implements push buttons, check boxes and static controls as window procedures. A button's style,
// id and label stay in the window, while gButtons holds its pressed, tracking and checked flags
// from WM_CREATE to WM_DESTROY. Input handlers change these flags and invalidate the window, and
// the next WM_PAINT draws from them. Mouse, keyboard and BM_CLICK all end in clickButton, which
// tells the owner. Static controls keep no data and read text and style again for each paint.
struct ButtonData {
    bool pressed = false;
    bool tracking = false;
    bool checked = false;
};
// get returns null before WM_CREATE and after WM_DESTROY, so handlers test the pointer. They hold
// a shared pointer, which keeps the data valid even if the window is destroyed during a call they
// make.
WindowData<ButtonData> gButtons;

// The low four style bits choose the reply. Check boxes and radio buttons send BN_CLICKED and wait
// for the owner to handle it; the rest post WM_HELP or WM_COMMAND, so the caller returns before
// the owner acts.
void clickButton(HWND hwnd, bool byMouse) {
    ULONG style = windowStyle(hwnd);
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    USHORT id = windowId(hwnd);
    ULONG kind = style & 0x0F;
    if (kind == BS_AUTOCHECKBOX) {
        // The mark flips before the owner hears of the click, so a BM_QUERYCHECK from its
        // BN_CLICKED handler gets the new state. It also flips when there is no owner.
        if (auto d = gButtons.get(hwnd))
            d->checked = !d->checked;
        WinInvalidateRect(hwnd, nullptr, FALSE);
    }
    if (!owner)
        return;
    if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON ||
        kind == BS_AUTORADIOBUTTON) {
        notify(hwnd, BN_CLICKED, MPFROMHWND(hwnd));
        return;
    }
    if (style & BS_HELP)
        WinPostMsg(owner, WM_HELP, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, byMouse));
    else
        WinPostMsg(owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, byMouse));
}

void paintButton(HWND hwnd) {
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    RECTL r = clientRect(hwnd);
    auto d = gButtons.get(hwnd);
    ULONG style = windowStyle(hwnd);
    bool enabled = WinIsWindowEnabled(hwnd);
    std::string text = windowText(hwnd);
    LONG x1 = r.xRight - 1, y1 = r.yTop - 1;
    ULONG kind = style & 0x0F;
    if (x1 > 0 && y1 > 0) {
        fill(hps, 0, 0, x1, y1, kFace);
        if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX) {
            LONG box = 12, yb = (r.yTop - box) / 2;
            fill(hps, 1, yb, box, yb + box - 1, CLR_WHITE);
            bevel(hps, 1, yb, box, yb + box - 1, false);
            if (d && d->checked)
                fill(hps, 4, yb + 3, box - 3, yb + box - 4, kText);
            RECTL tr{box + 6, 0, r.xRight, r.yTop};
            drawText(hps, text, tr, enabled ? kText : kDisabledText, DT_LEFT | DT_VCENTER | DT_MNEMONIC);
            // Where the keyboard is: dots around the text.
            if (hasFocus(hwnd))
                dottedRect(hps, box + 4, 0, std::min<LONG>(box + 8 + textWidth(hps, text, true), x1), y1,
                           kText);
        } else {
            bool down = d && d->pressed;
            LONG inset = 0;
            if ((style & BS_DEFAULT) || hasFocus(hwnd)) {
                frameRect(hps, 0, 0, x1, y1, kText);
                inset = 1;
            }
            bevel(hps, inset, inset, x1 - inset, y1 - inset, !down, 2);
            RECTL tr{2, 2, r.xRight - 2, r.yTop - 2};
            if (down)
                tr = RECTL{3, 1, r.xRight - 1, r.yTop - 3};
            drawText(hps, text, tr, enabled ? kText : kDisabledText, DT_CENTER | DT_VCENTER | DT_MNEMONIC);
            if (hasFocus(hwnd)) {
                LONG w = textWidth(hps, text, true);
                LONG xm = (r.xRight - w) / 2;
                for (LONG x = xm - 2; x < xm + w + 2; x += 2) {
                    fill(hps, x, 4, x, 4, kText);
                    fill(hps, x, r.yTop - 5, x, r.yTop - 5, kText);
                }
            }
        }
    }
    WinEndPaint(hps);
}

// Breaks text into lines at line breaks and, with wrap, at blanks so that
// each line fits the width.
std::vector<std::string> breakLines(HPS hps, const std::string& text, LONG width, bool wrap) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // Accepts CR LF breaks too: the search stops at the LF, which leaves the CR at the end of
        // the paragraph.
        if (!para.empty() && para.back() == '\r')
            para.pop_back();
        if (!wrap || textWidth(hps, para) <= width) {
            lines.push_back(para);
        } else {
            std::string line;
            size_t i = 0;
            while (i < para.size()) {
                size_t sp = para.find(' ', i);
                std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
                std::string candidate = line.empty() ? word : line + " " + word;
                // A word is moved down only if the line already holds something. A single word
                // wider than the control therefore gets its own line and is not split, and no
                // empty line is put before it.
                if (!line.empty() && textWidth(hps, candidate) > width) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
                if (sp == std::string::npos)
                    break;
                i = sp + 1;
            }
            // The last line is still pending however the loop ended, at the last word or after a
            // trailing blank.
            lines.push_back(line);
        }
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return lines;
}

void paintStatic(HWND hwnd) {
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    RECTL r = clientRect(hwnd);
    ULONG style = windowStyle(hwnd);
    std::string text = windowText(hwnd);
    // The low byte selects the kind of control; the DT_ alignment flags are tested on the whole
    // style word.
    ULONG kind = style & 0xFF;
    LONG color = WinIsWindowEnabled(hwnd) ? kText : kDisabledText;
    if (r.xRight > 0 && r.yTop > 0) {
        switch (kind) {
        case SS_GROUPBOX: {
            fill(hps, 0, 0, r.xRight - 1, r.yTop - 1, kFace);
            LONG th = textHeight(hps);
            // Places the frame's top edge at half the title's height. With yTop 60 and text height
            // 14, top is 52. The light frame is drawn second, one pel right and up from the dark
            // one, which gives the etched look.
            LONG top = r.yTop - 1 - th / 2;
            frameRect(hps, 0, 0, r.xRight - 2, top - 1, kShadow);
            frameRect(hps, 1, 1, r.xRight - 1, top, kLight);
            if (!text.empty()) {
                LONG w = textWidth(hps, text, true);
                // Clears a gap in both frame lines before the title is drawn. A title 30 wide
                // starts at 8, and the gap runs from 6 to 41.
                fill(hps, 6, top - 2, 6 + w + 5, r.yTop - 1, kFace);
                RECTL tr{8, r.yTop - th, r.xRight, r.yTop};
                drawText(hps, text, tr, color, DT_LEFT | DT_VCENTER | DT_MNEMONIC);
            }
            break;
        }
        case SS_FGNDRECT:
        case SS_FGNDFRAME:
        case SS_HALFTONERECT:
            fill(hps, 0, 0, r.xRight - 1, r.yTop - 1, kind == SS_HALFTONERECT ? kShadow : kText);
            break;
        case SS_BKGNDRECT:
            fill(hps, 0, 0, r.xRight - 1, r.yTop - 1, kFace);
            break;
        default: {
            fill(hps, 0, 0, r.xRight - 1, r.yTop - 1, kFace);
            ULONG align = style & (DT_CENTER | DT_RIGHT);
            ULONG valign = style & (DT_VCENTER | DT_BOTTOM);
            bool wrap = style & DT_WORDBREAK;
            auto lines = breakLines(hps, text, r.xRight, wrap);
            LONG th = textHeight(hps);
            LONG total = th * static_cast<LONG>(lines.size());
            LONG top = r.yTop;
            // top is the upper edge of the first line. For two lines of 14 in a control 100 high
            // it is 64 when centred, 28 at the bottom and 100 otherwise.
            if (valign & DT_VCENTER)
                top = r.yTop - (r.yTop - total) / 2;
            else if (valign & DT_BOTTOM)
                top = total;
            for (auto& line : lines) {
                RECTL lr{0, top - th, r.xRight, top};
                // A line wider than the control keeps its start in view: it
                // is cut at the right edge, never at the left.
                bool mnemonic = style & DT_MNEMONIC;
                ULONG lineAlign = textWidth(hps, line, mnemonic) > r.xRight ? DT_LEFT : align;
                drawText(hps, line, lr, color, lineAlign | DT_VCENTER | (style & DT_MNEMONIC));
                top -= th;
            }
            break;
        }
        }
    }
    WinEndPaint(hps);
}

} // namespace

MRESULT EXPENTRY buttonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE:
        gButtons.make(hwnd);
        return nullptr;
    case WM_DESTROY:
        gButtons.drop(hwnd);
        return nullptr;
    case WM_PAINT:
        paintButton(hwnd);
        return nullptr;
    case WM_SETFOCUS:
    // Both the focus and the enabled state change what paintButton draws.
    case WM_ENABLE:
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: {
        // The second press of a double click presses the button again.
        auto d = gButtons.get(hwnd);
        if (!d || !WinIsWindowEnabled(hwnd))
            return MRFROMLONG(TRUE);
        if (!(windowStyle(hwnd) & BS_NOPOINTERFOCUS))
            WinSetFocus(HWND_DESKTOP, hwnd);
        // tracking lasts until the mouse button is released, while pressed follows whether the
        // pointer is over the control. The capture keeps move and release messages coming here
        // when the pointer leaves the window.
        d->pressed = d->tracking = true;
        WinSetCapture(HWND_DESKTOP, hwnd);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE: {
        auto d = gButtons.get(hwnd);
        if (d && d->tracking) {
            RECTL r = clientRect(hwnd);
            // Under capture the position can lie outside the window, so the words are read as
            // signed: 0xFFFB is -5 and fails the x >= 0 test.
            LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
            bool inside = x >= 0 && y >= 0 && x < r.xRight && y < r.yTop;
            if (inside != d->pressed) {
                d->pressed = inside;
                WinInvalidateRect(hwnd, nullptr, FALSE);
            }
        }
        return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1UP: {
        auto d = gButtons.get(hwnd);
        if (!d || !d->tracking)
            return MRFROMLONG(TRUE);
        // Remembers the result, then clears the flags and gives up the capture before clickButton
        // runs. The owner may do lengthy work in its BN_CLICKED handler, and the button must not
        // still hold the mouse then.
        bool click = d->pressed;
        d->pressed = d->tracking = false;
        WinSetCapture(HWND_DESKTOP, 0);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        if (click)
            clickButton(hwnd, true);
        return MRFROMLONG(TRUE);
    }
    case WM_CHAR:
        // The space bar may be reported as a virtual key, as a character or as both in one
        // message; the combined test clicks once per message.
        if (isKeyDown(mp1) && (((keyFlags(mp1) & KC_VIRTUALKEY) && keyVirtual(mp2) == VK_SPACE) ||
                               ((keyFlags(mp1) & KC_CHAR) && keyChar(mp2) == ' '))) {
            clickButton(hwnd, false);
            return MRFROMLONG(TRUE);
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case BM_CLICK:
        clickButton(hwnd, false);
        return nullptr;
    case BM_QUERYCHECK: {
        auto d = gButtons.get(hwnd);
        return MRFROMSHORT(d && d->checked ? 1 : 0);
    }
    case BM_SETCHECK: {
        auto d = gButtons.get(hwnd);
        // Returns the earlier state and sends no BN_CLICKED, so an owner can set marks without
        // hearing its own change.
        bool old = d && d->checked;
        if (d)
            d->checked = SHORT1FROMMP(mp1) != 0;
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMSHORT(old ? 1 : 0);
    }
    case BM_SETDEFAULT: {
        ULONG style = windowStyle(hwnd);
        // The default mark lives in the window style, where paintButton looks for it; the other
        // style bits are kept.
        style = SHORT1FROMMP(mp1) ? (style | BS_DEFAULT) : (style & ~BS_DEFAULT);
        WinSetWindowULong(hwnd, QWL_STYLE, style);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY staticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT:
        paintStatic(hwnd);
        return nullptr;
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
        // Static controls never take the focus.
        return MRFROMLONG(TRUE);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace ctl
