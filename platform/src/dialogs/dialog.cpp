// Dialog windows: frames made from templates in dialog units, a dialog
// procedure of the caller's in front of the frame's own, keyboard moves
// between the controls, and the modal loop.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../controls/controls.h"

namespace ctl {
namespace {

// Builds dialog windows from templates and runs them modally. Creation attaches one of these
// records to the frame through gDialogs and puts dialogFrameProc in front of the frame's
// procedure. Messages then go to the caller's procedure, which hands on what it does not treat to
// WinDefDlgProc, and from there the rest reaches the saved frame procedure. WinProcessDlg pumps
// messages until WinDismissDlg sets the dismissed flag, which may happen before the loop starts.
// The record stays until WinDefDlgProc gets WM_DESTROY, so the result can be read after dismissal.
struct DialogData {
    PFNWP userProc = nullptr;
    PFNWP frameProc = nullptr;
    bool dismissed = false;
    ULONG result = 0;
    std::vector<HWND> controls; // in template order: the tab order
    // The focus window before the dialog was made: the modal loop gives the
    // focus back to it, whatever the dialog did with the focus meanwhile.
    HWND previousFocus = 0;
};
WindowData<DialogData> gDialogs;

bool isStatic(HWND hwnd) {
    char cls[16] = "";
    WinQueryClassName(hwnd, sizeof cls, cls);
    return std::strcmp(cls, WC_STATIC) == 0;
}

// Asked afresh at each use: the list of controls keeps the handles of controls that were
// destroyed, hidden or disabled since.
bool canFocus(HWND hwnd) {
    return WinIsWindow(0, hwnd) && WinIsWindowVisible(hwnd) && WinIsWindowEnabled(hwnd) && !isStatic(hwnd);
}

bool isPushButton(HWND hwnd) {
    char cls[16] = "";
    WinQueryClassName(hwnd, sizeof cls, cls);
    // The low four bits of a button's style are one number for its kind, not separate flags, so
    // they are compared as a whole.
    return std::strcmp(cls, WC_BUTTON) == 0 && (windowStyle(hwnd) & 0x0F) == BS_PUSHBUTTON;
}

// A check box or a radio button: its mnemonic ticks it as a click does.
bool isCheckButton(HWND hwnd) {
    char cls[16] = "";
    WinQueryClassName(hwnd, sizeof cls, cls);
    const ULONG kind = windowStyle(hwnd) & 0x0F;
    return std::strcmp(cls, WC_BUTTON) == 0 && (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX ||
                                                kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON);
}

// The control of the dialog that holds the focus (or contains it).
int focusIndex(const DialogData& d) {
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    for (size_t i = 0; i < d.controls.size(); ++i)
        if (d.controls[i] == focus || WinIsChild(focus, d.controls[i]))
            return static_cast<int>(i);
    return -1;
}

// Takes at most one step per control, so the search ends even when no control can take the focus.
// dir is 1 or -1.
void moveTab(const DialogData& d, int dir) {
    int n = static_cast<int>(d.controls.size());
    int i = focusIndex(d);
    for (int k = 0; k < n; ++k) {
        // Without a focus control the walk starts at the first or the last one. Otherwise adding n
        // keeps the remainder from going negative: of 5 controls, one step back from 0 gives (0 -
        // 1 + 5) % 5 = 4.
        i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
        HWND c = d.controls[i];
        if (canFocus(c) && (windowStyle(c) & WS_TABSTOP)) {
            WinSetFocus(HWND_DESKTOP, c);
            return;
        }
    }
}

// Arrows move within the group of the focus control: from the control with
// WS_GROUP up to the next one.
void moveInGroup(const DialogData& d, int dir) {
    int n = static_cast<int>(d.controls.size());
    int i = focusIndex(d);
    if (i < 0)
        return;
    int first = i;
    // Without a WS_GROUP on the way back, the group begins at the dialog's first control.
    while (first > 0 && !(windowStyle(d.controls[first]) & WS_GROUP))
        --first;
    int last = i;
    while (last + 1 < n && !(windowStyle(d.controls[last + 1]) & WS_GROUP))
        ++last;
    int size = last - first + 1;
    for (int k = 1; k < size; ++k) {
        // The added multiple of size keeps the left side positive when going back. In a group from
        // 2 to 5, one step back from 2 gives 2 + (0 - 1 + 16) % 4 = 5.
        int j = first + ((i - first) + dir * k + size * 4) % size;
        // No tab stop is asked for, so the arrows reach members of a group that Tab passes over.
        if (canFocus(d.controls[j])) {
            WinSetFocus(HWND_DESKTOP, d.controls[j]);
            return;
        }
    }
}

// A hidden or disabled default button does not count, so Enter cannot press it; of several, the
// first in template order wins.
HWND defaultButton(const DialogData& d) {
    for (HWND c : d.controls)
        if (isPushButton(c) && (windowStyle(c) & BS_DEFAULT) && canFocus(c))
            return c;
    return 0;
}

MRESULT EXPENTRY dialogFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto d = gDialogs.get(hwnd);
    if (d && d->userProc)
        return d->userProc(hwnd, msg, mp1, mp2);
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Pels per dialog unit as fractions: a quarter of the font's average width
// across and an eighth of its line height up, unless the dialog is made
// smaller to fit the desktop.
struct DialogUnits {
    LONG numX, denX, numY, denY;
};
LONG toPelsX(LONG du, const DialogUnits& u) {
    return du * u.numX / u.denX;
}
LONG toPelsY(LONG du, const DialogUnits& u) {
    return du * u.numY / u.denY;
}

} // namespace

constexpr LONG kDlgBorder = 3;
constexpr LONG kDlgTitle = 20;

// A dialog frame of the given inner size (below the title bar), at (x, y) of
// parent, with the procedure in front of the frame's.
HWND makeDialogFrame(HWND parent, HWND owner, PCSZ title, ULONG style, ULONG id, LONG x, LONG y, LONG cx,
                     LONG cy, PFNWP proc, PVOID word0) {
    // Taken before the frame exists, since making and showing the dialog can move the focus.
    HWND previousFocus = WinQueryFocus(HWND_DESKTOP);
    ULONG fl = FCF_TITLEBAR | FCF_DLGBORDER;
    // WS_VISIBLE is held back so that the frame does not appear before its controls; createDialog
    // shows it at the end.
    HWND frame = WinCreateStdWindow(parent ? parent : HWND_DESKTOP, (style & ~WS_VISIBLE) | FS_DLGBORDER, &fl,
                                    nullptr, title ? title : "", 0, 0, id, nullptr);
    if (!frame)
        return 0;
    if (owner)
        WinSetOwner(frame, owner);
    // The size given is the inner one: 200 by 100 becomes 206 by 126 with the border on both sides
    // and the title bar.
    WinSetWindowPos(frame, HWND_TOP, x, y, cx + 2 * kDlgBorder, cy + 2 * kDlgBorder + kDlgTitle,
                    SWP_MOVE | SWP_SIZE | SWP_ZORDER);
    auto d = gDialogs.make(frame);
    d->userProc = proc;
    d->previousFocus = previousFocus;
    // Set before the subclassing, so that the caller's procedure finds its pointer from the first
    // message it gets. The file dialog's procedure depends on this.
    if (word0)
        WinSetWindowPtr(frame, 0, word0);
    // From here messages reach the caller's procedure. The former procedure is kept because
    // WinDefDlgProc passes on to it what it does not handle.
    d->frameProc = WinSubclassWindow(frame, dialogFrameProc);
    return frame;
}

// x and y count from the lower left corner inside the border, so the title bar at the top needs no
// allowance. The frame is both parent and owner, and thus gets the control's notifications.
HWND addDialogControl(HWND frame, PCSZ cls, PCSZ text, ULONG style, ULONG id, LONG x, LONG y, LONG cx,
                      LONG cy, const void* ctlData, PCSZ font) {
    // Later items lie above earlier ones, so that a group box listed first
    // stays behind the controls it frames.
    HWND c = WinCreateWindow(frame, cls, text ? text : "", style, x + kDlgBorder, y + kDlgBorder, cx, cy,
                             frame, HWND_TOP, id, const_cast<void*>(ctlData), nullptr);
    if (!c)
        return 0;
    if (font && *font)
        WinSetPresParam(c, PP_FONTNAMESIZE, static_cast<ULONG>(std::strlen(font) + 1),
                        const_cast<char*>(font));
    // Only controls that were really made enter the list, which Tab, the arrows, the mnemonics and
    // the search for the default button all go through.
    if (auto d = gDialogs.get(frame))
        d->controls.push_back(c);
    return c;
}

// Gives the focus to the first control with a tab stop when none of the
// dialog's controls has it.
void focusFirst(HWND frame) {
    auto d = gDialogs.get(frame);
    // A focus chosen by the caller, for instance in WM_INITDLG, is left alone.
    if (!d || focusIndex(*d) >= 0)
        return;
    if (HWND def = defaultButton(*d); def && d->controls.size() == 0)
        WinSetFocus(HWND_DESKTOP, def);
    for (HWND c : d->controls)
        if (canFocus(c) && (windowStyle(c) & WS_TABSTOP)) {
            WinSetFocus(HWND_DESKTOP, c);
            return;
        }
    // No control with a tab stop can take the focus, so any other that can will do. Failing that,
    // the frame itself takes it, so that the keys still reach the dialog.
    for (HWND c : d->controls)
        if (canFocus(c)) {
            WinSetFocus(HWND_DESKTOP, c);
            return;
        }
    WinSetFocus(HWND_DESKTOP, frame);
}

HWND createDialog(HWND parent, HWND owner, const DLGTEMPLATE* tpl, PFNWP proc, PVOID createParams,
                  bool sendInit, PVOID word0) {
    if (!tpl || tpl->cItems > 4096)
        return 0;
    const SIZEL ch = dialogCharSize(tpl->pszFont ? tpl->pszFont : "9.WarpSans");
    DialogUnits units{ch.cx, 4, ch.cy, 8};
    // A dialog of its own on the desktop is never larger than the desktop: a
    // template too large for it is laid out in proportionally smaller units
    // (its fonts stay), so that no control lies out of reach.
    if (!parent || parent == HWND_DESKTOP) {
        const LONG roomX = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - 2 * kDlgBorder;
        const LONG roomY = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - 2 * kDlgBorder - kDlgTitle;
        if (tpl->cx > 0 && roomX > 0 && toPelsX(tpl->cx, units) > roomX)
            units.numX = roomX, units.denX = tpl->cx;
        if (tpl->cy > 0 && roomY > 0 && toPelsY(tpl->cy, units) > roomY)
            units.numY = roomY, units.denY = tpl->cy;
    }
    HWND frame = makeDialogFrame(parent, owner, tpl->pszTitle, tpl->flStyle, 0, toPelsX(tpl->x, units),
                                 toPelsY(tpl->y, units), toPelsX(tpl->cx, units), toPelsY(tpl->cy, units),
                                 proc, word0);
    if (!frame)
        return 0;
    if (tpl->pszFont)
        WinSetPresParam(frame, PP_FONTNAMESIZE, static_cast<ULONG>(std::strlen(tpl->pszFont) + 1),
                        const_cast<char*>(tpl->pszFont));
    for (ULONG i = 0; i < tpl->cItems; ++i) {
        const DLGITEMTEMPLATE& it = tpl->aItems[i];
        LONG x = toPelsX(it.x, units), y = toPelsY(it.y, units), cx = toPelsX(it.cx, units),
             cy = toPelsY(it.cy, units);
        // Entry fields with a margin get it around the rectangle given.
        if (it.pszClass && std::strcmp(it.pszClass, WC_ENTRYFIELD) == 0 && (it.flStyle & ES_MARGIN)) {
            x -= 3;
            y -= 3;
            cx += 6;
            cy += 6;
        }
        HWND c = addDialogControl(frame, it.pszClass ? it.pszClass : WC_STATIC, it.pszText, it.flStyle, it.id,
                                  x, y, cx, cy, it.pCtlData, it.pszFont);
        if (!c)
            continue;
        if (it.lForeColor != DLG_NOCOLOR) {
            LONG v = it.lForeColor;
            WinSetPresParam(c, PP_FOREGROUNDCOLOR, sizeof v, &v);
        }
        if (it.lBackColor != DLG_NOCOLOR) {
            LONG v = it.lBackColor;
            WinSetPresParam(c, PP_BACKGROUNDCOLOR, sizeof v, &v);
        }
    }
    if (sendInit)
        WinSendMsg(frame, WM_INITDLG, MPFROMHWND(0), MPFROMP(createParams));
    if (!WinIsWindow(0, frame))
        return 0;
    if (tpl->flStyle & WS_VISIBLE) {
        WinShowWindow(frame, TRUE);
        focusFirst(frame);
    }
    return frame;
}

// A destroyed dialog has no record and counts as dismissed, so the modal loop ends in that case
// too.
bool dialogDismissed(HWND hwnd) {
    auto d = gDialogs.get(hwnd);
    return !d || d->dismissed;
}

} // namespace ctl

