/* Window system of the platform stand-in: anchor blocks, message queues,
 * windows, painting, the standard frame, keyboard, mouse, pointers and
 * accelerators. Coordinates have y growing upwards from the lower-left corner
 * of a window; rectangles exclude their right and top edges. */
#ifndef OS2_PMWIN_H
#define OS2_PMWIN_H

#include "os2def.h"

OS2_EXTERN_C_BEGIN

typedef MRESULT(EXPENTRY* PFNWP)(HWND, ULONG, MPARAM, MPARAM);

#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(void*)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(ULONG)(h))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(l, h) ((MPARAM)(uintptr_t)MAKEULONG(l, h))
#define MPFROMSH2CH(s, a, b) ((MPARAM)(uintptr_t)MAKEULONG(s, MAKEUSHORT(a, b)))
#define PVOIDFROMMP(mp) ((void*)(mp))
#define HWNDFROMMP(mp) ((HWND)(ULONG)(uintptr_t)(mp))
#define LONGFROMMP(mp) ((LONG)(ULONG)(uintptr_t)(mp))
#define ULONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))
#define SHORT1FROMMP(mp) ((USHORT)(ULONG)(uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)(((ULONG)(uintptr_t)(mp)) >> 16))
#define CHAR1FROMMP(mp) ((UCHAR)(ULONG)(uintptr_t)(mp))
#define CHAR2FROMMP(mp) ((UCHAR)(((ULONG)(uintptr_t)(mp)) >> 8))
#define CHAR3FROMMP(mp) ((UCHAR)(((ULONG)(uintptr_t)(mp)) >> 16))
#define CHAR4FROMMP(mp) ((UCHAR)(((ULONG)(uintptr_t)(mp)) >> 24))
#define MRFROMP(p) ((MRESULT)(void*)(p))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define MRFROMSHORT(s) ((MRESULT)(uintptr_t)(USHORT)(s))
#define MRFROM2SHORT(l, h) ((MRESULT)(uintptr_t)MAKEULONG(l, h))
#define LONGFROMMR(mr) ((LONG)(ULONG)(uintptr_t)(mr))
#define SHORT1FROMMR(mr) ((USHORT)(ULONG)(uintptr_t)(mr))
#define SHORT2FROMMR(mr) ((USHORT)(((ULONG)(uintptr_t)(mr)) >> 16))
#define PVOIDFROMMR(mr) ((void*)(mr))

/* ---- Special window handles --------------------------------------------- */
#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

/* ---- Messages ------------------------------------------------------------ */
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_ACTIVATE 0x000D
#define WM_SETFOCUS 0x000F
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_HELP 0x0022
#define WM_PAINT 0x0023
#define WM_TIMER 0x0024
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_PRESPARAMCHANGED 0x002F
#define WM_CONTROL 0x0030
#define WM_VSCROLL 0x0031
#define WM_HSCROLL 0x0032
#define WM_INITMENU 0x0033
#define WM_MENUSELECT 0x0034
#define WM_MENUEND 0x0035
#define WM_INITDLG 0x003B
#define WM_FORMATFRAME 0x0041
#define WM_UPDATEFRAME 0x0042
#define WM_FOCUSCHANGE 0x0043
#define WM_SETACCELTABLE 0x0049
#define WM_QUERYACCELTABLE 0x004A
#define WM_TRANSLATEACCEL 0x004B
#define WM_ERASEBACKGROUND 0x004F
#define WM_MOUSEFIRST 0x0070
#define WM_MOUSEMOVE 0x0070
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_BUTTON1DBLCLK 0x0073
#define WM_BUTTON2DOWN 0x0074
#define WM_BUTTON2UP 0x0075
#define WM_BUTTON2DBLCLK 0x0076
#define WM_BUTTON3DOWN 0x0077
#define WM_BUTTON3UP 0x0078
#define WM_BUTTON3DBLCLK 0x0079
#define WM_MOUSELAST 0x0079
#define WM_CHAR 0x007A
#define WM_CONTEXTMENU 0x0424
/* The mouse wheel, sent to the window under the pointer: mp1 the pointer in
 * the window's coordinates (x, y); mp2 (keyboard flags KC_SHIFT, KC_CTRL,
 * KC_ALT held, notches as a signed 16-bit number: positive away from the
 * user, that is up, or right for a horizontal wheel); the message is
 * WM_MOUSEWHEEL for the vertical wheel and WM_MOUSEHWHEEL for the
 * horizontal one. Unhandled, it goes on to the window's parent. */
