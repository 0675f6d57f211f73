// Window classes, the window tree, window words, positions, visibility,
// focus and the default window procedure.
#include <algorithm>
#include <cstring>

#include "../display/display.h"
#include "state.h"

namespace pm {

namespace {

// Keeps one shared table of windows, linked by handles into a tree under the desktop and object
// windows, and implements the calls that create, move, show, focus and destroy them. A call takes
// the state mutex, looks handles up, changes the tree and marks what must be redrawn, then leaves
// the lock before sending messages, because a window procedure may call back in here. Window
// pointers therefore don't outlive the locked block: code that needs the window after a message
// looks its handle up again. Coordinates are relative to the parent, and each child list runs from
// front to back, which drives clipping, hit testing and sibling queries.
constexpr LONG kDefaultDesktopWidth = 1024;
constexpr LONG kDefaultDesktopHeight = 768;

// Climbs until the parent is the desktop, the object window or zero, and gives null only for null.
// If a parent handle no longer resolves, the last window reached counts as the top. The caller
// holds the state mutex.
Window* topLevelOf(Window* w) {
    while (w && w->parent != HWND_DESKTOP && w->parent != HWND_OBJECT && w->parent) {
        Window* p = findWindow(w->parent);
        if (!p)
            break;
        w = p;
    }
    return w;
}

// Tells both sides about a focus change that WinSetFocus has already stored. The old window hears
// of the loss first, then activation moves if the top-level window differs, then WM_SETFOCUS goes
// to old and new, and the new window's WM_FOCUSCHANGE comes last. Either handle may be zero, and
// its messages are then skipped.
void sendFocusMessages(HWND oldFocus, HWND newFocus) {
    HWND oldActive, newActive;
    {
        // The active window is swapped under the lock before any message goes out, so a handler
        // that asks for it already sees the new one.
        std::lock_guard lock(state().mutex);
        oldActive = state().active;
        Window* w = findWindow(newFocus);
        Window* top = w ? topLevelOf(w) : nullptr;
        newActive = top ? top->hwnd : 0;
        // Focus going to no window leaves the active window as it was, and no WM_ACTIVATE is sent.
        if (newActive)
            state().active = newActive;
    }
    if (oldFocus)
        WinSendMsg(oldFocus, WM_FOCUSCHANGE, MPFROMHWND(newFocus), MPFROM2SHORT(FALSE, 0));
    if (newActive && newActive != oldActive) {
        // The second parameter names the window activated or deactivated.
        if (oldActive)
            WinSendMsg(oldActive, WM_ACTIVATE, MPFROMSHORT(FALSE), MPFROMHWND(oldActive));
        WinSendMsg(newActive, WM_ACTIVATE, MPFROMSHORT(TRUE), MPFROMHWND(newActive));
    }
    if (oldFocus)
        WinSendMsg(oldFocus, WM_SETFOCUS, MPFROMHWND(newFocus), MPFROMSHORT(FALSE));
    if (newFocus)
        WinSendMsg(newFocus, WM_SETFOCUS, MPFROMHWND(oldFocus), MPFROMSHORT(TRUE));
    if (newFocus)
        WinSendMsg(newFocus, WM_FOCUSCHANGE, MPFROMHWND(oldFocus), MPFROM2SHORT(TRUE, 0));
}

// Lists a subtree with children ahead of their parent: a window W with child A and grandchild B
// gives B, A, W. WinDestroyWindow sends WM_DESTROY in this order.
void collectPostOrder(Window* w, std::vector<HWND>& out) {
    for (HWND c : w->children)
        if (Window* cw = findWindow(c))
            collectPostOrder(cw, out);
    out.push_back(w->hwnd);
}

// Checks that an access of size bytes at index stays inside the window words. With 8 bytes of
// words and size 4, index 4 passes (4 + 4 = 8) and index 5 fails. The sign is tested first because
// a negative index would turn into a huge number in the cast.
bool wordRange(const Window* w, LONG index, LONG size) {
    return index >= 0 && static_cast<size_t>(index) + static_cast<size_t>(size) <= w->words.size();
}

} // namespace

// Handles count upwards and are not taken back when a window goes. The increment is unguarded
// here; WinCreateWindow calls this with the state mutex held.
ULONG newHandle() {
    return state().nextHandle++;
}

// Builds the desktop, the object window, the screen bitmap and the system classes on first use.
// Later calls return at once, so entry points that may come first call it freely, with the state
// mutex held.
void ensureInitialised() {
    State& s = state();
    if (s.initialised)
        return;
    // Set before the work below, so that a nested call made during setup returns instead of
    // starting over.
    s.initialised = true;
    auto desktop = std::make_unique<Window>();
    // The desktop is an ordinary entry in the table under its fixed handle, so walks up the
    // parents can end on it without a special lookup. Its origin stays at 0,0, which makes its
    // coordinates the screen coordinates.
    desktop->hwnd = HWND_DESKTOP;
    desktop->style = WS_VISIBLE;
    desktop->cx = kDefaultDesktopWidth;
    desktop->cy = kDefaultDesktopHeight;
    desktop->created = true;
    s.windows[HWND_DESKTOP] = std::move(desktop);
    // The second root, for windows that are never on screen. It isn't given WS_VISIBLE, and a walk
    // up from below it doesn't pass the desktop.
    auto object = std::make_unique<Window>();
    object->hwnd = HWND_OBJECT;
    object->created = true;
    s.windows[HWND_OBJECT] = std::move(object);
    s.desktop.resize(kDefaultDesktopWidth, kDefaultDesktopHeight, s.desktopColor);
    s.pointer = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    registerSystemClasses();
    // A display installed beforehand is kept; the headless one is just the fallback.
    if (!s.display)
        s.display = createHeadlessDisplay();
}

HWND realHandle(HWND hwnd) {
    return hwnd;
}

// Turns a handle into a pointer that the table owns, or null for an unknown handle. The pointer
// dies when WinDestroyWindow erases the entry, so hold the state mutex for as long as it is used.
Window* findWindow(HWND hwnd) {
    auto& windows = state().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

// True for the desktop itself as well. A chain that ends at the object window or at a handle that
// no longer resolves counts as off the desktop.
bool isDescendantOfDesktop(const Window* w) {
    while (w) {
        if (w->hwnd == HWND_DESKTOP)
            return true;
        if (w->hwnd == HWND_OBJECT)
            return false;
        w = findWindow(w->parent);
    }
    return false;
}

// A window shows only if it and each ancestor up to the desktop have WS_VISIBLE. A child with the
// bit set under a hidden parent is therefore not visible, and neither is null or a chain that
// misses the desktop.
bool isVisible(const Window* w) {
    while (w) {
        if (!(w->style & WS_VISIBLE))
            return false;
        if (w->hwnd == HWND_DESKTOP)
            return true;
        w = findWindow(w->parent);
    }
    return false;
}

// Adds up the parent-relative positions on the way to the desktop. A child at 10,20 in a top-level
// window at 100,50 gives 110,70.
POINTL screenOrigin(const Window* w) {
    POINTL p{0, 0};
    while (w && w->hwnd != HWND_DESKTOP) {
        p.x += w->x;
        p.y += w->y;
        w = findWindow(w->parent);
    }
    return p;
}

RECTL screenRect(const Window* w) {
    POINTL o = screenOrigin(w);
    return RECTL{o.x, o.y, o.x + w->cx, o.y + w->cy};
}

Region visibleRegion(const Window* w) {
    if (!w || !isVisible(w))
        return {};
    RECTL r = screenRect(w);
    bool ownSurface = w->ownSurface != nullptr;
    for (const Window* a = findWindow(w->parent); a; a = findWindow(a->parent)) {
        // A window of its own surface is not cut to the desktop.
        if (a->hwnd == HWND_DESKTOP) {
            if (!ownSurface)
                r = intersect(r, screenRect(a));
            break;
        }
        ownSurface = a->ownSurface != nullptr;
        r = intersect(r, screenRect(a));
    }
    if (empty(r))
        return {};
    Region region{r};
    // Siblings in front of the window and of each of its ancestors.
    for (const Window* node = w; node && node->hwnd != HWND_DESKTOP;) {
        const Window* parent = findWindow(node->parent);
        if (!parent)
            break;
        for (HWND sib : parent->children) {
            if (sib == node->hwnd)
                break;
            const Window* sw = findWindow(sib);
            if (sw && (sw->style & WS_VISIBLE))
                subtract(region, screenRect(sw));
        }
        node = parent;
    }
    // Children clip their parent.
    for (HWND c : w->children) {
        const Window* cw = findWindow(c);
        if (cw && (cw->style & WS_VISIBLE))
            subtract(region, screenRect(cw));
    }
    return region;
}

// The desktop has no window procedure to send WM_PAINT to, so its colour goes straight into the
// screen bitmap. Its visible region already leaves out the visible top-level windows, and their
// pixels stay untouched.
void paintDesktop(const RECTL& screen) {
    State& s = state();
    Window* desktop = findWindow(HWND_DESKTOP);
    Region region = intersect(visibleRegion(desktop), screen);
    fillRegion(s.desktop, region, screen, s.desktopColor);
    markDisplayDirty();
}

// Marks part of a window for repainting, with rect in that window's own coordinates. Nothing is
// drawn here except the desktop: the area is added to the window's invalid rectangle and the
// owning thread is told. A window being destroyed is skipped along with everything below it.
void invalidateWindow(Window* w, const RECTL& rect, bool children) {
    if (!w || w->destroying)
        return;
    if (w->hwnd == HWND_DESKTOP) {
        paintDesktop(rect);
    } else {
        // Clipped to the window's size, so callers may pass a larger rectangle, as the recursion
        // below does.
        RECTL r = intersect(rect, RECTL{0, 0, w->cx, w->cy});
        if (!empty(r) && isVisible(w)) {
            w->invalid = unite(w->invalid, r);
            notePaintNeeded(w->thread);
        }
    }
    if (!children)
        return;
    for (HWND c : w->children) {
        Window* cw = findWindow(c);
        if (!cw || !(cw->style & WS_VISIBLE))
            continue;
        // Shifts the rectangle into the child's coordinates: 50,50 to 100,100 becomes 10,10 to
        // 60,60 for a child at 40,40. A child outside the area ends up with an empty intersection
        // and is not marked.
        invalidateWindow(cw, offset(rect, -cw->x, -cw->y), true);
    }
}

// Repaints everything under a screen rectangle by starting at the desktop, whose coordinates are
// the screen's, and descending through all visible windows. Call it once the tree has its new
// shape, because the desktop is painted at once from the current tree.
void exposeScreenRect(const RECTL& screen) {
    if (empty(screen))
        return;
    Window* desktop = findWindow(HWND_DESKTOP);
    POINTL o{0, 0};
    (void)o;
    invalidateWindow(desktop, screen, true);
}

void markDisplayDirty() {
    if (state().display)
        state().display->dirty();
}

// Destroys all windows of one thread, a subtree at a time. Each pass picks a window whose parent
// is missing or belongs to another thread, and WinDestroyWindow then takes its descendants along.
void destroyThreadWindows(const std::shared_ptr<ThreadState>& ts) {
    for (;;) {
        HWND root = 0;
        {
            std::lock_guard lock(state().mutex);
            for (auto& [h, w] : state().windows) {
                // Windows already being destroyed are passed over; otherwise one that is still in
                // the table could be picked again and again.
                if (w->thread != ts || w->destroying)
                    continue;
                Window* p = findWindow(w->parent);
                if (!p || p->thread != ts) {
                    root = h;
                    break;
                }
            }
        }
        if (!root)
            return;
        // Called without the lock because it sends messages. The table changes meanwhile, so the
        // search starts afresh rather than going on with the old iterator.
        WinDestroyWindow(root);
    }
}

} // namespace pm

using namespace pm;

extern "C" {

// Stores a class under its name. Null or empty names, a null procedure and more than 1024 bytes of
// window words are refused.
BOOL APIENTRY WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
    if (!pszClassName || !*pszClassName || !pfnWndProc || cbWindowData > 1024)
        return FALSE;
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    // A new object each time, never an edit of the old one: existing windows share ownership of
    // the class they were created with and keep it after a replacement.
    auto cls = std::make_shared<WindowClass>();
    cls->name = pszClassName;
    cls->proc = pfnWndProc;
    cls->style = flStyle;
    cls->cbWords = cbWindowData;
    // Registering again replaces the class for windows created afterwards.
    state().classes[cls->name] = cls;
    return TRUE;
}

// Enters the window in the table, then runs its WM_CREATE and sends its first size. Zero comes
// back for an unknown class or parent, a parent being destroyed, a thread without a queue, or a
// WM_CREATE that refuses. A zero parent means the desktop.
HWND APIENTRY WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                              LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                              PVOID pCtlData, PVOID pPresParams) {
    if (!pszClass)
        return 0;
    HWND hwnd;
    PFNWP proc;
    {
        std::lock_guard lock(state().mutex);
        ensureInitialised();
        Window* parent = findWindow(hwndParent ? hwndParent : HWND_DESKTOP);
        if (!parent || parent->destroying)
            return 0;
        auto cit = state().classes.find(pszClass);
        if (cit == state().classes.end())
            return 0;
        // As on the platform, only a thread with a message queue owns windows.
        if (!currentThread()->hasQueue)
            return 0;
        auto w = std::make_unique<Window>();
        // The handle and the procedure are also kept in locals, because the window pointer must
        // not be used once the lock is released.
        w->hwnd = hwnd = newHandle();
        w->cls = cit->second;
        w->proc = proc = cit->second->proc;
        // Only the two clipping bits are taken from the class style; the rest of the window's
        // style comes from the caller.
        w->style = flStyle | (cit->second->style & (CS_CLIPCHILDREN | CS_CLIPSIBLINGS));
        w->parent = parent->hwnd;
        w->owner = hwndOwner;
        w->id = id;
        w->x = clampCoord(x);
        w->y = clampCoord(y);
        // Sizes are held between 0 and 1048576, so a negative width becomes 0 and adding a
        // position to a size stays within 32 bits.
        w->cx = std::clamp<LONG>(cx, 0, 1 << 20);
        w->cy = std::clamp<LONG>(cy, 0, 1 << 20);
        w->text = pszName ? pszName : "";
        w->words.assign(cit->second->cbWords, 0);
        w->thread = currentThread();
        auto& sib = parent->children;
        if (hwndInsertBehind == HWND_BOTTOM)
            sib.push_back(hwnd);
        else {
            // Places the window directly behind the given sibling. HWND_TOP, or a handle that
            // isn't a sibling, puts it in front of all.
            auto pos = std::find(sib.begin(), sib.end(), hwndInsertBehind);
            if (hwndInsertBehind != HWND_TOP && pos != sib.end())
                sib.insert(pos + 1, hwnd);
            else
                sib.insert(sib.begin(), hwnd);
        }
        state().windows[hwnd] = std::move(w);
    }
    // The structure carries the caller's own arguments, not the clamped values or the desktop that
    // stands in for a zero parent.
    CREATESTRUCT cs{};
    cs.pPresParams = pPresParams;
    cs.pCtlData = pCtlData;
    cs.id = id;
    cs.hwndInsertBehind = hwndInsertBehind;
    cs.hwndOwner = hwndOwner;
    cs.cx = cx;
    cs.cy = cy;
    cs.x = x;
    cs.y = y;
    cs.flStyle = flStyle;
    cs.pszText = pszName;
    cs.pszClass = pszClass;
    cs.hwndParent = hwndParent;
    // The window is already in the table here, so the handler can use its handle and create
    // children under it. A nonzero answer refuses creation, and the half-made window is taken down
    // again.
    if (proc(hwnd, WM_CREATE, MPFROMP(pCtlData), MPFROMP(&cs))) {
        WinDestroyWindow(hwnd);
        return 0;
    }
    {
        std::lock_guard lock(state().mutex);
        // Looked up again because the WM_CREATE handler may have destroyed the window.
        Window* w = findWindow(hwnd);
        if (!w)
            return 0;
        w->created = true;
        // Children are included, since WM_CREATE may have added some.
        invalidateWindow(w, RECTL{0, 0, w->cx, w->cy}, true);
    }
    if (cx > 0 || cy > 0)
        WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(0, 0), MPFROM2SHORT(cx, cy));
    ++state().activity;
    return hwnd;
}

