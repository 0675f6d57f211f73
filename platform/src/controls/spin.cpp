// Spin buttons: a field with a value between limits and two arrows; with
// SPBS_NUMERICONLY only digits (and a leading minus when the lower limit is
// negative) can be typed.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "edit.h"

namespace ctl {
namespace {

// Runs a spin button window from its messages. The window text holds what is typed and the value
// field the last accepted number, so the two may differ during typing. Arrow clicks, the up and
// down keys and the spin messages go through spin and setValue, which clamp the number and rewrite
// the text. Typing goes through editKey instead and moves the value only when the text is a number
// within the limits. SPBM_QUERYVALUE reads the text again before it answers.
struct SpinData {
    // Both limits start at 0, so setValue turns every number into 0 until SPBM_SETLIMITS arrives.
    LONG lower = 0, upper = 0;
    LONG value = 0;
    EditLine edit;
};
WindowData<SpinData> gSpins;

constexpr LONG kArrows = 14;

// Leaves out untouched on failure, which spin relies on for its fallback. The whole text must be a
// number: "12a" and a lone "-" fail. Eleven characters are enough for "-2147483648".
bool parse(const std::string& text, LONG& out) {
    if (text.empty() || text.size() > 11)
        return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (!end || *end)
        return false;
    out = static_cast<LONG>(v);
    return true;
}

// Needs lower <= upper, as std::clamp demands; SPBM_SETLIMITS keeps that order.
void setValue(HWND hwnd, SpinData& d, LONG v, bool notifyOwner) {
    d.value = std::clamp(v, d.lower, d.upper);
    std::string text = std::to_string(d.value);
    WinSetWindowText(hwnd, text.c_str());
    // The old positions may lie past a shorter text: going from "100" to "99" the end moves from 3
    // to 2.
    d.edit.cursor = d.edit.anchor = text.size();
    if (notifyOwner)
        notify(hwnd, SPBN_CHANGE, MPFROMLONG(d.value));
}

// Starts from the typed text if it parses, even outside the limits, otherwise from the last value.
// With limits 0 to 10, text "50" and delta -1, 49 is clamped to 10. setValue is kept quiet because
// the owner gets its messages here, direction first and SPBN_ENDSPIN last.
void spin(HWND hwnd, SpinData& d, LONG delta) {
    LONG current = d.value;
    parse(windowText(hwnd), current);
    setValue(hwnd, d, current + delta, false);
    notify(hwnd, delta > 0 ? SPBN_UPARROW : SPBN_DOWNARROW, MPFROMLONG(d.value));
    notify(hwnd, SPBN_CHANGE, MPFROMLONG(d.value));
    notify(hwnd, SPBN_ENDSPIN, MPFROMLONG(d.value));
}

ULONG alignOf(ULONG style) {
    // SPBS_JUSTCENTER holds the bits of both other justifications, so it serves as the mask and
    // the result is compared whole, not tested bit by bit.
    switch (style & SPBS_JUSTCENTER) {
    case SPBS_JUSTRIGHT:
        return DT_RIGHT;
    case SPBS_JUSTCENTER:
        return DT_CENTER;
    default:
        return DT_LEFT;
    }
}

} // namespace

MRESULT EXPENTRY spinButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: {
        auto d = gSpins.make(hwnd);
        d->edit.readOnly = windowStyle(hwnd) & SPBS_READONLY;
        d->edit.limit = 11;
        return nullptr;
    }
    case WM_DESTROY:
        gSpins.drop(hwnd);
        return nullptr;
    case WM_PAINT: {
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        auto d = gSpins.get(hwnd);
        RECTL r = clientRect(hwnd);
        // A window no wider than the arrows is left unpainted, but WinEndPaint must still run.
        if (d && r.xRight > kArrows && r.yTop > 0) {
            bool enabled = WinIsWindowEnabled(hwnd);
            RECTL field{0, 0, r.xRight - kArrows, r.yTop};
            paintEdit(hps, field, windowText(hwnd), d->edit, hasFocus(hwnd), enabled,
                      alignOf(windowStyle(hwnd)));
            // The origin is at the bottom left. In a 100 by 20 window bx is 86 and mid is 10: the
            // up button takes rows 10 to 19, the down button 0 to 9.
            LONG bx = r.xRight - kArrows, mid = r.yTop / 2;
            fill(hps, bx, 0, r.xRight - 1, r.yTop - 1, kFace);
            bevel(hps, bx, mid, r.xRight - 1, r.yTop - 1, true);
            bevel(hps, bx, 0, r.xRight - 1, mid - 1, true);
            LONG xm = bx + kArrows / 2;
            LONG color = enabled ? kText : kDisabledText;
            // Each arrow is three rows, 1, 3 and 5 pixels wide, growing away from its tip. At
            // height 20 the upper one covers rows 16, 15 and 14, the lower one 4, 5 and 6.
            for (int i = 0; i < 3; ++i) {
                fill(hps, xm - i, (mid + r.yTop) / 2 + 1 - i, xm + i, (mid + r.yTop) / 2 + 1 - i, color);
                fill(hps, xm - i, mid / 2 - 1 + i, xm + i, mid / 2 - 1 + i, color);
            }
        }
        WinEndPaint(hps);
        return nullptr;
    }
    case WM_SETFOCUS:
        notify(hwnd, SHORT1FROMMP(mp2) ? SPBN_SETFOCUS : SPBN_KILLFOCUS, MPFROMHWND(hwnd));
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_BUTTON1DOWN: {
        auto d = gSpins.get(hwnd);
        if (!d || !WinIsWindowEnabled(hwnd))
            return MRFROMLONG(TRUE);
        WinSetFocus(HWND_DESKTOP, hwnd);
        RECTL r = clientRect(hwnd);
        // The casts to SHORT keep the sign of negative coordinates.
        LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
        if (x >= r.xRight - kArrows)
            spin(hwnd, *d, y >= r.yTop / 2 ? 1 : -1);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    case WM_CHAR: {
        auto d = gSpins.get(hwnd);
        USHORT fs = keyFlags(mp1);
        if (!d || (fs & KC_KEYUP))
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        // Taken before editKey, so these keys step the value rather than reach the edit line.
        if ((fs & KC_VIRTUALKEY) && (keyVirtual(mp2) == VK_UP || keyVirtual(mp2) == VK_DOWN)) {
            spin(hwnd, *d, keyVirtual(mp2) == VK_UP ? 1 : -1);
            return MRFROMLONG(TRUE);
        }
        if ((fs & KC_VIRTUALKEY) &&
            (keyVirtual(mp2) == VK_TAB || keyVirtual(mp2) == VK_BACKTAB || keyVirtual(mp2) == VK_ENTER ||
             keyVirtual(mp2) == VK_NEWLINE || keyVirtual(mp2) == VK_ESC))
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        std::string text = windowText(hwnd);
        bool numeric = windowStyle(hwnd) & SPBS_NUMERICONLY;
        LONG lower = d->lower;
        // The filter sees one character at a time, so "5-3" can pass it; parse rejects such text
        // afterwards.
        EditResult res = editKey(d->edit, text, mp1, mp2, [&](char c) {
            if (!numeric)
                return true;
            return (c >= '0' && c <= '9') || (c == '-' && lower < 0);
        });
        if (res == EditResult::Ignored)
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        if (res == EditResult::Changed) {
            WinSetWindowText(hwnd, text.c_str());
            LONG v;
            // Unfinished text stays as typed. With limits 10 to 100, "1" leaves the value alone
            // and "12" sets it; SPBN_CHANGE goes out both times with the last accepted value.
            if (parse(text, v) && v >= d->lower && v <= d->upper)
                d->value = v;
            notify(hwnd, SPBN_CHANGE, MPFROMLONG(d->value));
        }
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    case SPBM_SETLIMITS: {
        auto d = gSpins.get(hwnd);
        if (!d)
            return MRFROMLONG(FALSE);
        d->upper = LONGFROMMP(mp1);
        d->lower = LONGFROMMP(mp2);
        if (d->lower > d->upper)
            std::swap(d->lower, d->upper);
        // Room for the longer of the two limits: -5 to 100 gives 3 characters.
        d->edit.limit = std::max(std::to_string(d->upper).size(), std::to_string(d->lower).size());
        // Brings the old value inside the new limits and replaces any typed text, without telling
        // the owner.
        setValue(hwnd, *d, d->value, false);
        return MRFROMLONG(TRUE);
    }
    case SPBM_QUERYLIMITS: {
        auto d = gSpins.get(hwnd);
        if (!d)
            return MRFROMLONG(FALSE);
        if (auto* up = static_cast<PLONG>(PVOIDFROMMP(mp1)))
            *up = d->upper;
        if (auto* lo = static_cast<PLONG>(PVOIDFROMMP(mp2)))
            *lo = d->lower;
        return MRFROMLONG(TRUE);
    }
    case SPBM_SETCURRENTVALUE: {
        auto d = gSpins.get(hwnd);
        if (!d)
            return MRFROMLONG(FALSE);
        LONG v = LONGFROMMP(mp1);
        // A value outside the limits is refused here, not clamped as in spin.
        if (v < d->lower || v > d->upper)
            return MRFROMLONG(FALSE);
        setValue(hwnd, *d, v, true);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    case SPBM_SPINUP:
    case SPBM_SPINDOWN: {
        auto d = gSpins.get(hwnd);
        if (!d)
            return MRFROMLONG(FALSE);
        // Steps of 0 or less count as 1, so the message alone decides the direction.
        LONG n = std::max<LONG>(1, LONGFROMMP(mp1));
        spin(hwnd, *d, msg == SPBM_SPINUP ? n : -n);
        return MRFROMLONG(TRUE);
    }
    case SPBM_QUERYVALUE: {
        // The typed text counts when it is a number within the limits.
        auto d = gSpins.get(hwnd);
        if (!d)
            return MRFROMLONG(FALSE);
        USHORT how = SHORT2FROMMP(mp2);
        LONG v = 0;
        bool valid = parse(windowText(hwnd), v) && v >= d->lower && v <= d->upper;
        if (valid)
            d->value = v;
        // Only SPBQ_ALWAYSUPDATE puts the last accepted value back in the field; otherwise invalid
        // text stays.
        if (!valid && how == SPBQ_ALWAYSUPDATE)
            setValue(hwnd, *d, d->value, false);
        if (auto* out = static_cast<PLONG>(PVOIDFROMMP(mp1))) {
            // A size of 0 means mp1 points to a LONG, any other size a character buffer of that
            // many bytes. With 3 bytes, 1234 is cut to "12" and the terminating zero.
            USHORT cb = SHORT1FROMMP(mp2);
            if (cb == 0)
                *out = d->value;
            else {
                std::string text = std::to_string(d->value);
                size_t n = std::min<size_t>(text.size(), cb - 1u);
                char* buf = reinterpret_cast<char*>(out);
                text.copy(buf, n);
                buf[n] = 0;
            }
        }
        // FALSE tells the caller that the text was not valid, although the last accepted value has
        // still been written out.
        return MRFROMLONG(valid);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace ctl
