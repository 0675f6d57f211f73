// Internal view of the module table, shared with the resource calls.
#pragma once

#include <string>

#include "os2/os2def.h"

namespace platform {

// The dlopen handle and full path of a module handle; 0 is the program itself.
// Returns false for an unknown handle.
bool queryModule(HMODULE hmod, void** dlHandle, std::string* path);

} // namespace platform
