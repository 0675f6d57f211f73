// SIGINT and SIGTERM end kezhost through its normal closing road.
#include <csignal>

#include "BrowserWindow.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

extern "C" void onSignal(int) {
    gStop = 1;
}

} // namespace

void stopOnSignals() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

bool stopRequested() {
    return gStop != 0;
}
