/* The help manager of the platform stand-in: help instances that name a help
 * library and a help table. A help library is a text file of panels:
 *
 *   .panel 2000 Title of the panel
 *   Lines of text; an empty line starts a new paragraph.
 *
 * Lines starting with "#" are comments. HM_DISPLAY_HELP shows a panel in the
 * instance's help window; WM_HELP from F1 or a help button is answered with
 * the panel that the help table gives the active window. */
#ifndef OS2_PMHELP_H
#define OS2_PMHELP_H

#include "os2def.h"

OS2_EXTERN_C_BEGIN

typedef struct _HELPTABLE HELPTABLE, *PHELPTABLE;

/* A help table given by resource id: the id in the low 16 bits, 0xFFFF in the
 * high 16 bits. */
#define HELPTABLE_FROM_ID(id) ((PHELPTABLE)(uintptr_t)MAKEULONG(id, 0xFFFF))

#define CMIC_HIDE_PANEL_ID 0x0000
#define CMIC_SHOW_PANEL_ID 0x0001

typedef struct _HELPINIT {
    ULONG cb;
    ULONG ulReturnCode;
    PSZ pszTutorialName;
    PHELPTABLE phtHelpTable;
    HMODULE hmodHelpTableModule;
    HMODULE hmodAccelActionBarModule;
    ULONG idAccelTable;
    ULONG idActionBar;
    PSZ pszHelpWindowTitle;
    ULONG fShowPanelId;
    PSZ pszHelpLibraryName;
} HELPINIT, *PHELPINIT;

/* Return codes left in ulReturnCode. */
#define HMERR_NO_FRAME_WND_IN_CHAIN 0x00001001UL
#define HMERR_LOAD_DLL 0x00001010UL
#define HMERR_OPEN_LIB_FILE 0x00003001UL
#define HMERR_INVALID_INIT 0x00002003UL

/* A help instance for the library pszHelpLibraryName, which is a path or a
 * bare name found along the environment variable HELP. 0 (with the reason in
 * ulReturnCode) when the record is malformed or the library cannot be found. */
PLTAPI HWND APIENTRY WinCreateHelpInstance(HAB hab, PHELPINIT phinitHMInitStructure);
PLTAPI BOOL APIENTRY WinDestroyHelpInstance(HWND hwndHelpInstance);
PLTAPI BOOL APIENTRY WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp);
PLTAPI HWND APIENTRY WinQueryHelpInstance(HWND hwndApp);

#define HM_MSG_BASE 0x0220
/* mp1 = panel id (HM_RESOURCEID) or name, mp2 = HM_RESOURCEID or
 * HM_PANELNAME; returns 0 when shown, an HMERR_* code otherwise. */
#define HM_DISPLAY_HELP (HM_MSG_BASE + 0x0002)
#define HM_HELP_CONTENTS (HM_MSG_BASE + 0x0007)
#define HM_DISMISS_WINDOW (HM_MSG_BASE + 0x0001)
#define HM_RESOURCEID 0
#define HM_PANELNAME 1
#define HMERR_NO_HELP_INST_IN_CHAIN 0x00001003UL
#define HMERR_INVALID_DESTINATION_WND 0x00001005UL
#define HMERR_PANEL_NOT_FOUND 0x00003002UL

/* The window class of help windows (a frame whose title is the instance's
 * window title and whose client shows the panel). */
#define PLT_HELP_CLASS "PltHelpPanel"

/* For tests: the panel an instance shows (0: none), with its title. */
PLTAPI ULONG APIENTRY PltQueryHelpPanel(HWND hwndHelpInstance, ULONG cbTitle, PSZ pszTitle);
/* For tests: the full path of the library an instance opened (its length, 0
 * for an unknown instance), and the number of live help instances. */
PLTAPI ULONG APIENTRY PltQueryHelpLibrary(HWND hwndHelpInstance, ULONG cbBuf, PSZ pszBuf);
PLTAPI ULONG APIENTRY PltQueryHelpInstanceCount(void);

OS2_EXTERN_C_END

#endif
