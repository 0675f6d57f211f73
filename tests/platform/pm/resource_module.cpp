// A module with the resources a frame loads: a menu bar and an accelerator
// table under id 700, a string bundle, and their German twins (+300).
#include "os2.h"

namespace {

const MENUTEMPLATEITEM kFileItems[] = {
    {101, "~Open...\tCtrl+O", MIS_TEXT, 0, nullptr},
    {MID_SEPARATOR, nullptr, MIS_SEPARATOR, 0, nullptr},
    {102, "E~xit", MIS_TEXT, MIA_DISABLED, nullptr},
};
const MENUTEMPLATE kFileMenu = {3, kFileItems};
const MENUTEMPLATEITEM kBarItems[] = {
    {100, "~File", MIS_TEXT | MIS_SUBMENU, 0, &kFileMenu},
    {200, "~View", MIS_TEXT, 0, nullptr},
};
const MENUTEMPLATE kBar = {2, kBarItems};
const MENUTEMPLATEITEM kBarItemsDe[] = {
    {100, "~Datei", MIS_TEXT | MIS_SUBMENU, 0, &kFileMenu},
};
const MENUTEMPLATE kBarDe = {1, kBarItemsDe};

const ACCEL kAccels[] = {
    {AF_CHAR | AF_CONTROL, 'o', 101},
    {AF_VIRTUALKEY, VK_F5, 103},
    {AF_CHAR, '+', 104},
    {AF_VIRTUALKEY | AF_SHIFT, VK_F6, 105},
};

// Bundle 45 holds ids 704 to 719.
const STRINGTABLEENTRY kStrings[] = {
    {713, "Unsupported file format"},
    {714, "Export page as..."},
};
// Bundle 64 holds ids 1008 to 1023.
const STRINGTABLEENTRY kStringsDe[] = {
    {1013, "Nicht unterstütztes Dateiformat"},
};

const RESOURCEENTRY kEntries[] = {
    {RT_MENU, 700, &kBar, sizeof kBar},
    {RT_MENU, 1000, &kBarDe, sizeof kBarDe},
    {RT_ACCELTABLE, 700, kAccels, sizeof kAccels},
    {RT_STRING, STRING_BUNDLE_OF(713), kStrings, sizeof kStrings},
    {RT_STRING, STRING_BUNDLE_OF(1013), kStringsDe, sizeof kStringsDe},
};

} // namespace

extern "C" __attribute__((visibility("default")))
const RESOURCEDIRECTORY _Resource_Directory = {sizeof kEntries / sizeof kEntries[0], kEntries};
