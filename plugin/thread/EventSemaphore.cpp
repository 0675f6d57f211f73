/*
 * Wraps one system event semaphore whose handle all methods share; until the first reset, waits
 * return at once.
 */
#include "thread/EventSemaphore.h"

EventSemaphore::EventSemaphore() {
    DosCreateEventSem(nullptr, &handle_, 0, TRUE);
}

EventSemaphore::~EventSemaphore() {
    DosCloseEventSem(handle_);
    handle_ = 0;
}

APIRET EventSemaphore::post() {
    return DosPostEventSem(handle_);
}

APIRET EventSemaphore::reset() {
    // The system call needs somewhere to put the post count.
    ULONG count = 0;
    return DosResetEventSem(handle_, &count);
}

bool EventSemaphore::wait() {
    return WinWaitEventSem(handle_, SEM_INDEFINITE_WAIT) == NO_ERROR;
}

bool EventSemaphore::waitWithoutMessages() {
    return DosWaitEventSem(handle_, SEM_INDEFINITE_WAIT) == NO_ERROR;
}