#define WM_MOUSEWHEEL 0x0425
#define WM_MOUSEHWHEEL 0x0426
#define WM_USER 0x1000

/* Sources of WM_COMMAND (low 16 bits of the second parameter). */
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3
#define CMDSRC_FONTDLG 4
#define CMDSRC_FILEDLG 5
#define CMDSRC_OTHER 0

/* ---- Window styles ------------------------------------------------------- */
#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_PARENTCLIP 0x08000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_SYNCPAINT 0x02000000UL
#define WS_MINIMIZED 0x01000000UL
#define WS_MAXIMIZED 0x00800000UL
#define WS_GROUP 0x00010000UL
#define WS_TABSTOP 0x00020000UL
#define WS_MULTISELECT 0x00040000UL

#define CS_MOVENOTIFY 0x00000001UL
#define CS_SIZEREDRAW 0x00000004UL
#define CS_HITTEST 0x00000008UL
#define CS_PUBLIC 0x00000010UL
#define CS_FRAME 0x00000020UL
#define CS_CLIPCHILDREN 0x20000000UL
#define CS_CLIPSIBLINGS 0x10000000UL
#define CS_SYNCPAINT 0x02000000UL

/* Frame styles (low bits of a frame's style). */
#define FS_BORDER 0x00000100UL
#define FS_DLGBORDER 0x00000080UL
#define FS_SIZEBORDER 0x00000040UL
#define FS_NOBYTEALIGN 0x00000008UL

/* ---- Window words -------------------------------------------------------- */
#define QWS_USER 0
#define QWS_ID (-1)
#define QWL_STYLE (-2)
#define QWP_PFNWP (-3)
#define QWL_USER (-4)
#define QWL_HMQ (-5)

/* ---- Window classes of the system (names as on the platform) ------------- */
#define WC_FRAME ((PCSZ) "#1")
#define WC_COMBOBOX ((PCSZ) "#2")
#define WC_BUTTON ((PCSZ) "#3")
#define WC_MENU ((PCSZ) "#4")
#define WC_STATIC ((PCSZ) "#5")
#define WC_ENTRYFIELD ((PCSZ) "#6")
#define WC_LISTBOX ((PCSZ) "#7")
#define WC_SCROLLBAR ((PCSZ) "#8")
#define WC_TITLEBAR ((PCSZ) "#9")
#define WC_SPINBUTTON ((PCSZ) "#32")
#define WC_VALUESET ((PCSZ) "#39")

/* ---- Window positions ---------------------------------------------------- */
#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_NOREDRAW 0x0020
#define SWP_NOADJUST 0x0040
#define SWP_ACTIVATE 0x0080
#define SWP_DEACTIVATE 0x0100

typedef struct _SWP {
    ULONG fl;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    HWND hwndInsertBehind;
    HWND hwnd;
    ULONG ulReserved1;
    ULONG ulReserved2;
} SWP, *PSWP;

typedef struct _QMSG {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    POINTL ptl;
    ULONG reserved;
} QMSG, *PQMSG;

/* The second parameter of WM_CREATE. */
typedef struct _CREATESTRUCT {
    PVOID pPresParams;
    PVOID pCtlData;
    ULONG id;
    HWND hwndInsertBehind;
    HWND hwndOwner;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    ULONG flStyle;
    PCSZ pszText;
    PCSZ pszClass;
    HWND hwndParent;
} CREATESTRUCT, *PCREATESTRUCT;

/* ---- Anchor blocks and message queues ------------------------------------ */
PLTAPI HAB APIENTRY WinInitialize(ULONG flOptions);
PLTAPI BOOL APIENTRY WinTerminate(HAB hab);
/* One queue per thread; a second call on the same thread fails with 0. */
PLTAPI HMQ APIENTRY WinCreateMsgQueue(HAB hab, LONG cmsg);
/* Destroys the calling thread's queue and every window that belongs to it. */
PLTAPI BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq);
/* Returns FALSE when the message is WM_QUIT. Sent messages, posted messages,
 * timers and paint requests are delivered in that order of precedence. */
PLTAPI BOOL APIENTRY WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst,
                               ULONG msgFilterLast);
#define PM_REMOVE 0x0001
#define PM_NOREMOVE 0x0000
PLTAPI BOOL APIENTRY WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst,
                                ULONG msgFilterLast, ULONG fl);
