// Which threads started through the runtime are running: neither blocked in
// one of the platform's waits nor ended. The window system's idle wait uses
// it, so that a worker still computing (a paint job, a render thread) keeps
// the system busy.
#pragma once

namespace platform {

int busyThreads();
// True on threads started by _beginthread or DosCreateThread.
bool isPlatformThread();

// Marks the calling thread as waiting for the scope's lifetime (nested
// scopes count once).
class WaitingScope {
public:
    WaitingScope();
    ~WaitingScope();
    WaitingScope(const WaitingScope&) = delete;
    WaitingScope& operator=(const WaitingScope&) = delete;

private:
    bool counted_;
};

// For the thread start: a thread counts as busy from its creation.
void noteThreadCreated();
void noteThreadEnded();
void markPlatformThread();

} // namespace platform
