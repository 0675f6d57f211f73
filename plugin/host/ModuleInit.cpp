#include "ModuleInit.h"

namespace {
HMODULE gModule = 0;
}

HMODULE moduleHandle() {
    return gModule;
}

// FIXME: binding the image library and loading the preferences come with the
// preferences subsystem; until then attaching only records the handle.
ULONG moduleInitTerm(HMODULE module, ULONG) {
    gModule = module;
    return 1;
}

extern "C" __attribute__((visibility("default"))) ULONG _DLL_InitTerm(HMODULE module, ULONG flag) {
    return moduleInitTerm(module, flag);
}
