#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "thread/EventSemaphore.h"
#include "thread/MutexGuard.h"
#include "thread/MutexSemaphore.h"
#include "thread/Thread.h"

namespace {

// Records the order of run starts and ends; each run sleeps a little so that
// an overlap would show.
class RecordingThread : public Thread {
public:
    RecordingThread() : Thread(8192) {}
    // The wait belongs here and not only in the base: once this destructor has finished, the
    // members that run uses are gone.
    ~RecordingThread() override { waitForEnd(); }

    // Has no lock: it relies on runs not overlapping and on being read after waitForEnd.
    std::vector<int> events;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};

protected:
    void run(void* argument) override {
        // fetch_add returns the count before the increment, so anything but 0 means another run is
        // still inside.
        if (running.fetch_add(1) != 0)
            overlapped = true;
        // The argument points into the test's locals, which must outlive the run.
        int id = *static_cast<int*>(argument);
        events.push_back(id);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        events.push_back(-id);
        running.fetch_sub(1);
    }
};

} // namespace

TEST(Thread, WaitForEndOnNeverStartedThreadReturnsAtOnce) {
    RecordingThread thread;
    thread.waitForEnd();
    EXPECT_TRUE(thread.events.empty());
}

TEST(Thread, SecondStartWaitsForTheFirstRun) {
    RecordingThread thread;
    int first = 1, second = 2;
    ASSERT_TRUE(thread.start(&first));
    ASSERT_TRUE(thread.start(&second));
    thread.waitForEnd();
    EXPECT_FALSE(thread.overlapped);
    // Overlapping runs could give 1, 2, -1, -2 instead.
    EXPECT_EQ(thread.events, (std::vector<int>{1, -1, 2, -2}));
}

TEST(Thread, DestroyingAFinishedThreadDoesNotWait) {
    auto thread = std::make_unique<RecordingThread>();
    int id = 7;
    ASSERT_TRUE(thread->start(&id));
    thread->waitForEnd();
    auto before = std::chrono::steady_clock::now();
    // The destructor calls waitForEnd a second time, after the run has already ended.
    thread.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(MutexSemaphore, OwnerMayRequestAgainAndKeepsItUntilReleasedAsOften) {
    MutexSemaphore mutex;
    ASSERT_TRUE(mutex.request());
    ASSERT_TRUE(mutex.request());
    // Two requests minus one release still leave the mutex owned.
    EXPECT_EQ(mutex.release(), NO_ERROR);
    std::atomic<bool> otherGotIt{false};
    std::thread other([&] {
        MutexGuard guard(mutex);
        otherGotIt = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(otherGotIt);
    EXPECT_EQ(mutex.release(), NO_ERROR);
    other.join();
    EXPECT_TRUE(otherGotIt);
    EXPECT_EQ(mutex.release(), ERROR_NOT_OWNER);
}

TEST(MutexGuard, ReleasesWhenAnExceptionLeavesTheScope) {
    MutexSemaphore mutex;
    try {
        MutexGuard guard(mutex);
        throw 1;
    } catch (int) {
    }
    std::atomic<bool> taken{false};
    std::thread other([&] {
        MutexGuard guard(mutex);
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST(EventSemaphore, CreatedPostedAndResetBlocks) {
    EventSemaphore event;
    // Passing at once shows that a new event is already posted.
    EXPECT_TRUE(event.wait());
    EXPECT_EQ(event.post(), ERROR_ALREADY_POSTED);
    EXPECT_EQ(event.reset(), NO_ERROR);
    EXPECT_EQ(event.reset(), ERROR_ALREADY_RESET);
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = event.wait(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    EXPECT_EQ(event.post(), NO_ERROR);
    waiter.join();
    EXPECT_TRUE(woke);
}