PLTAPI MRESULT APIENTRY WinDispatchMsg(HAB hab, PQMSG pqmsg);

/* Hooks. HK_INPUT hooks see every message that WinGetMsg or WinPeekMsg (with
 * PM_REMOVE) takes from a queue, before accelerator translation: a hook that
 * returns TRUE keeps the message for itself and it is not returned. hmq 0 hooks
 * every queue of the process, HMQ_CURRENT the caller's. */
#define HK_INPUT 1L
#define HMQ_CURRENT ((HMQ)1)
typedef BOOL(EXPENTRY* PFNINPUTHOOK)(HAB hab, PQMSG pqmsg, ULONG fs);
PLTAPI BOOL APIENTRY WinSetHook(HAB hab, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod);
PLTAPI BOOL APIENTRY WinReleaseHook(HAB hab, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod);
/* Queues the message for the window's thread (hwnd 0: the calling thread's
 * queue); FALSE for an unknown window or a thread without a queue. */
PLTAPI BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PLTAPI BOOL APIENTRY WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
/* Calls the window procedure on the window's own thread and returns its
 * result; a sender on another thread waits and meanwhile answers messages
 * sent to its own windows. 0 for an unknown window. */
PLTAPI MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PLTAPI BOOL APIENTRY WinInSendMsg(HAB hab);
PLTAPI HMQ APIENTRY WinQueryWindowQueue(HWND hwnd);
PLTAPI HAB APIENTRY WinQueryAnchorBlock(HWND hwnd);

#define TID_USERMAX 0x7FFF
PLTAPI ULONG APIENTRY WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout);
PLTAPI BOOL APIENTRY WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer);
PLTAPI ULONG APIENTRY WinGetCurrentTime(HAB hab);

/* ---- Classes and windows ------------------------------------------------- */
PLTAPI BOOL APIENTRY WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                                      ULONG cbWindowData);
PLTAPI MRESULT APIENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PLTAPI HWND APIENTRY WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x,
                                     LONG y, LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind,
                                     ULONG id, PVOID pCtlData, PVOID pPresParams);
/* Sends WM_DESTROY to the children first, then to the window, and frees them. */
PLTAPI BOOL APIENTRY WinDestroyWindow(HWND hwnd);
PLTAPI BOOL APIENTRY WinIsWindow(HAB hab, HWND hwnd);
PLTAPI HWND APIENTRY WinQueryDesktopWindow(HAB hab, HDC hdc);
PLTAPI HWND APIENTRY WinWindowFromID(HWND hwndParent, ULONG id);
PLTAPI HWND APIENTRY WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren);
PLTAPI BOOL APIENTRY WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL fRedraw);
PLTAPI BOOL APIENTRY WinSetOwner(HWND hwnd, HWND hwndNewOwner);
PLTAPI BOOL APIENTRY WinIsChild(HWND hwnd, HWND hwndParent);

#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5
#define QW_FRAMEOWNER 7
PLTAPI HWND APIENTRY WinQueryWindow(HWND hwnd, LONG cmd);

PLTAPI ULONG APIENTRY WinQueryClassName(HWND hwnd, LONG cchMax, PCHAR pch);
PLTAPI PFNWP APIENTRY WinSubclassWindow(HWND hwnd, PFNWP pfnwp);

/* Window words. Indices >= 0 address the class's bytes; the negative QW*
 * indices address the system's words. A pointer stored with WinSetWindowPtr
 * is kept whole even where the class reserves only 4 bytes for it. */
PLTAPI BOOL APIENTRY WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
PLTAPI ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index);
PLTAPI BOOL APIENTRY WinSetWindowUShort(HWND hwnd, LONG index, USHORT us);
PLTAPI USHORT APIENTRY WinQueryWindowUShort(HWND hwnd, LONG index);
PLTAPI BOOL APIENTRY WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);
PLTAPI PVOID APIENTRY WinQueryWindowPtr(HWND hwnd, LONG index);

PLTAPI BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy,
                                     ULONG fl);
