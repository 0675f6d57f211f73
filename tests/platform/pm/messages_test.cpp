// Message queues across threads, window lifetime, window words, keyboard and
// accelerator translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pm_test_util.h"

using pmtest::WindowThread;

namespace {

constexpr ULONG UM_ADD_ONE = WM_USER + 1;
// Carries a pointer to a std::function that the sender owns. It must stay alive until the handler
// has run: WinSendMsg ensures that by waiting, but after WinPostMsg the sender has to wait itself.
constexpr ULONG UM_RUN = WM_USER + 2;

// Window threads add entries while the test thread reads them, so access goes through the mutex.
struct Log {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(s));
    }
    // Returns a copy and leaves the entries in place. A test that wants a fresh start has to clear
    // entries itself, under the lock.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return entries;
    }
};
// Shared by the tests of this program, so entries of an earlier test can still be here when the
// next one starts.
Log gLog;

// Runs on the thread that owns the window. It answers the two private messages and turns the
// others that the tests care about into lines of gLog, with the window's id where several windows
// take part.
MRESULT EXPENTRY echoProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case UM_ADD_ONE:
        return MRFROMLONG(LONGFROMMP(mp1) + 1);
    case UM_RUN:
        (*static_cast<std::function<void()>*>(PVOIDFROMMP(mp1)))();
        return nullptr;
    case WM_DESTROY:
        gLog.add("destroy " + std::to_string(WinQueryWindowUShort(hwnd, QWS_ID)));
        return nullptr;
    case WM_COMMAND:
        gLog.add("command " + std::to_string(SHORT1FROMMP(mp1)) + " src " +
                 std::to_string(SHORT1FROMMP(mp2)));
        return nullptr;
    case WM_CHAR:
        // Releases are not logged, so pressing a key leaves one entry, but both go on to the
        // default procedure.
        if (!(SHORT1FROMMP(mp1) & KC_KEYUP))
            gLog.add("char " + std::to_string(SHORT1FROMMP(mp2)) + " vk " +
                     std::to_string(SHORT2FROMMP(mp2)));
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_SETFOCUS:
        gLog.add("setfocus " + std::to_string(WinQueryWindowUShort(hwnd, QWS_ID)) + " " +
                 std::to_string(SHORT1FROMMP(mp2)));
        return nullptr;
    case WM_ACTIVATE:
        gLog.add("activate " + std::to_string(WinQueryWindowUShort(hwnd, QWS_ID)) + " " +
                 std::to_string(SHORT1FROMMP(mp1)));
        return nullptr;
    case WM_BUTTON1DBLCLK:
        gLog.add("dblclk " + std::to_string(WinQueryWindowUShort(hwnd, QWS_ID)));
        return nullptr;
    case WM_BUTTON1DOWN:
        // The casts to SHORT keep the sign. Under capture the pointer can be left of the window,
        // and -190 would otherwise be logged as 65346.
        gLog.add("button1 " + std::to_string(WinQueryWindowUShort(hwnd, QWS_ID)) + " at " +
                 std::to_string(static_cast<SHORT>(SHORT1FROMMP(mp1))) + "," +
                 std::to_string(static_cast<SHORT>(SHORT2FROMMP(mp1))));
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_CONTEXTMENU:
        gLog.add("contextmenu " + std::to_string(SHORT2FROMMP(mp2)));
        return nullptr;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// Creates the window on the thread of wt, which then owns it and runs echoProc for it. The lambda
// writes to a local, so this relies on call() returning only after it has run. The class gets 4
// bytes of window words.
HWND createEcho(WindowThread& wt, HWND parent = HWND_DESKTOP, ULONG id = 1, LONG cx = 100, LONG cy = 100) {
    HWND hwnd = 0;
    wt.call([&] {
        WinRegisterClass(wt.hab(), "Echo", echoProc, 0, 4);
        hwnd = WinCreateWindow(parent, "Echo", "echo", WS_VISIBLE, 0, 0, cx, cy, 0, HWND_TOP, id, nullptr,
                               nullptr);
    });
    return hwnd;
}

// Selects which of the two waiting calls the scenario uses.
enum class WaitKind { Event, Mutex };

class SendWhileWaiting : public ::testing::TestWithParam<WaitKind> {};

