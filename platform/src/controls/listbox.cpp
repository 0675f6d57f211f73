// List boxes and combo boxes. A list box keeps items with texts and
// handles, one selection, a top index, and draws a scroll strip at the right
// when the items do not fit. A combo box shows the selected text (or an
// editable field) with a button; its list is a list box on the desktop that
// drops below it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "edit.h"

namespace ctl {
namespace {

struct ListItem {
    std::string text;
    // An application value set with LM_SETITEMHANDLE; the list only stores it and hands it back.
    ULONG handle = 0;
};

// State of one list box window. selected is LIT_NONE or a valid index into items, and top is the
// index of the first row drawn, so code that removes items has to correct both.
struct ListData {
    std::vector<ListItem> items;
    LONG selected = LIT_NONE;
    LONG top = 0;
    HWND combo = 0; // a combo box's drop-down list
    // The row and time of the last press let WM_BUTTON1DOWN recognise a double click by itself; -1
    // means that no press is waiting for a partner.
    LONG lastClickItem = -1;
    ULONG lastClickTime = 0;
};
// Filled in WM_CREATE and dropped in WM_DESTROY; outside that span a lookup finds nothing, so
// handlers test the result before they use it.
WindowData<ListData> gLists;

// Width of the scroll strip and also the height of the arrow box at each end of it; painting and
// hit testing must agree on both.
constexpr LONG kStrip = 14;

LONG itemHeight(HWND hwnd) {
    HPS hps = WinGetPS(hwnd);
    LONG h = textHeight(hps) + 2;
    WinReleasePS(hps);
    return h;
}

// The 4 covers a two-pixel border at the top and the bottom: a client height of 104 with rows of
// 20 gives 5. The result is at least 1, even while the window has no size, so paging still moves.
LONG visibleRows(HWND hwnd) {
    RECTL r = clientRect(hwnd);
    return std::max<LONG>(1, (r.yTop - 4) / itemHeight(hwnd));
}

// Moves top just far enough to bring the selection into view. With 5 rows, top 0 and item 7
// selected, top becomes 3 and item 7 is the last row shown.
void ensureVisible(HWND hwnd, ListData& d) {
    LONG rows = visibleRows(hwnd);
    LONG n = static_cast<LONG>(d.items.size());
    if (d.selected >= 0) {
        if (d.selected < d.top)
            d.top = d.selected;
        if (d.selected >= d.top + rows)
            d.top = d.selected - rows + 1;
    }
    // This limit applies without a selection too and keeps the last page full. With 6 items and 5
    // rows top can be at most 1; a list that fits goes back to 0.
    d.top = std::clamp<LONG>(d.top, 0, std::max<LONG>(0, n - rows));
}

// An index past the end is ignored and a negative one clears the selection. The old selection is
// not compared, so LM_SELECTITEM on the same item notifies again, while the mouse and keyboard
// paths test for a change first.
void select(HWND hwnd, ListData& d, LONG index, bool notifyOwner) {
    LONG n = static_cast<LONG>(d.items.size());
    if (index >= n)
        return;
    d.selected = index < 0 ? LIT_NONE : index;
    ensureVisible(hwnd, d);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    // The new selection is stored before the owner hears of it, because a combo box answers
    // LN_SELECT by querying the selection and copying its text.
    if (notifyOwner)
        notify(hwnd, LN_SELECT, MPFROMHWND(hwnd));
}

void paintList(HWND hwnd) {
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    RECTL r = clientRect(hwnd);
    auto d = gLists.get(hwnd);
    if (d && r.xRight > 0 && r.yTop > 0) {
        bool enabled = WinIsWindowEnabled(hwnd);
        fill(hps, 0, 0, r.xRight - 1, r.yTop - 1, CLR_WHITE);
        if (d->combo)
            frameRect(hps, 0, 0, r.xRight - 1, r.yTop - 1, kText);
        else
            bevel(hps, 0, 0, r.xRight - 1, r.yTop - 1, false, 2);
        LONG ih = itemHeight(hwnd), rows = visibleRows(hwnd);
        LONG n = static_cast<LONG>(d->items.size());
        bool strip = n > rows;
        LONG right = strip ? r.xRight - 2 - kStrip : r.xRight - 2;
        LONG y = r.yTop - 2;
        for (LONG i = d->top; i < n && i < d->top + rows; ++i) {
            RECTL ir{2, y - ih, right, y};
            LONG color = enabled ? kText : kDisabledText;
            if (i == d->selected) {
                fill(hps, ir.xLeft, ir.yBottom, ir.xRight - 1, ir.yTop - 1, kSelection);
                color = CLR_WHITE;
            }
            RECTL tr{ir.xLeft + 3, ir.yBottom, ir.xRight, ir.yTop};
            drawText(hps, d->items[i].text, tr, color, DT_LEFT | DT_VCENTER);
            // The keyboard's row (the selection, else the top row) of a
            // list that has the keyboard.
            const LONG cursor = d->selected >= 0 ? d->selected : d->top;
            if (!d->combo && i == cursor && hasFocus(hwnd))
                dottedRect(hps, ir.xLeft, ir.yBottom, ir.xRight - 1, ir.yTop - 1,
                           i == d->selected ? CLR_WHITE : kText);
            y -= ih;
        }
        if (!d->combo && n == 0 && hasFocus(hwnd))
            dottedRect(hps, 2, r.yTop - 2 - ih, right - 1, r.yTop - 3, kText);
        if (strip) {
            LONG x0 = r.xRight - 2 - kStrip, x1 = r.xRight - 3;
            fill(hps, x0, 2, x1, r.yTop - 3, kFace);
            bevel(hps, x0, r.yTop - 2 - kStrip, x1, r.yTop - 3, true);
            bevel(hps, x0, 2, x1, 1 + kStrip, true);
            LONG xm = (x0 + x1) / 2;
            for (int i = 0; i < 4; ++i) {
                fill(hps, xm - i, r.yTop - 7 - i, xm + i, r.yTop - 7 - i, kText);
                fill(hps, xm - i, 6 + i, xm + i, 6 + i, kText);
            }
            LONG trough = r.yTop - 4 - 2 * kStrip;
            if (trough > 6) {
                LONG thumb = std::max<LONG>(6, trough * rows / n);
                LONG pos = (trough - thumb) * d->top / std::max<LONG>(1, n - rows);
                LONG ty = r.yTop - 2 - kStrip - pos;
                bevel(hps, x0, ty - thumb, x1, ty - 1, true);
            }
        }
    }
    WinEndPaint(hps);
}

// where is an index, LIT_END or one of the two sort orders. An index past the end appends; other
// negative values give LIT_ERROR and leave the list unchanged. The result is the index the item
// received.
LONG insertItem(HWND hwnd, ListData& d, LONG where, PCSZ text) {
    ListItem item;
    item.text = text ? text : "";
    LONG n = static_cast<LONG>(d.items.size());
    LONG at;
    if (where == LIT_END || where >= n)
        at = n;
    else if (where == LIT_SORTASCENDING || where == LIT_SORTDESCENDING) {
        at = 0;
        // The walk stops at the first item that belongs after the new one, so it relies on the
        // items being in that order already. Equal texts stay in front: adding c to a, c, d in
        // ascending order gives index 2.
        while (at < n &&
               (where == LIT_SORTASCENDING ? d.items[at].text <= item.text : d.items[at].text >= item.text))
            ++at;
    } else if (where >= 0)
        at = where;
    else
        return LIT_ERROR;
    d.items.insert(d.items.begin() + at, std::move(item));
    // The index follows its item: inserting at 2 while item 2 is selected makes the selection 3.
    // LIT_NONE is negative and stays as it is.
    if (d.selected >= at)
        ++d.selected;
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return at;
}

// Answers the LM_ messages once listBoxProc has found the data. Item indexes arrive in 16 bits and
// are read as signed, so that negative codes such as LIT_NONE survive.
MRESULT listMessage(HWND hwnd, ListData& d, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case LM_QUERYITEMCOUNT:
        return MRFROMSHORT(static_cast<USHORT>(d.items.size()));
    case LM_INSERTITEM:
        return MRFROMSHORT(static_cast<USHORT>(
            insertItem(hwnd, d, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<PCSZ>(PVOIDFROMMP(mp2)))));
    case LM_DELETEITEM: {
        LONG i = static_cast<SHORT>(SHORT1FROMMP(mp1));
        if (i < 0 || i >= static_cast<LONG>(d.items.size()))
            return MRFROMSHORT(static_cast<USHORT>(d.items.size()));
        d.items.erase(d.items.begin() + i);
        // Deleting the selected item leaves no selection, and deleting an earlier one shifts the
        // index so that the same item stays selected. Neither case sends LN_SELECT.
        if (d.selected == i)
            d.selected = LIT_NONE;
        else if (d.selected > i)
            --d.selected;
        // top may now lie beyond the last full page. With 4 rows, 10 items, top 6 and no
        // selection, deleting one item moves top to 5.
        ensureVisible(hwnd, d);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMSHORT(static_cast<USHORT>(d.items.size()));
    }
    case LM_DELETEALL:
        d.items.clear();
        d.selected = LIT_NONE;
        d.top = 0;
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    case LM_SELECTITEM: {
        LONG i = static_cast<SHORT>(SHORT1FROMMP(mp1));
        bool on = SHORT1FROMMP(mp2) != 0;
        // LIT_NONE as the index clears the selection whatever mp2 says, and the owner is told only
        // if something was selected.
        if (i == LIT_NONE) {
            if (d.selected != LIT_NONE)
                select(hwnd, d, LIT_NONE, true);
            return MRFROMLONG(TRUE);
        }
        if (i < 0 || i >= static_cast<LONG>(d.items.size()))
            return MRFROMLONG(FALSE);
        if (on)
            select(hwnd, d, i, true);
        else if (d.selected == i)
            select(hwnd, d, LIT_NONE, true);
        return MRFROMLONG(TRUE);
    }
    case LM_QUERYSELECTION: {
        LONG after = static_cast<SHORT>(SHORT1FROMMP(mp1));
        // The single selection is reported once, so a caller's loop over selected items ends: with
        // item 4 selected, LIT_FIRST gives 4, and asking again after 4 gives LIT_NONE.
        if (d.selected == LIT_NONE || (after != LIT_FIRST && d.selected <= after))
            return MRFROMSHORT(static_cast<USHORT>(LIT_NONE));
        return MRFROMSHORT(static_cast<USHORT>(d.selected));
    }
    case LM_QUERYITEMTEXTLENGTH: {
        LONG i = static_cast<SHORT>(SHORT1FROMMP(mp1));
        if (i < 0 || i >= static_cast<LONG>(d.items.size()))
            return MRFROMSHORT(static_cast<USHORT>(LIT_ERROR));
        return MRFROMSHORT(static_cast<USHORT>(d.items[i].text.size()));
    }
    case LM_QUERYITEMTEXT: {
        LONG i = static_cast<SHORT>(SHORT1FROMMP(mp1));
        LONG cch = SHORT2FROMMP(mp1);
        PSZ buf = static_cast<PSZ>(PVOIDFROMMP(mp2));
        if (!buf || cch <= 0)
            return MRFROMSHORT(0);
        // Terminating the buffer first gives the caller a valid string even when the index is out
        // of range.
        buf[0] = 0;
        if (i < 0 || i >= static_cast<LONG>(d.items.size()))
            return MRFROMSHORT(0);
        // cch counts the terminating zero. For the text Monday and a buffer of 4, three characters
        // and the zero are written and 3 is returned.
        size_t n = std::min<size_t>(d.items[i].text.size(), static_cast<size_t>(cch - 1));
        std::memcpy(buf, d.items[i].text.data(), n);
        buf[n] = 0;
        return MRFROMSHORT(static_cast<USHORT>(n));
    }
    case LM_SETITEMTEXT: {
        LONG i = static_cast<SHORT>(SHORT1FROMMP(mp1));
        if (i < 0 || i >= static_cast<LONG>(d.items.size()))
            return MRFROMLONG(FALSE);
        d.items[i].text = mp2 ? static_cast<PCSZ>(PVOIDFROMMP(mp2)) : "";
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    case LM_SETITEMHANDLE:
    case LM_QUERYITEMHANDLE: {
        LONG i = static_cast<SHORT>(SHORT1FROMMP(mp1));
        if (i < 0 || i >= static_cast<LONG>(d.items.size()))
            return nullptr;
        if (msg == LM_SETITEMHANDLE) {
            d.items[i].handle = LONGFROMMP(mp2);
            return MRFROMLONG(TRUE);
        }
        return MRFROMLONG(d.items[i].handle);
    }
    case LM_SEARCHSTRING: {
        USHORT flags = SHORT1FROMMP(mp1);
        LONG start = static_cast<SHORT>(SHORT2FROMMP(mp1));
        std::string key = mp2 ? static_cast<PCSZ>(PVOIDFROMMP(mp2)) : "";
        LONG n = static_cast<LONG>(d.items.size());
        for (LONG k = 0; k < n; ++k) {
            // The search begins behind start and wraps round to end with start itself; a negative
            // start begins at the first item. With 5 items and start 3 the order is 4, 0, 1, 2, 3.
            LONG i = (start < 0 ? k : start + 1 + k) % std::max<LONG>(1, n);
            const std::string& t = d.items[i].text;
            // The substring flag takes precedence over the prefix flag, and without either the
            // whole text has to match. The comparisons are case-sensitive.
            bool hit = (flags & LSS_SUBSTRING) ? t.find(key) != std::string::npos
                       : (flags & LSS_PREFIX)  ? t.compare(0, key.size(), key) == 0
                                               : t == key;
            if (hit)
                return MRFROMSHORT(static_cast<USHORT>(i));
        }
        return MRFROMSHORT(static_cast<USHORT>(LIT_NONE));
    }
    case LM_SETTOPINDEX:
        d.top = static_cast<SHORT>(SHORT1FROMMP(mp1));
        // The requested index gives way here: it is limited to the last full page and moved again
        // if the selection would be out of view.
        ensureVisible(hwnd, d);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    case LM_QUERYTOPINDEX:
        return MRFROMSHORT(static_cast<USHORT>(d.items.empty() ? LIT_NONE : d.top));
    default:
        return nullptr;
    }
}

} // namespace

// The LM_ messages are recognised as one number range, so a new one reaches listMessage only if it
// lies between LM_QUERYITEMCOUNT and LM_DELETEALL.
MRESULT EXPENTRY listBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg >= LM_QUERYITEMCOUNT && msg <= LM_DELETEALL) {
        auto d = gLists.get(hwnd);
        return d ? listMessage(hwnd, *d, msg, mp1, mp2) : nullptr;
    }
    switch (msg) {
    case WM_CREATE:
        gLists.make(hwnd);
        return nullptr;
    case WM_DESTROY:
        gLists.drop(hwnd);
        return nullptr;
    case WM_PAINT:
        paintList(hwnd);
        return nullptr;
    case WM_SIZE:
        // The rows that fit change with the size: show the selection anew
        // from the top.
        if (auto d = gLists.get(hwnd)) {
            d->top = 0;
            ensureVisible(hwnd, *d);
        }
        return nullptr;
    case WM_SETFOCUS:
        notify(hwnd, SHORT1FROMMP(mp2) ? LN_SETFOCUS : LN_KILLFOCUS, MPFROMHWND(hwnd));
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_BUTTON1DOWN: {
        auto d = gLists.get(hwnd);
        if (!d || !WinIsWindowEnabled(hwnd))
            return MRFROMLONG(TRUE);
        // A combo box's list must not take the focus: the combo box would lose it, and its
        // WM_SETFOCUS handler would hide the list.
        if (!d->combo)
            WinSetFocus(HWND_DESKTOP, hwnd);
        RECTL r = clientRect(hwnd);
        LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
        LONG rows = visibleRows(hwnd), n = static_cast<LONG>(d->items.size());
        if (n > rows && x >= r.xRight - 2 - kStrip) {
            // The scroll strip: arrows scroll by a line, the rest by a page.
            LONG delta = y >= r.yTop - 2 - kStrip ? -1 : y < 2 + kStrip ? 1 : (y > r.yTop / 2 ? -rows : rows);
            // The page direction depends on which half of the window was pressed, not on the
            // thumb. ensureVisible is not used here, because it would scroll straight back to the
            // selected row.
            d->top = std::clamp<LONG>(d->top + delta, 0, n - rows);
            WinInvalidateRect(hwnd, nullptr, FALSE);
            notify(hwnd, LN_SCROLL, MPFROMHWND(hwnd));
            return MRFROMLONG(TRUE);
        }
        // Rows count down from the upper border. With a height of 104 and rows of 20, y 60 gives
        // 42 / 20 = 2, the third visible row.
        LONG i = d->top + (r.yTop - 2 - y) / itemHeight(hwnd);
        if (i < 0 || i >= n)
            return MRFROMLONG(TRUE);
        ULONG now = WinGetCurrentTime(0);
        // The unsigned difference stays right when the clock wraps. Storing -1 after a double
        // click keeps a third quick press from completing another pair.
        bool twice = i == d->lastClickItem && now - d->lastClickTime < 500;
        d->lastClickItem = twice ? -1 : i;
        d->lastClickTime = now;
        if (i != d->selected)
            select(hwnd, *d, i, true);
        if (twice)
            notify(hwnd, LN_ENTER, MPFROMHWND(hwnd));
        // One click is enough to choose in a combo box. The message is posted, so the list is
        // hidden only after this handler has returned.
        if (d->combo)
            WinPostMsg(d->combo, CBM_SHOWLIST, MPFROMSHORT(FALSE), MPVOID);
        return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1DBLCLK:
        notify(hwnd, LN_ENTER, MPFROMHWND(hwnd));
        return MRFROMLONG(TRUE);
    case WM_CHAR: {
        auto d = gLists.get(hwnd);
        USHORT fs = keyFlags(mp1);
        if (!d || (fs & KC_KEYUP))
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        // The start value -2 of to means that no movement key was seen. -1 would not do, because
        // Up on the first row yields it and is then clamped to 0.
        LONG n = static_cast<LONG>(d->items.size()), rows = visibleRows(hwnd), to = -2;
        if (fs & KC_VIRTUALKEY) {
            switch (keyVirtual(mp2)) {
            case VK_UP:
                to = d->selected < 0 ? 0 : d->selected - 1;
                break;
            case VK_DOWN:
                to = d->selected < 0 ? 0 : d->selected + 1;
                break;
            case VK_PAGEUP:
                to = std::max<LONG>(0, d->selected - rows);
                break;
            case VK_PAGEDOWN:
                to = d->selected + rows;
                break;
            case VK_HOME:
                to = 0;
                break;
            case VK_END:
                to = n - 1;
                break;
            case VK_ENTER:
            case VK_NEWLINE:
                if (d->selected >= 0) {
                    notify(hwnd, LN_ENTER, MPFROMHWND(hwnd));
                    return MRFROMLONG(TRUE);
                }
                break;
            default:
                break;
            }
        }
        // An empty list leaves here, before the clamp below, whose upper bound would be smaller
        // than its lower one.
        if (to == -2 || n == 0)
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        to = std::clamp<LONG>(to, 0, n - 1);
        if (to != d->selected)
            select(hwnd, *d, to, true);
        return MRFROMLONG(TRUE);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// ---- Combo boxes -------------------------------------------------------------

namespace {

// State of one combo box. The list is a separate window that the combo box creates and destroys.
// showing records whether it is dropped and changes only in showList, which keeps it in step with
// the window.
struct ComboData {
    HWND list = 0;
    LONG fullHeight = 0; // the height given at creation, list included
    EditLine edit;
    bool showing = false;
};
WindowData<ComboData> gCombos;

constexpr LONG kButton = 16;
constexpr LONG kMinRows = 8; // rows a dropped list shows at least

bool editable(HWND hwnd) {
    return !(windowStyle(hwnd) & CBS_DROPDOWNLIST);
}

// Opens or closes the list; asking for the present state does nothing. showing is set first, so a
// message that arrives during the window calls or from CBN_SHOWLIST already sees the new state.
void showList(HWND hwnd, bool show) {
    auto d = gCombos.get(hwnd);
    if (!d || !d->list || d->showing == show)
        return;
    d->showing = show;
    if (show) {
        RECTL r = clientRect(hwnd);
        POINTL p{0, 0};
        WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
        // The list takes the height the template gave the combo box below
        // its field, but shows at least kMinRows rows (or all of them when
        // there are fewer, and never fewer than three); the scroll strip
        // reaches the rest.
        LONG ih = itemHeight(d->list);
        LONG n = LONGFROMMR(WinSendMsg(d->list, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        LONG rows = std::clamp<LONG>(n, 3, kMinRows);
        // With rows of 16 pixels and 20 items, eight rows need 132. A creation height of 200 with
        // a field of 24 leaves 176, so h is 176.
        LONG h = std::max<LONG>(ih * rows + 4, d->fullHeight - r.yTop);
        // It drops below the field where it fits, else opens above it, else
        // takes the roomier side, cut to the desktop.
        LONG sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
        // Desktop coordinates start at the bottom, so p.y itself is the room below. A field of 24
        // at y 100 on a desktop 768 high has 100 below and 644 above, so a list of 176 opens above
        // it, at y 124.
        LONG below = p.y, above = sh - (p.y + r.yTop);
        LONG y;
        if (h <= below) {
            y = p.y - h;
        } else if (h <= above) {
            y = p.y + r.yTop;
        } else if (below >= above) {
            h = std::max<LONG>(ih + 4, below);
            y = p.y - h;
        } else {
            h = std::max<LONG>(ih + 4, above);
            y = p.y + r.yTop;
        }
        y = std::clamp<LONG>(y, 0, std::max<LONG>(0, sh - h));
        WinSetWindowPos(d->list, HWND_TOP, p.x, y, r.xRight, h, SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_SHOW);
        notify(hwnd, CBN_SHOWLIST, MPFROMHWND(hwnd));
    } else {
        WinShowWindow(d->list, FALSE);
    }
    WinInvalidateRect(hwnd, nullptr, FALSE);
}

} // namespace

MRESULT EXPENTRY comboBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg >= LM_QUERYITEMCOUNT && msg <= LM_DELETEALL) {
        auto d = gCombos.get(hwnd);
        if (!d || !d->list)
            return nullptr;
        // The list answers in place of the combo box. A selection made this way comes back as
        // LN_SELECT through WM_CONTROL, which updates the field.
        MRESULT mr = WinSendMsg(d->list, msg, mp1, mp2);
        // The field of a drop-down list mirrors the selection, so its text is replaced when the
        // items go. An editable field keeps what was typed.
        if (msg == LM_DELETEALL && !editable(hwnd))
            WinSetWindowText(hwnd, "");
        return mr;
    }
    switch (msg) {
    case WM_CREATE: {
        auto d = gCombos.make(hwnd);
        auto* cs = static_cast<PCREATESTRUCT>(PVOIDFROMMP(mp2));
        d->fullHeight = cs ? cs->cy : 0;
        d->list = WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, "", WS_SAVEBITS, 0, 0, 0, 0, hwnd, HWND_TOP,
                                  windowId(hwnd), nullptr, nullptr);
        // The list's own WM_CREATE has run inside WinCreateWindow, so its data exists by now. The
        // handle stored in it changes the list's border, focus and click behaviour.
        if (auto ld = gLists.get(d->list))
            ld->combo = hwnd;
        return nullptr;
    }
    case WM_SIZE: {
        // Only the field row stays visible; the list drops below it.
        auto d = gCombos.get(hwnd);
        HPS hps = WinGetPS(hwnd);
        LONG fieldH = textHeight(hps) + 8;
        WinReleasePS(hps);
        LONG cy = static_cast<SHORT>(SHORT2FROMMP(mp2));
        // Shrinking the window brings another WM_SIZE, whose height is fieldH; this test then
        // fails and ends the recursion.
        if (d && cy > fieldH) {
            d->fullHeight = std::max(d->fullHeight, cy);
            SWP swp;
            WinQueryWindowPos(hwnd, &swp);
            // Raising y by the height removed keeps the upper edge in place: y 50 and height 150
            // become y 176 and height 24, with the top at 200 both times.
            WinSetWindowPos(hwnd, 0, swp.x, swp.y + cy - fieldH, swp.cx, fieldH, SWP_MOVE | SWP_SIZE);
        }
        return nullptr;
    }
    case WM_DESTROY: {
        auto d = gCombos.get(hwnd);
        // The list is a child of the desktop, not of this window, so it is destroyed here while
        // its handle can still be read.
        if (d && d->list)
            WinDestroyWindow(d->list);
        gCombos.drop(hwnd);
        return nullptr;
    }
    case WM_CONTROL: {
        // From the drop-down list.
        auto d = gCombos.get(hwnd);
        if (!d || HWNDFROMMP(mp2) != d->list)
            return nullptr;
        if (SHORT2FROMMP(mp1) == LN_SELECT) {
            LONG i = static_cast<SHORT>(
                SHORT1FROMMR(WinSendMsg(d->list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID)));
            char text[512] = "";
            if (i >= 0)
                WinSendMsg(d->list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
            // Text and cursor are set before the owner is notified, so an owner that reads the
            // field gets the new choice. The buffer cuts item texts to 511 characters.
            WinSetWindowText(hwnd, text);
            d->edit.cursor = d->edit.anchor = std::strlen(text);
            notify(hwnd, CBN_LBSELECT, MPFROMHWND(hwnd));
            notify(hwnd, CBN_EFCHANGE, MPFROMHWND(hwnd));
        } else if (SHORT2FROMMP(mp1) == LN_ENTER) {
            showList(hwnd, false);
            notify(hwnd, CBN_ENTER, MPFROMHWND(hwnd));
        }
        return nullptr;
    }
    case WM_PAINT: {
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        auto d = gCombos.get(hwnd);
        RECTL r = clientRect(hwnd);
        if (d && r.xRight > kButton && r.yTop > 0) {
            bool enabled = WinIsWindowEnabled(hwnd);
            RECTL field{0, 0, r.xRight - kButton, r.yTop};
            std::string text = windowText(hwnd);
            if (editable(hwnd)) {
                paintEdit(hps, field, text, d->edit, hasFocus(hwnd), enabled, DT_LEFT);
            } else {
                fill(hps, 0, 0, field.xRight - 1, r.yTop - 1, CLR_WHITE);
                bevel(hps, 0, 0, field.xRight - 1, r.yTop - 1, false);
                if (hasFocus(hwnd))
                    fill(hps, 2, 2, field.xRight - 3, r.yTop - 3, kSelection);
                RECTL tr{5, 0, field.xRight - 2, r.yTop};
                drawText(hps, text, tr, hasFocus(hwnd) ? CLR_WHITE : (enabled ? kText : kDisabledText),
                         DT_LEFT | DT_VCENTER);
            }
            LONG bx = r.xRight - kButton;
            fill(hps, bx, 0, r.xRight - 1, r.yTop - 1, kFace);
            bevel(hps, bx, 0, r.xRight - 1, r.yTop - 1, !d->showing, 2);
            LONG xm = bx + kButton / 2, ym = r.yTop / 2 + 2;
            // Lines of 7, 5, 3 and 1 pixels from top to bottom form an arrow that points down.
            for (int i = 0; i < 4; ++i)
                fill(hps, xm - 3 + i, ym - i, xm + 3 - i, ym - i, enabled ? kText : kDisabledText);
        }
        WinEndPaint(hps);
        return nullptr;
    }
    case WM_SETFOCUS:
        if (!SHORT1FROMMP(mp2))
            showList(hwnd, false);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_BUTTON1DOWN: {
        auto d = gCombos.get(hwnd);
        if (!d || !WinIsWindowEnabled(hwnd))
            return MRFROMLONG(TRUE);
        WinSetFocus(HWND_DESKTOP, hwnd);
        LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1));
        // Without an editable field the whole control acts as the button; otherwise a press in the
        // text part only sets the focus.
        if (!editable(hwnd) || x >= clientRect(hwnd).xRight - kButton)
            showList(hwnd, !d->showing);
        return MRFROMLONG(TRUE);
    }
    case WM_CHAR: {
        auto d = gCombos.get(hwnd);
        USHORT fs = keyFlags(mp1);
        if (!d || (fs & KC_KEYUP))
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        if (fs & KC_VIRTUALKEY) {
            USHORT vk = keyVirtual(mp2);
            if ((vk == VK_DOWN && (fs & KC_ALT)) || vk == VK_F4) {
                showList(hwnd, !d->showing);
                return MRFROMLONG(TRUE);
            }
            if (vk == VK_UP || vk == VK_DOWN || vk == VK_PAGEUP || vk == VK_PAGEDOWN || vk == VK_HOME ||
                vk == VK_END) {
                // Movement keys act on the list even while it is hidden, and the LN_SELECT that
                // follows updates the field. Home and End stay with the text of an editable field.
                if (editable(hwnd) && (vk == VK_HOME || vk == VK_END))
                    goto edit;
                return WinSendMsg(d->list, WM_CHAR, mp1, mp2);
            }
            if ((vk == VK_ENTER || vk == VK_NEWLINE || vk == VK_ESC) && d->showing) {
                showList(hwnd, false);
                return MRFROMLONG(TRUE);
            }
        }
    edit:
        if (editable(hwnd)) {
            std::string text = windowText(hwnd);
            d->edit.limit = 260;
            // editKey works on a copy of the window text, so a change is written back before the
            // owner is told. Keys it ignores go on to the default procedure.
            EditResult res = editKey(d->edit, text, mp1, mp2);
            if (res == EditResult::Changed) {
                WinSetWindowText(hwnd, text.c_str());
                notify(hwnd, CBN_EFCHANGE, MPFROMHWND(hwnd));
            }
            if (res != EditResult::Ignored) {
                WinInvalidateRect(hwnd, nullptr, FALSE);
                return MRFROMLONG(TRUE);
            }
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case CBM_SHOWLIST:
        showList(hwnd, SHORT1FROMMP(mp1) != 0);
        return MRFROMLONG(TRUE);
    case CBM_ISLISTSHOWING: {
        auto d = gCombos.get(hwnd);
        return MRFROMLONG(d && d->showing);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace ctl
