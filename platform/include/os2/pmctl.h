/* Controls and dialogs of the platform stand-in: menus, buttons, static
 * texts, entry fields, list boxes, combo boxes, spin buttons, value sets,
 * dialog windows and message boxes, with the platform's messages, styles and
 * notification codes. Controls report to their owner with WM_CONTROL
 * (mp1 = MPFROM2SHORT(id, code), mp2 = the control's handle) and WM_COMMAND. */
#ifndef OS2_PMCTL_H
#define OS2_PMCTL_H

#include "os2def.h"
#include "pmwin.h"

OS2_EXTERN_C_BEGIN

/* ---- Menus ---------------------------------------------------------------
 * A menu window shows the items of a MENUTEMPLATE (see restypes.h). The owner
 * gets WM_INITMENU (mp1 = id of the menu or submenu about to open, mp2 = the
 * menu window) before a menu or submenu opens, WM_MENUSELECT while an item is
 * highlighted, WM_COMMAND (mp1 = item id, mp2 = MPFROM2SHORT(CMDSRC_MENU,
 * TRUE when chosen with the mouse)) when an item is chosen, and WM_MENUEND
 * when a popup closes. */
#define MM_INSERTITEM 0x0180
#define MM_DELETEITEM 0x0181
#define MM_QUERYITEM 0x0182
#define MM_SETITEM 0x0183
#define MM_QUERYITEMCOUNT 0x0184
#define MM_STARTMENUMODE 0x0185
#define MM_ENDMENUMODE 0x0186
#define MM_REMOVEITEM 0x0188
#define MM_SELECTITEM 0x0189
#define MM_QUERYSELITEMID 0x018A
#define MM_QUERYITEMTEXT 0x018B
#define MM_QUERYITEMTEXTLENGTH 0x018C
#define MM_SETITEMTEXT 0x018E
#define MM_ITEMPOSITIONFROMID 0x018F
#define MM_ITEMIDFROMPOSITION 0x0190
/* mp1 = MPFROM2SHORT(item id, TRUE to search submenus too),
 * mp2 = attribute mask; returns the item's attributes under the mask. */
#define MM_QUERYITEMATTR 0x0191
/* mp1 = MPFROM2SHORT(item id, TRUE to search submenus too),
 * mp2 = MPFROM2SHORT(attribute mask, attribute values); FALSE when the menu
 * has no such item. */
#define MM_SETITEMATTR 0x0192
#define MM_ISITEMVALID 0x0193
#define MM_QUERYITEMRECT 0x0194

/* WinPopupMenu options. */
#define PU_POSITIONONITEM 0x0001
#define PU_HCONSTRAIN 0x0002
#define PU_VCONSTRAIN 0x0004
#define PU_NONE 0x0000
#define PU_MOUSEBUTTON1DOWN 0x0008
#define PU_MOUSEBUTTON2DOWN 0x0010
#define PU_MOUSEBUTTON3DOWN 0x0018
#define PU_SELECTITEM 0x0020
#define PU_MOUSEBUTTON1 0x0040
#define PU_MOUSEBUTTON2 0x0080
#define PU_MOUSEBUTTON3 0x0100
#define PU_KEYBOARD 0x0200

/* Shows hwndMenu as a popup at (x, y) of hwndParent; items are chosen with
 * the mouse buttons and the keyboard that fs allows. Returns at once; the
 * choice arrives as WM_COMMAND at hwndOwner. With PU_HCONSTRAIN and
 * PU_VCONSTRAIN the popup is kept on the desktop. */
PLTAPI BOOL APIENTRY WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem,
                                  ULONG fs);

/* ---- Buttons ------------------------------------------------------------- */
#define BS_PUSHBUTTON 0L
#define BS_CHECKBOX 1L
#define BS_AUTOCHECKBOX 2L
#define BS_RADIOBUTTON 3L
#define BS_AUTORADIOBUTTON 4L
#define BS_HELP 0x0100L
#define BS_DEFAULT 0x0400L
#define BS_NOPOINTERFOCUS 0x0800L
#define BM_CLICK 0x0120
#define BM_QUERYCHECK 0x0124
#define BM_SETCHECK 0x0125
#define BM_SETDEFAULT 0x0126
#define BN_CLICKED 1

/* ---- Static controls ----------------------------------------------------- */
#define SS_TEXT 0x0001L
#define SS_GROUPBOX 0x0002L
#define SS_FGNDRECT 0x0005L
#define SS_HALFTONERECT 0x0006L
#define SS_BKGNDRECT 0x0007L
#define SS_FGNDFRAME 0x0008L
/* Static text alignment: DT_LEFT, DT_CENTER, DT_RIGHT, DT_VCENTER,
 * DT_MNEMONIC and DT_WORDBREAK in the style. */
