// Entry fields: one line of text with cursor, selection, text limit and the
// changed flag; notifies the owner with EN_CHANGE, EN_SETFOCUS, EN_KILLFOCUS.
#include <algorithm>

#include "edit.h"

namespace ctl {

namespace {

// The text is UTF-8: the cursor moves over, and Backspace and Delete
// remove, a whole character. A byte that continues a sequence never starts
// a character.
bool continues(const std::string& text, size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}
size_t previousChar(const std::string& text, size_t i) {
    if (i == 0)
        return 0;
    --i;
    while (i > 0 && continues(text, i))
        --i;
    return i;
}
size_t nextChar(const std::string& text, size_t i) {
    if (i >= text.size())
        return text.size();
    ++i;
    while (continues(text, i))
        ++i;
    return i;
}

} // namespace

EditResult editKey(EditLine& e, std::string& text, MPARAM mp1, MPARAM mp2,
                   const std::function<bool(char)>& accept) {
    USHORT fs = keyFlags(mp1);
    if (fs & KC_KEYUP)
        return EditResult::Ignored;
    e.clamp(text);
    bool shift = fs & KC_SHIFT;
    auto move = [&](size_t to) {
        e.cursor = to;
        if (!shift)
            e.anchor = to;
        return EditResult::Moved;
    };
    auto eraseSelection = [&]() {
        if (e.selFirst() == e.selLast())
            return false;
        text.erase(e.selFirst(), e.selLast() - e.selFirst());
        e.cursor = e.anchor = e.selFirst();
        return true;
    };
    if (fs & KC_VIRTUALKEY) {
        switch (keyVirtual(mp2)) {
        case VK_LEFT:
            return move(previousChar(text, e.cursor));
        case VK_RIGHT:
            return move(nextChar(text, e.cursor));
        case VK_HOME:
            return move(0);
        case VK_END:
            return move(text.size());
        case VK_BACKSPACE:
            if (e.readOnly)
                return EditResult::Refused;
            if (!eraseSelection()) {
                if (e.cursor == 0)
                    return EditResult::Refused;
                const size_t from = previousChar(text, e.cursor);
                text.erase(from, e.cursor - from);
                e.cursor = e.anchor = from;
            }
            return EditResult::Changed;
        case VK_DELETE:
            if (e.readOnly)
                return EditResult::Refused;
            if (!eraseSelection()) {
                if (e.cursor >= text.size())
                    return EditResult::Refused;
                text.erase(e.cursor, nextChar(text, e.cursor) - e.cursor);
            }
            return EditResult::Changed;
        default:
            break;
        }
    }
    if ((fs & KC_CHAR) && !(fs & (KC_CTRL | KC_ALT))) {
        USHORT ch = keyChar(mp2);
        if (ch < ' ' || ch == 127 || (ch >= 0xD800 && ch <= 0xDFFF))
            return EditResult::Ignored;
        if (e.readOnly)
            return EditResult::Refused;
        // The character as UTF-8, as the texts of the windows are kept (a
        // key gives its code: 'ö' is 0xF6, '€' 0x20AC).
        std::string c(1, static_cast<char>(ch));
        if (ch >= 0x800)
            c = {static_cast<char>(0xE0 | (ch >> 12)), static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (ch & 0x3F))};
        else if (ch >= 0x80)
            c = {static_cast<char>(0xC0 | (ch >> 6)), static_cast<char>(0x80 | (ch & 0x3F))};
        if (accept && !accept(c[0]))
            return EditResult::Refused;
        std::string saved = text;
        size_t savedCursor = e.cursor, savedAnchor = e.anchor;
        eraseSelection();
        if (text.size() + c.size() > e.limit) {
            text = saved;
            e.cursor = savedCursor;
            e.anchor = savedAnchor;
            return EditResult::Refused;
        }
        text.insert(e.cursor, c);
        e.cursor = e.anchor = e.cursor + c.size();
        return EditResult::Changed;
    }
    return EditResult::Ignored;
}

namespace {

LONG prefixWidth(HPS hps, const std::string& text, size_t n) {
    return textWidth(hps, text.substr(0, n));
}

// Returns the x position of the first character, leaving 3 pels free at each side. Alignment
// counts only for text that fits: in a field from 0 to 106, text 40 wide starts at 63 for right
// and 33 for centre. Longer text starts at the left margin less the scroll offset.
LONG textStart(HPS hps, RECTL r, const std::string& text, const EditLine& e, ULONG align) {
    LONG inner = r.xRight - r.xLeft - 6;
    LONG w = textWidth(hps, text);
    if (w <= inner) {
        if (align & DT_RIGHT)
            return r.xRight - 3 - w;
        if (align & DT_CENTER)
            return r.xLeft + 3 + (inner - w) / 2;
    }
    return r.xLeft + 3 - e.scroll;
}

} // namespace

