#include "host/ModuleInit.h"

#include <cstring>
#include <new>
#include <string>

#include "config/ConfigHandler.h"
#include "config/Preferences.h"
#include "document/PageMemoryBudget.h"
#include "imagelib/KezAccessor.h"

namespace {

// The oldest image library the plug-in works with (1.73).
constexpr int kMinimumLibraryVersion = 173;
// Room for the preferences path and its terminating zero.
constexpr std::size_t kPathBuffer = CCHMAXPATH + 1;

HMODULE gModule = 0;
// Constructed when the system loads the module, before moduleInitTerm runs,
// and destroyed after termination.
KezAccessor gAccessor;
ConfigHandler* gPreferences = nullptr;
// What tests put in the place of the module's own objects; null for none.
KezAccessor* gReplacedAccessor = nullptr;
ConfigHandler* gReplacedPreferences = nullptr;
char gPreferencesPath[kPathBuffer] = {};

void clearPreferencesPath() {
    std::memset(gPreferencesPath, 0, sizeof gPreferencesPath);
}

// The module's directory (with its '/') and base name (without extension).
void splitModulePath(const std::string& path, std::string* directory, std::string* base) {
    const std::size_t slash = path.rfind('/');
    *directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    *base = dot == std::string::npos ? file : file.substr(0, dot);
}

ULONG initialise(HMODULE module) {
    char modulePath[CCHMAXPATH];
    if (DosQueryModuleName(module, sizeof modulePath, modulePath) != NO_ERROR)
        return 0;

    std::string preferencesPath;
    std::string libraryPath;
    try {
        std::string directory;
        std::string base;
        splitModulePath(modulePath, &directory, &base);
        preferencesPath = directory + base + ".cfg";
        libraryPath = directory + "kez" + MODULE_EXTENSION;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // A path that does not fit is refused rather than cut.
    if (preferencesPath.size() >= kPathBuffer)
        return 0;

    if (!gAccessor.load(libraryPath.c_str()) && !gAccessor.load("KEZ")) {
        clearPreferencesPath();
        return 0;
    }
    if (gAccessor.Kez_version() < kMinimumLibraryVersion) {
        gAccessor.unload();
        clearPreferencesPath();
        return 0;
    }

    std::memcpy(gPreferencesPath, preferencesPath.c_str(), preferencesPath.size() + 1);
    // A repeated initialisation replaces the preferences of the first.
    delete gPreferences;
    gPreferences = nullptr;
    try {
        gPreferences = new ConfigHandler(gPreferencesPath);
    } catch (...) {
        gPreferences = nullptr;
    }
    // Without its own copy of the path the handler could never save.
    if (!gPreferences || !gPreferences->getFileName()) {
        delete gPreferences;
        gPreferences = nullptr;
        gAccessor.unload();
        clearPreferencesPath();
        return 0;
    }
    // A missing or unreadable file leaves the preferences empty; every reader
    // has its default.
    (void)gPreferences->load();
    // The budget for the page bitmaps of all instances.
    PageMemoryBudget::module().setLimit(
        readPreferences(*gPreferences).memoryLimit.value_or(PageMemoryBudget::defaultLimit()));
    return 1;
}

ULONG terminate() {
    // The preferences are saved only from the preferences dialog, not here.
    delete gPreferences;
    gPreferences = nullptr;
    gAccessor.unload();
    clearPreferencesPath();
    return 1;
}

} // namespace

HMODULE moduleHandle() {
    return gModule;
}

KezAccessor& moduleAccessor() {
    return gReplacedAccessor ? *gReplacedAccessor : gAccessor;
}

ConfigHandler* modulePreferences() {
    return gReplacedAccessor ? gReplacedPreferences : gPreferences;
}

void replaceModuleObjects(KezAccessor* accessor, ConfigHandler* preferences) {
    // The replacements stay the caller's: termination deletes only the
    // module's own preferences.
    gReplacedAccessor = accessor;
    gReplacedPreferences = accessor ? preferences : nullptr;
}

const char* modulePreferencesPath() {
    return gPreferencesPath;
}

ULONG moduleInitTerm(HMODULE module, ULONG flag) {
    // A handle of 0 would name the program; the module is the one holding this code.
    if (module == 0) {
        ULONG object = 0;
        ULONG offset = 0;
        HMODULE self = 0;
        if (DosQueryModFromEIP(&self, &object, 0, nullptr, &offset,
                               reinterpret_cast<const void*>(&moduleInitTerm)) == NO_ERROR)
            module = self;
    }
    gModule = module;
    return flag != 0 ? terminate() : initialise(module);
}

extern "C" __attribute__((visibility("default"))) ULONG _DLL_InitTerm(HMODULE module, ULONG flag) {
    return moduleInitTerm(module, flag);
}
