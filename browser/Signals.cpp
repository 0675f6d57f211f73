// SIGINT and SIGTERM end kezhost through its normal closing road. The
// handler only notes the signal and writes a byte to a pipe; a watch thread
// reads it and calls the stop handler, which wakes the window thread
// wherever it waits (also inside a modal dialog's loop). Until the program
// has ended the handler is called again every 100 ms, so that a dialog the
// plug-in opens while closing is dismissed too.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

#include "BrowserWindow.h"

namespace {

// Read by other threads than the one the handler runs on, so an atomic (a
// lock-free one may be stored from a signal handler) rather than a volatile.
std::atomic<int> gStop{0};
static_assert(std::atomic<int>::is_always_lock_free);
int gPipe[2] = {-1, -1};

std::mutex gHandlerLock;
std::function<void()> gHandler;

extern "C" void onSignal(int) {
    gStop.store(1);
    if (gPipe[1] >= 0) {
        const int saved = errno;
        char byte = 's';
        ssize_t ignored = write(gPipe[1], &byte, 1);
        (void)ignored;
        errno = saved;
    }
}

void callHandler() {
    std::lock_guard guard(gHandlerLock);
    if (gHandler)
        gHandler();
}

void watch() {
    bool stopping = false;
    for (;;) {
        pollfd fd{gPipe[0], POLLIN, 0};
        int ready = poll(&fd, 1, stopping ? 100 : -1);
        if (ready > 0) {
            char byte = 0;
            if (read(gPipe[0], &byte, 1) == 1 && byte == 'q')
                return;
            stopping = true;
        }
        if (stopping)
            callHandler();
    }
}

} // namespace

SignalWatch::SignalWatch() {
    if (pipe2(gPipe, O_CLOEXEC) != 0) {
        gPipe[0] = gPipe[1] = -1;
    } else {
        thread_ = std::thread(watch);
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

SignalWatch::~SignalWatch() {
    setStopHandler(nullptr);
    if (thread_.joinable()) {
        char byte = 'q';
        ssize_t ignored = write(gPipe[1], &byte, 1);
        (void)ignored;
        thread_.join();
    }
    if (gPipe[1] >= 0) {
        const int reader = gPipe[0], writer = gPipe[1];
        gPipe[0] = gPipe[1] = -1;
        close(writer);
        close(reader);
    }
}

void setStopHandler(std::function<void()> handler) {
    std::lock_guard guard(gHandlerLock);
    gHandler = std::move(handler);
}

bool stopRequested() {
    return gStop.load() != 0;
}
