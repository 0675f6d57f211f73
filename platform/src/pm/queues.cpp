// Anchor blocks, per-thread message queues, sent and posted messages, timers.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "../cp/activity.h"
#include "../cp/semaphores.h"
#include "../display/display.h"
#include "os2/bsedos.h"
#include "state.h"

namespace pm {

// Runs the per-thread message queues: posted messages, timers, paint requests, and messages sent
// between threads that wait for an answer. currentThread creates a thread's state on first use and
// lists it in the shared State, where other threads reach it through a window or queue handle.
// Work is added under the queue's mutex and followed by wake; the owning thread fetches it with
// WinGetMsg or WinPeekMsg through nextMessage, and WinDispatchMsg hands it to the window
// procedure. Sent messages bypass that path: processSent runs them on the target thread while
// WinSendMsg waits. A thread needs WinCreateMsgQueue before anything can be posted to it.
State& state() {
    // Never destroyed: threads may still leave the window system while the
    // process's static objects are torn down.
    static State* s = new State;
    return *s;
}

// Uses the steady clock, so changing the system time neither delays timers nor makes them fire
// early.
uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

// Clearing alive and taking the list happen under one lock. A sender therefore either finds alive
// false and gives up, or has its message in the list and is answered here with a null result. The
// queue's mutex is released before any sender's is taken, so two queue mutexes are not held at
// once.
void answerPending(const std::shared_ptr<ThreadState>& ts) {
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
        std::lock_guard lock(ts->mutex);
        ts->alive = false;
        pending.swap(ts->sent);
    }
    for (auto& sm : pending) {
        {
            std::lock_guard lock(sm->sender->mutex);
            sm->result = nullptr;
            sm->done = true;
        }
        sm->sender->changed.notify_all();
    }
}

// Set by the exit handler that WinInitialize registers, and read by ThreadCleanup to decide
// whether window procedures may still be called.
std::atomic<bool> processExiting{false};

struct ThreadCleanup {
    std::shared_ptr<ThreadState> ts;
    ~ThreadCleanup() {
        if (!ts)
            return;
        // At process exit (the first thread ends only then) the window
        // procedures' modules may be gone already: windows left over are
        // dropped without messages then.
        bool exiting = processExiting || getpid() == static_cast<pid_t>(syscall(SYS_gettid));
        // Windows go first, while the thread still accepts sent messages. answerPending follows,
        // so that senders who queued something during the destruction are released too.
        if (ts->hasQueue && !exiting)
            destroyThreadWindows(ts);
        answerPending(ts);
        std::lock_guard lock(state().mutex);
        state().threads.erase(ts->tid);
    }
};

thread_local ThreadCleanup tlsThread;

// Reads the thread-local pointer directly instead of calling currentThread, so a wait in a thread
// that never used the window system does not create a state for it.
bool dispatchSentForWaits() {
    auto& ts = tlsThread.ts;
    if (!ts)
        return false;
    return processSent(ts);
}

bool matches(const QMSG& m, HWND filter, ULONG first, ULONG last) {
    if (filter && m.hwnd != filter)
        return false;
    if (first == 0 && last == 0)
        return true;
    if (first <= last)
        return m.msg >= first && m.msg <= last;
    // With first above last the range wraps and leaves out the middle: first 10 and last 5 accept
    // 10 and up as well as 5 and below, but not 6 to 9.
    return m.msg >= first || m.msg <= last;
}

QMSG makeMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    QMSG q{};
    q.hwnd = hwnd;
    q.msg = msg;
    q.mp1 = mp1;
    q.mp2 = mp2;
    q.time = static_cast<ULONG>(nowMs());
    // The position comes from the atomic copy because callers may hold a queue mutex here, and
    // State::mutex must not be taken after one.
    uint64_t packed = state().pointerPacked.load();
    q.ptl = POINTL{static_cast<LONG>(static_cast<uint32_t>(packed)),
                   static_cast<LONG>(static_cast<uint32_t>(packed >> 32))};
    return q;
}