// Works in three stages: mark the subtree and detach it from the shared state under the lock, send
// the messages without it, then lock again to remove the entries. The desktop, the object window
// and windows already being destroyed give FALSE.
BOOL APIENTRY WinDestroyWindow(HWND hwnd) {
    std::vector<HWND> order;
    RECTL exposed{0, 0, 0, 0};
    HWND lostFocus = 0;
    {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        if (!w || w->hwnd == HWND_DESKTOP || w->hwnd == HWND_OBJECT || w->destroying)
            return FALSE;
        collectPostOrder(w, order);
        // The whole subtree is marked before any message is sent. A handler that calls
        // WinDestroyWindow again then gets FALSE, and no new child can be created under these
        // windows.
        for (HWND h : order)
            findWindow(h)->destroying = true;
        // Measured now, because after removal there is nothing left to measure.
        if (isVisible(w))
            exposed = screenRect(w);
        // Focus, capture, active and followed window may point at any window of the subtree, not
        // just its root. All are cleared here so that no dead handle stays behind.
        if (std::find(order.begin(), order.end(), state().focus) != order.end()) {
            lostFocus = state().focus;
            state().focus = 0;
        }
        if (std::find(order.begin(), order.end(), state().capture) != order.end())
            state().capture = 0;
        if (std::find(order.begin(), order.end(), state().active) != order.end())
            state().active = 0;
        if (std::find(order.begin(), order.end(), state().followWindow) != order.end())
            state().followWindow = 0;
    }
    if (lostFocus)
        WinSendMsg(lostFocus, WM_SETFOCUS, MPFROMHWND(0), MPFROMSHORT(FALSE));
    for (HWND h : order)
        WinSendMsg(h, WM_DESTROY, MPVOID, MPVOID);
    {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        if (Window* p = w ? findWindow(w->parent) : nullptr) {
            // Only the root has to leave a child list. The lists of its descendants disappear
            // together with the windows that hold them.
            auto& sib = p->children;
            sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
        }
        for (HWND h : order) {
            Window* d = findWindow(h);
            if (!d)
                continue;
            // Timers live with the thread, not the window, and would go on naming a dead handle.
            // The queue mutex is taken while the state mutex is held; keep that order elsewhere,
            // or two threads could block each other.
            if (auto ts = d->thread) {
                std::lock_guard qlock(ts->mutex);
                auto& timers = ts->timers;
                timers.erase(
                    std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == h; }),
                    timers.end());
            }
            state().windows.erase(h);
        }
        // Done after the erasure, so the desktop and the windows behind are redrawn without the
        // removed window clipping them.
        exposeScreenRect(exposed);
    }
    ++state().activity;
    return TRUE;
}

