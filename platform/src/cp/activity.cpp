// Counting the running platform threads for the window system's idle wait.
#include "activity.h"

#include <atomic>

namespace platform {
namespace {

// Tracks how many platform threads are running rather than waiting: WaitingScope takes a thread
// out of busy for a wait, and settled() holds only with no timed wait open and no woken sleeper
// yet to leave.
std::atomic<int> busy{0};
std::atomic<int> timedWaits{0};
std::atomic<int> wakesInFlight{0};
thread_local bool platformThread = false;
thread_local int waitDepth = 0;

} // namespace

int busyThreads() {
    return busy.load();
}

bool isPlatformThread() {
    return platformThread;
}

bool settled() {
    return timedWaits.load() == 0 && wakesInFlight.load() == 0;
}

void noteThreadCreated() {
    ++busy;
}

void noteThreadEnded() {
    --busy;
}

void markPlatformThread() {
    platformThread = true;
}

// Only the outermost wait of a platform thread lowers busy, so nested waits count once.
WaitingScope::WaitingScope(bool timed) : counted_(platformThread && waitDepth++ == 0), timed_(timed) {
    if (timed_)
        ++timedWaits;
    if (counted_)
        --busy;
}

WaitingScope::~WaitingScope() {
    if (platformThread) {
        --waitDepth;
        if (counted_)
            ++busy;
    }
    if (timed_)
        --timedWaits;
}

void Sleepers::leave() {
    --sleeping_;
    if (woken_ > 0) {
        --woken_;
        --wakesInFlight;
    }
}

// Adds only sleepers not yet woken: with 3 sleeping and 1 woken, 2 are added.
void Sleepers::wakeAll() {
    if (sleeping_ > woken_) {
        wakesInFlight += sleeping_ - woken_;
        woken_ = sleeping_;
    }
}

} // namespace platform