// A window of this thread with something to paint; parents come first.
// A window of this thread with something to paint that passes the filter
// (parents come first); anyPending tells whether any window of the thread has
// something to paint at all.
HWND findPaintWindow(const std::shared_ptr<ThreadState>& ts, HWND filter, bool& anyPending) {
    std::lock_guard lock(state().mutex);
    anyPending = false;
    std::vector<HWND> stack;
    stack.push_back(HWND_DESKTOP);
    while (!stack.empty()) {
        Window* w = findWindow(stack.back());
        stack.pop_back();
        // A hidden window ends the walk for its whole subtree, as its children are not pushed.
        if (!w || !(w->style & WS_VISIBLE))
            continue;
        if (w->thread == ts && !empty(w->invalid) && !w->destroying) {
            anyPending = true;
            if (!filter || filter == w->hwnd)
                return w->hwnd;
        }
        // Pushed in reverse so that the front child is popped, and thus examined, first.
        for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
            stack.push_back(*it);
    }
    return 0;
}

// One round of the queue: fills msg and returns true when a message is ready.
// paintBlocked is set when windows wait to be painted but the filter keeps
// their WM_PAINT out; the caller then waits instead of asking again at once.
bool nextMessage(const std::shared_ptr<ThreadState>& ts, QMSG& msg, HWND filter, ULONG first, ULONG last,
                 bool remove, bool* paintBlocked = nullptr) {
    if (paintBlocked)
        *paintBlocked = false;
    // The order here sets the priorities: sent messages are delivered first, then come posted
    // messages, due timers and finally painting.
    processSent(ts);
    {
        std::lock_guard lock(ts->mutex);
        for (auto it = ts->posted.begin(); it != ts->posted.end(); ++it) {
            if (!matches(*it, filter, first, last))
                continue;
            msg = *it;
            if (remove)
                ts->posted.erase(it);
            return true;
        }
        uint64_t now = nowMs();
        for (auto& t : ts->timers) {
            if (t.due > now)
                continue;
            QMSG m = makeMsg(t.hwnd, WM_TIMER, MPFROMLONG(t.id), MPVOID);
            if (!matches(m, filter, first, last))
                continue;
            // The next tick counts from now, so missed ticks are not made up. With an interval of
            // 100 and a due time of 1000, a fetch at 1350 yields one WM_TIMER and moves the due
            // time to 1450. Without remove the timer stays due and is reported again.
            if (remove)
                t.due = now + t.interval;
            msg = m;
            return true;
        }
        if (!ts->paintHint)
            return false;
        // Cleared before the search, so that a notePaintNeeded arriving meanwhile sets it again
        // and is not lost. The search itself runs without the queue's mutex, because
        // findPaintWindow takes State::mutex, which has to come first.
        ts->paintHint = false;
    }
    bool anyPending = false;
    QMSG probe = makeMsg(filter, WM_PAINT, MPVOID, MPVOID);
    // The filter is passed as 0 to test the message range alone; findPaintWindow applies the
    // window filter itself.
    bool rangeAllows = matches(probe, 0, first, last);
    HWND h = rangeAllows ? findPaintWindow(ts, filter, anyPending) : 0;
    // WM_PAINT is outside the range, but the walk is still needed to learn whether windows are
    // waiting, so that the hint can be restored for a later call with another range.
    if (!rangeAllows)
        findPaintWindow(ts, 0, anyPending);
    if (anyPending) {
        std::lock_guard lock(ts->mutex);
        ts->paintHint = true; // there may be more windows to paint
    }
    if (!h) {
        if (paintBlocked)
            *paintBlocked = anyPending;
        return false;
    }
    // The window's invalid rectangle is left as it is, so WM_PAINT keeps coming back until
    // something else empties it.
    msg = makeMsg(h, WM_PAINT, MPVOID, MPVOID);
    return true;
}

// The returned pointer keeps the thread's state alive after the lock is released, even if the
// thread ends meanwhile. It is null for an unknown window.
std::shared_ptr<ThreadState> queueOwner(HWND hwnd) {
    std::lock_guard lock(state().mutex);
    Window* w = findWindow(hwnd);
    return w ? w->thread : nullptr;
}

} // namespace

std::shared_ptr<ThreadState> currentThread() {
    auto& ts = tlsThread.ts;
    if (!ts) {
        ts = std::make_shared<ThreadState>();
        ts->tid = DosQueryThreadId();
        std::lock_guard lock(state().mutex);
        state().threads[ts->tid] = ts;
    }
    return ts;
}

// Make the change under the queue's mutex before calling this. A waiter checks the queue under the
// same mutex, so it either sees the change or is already waiting when the notification comes.
void wake(const std::shared_ptr<ThreadState>& ts) {
    ++state().activity;
    ts->changed.notify_all();
}

