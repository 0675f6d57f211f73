// Per-process initialisation and termination of the module, called by the
// platform's module loader through _DLL_InitTerm.
#pragma once

#include <os2.h>

// flag 0: initialise (1 success, 0 refuse the load); otherwise terminate.
ULONG moduleInitTerm(HMODULE module, ULONG flag);

// The module handle last passed to moduleInitTerm.
HMODULE moduleHandle();
