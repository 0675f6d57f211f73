/* The stand-in's own interface for the display, automation and printing;
 * not part of the platform. Tests and the browser stand-in use it to choose a
 * display, to act as a person would (keys, characters, mouse), to wait until
 * the window system is idle, to find windows and read their state, to take
 * screenshots and to get a printer presentation space. */
#ifndef OS2_PMAUTO_H
#define OS2_PMAUTO_H

#include "os2def.h"

OS2_EXTERN_C_BEGIN

/* ---- Display ------------------------------------------------------------ */
#define PLT_DISPLAY_HEADLESS 0UL
#define PLT_DISPLAY_SDL 1UL
/* SDL2 when a display is available (DISPLAY or WAYLAND_DISPLAY is set and a
 * window can be opened), headless otherwise. */
#define PLT_DISPLAY_AUTO 2UL

/* Chooses the display; the desktop and its windows stay. FALSE when SDL2 was
 * asked for and no window could be opened (the display is then headless). */
PLTAPI BOOL APIENTRY PltSelectDisplay(ULONG kind);
PLTAPI ULONG APIENTRY PltQueryDisplay(void);
/* Resizes the desktop (and the SDL2 window); every window is repainted. */
PLTAPI BOOL APIENTRY PltSetDesktopSize(LONG cx, LONG cy);
PLTAPI BOOL APIENTRY PltSetDesktopColor(LONG rgb);
/* Keeps hwnd (a child of the desktop) at (0, 0) and as large as the desktop,
 * now and whenever the desktop is resized (as when a person resizes the SDL2
 * window). Closing the SDL2 window posts WM_CLOSE to this window (WM_QUIT to
 * every queue when there is none). 0 stops following. */
PLTAPI BOOL APIENTRY PltFollowDesktopSize(HWND hwnd);

/* The real window covers the whole screen (TRUE) or has its own size again;
 * the desktop takes the window's size, as when a person resizes it. FALSE on
 * a headless display, which has no screen. */
PLTAPI BOOL APIENTRY PltSetFullScreen(BOOL fOn);
/* TRUE while the real window covers the screen. */
PLTAPI BOOL APIENTRY PltQueryFullScreen(void);

/* The language of the user interface, lower case ("de", "en", "fr"): the
 * language part of the first of LC_ALL, LC_MESSAGES and LANG that is set and
 * not empty; "en" for the locales C and POSIX and when none is set. Copies at
 * most cb - 1 characters and a zero into pszLanguage; returns the length. The
 * platform's own texts (message box buttons) are German for "de". */
PLTAPI ULONG APIENTRY PltQueryLanguage(PCHAR pszLanguage, ULONG cb);

/* ---- Input as a person gives it -------------------------------------------
 * Positions are desktop pels with the origin at the top left, as in the
 * screenshots. Keys go to the focus window, mouse input to the window under
 * the pointer (or the capture window). The calls only post messages. */
/* A key by name, pressed and released: "a", "+", "ctrl+r", "shift+f10",
 * "alt+x", "enter", "esc", "tab", "backspace", "delete", "insert", "space",
 * "up", "down", "left", "right", "pageup", "pagedown", "home", "end",
 * "f1".."f12". FALSE for a name it does not know. */
PLTAPI BOOL APIENTRY PltKey(PCSZ pszKey);
/* Types each character of the UTF-8 text (characters above 255 as '?'). */
PLTAPI BOOL APIENTRY PltType(PCSZ pszText);
/* One raw WM_CHAR for the focus window. */
PLTAPI BOOL APIENTRY PltInjectChar(USHORT fs, USHORT ch, USHORT vk, UCHAR scancode);
PLTAPI BOOL APIENTRY PltMouseMove(LONG x, LONG y);
/* button 1 (left), 2 (right) or 3 (middle). Releasing button 2 also sends
 * WM_CONTEXTMENU to the window it was pressed on. */
PLTAPI BOOL APIENTRY PltMouseButton(LONG button, BOOL fDown);
PLTAPI BOOL APIENTRY PltClick(LONG x, LONG y, LONG button);
/* The wheel turned by notches (positive: up, or right) with the pointer at
 * (x, y) and the keys KC_SHIFT, KC_CTRL, KC_ALT held: WM_MOUSEWHEEL or
 * WM_MOUSEHWHEEL to the window under the pointer. */
PLTAPI BOOL APIENTRY PltWheel(LONG x, LONG y, LONG notches, BOOL fHorizontal, ULONG fsKeys);
/* Two clicks as a double click: DOWN, UP, DBLCLK, UP. */
PLTAPI BOOL APIENTRY PltDoubleClick(LONG x, LONG y, LONG button);

/* Waits until every message queue is empty and waiting, no window has
 * anything to paint and no window presentation space is in use, and this has
 * held for a short quiet time. The calling thread's own queue, if it has one,
 * is served meanwhile. FALSE on timeout. */
PLTAPI BOOL APIENTRY PltWaitIdle(ULONG ulTimeoutMs);

/* ---- Finding windows and reading their state ------------------------------ */
#define PLT_ANY_ID (-1L)
/* The first window below hwndParent (0: the desktop), searched depth first
 * from front to back, whose class name, text and id match; null strings and
 * PLT_ANY_ID match anything. 0 when none. */
PLTAPI HWND APIENTRY PltFindWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszText, LONG id);

typedef struct _PLTWINDOWINFO {
    HWND hwnd;
    HWND hwndParent;
    HWND hwndOwner;
    CHAR szClass[64];
    CHAR szText[256];
    ULONG id;
    ULONG flStyle;
    BOOL fVisible;
    BOOL fEnabled;
    BOOL fFocus;
    /* On the desktop, origin at the top left (screenshot pels), right and
     * bottom exclusive. */
    LONG xLeft;
    LONG yTop;
    LONG cx;
    LONG cy;
} PLTWINDOWINFO, *PPLTWINDOWINFO;
PLTAPI BOOL APIENTRY PltQueryWindowInfo(HWND hwnd, PPLTWINDOWINFO pInfo);

/* ---- Screenshots ----------------------------------------------------------- */
/* From the desktop surface (default), or as the display shows it
 * (PLT_SHOT_SHOWN: read back from the SDL2 window). */
#define PLT_SHOT_SHOWN 0x0001UL
/* Writes the desktop (hwnd 0 or HWND_DESKTOP) or the window's area of it to a
 * PNG file. */
PLTAPI BOOL APIENTRY PltScreenshot(HWND hwnd, PCSZ pszPngFile, ULONG fl);
/* Copies the same pels into pulPels (rows top first, 0x00RRGGBB), which holds
 * cPels entries; *pcx and *pcy receive the size. With pulPels null only the
 * size is returned. */
PLTAPI BOOL APIENTRY PltCapture(HWND hwnd, ULONG fl, PULONG pulPels, ULONG cPels, PLONG pcx, PLONG pcy);

/* ---- Printing -------------------------------------------------------------- */
/* A printer device context: one page of cx x cy pels at lDpi pels per inch,
 * white. GpiCreatePS on it gives the printer presentation space. */
PLTAPI HDC APIENTRY PltCreatePrinterDC(LONG cx, LONG cy, LONG lDpi);
PLTAPI LONG APIENTRY PltQueryPrinterResolution(HDC hdc);
PLTAPI BOOL APIENTRY PltWritePrinterPage(HDC hdc, PCSZ pszPngFile);

OS2_EXTERN_C_END

#endif