// Turns false as soon as destruction starts, even though WM_DESTROY handlers can still find the
// window.
BOOL APIENTRY WinIsWindow(HAB, HWND hwnd) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    return w && !w->destroying;
}

HWND APIENTRY WinQueryDesktopWindow(HAB, HDC) {
    return HWND_DESKTOP;
}

// Searches direct children only, front to back, so the frontmost wins when ids repeat.
HWND APIENTRY WinWindowFromID(HWND hwndParent, ULONG id) {
    std::lock_guard lock(state().mutex);
    Window* p = findWindow(hwndParent);
    if (!p)
        return 0;
    for (HWND c : p->children) {
        Window* cw = findWindow(c);
        if (cw && cw->id == id && !cw->destroying)
            return c;
    }
    return 0;
}

// Finds the window under a point given in hwnd's coordinates. With fChildren it descends to the
// deepest hit; without it, it stops at a direct child. A point inside hwnd that hits no child
// gives hwnd itself, and a point outside gives zero.
HWND APIENTRY WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren) {
    if (!pptl)
        return 0;
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w || !isVisible(w) || !contains(RECTL{0, 0, w->cx, w->cy}, pptl->x, pptl->y))
        return 0;
    POINTL p = *pptl;
    for (;;) {
        Window* hit = nullptr;
        for (HWND c : w->children) {
            Window* cw = findWindow(c);
            if (cw && (cw->style & WS_VISIBLE) && !cw->destroying &&
                contains(RECTL{cw->x, cw->y, cw->x + cw->cx, cw->y + cw->cy}, p.x, p.y)) {
                hit = cw;
                break;
            }
        }
        if (!hit)
            return w->hwnd;
        // Moves the point into the child's coordinates for the next level: 30,30 becomes 20,20 in
        // a child at 10,10.
        p.x -= hit->x;
        p.y -= hit->y;
        w = hit;
        if (!fChildren)
            return w->hwnd;
    }
}

