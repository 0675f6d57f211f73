// The viewer's menus, accelerator tables and string tables in English and
// German, as entries of the module's resource directory.
#pragma once

#include <os2.h>

inline constexpr unsigned kViewerResourceCount = 12;
extern const RESOURCEENTRY kViewerResources[kViewerResourceCount];
