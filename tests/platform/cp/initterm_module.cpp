// A module for the loader tests: counts the calls of its init/term routine.
#include <os2/os2def.h>

extern "C" {
__attribute__((visibility("default"))) int initCalls = 0;
__attribute__((visibility("default"))) int termCalls = 0;
__attribute__((visibility("default"))) HMODULE lastHandle = 0;

__attribute__((visibility("default"))) ULONG _DLL_InitTerm(HMODULE module, ULONG flag) {
    lastHandle = module;
    if (flag == 0) {
        ++initCalls;
        return INIT_RESULT;
    }
    ++termCalls;
    return 1;
}

__attribute__((visibility("default"))) int answer() {
    return 42;
}
}