BOOL APIENTRY WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    Window* np = findWindow(hwndNewParent);
    if (!w || !np || w->hwnd == HWND_DESKTOP || w->hwnd == HWND_OBJECT)
        return FALSE;
    // Refuses a new parent that is the window itself or lies below it. Such a loop would make the
    // walks up the parents run forever.
    for (Window* a = np; a; a = findWindow(a->parent))
        if (a == w)
            return FALSE;
    if (isVisible(w))
        exposeScreenRect(screenRect(w));
    if (Window* op = findWindow(w->parent)) {
        auto& sib = op->children;
        sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
    }
    w->parent = np->hwnd;
    // The window goes in front of its new siblings. Its position isn't converted, so the same x
    // and y now count from the new parent.
    np->children.insert(np->children.begin(), hwnd);
    invalidateWindow(w, RECTL{0, 0, w->cx, w->cy}, true);
    return TRUE;
}

BOOL APIENTRY WinSetOwner(HWND hwnd, HWND hwndNewOwner) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return FALSE;
    w->owner = hwndNewOwner;
    return TRUE;
}

// Matches at any depth, not just the direct parent. A window is not its own child.
BOOL APIENTRY WinIsChild(HWND hwnd, HWND hwndParent) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    while (w) {
        if (w->parent == hwndParent)
            return TRUE;
        w = findWindow(w->parent);
    }
    return FALSE;
}

// Answers from the child lists: with children A, B, C from front to back, QW_TOP is A, QW_BOTTOM
// is C, and for B QW_NEXT is C and QW_PREV is A. Zero stands for no such window, an unknown
// command or an unknown handle.
HWND APIENTRY WinQueryWindow(HWND hwnd, LONG cmd) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return 0;
    switch (cmd) {
    case QW_PARENT:
        return w->parent;
    case QW_OWNER:
    case QW_FRAMEOWNER:
        return w->owner;
    case QW_TOP:
        return w->children.empty() ? 0 : w->children.front();
    case QW_BOTTOM:
        return w->children.empty() ? 0 : w->children.back();
    case QW_NEXT:
    case QW_PREV: {
        Window* p = findWindow(w->parent);
        if (!p)
            return 0;
        auto& sib = p->children;
        auto it = std::find(sib.begin(), sib.end(), hwnd);
        if (it == sib.end())
            return 0;
        if (cmd == QW_NEXT)
            return it + 1 == sib.end() ? 0 : *(it + 1);
        return it == sib.begin() ? 0 : *(it - 1);
    }
    default:
        return 0;
    }
}

ULONG APIENTRY WinQueryClassName(HWND hwnd, LONG cchMax, PCHAR pch) {
    if (!pch || cchMax <= 0)
        return 0;
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w || !w->cls) {
        pch[0] = 0;
        return 0;
    }
    // One byte is kept for the terminator, so a 6-letter name with cchMax 4 is cut to 3 letters
    // and 3 is returned.
    size_t n = std::min(w->cls->name.size(), static_cast<size_t>(cchMax - 1));
    std::memcpy(pch, w->cls->name.data(), n);
    pch[n] = 0;
    return static_cast<ULONG>(n);
}

