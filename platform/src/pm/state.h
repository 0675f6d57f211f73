// Internal state of the window system: windows, per-thread message queues,
// the desktop surface and the clipping helpers shared by windows and graphics.
//
// Locking: one recursive mutex (State::mutex) guards the window tree, the
// presentation spaces, bitmaps and every surface. Each thread's queue has its
// own mutex, always taken after State::mutex or alone. Window procedures are
// never called with either held.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "os2/pmgpi.h"
#include "os2/pmwin.h"

namespace pm {

// ---- Rectangles and regions (y up, right and top exclusive) --------------

inline bool empty(const RECTL& r) {
    return r.xRight <= r.xLeft || r.yTop <= r.yBottom;
}
inline RECTL intersect(const RECTL& a, const RECTL& b) {
    RECTL r{std::max(a.xLeft, b.xLeft), std::max(a.yBottom, b.yBottom), std::min(a.xRight, b.xRight),
            std::min(a.yTop, b.yTop)};
    if (empty(r))
        return RECTL{0, 0, 0, 0};
    return r;
}
inline RECTL unite(const RECTL& a, const RECTL& b) {
    if (empty(a))
        return b;
    if (empty(b))
        return a;
    return RECTL{std::min(a.xLeft, b.xLeft), std::min(a.yBottom, b.yBottom), std::max(a.xRight, b.xRight),
                 std::max(a.yTop, b.yTop)};
}
inline RECTL offset(RECTL r, LONG dx, LONG dy) {
    r.xLeft += dx;
    r.xRight += dx;
    r.yBottom += dy;
    r.yTop += dy;
    return r;
}
inline bool contains(const RECTL& r, LONG x, LONG y) {
    return x >= r.xLeft && x < r.xRight && y >= r.yBottom && y < r.yTop;
}

// Coordinates from callers are kept within +-2^28 so that offsets and sizes
// computed from them cannot overflow.
inline LONG clampCoord(LONG v) {
    constexpr LONG limit = 1 << 28;
    return v < -limit ? -limit : v > limit ? limit : v;
}

inline RECTL clampRect(const RECTL& r) {
    return RECTL{clampCoord(r.xLeft), clampCoord(r.yBottom), clampCoord(r.xRight), clampCoord(r.yTop)};
}

using Region = std::vector<RECTL>;
void subtract(Region& region, const RECTL& cut);
Region intersect(const Region& region, const RECTL& clip);
Region intersect(const Region& a, const Region& b);
RECTL bounds(const Region& region);

// ---- Surfaces --------------------------------------------------------------

// 32-bit BGRA pixels (0xAARRGGBB in a uint32_t), rows stored top row first;
// coordinates are y-up, so row(y) is stored at index height - 1 - y.
struct Surface {
    LONG width = 0;
    LONG height = 0;
    std::vector<uint32_t> pixels;