#define DT_WORDBREAK 0x4000

/* ---- Entry fields -------------------------------------------------------- */
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_AUTOSCROLL 0x0004L
#define ES_MARGIN 0x0008L
#define ES_AUTOTAB 0x0010L
#define ES_READONLY 0x0020L
#define ES_UNREADABLE 0x0080L
/* Returns TRUE when the text changed since the last query, and resets. */
#define EM_QUERYCHANGED 0x0140
/* Returns MRFROM2SHORT(first, last) of the selection. */
#define EM_QUERYSEL 0x0141
/* mp1 = MPFROM2SHORT(first, last). */
#define EM_SETSEL 0x0142
/* mp1 = the most characters the field holds. */
#define EM_SETTEXTLIMIT 0x0143
#define EM_QUERYREADONLY 0x014A
#define EM_SETREADONLY 0x014B
#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004
#define EN_OVERFLOW 0x0020

/* ---- List boxes ---------------------------------------------------------- */
#define LS_MULTIPLESEL 0x0001L
#define LS_OWNERDRAW 0x0002L
#define LS_NOADJUSTPOS 0x0004L
#define LS_HORZSCROLL 0x0008L
#define LM_QUERYITEMCOUNT 0x0160
/* mp1 = index or LIT_END / LIT_SORTASCENDING / LIT_SORTDESCENDING,
 * mp2 = text; returns the index given to the item. */
#define LM_INSERTITEM 0x0161
#define LM_SETTOPINDEX 0x0162
#define LM_DELETEITEM 0x0163
/* mp1 = index (LIT_NONE: deselect all), mp2 = TRUE to select. */
#define LM_SELECTITEM 0x0164
/* mp1 = LIT_FIRST or the index after which to search; returns the index or
 * LIT_NONE. */
#define LM_QUERYSELECTION 0x0165
#define LM_SETITEMTEXT 0x0166
#define LM_QUERYITEMTEXTLENGTH 0x0167
/* mp1 = MPFROM2SHORT(index, buffer size), mp2 = buffer; returns the length. */
#define LM_QUERYITEMTEXT 0x0168
#define LM_SETITEMHANDLE 0x0169
#define LM_QUERYITEMHANDLE 0x016A
#define LM_SEARCHSTRING 0x016B
#define LM_QUERYTOPINDEX 0x016D
#define LM_DELETEALL 0x016E
#define LIT_CURSOR (-4)
#define LIT_ERROR (-3)
#define LIT_MEMERROR (-2)
#define LIT_NONE (-1)
#define LIT_FIRST (-1)
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)
#define LSS_CASESENSITIVE 0x0004
#define LSS_PREFIX 0x0002
#define LSS_SUBSTRING 0x0001
#define LN_SELECT 1
#define LN_SETFOCUS 2
#define LN_KILLFOCUS 3
#define LN_SCROLL 4
#define LN_ENTER 5

/* ---- Combo boxes: the list box messages, plus these ---------------------- */
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0004L
#define CBM_SHOWLIST 0x0170
#define CBM_HILITE 0x0171
#define CBM_ISLISTSHOWING 0x0172
#define CBN_EFCHANGE 1
#define CBN_EFSCROLL 2
#define CBN_MEMERROR 3
#define CBN_LBSELECT 4
#define CBN_LBSCROLL 5
#define CBN_SHOWLIST 6
#define CBN_ENTER 7

/* ---- Spin buttons -------------------------------------------------------- */
#define SPBS_ALLCHARACTERS 0x00000000L
#define SPBS_NUMERICONLY 0x00000001L
#define SPBS_READONLY 0x00000002L
#define SPBS_JUSTRIGHT 0x00000004L
#define SPBS_JUSTLEFT 0x00000008L
#define SPBS_JUSTCENTER 0x0000000CL
#define SPBS_MASTER 0x00000010L
#define SPBS_SERVANT 0x00000000L
#define SPBS_NOBORDER 0x00000020L
#define SPBS_FASTSPIN 0x00000100L
#define SPBM_QUERYLIMITS 0x0201
#define SPBM_SPINUP 0x0203
#define SPBM_SPINDOWN 0x0204
/* mp1 = PLONG (numeric) or buffer, mp2 = MPFROM2SHORT(buffer size,
 * SPBQ_*); FALSE when the text is not a value within the limits. */
