// Menus: the menu bar of a frame, popup menus and their submenus. Each open
// submenu is a window of its own on the desktop; the chain of open windows
// starts at the menu bar or the popup (the root) and ends at the window that
// has the focus and the mouse capture.
#include <algorithm>
#include <vector>

#include "../display/display.h"
#include "controls.h"

namespace ctl {
namespace {

// Items and nodes refer to each other; the shared_ptr in MenuItem needs no more than this
// declaration.
struct MenuNode;

struct MenuItem {
    USHORT id = 0;
    std::string text;
    USHORT style = 0;
    USHORT attr = 0;
    // An open submenu window holds this same node, not a copy, so a text or attribute changed
    // through either window is changed for both and outlasts the submenu window.
    std::shared_ptr<MenuNode> sub;
};

struct MenuNode {
    std::vector<MenuItem> items;
};

// State of one menu window: the bar, a popup or an open submenu. child and parentMenu link the
// open windows into a chain. Session data such as inMode and prevFocus is kept in the root, which
// rootOf finds.
struct MenuData {
    std::shared_ptr<MenuNode> node;
    bool bar = false;
    // Index into node->items, or -1 for no highlight. The rectangles from layout use the same
    // indexes.
    int hilite = -1;
    bool inMode = false;  // the root: a menu session is running
    HWND child = 0;       // the open submenu window
    HWND parentMenu = 0;  // the window this submenu opened from (0: the root)
    HWND prevFocus = 0;   // the root: focus before the session
    ULONG popupFlags = 0; // the root popup: the PU_* options
    bool popup = false;   // the root is showing as a popup
    HWND homeParent = 0;  // the root popup: its parent before it popped up
};

WindowData<MenuData> gMenus;

// Pixels kept free beside the texts: kBarPad on both sides of a bar item, kLeftPad for the tick
// and kRightPad for the submenu arrow of a popup item.
constexpr LONG kBarPad = 8;
constexpr LONG kLeftPad = 20;
constexpr LONG kRightPad = 22;
constexpr LONG kSeparatorHeight = 8;

// Copies a template into nodes, one call per submenu, so the template is not needed afterwards.
// The result is not null even without a template, and the other functions rely on that when they
// use node->items. The depth limit stops the descent into a template that refers to itself.
std::shared_ptr<MenuNode> buildNode(const MENUTEMPLATE* tpl, int depth) {
    auto node = std::make_shared<MenuNode>();
    if (!tpl || depth > 16)
        return node;
    for (ULONG i = 0; i < tpl->cItems && i < 1024; ++i) {
        const MENUTEMPLATEITEM& t = tpl->aItems[i];
        MenuItem item;
        item.id = t.id;
        item.text = t.pszText ? t.pszText : "";
        item.style = t.afStyle;
        item.attr = t.afAttribute;
        if ((t.afStyle & MIS_SUBMENU) && t.pSubmenu)
            item.sub = buildNode(t.pSubmenu, depth + 1);
        node->items.push_back(std::move(item));
    }
    return node;
}

// The items of this level are searched before the submenus, so an id found here wins over the same
// id further down. MID_SEPARATOR is not a usable id and finds nothing. The pointer returned points
// into the items vector and is valid only while that vector keeps its elements in place.
MenuItem* findItem(MenuNode* node, USHORT id, bool deep, MenuNode** where = nullptr) {
    if (!node)
        return nullptr;
    for (auto& item : node->items) {
        if (item.id == id && id != MID_SEPARATOR) {
            if (where)
                *where = node;
            return &item;
        }
    }
    if (deep)
        for (auto& item : node->items)
            if (item.sub)
                if (MenuItem* found = findItem(item.sub.get(), id, true, where))
                    return found;
    return nullptr;
}

bool separator(const MenuItem& item) {
    return (item.style & MIS_SEPARATOR) || item.id == MID_SEPARATOR;
}

// Follows parentMenu up to the bar or popup that holds the session data. The guard ends the walk
// after 32 steps, even if the links formed a ring.
HWND rootOf(HWND hwnd) {
    for (int guard = 0; guard < 32; ++guard) {
        auto d = gMenus.get(hwnd);
        if (!d || !d->parentMenu)
            return hwnd;
        hwnd = d->parentMenu;
    }
    return hwnd;
}

// Where WM_COMMAND, WM_INITMENU and WM_MENUEND go.
HWND ownerOf(HWND hwnd) {
    return WinQueryWindow(rootOf(hwnd), QW_OWNER);
}

// Item rectangles in the window's coordinates.
std::vector<RECTL> layout(HWND hwnd, const MenuData& d) {
    // One rectangle per item, separators included, so that an index means the same here and in
    // node->items. Row heights and the margins of 3 must match popupSize, or the last items would
    // fall outside the window.
    std::vector<RECTL> rects;
    RECTL r = clientRect(hwnd);
    HPS hps = WinGetPS(hwnd);
    LONG th = textHeight(hps);
    if (d.bar) {
        LONG x = 4;
        for (auto& item : d.node->items) {
            LONG w = separator(item) ? 6 : textWidth(hps, plainText(item.text)) + 2 * kBarPad;
            rects.push_back(RECTL{x, 1, x + w, r.yTop});
            x += w;
        }
    } else {
        LONG y = r.yTop - 3;
        for (auto& item : d.node->items) {
            LONG h = separator(item) ? kSeparatorHeight : th + 6;
            rects.push_back(RECTL{3, y - h, r.xRight - 3, y});
            y -= h;
        }
    }
    WinReleasePS(hps);
    return rects;
}

// The 6 in both directions stands for the two margins of 3 in layout. With a text height of 16,
// three items and one separator give 6 + 3 * 22 + 8 = 80. Labels and hints are measured apart, so
// the hint column clears the longest label by 24 pixels.
SIZEL popupSize(HWND hwnd, const MenuNode& node) {
    HPS hps = WinGetPS(hwnd);
    LONG th = textHeight(hps);
    LONG textW = 0, hintW = 0, h = 6;
    for (auto& item : node.items) {
        if (separator(item)) {
            h += kSeparatorHeight;
            continue;
        }
        std::string hint;
        std::string text = plainText(item.text, &hint);
        textW = std::max(textW, textWidth(hps, text));
        hintW = std::max(hintW, textWidth(hps, hint));
        h += th + 6;
    }
    WinReleasePS(hps);
    return SIZEL{kLeftPad + textW + (hintW ? hintW + 24 : 0) + kRightPad + 6, h};
}

// A rectangle excludes its right and upper edges, so a point on a shared border belongs to one
// item only. Separators are reported like other items, and choose turns them down later; -1 means
// the margin or free space.
int itemAt(HWND hwnd, const MenuData& d, LONG x, LONG y) {
    auto rects = layout(hwnd, d);
    for (size_t i = 0; i < rects.size(); ++i)
        if (x >= rects[i].xLeft && x < rects[i].xRight && y >= rects[i].yBottom && y < rects[i].yTop)
            return static_cast<int>(i);
    return -1;
}

void invalidate(HWND hwnd) {
    WinInvalidateRect(hwnd, nullptr, FALSE);
}

void drawCheck(HPS hps, LONG x, LONG y, LONG color) {
    // A tick: a short stroke down to the right, then a long one up.
    for (int i = 0; i < 3; ++i)
        fill(hps, x + i, y + 3 - i, x + i + 1, y + 5 - i, color);
    for (int i = 0; i < 6; ++i)
        fill(hps, x + 3 + i, y + 1 + i, x + 4 + i, y + 3 + i, color);
}

// Columns of 7, 5, 3 and 1 pixels form a triangle that points right.
void drawArrow(HPS hps, LONG x, LONG yMid, LONG color) {
    for (int i = 0; i < 4; ++i)
        fill(hps, x + i, yMid - 3 + i, x + i, yMid + 3 - i, color);
}

void paintMenu(HWND hwnd) {
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    auto d = gMenus.get(hwnd);
    RECTL r = clientRect(hwnd);
    if (d && r.xRight > 0 && r.yTop > 0 && windowId(hwnd) == FID_SYSMENU) {
        // The system menu's button: a bar in a raised square.
        fill(hps, 0, 0, r.xRight - 1, r.yTop - 1, kFace);
        bevel(hps, 0, 0, r.xRight - 1, r.yTop - 1, true);
        fill(hps, 5, r.yTop / 2 - 1, r.xRight - 6, r.yTop / 2, kText);
    } else if (d && r.xRight > 0 && r.yTop > 0) {
        fill(hps, 0, 0, r.xRight - 1, r.yTop - 1, kFace);
        if (d->bar)
            fill(hps, 0, 0, r.xRight - 1, 0, kShadow);
        else
            bevel(hps, 0, 0, r.xRight - 1, r.yTop - 1, true, 2);
        auto rects = layout(hwnd, *d);
        for (size_t i = 0; i < rects.size(); ++i) {
            const MenuItem& item = d->node->items[i];
            RECTL ir = rects[i];
            if (separator(item)) {
                if (!d->bar) {
                    LONG ym = (ir.yBottom + ir.yTop) / 2;
                    fill(hps, ir.xLeft + 2, ym, ir.xRight - 3, ym, kShadow);
                    fill(hps, ir.xLeft + 2, ym - 1, ir.xRight - 3, ym - 1, kLight);
                }
                continue;
            }
            // A popup shows its highlight at once, but the bar shows it only during a session or
            // while a submenu is open.
            bool hot = static_cast<int>(i) == d->hilite && (d->inMode || !d->bar || d->child);
            bool disabled = item.attr & MIA_DISABLED;
            LONG color = disabled ? kDisabledText : kText;
            if (hot) {
                fill(hps, ir.xLeft, ir.yBottom, ir.xRight - 1, ir.yTop - 1, kSelection);
                color = disabled ? CLR_PALEGRAY : CLR_WHITE;
            }
            std::string hint;
            std::string label = item.text;
            // The hint behind the tab is drawn right-aligned in a popup and left out on the bar.
            // The label is otherwise passed on unaltered, because DT_MNEMONIC leaves the mnemonic
            // to drawText.
            if (auto tab = label.find('\t'); tab != std::string::npos) {
                hint = label.substr(tab + 1);
                label.resize(tab);
            }
            if (d->bar) {
                drawText(hps, label, ir, color, DT_CENTER | DT_VCENTER | DT_MNEMONIC);
                continue;
            }
            if (item.attr & MIA_CHECKED)
                drawCheck(hps, ir.xLeft + 5, (ir.yBottom + ir.yTop) / 2 - 4, color);
            RECTL tr{ir.xLeft + kLeftPad, ir.yBottom, ir.xRight - kRightPad, ir.yTop};
            drawText(hps, label, tr, color, DT_LEFT | DT_VCENTER | DT_MNEMONIC);
            if (!hint.empty())
                drawText(hps, hint, tr, color, DT_RIGHT | DT_VCENTER);
            if (item.sub)
                drawArrow(hps, ir.xRight - 12, (ir.yBottom + ir.yTop) / 2, color);
        }
    }
    WinEndPaint(hps);
}

// Closes the windows opened below hwnd, deepest first, and leaves hwnd itself open. child is
// cleared before the window is destroyed, so that its WM_DESTROY finds no link left to undo.
void closeSubs(HWND hwnd) {
    auto d = gMenus.get(hwnd);
    if (!d || !d->child)
        return;
    HWND sub = d->child;
    closeSubs(sub);
    d->child = 0;
    WinDestroyWindow(sub);
    invalidate(hwnd);
}

// Ends the whole session from whichever window of the chain is given. chosen must not point into a
// node's own items: windows are destroyed and the owner's handlers run before it is last read,
// which is why choose passes a copy.
void endMenu(HWND any, const MenuItem* chosen, bool byMouse) {
    HWND root = rootOf(any);
    auto d = gMenus.get(root);
    if (!d)
        return;
    bool wasInMode = d->inMode;
    closeSubs(root);
    d->inMode = false;
    d->hilite = -1;
    HWND prevFocus = d->prevFocus;
    d->prevFocus = 0;
    if (WinQueryCapture(HWND_DESKTOP))
        WinSetCapture(HWND_DESKTOP, 0);
    if (d->popup) {
        d->popup = false;
        WinShowWindow(root, FALSE);
        // Back under its own parent, so that it is destroyed with it.
        if (d->homeParent && WinIsWindow(0, d->homeParent))
            WinSetParent(root, d->homeParent, FALSE);
        d->homeParent = 0;
    }
    invalidate(root);
    if (prevFocus && WinIsWindow(0, prevFocus))
        WinSetFocus(HWND_DESKTOP, prevFocus);
    HWND owner = WinQueryWindow(root, QW_OWNER);
    // WM_MENUEND goes out only if a session was running, so a call on an idle menu reports
    // nothing.
    if (owner && wasInMode)
        WinSendMsg(owner, WM_MENUEND, MPFROMSHORT(windowId(root)), MPFROMHWND(root));
    if (owner && chosen) {
        ULONG msg = (chosen->style & MIS_SYSCOMMAND) ? WM_SYSCOMMAND
                    : (chosen->style & MIS_HELP)     ? WM_HELP
                                                     : WM_COMMAND;
        // The command is posted, so the owner handles it after the menu has closed and the focus
        // is back. WM_MENUEND was sent directly and therefore comes first.
        WinPostMsg(owner, msg, MPFROMSHORT(chosen->id), MPFROM2SHORT(CMDSRC_MENU, byMouse ? TRUE : FALSE));
    }
}

// An unchanged index does nothing, so moving the mouse within one item does not repeat
// WM_MENUSELECT. Clearing the highlight with -1 sends no message.
void setHilite(HWND hwnd, int index) {
    auto d = gMenus.get(hwnd);
    if (!d || d->hilite == index)
        return;
    d->hilite = index;
    invalidate(hwnd);
    if (index >= 0 && index < static_cast<int>(d->node->items.size()))
        if (HWND owner = ownerOf(hwnd))
            WinSendMsg(owner, WM_MENUSELECT, MPFROM2SHORT(d->node->items[index].id, FALSE), MPFROMHWND(hwnd));
}

// Finds the next item in direction dir that is no separator, wrapping at the ends; disabled items
// are not skipped. With 4 items, forward from 3 gives (3 + 1 + 4) % 4 = 0 and backward from 0
// gives 3; adding n keeps the remainder from going negative. A negative from starts at the first
// or last item, depending on dir. Without a usable item the result is -1.
int step(const MenuData& d, int from, int dir) {
    int n = static_cast<int>(d.node->items.size());
    if (n == 0)
        return -1;
    int i = from;
    for (int k = 0; k < n; ++k) {
        i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
        if (!separator(d.node->items[i]))
            return i;
    }
    return -1;
}

// Opens the submenu of item index of hwnd; the new window takes the focus
// and the capture. With selectFirst its first item is highlighted.
void openSub(HWND hwnd, int index, bool selectFirst) {
    auto d = gMenus.get(hwnd);
    if (!d || index < 0 || index >= static_cast<int>(d->node->items.size()))
        return;
    MenuItem& item = d->node->items[index];
    if (d->child) {
        auto cd = gMenus.get(d->child);
        if (cd && cd->node == item.sub)
            return;
        closeSubs(hwnd);
    }
    setHilite(hwnd, index);
    if (!item.sub || (item.attr & MIA_DISABLED))
        return;
    HWND sub = WinCreateWindow(HWND_DESKTOP, WC_MENU, "", WS_SAVEBITS, 0, 0, 0, 0, hwnd, HWND_TOP, item.id,
                               nullptr, nullptr);
    if (!sub)
        return;
    auto sd = gMenus.get(sub);
    sd->node = item.sub;
    sd->parentMenu = hwnd;
    sd->hilite = -1;
    d->child = sub;
    if (HWND owner = ownerOf(hwnd))
        WinSendMsg(owner, WM_INITMENU, MPFROMSHORT(item.id), MPFROMHWND(sub));
    if (!gMenus.get(sub))
        return; // the owner ended the menu
    SIZEL size = popupSize(sub, *sd->node);
    auto rects = layout(hwnd, *d);
    RECTL ir = rects[index];
    POINTL p;
    if (d->bar)
        p = POINTL{ir.xLeft, ir.yBottom};
    else
        p = POINTL{ir.xRight - 2, ir.yTop + 3};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    // On the screen, which in a real window reaches past the desktop.
    const RECTL screen = pm::popupArea();
    LONG x = std::clamp<LONG>(p.x, screen.xLeft, std::max<LONG>(screen.xLeft, screen.xRight - size.cx));
    LONG y = std::max<LONG>(screen.yBottom, p.y - size.cy);
    pm::placePopup(sub, RECTL{x, y, x + size.cx, y + size.cy});
    WinSetWindowPos(sub, HWND_TOP, x, y, size.cx, size.cy, SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_SHOW);
    if (selectFirst)
        setHilite(sub, step(*sd, -1, 1));
    WinSetFocus(HWND_DESKTOP, sub);
    WinSetCapture(HWND_DESKTOP, sub);
}

void startMode(HWND root, int index, bool openIt, bool selectFirst) {
    auto d = gMenus.get(root);
    if (!d)
        return;
    // A call during a running session skips this block, so the focus to restore is not
    // overwritten. Popups get their WM_INITMENU from WinPopupMenu, hence the test for the bar.
    if (!d->inMode) {
        d->inMode = true;
        HWND focus = WinQueryFocus(HWND_DESKTOP);
        d->prevFocus = focus == root ? 0 : focus;
        if (HWND owner = WinQueryWindow(root, QW_OWNER); owner && d->bar)
            WinSendMsg(owner, WM_INITMENU, MPFROMSHORT(windowId(root)), MPFROMHWND(root));
    }
    // These come before openSub, which hands both on to the submenu; in the other order the root
    // would take them back.
    WinSetFocus(HWND_DESKTOP, root);
    WinSetCapture(HWND_DESKTOP, root);
    // A negative index leaves the choice open: the present highlight is kept, else the first item
    // that is no separator is taken.
    if (index < 0)
        index = d->hilite >= 0 ? d->hilite : step(*d, -1, 1);
    if (openIt)
        openSub(root, index, selectFirst);
    else
        setHilite(root, index);
    invalidate(root);
}

// Chooses item index of hwnd: opens its submenu or ends the menu with it.
void choose(HWND hwnd, int index, bool byMouse) {
    auto d = gMenus.get(hwnd);
    if (!d || index < 0 || index >= static_cast<int>(d->node->items.size()))
        return;
    // A copy, because endMenu closes windows and runs the owner's handlers before it has finished
    // with the item.
    const MenuItem item = d->node->items[index];
    if (separator(item) || (item.attr & MIA_DISABLED) || (item.style & MIS_STATIC))
        return;
    if (item.sub) {
        // From the keyboard the submenu opens with its first item highlighted; with the mouse it
        // has no highlight until the pointer reaches an item.
        openSub(hwnd, index, !byMouse);
        return;
    }
    endMenu(hwnd, &item, byMouse);
}

// Handles a key for the window that received it. Keys without a meaning here count as handled too,
// so the result is false only when the window has no data.
bool handleKey(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    auto d = gMenus.get(hwnd);
    if (!d)
        return false;
    USHORT fs = keyFlags(mp1);
    if (fs & KC_KEYUP)
        return true;
    HWND root = rootOf(hwnd);
    auto rd = gMenus.get(root);
    bool barRoot = rd && rd->bar;
    if (fs & KC_VIRTUALKEY) {
        switch (keyVirtual(mp2)) {
        case VK_ESC:
            if (d->parentMenu) {
                // Closing the parent's submenus destroys hwnd and its data, so the parent handle
                // is saved first. Focus and capture then go back one level.
                HWND parent = d->parentMenu;
                closeSubs(parent);
                WinSetFocus(HWND_DESKTOP, parent);
                WinSetCapture(HWND_DESKTOP, parent);
            } else {
                endMenu(hwnd, nullptr, false);
            }
            return true;
        case VK_F10:
            endMenu(hwnd, nullptr, false);
            return true;
        case VK_UP:
        case VK_DOWN:
            if (d->bar)
                openSub(hwnd, d->hilite, true);
            else
                setHilite(hwnd, step(*d, d->hilite, keyVirtual(mp2) == VK_DOWN ? 1 : -1));
            return true;
        case VK_LEFT:
        case VK_RIGHT: {
            int dir = keyVirtual(mp2) == VK_RIGHT ? 1 : -1;
            if (d->bar) {
                setHilite(hwnd, step(*d, d->hilite, dir));
                return true;
            }
            if (dir > 0 && d->hilite >= 0 && d->node->items[d->hilite].sub) {
                openSub(hwnd, d->hilite, true);
                return true;
            }
            // Left closes one level only between popups. Directly under the bar it goes on to the
            // neighbouring bar item further down, as Right does on an item without a submenu.
            if (dir < 0 && d->parentMenu && !gMenus.get(d->parentMenu)->bar) {
                HWND parent = d->parentMenu;
                closeSubs(parent);
                WinSetFocus(HWND_DESKTOP, parent);
                WinSetCapture(HWND_DESKTOP, parent);
                return true;
            }
            if (barRoot) {
                int next = step(*rd, rd->hilite, dir);
                closeSubs(root);
                openSub(root, next, true);
            }
            return true;
        }
        case VK_ENTER:
        case VK_NEWLINE:
            choose(hwnd, d->hilite, false);
            return true;
        default:
            break;
        }
    }
    // The first item with the mnemonic is taken. A disabled one gets the highlight but nothing
    // more, because choose turns it down.
    if ((fs & KC_CHAR) && keyChar(mp2) > ' ' && keyChar(mp2) < 128) {
        char c = static_cast<char>(std::tolower(keyChar(mp2)));
        for (size_t i = 0; i < d->node->items.size(); ++i)
            if (!separator(d->node->items[i]) && mnemonicOf(d->node->items[i].text) == c) {
                setHilite(hwnd, static_cast<int>(i));
                choose(hwnd, static_cast<int>(i), false);
                return true;
            }
    }
    return true;
}

// Mouse input while a session runs: the point is found among the open
// windows of the chain, deepest first.
void handleMouse(HWND hwnd, ULONG msg, MPARAM mp1) {
    HWND root = rootOf(hwnd);
    auto rd = gMenus.get(root);
    if (!rd)
        return;
    POINTL p{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
    // With the capture set, the coordinates belong to the capturing window and not to the one
    // under the pointer, so the point is compared by way of desktop coordinates.
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    std::vector<HWND> chain;
    for (HWND h = root; h; h = gMenus.get(h) ? gMenus.get(h)->child : 0)
        chain.push_back(h);
    HWND target = 0;
    int index = -1;
    // A submenu overlaps its parent, so the deepest window has to be tested first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        POINTL q = p;
        WinMapWindowPoints(HWND_DESKTOP, *it, &q, 1);
        RECTL r = clientRect(*it);
        if (WinIsWindowVisible(*it) && q.x >= 0 && q.y >= 0 && q.x < r.xRight && q.y < r.yTop) {
            target = *it;
            index = itemAt(*it, *gMenus.get(*it), q.x, q.y);
            break;
        }
    }
    bool inSession = rd->inMode || rd->popup;
    if (!target) {
        // Only a press outside the open windows ends the session. Moves and releases there are
        // ignored, so a drag may leave the menu and come back.
        if (inSession && (msg == WM_BUTTON1DOWN || msg == WM_BUTTON2DOWN || msg == WM_BUTTON3DOWN))
            endMenu(root, nullptr, true);
        return;
    }
    auto td = gMenus.get(target);
    switch (msg) {
    case WM_MOUSEMOVE:
        if (!inSession || index < 0)
            return;
        if (td->bar) {
            // Moving along the bar switches submenus only while one is open.
            if (rd->child && index != td->hilite)
                openSub(target, index, false);
        } else if (index != td->hilite) {
            // Submenus open below the target belong to the item highlighted before. One of them
            // may have held the focus and the capture, so both are brought back here.
            closeSubs(target);
            setHilite(target, index);
            WinSetCapture(HWND_DESKTOP, target);
            WinSetFocus(HWND_DESKTOP, target);
        }
        return;
    case WM_BUTTON1DOWN:
        if (td->bar) {
            if (index < 0)
                return;
            // A second press on the bar item whose submenu is open closes the menu.
            if (rd->inMode && rd->child && index == td->hilite) {
                endMenu(root, nullptr, true);
                return;
            }
            startMode(root, index, true, false);
        } else if (index >= 0) {
            setHilite(target, index);
        }
        return;
    case WM_BUTTON1UP:
    case WM_BUTTON2UP:
        // Releasing button 2 chooses an item only if the popup was opened with PU_MOUSEBUTTON2.
        if (msg == WM_BUTTON2UP && !(rd->popupFlags & PU_MOUSEBUTTON2))
            return;
        // Popup items are chosen on release, so pressing on the bar, dragging into the submenu and
        // letting go picks an item in one movement.
        if (!td->bar && index >= 0 && inSession)
            choose(target, index, true);
        return;
    default:
        return;
    }
}

} // namespace

MRESULT EXPENTRY menuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: {
        auto d = gMenus.make(hwnd);
        d->node = buildNode(static_cast<const MENUTEMPLATE*>(PVOIDFROMMP(mp1)), 0);
        d->bar = windowId(hwnd) == FID_MENU;
        return nullptr;
    }
    case WM_DESTROY: {
        auto d = gMenus.get(hwnd);
        if (d && d->child) {
            HWND sub = d->child;
            d->child = 0;
            WinDestroyWindow(sub);
        }
        if (d && d->parentMenu)
            if (auto pd = gMenus.get(d->parentMenu); pd && pd->child == hwnd)
                pd->child = 0;
        if (WinQueryCapture(HWND_DESKTOP) == hwnd)
            WinSetCapture(HWND_DESKTOP, 0);
        gMenus.drop(hwnd);
        return nullptr;
    }
    case WM_PAINT:
        paintMenu(hwnd);
        return nullptr;
    case WM_CHAR:
        return MRFROMLONG(handleKey(hwnd, mp1, mp2));
    case WM_BUTTON1DOWN:
        // The system menu's button of a frame whose system menu has no
        // items closes the frame, as that menu's Close item would.
        if (windowId(hwnd) == FID_SYSMENU) {
            auto d = gMenus.get(hwnd);
            if (d && d->node->items.empty()) {
                WinPostMsg(WinQueryWindow(hwnd, QW_PARENT), WM_CLOSE, MPVOID, MPVOID);
                return MRFROMLONG(TRUE);
            }
        }
        handleMouse(hwnd, msg, mp1);
        return MRFROMLONG(TRUE);
    case WM_MOUSEMOVE:
    case WM_BUTTON1UP:
    case WM_BUTTON2DOWN:
    case WM_BUTTON2UP:
    case WM_BUTTON3DOWN:
        handleMouse(hwnd, msg, mp1);
        return MRFROMLONG(TRUE);
    case MM_STARTMENUMODE: {
        auto d = gMenus.get(hwnd);
        if (!d)
            return nullptr;
        startMode(hwnd, -1, SHORT1FROMMP(mp1) != 0, true);
        return MRFROMLONG(TRUE);
    }
    case MM_ENDMENUMODE:
        endMenu(hwnd, nullptr, false);
        return MRFROMLONG(TRUE);
    case MM_QUERYITEMCOUNT: {
        auto d = gMenus.get(hwnd);
        return MRFROMSHORT(d ? static_cast<USHORT>(d->node->items.size()) : 0);
    }
    case MM_ISITEMVALID: {
        auto d = gMenus.get(hwnd);
        MenuItem* item = d ? findItem(d->node.get(), SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0) : nullptr;
        return MRFROMLONG(item && !(item->attr & MIA_DISABLED));
    }
    case MM_QUERYITEMATTR: {
        auto d = gMenus.get(hwnd);
        MenuItem* item = d ? findItem(d->node.get(), SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0) : nullptr;
        return MRFROMSHORT(item ? static_cast<USHORT>(item->attr & SHORT1FROMMP(mp2)) : 0);
    }
    case MM_SETITEMATTR: {
        auto d = gMenus.get(hwnd);
        MenuItem* item = d ? findItem(d->node.get(), SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0) : nullptr;
        if (!item)
            return MRFROMLONG(FALSE);
        USHORT mask = SHORT1FROMMP(mp2), value = SHORT2FROMMP(mp2);
        item->attr = static_cast<USHORT>((item->attr & ~mask) | (value & mask));
        for (HWND h = hwnd; h; h = gMenus.get(h) ? gMenus.get(h)->child : 0)
            invalidate(h);
        return MRFROMLONG(TRUE);
    }
    case MM_QUERYITEMTEXT: {
        auto d = gMenus.get(hwnd);
        MenuItem* item = d ? findItem(d->node.get(), SHORT1FROMMP(mp1), true) : nullptr;
        LONG cch = SHORT2FROMMP(mp1);
        PSZ buf = static_cast<PSZ>(PVOIDFROMMP(mp2));
        if (!buf || cch <= 0)
            return MRFROMLONG(0);
        buf[0] = 0;
        if (!item)
            return MRFROMLONG(0);
        size_t n = std::min<size_t>(item->text.size(), static_cast<size_t>(cch - 1));
        item->text.copy(buf, n);
        buf[n] = 0;
        return MRFROMLONG(n);
    }
    case MM_QUERYITEMTEXTLENGTH: {
        auto d = gMenus.get(hwnd);
        MenuItem* item = d ? findItem(d->node.get(), SHORT1FROMMP(mp1), true) : nullptr;
        return MRFROMLONG(item ? item->text.size() : 0);
    }
    case MM_SETITEMTEXT: {
        auto d = gMenus.get(hwnd);
        MenuItem* item = d ? findItem(d->node.get(), SHORT1FROMMP(mp1), true) : nullptr;
        if (!item)
            return MRFROMLONG(FALSE);
        item->text = mp2 ? static_cast<PCSZ>(PVOIDFROMMP(mp2)) : "";
        invalidate(hwnd);
        return MRFROMLONG(TRUE);
    }
    case MM_ITEMIDFROMPOSITION: {
        auto d = gMenus.get(hwnd);
        SHORT pos = static_cast<SHORT>(SHORT1FROMMP(mp1));
        if (!d || pos < 0 || pos >= static_cast<SHORT>(d->node->items.size()))
            return MRFROMSHORT(static_cast<USHORT>(MID_ERROR));
        return MRFROMSHORT(d->node->items[pos].id);
    }
    case MM_ITEMPOSITIONFROMID: {
        auto d = gMenus.get(hwnd);
        for (size_t i = 0; d && i < d->node->items.size(); ++i)
            if (d->node->items[i].id == SHORT1FROMMP(mp1))
                return MRFROMSHORT(static_cast<USHORT>(i));
        return MRFROMSHORT(static_cast<USHORT>(MIT_NONE));
    }
    case MM_SELECTITEM: {
        auto d = gMenus.get(hwnd);
        for (size_t i = 0; d && i < d->node->items.size(); ++i)
            if (d->node->items[i].id == SHORT1FROMMP(mp1)) {
                setHilite(hwnd, static_cast<int>(i));
                return MRFROMLONG(TRUE);
            }
        return MRFROMLONG(FALSE);
    }
    case MM_QUERYSELITEMID: {
        auto d = gMenus.get(hwnd);
        if (!d || d->hilite < 0)
            return MRFROMSHORT(static_cast<USHORT>(MIT_NONE));
        return MRFROMSHORT(d->node->items[d->hilite].id);
    }
    case MM_QUERYITEMRECT: {
        // mp1 = (item id, unused), mp2 = PRECTL in the menu window.
        auto d = gMenus.get(hwnd);
        PRECTL out = static_cast<PRECTL>(PVOIDFROMMP(mp2));
        if (!d || !out)
            return MRFROMLONG(FALSE);
        auto rects = layout(hwnd, *d);
        for (size_t i = 0; i < rects.size(); ++i)
            if (d->node->items[i].id == SHORT1FROMMP(mp1)) {
                *out = rects[i];
                return MRFROMLONG(TRUE);
            }
        return MRFROMLONG(FALSE);
    }
    case WM_SETFOCUS:
        invalidate(hwnd);
        return nullptr;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace ctl

using namespace ctl;

extern "C" BOOL APIENTRY WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y,
                                      LONG idItem, ULONG fs) {
    auto d = gMenus.get(hwndMenu);
    if (!d || d->bar)
        return FALSE;
    if (d->inMode || d->popup)
        endMenu(hwndMenu, nullptr, false);
    POINTL p{x, y};
    WinMapWindowPoints(hwndParent ? hwndParent : HWND_DESKTOP, HWND_DESKTOP, &p, 1);
    // While it shows, the popup lies on the desktop above every window.
    HWND parent = WinQueryWindow(hwndMenu, QW_PARENT);
    d->homeParent = parent != HWND_DESKTOP ? parent : 0;
    if (parent != HWND_DESKTOP)
        WinSetParent(hwndMenu, HWND_DESKTOP, FALSE);
    if (hwndOwner)
        WinSetOwner(hwndMenu, hwndOwner);
    SIZEL size = popupSize(hwndMenu, *d->node);
    // The screen, which in a real window reaches past the desktop (the
    // window) on every side: a popup may open there, in a window of its own.
    const RECTL screen = pm::popupArea();
    // The popup opens below and to the right of the point. Constrained, it
    // stays wholly on the desktop: where it does not fit below the point it
    // opens above it, where it does not fit on the right it opens on the
    // left. One that fits on neither side is pushed back from the bottom or
    // right edge only as far as needed, so that its first items stay near
    // the point instead of jumping to the top of the desktop.
    LONG left = p.x, bottom = p.y - size.cy;
    if (fs & PU_HCONSTRAIN) {
        if (p.x + size.cx > screen.xRight && p.x - size.cx >= screen.xLeft)
            left = p.x - size.cx;
        left = std::clamp<LONG>(left, screen.xLeft, std::max<LONG>(screen.xLeft, screen.xRight - size.cx));
    }
    if (fs & PU_VCONSTRAIN) {
        if (bottom < screen.yBottom && p.y + size.cy <= screen.yTop)
            bottom = p.y;
        bottom =
            std::clamp<LONG>(bottom, screen.yBottom, std::max<LONG>(screen.yBottom, screen.yTop - size.cy));
    }
    pm::placePopup(hwndMenu, RECTL{left, bottom, left + size.cx, bottom + size.cy});
    d->popup = true;
    d->popupFlags = fs;
    d->inMode = true;
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    d->prevFocus = focus == hwndMenu ? 0 : focus;
    d->hilite = -1;
    if (hwndOwner)
        WinSendMsg(hwndOwner, WM_INITMENU, MPFROMSHORT(windowId(hwndMenu)), MPFROMHWND(hwndMenu));
    WinSetWindowPos(hwndMenu, HWND_TOP, left, bottom, size.cx, size.cy,
                    SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_SHOW);
    if (idItem)
        for (size_t i = 0; i < d->node->items.size(); ++i)
            if (d->node->items[i].id == idItem)
                d->hilite = static_cast<int>(i);
    if (d->hilite < 0 && (fs & PU_KEYBOARD))
        d->hilite = -1;
    WinSetFocus(HWND_DESKTOP, hwndMenu);
    WinSetCapture(HWND_DESKTOP, hwndMenu);
    return TRUE;
}