    void resize(LONG w, LONG h, uint32_t fill);
    uint32_t* row(LONG y) { return pixels.data() + static_cast<size_t>(height - 1 - y) * width; }
    const uint32_t* row(LONG y) const { return pixels.data() + static_cast<size_t>(height - 1 - y) * width; }
    RECTL rect() const { return RECTL{0, 0, width, height}; }
};

void fillRegion(Surface& s, const Region& clip, const RECTL& r, uint32_t color);

// ---- Queues ----------------------------------------------------------------

struct ThreadState;

struct SentMessage {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    MRESULT result = nullptr;
    bool done = false;
    std::shared_ptr<ThreadState> sender;
};

struct Timer {
    HWND hwnd;
    ULONG id;
    ULONG interval;
    uint64_t due;
};

struct ThreadState {
    TID tid = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<QMSG> posted;
    std::vector<Timer> timers;
    bool alive = true;      // guarded by mutex
    bool paintHint = false; // guarded by mutex
    bool idle = false;      // guarded by mutex
    // Read from other threads without the queue's mutex.
    std::atomic<bool> hasQueue{false};
    std::atomic<HMQ> hmq{0};
    std::atomic<HAB> hab{0};
    std::atomic<HACCEL> accel{0};
    int inSend = 0; // the owning thread's own count
};

std::shared_ptr<ThreadState> currentThread();
// Wakes the thread's queue (after posting, sending or invalidating).
void wake(const std::shared_ptr<ThreadState>& ts);
void notePaintNeeded(const std::shared_ptr<ThreadState>& ts);
// Delivers the messages sent to the calling thread; true when any was.
bool processSent(const std::shared_ptr<ThreadState>& ts);
uint64_t nowMs();

// ---- Windows ---------------------------------------------------------------

struct WindowClass {
    std::string name;
    PFNWP proc = nullptr;
    ULONG style = 0;
    ULONG cbWords = 0;
};

struct Window {
    HWND hwnd = 0;
    std::shared_ptr<WindowClass> cls;
    PFNWP proc = nullptr;
    ULONG style = 0;
    HWND parent = 0;
    HWND owner = 0;
    ULONG id = 0;
    LONG x = 0, y = 0, cx = 0, cy = 0;
    std::vector<HWND> children; // front (top of z-order) first
    std::string text;
    std::vector<uint8_t> words;
    std::map<LONG, void*> pointers; // whole pointers stored at class word indices
    ULONG user = 0;
    std::shared_ptr<ThreadState> thread;
    RECTL invalid{0, 0, 0, 0};
    std::string font; // "points.face"; empty: inherited
    bool hasForeground = false, hasBackground = false;
    LONG foreground = 0, background = 0;
    HACCEL accel = 0;
    bool ownsAccel = false;
    ULONG frameFlags = 0;
    bool destroying = false;
    bool created = false;
    const void* menuTemplate = nullptr; // the placeholder menu's items
    LONG sbPos = 0, sbFirst = 0, sbLast = 0, sbVisible = 0, sbTotal = 0;
    bool sbEnabledRange = false;
    // A popup that reaches past the desktop onto the real screen around it
    // (a window of the display of its own) draws into this surface, its own
    // size, instead of the desktop. Only children of the desktop have one.
    std::shared_ptr<Surface> ownSurface;
};

struct Accelerators {
    std::vector<ACCEL> entries;
};

struct Bitmap;
struct PresentationSpace;
struct DeviceContext;

class Display;

struct State {
    std::recursive_mutex mutex;
    std::unordered_map<HWND, std::unique_ptr<Window>> windows;
    std::map<std::string, std::shared_ptr<WindowClass>> classes;
    std::unordered_map<HACCEL, std::shared_ptr<Accelerators>> accels;
    std::unordered_map<HPS, std::shared_ptr<PresentationSpace>> spaces;
    std::unordered_map<HBITMAP, std::shared_ptr<Bitmap>> bitmaps;
    std::unordered_map<HDC, std::shared_ptr<DeviceContext>> contexts;
    std::unordered_map<TID, std::shared_ptr<ThreadState>> threads;
    ULONG nextHandle = 0x10000;
    HWND focus = 0;
    HWND active = 0;
    HWND capture = 0;
    HPOINTER pointer = 0;
    POINTL pointerPos{0, 0}; // guarded by mutex
    // The same, packed (x low, y high), for messages made outside the lock.
    std::atomic<uint64_t> pointerPacked{0};
    Surface desktop;
    uint32_t desktopColor = 0xFF008080;
    std::atomic<uint64_t> activity{0};
    std::atomic<int> outstandingPS{0};
    std::unique_ptr<Display> display;
    HWND followWindow = 0;
    bool fullScreen = false; // the real window covers the screen (PltSetFullScreen)
    bool initialised = false;
};

State& state();
// Makes sure the desktop, object window and system classes exist; called
// with the lock held.
void ensureInitialised();
ULONG newHandle();

Window* findWindow(HWND hwnd); // with the lock held; HWND_DESKTOP maps to the desktop
HWND realHandle(HWND hwnd);
bool isVisible(const Window* w);
bool isDescendantOfDesktop(const Window* w);
RECTL screenRect(const Window* w);
POINTL screenOrigin(const Window* w);
Region visibleRegion(const Window* w);
// Adds a screen rectangle to the invalid areas of every window it touches
// and repaints the desktop background under it.
void exposeScreenRect(const RECTL& screen);
void invalidateWindow(Window* w, const RECTL& rect, bool children);
void paintDesktop(const RECTL& screen);
void markDisplayDirty();

MRESULT callProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void registerSystemClasses();
void destroyThreadWindows(const std::shared_ptr<ThreadState>& ts);
// Turns a WM_CHAR into WM_COMMAND through the accelerator tables of the
// frames around its window and of the queue; true when it did.
bool translateAccelerators(QMSG& msg);

// Colours of the default colour table, as 0xAARRGGBB.
uint32_t defaultColor(LONG index);

} // namespace pm
