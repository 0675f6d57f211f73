// The custom templates of the export file dialog (English 6000, German 7000)
// and the help tables that give the dialog its help panel.
#pragma once

#include <os2.h>

inline constexpr unsigned kFileDialogResourceCount = 6;
extern const RESOURCEENTRY kFileDialogResources[kFileDialogResourceCount];
