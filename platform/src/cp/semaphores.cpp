// Mutex semaphores (recursive, owned by a thread) and event semaphores.
// Waits that dispatch sent messages wake up in short slices and on every post
// or release, and let the window system deliver sent messages in between.
#include "semaphores.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "activity.h"
#include "handle_table.h"
#include "os2/bsedos.h"

namespace platform {
namespace {

// Ownership passes to waiters in the order they asked, so that a thread that
// releases and requests again in a loop cannot starve the others.
struct MutexSem {
    std::mutex mutex;
    std::condition_variable changed;
    TID owner = 0;
    ULONG count = 0;
    std::deque<TID> waiters;
    Sleepers sleepers;
};

struct EventSem {
    std::mutex mutex;
    std::condition_variable changed;
    bool posted = false;
    ULONG postCount = 0;
    Sleepers sleepers;
};

HandleTable<MutexSem>& mutexes() {
    static HandleTable<MutexSem> table;
    return table;
}

HandleTable<EventSem>& events() {
    static HandleTable<EventSem> table;
    return table;
}

std::atomic<SentMessageDispatcher> dispatcher{nullptr};

using Clock = std::chrono::steady_clock;

// Waits on cv until ready() holds, the timeout passes, or (for dispatching
// waits) the window system has sent messages to deliver. Returns false on timeout.
template <typename Lock, typename Ready>
bool waitUntil(std::condition_variable& cv, Lock& lock, Sleepers& sleepers, ULONG timeout, bool dispatching,
               Ready ready) {
    const bool forever = timeout == SEM_INDEFINITE_WAIT;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout);
    while (!ready()) {
        if (!forever && Clock::now() >= deadline)
            return false;
        SentMessageDispatcher dispatch = dispatching ? dispatcher.load() : nullptr;
        if (dispatch) {
            lock.unlock();
            dispatch();
            lock.lock();
            if (ready())
                return true;
            // Short slices keep sent messages flowing without a busy loop;
            // messages sent in between show in their queue, so only the
            // caller's own time limit makes this a timed wait.
            auto slice = Clock::now() + std::chrono::milliseconds(2);
            if (!forever && deadline < slice)
                slice = deadline;
            sleepers.enter();
            {
                WaitingScope waiting(!forever);
                cv.wait_until(lock, slice);
            }
            sleepers.leave();
        } else {
            sleepers.enter();
            {
                WaitingScope waiting(!forever);
                if (forever)
                    cv.wait(lock);
                else
                    cv.wait_until(lock, deadline);
            }
            sleepers.leave();
        }
    }
    return true;
}

} // namespace

void setSentMessageDispatcher(SentMessageDispatcher d) {
    dispatcher.store(d);
}

APIRET requestMutex(HMTX hmtx, ULONG timeout, bool dispatching) {
    auto sem = mutexes().find(hmtx);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    TID self = DosQueryThreadId();
    std::unique_lock lock(sem->mutex);
    if (sem->owner == self) {
        ++sem->count;
        return NO_ERROR;
    }
    if (sem->count == 0 && sem->waiters.empty()) {
        sem->owner = self;
        sem->count = 1;
        return NO_ERROR;
    }
    sem->waiters.push_back(self);
    // The releasing thread hands the semaphore to the first waiter.
    if (!waitUntil(sem->changed, lock, sem->sleepers, timeout, dispatching,
                   [&] { return sem->owner == self; })) {
        sem->waiters.erase(std::find(sem->waiters.begin(), sem->waiters.end(), self));
        return ERROR_TIMEOUT;
    }
    return NO_ERROR;
}

APIRET waitEvent(HEV hev, ULONG timeout, bool dispatching) {
    auto sem = events().find(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    std::unique_lock lock(sem->mutex);
    if (!waitUntil(sem->changed, lock, sem->sleepers, timeout, dispatching, [&] { return sem->posted; }))
        return ERROR_TIMEOUT;
    return NO_ERROR;
}

} // namespace platform

