// Helpers for the control tests: a window thread that runs code (also code
// that blocks in a modal loop), a client window that logs what its controls
// report, and input given as a person would through the automation calls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "os2.h"
#include "os2/pmauto.h"

namespace ctltest {

// One message as the client window received it. The parameters are stored as plain numbers, so
// their packed halves can be taken apart later.
struct Logged {
    HWND hwnd;
    ULONG msg;
    ULONG mp1;
    ULONG mp2;
};

// Messages collected on the window thread and read by the test thread, hence the lock. The other
// queries build on of(), which returns a copy, and take no lock themselves: the mutex is not
// recursive, so locking it again around of() would deadlock.
class Log {
public:
    // A single instance for the process, because the window procedure is a plain function with no
    // object to reach a log through. Entries stay until clear(), which the fixture calls before
    // each test.
    static Log& get() {
        static Log log;
        return log;
    }
    void add(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        std::lock_guard lock(mutex_);
        entries_.push_back(Logged{hwnd, msg, ULONGFROMMP(mp1), ULONGFROMMP(mp2)});
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    std::vector<Logged> of(ULONG msg) {
        std::lock_guard lock(mutex_);
        std::vector<Logged> out;
        for (auto& e : entries_)
            if (e.msg == msg)
                out.push_back(e);
        return out;
    }
    // WM_CONTROL notifications (id, code) in order.
    std::vector<std::pair<USHORT, USHORT>> controls() {
        // The low half of mp1 is the control id and the high half the notification code:
        // 0x00050064 gives id 100, code 5.
        std::vector<std::pair<USHORT, USHORT>> out;
        for (auto& e : of(WM_CONTROL))
            out.emplace_back(static_cast<USHORT>(e.mp1 & 0xFFFF), static_cast<USHORT>(e.mp1 >> 16));
        return out;
    }
    bool hasControl(USHORT id, USHORT code) {
        for (auto& c : controls())
            if (c.first == id && c.second == code)
                return true;
        return false;
    }
    std::vector<USHORT> commands() {
        std::vector<USHORT> out;
        for (auto& e : of(WM_COMMAND))
            out.push_back(static_cast<USHORT>(e.mp1 & 0xFFFF));
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Logged> entries_;
};

// Window procedure of the test client. The listed messages are recorded, answered with zero and
// not passed to the default procedure.
inline MRESULT EXPENTRY loggingClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_COMMAND:
    case WM_INITMENU:
    case WM_MENUEND:
    case WM_CONTROL:
    case WM_HELP:
    case WM_VSCROLL:
    case WM_HSCROLL:
        Log::get().add(hwnd, msg, mp1, mp2);
        return nullptr;
    case WM_PAINT: {
        // WinBeginPaint also validates the update region. Without it the window would keep
        // receiving WM_PAINT and the queue would not come to rest.
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        WinFillRect(hps, &r, CLR_WHITE);
        WinEndPaint(hps);
        return nullptr;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// A window thread. call() runs a function there and waits; start() runs one
// that may block (a modal dialog) and returns at once.
class UiThread {
public:
    UiThread() {
        // The constructor returns only after the thread has set hab_ and runner_, so call() and
        // start() have a target from the first use.
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] {
            hab_ = WinInitialize(0);
            // The queue must exist before a window is created. Windows belong to the thread that
            // creates them, so the runner's messages are handled in the loop below.
            HMQ hmq = WinCreateMsgQueue(hab_, 0);
            WinRegisterClass(hab_, "CtlTestRunner", runnerProc, 0, 0);
            WinRegisterClass(hab_, "CtlTestClient", loggingClientProc, 0, 0);
            // A child of HWND_OBJECT is never shown; it serves only as an address for messages.
            runner_ = WinCreateWindow(HWND_OBJECT, "CtlTestRunner", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0,
                                      nullptr, nullptr);
            ready.set_value();
            QMSG qmsg;
            while (WinGetMsg(hab_, &qmsg, 0, 0, 0))
                WinDispatchMsg(hab_, &qmsg);
            WinDestroyMsgQueue(hmq);
            WinTerminate(hab_);
        });
        started.get();
    }
    ~UiThread() {
        // WM_QUIT makes WinGetMsg return false, which ends the loop and lets the thread clean up
        // before the join.
        WinPostMsg(runner_, WM_QUIT, MPVOID, MPVOID);
        thread_.join();
    }
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // WinSendMsg returns only after runnerProc has run fn, so passing the address of the caller's
    // function is enough.
    void call(const std::function<void()>& fn) { WinSendMsg(runner_, WM_USER, MPFROMP(&fn), MPVOID); }
    std::future<void> start(std::function<void()> fn) {
        // The task lives on the heap because start() returns before it runs; runnerProc deletes
        // it. The future is taken before posting, since afterwards the task may already be gone.
        auto task = new std::packaged_task<void()>(std::move(fn));
        auto future = task->get_future();
        WinPostMsg(runner_, WM_USER + 1, MPFROMP(task), MPVOID);
        return future;
    }
    HAB hab() const { return hab_; }

private:
    static MRESULT EXPENTRY runnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        if (msg == WM_USER) {
            (*static_cast<const std::function<void()>*>(PVOIDFROMMP(mp1)))();
            return nullptr;
        }
        if (msg == WM_USER + 1) {
            // An exception thrown by the function ends up in the future, not in the message loop.
            auto* task = static_cast<std::packaged_task<void()>*>(PVOIDFROMMP(mp1));
            (*task)();
            delete task;
            return nullptr;
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    std::thread thread_;
    HAB hab_ = 0;
    HWND runner_ = 0;
};

// A failed ASSERT leaves only this helper. The failure is recorded, but the calling test carries
// on.
inline void idle() {
    ASSERT_TRUE(PltWaitIdle(10000));
}

inline PLTWINDOWINFO info(HWND hwnd) {
    PLTWINDOWINFO i{};
    PltQueryWindowInfo(hwnd, &i);
    return i;
}

// Clicks the pel (dx, dy) of the window, counted from its top left; the
// centre when dx is negative.
inline void clickIn(HWND hwnd, LONG dx = -1, LONG dy = -1, LONG button = 1) {
    PLTWINDOWINFO i = info(hwnd);
    // Each axis is chosen separately: for a window at xLeft 50 with cx 500, dx = -1 gives x = 300
    // and dx = 10 gives 60.
    LONG x = i.xLeft + (dx < 0 ? i.cx / 2 : dx), y = i.yTop + (dy < 0 ? i.cy / 2 : dy);
    PltClick(x, y, button);
    idle();
}

// Clicks item id of a menu window.
inline void clickMenuItem(HWND menu, USHORT id) {
    RECTL r{};
    // FALSE keeps the search out of submenus, so id must belong to this very menu.
    ASSERT_TRUE(WinSendMsg(menu, MM_QUERYITEMRECT, MPFROM2SHORT(id, FALSE), MPFROMP(&r))) << id;
    PLTWINDOWINFO i = info(menu);
    // The item rectangle counts upwards from the menu's bottom edge, the pointer position
    // downwards from the top. With cy = 100 and an item from 60 to 80, the middle 70 becomes yTop
    // + 29. The pointer moves there first, so the menu has dealt with the move before the click.
    PltMouseMove(i.xLeft + (r.xLeft + r.xRight) / 2, i.yTop + i.cy - 1 - (r.yBottom + r.yTop) / 2);
    idle();
    PltClick(i.xLeft + (r.xLeft + r.xRight) / 2, i.yTop + i.cy - 1 - (r.yBottom + r.yTop) / 2, 1);
    idle();
}

inline void key(PCSZ name) {
    ASSERT_TRUE(PltKey(name)) << name;
    idle();
}

inline void type(PCSZ text) {
    ASSERT_TRUE(PltType(text));
    idle();
}

inline HMODULE testModule() {
    // Loaded on first use and shared by later calls. SetUp refuses a zero handle.
    static HMODULE hmod = [] {
        HMODULE h = 0;
        char fail[260];
        DosLoadModule(fail, sizeof fail, TEST_MODULE_DIR "/CtlTestRes.so", &h);
        return h;
    }();
    return hmod;
}

// The desktop's pels by screenshot position (top-left origin).
class Capture {
public:
    Capture() {
        // The first call has no buffer and only asks for the size; the second fills the pels.
        PltCapture(HWND_DESKTOP, 0, nullptr, 0, &cx_, &cy_);
        pels_.resize(static_cast<size_t>(cx_) * static_cast<size_t>(cy_));
        PltCapture(HWND_DESKTOP, 0, pels_.data(), static_cast<ULONG>(pels_.size()), &cx_, &cy_);
    }
    ULONG at(LONG x, LONG y) const {
        // Pels inside the desktop are masked to 24 bits, so this value cannot match a real colour.
        if (x < 0 || y < 0 || x >= cx_ || y >= cy_)
            return 0xFF000000;
        return pels_[static_cast<size_t>(y) * cx_ + x] & 0xFFFFFF;
    }

private:
    std::vector<ULONG> pels_;
    LONG cx_ = 0, cy_ = 0;
};

// A 40 x 20 24-bit bitmap, red on the left half and blue on the right.
inline HBITMAP makeBitmap() {
    // Bitmap rows are padded to 4 bytes. Here 40 * 3 = 120 already fits; a width of 41 would need
    // 124 for its 123 bytes.
    const LONG w = 40, h = 20, stride = (w * 3 + 3) / 4 * 4;
    std::vector<BYTE> bits(static_cast<size_t>(stride * h));
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            BYTE* p = &bits[static_cast<size_t>(y * stride + x * 3)];
            p[0] = x < w / 2 ? 0 : 255; // blue
            p[1] = 0;
            p[2] = x < w / 2 ? 255 : 0; // red
        }
    BITMAPINFOHEADER2 bih{};
    bih.cbFix = sizeof bih;
    bih.cx = w;
    bih.cy = h;
    bih.cPlanes = 1;
    bih.cBitCount = 24;
    // The memory device and its presentation space serve only to create the bitmap. The caller
    // owns the returned handle.
    HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
    SIZEL size{w, h};
    HPS hps = GpiCreatePS(0, dc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    HBITMAP hbm = GpiCreateBitmap(hps, &bih, CBM_INIT, bits.data(), reinterpret_cast<PBITMAPINFO2>(&bih));
    GpiDestroyPS(hps);
    DevCloseDC(dc);
    return hbm;
}

inline std::string textOf(HWND hwnd) {
    PLTWINDOWINFO i = info(hwnd);
    return i.szText;
}

inline std::string shot(PCSZ name, HWND hwnd = 0) {
    std::filesystem::create_directories(SHOT_DIR);
    std::string path = std::string(SHOT_DIR) + "/" + name;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(PltScreenshot(hwnd, path.c_str(), 0));
    return path;
}

// Waits until fn() holds (the window thread works meanwhile).
inline bool eventually(const std::function<bool()>& fn) {
    // Up to 500 tries 10 ms apart, about 5 seconds plus the time fn takes, then one last try. fn
    // runs on the calling thread.
    for (int i = 0; i < 500; ++i) {
        if (fn())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fn();
}

// Fixture with its own window thread for each test. Tests create windows through ui_, and the
// frames from makeFrame are destroyed in TearDown.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PltSelectDisplay(PLT_DISPLAY_HEADLESS);
        PltSetDesktopSize(900, 700);
        ASSERT_NE(testModule(), 0u);
        Log::get().clear();
    }
    void TearDown() override {
        // Windows must be destroyed on the thread that created them. The check skips those a test
        // has already closed.
        ui_.call([this] {
            for (HWND h : windows_)
                if (WinIsWindow(0, h))
                    WinDestroyWindow(h);
        });
        windows_.clear();
        idle();
    }
    // A frame with a logging client on the window thread.
    HWND makeFrame(ULONG fl, HWND* client, LONG x = 50, LONG y = 200, LONG cx = 500, LONG cy = 400) {
        HWND frame = 0;
        // call() waits, so capturing the locals by reference is fine. client must not be null, as
        // it is read for the focus.
        ui_.call([&] {
            frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "CtlTestClient", "Owner", 0, testModule(), 700,
                                       client);
            // The frame is created hidden and shown here at its final size. Positions count from
            // the bottom left: y = 200 and cy = 400 leave 100 pels above it on the 700 pel
            // desktop.
            WinSetWindowPos(frame, HWND_TOP, x, y, cx, cy,
                            SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
            WinSetFocus(HWND_DESKTOP, *client);
        });
        windows_.push_back(frame);
        idle();
        return frame;
    }
    UiThread ui_;
    std::vector<HWND> windows_;
};

} // namespace ctltest
