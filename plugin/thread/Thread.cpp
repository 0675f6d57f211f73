/*
 * Runs one job at a time: start passes startRecord_ to threadEntry, which posts finished_ after
 * run, and the waits then set threadId_ back to -1.
 */
#include "thread/Thread.h"

#include "thread/MutexGuard.h"

Thread::Thread(unsigned stackSize) : stackSize_(stackSize), startRecord_{nullptr, this} {}

Thread::~Thread() {
    waitForEnd();
}

bool Thread::start(void* argument) {
    MutexGuard guard(lock_);
    waitForEnd();
    startRecord_.argument = argument;
    if (threadId_ != -1)
        return false;
    // Must precede _beginthread: a later reset could erase the post of a run that ended quickly,
    // and the next wait would never return.
    finished_.reset();
    threadId_ = _beginthread(threadEntry, nullptr, stackSize_, &startRecord_);
    return threadId_ != -1;
}

void Thread::waitForEnd() {
    MutexGuard guard(lock_);
    if (threadId_ != -1) {
        finished_.wait();
        threadId_ = -1;
        startRecord_.argument = nullptr;
    }
}

void Thread::waitForEndWithoutMessages() {
    MutexGuard guard(lock_);
    if (threadId_ != -1) {
        finished_.waitWithoutMessages();
        threadId_ = -1;
        startRecord_.argument = nullptr;
    }
}

void Thread::threadEntry(void* p) {
    auto* record = static_cast<StartRecord*>(p);
    Thread* self = record->self;
    self->run(record->argument);
    self->finished_.post();
}