// Replaces the procedure of this one window and returns the previous one, so that the new
// procedure can pass messages on. The class and its other windows are unaffected.
PFNWP APIENTRY WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w || !pfnwp)
        return nullptr;
    PFNWP old = w->proc;
    w->proc = pfnwp;
    return old;
}

BOOL APIENTRY WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return FALSE;
    if (index == QWL_STYLE) {
        // Sets the bits and nothing else: no message is sent and nothing is redrawn. To show, hide
        // or enable with those effects, go through WinSetWindowPos or WinEnableWindow.
        w->style = ul;
        return TRUE;
    }
    if (index == QWL_USER) {
        w->user = ul;
        return TRUE;
    }
    if (!wordRange(w, index, 4))
        return FALSE;
    // Copied bytewise because any index inside the words is accepted, aligned or not.
    std::memcpy(&w->words[index], &ul, 4);
    return TRUE;
}

ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return 0;
    if (index == QWL_STYLE)
        return w->style;
    if (index == QWL_USER)
        return w->user;
    if (index == QWL_HMQ)
        return w->thread ? w->thread->hmq.load() : 0;
    if (!wordRange(w, index, 4))
        return 0;
    ULONG ul;
    std::memcpy(&ul, &w->words[index], 4);
    return ul;
}

BOOL APIENTRY WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return FALSE;
    if (index == QWS_ID) {
        w->id = us;
        return TRUE;
    }
    if (!wordRange(w, index, 2))
        return FALSE;
    std::memcpy(&w->words[index], &us, 2);
    return TRUE;
}

USHORT APIENTRY WinQueryWindowUShort(HWND hwnd, LONG index) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return 0;
    // Ids are stored wider than this call can return, so only the low 16 bits come back: 0x10005
    // reads as 5.
    if (index == QWS_ID)
        return static_cast<USHORT>(w->id);
    if (!wordRange(w, index, 2))
        return 0;
    USHORT us;
    std::memcpy(&us, &w->words[index], 2);
    return us;
}

// Window words have room for 32 bits of a pointer, so the low half goes into the word and the full
// pointer into a side table under the same index. WinQueryWindowPtr puts them together again.
BOOL APIENTRY WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return FALSE;
    ULONG low = static_cast<ULONG>(reinterpret_cast<uintptr_t>(p));
    if (index == QWP_PFNWP) {
        if (!p)
            return FALSE;
        w->proc = reinterpret_cast<PFNWP>(p);
        return TRUE;
    }
    if (index == QWL_USER) {
        w->user = low;
    } else {
        if (!wordRange(w, index, 4))
            return FALSE;
        std::memcpy(&w->words[index], &low, 4);
    }
    // Reached only after the range check, so a refused index leaves no entry in the side table.
    w->pointers[index] = p;
    return TRUE;
}

// Where pointers are 64 bits wide, storing 0x7f0012345678 leaves 0x12345678 in the word. While the
// word still reads so, the full pointer is returned; once WinSetWindowULong has put 5 there, the
// result is 5 as a pointer.
PVOID APIENTRY WinQueryWindowPtr(HWND hwnd, LONG index) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return nullptr;
    if (index == QWP_PFNWP)
        return reinterpret_cast<PVOID>(w->proc);
    ULONG low;
    if (index == QWL_USER)
        low = w->user;
    else if (wordRange(w, index, 4))
        std::memcpy(&low, &w->words[index], 4);
    else
        return nullptr;
    // The whole pointer is returned while the word still holds its low half;
    // a word overwritten with WinSetWindowULong reads as that value.
    auto it = w->pointers.find(index);
    if (it != w->pointers.end() && static_cast<ULONG>(reinterpret_cast<uintptr_t>(it->second)) == low)
        return it->second;
    return reinterpret_cast<PVOID>(static_cast<uintptr_t>(low));
}

// Does the work for moving, sizing, reordering, showing, hiding and activating. The flags decide
// which arguments count; the others are ignored. Changes are made together under the lock, and
// messages follow only for what really changed.
BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    LONG oldCx, oldCy, newCx, newCy;
    bool moved = false, sized = false, shown = false, hidden = false;
    {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        if (!w || w->hwnd == HWND_DESKTOP || w->hwnd == HWND_OBJECT || w->destroying)
            return FALSE;
        // Visibility and screen area are noted before any change, as they are needed later to
        // expose the place the window left.
        bool wasVisible = isVisible(w);
        RECTL oldScreen = screenRect(w);
        oldCx = w->cx;
        oldCy = w->cy;
        // Positions and sizes stay far inside 32 bits, so sums of them cannot overflow.
        x = clampCoord(x);
        y = clampCoord(y);
        cx = std::min<LONG>(cx, 1 << 20);
        cy = std::min<LONG>(cy, 1 << 20);
        if ((fl & SWP_MOVE) && (x != w->x || y != w->y)) {
            w->x = x;
            w->y = y;
            moved = true;
        }
        // A negative size counts as 0 before the comparison, so asking for -5 on a window of width
        // 0 is no change and sends no WM_SIZE.
        if ((fl & SWP_SIZE) && (std::max<LONG>(cx, 0) != w->cx || std::max<LONG>(cy, 0) != w->cy)) {
            w->cx = std::max<LONG>(cx, 0);
            w->cy = std::max<LONG>(cy, 0);
            sized = true;
        }
        bool reordered = false;
        if (fl & SWP_ZORDER) {
            Window* p = findWindow(w->parent);
            if (p) {
                auto& sib = p->children;
                // Relies on the window being listed among its parent's children, which creation
                // and WinSetParent see to.
                auto old = std::find(sib.begin(), sib.end(), hwnd);
                size_t oldIndex = static_cast<size_t>(old - sib.begin());
                sib.erase(old);
                if (hwndInsertBehind == HWND_BOTTOM)
                    sib.push_back(hwnd);
                else {
                    // Searched after the window's own entry is gone. With A, B, C and C to go
                    // behind A, the list is A, B for a moment and then A, C, B; C's index goes
                    // from 2 to 1, which counts as reordered.
                    auto pos = std::find(sib.begin(), sib.end(), hwndInsertBehind);
                    if (hwndInsertBehind != HWND_TOP && pos != sib.end())
                        sib.insert(pos + 1, hwnd);
                    else
                        sib.insert(sib.begin(), hwnd);
                }
                reordered =
                    static_cast<size_t>(std::find(sib.begin(), sib.end(), hwnd) - sib.begin()) != oldIndex;
            }
        }
        if ((fl & SWP_SHOW) && !(w->style & WS_VISIBLE)) {
            w->style |= WS_VISIBLE;
            shown = true;
        }
        if ((fl & SWP_HIDE) && (w->style & WS_VISIBLE)) {
            w->style &= ~WS_VISIBLE;
            hidden = true;
        }
        newCx = w->cx;
        newCy = w->cy;
        bool nowVisible = isVisible(w);
        if (moved || sized || reordered || shown || hidden) {
            // What the window left is exposed; the window itself is drawn anew.
            if (wasVisible)
                exposeScreenRect(oldScreen);
            if (nowVisible)
                invalidateWindow(w, RECTL{0, 0, w->cx, w->cy}, true);
        }
    }
    // Sent with values saved under the lock. A handler may destroy the window, so the window
    // pointer isn't used from here on.
    if (shown || hidden)
        WinSendMsg(hwnd, WM_SHOW, MPFROMSHORT(shown ? TRUE : FALSE), MPVOID);
    if (sized)
        WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(oldCx, oldCy), MPFROM2SHORT(newCx, newCy));
    if (moved)
        WinSendMsg(hwnd, WM_MOVE, MPVOID, MPVOID);
    if (fl & SWP_ACTIVATE)
        WinSetActiveWindow(HWND_DESKTOP, hwnd);
    ++state().activity;
    return TRUE;
}