void paintEdit(HPS hps, RECTL r, const std::string& text, EditLine& e, bool focus, bool enabled,
               ULONG align) {
    e.clamp(text);
    fill(hps, r.xLeft, r.yBottom, r.xRight - 1, r.yTop - 1, enabled && !e.readOnly ? CLR_WHITE : kFace);
    bevel(hps, r.xLeft, r.yBottom, r.xRight - 1, r.yTop - 1, false);
    LONG inner = r.xRight - r.xLeft - 6;
    // Keep the cursor in view.
    LONG cx = prefixWidth(hps, text, e.cursor);
    // Scrolls just far enough to show the cursor. With 100 pels inside and the cursor at 130,
    // scroll becomes 30; after Home the cursor is at 0 and scroll returns to 0.
    if (cx - e.scroll > inner)
        e.scroll = cx - inner;
    if (cx < e.scroll)
        e.scroll = cx;
    // Text that fits again after deletions must not stay shifted.
    if (textWidth(hps, text) <= inner)
        e.scroll = 0;
    LONG x0 = textStart(hps, r, text, e, align);
    RECTL clip{r.xLeft + 2, r.yBottom + 1, r.xRight - 2, r.yTop - 1};
    if (e.selFirst() != e.selLast() && focus) {
        // The ends are cut to the field, and the right one is reduced by one because fill is
        // inclusive. A selection wholly out of view gives s1 < s0, which fill ignores.
        LONG s0 = std::max(clip.xLeft, x0 + prefixWidth(hps, text, e.selFirst()));
        LONG s1 = std::min(clip.xRight - 1, x0 + prefixWidth(hps, text, e.selLast()) - 1);
        fill(hps, s0, clip.yBottom + 1, s1, clip.yTop - 2, kSelection);
    }
    // Text left of the field is cut by drawing from the first visible
    // character on.
    size_t first = 0;
    while (first < text.size() && x0 + prefixWidth(hps, text, first + 1) <= clip.xLeft)
        ++first;
    LONG start = x0 + prefixWidth(hps, text, first);
    size_t last = first;
    // Stops before the first character that would cross the right edge, so only whole characters
    // are drawn there.
    while (last < text.size() && start + textWidth(hps, text.substr(first, last - first + 1)) <= clip.xRight)
        ++last;
    std::string visible = text.substr(first, last - first);
    if (e.selFirst() != e.selLast() && focus) {
        // Selected characters in white over the selection colour.
        for (size_t i = first; i < last; ++i) {
            bool sel = i >= e.selFirst() && i < e.selLast();
            // Each position is measured from the start of the whole text, so characters line up
            // with the highlight and the cursor, which use the same measure.
            LONG xi = x0 + prefixWidth(hps, text, i);
            RECTL cr{xi, clip.yBottom, clip.xRight, clip.yTop};
            drawText(hps, text.substr(i, 1), cr, sel ? CLR_WHITE : (enabled ? kText : kDisabledText),
                     DT_LEFT | DT_VCENTER);
        }
    } else {
        RECTL tr{start, clip.yBottom, clip.xRight, clip.yTop};
        drawText(hps, visible, tr, enabled ? kText : kDisabledText, DT_LEFT | DT_VCENTER);
    }
    if (focus && !e.readOnly) {
        LONG xc = x0 + prefixWidth(hps, text, e.cursor);
        if (xc >= clip.xLeft && xc < clip.xRight)
            fill(hps, xc, clip.yBottom + 1, xc, clip.yTop - 2, kText);
    }
}

