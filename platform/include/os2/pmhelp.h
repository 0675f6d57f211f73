/* The help manager of the platform stand-in: help instances that name a help
 * library and a help table. Showing help panels is not provided; an instance
 * records what it was made with and answers queries about it. */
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

/* For tests: the full path of the library an instance opened (its length, 0
 * for an unknown instance), and the number of live help instances. */
PLTAPI ULONG APIENTRY PltQueryHelpLibrary(HWND hwndHelpInstance, ULONG cbBuf, PSZ pszBuf);
PLTAPI ULONG APIENTRY PltQueryHelpInstanceCount(void);

OS2_EXTERN_C_END

#endif
