// The window system's semaphore waits.
#include "os2/pmwait.h"
#include "semaphores.h"

extern "C" {

APIRET APIENTRY WinRequestMutexSem(HMTX hmtx, ULONG ulTimeout) {
    return platform::requestMutex(hmtx, ulTimeout, true);
}

APIRET APIENTRY WinWaitEventSem(HEV hev, ULONG ulTimeout) {
    return platform::waitEvent(hev, ulTimeout, true);
}

} // extern "C"
