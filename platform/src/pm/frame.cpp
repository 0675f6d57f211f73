// The standard frame and its controls, accelerator tables and string
// resources, and the scroll bar control. The menu control is in controls/.
#include <algorithm>
#include <cstring>
#include <string>

#include "../controls/controls.h"
#include "os2/bsedos.h"
#include "os2/pmgpi.h"
#include "os2/restypes.h"
#include "state.h"
#include <cctype>

namespace pm {
namespace {

// Also the width of the system menu, which makes it a square at the left of the title bar.
constexpr LONG kTitleHeight = 20;
constexpr LONG kMenuHeight = 20;
// Thickness of a scroll bar and also the length of the arrow box at each end of it.
constexpr LONG kScrollSize = 16;

// The widest border wins when several flags are set. computeLayout insets by this width on all
// four sides.
LONG borderWidth(ULONG flags) {
    if (flags & FCF_SIZEBORDER)
        return 4;
    if (flags & FCF_DLGBORDER)
        return 3;
    if (flags & FCF_BORDER)
        return 1;
    return 0;
}

HWND child(HWND frame, ULONG id) {
    return WinWindowFromID(frame, id);
}

ULONG frameFlags(HWND frame) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(frame);
    return w ? w->frameFlags : 0;
}

// The client rectangle that the frame's border and controls leave, and the
// places of the controls, for a frame of size cx x cy.
struct FrameLayout {
    // All in frame coordinates, with y growing upward. A control that is absent, or a menu that is
    // hidden, has an empty rectangle.
    RECTL client, title, sysmenu, menu, vscroll, hscroll;
};

// Cuts strips off r, and what remains is the client: title and menu from the top, then the scroll
// bars. A 300 x 200 frame with a size border and all controls gives title and system menu y 176 to
// 196, menu 156 to 176, horizontal bar y 4 to 20, vertical bar x 280 to 296 and client (4, 20) to
// (280, 156).
FrameLayout computeLayout(HWND frame, LONG cx, LONG cy) {
    ULONG fl = frameFlags(frame);
    FrameLayout l{};
    LONG b = borderWidth(fl);
    // The max and min calls here and below keep rectangles from turning inside out when the frame
    // is smaller than its border and controls.
    RECTL r{b, b, std::max(b, cx - b), std::max(b, cy - b)};
    bool hasSys = child(frame, FID_SYSMENU) != 0;
    if (child(frame, FID_TITLEBAR) || hasSys) {
        LONG top = r.yTop, bottom = std::max(r.yBottom, r.yTop - kTitleHeight);
        l.sysmenu =
            hasSys ? RECTL{r.xLeft, bottom, std::min(r.xRight, r.xLeft + kTitleHeight), top} : RECTL{};
        l.title = RECTL{hasSys ? l.sysmenu.xRight : r.xLeft, bottom, r.xRight, top};
        r.yTop = bottom;
    }
    // A hidden menu takes no space; its strip goes to the client.
    if (HWND m = child(frame, FID_MENU); m && WinIsWindowVisible(m)) {
        LONG bottom = std::max(r.yBottom, r.yTop - kMenuHeight);
        l.menu = RECTL{r.xLeft, bottom, r.xRight, r.yTop};
        r.yTop = bottom;
    }
    bool hasV = child(frame, FID_VERTSCROLL) != 0, hasH = child(frame, FID_HORZSCROLL) != 0;
    if (hasH) {
        LONG top = std::min(r.yTop, r.yBottom + kScrollSize);
        // The horizontal bar stops short of the vertical one, which leaves the corner where they
        // would meet uncovered. It must come first, because the vertical bar starts at the yBottom
        // it raises.
        l.hscroll = RECTL{r.xLeft, r.yBottom, std::max(r.xLeft, r.xRight - (hasV ? kScrollSize : 0)), top};
        r.yBottom = top;
    }
    if (hasV) {
        LONG left = std::max(r.xLeft, r.xRight - kScrollSize);
        l.vscroll = RECTL{left, r.yBottom, r.xRight, r.yTop};
        r.xRight = left;
    }
    l.client = r;
    return l;
}

// Moves and sizes without touching the stacking order. A null handle is skipped, so layoutFrame
// need not test for missing controls.
void place(HWND hwnd, const RECTL& r) {
    if (hwnd)
        WinSetWindowPos(hwnd, 0, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom,
                        SWP_MOVE | SWP_SIZE);
}

// Fits the child windows to the frame's present size. The rectangle starts at 0, so its right and
// top edges are used as width and height.
void layoutFrame(HWND frame) {
    RECTL fr;
    WinQueryWindowRect(frame, &fr);
    FrameLayout l = computeLayout(frame, fr.xRight, fr.yTop);
    place(child(frame, FID_SYSMENU), l.sysmenu);
    place(child(frame, FID_TITLEBAR), l.title);
    if (HWND m = child(frame, FID_MENU); m && WinIsWindowVisible(m))
        place(m, l.menu);
    place(child(frame, FID_HORZSCROLL), l.hscroll);
    place(child(frame, FID_VERTSCROLL), l.vscroll);
    place(child(frame, FID_CLIENT), l.client);
}

// Both corners belong to the box, which is why callers pass the right and top edges less one.
void box(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, LONG color, LONG control = DRO_OUTLINEFILL) {
    POINTL a{x0, y0}, b{x1, y1};
    GpiSetColor(hps, color);
    GpiMove(hps, &a);
    GpiBox(hps, control, &b, 0, 0);
}

MRESULT EXPENTRY frameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_SIZE:
    case WM_UPDATEFRAME:
    case WM_FORMATFRAME:
        layoutFrame(hwnd);
        return nullptr;
    case WM_PAINT: {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        WinQueryWindowRect(hwnd, &r);
        if (r.xRight > 0 && r.yTop > 0) {
            box(hps, 0, 0, r.xRight - 1, r.yTop - 1, CLR_PALEGRAY, DRO_FILL);
            if (borderWidth(frameFlags(hwnd)) > 0)
                box(hps, 0, 0, r.xRight - 1, r.yTop - 1, CLR_DARKGRAY, DRO_OUTLINE);
        }
        WinEndPaint(hps);
        // The client may ask the frame to erase what it has to repaint.
        if (HWND client = child(hwnd, FID_CLIENT)) {
            RECTL update;
            if (WinQueryUpdateRect(client, &update)) {
                HPS chps = WinGetPS(client);
                if (WinSendMsg(client, WM_ERASEBACKGROUND, MPFROMLONG(chps), MPFROMP(&update)))
                    WinFillRect(chps, &update, CLR_WHITE);
                WinReleasePS(chps);
            }
        }
        return nullptr;
    }
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_INITMENU:
    case WM_MENUSELECT:
    case WM_MENUEND:
    case WM_HELP:
        // The client answers first; when it leaves it (returns FALSE), the
        // help instance associated with the frame shows its panel.
        if (HWND client = child(hwnd, FID_CLIENT); client && WinSendMsg(client, msg, mp1, mp2))
            return MRFROMLONG(TRUE);
        return MRFROMLONG(ctl::helpForWindow(hwnd));
    case WM_CONTROL:
    case WM_CLOSE:
        // Frame controls report to the frame; the frame passes it on to the client.
        if (HWND client = child(hwnd, FID_CLIENT))
            return WinSendMsg(client, msg, mp1, mp2);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_ACTIVATE:
        if (HWND title = child(hwnd, FID_TITLEBAR))
            WinInvalidateRect(title, nullptr, FALSE);
        return nullptr;
    case WM_SETACCELTABLE: {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        if (w) {
            w->accel = static_cast<HACCEL>(LONGFROMMP(mp1));
            w->ownsAccel = false;
        }
        return MRFROMLONG(TRUE);
    }
    case WM_QUERYACCELTABLE: {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        return MRFROMLONG(w ? w->accel : 0);
    }
    case WM_DESTROY: {
        HACCEL owned = 0;
        {
            std::lock_guard lock(state().mutex);
            Window* w = findWindow(hwnd);
            if (w && w->ownsAccel)
                owned = w->accel;
        }
        if (owned)
            WinDestroyAccelTable(owned);
        return nullptr;
    }
    case WM_CHAR: {
        // F10 and Alt with a mnemonic start the menu bar.
        USHORT fs = SHORT1FROMMP(mp1);
        HWND menu = child(hwnd, FID_MENU);
        if ((fs & KC_VIRTUALKEY) && !(fs & KC_KEYUP) && SHORT2FROMMP(mp2) == VK_F1 &&
            !(fs & (KC_SHIFT | KC_CTRL | KC_ALT))) {
            // F1 asks for help: WM_HELP goes to the client through the frame.
            WinPostMsg(hwnd, WM_HELP, MPFROMSHORT(0), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
            return MRFROMLONG(TRUE);
        }
        // A key the frame has no use for goes on to the frame's owner, as
        // every window's default processing passes it on.
        auto passOn = [&]() -> MRESULT {
            HWND owner = WinQueryWindow(hwnd, QW_OWNER);
            if (owner && owner != HWND_DESKTOP && owner != hwnd)
                return WinSendMsg(owner, msg, mp1, mp2);
            return nullptr;
        };
        if (!menu || (fs & KC_KEYUP))
            return passOn();
        if ((fs & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_F10 && !(fs & (KC_SHIFT | KC_CTRL | KC_ALT))) {
            WinSendMsg(menu, MM_STARTMENUMODE, MPFROMSHORT(FALSE), MPVOID);
            return MRFROMLONG(TRUE);
        }
        if ((fs & KC_ALT) && (fs & KC_CHAR) && !(fs & KC_CTRL)) {
            char c = static_cast<char>(std::tolower(SHORT1FROMMP(mp2) & 0xFF));
            USHORT count = SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, MPVOID, MPVOID));
            for (USHORT i = 0; i < count; ++i) {
                USHORT id = SHORT1FROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), MPVOID));
                char text[256];
                WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof text), MPFROMP(text));
                if (ctl::mnemonicOf(text) == c) {
                    WinSendMsg(menu, MM_SELECTITEM, MPFROM2SHORT(id, FALSE), MPVOID);
                    WinSendMsg(menu, MM_STARTMENUMODE, MPFROMSHORT(TRUE), MPVOID);
                    return MRFROMLONG(TRUE);
                }
            }
        }
        return passOn();
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// A frame also counts as active when one of its parents below the desktop is the active window.
bool frameActive(HWND frame) {
    HWND active = WinQueryActiveWindow(HWND_DESKTOP);
    for (HWND h = frame; h && h != HWND_DESKTOP; h = WinQueryWindow(h, QW_PARENT))
        if (h == active)
            return true;
    return false;
}