using namespace ctl;

extern "C" {

HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams) {
    PVOID data = nullptr;
    ULONG size = 0;
    if (DosGetResource(hmod, RT_DIALOG, idDlg, &data) != NO_ERROR || !data ||
        DosQueryResourceSize(hmod, RT_DIALOG, idDlg, &size) != NO_ERROR || size < sizeof(DLGTEMPLATE))
        return 0;
    HWND frame = createDialog(hwndParent, hwndOwner, static_cast<const DLGTEMPLATE*>(data), pfnDlgProc,
                              pCreateParams, false);
    if (!frame)
        return 0;
    // The frame's id is the dialog's resource id, as the help table uses it.
    WinSetWindowUShort(frame, QWS_ID, static_cast<USHORT>(idDlg));
    WinSendMsg(frame, WM_INITDLG, MPFROMHWND(0), MPFROMP(pCreateParams));
    return WinIsWindow(0, frame) ? frame : 0;
}

ULONG APIENTRY WinProcessDlg(HWND hwndDlg) {
    auto d = gDialogs.get(hwndDlg);
    if (!d)
        return DID_ERROR;
    // A dialog dismissed already (in WM_INITDLG) returns at once, handing
    // back the focus if it had taken it meanwhile.
    if (d->dismissed) {
        HWND focus = WinQueryFocus(HWND_DESKTOP);
        // The focus is moved only if the dialog holds it; when it has gone to some other window,
        // it stays there.
        if ((focus == hwndDlg || WinIsChild(focus, hwndDlg)) && d->previousFocus &&
            WinIsWindow(0, d->previousFocus))
            WinSetFocus(HWND_DESKTOP, d->previousFocus);
        return d->result;
    }
    // The focus as it was before the dialog was loaded: by now the dialog
    // (shown from its template, or its WM_INITDLG) may hold it already.
    HWND previousFocus = d->previousFocus;
    // The owner's top-level window gets no input while the dialog runs.
    HWND blocked = WinQueryWindow(hwndDlg, QW_OWNER);
    // Climbs from the owner to the window directly below the desktop, as the owner may be a child
    // window deep inside it.
    while (blocked && WinQueryWindow(blocked, QW_PARENT) != HWND_DESKTOP &&
           WinQueryWindow(blocked, QW_PARENT))
        blocked = WinQueryWindow(blocked, QW_PARENT);
    // A window that is disabled already, say by an outer modal dialog, is not touched. Otherwise
    // the end of the inner dialog would give it input while the outer one still runs.
    bool reenable = blocked && blocked != HWND_DESKTOP && WinIsWindowEnabled(blocked);
    if (reenable)
        WinEnableWindow(blocked, FALSE);
    WinSetWindowPos(hwndDlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
    WinSetActiveWindow(HWND_DESKTOP, hwndDlg);
    focusFirst(hwndDlg);
    HAB hab = WinQueryAnchorBlock(hwndDlg);
    QMSG qmsg;
    // The flag is tested again after every message. Messages are fetched without a window filter,
    // so the thread's other windows go on working.
    while (!dialogDismissed(hwndDlg)) {
        if (!WinGetMsg(hab, &qmsg, 0, 0, 0)) {
            // WM_QUIT is meant for the program's main loop. It is put back, as it would otherwise
            // be used up here and the program would go on running.
            WinPostQueueMsg(WinQueryWindowQueue(hwndDlg), WM_QUIT, MPVOID, MPVOID);
            break;
        }
        WinDispatchMsg(hab, &qmsg);
    }
    // Enabled before the dialog is hidden and the focus returned, so that the window can take over
    // again.
    if (reenable && WinIsWindow(0, blocked))
        WinEnableWindow(blocked, TRUE);
    // Looked up again because a message handled in the loop may have destroyed the dialog; the
    // result is then DID_ERROR.
    auto after = gDialogs.get(hwndDlg);
    ULONG result = after ? after->result : DID_ERROR;
    if (WinIsWindow(0, hwndDlg))
        WinShowWindow(hwndDlg, FALSE);
    if (previousFocus && WinIsWindow(0, previousFocus))
        WinSetFocus(HWND_DESKTOP, previousFocus);
    return result;
}

ULONG APIENTRY WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams) {
    HWND dlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
    if (!dlg)
        return DID_ERROR;
    ULONG result = WinProcessDlg(dlg);
    WinDestroyWindow(dlg);
    return result;
}

