/* The standard file dialog of the platform stand-in. It lists the
 * directories and files of the file system (one drive, the root), lets the
 * caller's procedure take part from its first message on (the FILEDLG
 * pointer is in window word 0 of the dialog), asks FDM_FILTER for every file
 * before listing it, and leaves the result in the record. */
#ifndef OS2_PMSTDDLG_H
#define OS2_PMSTDDLG_H

#include "os2def.h"
#include "pmwin.h"

OS2_EXTERN_C_BEGIN

#define FDS_CENTER 0x00000001UL
#define FDS_CUSTOM 0x00000002UL
#define FDS_FILTERUNION 0x00000004UL
#define FDS_HELPBUTTON 0x00000008UL
#define FDS_APPLYBUTTON 0x00000010UL
#define FDS_PRELOAD_VOLINFO 0x00000020UL
#define FDS_MODELESS 0x00000040UL
#define FDS_INCLUDE_EAS 0x00000080UL
#define FDS_OPEN_DIALOG 0x00000100UL
#define FDS_SAVEAS_DIALOG 0x00000200UL
#define FDS_MULTIPLESEL 0x00000400UL
#define FDS_ENABLEFILELB 0x00000800UL

/* mp1 = the file's name (PSZ), mp2 = the type chosen (PSZ or null); TRUE
 * lists the file. */
#define FDM_FILTER (WM_USER + 40)
#define FDM_VALIDATE (WM_USER + 41)
#define FDM_ERROR (WM_USER + 42)

/* Control ids of the dialog (custom templates use them too). */
#define DID_FILE_DIALOG 256
#define DID_FILENAME_TXT 257
#define DID_FILENAME_ED 258
#define DID_DRIVE_TXT 259
#define DID_DRIVE_CB 260
#define DID_FILTER_TXT 261
#define DID_FILTER_CB 262
#define DID_DIRECTORY_TXT 263
#define DID_DIRECTORY_LB 264
#define DID_FILES_TXT 265
#define DID_FILES_LB 266
#define DID_HELP_PB 267
#define DID_APPLY_PB 268
#define DID_OK_PB 1
#define DID_CANCEL_PB 2

#ifndef CCHMAXPATH
#define CCHMAXPATH 260
#endif

typedef PSZ* PAPSZ;

/* As on the platform, except that ulUser holds a whole pointer. */
typedef struct _FILEDLG {
    ULONG cbSize;
    ULONG fl;
    uintptr_t ulUser;
    LONG lReturn; /* DID_OK or DID_CANCEL */
    LONG lSRC;
    PSZ pszTitle;
    PSZ pszOKButton;
    PFNWP pfnDlgProc;
    PSZ pszIType;
    PAPSZ papszITypeList; /* null-terminated */
    PSZ pszIDrive;
    PAPSZ papszIDriveList;
    HMODULE hMod;
    CHAR szFullFile[CCHMAXPATH];
    PAPSZ papszFQFilename;
    ULONG ulFQFCount;
    USHORT usDlgId;
    SHORT x;
    SHORT y;
    SHORT sEAType;
} FILEDLG, *PFILEDLG;

/* Shows the dialog modally (owner hwndOwner) and returns its window handle
 * (destroyed by then unless FDS_MODELESS), 0 when it could not be shown
 * (bad record, missing custom template). */
PLTAPI HWND APIENTRY WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild);
PLTAPI MRESULT APIENTRY WinDefFileDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

OS2_EXTERN_C_END

#endif
