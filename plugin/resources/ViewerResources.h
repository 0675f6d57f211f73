// The viewer's menus, accelerator tables and string tables in English and
// German, as entries of the module's resource directory.
#pragma once

#include <os2.h>

inline constexpr unsigned kViewerResourceCount = 10;
extern const RESOURCEENTRY kViewerResources[kViewerResourceCount];