// The window thread waits for a worker that first sends a message to the
// window: the wait must deliver it, or both threads would hang.
TEST_P(SendWhileWaiting, WorkerSendIsAnsweredDuringTheWait) {
    WindowThread wt;
    HWND hwnd = createEcho(wt);
    ASSERT_NE(hwnd, 0u);
    MRESULT answer = nullptr;
    // Starts as an error, so a scenario that never ran cannot pass.
    APIRET rc = 1;
    std::function<void()> scenario = [&] {
        HEV done = 0;
        HMTX busy = 0;
        DosCreateEventSem(nullptr, &done, 0, FALSE);
        DosCreateMutexSem(nullptr, &busy, 0, FALSE);
        std::atomic<bool> holding{false};
        std::thread worker([&] {
            DosRequestMutexSem(busy, SEM_INDEFINITE_WAIT);
            holding = true;
            // Sent while the worker still owns the mutex and before it posts the event. Neither
            // wait can end until the window thread has answered.
            answer = WinSendMsg(hwnd, UM_ADD_ONE, MPFROMLONG(41), MPVOID);
            DosReleaseMutexSem(busy);
            DosPostEventSem(done);
        });
        // Until the worker owns the mutex, the window thread could take it first and would then
        // not wait at all.
        while (!holding)
            std::this_thread::yield();
        if (GetParam() == WaitKind::Event)
            rc = WinWaitEventSem(done, 10000);
        else {
            // Success means this thread now owns the mutex, so it has to release it before the
            // semaphore is closed.
            rc = WinRequestMutexSem(busy, 10000);
            if (rc == NO_ERROR)
                DosReleaseMutexSem(busy);
        }
        // The worker uses the semaphores and the locals by reference, so it must have ended before
        // they go away.
        worker.join();
        DosCloseEventSem(done);
        DosCloseMutexSem(busy);
    };
    // Runs the scenario on the window thread and returns when it is finished, so scenario can live
    // on this stack and rc and answer can be read right after.
    WinSendMsg(hwnd, UM_RUN, MPFROMP(&scenario), MPVOID);
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(LONGFROMMR(answer), 42);
}

INSTANTIATE_TEST_SUITE_P(Waits, SendWhileWaiting, ::testing::Values(WaitKind::Event, WaitKind::Mutex));

