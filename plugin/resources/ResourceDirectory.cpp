// Every resource the module carries, found by the platform through the
// exported directory.
#include <array>

#include <os2.h>

#include "resources/DialogResources.h"
#include "resources/FileDialogResources.h"
#include "resources/PluginInfoResources.h"
#include "resources/ViewerResources.h"

namespace {

// 11 + 12 + 4 + 6 = 33. It must equal the sum of the four tables, since the copying in
// buildEntries does not check its bounds.
constexpr std::size_t kEntryCount =
    11 + kViewerResourceCount + kDialogResourceCount + kFileDialogResourceCount;

std::array<RESOURCEENTRY, kEntryCount> buildEntries() {
    std::array<RESOURCEENTRY, kEntryCount> entries{};
    std::size_t at = 0;
    for (const RawResource& info : kPluginInfoResources)
        entries[at++] = {RT_RCDATA, info.id, info.data, info.size};
    for (const RESOURCEENTRY& entry : kViewerResources)
        entries[at++] = entry;
    for (const RESOURCEENTRY& entry : kDialogResources)
        entries[at++] = entry;
    for (const RESOURCEENTRY& entry : kFileDialogResources)
        entries[at++] = entry;
    return entries;
}

// Must outlive the directory, which points into this array and holds no copy.
const std::array<RESOURCEENTRY, kEntryCount> kEntries = buildEntries();

} // namespace

// A const object would otherwise be local to this source; extern "C" gives it external linkage and
// an unmangled name.
extern "C" __attribute__((visibility("default")))
const RESOURCEDIRECTORY _Resource_Directory = {static_cast<ULONG>(kEntries.size()), kEntries.data()};