MRESULT EXPENTRY titleBarProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // A drag belongs to the thread of the title bar being dragged.
    thread_local POINTL dragStart;
    thread_local HWND dragging = 0;
    switch (msg) {
    case WM_PAINT: {
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        HWND frame = WinQueryWindow(hwnd, QW_PARENT);
        bool active = frameActive(frame);
        if (r.xRight > 0 && r.yTop > 0) {
            box(hps, 0, 0, r.xRight - 1, r.yTop - 1, active ? CLR_DARKBLUE : CLR_DARKGRAY, DRO_FILL);
            char text[256];
            WinQueryWindowText(hwnd, sizeof text, text);
            RECTL tr{4, 0, r.xRight - 4, r.yTop};
            WinDrawText(hps, -1, text, &tr, CLR_WHITE, 0, DT_CENTER | DT_VCENTER);
        }
        WinEndPaint(hps);
        return nullptr;
    }
    case WM_BUTTON1DOWN:
        // Dragging the title bar moves the frame.
        WinQueryPointerPos(HWND_DESKTOP, &dragStart);
        dragging = hwnd;
        // The capture keeps the moves coming to this bar when the pointer runs ahead of it.
        WinSetCapture(HWND_DESKTOP, hwnd);
        WinSetActiveWindow(HWND_DESKTOP, WinQueryWindow(hwnd, QW_PARENT));
        return MRFROMLONG(TRUE);
    case WM_MOUSEMOVE:
        if (dragging == hwnd) {
            POINTL now;
            // The position is taken relative to the desktop, since coordinates within the bar
            // would shift with every move of the frame.
            WinQueryPointerPos(HWND_DESKTOP, &now);
            HWND frame = WinQueryWindow(hwnd, QW_PARENT);
            SWP swp;
            WinQueryWindowPos(frame, &swp);
            if (now.x != dragStart.x || now.y != dragStart.y)
                WinSetWindowPos(frame, 0, swp.x + now.x - dragStart.x, swp.y + now.y - dragStart.y, 0, 0,
                                SWP_MOVE);
            // The next move is measured from here, so each step adds just the latest difference:
            // from 100 to 107 shifts the frame by 7, and then to 110 by 3 more.
            dragStart = now;
        }
        return MRFROMLONG(TRUE);
    case WM_BUTTON1UP:
        if (dragging == hwnd) {
            // Cleared before the capture is released, so a move handled from then on no longer
            // shifts the frame.
            dragging = 0;
            WinSetCapture(HWND_DESKTOP, 0);
        }
        return MRFROMLONG(TRUE);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

struct ScrollInfo {
    LONG pos, first, last, visible, total;
    bool vertical, enabled;
};

// Copies the values under the lock, so that drawing and messages can go on without it. An unknown
// window gives zeros and enabled false, which the handlers treat as a disabled bar.
ScrollInfo scrollInfo(HWND hwnd) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    if (!w)
        return {};
    return ScrollInfo{w->sbPos,
                      w->sbFirst,
                      w->sbLast,
                      w->sbVisible,
                      w->sbTotal,
                      (w->style & SBS_VERT) != 0,
                      !(w->style & WS_DISABLED)};
}