PLTAPI BOOL APIENTRY WinQueryWindowPos(HWND hwnd, PSWP pswp);
PLTAPI BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prcl);
PLTAPI BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow);
/* TRUE when the window and all its ancestors have WS_VISIBLE. */
PLTAPI BOOL APIENTRY WinIsWindowVisible(HWND hwnd);
PLTAPI BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable);
PLTAPI BOOL APIENTRY WinIsWindowEnabled(HWND hwnd);
PLTAPI BOOL APIENTRY WinSetWindowText(HWND hwnd, PCSZ pszText);
PLTAPI LONG APIENTRY WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer);
PLTAPI LONG APIENTRY WinQueryWindowTextLength(HWND hwnd);
PLTAPI BOOL APIENTRY WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL aptl, LONG cwpt);

/* Presentation parameter: the font as "points.face name", e.g. "9.WarpSans". */
#define PP_FONTNAMESIZE 1L
#define PP_FOREGROUNDCOLOR 2L
#define PP_BACKGROUNDCOLOR 4L
PLTAPI BOOL APIENTRY WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
PLTAPI ULONG APIENTRY WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf,
                                        PVOID pbBuf, ULONG fs);

/* ---- Focus, activation, capture ------------------------------------------ */
/* Focus changes send WM_FOCUSCHANGE and WM_SETFOCUS (mp1 = the other window,
 * mp2 low = TRUE when receiving focus) and WM_ACTIVATE to the top-level
 * windows that gain and lose activation. */
PLTAPI BOOL APIENTRY WinSetFocus(HWND hwndDesktop, HWND hwndFocus);
PLTAPI HWND APIENTRY WinQueryFocus(HWND hwndDesktop);
PLTAPI HWND APIENTRY WinQueryActiveWindow(HWND hwndDesktop);
PLTAPI BOOL APIENTRY WinSetActiveWindow(HWND hwndDesktop, HWND hwnd);
PLTAPI BOOL APIENTRY WinSetCapture(HWND hwndDesktop, HWND hwnd);
PLTAPI HWND APIENTRY WinQueryCapture(HWND hwndDesktop);

/* ---- Painting ------------------------------------------------------------ */
PLTAPI BOOL APIENTRY WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeDescendants);
PLTAPI BOOL APIENTRY WinValidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeDescendants);
PLTAPI BOOL APIENTRY WinQueryUpdateRect(HWND hwnd, PRECTL prcl);
/* Sends WM_PAINT at once (on the window's thread) to the window and its
 * children that have something to paint. */
PLTAPI BOOL APIENTRY WinUpdateWindow(HWND hwnd);
/* A presentation space clipped to the update region, which becomes valid:
 * a new one for hps 0, or hps itself when it came from WinGetPS for the same
 * window (WinEndPaint then only removes the clipping). */
PLTAPI HPS APIENTRY WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
PLTAPI BOOL APIENTRY WinEndPaint(HPS hps);
/* A presentation space for the visible part of the window, usable from any
 * thread until WinReleasePS. */
PLTAPI HPS APIENTRY WinGetPS(HWND hwnd);
PLTAPI BOOL APIENTRY WinReleasePS(HPS hps);
PLTAPI BOOL APIENTRY WinFillRect(HPS hps, PRECTL prcl, LONG lColor);

#define SW_SCROLLCHILDREN 0x0001
#define SW_INVALIDATERGN 0x0002
/* Moves the window's pixels by (dx, dy) and, with SW_INVALIDATERGN,
 * invalidates what the move uncovers (and what it could not copy because it
 * was hidden). Returns RGN_RECT, or RGN_ERROR. */
PLTAPI LONG APIENTRY WinScrollWindow(HWND hwnd, LONG dx, LONG dy, PRECTL prclScroll, PRECTL prclClip,
                                     LHANDLE hrgnUpdate, PRECTL prclUpdate, ULONG rgfsw);

/* ---- System values ------------------------------------------------------- */
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CXVSCROLL 22
#define SV_CYHSCROLL 23
#define SV_CYTITLEBAR 30
#define SV_CYMENU 32
#define SV_CXBORDER 3
#define SV_CYBORDER 4
#define SV_CXDLGFRAME 9
#define SV_CYDLGFRAME 10
#define SV_CXSIZEBORDER 5
#define SV_CYSIZEBORDER 6
#define SV_CXPOINTER 40
#define SV_CYPOINTER 41
PLTAPI LONG APIENTRY WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);

