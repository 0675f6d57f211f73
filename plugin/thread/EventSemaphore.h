// An event semaphore private to the process, created posted.
#pragma once

#include <os2.h>

class EventSemaphore {
public:
    EventSemaphore();
    ~EventSemaphore();
    EventSemaphore(const EventSemaphore&) = delete;
    EventSemaphore& operator=(const EventSemaphore&) = delete;

    // The system's result codes (0, or 299 when already posted / 300 when already reset).
    APIRET post();
    APIRET reset();
    // Waits without time limit, dispatching messages sent to the calling
    // thread's windows meanwhile; true when the semaphore was posted.
    bool wait();
    // Waits without time limit and without dispatching messages: for a
    // thread that holds locks a dispatched message may need.
    bool waitWithoutMessages();

private:
    HEV handle_ = 0;
};
