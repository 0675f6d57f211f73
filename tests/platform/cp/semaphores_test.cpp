/*
 * Checks the ownership count of mutex semaphores, the posted state of event semaphores and the Win
 * wait calls on the same kinds of handle. Helper threads play the non-owner or the waiter, because
 * ownership belongs to a thread, and hand results back through captured locals. Each test closes
 * the semaphore it made.
 */
#include <gtest/gtest.h>
#include <os2.h>

#include <atomic>
#include <thread>

TEST(MutexSem, RecursiveOwnershipAndNonOwnerRelease) {
    HMTX mtx = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &mtx, 0, FALSE), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(mtx), ERROR_NOT_OWNER);
    ASSERT_EQ(DosRequestMutexSem(mtx, SEM_INDEFINITE_WAIT), NO_ERROR);
    ASSERT_EQ(DosRequestMutexSem(mtx, SEM_INDEFINITE_WAIT), NO_ERROR);
    ULONG count = 0;
    ASSERT_EQ(DosQueryMutexSem(mtx, nullptr, nullptr, &count), NO_ERROR);
    EXPECT_EQ(count, 2u);

    APIRET otherRelease = 0, otherTry = 0;
    std::thread other([&] {
        // The main thread holds the mutex twice here, so the release is refused and the immediate
        // request times out instead of blocking.
        otherRelease = DosReleaseMutexSem(mtx);
        otherTry = DosRequestMutexSem(mtx, SEM_IMMEDIATE_RETURN);
    });
    other.join();
    EXPECT_EQ(otherRelease, ERROR_NOT_OWNER);
    EXPECT_EQ(otherTry, ERROR_TIMEOUT);

    // Releases must pair with requests: the count goes from 2 to 1 here, then to 0, and a third
    // release finds no ownership left.
    EXPECT_EQ(DosReleaseMutexSem(mtx), NO_ERROR);
    // Still owned once: another thread cannot take it yet.
    std::thread stillOwned([&] { otherTry = DosRequestMutexSem(mtx, 20); });
    stillOwned.join();
    EXPECT_EQ(otherTry, ERROR_TIMEOUT);
    EXPECT_EQ(DosReleaseMutexSem(mtx), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(mtx), ERROR_NOT_OWNER);

    std::thread taker([&] {
        otherTry = DosRequestMutexSem(mtx, SEM_INDEFINITE_WAIT);
        DosReleaseMutexSem(mtx);
    });
    taker.join();
    EXPECT_EQ(otherTry, NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(mtx), NO_ERROR);
    EXPECT_EQ(DosRequestMutexSem(mtx, 0), ERROR_INVALID_HANDLE);
}

TEST(EventSem, PostResetCodesAndWaits) {
    HEV ev = 0;
    // TRUE creates the event already posted. The wait does not consume that state, so the first
    // reset still succeeds and only the second reports it as already reset.
    ASSERT_EQ(DosCreateEventSem(nullptr, &ev, 0, TRUE), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(ev), ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosWaitEventSem(ev, SEM_IMMEDIATE_RETURN), NO_ERROR);
    ULONG posts = 0;
    EXPECT_EQ(DosResetEventSem(ev, &posts), NO_ERROR);
    EXPECT_EQ(DosResetEventSem(ev, &posts), ERROR_ALREADY_RESET);
    EXPECT_EQ(DosWaitEventSem(ev, 10), ERROR_TIMEOUT);

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        if (WinWaitEventSem(ev, SEM_INDEFINITE_WAIT) == NO_ERROR)
            woke = true;
    });
    // The post may come before or after the waiter starts waiting; either way it wakes, as the
    // event stays posted until reset.
    EXPECT_EQ(DosPostEventSem(ev), NO_ERROR);
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(DosCloseEventSem(ev), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(ev), ERROR_INVALID_HANDLE);
}

TEST(MutexSem, WindowSystemRequestWaitsLikeThePlainOne) {
    HMTX mtx = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &mtx, 0, TRUE), NO_ERROR);
    // 1 differs from NO_ERROR, so finding it unchanged after the sleep shows the request is still
    // blocked.
    APIRET rc = 1;
    std::thread other([&] {
        rc = WinRequestMutexSem(mtx, SEM_INDEFINITE_WAIT);
        DosReleaseMutexSem(mtx);
    });
    DosSleep(20);
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(DosReleaseMutexSem(mtx), NO_ERROR);
    other.join();
    EXPECT_EQ(rc, NO_ERROR);
    DosCloseMutexSem(mtx);
}
