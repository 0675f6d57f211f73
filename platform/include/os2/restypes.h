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

#endif