/* ---- The standard frame -------------------------------------------------- */
#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MENU 0x00000004UL
#define FCF_SIZEBORDER 0x00000008UL
#define FCF_MINBUTTON 0x00000010UL
#define FCF_MAXBUTTON 0x00000020UL
#define FCF_MINMAX 0x00000030UL
#define FCF_VERTSCROLL 0x00000040UL
#define FCF_HORZSCROLL 0x00000080UL
#define FCF_DLGBORDER 0x00000100UL
#define FCF_BORDER 0x00000200UL
#define FCF_SHELLPOSITION 0x00000400UL
#define FCF_TASKLIST 0x00000800UL
#define FCF_NOBYTEALIGN 0x00001000UL
#define FCF_NOMOVEWITHOWNER 0x00002000UL
#define FCF_ICON 0x00004000UL
#define FCF_ACCELTABLE 0x00008000UL
#define FCF_STANDARD 0x0000CC3FUL

#define FID_SYSMENU 0x8002
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_VERTSCROLL 0x8006
#define FID_HORZSCROLL 0x8007
#define FID_CLIENT 0x8008

typedef struct _FRAMECDATA {
    USHORT cb;
    ULONG flCreateFlags;
    USHORT hmodResources;
    USHORT idResources;
} FRAMECDATA, *PFRAMECDATA;

/* Creates a frame (class WC_FRAME) with the controls the flags ask for and,
 * when pszClientClass is given, a client of that class with id FID_CLIENT.
 * The menu bar is a window of class WC_MENU with id FID_MENU whose control
 * data (WM_CREATE's first parameter) is the MENUTEMPLATE of the resource; the
 * scroll bars are WC_SCROLLBAR windows with SBS_VERT or SBS_HORZ; all frame
 * controls are owned by the frame, which passes their WM_COMMAND,
 * WM_VSCROLL, WM_HSCROLL, WM_CONTROL, WM_INITMENU, WM_MENUSELECT, WM_MENUEND,
 * WM_HELP and WM_SYSCOMMAND on to the client.
 * The menu (FCF_MENU) and accelerator table (FCF_ACCELTABLE) are loaded from
 * hmod's resources with id idResources. The client fills what the frame
 * controls leave; the frame lays its controls out again on every WM_SIZE and
 * on WM_UPDATEFRAME. */
PLTAPI HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags,
                                        PCSZ pszClientClass, PCSZ pszTitle, ULONG styleClient, HMODULE hmod,
                                        ULONG idResources, PHWND phwndClient);
/* The rectangle of the client (fClient TRUE: from the frame rectangle) or of
 * the frame (FALSE: from the client rectangle), in the frame's parent's
 * coordinates. */
PLTAPI BOOL APIENTRY WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient);

/* ---- Menus (the control itself comes with the dialog controls) ----------- */
/* Loads menu idMenu from hmod's resources as a menu window (class WC_MENU,
 * control data the MENUTEMPLATE) that is a child of hwndFrame and owned by
 * it, invisible, with id idMenu. 0 when the resource is missing. */
PLTAPI HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);

/* ---- Scroll bars (messages the frame's scroll bars answer) --------------- */
#define SBS_HORZ 0x0000L
#define SBS_VERT 0x0001L
#define SBM_SETSCROLLBAR 0x01A0
#define SBM_SETPOS 0x01A1
#define SBM_QUERYPOS 0x01A2
#define SBM_QUERYRANGE 0x01A3
#define SBM_SETTHUMBSIZE 0x01A6
#define SB_LINEUP 1
#define SB_LINEDOWN 2
#define SB_LINELEFT 1
#define SB_LINERIGHT 2
#define SB_PAGEUP 3
#define SB_PAGEDOWN 4
#define SB_PAGELEFT 3
#define SB_PAGERIGHT 4
#define SB_SLIDERTRACK 5
#define SB_SLIDERPOSITION 6
#define SB_ENDSCROLL 7

/* ---- Strings ------------------------------------------------------------- */
/* Copies string id of hmod's string tables into pchBuffer, cut to
 * cchMax - 1 characters and terminated; returns the length copied, 0 when the
 * string is missing (the buffer then holds an empty string). */
PLTAPI LONG APIENTRY WinLoadString(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer);

/* ---- Keyboard ------------------------------------------------------------ */
#define KC_NONE 0x0000
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080
#define KC_LONEKEY 0x0100
#define KC_DEADKEY 0x0200
#define KC_COMPOSITE 0x0400
#define KC_INVALIDCOMP 0x0800
#define KC_TOGGLE 0x1000
#define KC_INVALIDCHAR 0x2000

