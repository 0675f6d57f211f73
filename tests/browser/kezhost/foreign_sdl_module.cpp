// An SDL2 display module of another build: its table names another build id
// (or, with FOREIGN_ABI, another interface number). The platform library must
// refuse it; opening a window through it aborts, so that a library that does
// not refuse it fails the test loudly.
#include <cstdlib>

#include "sdl_module.h"

namespace {

[[noreturn]] void refuseToRun() {
    std::abort();
}

const pm::SdlModule kModule = {
#ifdef FOREIGN_ABI
    pm::kSdlModuleAbi + 1,
#else
    pm::kSdlModuleAbi,
#endif
    sizeof(pm::SdlModule),
    "a build of another tree",
    []() -> void* { refuseToRun(); },
    [](void*) { refuseToRun(); },
    [](void*) { refuseToRun(); },
    [](void*) { refuseToRun(); },
    [](void*) { refuseToRun(); },
    [](void*, pm::SdlShownSink, void*) -> bool { refuseToRun(); },
    [](void*, bool) { refuseToRun(); },
    [](void*, LONG*, LONG*, LONG*, LONG*) -> bool { refuseToRun(); },
};

} // namespace

// Answers every host, as a module that skipped its own check would.
extern "C" __attribute__((visibility("default"))) const pm::SdlModule*
kezPlatformSdlModule(const pm::SdlHost*) {
    return &kModule;
}