TEST(Messages, SendToOwnThreadCallsTheProcedureDirectly) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "Echo", echoProc, 0, 4);
    HWND hwnd = WinCreateWindow(HWND_OBJECT, "Echo", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
    // Nothing here takes messages from the queue, so the answer can only come from a direct call.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwnd, UM_ADD_ONE, MPFROMLONG(1), MPVOID)), 2);
    // A send to a window that does not exist returns null.
    EXPECT_EQ(WinSendMsg(0xDEAD, UM_ADD_ONE, MPFROMLONG(1), MPVOID), nullptr);
    WinDestroyWindow(hwnd);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// Two window threads that send to each other from inside their handlers.
TEST(Messages, NestedSendsBetweenTwoThreadsDoNotDeadlock) {
    WindowThread a, b;
    HWND ha = createEcho(a), hb = createEcho(b);
    MRESULT inner = nullptr;
    // Runs on the thread of b while the thread of a is still blocked in its send to hb. The call
    // returns only if a's thread handles incoming sends during that wait, and then gives 10 + 1.
    std::function<void()> onB = [&] { inner = WinSendMsg(ha, UM_ADD_ONE, MPFROMLONG(10), MPVOID); };
    std::function<void()> onA = [&] { WinSendMsg(hb, UM_RUN, MPFROMP(&onB), MPVOID); };
    // Starts the chain: this thread sends to ha, onA sends to hb, and onB sends back to ha.
    WinSendMsg(ha, UM_RUN, MPFROMP(&onA), MPVOID);
    EXPECT_EQ(LONGFROMMR(inner), 11);
}

TEST(Messages, PostedMessagesArriveInOrderOnTheWindowThread) {
    WindowThread wt;
    HWND hwnd = createEcho(wt);
    std::vector<int> seen;
    std::thread::id where;
    // Declared outside the loop because the posted messages only carry pointers to these
    // functions, which must exist until PltWaitIdle has returned.
    std::function<void()> record[3];
    for (int i = 0; i < 3; ++i) {
        // i is captured by value, since the function runs later, when the loop has moved on.
        record[i] = [&, i] {
            seen.push_back(i);
            where = std::this_thread::get_id();
        };
        ASSERT_TRUE(WinPostMsg(hwnd, UM_RUN, MPFROMP(&record[i]), MPVOID));
    }
    // Once the system is idle the three functions have run, and seen and where can be read.
    ASSERT_TRUE(PltWaitIdle(5000));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_NE(where, std::this_thread::get_id());
    wt.call([&] { WinDestroyWindow(hwnd); });
    // The post fails for a destroyed window, so the null function pointer is never called.
    EXPECT_FALSE(WinPostMsg(hwnd, UM_RUN, MPVOID, MPVOID));
}

TEST(Windows, DestroySendsWmDestroyToChildrenFirst) {
    WindowThread wt;
    HWND parent = createEcho(wt, HWND_DESKTOP, 1);
    HWND child = createEcho(wt, parent, 2, 10, 10);
    // A grandchild, giving a chain of three levels with the ids 1, 2 and 3.
    createEcho(wt, child, 3, 5, 5);
    gLog.take();
    {
        // Removes what earlier tests and the creation of the windows may have logged, since the
        // comparison below is for the whole list.
        std::lock_guard lock(gLog.mutex);
        gLog.entries.clear();
    }
    wt.call([&] { EXPECT_TRUE(WinDestroyWindow(parent)); });
    EXPECT_EQ(gLog.take(), (std::vector<std::string>{"destroy 3", "destroy 2", "destroy 1"}));
    // Destroying the parent also ended the child, whose handle and id are no longer found.
    EXPECT_FALSE(WinIsWindow(0, child));
    EXPECT_EQ(WinWindowFromID(parent, 2), 0u);
}

TEST(Windows, WindowWordsKeepWholePointersAndRefuseBadIndices) {
    WindowThread wt;
    HWND hwnd = createEcho(wt);
    int target = 0;
    // The pointer comes back whole even where it is wider than the 4 bytes the class reserves.
    EXPECT_TRUE(WinSetWindowPtr(hwnd, 0, &target));
    EXPECT_EQ(WinQueryWindowPtr(hwnd, 0), &target);
    // Storing a plain 0 has to clear the complete pointer. If an upper half were left behind, the
    // next query would not give null.
    EXPECT_TRUE(WinSetWindowULong(hwnd, 0, 0));
    EXPECT_EQ(WinQueryWindowPtr(hwnd, 0), nullptr);
    EXPECT_TRUE(WinSetWindowULong(hwnd, 0, 77));
    EXPECT_EQ(WinQueryWindowULong(hwnd, 0), 77u);
    // The class reserves 4 bytes: index 1 would run past them.
    EXPECT_FALSE(WinSetWindowULong(hwnd, 1, 5));
    EXPECT_FALSE(WinSetWindowPtr(hwnd, 4, &target));
    // Two bytes at index 2 just fit into the 4 reserved ones.
    EXPECT_TRUE(WinSetWindowUShort(hwnd, 2, 0xBEEF));
    EXPECT_EQ(WinQueryWindowUShort(hwnd, 2), 0xBEEF);
    // The id has its own index, so writing to the window words leaves it alone.
    EXPECT_EQ(WinQueryWindowUShort(hwnd, QWS_ID), 1);
    EXPECT_TRUE(WinSetWindowPtr(hwnd, QWL_USER, &target));
    EXPECT_EQ(WinQueryWindowPtr(hwnd, QWL_USER), &target);
}

TEST(Windows, PositionSizeTextAndVisibility) {
    WindowThread wt;
    HWND hwnd = createEcho(wt);
    wt.call([&] { EXPECT_TRUE(WinSetWindowPos(hwnd, 0, 10, 20, 300, 200, SWP_MOVE | SWP_SIZE)); });
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(hwnd, &swp));
    EXPECT_EQ(swp.x, 10);
    EXPECT_EQ(swp.y, 20);
    EXPECT_EQ(swp.cx, 300);
    EXPECT_EQ(swp.cy, 200);
    RECTL r;
    ASSERT_TRUE(WinQueryWindowRect(hwnd, &r));
    EXPECT_EQ(r.xRight, 300);
    EXPECT_EQ(r.yTop, 200);
    EXPECT_TRUE(WinSetWindowText(hwnd, "Hello"));
    // Room for three characters and the terminator, so "Hello" is cut to "Hel" and the returned
    // length does not count the terminator.
    char text[4];
    EXPECT_EQ(WinQueryWindowText(hwnd, sizeof text, text), 3);
    EXPECT_STREQ(text, "Hel");
    EXPECT_TRUE(WinIsWindowVisible(hwnd));
    wt.call([&] { WinShowWindow(hwnd, FALSE); });
    EXPECT_FALSE(WinIsWindowVisible(hwnd));
    EXPECT_TRUE(WinEnableWindow(hwnd, FALSE));
    EXPECT_FALSE(WinIsWindowEnabled(hwnd));
    // The search matches class, text and id, and finds the window although it is hidden and
    // disabled by now.
    EXPECT_EQ(PltFindWindow(0, "Echo", "Hello", 1), hwnd);
    PLTWINDOWINFO info;
    ASSERT_TRUE(PltQueryWindowInfo(hwnd, &info));
    EXPECT_STREQ(info.szClass, "Echo");
    EXPECT_STREQ(info.szText, "Hello");
    EXPECT_EQ(info.id, 1u);
    EXPECT_FALSE(info.fVisible);
    EXPECT_FALSE(info.fEnabled);
    EXPECT_EQ(info.xLeft, 10);
    // The info counts y from the top of the screen, while SWP counts from the bottom. The top edge
    // is 20 + 200 = 220 pels up.
    EXPECT_EQ(info.yTop, WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - 220); // top edge 200 above y 20
    EXPECT_EQ(info.cx, 300);
    EXPECT_FALSE(PltQueryWindowInfo(0xDEAD, &info));
    EXPECT_EQ(PltFindWindow(0, "Echo", "Other", PLT_ANY_ID), 0u);
}