// Tells the owner, not the parent, and does nothing without one. The bar does not move its own
// position: sbPos stays until a message such as SBM_SETPOS comes back.
void notifyScroll(HWND hwnd, USHORT cmd, LONG pos) {
    ScrollInfo si = scrollInfo(hwnd);
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    if (!owner)
        return;
    USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
    WinSendMsg(owner, si.vertical ? WM_VSCROLL : WM_HSCROLL, MPFROMSHORT(id), MPFROM2SHORT(pos, cmd));
}

struct ThumbGeometry {
    LONG trough, thumb, start; // along the bar from its start (the top of a vertical one)
};

// The thumb takes the visible share of the trough, at least 8 pels, and its start follows the
// position. Length 232, range 0 to 100, visible 25 of 100 and position 40 give trough 200, thumb
// 50 and start 16 + 150 * 40 / 100 = 76. Without a total the thumb fills the trough, and an empty
// range puts it at the beginning.
ThumbGeometry thumbGeometry(const ScrollInfo& si, LONG length) {
    LONG trough = length - 2 * kScrollSize;
    LONG range = si.last - si.first;
    LONG thumb = si.total > 0 ? std::clamp<LONG>(trough * si.visible / si.total, 8, std::max<LONG>(8, trough))
                              : trough;
    LONG start = kScrollSize + (range > 0 ? (trough - thumb) * (si.pos - si.first) / range : 0);
    return ThumbGeometry{trough, thumb, start};
}

