// Holds a MutexSemaphore for the lifetime of the guard.
#pragma once

#include "thread/MutexSemaphore.h"

class MutexGuard {
public:
    explicit MutexGuard(MutexSemaphore& mutex) : mutex_(&mutex) { mutex_->request(); }
    ~MutexGuard() { mutex_->release(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    MutexSemaphore* mutex_;
};
