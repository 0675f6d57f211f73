/* The window system's semaphore waits: they wait like DosRequestMutexSem and
 * DosWaitEventSem, and meanwhile dispatch messages that other threads send to
 * the waiting thread's windows. */
#ifndef OS2_PMWAIT_H
#define OS2_PMWAIT_H

#include "os2def.h"

OS2_EXTERN_C_BEGIN

PLTAPI APIRET APIENTRY WinRequestMutexSem(HMTX hmtx, ULONG ulTimeout);
PLTAPI APIRET APIENTRY WinWaitEventSem(HEV hev, ULONG ulTimeout);

OS2_EXTERN_C_END

#endif
