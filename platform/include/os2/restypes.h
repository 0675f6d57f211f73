/* How a module declares its string tables, menus and accelerator tables as
 * constant data. Each is one entry of the module's _Resource_Directory:
 *
 *   RT_STRING: pData points to an array of STRINGTABLEENTRY, cbData is its
 *     size in bytes. Strings are grouped in bundles of 16 ids as on the
 *     platform: the entry's name is id / 16 + 1, and it holds the strings of
 *     ids (name - 1) * 16 to (name - 1) * 16 + 15 that exist.
 *   RT_MENU: pData points to a MENUTEMPLATE, cbData = sizeof(MENUTEMPLATE).
 *     An item with MIS_SUBMENU points to the template of its submenu;
 *     separators have MIS_SEPARATOR and id MID_SEPARATOR. Texts may hold "~"
 *     before the mnemonic and "\t" before an accelerator hint.
 *   RT_ACCELTABLE: pData points to an array of ACCEL (see pmwin.h), cbData is
 *     its size in bytes.
 *
 *   RT_DIALOG: pData points to a DLGTEMPLATE, cbData = sizeof(DLGTEMPLATE).
 *   RT_HELPTABLE: pData points to an array of HELPTABLEENTRY, cbData is its
 *     size in bytes.
 *   RT_HELPSUBTABLE: pData points to an array of HELPSUBTABLEENTRY, cbData
 *     is its size in bytes.
 *
 * Texts are UTF-8. German resources use the English ids plus 300. */
#ifndef OS2_RESTYPES_H
#define OS2_RESTYPES_H

#include "os2def.h"

typedef struct _STRINGTABLEENTRY {
    USHORT id;
    PCSZ pszText;
} STRINGTABLEENTRY, *PSTRINGTABLEENTRY;

#define STRING_BUNDLE_OF(id) ((ULONG)(id) / 16 + 1)

/* Menu item styles and attributes, with the platform's values. */
#define MIS_TEXT 0x0001
#define MIS_BITMAP 0x0002
#define MIS_SEPARATOR 0x0004
#define MIS_OWNERDRAW 0x0008
#define MIS_SUBMENU 0x0010
#define MIS_MULTMENU 0x0020
#define MIS_SYSCOMMAND 0x0040
#define MIS_HELP 0x0080
#define MIS_STATIC 0x0100
#define MIS_BUTTONSEPARATOR 0x0200
#define MIS_BREAK 0x0400
#define MIS_BREAKSEPARATOR 0x0800
#define MIA_NODISMISS 0x0020
#define MIA_FRAMED 0x1000
#define MIA_CHECKED 0x2000
#define MIA_DISABLED 0x4000
#define MIA_HILITED 0x8000

#define MID_NONE MIT_NONE
#define MID_ERROR (-1)
#define MID_SEPARATOR 65535
#define MIT_END (-1)
#define MIT_NONE (-1)

struct _MENUTEMPLATE;

typedef struct _MENUTEMPLATEITEM {
    USHORT id;
    PCSZ pszText;
    USHORT afStyle;
    USHORT afAttribute;
    const struct _MENUTEMPLATE* pSubmenu;
} MENUTEMPLATEITEM, *PMENUTEMPLATEITEM;

typedef struct _MENUTEMPLATE {
    ULONG cItems;
    const MENUTEMPLATEITEM* aItems;
} MENUTEMPLATE, *PMENUTEMPLATE;

/* A dialog template. Positions and sizes are dialog units: a quarter of the
 * dialog font's average character width horizontally and an eighth of its
 * character height vertically, y growing upwards. The dialog's (x, y) are
 * in its parent, its (cx, cy) the area inside the border and below the title
 * bar; the items' positions are in that area. flCreateFlags are FCF_* flags
 * (FCF_TITLEBAR, FCF_SYSMENU, FCF_DLGBORDER, FCF_BORDER); flStyle the
 * frame's WS_* and FS_* styles (WS_VISIBLE shows it when loaded). */
#define DLG_NOCOLOR (-1L)

typedef struct _DLGITEMTEMPLATE {
    PCSZ pszClass; /* WC_BUTTON, WC_STATIC, ... or a registered class */
    PCSZ pszText;
    ULONG flStyle; /* WS_* and the class's styles */
    USHORT id;
    SHORT x, y, cx, cy;
    PCSZ pszFont;    /* presentation parameter "9.WarpSans", or null */
    LONG lForeColor; /* RGB presentation parameters, or DLG_NOCOLOR */
    LONG lBackColor;
    const void* pCtlData; /* the class's control data (e.g. VSCDATA), or null */
} DLGITEMTEMPLATE, *PDLGITEMTEMPLATE;

typedef struct _DLGTEMPLATE {
    PCSZ pszTitle;
    ULONG flStyle;
    ULONG flCreateFlags;
    SHORT x, y, cx, cy;
    PCSZ pszFont;
    ULONG cItems;
    const DLGITEMTEMPLATE* aItems;
} DLGTEMPLATE, *PDLGTEMPLATE;

/* Help tables: which panel belongs to a window (by its id) and, through the
 * subtable, to each of its controls. */
typedef struct _HELPTABLEENTRY {
    USHORT idAppWindow;
    USHORT idSubTable; /* RT_HELPSUBTABLE id, 0 for none */
    USHORT idExtPanel; /* panel shown for the window itself */
} HELPTABLEENTRY, *PHELPTABLEENTRY;

typedef struct _HELPSUBTABLEENTRY {
    USHORT idItem;
    USHORT idPanel;
} HELPSUBTABLEENTRY, *PHELPSUBTABLEENTRY;

#endif
