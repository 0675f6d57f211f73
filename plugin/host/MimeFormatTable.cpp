/*
 * Derives the MIME table from the resource rows at compile time and searches it from the top.
 * Sharing one source keeps row numbers here equal to those of the resources.
 */
#include "MimeFormatTable.h"

#include <array>
#include <cstring>

#include "../resources/MimeRows.h"

namespace {

constexpr std::array<MimeFormatEntry, kMimeRowCount> buildTable() {
    std::array<MimeFormatEntry, kMimeRowCount> table{};
    for (std::size_t i = 0; i < kMimeRowCount; ++i)
        table[i] = {kMimeRows[i].mimeType, kMimeRows[i].formatHint};
    return table;
}

// Being constexpr, this makes the public table constant-initialised too, so it is ready before any
// dynamic initialiser runs.
constexpr auto kTable = buildTable();

} // namespace

// Stops the build when the resource rows and the public count differ. A new row also needs the
// array bounds and the ROW list extended: an element without a ROW would hold a null mimeType,
// which the search passes to strcmp.
static_assert(kMimeRowCount == kMimeFormatCount);

const MimeFormatEntry MimeFormatTable[75] = {
#define ROW(i) kTable[i]
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),  ROW(10),
    ROW(11), ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19), ROW(20), ROW(21),
    ROW(22), ROW(23), ROW(24), ROW(25), ROW(26), ROW(27), ROW(28), ROW(29), ROW(30), ROW(31), ROW(32),
    ROW(33), ROW(34), ROW(35), ROW(36), ROW(37), ROW(38), ROW(39), ROW(40), ROW(41), ROW(42), ROW(43),
    ROW(44), ROW(45), ROW(46), ROW(47), ROW(48), ROW(49), ROW(50), ROW(51), ROW(52), ROW(53), ROW(54),
    ROW(55), ROW(56), ROW(57), ROW(58), ROW(59), ROW(60), ROW(61), ROW(62), ROW(63), ROW(64), ROW(65),
    ROW(66), ROW(67), ROW(68), ROW(69), ROW(70), ROW(71), ROW(72), ROW(73), ROW(74),
#undef ROW
};

int findMimeFormat(const char* mimeType) {
    if (!mimeType)
        return -1;
    // Letter case counts, and parameters after the type prevent a match; of duplicate rows the
    // lowest wins.
    for (int row = 0; row < kMimeFormatCount; ++row)
        if (std::strcmp(MimeFormatTable[row].mimeType, mimeType) == 0)
            return row;
    return -1;
}
