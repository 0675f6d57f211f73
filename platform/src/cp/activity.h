// Which threads started through the runtime are running: neither blocked in
// one of the platform's waits nor ended. The window system's idle wait uses
// it, so that a worker still computing (a paint job, a render thread) keeps
// the system busy.
#pragma once

namespace platform {

int busyThreads();
// True on threads started by _beginthread or DosCreateThread.
bool isPlatformThread();

// True when no work can start without somebody posting it: no thread waits
// with a time limit (a timeout, a sleep, a timer due), and every thread a
// post or release woke is running again. The idle wait may then trust what
// it sees at once instead of waiting for a quiet spell.
bool settled();

// Marks the calling thread as waiting for the scope's lifetime (nested
// scopes count once). A timed wait ends by itself, so while it lasts the
// system is not settled.
class WaitingScope {
public:
    explicit WaitingScope(bool timed = false);
    ~WaitingScope();
    WaitingScope(const WaitingScope&) = delete;
    WaitingScope& operator=(const WaitingScope&) = delete;

private:
    bool counted_;
    bool timed_;
};

// The threads sleeping on one semaphore, guarded by the semaphore's own
// mutex. Between a post and the moment a woken thread runs again, neither
// that thread nor anything else looks busy; the post therefore counts the
// threads it wakes as wake-ups in flight until each of them is back.
class Sleepers {
public:
    // Before waiting on the semaphore's condition, and after the wait's
    // WaitingScope has ended.
    void enter() { ++sleeping_; }
    void leave();
    // Before notify_all.
    void wakeAll();

private:
    int sleeping_ = 0;
    int woken_ = 0; // of sleeping_, woken and not yet back
};

// For the thread start: a thread counts as busy from its creation.
void noteThreadCreated();
void noteThreadEnded();
void markPlatformThread();

} // namespace platform