BOOL APIENTRY WinDismissDlg(HWND hwndDlg, ULONG usResult) {
    auto d = gDialogs.get(hwndDlg);
    if (!d)
        return FALSE;
    // Flag and result are set before the window is hidden, so they hold for any message that
    // hiding causes. The window is not destroyed here: its controls can still be read, and whoever
    // made the dialog destroys it.
    d->dismissed = true;
    d->result = usResult;
    WinShowWindow(hwndDlg, FALSE);
    // Wakes the modal loop.
    WinPostMsg(hwndDlg, WM_NULL, MPVOID, MPVOID);
    return TRUE;
}

MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto d = gDialogs.get(hwndDlg);
    if (!d)
        return WinDefWindowProc(hwndDlg, msg, mp1, mp2);
    switch (msg) {
    case WM_INITDLG:
        return MRFROMLONG(FALSE);
    case WM_COMMAND:
        WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
        return nullptr;
    case WM_CLOSE:
        WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return nullptr;
    case WM_HELP:
        helpForWindow(hwndDlg);
        return nullptr;
    case WM_CONTROL:
        return nullptr;
    case WM_CHAR: {
        USHORT fs = keyFlags(mp1);
        if (fs & KC_KEYUP)
            return MRFROMLONG(TRUE);
        if (fs & KC_VIRTUALKEY) {
            switch (keyVirtual(mp2)) {
            case VK_TAB:
                moveTab(*d, (fs & KC_SHIFT) ? -1 : 1);
                return MRFROMLONG(TRUE);
            case VK_BACKTAB:
                moveTab(*d, -1);
                return MRFROMLONG(TRUE);
            case VK_UP:
            case VK_LEFT:
                moveInGroup(*d, -1);
                return MRFROMLONG(TRUE);
            case VK_DOWN:
            case VK_RIGHT:
                moveInGroup(*d, 1);
                return MRFROMLONG(TRUE);
            case VK_ENTER:
            case VK_NEWLINE: {
                HWND focus = WinQueryFocus(HWND_DESKTOP);
                HWND button = isPushButton(focus) && WinQueryWindow(focus, QW_PARENT) == hwndDlg
                                  ? focus
                                  : defaultButton(*d);
                if (button)
                    WinSendMsg(button, BM_CLICK, MPFROMSHORT(FALSE), MPVOID);
                return MRFROMLONG(TRUE);
            }
            case VK_ESC:
                WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
                return MRFROMLONG(TRUE);
            case VK_F1:
                WinPostMsg(hwndDlg, WM_HELP, MPFROMSHORT(windowId(WinQueryFocus(HWND_DESKTOP))),
                           MPFROM2SHORT(CMDSRC_OTHER, FALSE));
                return MRFROMLONG(TRUE);
            default:
                break;
            }
        }
        // Alt with a mnemonic, or the mnemonic alone, picks the control.
        if ((fs & KC_CHAR) && keyChar(mp2) > ' ' && keyChar(mp2) < 128) {
            char c = static_cast<char>(std::tolower(keyChar(mp2)));
            for (size_t i = 0; i < d->controls.size(); ++i) {
                HWND ctl = d->controls[i];
                if (!WinIsWindowVisible(ctl) || mnemonicOf(windowText(ctl)) != c)
                    continue;
                if (isPushButton(ctl) && WinIsWindowEnabled(ctl)) {
                    WinSendMsg(ctl, BM_CLICK, MPFROMSHORT(FALSE), MPVOID);
                    return MRFROMLONG(TRUE);
                }
                if (isCheckButton(ctl) && canFocus(ctl)) {
                    WinSetFocus(HWND_DESKTOP, ctl);
                    WinSendMsg(ctl, BM_CLICK, MPFROMSHORT(FALSE), MPVOID);
                    return MRFROMLONG(TRUE);
                }
                for (size_t j = i; j < d->controls.size(); ++j)
                    if (canFocus(d->controls[j])) {
                        WinSetFocus(HWND_DESKTOP, d->controls[j]);
                        return MRFROMLONG(TRUE);
                    }
            }
        }
        return MRFROMLONG(FALSE);
    }
    case WM_DESTROY: {
        MRESULT mr = d->frameProc ? d->frameProc(hwndDlg, msg, mp1, mp2) : nullptr;
        gDialogs.drop(hwndDlg);
        return mr;
    }
    default:
        return d->frameProc ? d->frameProc(hwndDlg, msg, mp1, mp2) : WinDefWindowProc(hwndDlg, msg, mp1, mp2);
    }
}

MRESULT APIENTRY WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
    HWND item = WinWindowFromID(hwndDlg, idItem);
    return item ? WinSendMsg(item, msg, mp1, mp2) : nullptr;
}

BOOL APIENTRY WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
    HWND item = WinWindowFromID(hwndDlg, idItem);
    return item ? WinSetWindowText(item, pszText) : FALSE;
}

ULONG APIENTRY WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer) {
    if (!pchBuffer || cchBufferMax <= 0)
        return 0;
    // A missing item thus leaves an empty string in the buffer rather than old content.
    pchBuffer[0] = 0;
    HWND item = WinWindowFromID(hwndDlg, idItem);
    return item ? static_cast<ULONG>(WinQueryWindowText(item, cchBufferMax, pchBuffer)) : 0;
}

BOOL APIENTRY WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT usValue, BOOL fSigned) {
    char text[16];
    // The value 65535 is written as -1 when signed and as 65535 otherwise.
    std::snprintf(text, sizeof text, "%d", fSigned ? static_cast<int>(static_cast<SHORT>(usValue)) : usValue);
    return WinSetDlgItemText(hwndDlg, idItem, text);
}

} // extern "C"