TEST(Focus, FocusAndActivationMessagesAndCapture) {
    WindowThread wt;
    HWND a = createEcho(wt, HWND_DESKTOP, 1, 100, 100);
    HWND b = createEcho(wt, HWND_DESKTOP, 2, 100, 100);
    // Moves b to x 200 to 299, away from a at 0 to 99, so a click at x = 10 can only hit a.
    wt.call([&] { WinSetWindowPos(b, 0, 200, 0, 0, 0, SWP_MOVE); });
    ASSERT_TRUE(PltWaitIdle(5000));
    gLog.take();
    {
        std::lock_guard lock(gLog.mutex);
        gLog.entries.clear();
    }
    wt.call([&] { WinSetFocus(HWND_DESKTOP, a); });
    wt.call([&] { WinSetFocus(HWND_DESKTOP, b); });
    // The last number is 1 for gaining and 0 for losing. When b takes over, both activation
    // messages come before both focus messages, and in each pair the old window is told first.
    EXPECT_EQ(gLog.take(), (std::vector<std::string>{"activate 1 1", "setfocus 1 1", "activate 1 0",
                                                     "activate 2 1", "setfocus 1 0", "setfocus 2 1"}));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), b);
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), b);
    {
        std::lock_guard lock(gLog.mutex);
        gLog.entries.clear();
    }
    // A click goes to the window under the pointer and takes the focus; with
    // the capture set, it goes to the capture window in its coordinates.
    const LONG top = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    // PltClick counts y from the top, so top - 1 - 20 is row 20 from the bottom.
    PltClick(10, top - 1 - 20, 1);
    ASSERT_TRUE(PltWaitIdle(5000));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), a);
    WinSetCapture(HWND_DESKTOP, b);
    // The same spot again, but b has the capture and starts at x = 200, so it sees 10 - 200 =
    // -190.
    PltClick(10, top - 1 - 20, 1);
    ASSERT_TRUE(PltWaitIdle(5000));
    // Without this the double click further down would go to b as well.
    WinSetCapture(HWND_DESKTOP, 0);
    auto log = gLog.take();
    // Keeps front() from being called on an empty log.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "button1 1 at 10,20");
    EXPECT_NE(std::find(log.begin(), log.end(), "button1 2 at -190,20"), log.end());
    {
        std::lock_guard lock(gLog.mutex);
        gLog.entries.clear();
    }
    PltDoubleClick(10, top - 1 - 20, 1);
    ASSERT_TRUE(PltWaitIdle(5000));
    std::vector<std::string> clicks;
    // Focus and activation entries are dropped, so the comparison covers the clicks alone.
    for (const auto& e : gLog.take())
        if (e.rfind("button1", 0) == 0 || e.rfind("dblclk", 0) == 0)
            clicks.push_back(e);
    // The second press arrives as a double click in place of another button message.
    EXPECT_EQ(clicks, (std::vector<std::string>{"button1 1 at 10,20", "dblclk 1"}));
}