BOOL APIENTRY WinQueryWindowPos(HWND hwnd, PSWP pswp) {
    if (!pswp)
        return FALSE;
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return FALSE;
    *pswp = SWP{};
    pswp->x = w->x;
    pswp->y = w->y;
    pswp->cx = w->cx;
    pswp->cy = w->cy;
    pswp->hwnd = w->hwnd;
    // Reports the window's own visible bit only; a hidden parent doesn't change it, unlike in
    // WinIsWindowVisible.
    pswp->fl = (w->style & WS_VISIBLE) ? SWP_SHOW : SWP_HIDE;
    return TRUE;
}

// In the window's own coordinates, so the lower left corner is always 0,0. An unknown handle
// empties the rectangle as well as returning FALSE, and callers that ignore the result still read
// defined values.
BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prcl) {
    if (!prcl)
        return FALSE;
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w) {
        *prcl = RECTL{0, 0, 0, 0};
        return FALSE;
    }
    *prcl = RECTL{0, 0, w->cx, w->cy};
    return TRUE;
}

BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow) {
    // The zeros are ignored, as neither the move, size nor order flag is set.
    return WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, fShow ? SWP_SHOW : SWP_HIDE);
}

BOOL APIENTRY WinIsWindowVisible(HWND hwnd) {
    std::lock_guard lock(state().mutex);
    return isVisible(findWindow(hwnd)) ? TRUE : FALSE;
}

BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable) {
    bool changed;
    {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        if (!w || w->hwnd == HWND_DESKTOP)
            return FALSE;
        bool enabled = !(w->style & WS_DISABLED);
        // Comparing with FALSE reduces any nonzero fEnable to true, so passing 5 to an enabled
        // window is no change. WM_ENABLE and the repaint happen only on a real change.
        changed = enabled != (fEnable != FALSE);
        if (fEnable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        if (changed)
            invalidateWindow(w, RECTL{0, 0, w->cx, w->cy}, false);
    }
    if (changed)
        WinSendMsg(hwnd, WM_ENABLE, MPFROMSHORT(fEnable ? TRUE : FALSE), MPVOID);
    return TRUE;
}

// A disabled ancestor disables everything inside it, so the whole chain is checked and TRUE needs
// the desktop to be reached.
BOOL APIENTRY WinIsWindowEnabled(HWND hwnd) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    for (; w; w = findWindow(w->parent)) {
        if (w->style & WS_DISABLED)
            return FALSE;
        if (w->hwnd == HWND_DESKTOP)
            return TRUE;
    }
    return w ? TRUE : FALSE;
}

BOOL APIENTRY WinSetWindowText(HWND hwnd, PCSZ pszText) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w || w->hwnd == HWND_DESKTOP)
        return FALSE;
    // Null is stored as an empty text.
    w->text = pszText ? pszText : "";
    invalidateWindow(w, RECTL{0, 0, w->cx, w->cy}, false);
    // A frame shows its text in its title bar.
    if (w->cls && w->cls->name == WC_FRAME) {
        for (HWND c : w->children) {
            Window* cw = findWindow(c);
            if (cw && cw->id == FID_TITLEBAR) {
                cw->text = w->text;
                invalidateWindow(cw, RECTL{0, 0, cw->cx, cw->cy}, false);
            }
        }
    }
    return TRUE;
}

LONG APIENTRY WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer) {
    if (!pchBuffer || cchBufferMax <= 0)
        return 0;
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w) {
        pchBuffer[0] = 0;
        return 0;
    }
    // Text that doesn't fit is cut, never refused: "Notepad" with room for 5 bytes gives "Note"
    // and returns 4.
    size_t n = std::min(w->text.size(), static_cast<size_t>(cchBufferMax - 1));
    std::memcpy(pchBuffer, w->text.data(), n);
    pchBuffer[n] = 0;
    return static_cast<LONG>(n);
}

LONG APIENTRY WinQueryWindowTextLength(HWND hwnd) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    return w ? static_cast<LONG>(w->text.size()) : 0;
}

