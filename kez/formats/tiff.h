// TIFF writing of several pages into one file (used by tools/kezconvert).
#pragma once

#include "format.h"

namespace kez::formats {

// Writes `count` pages as consecutive directories of one TIFF file.
Status writeTiffPages(Stream &out, const WriteRequest *pages, int count);

} // namespace kez::formats
