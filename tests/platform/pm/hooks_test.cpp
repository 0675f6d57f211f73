// Input hooks: they see what a queue hands out before anyone else and may
// keep a message for themselves.
#include <gtest/gtest.h>
#include <os2.h>

#include <vector>

namespace {

constexpr ULONG UM_PROBE = WM_USER + 7;
std::vector<long> gDispatched;
// Filled by the hook before it decides, so it also holds the probes that are passed on.
std::vector<long> gHooked;

MRESULT EXPENTRY probeProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == UM_PROBE) {
        gDispatched.push_back(LONGFROMMP(mp1));
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Keeps the probes whose first parameter is odd.
BOOL EXPENTRY oddHook(HAB, PQMSG pqmsg, ULONG) {
    // Other messages must pass, or the hook would swallow what the queue needs for its own work.
    if (pqmsg->msg != UM_PROBE)
        return FALSE;
    gHooked.push_back(LONGFROMMP(pqmsg->mp1));
    // TRUE takes the message, so the reader of the queue never gets it.
    return (LONGFROMMP(pqmsg->mp1) % 2) ? TRUE : FALSE;
}

PFN asPfn(BOOL(EXPENTRY* hook)(HAB, PQMSG, ULONG)) {
    return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(hook));
}

void pump(HAB hab) {
    QMSG msg;
    // Peeking does not block, so the loop ends when the queue is empty. Removal is what runs the
    // hook.
    while (WinPeekMsg(hab, &msg, 0, 0, 0, PM_REMOVE))
        WinDispatchMsg(hab, &msg);
}

} // namespace

TEST(InputHook, KeepsWhatItTakesAndPassesTheRest) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_TRUE(WinRegisterClass(hab, "HookProbe", probeProc, 0, 0));
    HWND probe =
        WinCreateWindow(HWND_OBJECT, "HookProbe", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
    ASSERT_NE(probe, 0u);
    // An unknown hook kind is refused.
    EXPECT_FALSE(WinSetHook(hab, HMQ_CURRENT, 99, asPfn(oddHook), 0));
    ASSERT_TRUE(WinSetHook(hab, HMQ_CURRENT, HK_INPUT, asPfn(oddHook), 0));
    for (long i = 1; i <= 4; ++i)
        WinPostMsg(probe, UM_PROBE, MPFROMLONG(i), MPVOID);
    pump(hab);
    EXPECT_EQ(gHooked, (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(gDispatched, (std::vector<long>{2, 4}));

    // A peek that does not remove does not reach the hook.
    WinPostMsg(probe, UM_PROBE, MPFROMLONG(5), MPVOID);
    QMSG msg;
    ASSERT_TRUE(WinPeekMsg(hab, &msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(gHooked.size(), 4u);
    // The hook sees 5 now and keeps it because it is odd, so the dispatched list stays the same.
    pump(hab);
    EXPECT_EQ(gDispatched, (std::vector<long>{2, 4}));

    ASSERT_TRUE(WinReleaseHook(hab, HMQ_CURRENT, HK_INPUT, asPfn(oddHook), 0));
    EXPECT_FALSE(WinReleaseHook(hab, HMQ_CURRENT, HK_INPUT, asPfn(oddHook), 0));
    // 7 is odd too and arrives only because the hook is gone.
    WinPostMsg(probe, UM_PROBE, MPFROMLONG(7), MPVOID);
    pump(hab);
    EXPECT_EQ(gDispatched, (std::vector<long>{2, 4, 7}));
    WinDestroyWindow(probe);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}