void notePaintNeeded(const std::shared_ptr<ThreadState>& ts) {
    if (!ts)
        return;
    {
        std::lock_guard lock(ts->mutex);
        ts->paintHint = true;
    }
    wake(ts);
}

// Takes one message at a time and calls the window procedure with the mutex released, since that
// procedure may itself send and re-enter this function. inSend therefore counts nesting depth: it
// is 2 while a second message is served inside the handler of a first.
bool processSent(const std::shared_ptr<ThreadState>& ts) {
    bool any = false;
    for (;;) {
        std::shared_ptr<SentMessage> sm;
        {
            std::lock_guard lock(ts->mutex);
            if (ts->sent.empty())
                return any;
            sm = ts->sent.front();
            ts->sent.pop_front();
        }
        any = true;
        ++ts->inSend;
        MRESULT r = callProc(sm->hwnd, sm->msg, sm->mp1, sm->mp2);
        --ts->inSend;
        {
            std::lock_guard lock(sm->sender->mutex);
            sm->result = r;
            sm->done = true;
        }
        sm->sender->changed.notify_all();
        ++state().activity;
    }
}

// Copies the procedure under the lock and calls it after release, as window procedures must not
// run with State::mutex held. The handle is replaced by the window's own, so an alias such as
// HWND_DESKTOP reaches the procedure as the real handle. A missing window or procedure gives null.
MRESULT callProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    PFNWP proc;
    {
        std::lock_guard lock(state().mutex);
        Window* w = findWindow(hwnd);
        if (!w || !w->proc)
            return nullptr;
        proc = w->proc;
        hwnd = w->hwnd;
    }
    return proc(hwnd, msg, mp1, mp2);
}

} // namespace pm

using namespace pm;

namespace {

struct InputHook {
    HMQ hmq; // 0: every queue
    PFNINPUTHOOK hook;
};

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

std::vector<InputHook>& inputHooks() {
    static std::vector<InputHook> hooks;
    return hooks;
}

// True when an input hook took the message.
bool inputHooksTake(HMQ hmq, QMSG& msg) {
    // Works on a copy, so a hook may install or release hooks without blocking on hookMutex or
    // upsetting the iteration. A hook released during the round can still be called in it.
    std::vector<InputHook> hooks;
    {
        std::lock_guard lock(hookMutex());
        hooks = inputHooks();
    }
    // The hook installed last is asked first.
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        if ((it->hmq == 0 || it->hmq == hmq) && it->hook(0, &msg, PM_REMOVE))
            return true;
    return false;
}

// HMQ_CURRENT is resolved at the time of the call, so a stored hook stays tied to the installing
// thread's queue.
HMQ hookQueue(HMQ hmq) {
    return hmq == HMQ_CURRENT ? currentThread()->hmq.load() : hmq;
}

} // namespace

extern "C" {

HAB APIENTRY WinInitialize(ULONG) {
    // A function-local static is initialised once even with concurrent callers, so the exit
    // handler is registered a single time per process.
    static const bool exitHook = [] { return std::atexit([] { processExiting = true; }) == 0; }();
    (void)exitHook;
    auto ts = currentThread();
    {
        std::lock_guard lock(state().mutex);
        ensureInitialised();
    }
    platform::setSentMessageDispatcher(&dispatchSentForWaits);
    ts->hab = ts->tid;
    return ts->hab;
}

BOOL APIENTRY WinTerminate(HAB hab) {
    auto ts = currentThread();
    if (hab != ts->hab || !hab)
        return FALSE;
    ts->hab = 0;
    return TRUE;
}

// One queue per thread: a second call returns 0. The handle is built from the thread id, so thread
// 5 gets 0x40000005.
HMQ APIENTRY WinCreateMsgQueue(HAB hab, LONG) {
    auto ts = currentThread();
    if (!hab || ts->hasQueue)
        return 0;
    {
        std::lock_guard lock(state().mutex);
        ensureInitialised();
    }
    std::lock_guard lock(ts->mutex);
    ts->hasQueue = true;
    ts->alive = true;
    ts->hmq = ts->tid | 0x40000000;
    return ts->hmq;
}

BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq) {
    auto ts = currentThread();
    if (!ts->hasQueue || hmq != ts->hmq)
        return FALSE;
    // Done while hasQueue is still true, so window procedures can post during destruction;
    // whatever they leave is discarded below. Sent messages are kept, because the thread is still
    // alive and their senders are waiting.
    destroyThreadWindows(ts);
    std::lock_guard lock(ts->mutex);
    ts->hasQueue = false;
    ts->posted.clear();
    ts->timers.clear();
    ts->hmq = 0;
    return TRUE;
}

