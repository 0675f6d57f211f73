// A recursive mutex semaphore private to the process.
#pragma once

#include <os2.h>

class MutexSemaphore {
public:
    MutexSemaphore();
    ~MutexSemaphore();
    MutexSemaphore(const MutexSemaphore&) = delete;
    MutexSemaphore& operator=(const MutexSemaphore&) = delete;

    // Waits without time limit, dispatching messages sent to the calling
    // thread's windows meanwhile; true when the semaphore is now owned. The
    // owner may request again and must release as often.
    bool request();
    // Takes the semaphore only when that needs no wait; true when now owned.
    bool tryRequest();
    // As tryRequest, but also false when the caller itself holds the
    // semaphore already: the caller then owns it exactly once.
    bool tryRequestUnheld();
    // The system's result code (0 on success, 288 when the caller is not the owner).
    APIRET release();

private:
    HMTX handle_ = 0;
};