// hwnd is 0 when no drag is on. grab is the distance from the start of the thumb to the point
// pressed, and pos the last position reported to the owner.
struct ScrollDrag {
    HWND hwnd = 0;
    LONG grab = 0;
    LONG pos = 0;
};

// Only one thumb is dragged at a time (the mouse has one capture).
ScrollDrag& scrollDrag() {
    static ScrollDrag drag;
    return drag;
}

// Scroll bar: keeps its range, position and thumb size, draws a
// trough with a thumb, and turns keys and clicks into scroll messages.
MRESULT EXPENTRY scrollBarProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case SBM_SETSCROLLBAR:
    case SBM_SETPOS:
    case SBM_SETTHUMBSIZE: {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        if (!w)
            return nullptr;
        if (msg == SBM_SETSCROLLBAR) {
            w->sbFirst = static_cast<SHORT>(SHORT1FROMMP(mp2));
            w->sbLast = static_cast<SHORT>(SHORT2FROMMP(mp2));
            if (w->sbLast < w->sbFirst)
                w->sbLast = w->sbFirst;
        }
        if (msg == SBM_SETTHUMBSIZE) {
            w->sbVisible = static_cast<SHORT>(SHORT1FROMMP(mp1));
            w->sbTotal = static_cast<SHORT>(SHORT2FROMMP(mp1));
        } else {
            w->sbPos = std::clamp<LONG>(static_cast<SHORT>(SHORT1FROMMP(mp1)), w->sbFirst, w->sbLast);
        }
        invalidateWindow(w, RECTL{0, 0, w->cx, w->cy}, false);
        return MRFROMLONG(TRUE);
    }
    case SBM_QUERYPOS:
        return MRFROMSHORT(static_cast<USHORT>(scrollInfo(hwnd).pos));
    case SBM_QUERYRANGE: {
        ScrollInfo si = scrollInfo(hwnd);
        return MRFROM2SHORT(si.first, si.last);
    }
    case WM_CHAR: {
        USHORT fs = SHORT1FROMMP(mp1);
        if (!(fs & KC_VIRTUALKEY) || (fs & KC_KEYUP))
            return nullptr;
        ScrollInfo si = scrollInfo(hwnd);
        USHORT cmd = 0;
        switch (SHORT2FROMMP(mp2)) {
        case VK_UP:
            cmd = si.vertical ? SB_LINEUP : 0;
            break;
        case VK_DOWN:
            cmd = si.vertical ? SB_LINEDOWN : 0;
            break;
        case VK_LEFT:
            cmd = si.vertical ? 0 : SB_LINELEFT;
            break;
        case VK_RIGHT:
            cmd = si.vertical ? 0 : SB_LINERIGHT;
            break;
        case VK_PAGEUP:
            cmd = SB_PAGEUP;
            break;
        case VK_PAGEDOWN:
            cmd = SB_PAGEDOWN;
            break;
        default:
            break;
        }
        if (!cmd || !si.enabled)
            return nullptr;
        notifyScroll(hwnd, cmd, si.pos);
        notifyScroll(hwnd, SB_ENDSCROLL, si.pos);
        return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1DOWN: {
        ScrollInfo si = scrollInfo(hwnd);
        if (!si.enabled)
            return MRFROMLONG(TRUE);
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
        // Distance from the start of the bar (the top of a vertical one).
        LONG along = si.vertical ? r.yTop - 1 - y : x;
        LONG length = si.vertical ? r.yTop : r.xRight;
        USHORT cmd;
        ThumbGeometry g = thumbGeometry(si, length);
        if (along < kScrollSize)
            cmd = SB_LINEUP;
        else if (along >= length - kScrollSize)
            cmd = SB_LINEDOWN;
        else if (g.trough > 4 && along >= g.start && along < g.start + g.thumb) {
            // Pressing the thumb drags it: SB_SLIDERTRACK while it moves.
            ScrollDrag& drag = scrollDrag();
            drag.hwnd = hwnd;
            drag.grab = along - g.start;
            drag.pos = si.pos;
            WinSetCapture(HWND_DESKTOP, hwnd);
            return MRFROMLONG(TRUE);
        } else
            cmd = along < g.start ? SB_PAGEUP : SB_PAGEDOWN;
        notifyScroll(hwnd, cmd, si.pos);
        notifyScroll(hwnd, SB_ENDSCROLL, si.pos);
        return MRFROMLONG(TRUE);
    }
    case WM_MOUSEMOVE:
    case WM_BUTTON1UP: {
        ScrollDrag& drag = scrollDrag();
        if (drag.hwnd != hwnd)
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        ScrollInfo si = scrollInfo(hwnd);
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
        LONG along = si.vertical ? r.yTop - 1 - y : x;
        LONG length = si.vertical ? r.yTop : r.xRight;
        ThumbGeometry g = thumbGeometry(si, length);
        LONG range = si.last - si.first, travel = std::max<LONG>(1, g.trough - g.thumb);
        LONG start = std::clamp<LONG>(along - drag.grab - kScrollSize, 0, travel);
        LONG pos = si.first + (range * start + travel / 2) / travel;
        if (msg == WM_MOUSEMOVE) {
            if (pos != drag.pos) {
                drag.pos = pos;
                notifyScroll(hwnd, SB_SLIDERTRACK, pos);
            }
            return MRFROMLONG(TRUE);
        }
        drag.hwnd = 0;
        WinSetCapture(HWND_DESKTOP, 0);
        notifyScroll(hwnd, SB_SLIDERPOSITION, pos);
        notifyScroll(hwnd, SB_ENDSCROLL, pos);
        return MRFROMLONG(TRUE);
    }
    case WM_PAINT: {
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        ScrollInfo si = scrollInfo(hwnd);
        if (r.xRight > 0 && r.yTop > 0) {
            box(hps, 0, 0, r.xRight - 1, r.yTop - 1, CLR_PALEGRAY, DRO_FILL);
            box(hps, 0, 0, r.xRight - 1, r.yTop - 1, CLR_DARKGRAY, DRO_OUTLINE);
            LONG length = si.vertical ? r.yTop : r.xRight;
            LONG trough = length - 2 * kScrollSize;
            LONG range = si.last - si.first;
            if (si.enabled && trough > 4) {
                ThumbGeometry g = thumbGeometry(si, length);
                LONG thumb = g.thumb, start = g.start;
                (void)range;
                if (si.vertical)
                    box(hps, 2, r.yTop - start - thumb, r.xRight - 3, r.yTop - start - 1, CLR_DARKGRAY);
                else
                    box(hps, start, 2, start + thumb - 1, r.yTop - 3, CLR_DARKGRAY);
            }
            // Raised arrow buttons at both ends.
            LONG arrow = si.enabled ? CLR_BLACK : CLR_DARKGRAY;
            if (si.vertical) {
                LONG top = r.yTop - kScrollSize, xm = r.xRight / 2;
                ctl::fill(hps, 0, top, r.xRight - 1, r.yTop - 1, CLR_PALEGRAY);
                ctl::bevel(hps, 0, top, r.xRight - 1, r.yTop - 1, true);
                ctl::fill(hps, 0, 0, r.xRight - 1, kScrollSize - 1, CLR_PALEGRAY);
                ctl::bevel(hps, 0, 0, r.xRight - 1, kScrollSize - 1, true);
                for (LONG i = 0; i < 4; ++i) {
                    ctl::fill(hps, xm - i, top + 9 - i, xm + i, top + 9 - i, arrow);
                    ctl::fill(hps, xm - i, 6 + i, xm + i, 6 + i, arrow);
                }
            } else {
                LONG right = r.xRight - kScrollSize, ym = r.yTop / 2;
                ctl::fill(hps, 0, 0, kScrollSize - 1, r.yTop - 1, CLR_PALEGRAY);
                ctl::bevel(hps, 0, 0, kScrollSize - 1, r.yTop - 1, true);
                ctl::fill(hps, right, 0, r.xRight - 1, r.yTop - 1, CLR_PALEGRAY);
                ctl::bevel(hps, right, 0, r.xRight - 1, r.yTop - 1, true);
                for (LONG i = 0; i < 4; ++i) {
                    ctl::fill(hps, 6 + i, ym - i, 6 + i, ym + i, arrow);
                    ctl::fill(hps, right + 9 - i, ym - i, right + 9 - i, ym + i, arrow);
                }
            }
        }
        WinEndPaint(hps);
        return nullptr;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

// Has to run before WinCreateStdWindow, which creates windows of these classes by name.
void registerSystemClasses() {
    HAB hab = 1;
    // Frames keep 8 bytes of window words: dialogs use word 0.
    WinRegisterClass(hab, WC_FRAME, frameProc, CS_FRAME, 8);
    WinRegisterClass(hab, WC_TITLEBAR, titleBarProc, 0, 0);
    ctl::registerControlClasses();
    WinRegisterClass(hab, WC_SCROLLBAR, scrollBarProc, 0, 0);
}

} // namespace pm

using namespace pm;

extern "C" {

// The resource goes to the menu control as its creation data. The frame becomes both parent and
// owner, and idMenu also serves as the window id. Returns 0 when the resource is missing.
HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu) {
    PVOID data = nullptr;
    if (DosGetResource(hmod, RT_MENU, idMenu, &data) != NO_ERROR || !data)
        return 0;
    return WinCreateWindow(hwndFrame, WC_MENU, "", 0, 0, 0, 0, 0, hwndFrame, HWND_TOP, idMenu, data, nullptr);
}

// Returns a handle to a copy of the entries, so the table does not depend on the resource's
// memory. A resource with no whole entry or more than 4096 is refused. The caller owns the handle,
// as the frame does for the one WinCreateStdWindow loads.
HACCEL APIENTRY WinLoadAccelTable(HAB, HMODULE hmod, ULONG idAccelTable) {
    PVOID data = nullptr;
    ULONG size = 0;
    if (DosGetResource(hmod, RT_ACCELTABLE, idAccelTable, &data) != NO_ERROR || !data ||
        DosQueryResourceSize(hmod, RT_ACCELTABLE, idAccelTable, &size) != NO_ERROR)
        return 0;
    ULONG count = size / sizeof(ACCEL);
    if (count == 0 || count > 4096)
        return 0;
    auto table = std::make_shared<Accelerators>();
    const ACCEL* entries = static_cast<const ACCEL*>(data);
    table->entries.assign(entries, entries + count);
    // Held just for the new handle and the map; the resource calls come before it.
    std::lock_guard lock(state().mutex);
    HACCEL h = newHandle();
    state().accels[h] = table;
    return h;
}

// Finds the bundle that holds the id, then searches its entries for the id itself. Returns the
// bytes copied without the final zero. The buffer is emptied first, so a string that is not found
// leaves it empty.
LONG APIENTRY WinLoadString(HAB, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer) {
    if (!pchBuffer || cchMax <= 0)
        return 0;
    pchBuffer[0] = 0;
    PVOID data = nullptr;
    ULONG size = 0;
    ULONG bundle = STRING_BUNDLE_OF(id);
    if (id > 0xFFFF || DosGetResource(hmod, RT_STRING, bundle, &data) != NO_ERROR || !data ||
        DosQueryResourceSize(hmod, RT_STRING, bundle, &size) != NO_ERROR)
        return 0;
    const STRINGTABLEENTRY* entries = static_cast<const STRINGTABLEENTRY*>(data);
    for (ULONG i = 0; i < size / sizeof(STRINGTABLEENTRY); ++i) {
        if (entries[i].id != id || !entries[i].pszText)
            continue;
        size_t n = std::strlen(entries[i].pszText);
        if (n > static_cast<size_t>(cchMax - 1)) {
            // With room for 4 bytes, "ab" and a three-byte character are first cut to 3 bytes; the
            // byte at index 3 is a continuation byte, so n goes back to 2 and "ab" is returned.
            n = static_cast<size_t>(cchMax - 1);
            // Never cut a UTF-8 sequence in two.
            while (n > 0 && (static_cast<unsigned char>(entries[i].pszText[n]) & 0xC0) == 0x80)
                --n;
        }
        std::memcpy(pchBuffer, entries[i].pszText, n);
        pchBuffer[n] = 0;
        return static_cast<LONG>(n);
    }
    return 0;
}

// Builds the frame in a fixed order: the hidden frame, its flags, the controls, the client, then
// layout and showing. Returns 0 if the frame or the client cannot be made.
HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                                 PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                                 PHWND phwndClient) {
    // Cleared before anything can fail, so the caller never reads a stale client handle.
    if (phwndClient)
        *phwndClient = 0;
    ULONG fl = pflCreateFlags ? *pflCreateFlags : 0;
    FRAMECDATA fcd{sizeof(FRAMECDATA), fl, static_cast<USHORT>(hmod), static_cast<USHORT>(idResources)};
    LONG x = 0, y = 0, cx = 0, cy = 0;
    if (fl & FCF_SHELLPOSITION) {
        LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN),
             sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
        // A margin of an eighth and a size of three quarters: 1024 x 768 gives (128, 96) and 768 x
        // 576.
        x = sw / 8;
        y = sh / 8;
        cx = sw * 3 / 4;
        cy = sh * 3 / 4;
    }
    // Created without WS_VISIBLE and with no size, so it does not appear before its controls are
    // in place. The caller's wish to see it is met at the end.
    HWND frame = WinCreateWindow(hwndParent ? hwndParent : HWND_DESKTOP, WC_FRAME, pszTitle ? pszTitle : "",
                                 flStyle & ~WS_VISIBLE, x, y, 0, 0, 0, HWND_TOP, idResources, &fcd, nullptr);
    if (!frame)
        return 0;
    {
        std::lock_guard lock(state().mutex);
        // Stored before any layout, since computeLayout takes the border width from these flags.
        if (Window* w = findWindow(frame))
            w->frameFlags = fl;
    }
    // The FID_ ids given to the controls are how layout and message handling find them later; no
    // handles are kept.
    if (fl & FCF_SYSMENU)
        WinCreateWindow(frame, WC_MENU, "", WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP, FID_SYSMENU, nullptr,
                        nullptr);
    if (fl & FCF_TITLEBAR)
        WinCreateWindow(frame, WC_TITLEBAR, pszTitle ? pszTitle : "", WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP,
                        FID_TITLEBAR, nullptr, nullptr);
    if (fl & FCF_MENU) {
        // FIXME: a frame whose menu resource is missing is made without a
        // menu bar; the platform refuses to create it.
        PVOID tpl = nullptr;
        if (DosGetResource(hmod, RT_MENU, idResources, &tpl) == NO_ERROR && tpl)
            WinCreateWindow(frame, WC_MENU, "", WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP, FID_MENU, tpl,
                            nullptr);
    }
    if (fl & FCF_VERTSCROLL)
        WinCreateWindow(frame, WC_SCROLLBAR, "", WS_VISIBLE | SBS_VERT, 0, 0, 0, 0, frame, HWND_TOP,
                        FID_VERTSCROLL, nullptr, nullptr);
    if (fl & FCF_HORZSCROLL)
        WinCreateWindow(frame, WC_SCROLLBAR, "", WS_VISIBLE | SBS_HORZ, 0, 0, 0, 0, frame, HWND_TOP,
                        FID_HORZSCROLL, nullptr, nullptr);
    if (fl & FCF_ACCELTABLE) {
        // Loaded before the lock is taken, because WinLoadAccelTable takes the same mutex.
        HACCEL accel = WinLoadAccelTable(0, hmod, idResources);
        std::lock_guard lock(state().mutex);
        if (Window* w = findWindow(frame)) {
            w->accel = accel;
            // Makes the frame's WM_DESTROY free the table; a failed load leaves nothing to free.
            w->ownsAccel = accel != 0;
        }
    }
    HWND client = 0;
    if (pszClientClass && *pszClientClass) {
        // Placed at the bottom of the stacking order, beneath the frame's controls.
        client = WinCreateWindow(frame, pszClientClass, "", styleClient | WS_VISIBLE, 0, 0, 0, 0, frame,
                                 HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
        if (!client) {
            // A client class that was asked for is required: without it, the frame made so far is
            // destroyed.
            WinDestroyWindow(frame);
            return 0;
        }
    }
    if (phwndClient)
        *phwndClient = client;
    if (fl & FCF_SHELLPOSITION)
        WinSetWindowPos(frame, 0, x, y, cx, cy, SWP_SIZE | SWP_MOVE);
    else
        layoutFrame(frame);
    if (flStyle & WS_VISIBLE) {
        WinShowWindow(frame, TRUE);
        // The first visible top-level window takes the keyboard.
        if (WinQueryWindow(frame, QW_PARENT) == HWND_DESKTOP && !WinQueryFocus(HWND_DESKTOP))
            WinSetFocus(HWND_DESKTOP, frame);
    }
    return frame;
}

