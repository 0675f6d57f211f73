// Semaphore internals shared with the window system, whose waits dispatch
// messages sent to the waiting thread's windows while they wait.
#pragma once

#include "os2/os2def.h"

namespace platform {

// Called repeatedly by the message-queue-aware waits while they wait; it
// dispatches messages sent to the calling thread's windows and returns true
// when it did something. The window system installs it; null means plain waits.
using SentMessageDispatcher = bool (*)();
void setSentMessageDispatcher(SentMessageDispatcher dispatcher);

APIRET requestMutex(HMTX hmtx, ULONG timeout, bool dispatching);
APIRET waitEvent(HEV hev, ULONG timeout, bool dispatching);

} // namespace platform
