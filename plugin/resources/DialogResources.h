// The viewer's image information and preferences dialogs in English and
// German, as entries of the module's resource directory.
#pragma once

#include <os2.h>

inline constexpr unsigned kDialogResourceCount = 4;
extern const RESOURCEENTRY kDialogResources[kDialogResourceCount];