HMQ APIENTRY WinQueryWindowQueue(HWND hwnd) {
    auto ts = queueOwner(hwnd);
    return ts ? ts->hmq.load() : 0;
}

HAB APIENTRY WinQueryAnchorBlock(HWND hwnd) {
    auto ts = queueOwner(hwnd);
    if (ts)
        return ts->hab ? ts->hab.load() : ts->tid;
    return currentThread()->hab;
}

BOOL APIENTRY WinSetHook(HAB, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE) {
    if (iHook != HK_INPUT || !pfnHook)
        return FALSE;
    std::lock_guard lock(hookMutex());
    inputHooks().push_back(
        {hookQueue(hmq), reinterpret_cast<PFNINPUTHOOK>(reinterpret_cast<void (*)()>(pfnHook))});
    return TRUE;
}

BOOL APIENTRY WinReleaseHook(HAB, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE) {
    if (iHook != HK_INPUT)
        return FALSE;
    HMQ queue = hookQueue(hmq);
    std::lock_guard lock(hookMutex());
    auto& hooks = inputHooks();
    // Removes one entry per call, the oldest match, so a hook installed twice has to be released
    // twice.
    for (auto it = hooks.begin(); it != hooks.end(); ++it)
        if (it->hmq == queue &&
            it->hook == reinterpret_cast<PFNINPUTHOOK>(reinterpret_cast<void (*)()>(pfnHook))) {
            hooks.erase(it);
            return TRUE;
        }
    return FALSE;
}

BOOL APIENTRY WinGetMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last) {
    if (!pqmsg)
        return FALSE;
    auto ts = currentThread();
    for (;;) {
        QMSG msg;
        bool paintBlocked = false;
        if (nextMessage(ts, msg, hwndFilter, first, last, true, &paintBlocked)) {
            if (inputHooksTake(ts->hmq, msg))
                continue;
            if (msg.msg == WM_CHAR)
                translateAccelerators(msg);
            *pqmsg = msg;
            return msg.msg != WM_QUIT;
        }
        std::unique_lock lock(ts->mutex);
        if (!ts->sent.empty() || (ts->paintHint && !paintBlocked))
            continue;
        bool pendingPosted = false;
        for (auto& m : ts->posted)
            if (matches(m, hwndFilter, first, last))
                pendingPosted = true;
        if (pendingPosted)
            continue;
        uint64_t next = UINT64_MAX;
        for (auto& t : ts->timers)
            next = std::min(next, t.due);
        // Waiting counts as idle even with timers running: they are not work.
        // Nor do they make the system unsettled: a timer is what keeps an
        // animation going, and its next frame would keep a quiet spell from
        // ever coming; the idle wait looks at the timers' due times itself.
        ts->idle = true;
        platform::WaitingScope waiting;
        if (next == UINT64_MAX)
            ts->changed.wait(lock);
        else {
            uint64_t now = nowMs();
            if (next > now)
                ts->changed.wait_for(lock, std::chrono::milliseconds(next - now));
        }
        ts->idle = false;
    }
}

// Never waits for a message. Without PM_REMOVE the message stays available, and neither hooks nor
// accelerators see it, so they act once, when it is really removed.
BOOL APIENTRY WinPeekMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last, ULONG fl) {
    if (!pqmsg)
        return FALSE;
    auto ts = currentThread();
    QMSG msg;
    do {
        if (!nextMessage(ts, msg, hwndFilter, first, last, (fl & PM_REMOVE) != 0))
            return FALSE;
    } while ((fl & PM_REMOVE) && inputHooksTake(ts->hmq, msg));
    if ((fl & PM_REMOVE) && msg.msg == WM_CHAR)
        translateAccelerators(msg);
    *pqmsg = msg;
    return TRUE;
}

