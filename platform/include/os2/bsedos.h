/* Control Program stand-in: modules, resources, memory, semaphores, threads,
 * system information, path search and file name editing. */
#ifndef OS2_BSEDOS_H
#define OS2_BSEDOS_H

#include "bseerr.h"
#include "os2def.h"

OS2_EXTERN_C_BEGIN

/* ---- Modules -------------------------------------------------------------
 * A module is a shared object. A bare name ("KEZ") is resolved case-insensitively
 * with the extension ".so" along the directories of LIBPATH, then by the system's
 * own library search; a name holding a '/' is loaded as given. A module that
 * exports MODULE_INITTERM_NAME is called with (handle, 0) after loading; a result
 * of 0 fails the load with ERROR_INIT_ROUTINE_FAILED. DosFreeModule calls it with
 * (handle, 1) before the module is unloaded. */
#define MODULE_INITTERM_NAME "_DLL_InitTerm"
#define MODULE_EXTENSION ".so"
typedef ULONG (*PFNINITTERM)(HMODULE hmod, ULONG ulFlag);

PLTAPI APIRET APIENTRY DosLoadModule(PSZ pszFailName, ULONG cbFailName, PCSZ pszModName, PHMODULE phmod);
PLTAPI APIRET APIENTRY DosFreeModule(HMODULE hmod);
PLTAPI APIRET APIENTRY DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch);
PLTAPI APIRET APIENTRY DosQueryModuleHandle(PCSZ pszModName, PHMODULE phmod);
PLTAPI APIRET APIENTRY DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PPFN ppfn);
/* The module holding the given code or data address (registered on first use),
 * its full file name and the offset of the address within it. */
PLTAPI APIRET APIENTRY DosQueryModFromEIP(PHMODULE phMod, PULONG pObjNum, ULONG cbBuf, PCHAR pBuf,
                                          PULONG pOffset, const void* address);

/* ---- Resources -----------------------------------------------------------
 * Resource types, with the platform's numbers. */
#define RT_POINTER 1
#define RT_BITMAP 2
#define RT_MENU 3
#define RT_DIALOG 4
#define RT_STRING 5
#define RT_FONTDIR 6
#define RT_FONT 7
#define RT_ACCELTABLE 8
#define RT_RCDATA 9
#define RT_MESSAGE 10
#define RT_DLGINCLUDE 11
#define RT_HELPTABLE 18
#define RT_HELPSUBTABLE 19

PLTAPI APIRET APIENTRY DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, PPVOID ppb);
PLTAPI APIRET APIENTRY DosQueryResourceSize(HMODULE hmod, ULONG idType, ULONG idName, PULONG pcb);
PLTAPI APIRET APIENTRY DosFreeResource(PVOID pb);

/* ---- Memory -------------------------------------------------------------- */
#define PAG_READ 0x0001
#define PAG_WRITE 0x0002
#define PAG_EXECUTE 0x0004
#define PAG_GUARD 0x0008
#define PAG_COMMIT 0x0010
#define OBJ_TILE 0x0040
#define OBJ_ANY 0x0400
#define fALLOC (OBJ_TILE | PAG_COMMIT | PAG_READ | PAG_WRITE | PAG_EXECUTE)

PLTAPI APIRET APIENTRY DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag);
PLTAPI APIRET APIENTRY DosFreeMem(PVOID pb);

/* ---- Semaphores ---------------------------------------------------------- */
#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN 0UL
#define DC_SEM_SHARED 0x01

PLTAPI APIRET APIENTRY DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL fState);
PLTAPI APIRET APIENTRY DosCloseMutexSem(HMTX hmtx);
PLTAPI APIRET APIENTRY DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout);
PLTAPI APIRET APIENTRY DosReleaseMutexSem(HMTX hmtx);
PLTAPI APIRET APIENTRY DosQueryMutexSem(HMTX hmtx, PID* ppid, TID* ptid, PULONG pulCount);

PLTAPI APIRET APIENTRY DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState);
PLTAPI APIRET APIENTRY DosCloseEventSem(HEV hev);
PLTAPI APIRET APIENTRY DosPostEventSem(HEV hev);
PLTAPI APIRET APIENTRY DosResetEventSem(HEV hev, PULONG pulPostCt);
PLTAPI APIRET APIENTRY DosWaitEventSem(HEV hev, ULONG ulTimeout);
PLTAPI APIRET APIENTRY DosQueryEventSem(HEV hev, PULONG pulPostCt);

/* ---- Threads and system information -------------------------------------- */
#define QSV_MAX_PATH_LENGTH 1
#define QSV_PAGE_SIZE 10
#define QSV_MS_COUNT 14
#define QSV_NUMPROCESSORS 26
#define QSV_MAX 26

typedef void (*PFNTHREAD)(ULONG);
#define CREATE_READY 0
#define STACK_SPARSE 2

PLTAPI APIRET APIENTRY DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack);
PLTAPI APIRET APIENTRY DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf);
PLTAPI APIRET APIENTRY DosSleep(ULONG msec);
/* The id of the calling thread (1 for the first thread that asks). */
PLTAPI TID APIENTRY DosQueryThreadId(void);
/* Waits (DCWW_WAIT) until the thread *ptid, started by DosCreateThread or
 * _beginthread, has ended: its function has returned and it runs none of the
 * caller's code any more. DCWW_NOWAIT only asks (ERROR_THREAD_NOT_TERMINATED
 * while it runs). A thread that has ended already, or was never started here,
 * or is the caller, gives ERROR_INVALID_THREADID. Waiting for any thread
 * (*ptid 0) is not supported (ERROR_INVALID_PARAMETER). */
#define DCWW_WAIT 0
#define DCWW_NOWAIT 1
PLTAPI APIRET APIENTRY DosWaitThread(PTID ptid, ULONG option);

/* ---- Files and paths ----------------------------------------------------- */
#define SEARCH_PATH 0x0000
#define SEARCH_CUR_DIRECTORY 0x0001
#define SEARCH_ENVIRONMENT 0x0002
#define SEARCH_IGNORENETERRS 0x0004

#define FIL_STANDARD 1
#define FIL_QUERYFULLNAME 5
#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020

#define CCHMAXPATH 260
#define CCHMAXPATHCOMP 256

typedef struct _FDATE {
    USHORT day : 5;
    USHORT month : 4;
    USHORT year : 7;
} FDATE;
typedef struct _FTIME {
    USHORT twosecs : 5;
    USHORT minutes : 6;
    USHORT hours : 5;
} FTIME;

typedef struct _FILESTATUS3 {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
} FILESTATUS3, *PFILESTATUS3;

/* Searches pszFilename along a path list (directories separated by ';' or ':'):
 * the list itself, or with SEARCH_ENVIRONMENT the value of the environment
 * variable it names; SEARCH_CUR_DIRECTORY looks in the current directory first. */
PLTAPI APIRET APIENTRY DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFilename, PBYTE pBuf,
                                     ULONG cbBuf);
/* Level 1 wildcard editing: applies the edit string (with '*' and '?') to the
 * source name, one dot-separated component at a time. */
PLTAPI APIRET APIENTRY DosEditName(ULONG metalevel, PCSZ pszSource, PCSZ pszEdit, PBYTE pszTarget,
                                   ULONG cbTarget);
PLTAPI APIRET APIENTRY DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf);

OS2_EXTERN_C_END

#endif