// A worker of the runtime that computes keeps the system busy; one that waits
// on a semaphore does not.
TEST(Idle, RunningRuntimeThreadsAreWorkAndWaitingOnesAreNot) {
    WindowThread wt;
    ASSERT_TRUE(PltWaitIdle(5000));
    // Static because the thread function is a lambda without captures, the only kind that converts
    // to a plain function pointer.
    static std::atomic<bool> stop{false};
    static std::atomic<bool> ended{false};
    ASSERT_GT(_beginthread(
                  [](void*) {
                      while (!stop)
                          std::this_thread::yield();
                      ended = true;
                  },
                  nullptr, 65536, nullptr),
              0);
    // The thread is still spinning, so the wait has to run out after 200 ms and report failure.
    EXPECT_FALSE(PltWaitIdle(200));
    stop = true;
    EXPECT_TRUE(PltWaitIdle(5000));
    // ended is set after the loop, so an idle wait that returned too early would be noticed here.
    EXPECT_TRUE(ended);
    static HEV never = 0;
    DosCreateEventSem(nullptr, &never, 0, FALSE);
    ASSERT_GT(
        _beginthread([](void*) { DosWaitEventSem(never, SEM_INDEFINITE_WAIT); }, nullptr, 65536, nullptr), 0);
    EXPECT_TRUE(PltWaitIdle(5000));
    // Lets the waiting thread finish.
    DosPostEventSem(never);
}

// Work that starts without any message: a thread woken by a post or a mutex
// release computes for a while, another's sleep ends. The idle wait returns
// only after that work.
TEST(Idle, WorkAfterAWakeOrASleepIsAwaited) {
    WindowThread wt;
    static HEV event = 0;
    static HMTX mutex = 0;
    static std::atomic<int> done{0};
    ASSERT_EQ(DosCreateEventSem(nullptr, &event, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCreateMutexSem(nullptr, &mutex, 0, FALSE), NO_ERROR);
    // A plain function pointer in a static, so the thread functions can use it without capturing
    // anything. The 40 ms give an idle wait that returns too soon time to be caught with done
    // still at 0.
    static void (*compute)() = [] {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ++done;
    };

    ASSERT_GT(_beginthread([](void*) { DosWaitEventSem(event, SEM_INDEFINITE_WAIT), compute(); }, nullptr,
                           65536, nullptr),
              0);
    // Waits until the thread is blocked on the event. Otherwise the post could come first, and
    // nothing would be woken.
    ASSERT_TRUE(PltWaitIdle(5000));
    DosPostEventSem(event);
    ASSERT_TRUE(PltWaitIdle(5000));
    // Reads the counter and resets it for the next part.
    EXPECT_EQ(done.exchange(0), 1) << "woken by a post";

    // Taken here before the thread starts, so that the thread has to block until the release.
    ASSERT_EQ(DosRequestMutexSem(mutex, SEM_INDEFINITE_WAIT), NO_ERROR);
    ASSERT_GT(_beginthread(
                  [](void*) {
                      DosRequestMutexSem(mutex, SEM_INDEFINITE_WAIT);
                      // Released before the computation, so the work counts by itself and not
                      // through a held mutex.
                      DosReleaseMutexSem(mutex);
                      compute();
                  },
                  nullptr, 65536, nullptr),
              0);
    ASSERT_TRUE(PltWaitIdle(5000));
    DosReleaseMutexSem(mutex);
    ASSERT_TRUE(PltWaitIdle(5000));
    EXPECT_EQ(done.exchange(0), 1) << "woken by a release";

    ASSERT_GT(_beginthread([](void*) { DosSleep(10), ++done; }, nullptr, 65536, nullptr), 0);
    ASSERT_TRUE(PltWaitIdle(5000));
    EXPECT_EQ(done.exchange(0), 1) << "after a sleep";

    // Each thread has counted itself in done by now and no longer needs the semaphores.
    DosCloseEventSem(event);
    DosCloseMutexSem(mutex);
}

class KeyTranslation : public ::testing::Test {
protected:
    // Creates a frame with an Echo client on the window thread, attaches an accelerator table to
    // the frame and gives the client the focus.
    void SetUp() override {
        frame = 0;
        wt.call([&] {
            WinRegisterClass(wt.hab(), "Echo", echoProc, 0, 4);
            ULONG flags = FCF_TITLEBAR;
            frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Echo", "Keys", 0, 0, 0, &client);
            WinSetWindowPos(frame, 0, 0, 0, 200, 100, SWP_MOVE | SWP_SIZE);
            ACCEL entries[4] = {{AF_CHAR | AF_CONTROL, 'r', 101},
                                {AF_VIRTUALKEY, VK_F5, 102},
                                {AF_CHAR, '+', 103},
                                {AF_VIRTUALKEY | AF_SHIFT, VK_F6, 104}};
            // The table has a variable length: the entries are copied in at aaccel, behind the
            // header fields, so the buffer needs room for them beyond the structure.
            std::vector<unsigned char> buf(sizeof(ACCELTABLE) + sizeof entries);
            auto* table = reinterpret_cast<ACCELTABLE*>(buf.data());
            table->cAccel = 4;
            table->codepage = 850;
            std::memcpy(table->aaccel, entries, sizeof entries);
            // The table belongs to the frame although the keys go to the client, so translation
            // has to look beyond the focus window.
            WinSetAccelTable(wt.hab(), WinCreateAccelTable(wt.hab(), table), frame);
            WinSetFocus(HWND_DESKTOP, frame); // the frame hands the focus to its client
        });
        ASSERT_NE(frame, 0u);
        ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), client);
        // Messages from creation and activation must be through before the log is cleared, or they
        // would appear in the first test step.
        ASSERT_TRUE(PltWaitIdle(5000));
        std::lock_guard lock(gLog.mutex);
        gLog.entries.clear();
    }
    // Clears the log, sends one key and returns what it caused. The wait is needed because the
    // window thread handles the key.
    std::vector<std::string> press(const char* key) {
        {
            std::lock_guard lock(gLog.mutex);
            gLog.entries.clear();
        }
        EXPECT_TRUE(PltKey(key));
        EXPECT_TRUE(PltWaitIdle(5000));
        return gLog.take();
    }
    WindowThread wt;
    HWND frame = 0, client = 0;
};