// With fClient set, turns a frame rectangle into its client rectangle; otherwise the reverse. With
// a size border and title bar the insets are 4 at the left, bottom and right and 24 at the top, so
// (0, 0) to (300, 200) becomes (4, 4) to (296, 176). It changes just the caller's rectangle.
BOOL APIENTRY WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient) {
    if (!prcl)
        return FALSE;
    {
        // The lock covers this check alone, since computeLayout locks the state again through
        // frameFlags.
        std::lock_guard lock(state().mutex);
        if (!findWindow(hwndFrame))
            return FALSE;
    }
    RECTL fr;
    WinQueryWindowRect(hwndFrame, &fr);
    // The insets do not depend on the size as long as it is large enough.
    const LONG big = 1 << 15;
    // Laying out a frame of 32768 x 32768 keeps the limits for small frames from taking effect, so
    // the insets come out in full even if the real frame is tiny. A hidden menu adds nothing to
    // them.
    FrameLayout l = computeLayout(hwndFrame, big, big);
    LONG left = l.client.xLeft, bottom = l.client.yBottom, right = big - l.client.xRight,
         top = big - l.client.yTop;
    if (fClient)
        *prcl = RECTL{prcl->xLeft + left, prcl->yBottom + bottom, prcl->xRight - right, prcl->yTop - top};
    else
        *prcl = RECTL{prcl->xLeft - left, prcl->yBottom - bottom, prcl->xRight + right, prcl->yTop + top};
    (void)fr;
    return TRUE;
}

} // extern "C"
