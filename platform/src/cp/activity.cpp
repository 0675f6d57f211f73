// Counting the running platform threads for the window system's idle wait.
#include "activity.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<int> busy{0};
thread_local bool platformThread = false;
thread_local int waitDepth = 0;

} // namespace

int busyThreads() {
    return busy.load();
}

bool isPlatformThread() {
    return platformThread;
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

WaitingScope::WaitingScope() : counted_(platformThread && waitDepth++ == 0) {
    if (counted_)
        --busy;
}

WaitingScope::~WaitingScope() {
    if (!platformThread)
        return;
    --waitDepth;
    if (counted_)
        ++busy;
}

} // namespace platform