size_t editHit(HPS hps, RECTL r, const std::string& text, const EditLine& e, LONG x, ULONG align) {
    LONG x0 = textStart(hps, r, text, e, align);
    size_t best = 0;
    LONG bestDist = 1 << 30;
    for (size_t i = 0; i <= text.size(); i = i < text.size() ? nextChar(text, i) : i + 1) {
        LONG d = std::abs(x0 + prefixWidth(hps, text, i) - x);
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

namespace {

struct EntryData {
    EditLine edit;
    std::string known; // the text at the last EM_QUERYCHANGED
    bool changed = false;
    bool dragging = false;
};
WindowData<EntryData> gEntries;

// ES_RIGHT wins if both bits are set, and neither means left.
ULONG alignOf(ULONG style) {
    if (style & ES_RIGHT)
        return DT_RIGHT;
    if (style & ES_CENTER)
        return DT_CENTER;
    return DT_LEFT;
}

} // namespace

MRESULT EXPENTRY entryFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: {
        auto d = gEntries.make(hwnd);
        d->known = windowText(hwnd);
        d->edit.readOnly = windowStyle(hwnd) & ES_READONLY;
        return nullptr;
    }
    case WM_DESTROY:
        gEntries.drop(hwnd);
        return nullptr;
    case WM_PAINT: {
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        auto d = gEntries.get(hwnd);
        RECTL r = clientRect(hwnd);
        std::string text = windowText(hwnd);
        if (windowStyle(hwnd) & ES_UNREADABLE)
            text.assign(text.size(), '*');
        if (d && r.xRight > 0 && r.yTop > 0)
            paintEdit(hps, r, text, d->edit, hasFocus(hwnd), WinIsWindowEnabled(hwnd),
                      alignOf(windowStyle(hwnd)));
        WinEndPaint(hps);
        return nullptr;
    }
    case WM_SETFOCUS: {
        auto d = gEntries.get(hwnd);
        bool gain = SHORT1FROMMP(mp2) != 0;
        if (d && gain) {
            // Tabbing into a field selects its text.
            d->edit.anchor = 0;
            d->edit.cursor = windowText(hwnd).size();
        }
        WinInvalidateRect(hwnd, nullptr, FALSE);
        notify(hwnd, gain ? EN_SETFOCUS : EN_KILLFOCUS, MPFROMHWND(hwnd));
        return nullptr;
    }
    case WM_BUTTON1DOWN: {
        auto d = gEntries.get(hwnd);
        if (!d || !WinIsWindowEnabled(hwnd))
            return MRFROMLONG(TRUE);
        WinSetFocus(HWND_DESKTOP, hwnd);
        HPS hps = WinGetPS(hwnd);
        std::string text = windowText(hwnd);
        size_t at = editHit(hps, clientRect(hwnd), text, d->edit, static_cast<SHORT>(SHORT1FROMMP(mp1)),
                            alignOf(windowStyle(hwnd)));
        WinReleasePS(hps);
        d->edit.cursor = d->edit.anchor = at;
        // Dragging with the button down extends the selection.
        d->dragging = true;
        WinSetCapture(HWND_DESKTOP, hwnd);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE: {
        auto d = gEntries.get(hwnd);
        if (!d || !d->dragging)
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        HPS hps = WinGetPS(hwnd);
        size_t at = editHit(hps, clientRect(hwnd), windowText(hwnd), d->edit,
                            static_cast<SHORT>(SHORT1FROMMP(mp1)), alignOf(windowStyle(hwnd)));
        WinReleasePS(hps);
        if (at != d->edit.cursor) {
            d->edit.cursor = at;
            WinInvalidateRect(hwnd, nullptr, FALSE);
        }
        return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1UP: {
        auto d = gEntries.get(hwnd);
        if (d && d->dragging) {
            d->dragging = false;
            WinSetCapture(HWND_DESKTOP, 0);
        }
        return MRFROMLONG(TRUE);
    }
    case WM_CHAR: {
        auto d = gEntries.get(hwnd);
        if (!d)
            return nullptr;
        USHORT fs = keyFlags(mp1);
        if ((fs & KC_VIRTUALKEY) &&
            (keyVirtual(mp2) == VK_TAB || keyVirtual(mp2) == VK_BACKTAB || keyVirtual(mp2) == VK_ENTER ||
             keyVirtual(mp2) == VK_NEWLINE || keyVirtual(mp2) == VK_ESC || keyVirtual(mp2) == VK_UP ||
             keyVirtual(mp2) == VK_DOWN || (keyVirtual(mp2) >= VK_F1 && keyVirtual(mp2) <= VK_F12)))
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        std::string text = windowText(hwnd);
        EditResult res = editKey(d->edit, text, mp1, mp2);
        if (res == EditResult::Ignored)
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        if (res == EditResult::Changed) {
            WinSetWindowText(hwnd, text.c_str());
            d->changed = true;
            notify(hwnd, EN_CHANGE, MPFROMHWND(hwnd));
        } else if (res == EditResult::Refused && text.size() >= d->edit.limit) {
            notify(hwnd, EN_OVERFLOW, MPFROMHWND(hwnd));
        }
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    case EM_SETTEXTLIMIT: {
        auto d = gEntries.get(hwnd);
        if (!d)
            return MRFROMLONG(FALSE);
        d->edit.limit = SHORT1FROMMP(mp1);
        std::string text = windowText(hwnd);
        if (text.size() > d->edit.limit) {
            text.resize(d->edit.limit);
            WinSetWindowText(hwnd, text.c_str());
        }
        return MRFROMLONG(TRUE);
    }
    case EM_QUERYCHANGED: {
        auto d = gEntries.get(hwnd);
        if (!d)
            return MRFROMLONG(FALSE);
        std::string text = windowText(hwnd);
        bool changed = d->changed || text != d->known;
        d->changed = false;
        d->known = text;
        return MRFROMLONG(changed);
    }
    case EM_QUERYSEL: {
        auto d = gEntries.get(hwnd);
        if (!d)
            return nullptr;
        d->edit.clamp(windowText(hwnd));
        return MRFROM2SHORT(d->edit.selFirst(), d->edit.selLast());
    }
    case EM_SETSEL: {
        auto d = gEntries.get(hwnd);
        if (!d)
            return MRFROMLONG(FALSE);
        size_t n = windowText(hwnd).size();
        d->edit.anchor = std::min<size_t>(SHORT1FROMMP(mp1), n);
        d->edit.cursor = std::min<size_t>(SHORT2FROMMP(mp1), n);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    case EM_QUERYREADONLY: {
        auto d = gEntries.get(hwnd);
        return MRFROMLONG(d && d->edit.readOnly);
    }
    case EM_SETREADONLY: {
        auto d = gEntries.get(hwnd);
        bool old = d && d->edit.readOnly;
        if (d)
            d->edit.readOnly = SHORT1FROMMP(mp1) != 0;
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(old);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace ctl
