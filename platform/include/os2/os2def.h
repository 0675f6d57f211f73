/* Basic types of the OS/2 platform stand-in. Integer types keep the platform's
 * widths (ULONG, LONG, BOOL and APIRET are 32-bit) so that records keep their
 * sizes; pointers and message parameters are pointer-sized. */
#ifndef OS2_OS2DEF_H
#define OS2_OS2DEF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define OS2_EXTERN_C_BEGIN extern "C" {
#define OS2_EXTERN_C_END }
#else
#define OS2_EXTERN_C_BEGIN
#define OS2_EXTERN_C_END
#endif

#define APIENTRY
#define EXPENTRY
#define PLTAPI __attribute__((visibility("default")))

/* Not unsigned long, which is 64 bits wide on 64-bit Linux and would change the record sizes. */
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef uint8_t BYTE;
typedef char CHAR;
typedef uint32_t BOOL;
typedef ULONG APIRET;
typedef void VOID;

typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef USHORT* PUSHORT;
typedef SHORT* PSHORT;
typedef UCHAR* PUCHAR;
typedef BYTE* PBYTE;
typedef CHAR* PCHAR;
typedef BOOL* PBOOL;
typedef void* PVOID;
typedef PVOID* PPVOID;
typedef char* PSZ;
typedef const char* PCSZ;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULLHANDLE
/* LHANDLE is declared further down, which works because the macro is expanded only where it is
   used. */
#define NULLHANDLE ((LHANDLE)0)
#endif

/* Handles are 32-bit values, as on the platform. */
typedef ULONG LHANDLE;
typedef LHANDLE HMODULE;
typedef HMODULE* PHMODULE;
typedef LHANDLE HMTX;
typedef HMTX* PHMTX;
typedef LHANDLE HEV;
typedef HEV* PHEV;
typedef ULONG TID;
typedef TID* PTID;
typedef ULONG PID;

/* These handles all share one integer type, so the compiler does not notice one kind passed for
   another. */
typedef LHANDLE HWND;
typedef HWND* PHWND;
typedef LHANDLE HAB;
typedef LHANDLE HMQ;
typedef LHANDLE HPS;
typedef LHANDLE HDC;
typedef LHANDLE HBITMAP;
typedef LHANDLE HPOINTER;
typedef LHANDLE HACCEL;

typedef PVOID MPARAM;
typedef MPARAM* PMPARAM;
typedef PVOID MRESULT;
typedef MRESULT* PMRESULT;

typedef int (*PFN)(void);
typedef PFN* PPFN;

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL, *PPOINTL;

/* The origin is at the lower left on this platform, so yBottom comes before yTop and is normally
   the smaller value. */
typedef struct _RECTL {
    LONG xLeft;
    LONG yBottom;
    LONG xRight;
    LONG yTop;
} RECTL, *PRECTL;

typedef struct _SIZEL {
    LONG cx;
    LONG cy;
} SIZEL, *PSIZEL;

/* The shift binds tighter than the OR, so only h moves up: l = 0x5678 and h = 0x1234 give
   0x12345678. Casting to USHORT first keeps a negative l from spilling its sign bits into the
   upper half. */
#define MAKEULONG(l, h) ((ULONG)(((USHORT)(l)) | ((ULONG)((USHORT)(h))) << 16))
#define MAKELONG(l, h) ((LONG)MAKEULONG(l, h))
#define MAKEUSHORT(l, h) ((USHORT)(((UCHAR)(l)) | ((USHORT)((UCHAR)(h))) << 8))
#define LOUSHORT(l) ((USHORT)((ULONG)(l)))
#define HIUSHORT(l) ((USHORT)(((ULONG)(l) >> 16) & 0xFFFF))
#define LOUCHAR(w) ((UCHAR)(w))
#define HIUCHAR(w) ((UCHAR)(((USHORT)(w) >> 8) & 0xFF))

#endif