TEST_F(KeyTranslation, AcceleratorsBecomeCommandsBeforeTheFocusWindowSeesTheKey) {
    struct Case {
        const char* key;
        std::vector<std::string> expected;
    };
    // The lists are complete, so an accelerator that also let the key through would fail. The 'r'
    // entry matches ctrl+r in either case, while ctrl+x has no entry and arrives as character 120.
    const Case cases[] = {
        {"ctrl+r", {"command 101 src 3"}},
        {"ctrl+R", {"command 101 src 3"}},
        {"f5", {"command 102 src 3"}},
        {"+", {"command 103 src 3"}},
        {"shift+f6", {"command 104 src 3"}},
        {"f6", {"char 0 vk 37"}},      // no entry without Shift
        {"ctrl+f5", {"char 0 vk 36"}}, // Ctrl is not in the entry
        {"a", {"char 97 vk 0"}},
        {"ctrl+x", {"char 120 vk 0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(press(c.key), c.expected) << c.key;
}

TEST_F(KeyTranslation, VirtualKeysCarryFlagsAndShiftF10AsksForTheContextMenu) {
    // A key without a character reports 0 and only its virtual key; Enter carries both.
    EXPECT_EQ(press("pagedown"), (std::vector<std::string>{"char 0 vk 18"}));
    EXPECT_EQ(press("enter"), (std::vector<std::string>{"char 13 vk 8"}));
    // The client passes Shift+F10 on to the default procedure, which turns it
    // into WM_CONTEXTMENU from the keyboard.
    EXPECT_EQ(press("shift+f10"), (std::vector<std::string>{"char 0 vk 41", "contextmenu 0"}));
    // An unknown key name and, below it, an unknown modifier are refused.
    EXPECT_FALSE(PltKey("ctrl+nosuchkey"));
    EXPECT_FALSE(PltKey("hyper+a"));
}

TEST_F(KeyTranslation, RightClickSendsButtonsAndContextMenuFromThePointer) {
    PLTWINDOWINFO info;
    ASSERT_TRUE(PltQueryWindowInfo(client, &info));
    {
        std::lock_guard lock(gLog.mutex);
        gLog.entries.clear();
    }
    // Both the info and the click count from the top left of the screen, so this is 10 pels inside
    // the client. The last argument is the button.
    ASSERT_TRUE(PltClick(info.xLeft + 10, info.yTop + 10, 2));
    ASSERT_TRUE(PltWaitIdle(5000));
    // The number is 1 for the pointer and 0 for the keyboard, as in the Shift+F10 case above.
    EXPECT_EQ(gLog.take(), (std::vector<std::string>{"contextmenu 1"}));
}

} // namespace
