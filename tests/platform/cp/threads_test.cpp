/*
 * Exercises thread start, thread ids, thread waits and the processor count through the OS/2-style
 * calls, using pthread and sched calls as an independent check. Started functions report back
 * through file-level atomics, which the tests poll or read after a wait. Nothing resets these
 * atomics, so each test relies on their initial values.
 */
#include <gtest/gtest.h>
#include <os2.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> ran{0};
std::atomic<size_t> stackSeen{0};

void worker(void* arg) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        // Stored before `ran` changes, so a test that sees `ran` non-zero also sees the size.
        stackSeen = size;
        pthread_attr_destroy(&attr);
    }
    ran += *static_cast<int*>(arg);
}

} // namespace

TEST(Threads, SmallStackIsRaisedToTheMinimum) {
    int increment = 5;
    int tid = _beginthread(worker, nullptr, 8192, &increment);
    ASSERT_GT(tid, 0);
    // Polls for at least a second (500 sleeps of 2 ms) before the checks below fail.
    for (int i = 0; i < 500 && ran.load() == 0; ++i)
        DosSleep(2);
    EXPECT_EQ(ran.load(), 5);
    EXPECT_GE(stackSeen.load(), static_cast<size_t>(RUNTIME_MIN_STACK));
    EXPECT_EQ(_beginthread(nullptr, nullptr, 0, nullptr), -1);
}

TEST(Threads, ProcessorCountIsTheAffinityCount) {
    ULONG count = 0;
    ASSERT_EQ(DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &count, sizeof count), NO_ERROR);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(count, static_cast<ULONG>(CPU_COUNT(&set)));
    // Two bytes cannot hold one ULONG.
    EXPECT_EQ(DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &count, 2), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQuerySysInfo(0, 1, &count, sizeof count), ERROR_INVALID_PARAMETER);
}

TEST(Threads, ThreadIdsDiffer) {
    TID mine = DosQueryThreadId();
    std::atomic<TID> other{0};
    std::thread t([&] { other = DosQueryThreadId(); });
    t.join();
    EXPECT_NE(mine, other.load());
    EXPECT_EQ(mine, DosQueryThreadId());
}

namespace {

std::atomic<bool> release{false};
std::atomic<bool> returned{false};

void waitsForRelease(void*) {
    while (!release.load())
        DosSleep(1);
    // Keeps the function running after the release, so a wait that ends too early finds `returned`
    // still false.
    DosSleep(20);
    returned = true;
}

} // namespace

TEST(Threads, WaitThreadReturnsOnceTheFunctionHasReturned) {
    int started = _beginthread(waitsForRelease, nullptr, 8192, nullptr);
    ASSERT_GT(started, 0);
    TID tid = static_cast<TID>(started);
    // `release` is still false here, so the thread cannot have ended.
    EXPECT_EQ(DosWaitThread(&tid, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
    release = true;
    EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
    EXPECT_TRUE(returned.load());
    // An ended thread, the caller itself, no thread and bad options.
    EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), ERROR_INVALID_THREADID);
    TID self = DosQueryThreadId();
    EXPECT_EQ(DosWaitThread(&self, DCWW_WAIT), ERROR_INVALID_THREADID);
    TID none = 0;
    EXPECT_EQ(DosWaitThread(&none, DCWW_WAIT), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosWaitThread(nullptr, DCWW_WAIT), ERROR_INVALID_PARAMETER);
    // `tid` has already ended, yet the bad option decides the code, not the stale id.
    EXPECT_EQ(DosWaitThread(&tid, 7), ERROR_INVALID_PARAMETER);
}
