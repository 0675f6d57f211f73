#include "ModuleInit.h"

#include "ConfigHandler.h"
#include "KezAccessor.h"

namespace {
HMODULE gModule = 0;
KezAccessor gAccessor;
KezAccessor* gActiveAccessor = &gAccessor;
ConfigHandler* gPreferences = nullptr;
} // namespace

HMODULE moduleHandle() {
    return gModule;
}

KezAccessor& moduleAccessor() {
    return *gActiveAccessor;
}

ConfigHandler* modulePreferences() {
    return gPreferences;
}

void replaceModuleObjects(KezAccessor* accessor, ConfigHandler* preferences) {
    gActiveAccessor = accessor ? accessor : &gAccessor;
    gPreferences = preferences;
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
