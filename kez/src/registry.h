// The ordered table of file formats. The index of a format in this table is
// its public file type index, so the order never changes: new formats are
// appended at the end.
#pragma once

#include "format.h"

namespace kez {

int formatCount();
// Format of a type index, or nullptr when out of range.
const Format *formatAt(int type);
// The format recognised from a file's first bytes: the first whose signature
// they carry, else the first whose plausibility checks they pass (see
// registry.cpp); -1 when none accepts them.
int recogniseFormat(const uint8_t *prefix, size_t size);

} // namespace kez
