// Base of the worker threads: start runs run(argument) on a new thread of the
// stack size given at construction, waitForEnd waits until it has returned.
// A derived class must make run come to an end before this destructor waits.
#pragma once

#include "thread/EventSemaphore.h"
#include "thread/MutexSemaphore.h"

class Thread {
public:
    explicit Thread(unsigned stackSize);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits for a previous run to end, then starts a new one with argument.
    // False when the thread could not be started.
    bool start(void* argument);
    // Returns once the started run (if any) has returned; at once when idle.
    // The wait dispatches messages sent to the calling thread's windows.
    void waitForEnd();
    // The same without dispatching messages, for a caller that holds a lock
    // which the handler of a dispatched message may wait for. Only for a run
    // that never waits for the calling thread.
    void waitForEndWithoutMessages();

protected:
    virtual void run(void* argument) = 0;
    // The lock that start and waitForEnd hold; a derived class may hold it to
    // keep a start from coming in between its own steps.
    MutexSemaphore& threadLock() { return lock_; }

private:
    struct StartRecord {
        void* argument;
        Thread* self;
    };
    static void threadEntry(void* record);

    MutexSemaphore lock_;
    unsigned stackSize_;
    int threadId_ = -1;
    StartRecord startRecord_;
    EventSemaphore finished_;
};
