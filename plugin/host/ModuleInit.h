// Per-process initialisation and termination of the module, called by the
// platform's module loader through _DLL_InitTerm, and the module-global state
// it sets up: the image library binding and the preferences.
#pragma once

#include <os2.h>

class ConfigHandler;
class KezAccessor;

// Stores the handle (for 0: that of the module holding this code), then
// initialises (flag 0) or terminates (otherwise).
// Initialisation binds kez.so beside the module, else "KEZ" along the library
// path, refuses a library older than version 1.73, and loads the preferences
// from the module's path with the extension "cfg". 1 for success, 0 refuses
// the load; every failure first undoes what was done. Termination destroys
// the preferences and unbinds the library, and always returns 1.
ULONG moduleInitTerm(HMODULE module, ULONG flag);

// The module handle last passed to moduleInitTerm.
HMODULE moduleHandle();

// The process's image library binding (bound while the module is initialised).
KezAccessor& moduleAccessor();
// The preferences, or null when the module is not initialised.
ConfigHandler* modulePreferences();
// Full path of the preferences file; empty when the module is not initialised.
const char* modulePreferencesPath();

// Puts other objects in the place of the module's accessor and preferences
// (for tests that run instances without the image library); a null accessor
// restores the module's own.
void replaceModuleObjects(KezAccessor* accessor, ConfigHandler* preferences);
