// Threads: the runtime's thread start on POSIX threads, small thread ids, and
// the system information queries.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "activity.h"
#include "os2/bsedos.h"
#include "os2/runtime.h"

namespace {

// Starts detached threads and gives each a small number from one shared counter, kept in a
// thread-local so that a thread can ask for its own. Both start calls end in startThread, which
// passes a heap record to threadMain; DosCreateThread first wraps its procedure and parameter in a
// second record. A thread's creation and end are reported to the platform's activity tracking, and
// a timed sleep is marked as waiting.
std::atomic<TID> nextThreadId{1};

struct StartRecord {
    void (*start)(void*);
    void* arg;
    TID tid;
};

// Zero means no number yet. A thread not started here, such as the main one, draws its number at
// its first DosQueryThreadId call, so it gets 1 only if nobody drew one before.
thread_local TID currentThreadId = 0;

// The threads started here whose function has not returned yet, for
// DosWaitThread. Never destroyed: threads may still end while the process
// exits.
struct LiveThreads {
    std::mutex lock;
    std::condition_variable ended;
    std::unordered_set<TID> live;
};

LiveThreads& liveThreads() {
    static LiveThreads* threads = new LiveThreads;
    return *threads;
}

void noteEnded(TID tid) {
    LiveThreads& threads = liveThreads();
    {
        std::lock_guard guard(threads.lock);
        threads.live.erase(tid);
    }
    threads.ended.notify_all();
}

void* threadMain(void* p) {
    StartRecord record = *static_cast<StartRecord*>(p);
    delete static_cast<StartRecord*>(p);
    currentThreadId = record.tid;
    platform::markPlatformThread();
    record.start(record.arg);
    noteEnded(record.tid);
    platform::noteThreadEnded();
    return nullptr;
}

int startThread(void (*start)(void*), void* arg, unsigned stackSize) {
    std::size_t size = stackSize < RUNTIME_MIN_STACK ? RUNTIME_MIN_STACK : stackSize;
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize > 0)
        size = (size + static_cast<std::size_t>(pageSize) - 1) / static_cast<std::size_t>(pageSize) *
               static_cast<std::size_t>(pageSize);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, size);
    auto* record = new StartRecord{start, arg, nextThreadId.fetch_add(1)};
    TID tid = record->tid;
    pthread_t thread;
    // The thread counts as busy from here, so that no idle moment is seen
    // between its creation and its first instruction.
    platform::noteThreadCreated();
    {
        std::lock_guard guard(liveThreads().lock);
        liveThreads().live.insert(tid);
    }
    int rc = pthread_create(&thread, &attr, threadMain, record);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        noteEnded(tid);
        platform::noteThreadEnded();
        delete record;
        return -1;
    }
    return static_cast<int>(tid);
}

struct DosThreadArgs {
    PFNTHREAD pfn;
    ULONG param;
};

void dosThreadMain(void* p) {
    DosThreadArgs args = *static_cast<DosThreadArgs*>(p);
    delete static_cast<DosThreadArgs*>(p);
    args.pfn(args.param);
}

} // namespace

extern "C" {

APIRET APIENTRY DosWaitThread(PTID ptid, ULONG option) {
    if (!ptid || *ptid == 0 || (option != DCWW_WAIT && option != DCWW_NOWAIT))
        return ERROR_INVALID_PARAMETER;
    const TID tid = *ptid;
    if (tid == DosQueryThreadId())
        return ERROR_INVALID_THREADID;
    LiveThreads& threads = liveThreads();
    std::unique_lock guard(threads.lock);
    if (!threads.live.count(tid))
        return ERROR_INVALID_THREADID;
    if (option == DCWW_NOWAIT)
        return ERROR_THREAD_NOT_TERMINATED;
    platform::WaitingScope waiting;
    threads.ended.wait(guard, [&] { return !threads.live.count(tid); });
    return NO_ERROR;
}

TID APIENTRY DosQueryThreadId(void) {
    if (currentThreadId == 0)
        currentThreadId = nextThreadId.fetch_add(1);
    return currentThreadId;
}

int _beginthread(void (*start)(void*), void*, unsigned stack_size, void* arg) {
    if (!start)
        return -1;
    return startThread(start, arg, stack_size);
}

APIRET APIENTRY DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG, ULONG cbStack) {
    if (!ptid || !pfn)
        return ERROR_INVALID_PARAMETER;
    auto* args = new DosThreadArgs{pfn, param};
    int tid = startThread(dosThreadMain, args, cbStack);
    // startThread frees only its own record on failure, so the arguments are freed here.
    if (tid < 0) {
        delete args;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *ptid = static_cast<TID>(tid);
    return NO_ERROR;
}

APIRET APIENTRY DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf) {
    if (iStart < 1 || iLast > QSV_MAX || iStart > iLast || !pBuf)
        return ERROR_INVALID_PARAMETER;
    if (cbBuf < (iLast - iStart + 1) * sizeof(ULONG))
        return ERROR_BUFFER_OVERFLOW;
    auto* out = static_cast<ULONG*>(pBuf);
    for (ULONG index = iStart; index <= iLast; ++index) {
        ULONG value = 0;
        switch (index) {
        case QSV_MAX_PATH_LENGTH:
            value = CCHMAXPATH;
            break;
        case QSV_PAGE_SIZE:
            value = static_cast<ULONG>(sysconf(_SC_PAGESIZE));
            break;
        case QSV_MS_COUNT: {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            // The monotonic clock does not jump when the system time is set.
            value = static_cast<ULONG>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
            break;
        }
        case QSV_NUMPROCESSORS: {
            // The processors this process may run on, not all of the machine's.
            cpu_set_t set;
            CPU_ZERO(&set);
            if (sched_getaffinity(0, sizeof set, &set) == 0)
                value = static_cast<ULONG>(CPU_COUNT(&set));
            if (value == 0)
                value = 1;
            break;
        }
        // Other indexes in range give zero, and the call still succeeds.
        default:
            break;
        }
        out[index - iStart] = value;
    }
    return NO_ERROR;
}

APIRET APIENTRY DosSleep(ULONG msec) {
    if (msec == 0) {
        std::this_thread::yield();
    } else {
        platform::WaitingScope waiting(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(msec));
    }
    return NO_ERROR;
}

} // extern "C"