// Converts points in place by going through screen coordinates. From a window whose origin is
// 110,70 to one at 100,50, the point 5,5 becomes 15,25. A zero handle stands for the desktop.
BOOL APIENTRY WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL aptl, LONG cwpt) {
    if (!aptl || cwpt < 0)
        return FALSE;
    std::lock_guard lock(state().mutex);
    Window* from = findWindow(hwndFrom ? hwndFrom : HWND_DESKTOP);
    Window* to = findWindow(hwndTo ? hwndTo : HWND_DESKTOP);
    if (!from || !to)
        return FALSE;
    POINTL a = screenOrigin(from), b = screenOrigin(to);
    for (LONG i = 0; i < cwpt; ++i) {
        aptl[i].x += a.x - b.x;
        aptl[i].y += a.y - b.y;
    }
    return TRUE;
}

BOOL APIENTRY WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
    if (!pbParam)
        return FALSE;
    {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        if (!w)
            return FALSE;
        switch (id) {
        case PP_FONTNAMESIZE:
            // The length is bounded by cbParam because the caller's buffer need not contain a
            // terminator.
            w->font.assign(static_cast<const char*>(pbParam),
                           strnlen(static_cast<const char*>(pbParam), cbParam));
            break;
        case PP_FOREGROUNDCOLOR:
            if (cbParam < 4)
                return FALSE;
            std::memcpy(&w->foreground, pbParam, 4);
            // A separate flag is needed because every colour value, 0 included, is valid and can't
            // stand for "not set".
            w->hasForeground = true;
            break;
        case PP_BACKGROUNDCOLOR:
            if (cbParam < 4)
                return FALSE;
            std::memcpy(&w->background, pbParam, 4);
            w->hasBackground = true;
            break;
        default:
            return FALSE;
        }
        // Children are redrawn too, since those without a value of their own inherit this one.
        invalidateWindow(w, RECTL{0, 0, w->cx, w->cy}, true);
    }
    WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), MPVOID);
    return TRUE;
}

// Looks for either parameter, starting at the window and climbing. The nearest window wins over
// the order of the ids; id1 comes before id2 only within the same window. pulId receives the one
// found, and the result is the number of bytes written.
ULONG APIENTRY WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf,
                                 ULONG) {
    if (!pbBuf)
        return 0;
    std::lock_guard lock(state().mutex);
    // Presentation parameters are inherited from the parents.
    for (Window* w = findWindow(hwnd); w; w = findWindow(w->parent)) {
        for (ULONG id : {id1, id2}) {
            if (id == PP_FONTNAMESIZE && !w->font.empty()) {
                // The count includes the terminator. "10.Helv" needs 8 bytes; with room for 4, the
                // copy is cut and its last byte overwritten, which leaves "10." and returns 4.
                size_t n = std::min<size_t>(w->font.size() + 1, cbBuf);
                if (n == 0)
                    return 0;
                std::memcpy(pbBuf, w->font.c_str(), n);
                static_cast<char*>(pbBuf)[n - 1] = 0;
                if (pulId)
                    *pulId = id;
                return static_cast<ULONG>(n);
            }
            if ((id == PP_FOREGROUNDCOLOR && w->hasForeground) ||
                (id == PP_BACKGROUNDCOLOR && w->hasBackground)) {
                if (cbBuf < 4)
                    return 0;
                LONG v = id == PP_FOREGROUNDCOLOR ? w->foreground : w->background;
                std::memcpy(pbBuf, &v, 4);
                if (pulId)
                    *pulId = id;
                return 4;
            }
        }
        if (w->hwnd == HWND_DESKTOP)
            break;
    }
    return 0;
}

// Stores the new focus, then has the messages sent. The desktop or zero means that no window has
// the focus. Setting the focus where it already is succeeds without any message.
BOOL APIENTRY WinSetFocus(HWND, HWND hwndFocus) {
    HWND old;
    {
        std::lock_guard lock(state().mutex);
        if (hwndFocus == HWND_DESKTOP)
            hwndFocus = 0;
        if (hwndFocus) {
            Window* w = findWindow(hwndFocus);
            if (!w || w->destroying)
                return FALSE;
            // A frame hands the focus to its client.
            while (w->cls && w->cls->name == WC_FRAME) {
                Window* client = nullptr;
                for (HWND c : w->children) {
                    Window* cw = findWindow(c);
                    if (cw && cw->id == FID_CLIENT && !cw->destroying)
                        client = cw;
                }
                if (!client)
                    break;
                w = client;
            }
            hwndFocus = w->hwnd;
        }
        old = state().focus;
        if (old == hwndFocus)
            return TRUE;
        // Stored before the messages, so handlers that ask for the focus get the new window.
        state().focus = hwndFocus;
    }
    sendFocusMessages(old, hwndFocus);
    ++state().activity;
    return TRUE;
}

HWND APIENTRY WinQueryFocus(HWND) {
    std::lock_guard lock(state().mutex);
    return state().focus;
}

HWND APIENTRY WinQueryActiveWindow(HWND) {
    std::lock_guard lock(state().mutex);
    return state().active;
}

// Activates by moving the focus to the top-level window; sendFocusMessages then changes the active
// window as part of that.
BOOL APIENTRY WinSetActiveWindow(HWND, HWND hwnd) {
    HWND focusTarget;
    {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        if (!w)
            return FALSE;
        Window* top = topLevelOf(w);
        Window* f = findWindow(state().focus);
        // Focus already inside the window stays where it is.
        if (f && topLevelOf(f) == top)
            return TRUE;
        focusTarget = top->hwnd;
    }
    return WinSetFocus(HWND_DESKTOP, focusTarget);
}

BOOL APIENTRY WinSetCapture(HWND, HWND hwnd) {
    std::lock_guard lock(state().mutex);
    if (hwnd && hwnd != HWND_DESKTOP && !findWindow(hwnd))
        return FALSE;
    // Both zero and the desktop release the capture.
    state().capture = hwnd == HWND_DESKTOP ? 0 : hwnd;
    return TRUE;
}

HWND APIENTRY WinQueryCapture(HWND) {
    std::lock_guard lock(state().mutex);
    return state().capture;
}

