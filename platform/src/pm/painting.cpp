// Invalid areas, WM_PAINT, window presentation spaces and scrolling.
#include <algorithm>
#include <cstring>

#include "../gpi/ps.h"
#include "state.h"

namespace pm {
namespace {

// A null r validates the whole window; otherwise r is in w's own coordinates.
void validate(Window* w, const RECTL* r, bool children) {
    if (!w)
        return;
    if (!r)
        w->invalid = RECTL{0, 0, 0, 0};
    else {
        // The invalid area is one rectangle; a validated part is removed only
        // when that leaves a rectangle.
        Region reg{w->invalid};
        subtract(reg, *r);
        // Validating the left half of a 100 by 100 area leaves the right half as one rectangle.
        // Validating a hole in its middle would leave several, so the whole area stays invalid and
        // is painted again.
        w->invalid = reg.size() <= 1 ? bounds(reg) : w->invalid;
    }
    if (!children)
        return;
    for (HWND c : w->children)
        if (Window* cw = findWindow(c)) {
            if (r) {
                // The rectangle is moved into the child's coordinates: for a child at (10, 20) it
                // shifts by (-10, -20).
                RECTL cr = offset(*r, -cw->x, -cw->y);
                validate(cw, &cr, true);
            } else
                validate(cw, nullptr, true);
        }
}

// Parents are listed before their children. A hidden or dying window drops out together with
// everything below it.
void collectUpdates(Window* w, std::vector<HWND>& out) {
    if (!w || !(w->style & WS_VISIBLE) || w->destroying)
        return;
    if (!empty(w->invalid))
        out.push_back(w->hwnd);
    for (HWND c : w->children)
        collectUpdates(findWindow(c), out);
}

} // namespace
} // namespace pm

using namespace pm;

extern "C" {

BOOL APIENTRY WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeDescendants) {
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    Window* w = findWindow(hwnd ? hwnd : HWND_DESKTOP);
    if (!w)
        return FALSE;
    RECTL r = prcl ? clampRect(*prcl) : RECTL{0, 0, w->cx, w->cy};
    // The desktop with no rectangle stands for everything on it.
    bool children = fIncludeDescendants || (w->hwnd == HWND_DESKTOP && !prcl);
    invalidateWindow(w, r, children);
    return TRUE;
}

BOOL APIENTRY WinValidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeDescendants) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return FALSE;
    validate(w, prcl, fIncludeDescendants);
    return TRUE;
}

// The return value tells whether anything is invalid, so FALSE can mean a clean window as well as
// an unknown one. The area itself is not changed.
BOOL APIENTRY WinQueryUpdateRect(HWND hwnd, PRECTL prcl) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return FALSE;
    if (prcl)
        *prcl = w->invalid;
    return !empty(w->invalid);
}

// Handles are gathered first and each is checked again just before its turn, because an earlier
// WM_PAINT handler may have destroyed or validated a later window. Messages are sent outside the
// lock scopes.
BOOL APIENTRY WinUpdateWindow(HWND hwnd) {
    std::vector<HWND> pending;
    {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        if (!w)
            return FALSE;
        collectUpdates(w, pending);
    }
    for (HWND h : pending) {
        bool still;
        {
            std::lock_guard lock(state().mutex);
            Window* w = findWindow(h);
            still = w && !empty(w->invalid);
        }
        if (still)
            WinSendMsg(h, WM_PAINT, MPVOID, MPVOID);
    }
    return TRUE;
}

HPS APIENTRY WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return 0;
    PresentationSpace* given = nullptr;
    if (hps) {
        // A space from WinGetPS for the same window may be reused for painting.
        given = findSpace(hps);
        // The space must be a window space for this same window and must not already be in use for
        // painting.
        if (!given || given->kind != PsKind::Window || given->hwnd != w->hwnd || given->fromBeginPaint ||
            given->paintClip)
            return 0;
    }
    RECTL update = w->invalid;
    // The area is cleared at the start of painting, so anything invalidated while the handler
    // draws is kept for another WM_PAINT.
    w->invalid = RECTL{0, 0, 0, 0};
    if (prclPaint)
        *prclPaint = update;
    if (given) {
        // Besides limiting the drawing, a set paintClip marks the space as being painted with,
        // which WinEndPaint checks. The space was counted in WinGetPS, so it is not counted again.
        given->paintClip = update;
        return hps;
    }
    HPS result = createWindowSpace(hwnd, &update, true);
    if (result)
        ++state().outstandingPS;
    return result;
}

BOOL APIENTRY WinEndPaint(HPS hps) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || ps->kind != PsKind::Window || !ps->paintClip)
        return FALSE;
    ++state().activity;
    if (!ps->fromBeginPaint) {
        // The caller's own space: it only loses the paint clipping.
        ps->paintClip.reset();
        return TRUE;
    }
    // A space made by WinBeginPaint ends here, which balances the count raised there.
    destroySpace(hps);
    --state().outstandingPS;
    return TRUE;
}

HPS APIENTRY WinGetPS(HWND hwnd) {
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    HPS result = createWindowSpace(hwnd ? hwnd : HWND_DESKTOP, nullptr, false);
    if (result)
        ++state().outstandingPS;
    ++state().activity;
    return result;
}

