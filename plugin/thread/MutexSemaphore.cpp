#include "MutexSemaphore.h"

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

APIRET MutexSemaphore::release() {
    return DosReleaseMutexSem(handle_);
}