#define SPBM_QUERYVALUE 0x0205
/* mp1 = upper limit, mp2 = lower limit. */
#define SPBM_SETLIMITS 0x0207
#define SPBM_SETCURRENTVALUE 0x0208
#define SPBQ_UPDATEIFVALID 0
#define SPBQ_ALWAYSUPDATE 1
#define SPBQ_DONOTUPDATE 3
#define SPBN_UPARROW 0x020A
#define SPBN_DOWNARROW 0x020B
#define SPBN_ENDSPIN 0x020C
#define SPBN_CHANGE 0x020D
#define SPBN_SETFOCUS 0x020E
#define SPBN_KILLFOCUS 0x020F

/* ---- Value sets ---------------------------------------------------------- */
#define VS_BITMAP 0x0001L
#define VS_ICON 0x0002L
#define VS_TEXT 0x0004L
#define VS_RGB 0x0008L
#define VS_COLORINDEX 0x0010L
#define VS_BORDER 0x0020L
#define VS_ITEMBORDER 0x0040L
#define VS_SCALEBITMAPS 0x0080L
/* mp1 = MPFROM2SHORT(row, column), both from 1; returns the item (a bitmap
 * handle for bitmap items, 0 when empty). */
#define VM_QUERYITEM 0x0375
#define VM_QUERYITEMATTR 0x0376
/* mp1 = VMA_ITEMSIZE: returns MRFROM2SHORT(width, height) of an item. */
#define VM_QUERYMETRICS 0x0377
#define VM_QUERYSELECTEDITEM 0x0378
#define VM_SELECTITEM 0x0379
/* mp1 = MPFROM2SHORT(row, column), mp2 = the item (a bitmap handle). */
#define VM_SETITEM 0x037A
#define VM_SETITEMATTR 0x037B
#define VMA_ITEMSIZE 0x0001
#define VMA_ITEMSPACING 0x0002
#define VIA_BITMAP 0x0001
#define VN_SELECT 120
#define VN_ENTER 121

typedef struct _VSCDATA {
    ULONG cbSize;
    USHORT usRowCount;
    USHORT usColumnCount;
} VSCDATA, *PVSCDATA;

/* ---- Dialogs ------------------------------------------------------------- */
#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xFFFF

/* Loads dialog idDlg from hmod (see DLGTEMPLATE in restypes.h) with parent
 * hwndParent and owner hwndOwner, sends WM_INITDLG (mp2 = pCreateParams) to
 * pfnDlgProc and returns the dialog, invisible unless the template says so;
 * 0 when the template is missing. */
PLTAPI HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                                PVOID pCreateParams);
/* Shows the dialog and runs its messages until WinDismissDlg; the owner's
 * frame gets no input meanwhile. Returns the dismissal result. */
PLTAPI ULONG APIENTRY WinProcessDlg(HWND hwndDlg);
/* WinLoadDlg, WinProcessDlg and WinDestroyWindow; DID_ERROR when the dialog
 * could not be loaded. */
PLTAPI ULONG APIENTRY WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                                PVOID pCreateParams);
PLTAPI BOOL APIENTRY WinDismissDlg(HWND hwndDlg, ULONG usResult);
/* What a dialog does by default: WM_COMMAND dismisses with the command id,
 * Esc is DID_CANCEL, Enter presses the default button, Tab and the arrows
 * move between controls, F1 sends WM_HELP. */
PLTAPI MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
PLTAPI MRESULT APIENTRY WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
PLTAPI BOOL APIENTRY WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
PLTAPI ULONG APIENTRY WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer);
PLTAPI BOOL APIENTRY WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT usValue, BOOL fSigned);

/* ---- Message boxes ------------------------------------------------------- */
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007
#define MB_ENTERCANCEL 0x0008
#define MB_NOICON 0x0000
#define MB_ICONQUESTION 0x0010
#define MB_ICONEXCLAMATION 0x0020
#define MB_ICONASTERISK 0x0030
#define MB_ICONHAND 0x0040
#define MB_QUERY MB_ICONQUESTION
#define MB_WARNING MB_ICONEXCLAMATION
#define MB_INFORMATION MB_ICONASTERISK
#define MB_CRITICAL MB_ICONHAND
#define MB_ERROR MB_ICONHAND
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_HELP 0x2000
#define MB_MOVEABLE 0x4000
#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_HELP 8
#define MBID_ENTER 9
#define MBID_ERROR 0xFFFF
/* A modal box with the text (line breaks start new lines), the caption and
 * the buttons of flStyle; returns the MBID_* of the button chosen (Esc:
 * MBID_CANCEL when there is a Cancel button, otherwise the last button). */
PLTAPI ULONG APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                                    ULONG idWindow, ULONG flStyle);

OS2_EXTERN_C_END

#endif