LONG APIENTRY WinQuerySysValue(HWND, LONG iSysValue) {
    std::lock_guard lock(state().mutex);
    // The screen size below comes from the bitmap, which has no size until setup has run.
    ensureInitialised();
    switch (iSysValue) {
    case SV_CXSCREEN:
        return state().desktop.width;
    case SV_CYSCREEN:
        return state().desktop.height;
    case SV_CXVSCROLL:
    case SV_CYHSCROLL:
        return 16;
    case SV_CYTITLEBAR:
    case SV_CYMENU:
        return 20;
    case SV_CXBORDER:
    case SV_CYBORDER:
        return 1;
    case SV_CXDLGFRAME:
    case SV_CYDLGFRAME:
        return 3;
    case SV_CXSIZEBORDER:
    case SV_CYSIZEBORDER:
        return 4;
    case SV_CXPOINTER:
    case SV_CYPOINTER:
        return 32;
    default:
        return 0;
    }
}

BOOL APIENTRY WinSetRect(HAB, PRECTL prcl, LONG xLeft, LONG yBottom, LONG xRight, LONG yTop) {
    if (!prcl)
        return FALSE;
    *prcl = RECTL{xLeft, yBottom, xRight, yTop};
    return TRUE;
}

BOOL APIENTRY WinIsRectEmpty(HAB, const RECTL* prcl) {
    return !prcl || empty(*prcl);
}

// The destination is written even when the rectangles don't meet; the result tells whether
// anything is left.
BOOL APIENTRY WinIntersectRect(HAB, PRECTL prclDst, const RECTL* a, const RECTL* b) {
    if (!prclDst || !a || !b)
        return FALSE;
    *prclDst = intersect(*a, *b);
    return !empty(*prclDst);
}

BOOL APIENTRY WinUnionRect(HAB, PRECTL prclDst, const RECTL* a, const RECTL* b) {
    if (!prclDst || !a || !b)
        return FALSE;
    *prclDst = unite(*a, *b);
    return !empty(*prclDst);
}

BOOL APIENTRY WinPtInRect(HAB, const RECTL* prcl, const POINTL* pptl) {
    return prcl && pptl && contains(*prcl, pptl->x, pptl->y);
}

BOOL APIENTRY WinOffsetRect(HAB, PRECTL prcl, LONG cx, LONG cy) {
    if (!prcl)
        return FALSE;
    *prcl = offset(*prcl, cx, cy);
    return TRUE;
}

// Handles what a window procedure passes on. Several messages travel to the parent or owner from
// here, whose own procedure may end up here too, so each route needs a stopping point.
MRESULT APIENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: {
        RECTL r;
        // Beginning and ending a paint marks the window as painted; without that, WM_PAINT would
        // keep coming.
        HPS hps = WinBeginPaint(hwnd, 0, &r);
        WinEndPaint(hps);
        return nullptr;
    }
    case WM_CLOSE:
        WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
        return nullptr;
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
    case WM_BUTTON3DOWN: {
        // A click activates the window's top-level window and takes the focus.
        HWND top = 0;
        {
            std::lock_guard lock(state().mutex);
            Window* w = findWindow(hwnd);
            if (w && !(w->style & WS_DISABLED)) {
                Window* t = topLevelOf(w);
                Window* p = t ? findWindow(t->parent) : nullptr;
                // The window is raised only if it isn't already in front of its siblings, which
                // spares a needless reorder. A disabled window is not raised.
                if (t && p && !p->children.empty() && p->children.front() != t->hwnd)
                    top = t->hwnd;
            }
        }
        if (top)
            WinSetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
        // Checks the ancestors as well, so a click inside a disabled dialog doesn't take the
        // focus.
        if (WinIsWindowEnabled(hwnd) && WinQueryFocus(HWND_DESKTOP) != hwnd)
            WinSetFocus(HWND_DESKTOP, hwnd);
        return nullptr;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
        // A window that does not scroll lets the one around it have the wheel.
        HWND parent = WinQueryWindow(hwnd, QW_PARENT);
        // A top-level window is the last stop; wheel messages don't go on to the desktop or the
        // object window.
        if (!parent || parent == HWND_DESKTOP || parent == HWND_OBJECT)
            return nullptr;
        POINTL at{SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)};
        // The position in mp1 counts from the receiving window, so it is converted for the parent:
        // 5,5 in a child at 10,20 becomes 15,25.
        WinMapWindowPoints(hwnd, parent, &at, 1);
        return WinSendMsg(parent, msg, MPFROM2SHORT(at.x, at.y), mp2);
    }
    case WM_FOCUSCHANGE: {
        // Passed up to the frame, so that a dialog learns of focus moves
        // between its controls.
        HWND parent = WinQueryWindow(hwnd, QW_PARENT);
        if (parent && parent != HWND_DESKTOP && parent != HWND_OBJECT)
            return WinSendMsg(parent, msg, mp1, mp2);
        return nullptr;
    }
    case WM_CHAR: {
        USHORT fs = SHORT1FROMMP(mp1);
        // Shift+F10 asks for the context menu when pressed, not when released, and not together
        // with Ctrl or Alt. With no pointer position to go by, the middle of the window is used:
        // 100,50 for a window of 200 by 100.
        if ((fs & KC_VIRTUALKEY) && !(fs & KC_KEYUP) && SHORT2FROMMP(mp2) == VK_F10 && (fs & KC_SHIFT) &&
            !(fs & (KC_CTRL | KC_ALT))) {
            RECTL r;
            WinQueryWindowRect(hwnd, &r);
            return WinSendMsg(hwnd, WM_CONTEXTMENU, MPFROM2SHORT(r.xRight / 2, r.yTop / 2),
                              MPFROM2SHORT(0, FALSE));
        }
        HWND owner = WinQueryWindow(hwnd, QW_OWNER);
        // Other keys go to the owner, not the parent. A window that owns itself is left out, as it
        // would send the key to itself without end.
        if (owner && owner != HWND_DESKTOP && owner != hwnd)
            return WinSendMsg(owner, msg, mp1, mp2);
        return nullptr;
    }
    default:
        return nullptr;
    }
}

} // extern "C"