#define VK_BUTTON1 0x01
#define VK_BUTTON2 0x02
#define VK_BUTTON3 0x03
#define VK_BREAK 0x04
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_BACKTAB 0x07
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0A
#define VK_ALT 0x0B
#define VK_ALTGRAF 0x0C
#define VK_PAUSE 0x0D
#define VK_CAPSLOCK 0x0E
#define VK_ESC 0x0F
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_PRINTSCRN 0x19
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_SCRLLOCK 0x1C
#define VK_NUMLOCK 0x1D
#define VK_ENTER 0x1E
#define VK_SYSRQ 0x1F
#define VK_F1 0x20
#define VK_F2 0x21
#define VK_F3 0x22
#define VK_F4 0x23
#define VK_F5 0x24
#define VK_F6 0x25
#define VK_F7 0x26
#define VK_F8 0x27
#define VK_F9 0x28
#define VK_F10 0x29
#define VK_F11 0x2A
#define VK_F12 0x2B

/* ---- Accelerators -------------------------------------------------------- */
#define AF_CHAR 0x0001
#define AF_VIRTUALKEY 0x0002
#define AF_SCANCODE 0x0004
#define AF_SHIFT 0x0008
#define AF_CONTROL 0x0010
#define AF_ALT 0x0020
#define AF_LONEKEY 0x0040
#define AF_SYSCOMMAND 0x0100
#define AF_HELP 0x0200

typedef struct _ACCEL {
    USHORT fs;
    USHORT key;
    USHORT cmd;
} ACCEL, *PACCEL;

typedef struct _ACCELTABLE {
    USHORT cAccel;
    USHORT codepage;
    ACCEL aaccel[1];
} ACCELTABLE, *PACCELTABLE;

PLTAPI HACCEL APIENTRY WinLoadAccelTable(HAB hab, HMODULE hmod, ULONG idAccelTable);
PLTAPI HACCEL APIENTRY WinCreateAccelTable(HAB hab, PACCELTABLE pAccelTable);
PLTAPI BOOL APIENTRY WinDestroyAccelTable(HACCEL haccel);
/* hwndFrame 0 sets the calling thread's queue table. */
PLTAPI BOOL APIENTRY WinSetAccelTable(HAB hab, HACCEL haccel, HWND hwndFrame);
PLTAPI HACCEL APIENTRY WinQueryAccelTable(HAB hab, HWND hwndFrame);
/* Turns a WM_CHAR matching an entry into WM_COMMAND (WM_SYSCOMMAND, WM_HELP)
 * addressed to hwndFrame; returns TRUE when it did. */
PLTAPI BOOL APIENTRY WinTranslateAccel(HAB hab, HWND hwnd, HACCEL haccel, PQMSG pqmsg);

/* ---- Pointers ------------------------------------------------------------ */
#define SPTR_ARROW 1
#define SPTR_TEXT 2
#define SPTR_WAIT 3
#define SPTR_SIZE 4
#define SPTR_MOVE 5
#define SPTR_SIZENWSE 6
#define SPTR_SIZENESW 7
#define SPTR_SIZEWE 8
#define SPTR_SIZENS 9
#define SPTR_ILLEGAL 18
PLTAPI HPOINTER APIENTRY WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fCopy);
PLTAPI HPOINTER APIENTRY WinQueryPointer(HWND hwndDesktop);
PLTAPI BOOL APIENTRY WinSetPointer(HWND hwndDesktop, HPOINTER hptr);
PLTAPI BOOL APIENTRY WinQueryPointerPos(HWND hwndDesktop, PPOINTL pptl);

/* ---- Rectangles ---------------------------------------------------------- */
PLTAPI BOOL APIENTRY WinSetRect(HAB hab, PRECTL prcl, LONG xLeft, LONG yBottom, LONG xRight, LONG yTop);
PLTAPI BOOL APIENTRY WinIsRectEmpty(HAB hab, const RECTL* prcl);
PLTAPI BOOL APIENTRY WinIntersectRect(HAB hab, PRECTL prclDst, const RECTL* prcl1, const RECTL* prcl2);
PLTAPI BOOL APIENTRY WinUnionRect(HAB hab, PRECTL prclDst, const RECTL* prcl1, const RECTL* prcl2);
PLTAPI BOOL APIENTRY WinPtInRect(HAB hab, const RECTL* prcl, const POINTL* pptl);
PLTAPI BOOL APIENTRY WinOffsetRect(HAB hab, PRECTL prcl, LONG cx, LONG cy);

OS2_EXTERN_C_END

#endif
