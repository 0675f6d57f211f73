// Per-process initialisation and termination of the module, called by the
// platform's module loader through _DLL_InitTerm.
#pragma once

#include <os2.h>

class ConfigHandler;
class KezAccessor;

// flag 0: initialise (1 success, 0 refuse the load); otherwise terminate.
ULONG moduleInitTerm(HMODULE module, ULONG flag);

// The module handle last passed to moduleInitTerm.
HMODULE moduleHandle();

// The process's image library binding, from which every document reads.
KezAccessor& moduleAccessor();
// The module's preferences; null before initialisation or after termination.
ConfigHandler* modulePreferences();

// Puts other objects in the place of the module's accessor and preferences
// (for tests that run instances without the image library); a null accessor
// restores the module's own.
void replaceModuleObjects(KezAccessor* accessor, ConfigHandler* preferences);
