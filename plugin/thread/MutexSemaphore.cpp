#include "thread/MutexSemaphore.h"

MutexSemaphore::MutexSemaphore() {
    // A failed creation leaves the handle 0; later calls then report failure.
    DosCreateMutexSem(nullptr, &handle_, 0, FALSE);
}

MutexSemaphore::~MutexSemaphore() {
    DosCloseMutexSem(handle_);
    handle_ = 0;
}

bool MutexSemaphore::request() {
    return WinRequestMutexSem(handle_, SEM_INDEFINITE_WAIT) == NO_ERROR;
}

bool MutexSemaphore::tryRequest() {
    return DosRequestMutexSem(handle_, SEM_IMMEDIATE_RETURN) == NO_ERROR;
}

bool MutexSemaphore::tryRequestUnheld() {
    PID pid = 0;
    TID tid = 0;
    ULONG count = 0;
    // Only the caller could make itself an owner between the query and the
    // request, so a count of 0 here means the request below is the first.
    if (DosQueryMutexSem(handle_, &pid, &tid, &count) != NO_ERROR || count != 0)
        return false;
    return tryRequest();
}

APIRET MutexSemaphore::release() {
    return DosReleaseMutexSem(handle_);
}
