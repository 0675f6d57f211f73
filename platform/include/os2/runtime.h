/* The language runtime's parts that the system uses: thread start and file
 * name splitting. Paths use '/' and have no drive letter; the drive part of a
 * split is always empty. */
#ifndef OS2_RUNTIME_H
#define OS2_RUNTIME_H

#include "os2def.h"

OS2_EXTERN_C_BEGIN

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

/* Smallest stack a thread gets; smaller requests are raised to it. */
#define RUNTIME_MIN_STACK (64 * 1024)

/* Starts a thread running start(arg) with a stack of at least stack_size bytes
 * (the stack argument is ignored, as on the platform). Returns the thread id, or
 * -1 when the thread could not be started. */
PLTAPI int _beginthread(void (*start)(void*), void* stack, unsigned stack_size, void* arg);

/* Splits path into drive (always empty), directory (with its trailing '/'), base
 * name and extension (with its leading '.'). Any output may be null; outputs are
 * cut to _MAX_DRIVE, _MAX_DIR, _MAX_FNAME and _MAX_EXT bytes. */
PLTAPI void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
/* Joins the parts into path (at least _MAX_PATH bytes): the directory gets a
 * trailing '/' if it lacks one, the extension a leading '.'. Null parts are empty. */
PLTAPI void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);

OS2_EXTERN_C_END

#endif
