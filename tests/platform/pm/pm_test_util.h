// Helpers for the window system tests: a window thread with a message loop
// that runs code on request, and reading pels back from the desktop.
#pragma once

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "os2.h"
#include "os2/pmauto.h"

namespace pmtest {

// A thread with an anchor block, a message queue and a message loop. call()
// runs a function on it through WinSendMsg, as another thread of a program
// would reach a window thread.
class WindowThread {
public:
    WindowThread() {
        std::promise<HWND> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] {
            hab_ = WinInitialize(0);
            HMQ hmq = WinCreateMsgQueue(hab_, 0);
            WinRegisterClass(hab_, "PmTestRunner", runnerProc, 0, 0);
            HWND runner = WinCreateWindow(HWND_OBJECT, "PmTestRunner", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0,
                                          nullptr, nullptr);
            ready.set_value(runner);
            QMSG qmsg;
            while (WinGetMsg(hab_, &qmsg, 0, 0, 0))
                WinDispatchMsg(hab_, &qmsg);
            WinDestroyMsgQueue(hmq);
            WinTerminate(hab_);
        });
        runner_ = started.get();
    }
    ~WindowThread() {
        WinPostMsg(runner_, WM_QUIT, MPVOID, MPVOID);
        thread_.join();
    }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    void call(const std::function<void()>& fn) { WinSendMsg(runner_, WM_USER, MPFROMP(&fn), MPVOID); }
    HAB hab() const { return hab_; }
    HWND runner() const { return runner_; }

private:
    static MRESULT EXPENTRY runnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        if (msg == WM_USER) {
            (*static_cast<const std::function<void()>*>(PVOIDFROMMP(mp1)))();
            return nullptr;
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    std::thread thread_;
    HAB hab_ = 0;
    HWND runner_ = 0;
};

// The desktop's pels, readable in any window's coordinates (y up).
class Capture {
public:
    explicit Capture(ULONG fl = 0) {
        PltCapture(HWND_DESKTOP, fl, nullptr, 0, &cx_, &cy_);
        pels_.resize(static_cast<size_t>(cx_) * static_cast<size_t>(cy_));
        ok_ = PltCapture(HWND_DESKTOP, fl, pels_.data(), static_cast<ULONG>(pels_.size()), &cx_, &cy_);
    }
    bool ok() const { return ok_; }
    // 0xRRGGBB of pel (x, y) of hwnd; 0xFF000000 when outside the desktop.
    ULONG at(HWND hwnd, LONG x, LONG y) const {
        POINTL p{x, y};
        WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
        if (p.x < 0 || p.y < 0 || p.x >= cx_ || p.y >= cy_)
            return 0xFF000000;
        return pels_[static_cast<size_t>(cy_ - 1 - p.y) * cx_ + p.x];
    }
    LONG width() const { return cx_; }
    LONG height() const { return cy_; }
    const std::vector<ULONG>& pels() const { return pels_; }

private:
    std::vector<ULONG> pels_;
    LONG cx_ = 0, cy_ = 0;
    bool ok_ = false;
};

} // namespace pmtest
