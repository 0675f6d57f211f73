// Value sets of bitmap items: a grid of rows and columns, each item a
// bitmap handle drawn scaled into its cell.
#include <algorithm>
#include <vector>

#include "controls.h"

namespace ctl {
namespace {

// Keeps a grid of bitmap handles for each window and paints them. WM_CREATE fixes the rows and
// columns and sizes items to match, row by row; the later messages rely on that size. They name a
// cell by a row and column counted from 1, which itemAt checks and turns into a place in items.
// Storing a handle only invalidates the window, and the scaling is worked out anew at each paint.
struct ValueSetData {
    USHORT rows = 1, cols = 1;
    std::vector<ULONG> items;
    USHORT selRow = 1, selCol = 1;
};
WindowData<ValueSetData> gValueSets;

constexpr LONG kBorder = 2;

// Division drops the remainder: 100 pixels with a border and 3 columns give (100 - 4) / 3 = 32. A
// window smaller than its borders gives 0, not a negative size. Rows and columns are at least 1,
// so the divisions hold.
SIZEL itemSize(HWND hwnd, const ValueSetData& d) {
    RECTL r = clientRect(hwnd);
    LONG b = (windowStyle(hwnd) & VS_BORDER) ? kBorder : 0;
    return SIZEL{std::max<LONG>(0, (r.xRight - 2 * b) / d.cols),
                 std::max<LONG>(0, (r.yTop - 2 * b) / d.rows)};
}

// Returns null outside the grid. With 3 columns, row 2 and column 2 give index 1 * 3 + 1 = 4.
ULONG* itemAt(ValueSetData& d, MPARAM mp1) {
    USHORT row = SHORT1FROMMP(mp1), col = SHORT2FROMMP(mp1);
    if (row < 1 || col < 1 || row > d.rows || col > d.cols)
        return nullptr;
    return &d.items[static_cast<size_t>(row - 1) * d.cols + (col - 1)];
}

void paintValueSet(HWND hwnd) {
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    auto d = gValueSets.get(hwnd);
    RECTL r = clientRect(hwnd);
    if (d && r.xRight > 0 && r.yTop > 0) {
        LONG rgb = 0;
        ULONG got = 0;
        // The colour counts only if a full LONG came back; otherwise the face colour is used.
        if (WinQueryPresParam(hwnd, PP_BACKGROUNDCOLOR, 0, &got, sizeof rgb, &rgb, 0) == sizeof rgb) {
            // The RGB table is needed for WinFillRect to take rgb as a colour value; restoring
            // afterwards gives the rest of the painting its former colour mode.
            LONG id = GpiSavePS(hps);
            GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
            RECTL all{0, 0, r.xRight, r.yTop};
            WinFillRect(hps, &all, rgb);
            GpiRestorePS(hps, id);
        } else {
            fill(hps, 0, 0, r.xRight - 1, r.yTop - 1, kFace);
        }
        ULONG style = windowStyle(hwnd);
        LONG b = (style & VS_BORDER) ? kBorder : 0;
        if (b)
            bevel(hps, 0, 0, r.xRight - 1, r.yTop - 1, false, b);
        SIZEL cell = itemSize(hwnd, *d);
        for (USHORT row = 1; row <= d->rows; ++row)
            for (USHORT col = 1; col <= d->cols; ++col) {
                HBITMAP hbm = d->items[static_cast<size_t>(row - 1) * d->cols + (col - 1)];
                BITMAPINFOHEADER2 bih{};
                // The size must be set before the query, which uses it to tell how much of the
                // header to fill.
                bih.cbFix = sizeof bih;
                // Empty cells are skipped, and so are bitmaps of zero width or height, which would
                // be divisors below.
                if (!hbm || !GpiQueryBitmapParameters(hbm, &bih) || bih.cx == 0 || bih.cy == 0)
                    continue;
                // Row 1 is at the top while y grows upwards, so rows are subtracted from the top
                // edge.
                LONG x0 = b + (col - 1) * cell.cx, yTop = r.yTop - b - (row - 1) * cell.cy;
                LONG w = static_cast<LONG>(bih.cx), h = static_cast<LONG>(bih.cy);
                // Scaled down to fit the cell (or to fill it with
                // VS_SCALEBITMAPS), keeping the proportions, centred.
                if ((style & VS_SCALEBITMAPS) || w > cell.cx || h > cell.cy) {
                    // The smaller ratio makes both sides fit: a 64 by 16 bitmap in a 32 by 32 cell
                    // gets 0.5 and becomes 32 by 8, with 12 pixels below it. At least one pixel
                    // remains each way.
                    double f = std::min(static_cast<double>(cell.cx) / w, static_cast<double>(cell.cy) / h);
                    w = std::max<LONG>(1, static_cast<LONG>(w * f));
                    h = std::max<LONG>(1, static_cast<LONG>(h * f));
                }
                RECTL dst{x0 + (cell.cx - w) / 2, yTop - cell.cy + (cell.cy - h) / 2, 0, 0};
                dst.xRight = dst.xLeft + w;
                dst.yTop = dst.yBottom + h;
                WinDrawBitmap(hps, hbm, nullptr, reinterpret_cast<PPOINTL>(&dst), CLR_BLACK, CLR_WHITE,
                              DBM_STRETCH);
            }
    }
    WinEndPaint(hps);
}

} // namespace

MRESULT EXPENTRY valueSetProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: {
        auto d = gValueSets.make(hwnd);
        // Without creation data the grid stays 1 by 1; a count of 0 becomes 1 and anything above
        // 64 becomes 64.
        if (auto* cd = static_cast<const VSCDATA*>(PVOIDFROMMP(mp1)); cd && cd->cbSize >= sizeof(VSCDATA)) {
            d->rows = std::clamp<USHORT>(cd->usRowCount, 1, 64);
            d->cols = std::clamp<USHORT>(cd->usColumnCount, 1, 64);
        }
        d->items.assign(static_cast<size_t>(d->rows) * d->cols, 0);
        return nullptr;
    }
    case WM_DESTROY:
        gValueSets.drop(hwnd);
        return nullptr;
    case WM_PAINT:
        paintValueSet(hwnd);
        return nullptr;
    // Replaces the handle without deleting the old bitmap, which stays with the caller; 0 empties
    // the cell.
    case VM_SETITEM: {
        auto d = gValueSets.get(hwnd);
        ULONG* item = d ? itemAt(*d, mp1) : nullptr;
        if (!item)
            return MRFROMLONG(FALSE);
        *item = LONGFROMMP(mp2);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    case VM_QUERYITEM: {
        auto d = gValueSets.get(hwnd);
        ULONG* item = d ? itemAt(*d, mp1) : nullptr;
        // 0 stands for an empty cell as well as for one outside the grid.
        return MRFROMLONG(item ? *item : 0);
    }
    case VM_QUERYMETRICS: {
        auto d = gValueSets.get(hwnd);
        if (!d)
            return nullptr;
        if (SHORT1FROMMP(mp1) == VMA_ITEMSIZE) {
            SIZEL s = itemSize(hwnd, *d);
            return MRFROM2SHORT(s.cx, s.cy);
        }
        return MRFROM2SHORT(0, 0);
    }
    case VM_SELECTITEM: {
        auto d = gValueSets.get(hwnd);
        // itemAt serves only as the range check here, so an empty cell can be selected too.
        if (!d || !itemAt(*d, mp1))
            return MRFROMLONG(FALSE);
        d->selRow = SHORT1FROMMP(mp1);
        d->selCol = SHORT2FROMMP(mp1);
        // Sent even when the same cell is selected again.
        notify(hwnd, VN_SELECT, mp1);
        return MRFROMLONG(TRUE);
    }
    case VM_QUERYSELECTEDITEM: {
        auto d = gValueSets.get(hwnd);
        return d ? MRFROM2SHORT(d->selRow, d->selCol) : nullptr;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace ctl