using namespace platform;

extern "C" {

APIRET APIENTRY DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG, BOOL fState) {
    if (!phmtx)
        return ERROR_INVALID_PARAMETER;
    if (pszName && *pszName)
        return ERROR_INVALID_PARAMETER; // named semaphores are not needed here
    auto sem = std::make_shared<MutexSem>();
    if (fState) {
        sem->owner = DosQueryThreadId();
        sem->count = 1;
    }
    *phmtx = mutexes().add(sem);
    return NO_ERROR;
}

APIRET APIENTRY DosCloseMutexSem(HMTX hmtx) {
    auto sem = mutexes().find(hmtx);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    {
        std::lock_guard lock(sem->mutex);
        if (sem->count != 0 && sem->owner != DosQueryThreadId())
            return ERROR_SEM_BUSY;
    }
    mutexes().remove(hmtx);
    return NO_ERROR;
}

APIRET APIENTRY DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) {
    return requestMutex(hmtx, ulTimeout, false);
}

APIRET APIENTRY DosReleaseMutexSem(HMTX hmtx) {
    auto sem = mutexes().find(hmtx);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    {
        std::lock_guard lock(sem->mutex);
        if (sem->count == 0 || sem->owner != DosQueryThreadId())
            return ERROR_NOT_OWNER;
        if (--sem->count > 0)
            return NO_ERROR;
        sem->owner = 0;
        if (!sem->waiters.empty()) {
            sem->owner = sem->waiters.front();
            sem->count = 1;
            sem->waiters.pop_front();
        }
        sem->sleepers.wakeAll();
    }
    sem->changed.notify_all();
    return NO_ERROR;
}

APIRET APIENTRY DosQueryMutexSem(HMTX hmtx, PID* ppid, TID* ptid, PULONG pulCount) {
    auto sem = mutexes().find(hmtx);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(sem->mutex);
    if (ppid)
        *ppid = sem->count ? 1 : 0;
    if (ptid)
        *ptid = sem->count ? sem->owner : 0;
    if (pulCount)
        *pulCount = sem->count;
    return NO_ERROR;
}

APIRET APIENTRY DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG, BOOL fState) {
    if (!phev)
        return ERROR_INVALID_PARAMETER;
    if (pszName && *pszName)
        return ERROR_INVALID_PARAMETER;
    auto sem = std::make_shared<EventSem>();
    sem->posted = fState != FALSE;
    *phev = events().add(sem);
    return NO_ERROR;
}

APIRET APIENTRY DosCloseEventSem(HEV hev) {
    auto sem = events().remove(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    // Waiters keep the object alive through their own reference; wake them.
    {
        std::lock_guard lock(sem->mutex);
        sem->sleepers.wakeAll();
    }
    sem->changed.notify_all();
    return NO_ERROR;
}

APIRET APIENTRY DosPostEventSem(HEV hev) {
    auto sem = events().find(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    bool already;
    {
        std::lock_guard lock(sem->mutex);
        already = sem->posted;
        sem->posted = true;
        if (sem->postCount < 0xFFFF)
            ++sem->postCount;
        sem->sleepers.wakeAll();
    }
    sem->changed.notify_all();
    return already ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET APIENTRY DosResetEventSem(HEV hev, PULONG pulPostCt) {
    auto sem = events().find(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(sem->mutex);
    if (pulPostCt)
        *pulPostCt = sem->postCount;
    if (!sem->posted)
        return ERROR_ALREADY_RESET;
    sem->posted = false;
    sem->postCount = 0;
    return NO_ERROR;
}

APIRET APIENTRY DosWaitEventSem(HEV hev, ULONG ulTimeout) {
    return waitEvent(hev, ulTimeout, false);
}

APIRET APIENTRY DosQueryEventSem(HEV hev, PULONG pulPostCt) {
    auto sem = events().find(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    if (!pulPostCt)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(sem->mutex);
    *pulPostCt = sem->postCount;
    return NO_ERROR;
}

} // extern "C"
