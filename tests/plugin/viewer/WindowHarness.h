// A headless desktop with one parent window, as the browser would give the
// plug-in, and helpers to let the window system settle and to read pixels.
#pragma once

#include <gtest/gtest.h>
#include <os2.h>
#include <os2/pmauto.h>
#include <os2/pmgpi.h>
#include <os2/pmwin.h>

#include <cstdint>
#include <vector>

class WindowHarness {
public:
    WindowHarness() {
        hab_ = WinInitialize(0);
        hmq_ = WinCreateMsgQueue(hab_, 0);
        PltSelectDisplay(PLT_DISPLAY_HEADLESS);
        PltSetDesktopSize(1200, 900);
        WinRegisterClass(hab_, "ViewerTestParent", WinDefWindowProc, 0, 0);
    }
    ~WindowHarness() {
        if (hmq_)
            WinDestroyMsgQueue(hmq_);
        WinTerminate(hab_);
    }

    HAB hab() const { return hab_; }

    // A visible child of the desktop at its top left corner.
    HWND makeParent(LONG cx, LONG cy) {
        LONG desktopHeight = 900;
        return WinCreateWindow(HWND_DESKTOP, "ViewerTestParent", "", WS_VISIBLE, 0, desktopHeight - cy, cx,
                               cy, 0, HWND_TOP, 1, nullptr, nullptr);
    }

    // Lets every queue run until nothing is left to do.
    static void settle() { EXPECT_TRUE(PltWaitIdle(10000)); }

    // Delivers what is posted to this thread's queue.
    void pump() {
        QMSG msg;
        while (WinPeekMsg(hab_, &msg, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab_, &msg);
    }

    // The window's pixels as 0x00RRGGBB, addressed with y growing upwards.
    struct Picture {
        LONG cx = 0;
        LONG cy = 0;
        std::vector<ULONG> pels;
        ULONG at(LONG x, LONG yUp) const {
            return pels[static_cast<size_t>(cy - 1 - yUp) * cx + x] & 0xFFFFFF;
        }
    };
    static Picture capture(HWND hwnd) {
        Picture p;
        PltCapture(hwnd, 0, nullptr, 0, &p.cx, &p.cy);
        p.pels.resize(static_cast<size_t>(p.cx) * p.cy);
        EXPECT_TRUE(PltCapture(hwnd, 0, p.pels.data(), static_cast<ULONG>(p.pels.size()), &p.cx, &p.cy));
        return p;
    }

    // The RGB value a colour index shows in a window's presentation space.
    static ULONG colour(HWND hwnd, LONG index) {
        HPS hps = WinGetPS(hwnd);
        LONG rgb = GpiQueryRGBColor(hps, 0, index);
        WinReleasePS(hps);
        return static_cast<ULONG>(rgb) & 0xFFFFFF;
    }

private:
    HAB hab_ = 0;
    HMQ hmq_ = 0;
};

// The one harness of a test program: made before the first test and torn
// down after the last, on the main thread, while the window system still
// knows that thread.
class WindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override { instance() = new WindowHarness; }
    void TearDown() override {
        delete instance();
        instance() = nullptr;
    }
    static WindowHarness*& instance() {
        static WindowHarness* harness = nullptr;
        return harness;
    }
};

inline WindowHarness& harness() {
    return *WindowEnvironment::instance();
}

inline ::testing::Environment* const kWindowEnvironment =
    ::testing::AddGlobalTestEnvironment(new WindowEnvironment);
