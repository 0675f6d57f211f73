// The plug-in module. Its exports live in the subsystem libraries; naming them
// here makes the linker take their objects into the module.
#include <npupp.h>
#include <os2.h>

extern "C" {
NPError NP_GetEntryPoints(NPPluginFuncs* funcs);
NPError NP_Initialize(NPNetscapeFuncs* browser);
NPError NP_Shutdown(void);
ULONG _DLL_InitTerm(HMODULE module, ULONG flag);
extern const RESOURCEDIRECTORY _Resource_Directory;
extern const char _Build_Level[];
}

__attribute__((used)) static const void* const kModuleExports[] = {
    reinterpret_cast<const void*>(&NP_GetEntryPoints),
    reinterpret_cast<const void*>(&NP_Initialize),
    reinterpret_cast<const void*>(&NP_Shutdown),
    reinterpret_cast<const void*>(&_DLL_InitTerm),
    &_Resource_Directory,
    _Build_Level,
};