BOOL APIENTRY WinReleasePS(HPS hps) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    // Spaces from WinBeginPaint are refused; they must be ended with WinEndPaint.
    if (!ps || ps->kind != PsKind::Window || ps->fromBeginPaint)
        return FALSE;
    destroySpace(hps);
    --state().outstandingPS;
    ++state().activity;
    return TRUE;
}

BOOL APIENTRY WinFillRect(HPS hps, PRECTL prcl, LONG lColor) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !prcl)
        return FALSE;
    Target t;
    if (!resolveTarget(*ps, t))
        return FALSE;
    // The rectangle arrives in the space's coordinates and is moved by the target's origin onto
    // the surface, where the clip region limits the fill.
    fillRegion(*t.surface, t.clip, offset(clampRect(*prcl), t.origin.x, t.origin.y),
               resolveColor(*ps, lColor));
    return TRUE;
}

// Works in three steps: copy the pels that stay visible, work out what was uncovered, then
// optionally invalidate that part and move the children.
LONG APIENTRY WinScrollWindow(HWND hwnd, LONG dx, LONG dy, PRECTL prclScroll, PRECTL prclClip, LHANDLE,
                              PRECTL prclUpdate, ULONG rgfsw) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w || w->hwnd == HWND_DESKTOP)
        return 0;
    // Limiting the distance to 1048576 either way keeps extreme values out of the coordinate sums
    // below.
    dx = std::clamp<LONG>(dx, -(1 << 20), 1 << 20);
    dy = std::clamp<LONG>(dy, -(1 << 20), 1 << 20);
    RECTL area =
        prclScroll ? intersect(clampRect(*prclScroll), RECTL{0, 0, w->cx, w->cy}) : RECTL{0, 0, w->cx, w->cy};
    if (prclClip)
        area = intersect(area, clampRect(*prclClip));
    POINTL o = screenOrigin(w);
    RECTL screenArea = offset(area, o.x, o.y);
    Surface& s = state().desktop;
    // Everything from here to the copy is in desktop coordinates. Intersecting with the surface
    // keeps the row accesses inside it.
    Region visible = intersect(intersect(visibleRegion(w), screenArea), s.rect());
    // Pels whose source was visible are copied; the rest must be painted.
    Region shifted;
    // For a visible span of x 0 to 100 and dx 30, shifted is 30 to 130, copied is 30 to 100 and
    // uncovered is 0 to 30.
    for (const RECTL& r : visible)
        shifted.push_back(offset(r, dx, dy));
    Region copied = intersect(visible, shifted);
    Region uncovered = visible;
    for (const RECTL& r : copied)
        subtract(uncovered, r);
    if (!copied.empty()) {
        RECTL b = bounds(copied);
        RECTL from = offset(b, -dx, -dy);
        LONG width = b.xRight - b.xLeft;
        // Source and destination usually overlap, so the source is saved first; copying in place
        // could overwrite pels before they were read. In the example above, the saved span is x 0
        // to 70.
        std::vector<uint32_t> snapshot(static_cast<size_t>(width) * static_cast<size_t>(b.yTop - b.yBottom));
        for (LONG y = from.yBottom; y < from.yTop; ++y)
            std::memcpy(&snapshot[static_cast<size_t>(y - from.yBottom) * width], s.row(y) + from.xLeft,
                        static_cast<size_t>(width) * 4);
        // Only the copied rectangles are written. Their bounding box may also take in pels that
        // belong to other windows, and those must stay as they are.
        for (const RECTL& r : copied)
            for (LONG y = r.yBottom; y < r.yTop; ++y)
                std::memcpy(s.row(y) + r.xLeft,
                            &snapshot[static_cast<size_t>(y - b.yBottom) * width + (r.xLeft - b.xLeft)],
                            static_cast<size_t>(r.xRight - r.xLeft) * 4);
        markDisplayDirty();
    }
    // The result is one rectangle in window coordinates, so it can cover more than was really
    // uncovered.
    RECTL update = offset(bounds(uncovered), -o.x, -o.y);
    if (prclUpdate)
        *prclUpdate = update;
    if (rgfsw & SW_INVALIDATERGN) {
        // A pending invalid area moves with the pels.
        if (!empty(w->invalid))
            w->invalid = intersect(offset(w->invalid, dx, dy), RECTL{0, 0, w->cx, w->cy});
        // The new area is added after the pending one has moved, otherwise it would be shifted as
        // well.
        invalidateWindow(w, update, false);
    }
    // All children move, whatever scroll rectangle was given, and each is invalidated whole along
    // with its descendants.
    if (rgfsw & SW_SCROLLCHILDREN) {
        for (HWND c : w->children)
            if (Window* cw = findWindow(c)) {
                cw->x += dx;
                cw->y += dy;
                invalidateWindow(cw, RECTL{0, 0, cw->cx, cw->cy}, true);
            }
    }
    ++state().activity;
    return empty(update) ? 1 /* RGN_NULL */ : 2 /* RGN_RECT */;
}

} // extern "C"