MRESULT APIENTRY WinDispatchMsg(HAB, PQMSG pqmsg) {
    if (!pqmsg)
        return nullptr;
    if (pqmsg->msg == WM_PLT_FOLLOWSIZE) {
        // The desktop was resized: the followed window takes its new size on
        // its own thread.
        WinSetWindowPos(pqmsg->hwnd, 0, 0, 0, SHORT1FROMMP(pqmsg->mp1), SHORT2FROMMP(pqmsg->mp1),
                        SWP_MOVE | SWP_SIZE);
        return nullptr;
    }
    return callProc(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // No window: the message goes to the calling thread's own queue.
    auto ts = hwnd ? queueOwner(hwnd) : currentThread();
    if (!ts)
        return FALSE;
    {
        std::lock_guard lock(ts->mutex);
        // Tested under the mutex that WinDestroyMsgQueue holds while clearing, so no message slips
        // into a queue that has just been emptied.
        if (!ts->hasQueue)
            return FALSE;
        ts->posted.push_back(makeMsg(realHandle(hwnd), msg, mp1, mp2));
    }
    wake(ts);
    return TRUE;
}

BOOL APIENTRY WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::shared_ptr<ThreadState> ts;
    {
        std::lock_guard lock(state().mutex);
        // A thread without a queue has hmq 0, so the hasQueue test keeps a zero handle from
        // matching it.
        for (auto& [tid, t] : state().threads)
            if (t->hasQueue && t->hmq == hmq)
                ts = t;
    }
    if (!ts)
        return FALSE;
    {
        std::lock_guard lock(ts->mutex);
        ts->posted.push_back(makeMsg(0, msg, mp1, mp2));
    }
    wake(ts);
    return TRUE;
}

MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto target = queueOwner(hwnd);
    auto self = currentThread();
    // A send within the thread is a plain call and leaves inSend alone, so WinInSendMsg does not
    // report it. An unknown window also ends up here and yields null.
    if (!target || target == self)
        return callProc(hwnd, msg, mp1, mp2);
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->msg = msg;
    sm->mp1 = mp1;
    sm->mp2 = mp2;
    sm->sender = self;
    {
        std::lock_guard lock(target->mutex);
        if (!target->alive)
            return nullptr;
        target->sent.push_back(sm);
    }
    wake(target);
    // Wait for the answer and meanwhile answer what others send to us, so
    // that two threads sending to each other do not deadlock.
    std::unique_lock lock(self->mutex);
    // done is set under this thread's mutex, so the answer cannot slip in between the test and the
    // wait. The mutex is released around processSent, which locks it again itself. If the target
    // thread ends first, answerPending supplies a null result.
    while (!sm->done) {
        if (!self->sent.empty()) {
            lock.unlock();
            processSent(self);
            lock.lock();
            continue;
        }
        // The reply wakes this thread without a trace in any queue, so the
        // wait counts as timed: the system is not settled while it lasts.
        platform::WaitingScope waiting(true);
        self->changed.wait(lock);
    }
    return sm->result;
}

BOOL APIENTRY WinInSendMsg(HAB) {
    return currentThread()->inSend > 0;
}

ULONG APIENTRY WinStartTimer(HAB, HWND hwnd, ULONG idTimer, ULONG dtTimeout) {
    auto ts = hwnd ? queueOwner(hwnd) : currentThread();
    if (!ts || idTimer == 0 || idTimer > TID_USERMAX)
        return 0;
    {
        std::lock_guard lock(ts->mutex);
        // A timeout of 0 becomes 1 ms, which keeps the due time ahead of the current time.
        ULONG interval = std::max<ULONG>(dtTimeout, 1);
        bool found = false;
        for (auto& t : ts->timers)
            if (t.hwnd == hwnd && t.id == idTimer) {
                t.interval = interval;
                t.due = nowMs() + interval;
                found = true;
            }
        if (!found)
            ts->timers.push_back(Timer{realHandle(hwnd), idTimer, interval, nowMs() + interval});
    }
    // The owner may be asleep until a later due time, or with no time limit; waking it makes
    // WinGetMsg work out its wait again.
    wake(ts);
    return idTimer;
}

BOOL APIENTRY WinStopTimer(HAB, HWND hwnd, ULONG idTimer) {
    auto ts = hwnd ? queueOwner(hwnd) : currentThread();
    if (!ts)
        return FALSE;
    std::lock_guard lock(ts->mutex);
    for (auto it = ts->timers.begin(); it != ts->timers.end(); ++it)
        if (it->hwnd == realHandle(hwnd) && it->id == idTimer) {
            // No wake is needed: a waiting owner at worst wakes at the old due time, finds nothing
            // and waits again.
            ts->timers.erase(it);
            return TRUE;
        }
    return FALSE;
}

ULONG APIENTRY WinGetCurrentTime(HAB) {
    return static_cast<ULONG>(nowMs());
}

} // extern "C"
