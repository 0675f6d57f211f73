// The viewer's menus, accelerator tables and string tables. The menus and
// the accelerators are made from the command rows (ViewerCommands.h) when
// this file compiles. The German resources carry the English ids plus 300;
// both accelerator tables are the same.
#include "resources/ViewerResources.h"

#include <os2/pmwin.h>
#include <os2/restypes.h>

#include <array>
#include <cstddef>
#include <iterator>

#include "resources/ViewerCommands.h"
#include "resources/ViewerResourceIds.h"

namespace {

using namespace viewer_ids;

// The tilde marks the letter that picks the item from the keyboard, and the text after the tab
// appears in the key column. That text is display only: the key works through kAccelerators, so
// both have to be changed together.
constexpr MENUTEMPLATEITEM item(USHORT id, PCSZ text) {
    return {id, text, MIS_TEXT, 0, nullptr};
}
// Stores the address of items, not a copy, so each lower menu is a named constant defined before
// the menu that opens it.
constexpr MENUTEMPLATEITEM submenu(USHORT id, PCSZ text, const MENUTEMPLATE* items) {
    return {id, text, MIS_TEXT | MIS_SUBMENU, 0, items};
}
// Disabled so that it cannot be chosen. The separators share MID_SEPARATOR, so none of them can be
// singled out by id.
constexpr MENUTEMPLATEITEM separator() {
    return {MID_SEPARATOR, nullptr, MIS_SEPARATOR, MIA_DISABLED, nullptr};
}

// ---- Menus 700, 710, 711 and 1000, 1010, 1011, made from the command rows --

using viewer_commands::Command;
using viewer_commands::kCommands;

// Which rows a menu holds: those of a menu bar submenu, or those with a
// popup bit.
struct MenuSelection {
    USHORT barMenu;
    unsigned popup;
};

constexpr bool holds(MenuSelection menu, const Command& command) {
    return menu.barMenu ? command.barMenu == menu.barMenu : (command.popups & menu.popup) != 0;
}

constexpr PCSZ textOf(const Command& command, bool german, MenuSelection menu) {
    const bool inFullPagePopup =
        (menu.popup & (viewer_commands::FullPagePopup | viewer_commands::PageSubmenu)) != 0;
    if (german)
        return inFullPagePopup && command.germanInFullPagePopup ? command.germanInFullPagePopup
                                                                : command.german;
    return inFullPagePopup && command.englishInFullPagePopup ? command.englishInFullPagePopup
                                                             : command.english;
}

// The menu's items with a separator between groups.
constexpr std::size_t itemCount(MenuSelection menu) {
    std::size_t count = 0;
    int group = -1;
    for (const Command& command : kCommands) {
        if (!holds(menu, command))
            continue;
        count += group != -1 && command.group != group ? 2 : 1;
        group = command.group;
    }
    return count;
}

template <std::size_t N> constexpr std::array<MENUTEMPLATEITEM, N> items(MenuSelection menu, bool german) {
    std::array<MENUTEMPLATEITEM, N> out{};
    std::size_t at = 0;
    int group = -1;
    for (const Command& command : kCommands) {
        if (!holds(menu, command))
            continue;
        if (group != -1 && command.group != group)
            out[at++] = separator();
        out[at++] = item(command.id, textOf(command, german, menu));
        group = command.group;
    }
    return out;
}

template <std::size_t N> constexpr MENUTEMPLATE menu(const std::array<MENUTEMPLATEITEM, N>& items) {
    return {static_cast<ULONG>(N), items.data()};
}

// The full-page popup begins with the "Page" submenu.
template <std::size_t N>
constexpr std::array<MENUTEMPLATEITEM, N + 2> withPageSubmenu(PCSZ text, const MENUTEMPLATE* pages,
                                                              const std::array<MENUTEMPLATEITEM, N>& rest) {
    std::array<MENUTEMPLATEITEM, N + 2> out{};
    out[0] = submenu(MENU_PAGE, text, pages);
    out[1] = separator();
    for (std::size_t i = 0; i < N; ++i)
        out[i + 2] = rest[i];
    return out;
}

constexpr MenuSelection kFile{MENU_FILE, 0};
constexpr MenuSelection kBitmap{MENU_BITMAP, 0};
constexpr MenuSelection kView{MENU_VIEW, 0};
constexpr MenuSelection kHelp{MENU_HELP, 0};
constexpr MenuSelection kEmbedded{0, viewer_commands::EmbeddedPopup};
constexpr MenuSelection kFullPage{0, viewer_commands::FullPagePopup};
constexpr MenuSelection kPages{0, viewer_commands::PageSubmenu};

#define KEZ_MENU_ITEMS(name, selection, german)                                                              \
    constexpr auto name = items<itemCount(selection)>(selection, german)

KEZ_MENU_ITEMS(kFileEn, kFile, false);
KEZ_MENU_ITEMS(kBitmapEn, kBitmap, false);
KEZ_MENU_ITEMS(kViewEn, kView, false);
KEZ_MENU_ITEMS(kHelpEn, kHelp, false);
KEZ_MENU_ITEMS(kEmbeddedPopupEn, kEmbedded, false);
KEZ_MENU_ITEMS(kPagePopupEn, kPages, false);
KEZ_MENU_ITEMS(kFullPageItemsEn, kFullPage, false);
KEZ_MENU_ITEMS(kFileDe, kFile, true);
KEZ_MENU_ITEMS(kBitmapDe, kBitmap, true);
KEZ_MENU_ITEMS(kViewDe, kView, true);
KEZ_MENU_ITEMS(kHelpDe, kHelp, true);
KEZ_MENU_ITEMS(kEmbeddedPopupDe, kEmbedded, true);
KEZ_MENU_ITEMS(kPagePopupDe, kPages, true);
KEZ_MENU_ITEMS(kFullPageItemsDe, kFullPage, true);
#undef KEZ_MENU_ITEMS

constexpr MENUTEMPLATE kFileMenuEn = menu(kFileEn);
constexpr MENUTEMPLATE kBitmapMenuEn = menu(kBitmapEn);
constexpr MENUTEMPLATE kViewMenuEn = menu(kViewEn);
constexpr MENUTEMPLATE kHelpMenuEn = menu(kHelpEn);
constexpr MENUTEMPLATEITEM kMenuBarEn[] = {
    submenu(MENU_FILE, "~File", &kFileMenuEn),
    submenu(MENU_BITMAP, "~Bitmap", &kBitmapMenuEn),
    submenu(MENU_VIEW, "~View", &kViewMenuEn),
    submenu(MENU_HELP, "~Help", &kHelpMenuEn),
};
constexpr MENUTEMPLATE kMenu700 = {static_cast<ULONG>(std::size(kMenuBarEn)), kMenuBarEn};
constexpr MENUTEMPLATE kMenu710 = menu(kEmbeddedPopupEn);
constexpr MENUTEMPLATE kPageMenuEn = menu(kPagePopupEn);
// "Pa~ge": P belongs to "~Play".
constexpr auto kFullPagePopupEn = withPageSubmenu("Pa~ge", &kPageMenuEn, kFullPageItemsEn);
constexpr MENUTEMPLATE kMenu711 = menu(kFullPagePopupEn);

constexpr MENUTEMPLATE kFileMenuDe = menu(kFileDe);
constexpr MENUTEMPLATE kBitmapMenuDe = menu(kBitmapDe);
constexpr MENUTEMPLATE kViewMenuDe = menu(kViewDe);
constexpr MENUTEMPLATE kHelpMenuDe = menu(kHelpDe);
constexpr MENUTEMPLATEITEM kMenuBarDe[] = {
    submenu(MENU_FILE, "~Datei", &kFileMenuDe),
    submenu(MENU_BITMAP, "~Bild", &kBitmapMenuDe),
    submenu(MENU_VIEW, "~Ansicht", &kViewMenuDe),
    submenu(MENU_HELP, "~Hilfe", &kHelpMenuDe),
};
constexpr MENUTEMPLATE kMenu1000 = {static_cast<ULONG>(std::size(kMenuBarDe)), kMenuBarDe};
constexpr MENUTEMPLATE kMenu1010 = menu(kEmbeddedPopupDe);
constexpr MENUTEMPLATE kPageMenuDe = menu(kPagePopupDe);
constexpr auto kFullPagePopupDe = withPageSubmenu("~Seite", &kPageMenuDe, kFullPageItemsDe);
constexpr MENUTEMPLATE kMenu1011 = menu(kFullPagePopupDe);

// ---- Accelerator table 700 and 1000 (code page 850), from the rows ---------

constexpr auto acceleratorTable() {
    std::array<ACCEL, viewer_commands::acceleratorCount()> out{};
    std::size_t at = 0;
    for (const Command& command : kCommands)
        for (const viewer_commands::Key& key : command.keys)
            if (key.flags)
                out[at++] = ACCEL{key.flags, key.key, command.id};
    return out;
}
constexpr auto kAcceleratorTable = acceleratorTable();
static_assert(kAcceleratorTable.size() == 22);
constexpr const ACCEL* kAccelerators = kAcceleratorTable.data();
constexpr ULONG kAcceleratorsSize = sizeof kAcceleratorTable;

// ---- String tables: bundles 45 (ids 704 to 719) and 64 (ids 1008 to 1023) --

constexpr STRINGTABLEENTRY kStringsEn[] = {
    {STR_UNSUPPORTED_FORMAT, "Unsupported file format"},
    {STR_EXPORT_TITLE, "Export page as..."},
    {STR_OVERWRITE_QUESTION, "File exists already, override?"},
    {STR_ALL_TYPES, "<All Supported Types>"},
    {STR_EXTENSION_ERROR,
     "Couldn't determine the file format based on the specified file extension. Please use one "
     "of the supported file extensions."},
    {STR_SIMPLE_NAME, "Simple"},
    {STR_NEAREST_NEIGHBOR_NAME, "Nearest Neighbor"},
};
// Strings are looked up by bundles of 16 ids, numbered id / 16 + 1. For 713 + 300 = 1013 that is
// 63 + 1 = 64.
constexpr STRINGTABLEENTRY kStringsDe[] = {
    {STR_UNSUPPORTED_FORMAT + kGermanOffset, "Nicht unterstütztes Dateiformat"},
    {STR_EXPORT_TITLE + kGermanOffset, "Seite exportieren unter..."},
    {STR_OVERWRITE_QUESTION + kGermanOffset, "Datei existiert bereits, überschreiben?"},
    {STR_ALL_TYPES + kGermanOffset, "<Alle unterstützten Formate>"},
    {STR_EXTENSION_ERROR + kGermanOffset, "Basierend auf der angebenenen Dateiendung konnte das Dateiformat "
                                          "nicht bestimmt werden. Bitte verwenden Sie "
                                          "eine der unterstützten Dateiendungen."},
    {STR_SIMPLE_NAME + kGermanOffset, "Einfach"},
    {STR_NEAREST_NEIGHBOR_NAME + kGermanOffset, "Benachbarte Pixel"},
};
// The ids between these two ascend, so checking the ends is enough: 713 and 719 both give 44 + 1 =
// 45. As 719 is the bundle's last id, a string 720 would belong to bundle 46 and need another
// table.
static_assert(STRING_BUNDLE_OF(STR_UNSUPPORTED_FORMAT) == STRING_BUNDLE_OF(STR_NEAREST_NEIGHBOR_NAME));
// 1013 and 1019 both give 64. The offset 300 is not a multiple of 16, so the German ids sit
// differently in their bundle and need their own check.
static_assert(STRING_BUNDLE_OF(STR_UNSUPPORTED_FORMAT + kGermanOffset) ==
              STRING_BUNDLE_OF(STR_NEAREST_NEIGHBOR_NAME + kGermanOffset));

// The play command's two texts, set into the menus as the state changes.
constexpr STRINGTABLEENTRY kPlayStringsEn[] = {
    {STR_PLAY, "~Play\tCtrl+Space"},
    {STR_PAUSE, "~Pause\tCtrl+Space"},
};
// The play texts equal those in the menu templates and should be changed together with them. The
// tab and key name are included because setting an item's text replaces all of it.
constexpr STRINGTABLEENTRY kPlayStringsDe[] = {
    {STR_PLAY + kGermanOffset, "~Abspielen\tStrg+Leertaste"},
    {STR_PAUSE + kGermanOffset, "~Anhalten\tStrg+Leertaste"},
};
// 736 and 737 both give bundle 47. The German ids leave less room: bundle 65 ends at 1039, so a
// play string 740 would put its German counterpart 1040 into bundle 66.
static_assert(STRING_BUNDLE_OF(STR_PLAY) == STRING_BUNDLE_OF(STR_PAUSE));
// Keeps the directory free of two RT_STRING entries with the same id: here 47 against 45.
static_assert(STRING_BUNDLE_OF(STR_PLAY) != STRING_BUNDLE_OF(STR_NEAREST_NEIGHBOR_NAME));
// For German the bundles are direct neighbours, 65 against 64.
static_assert(STRING_BUNDLE_OF(STR_PLAY + kGermanOffset) !=
              STRING_BUNDLE_OF(STR_NEAREST_NEIGHBOR_NAME + kGermanOffset));

// The size of the top structure only, a count and an address; items and submenus are reached
// through pointers and are not counted.
constexpr ULONG kMenuSize = sizeof(MENUTEMPLATE);

} // namespace

const RESOURCEENTRY kViewerResources[kViewerResourceCount] = {
    {RT_MENU, MAIN_RESOURCES, &kMenu700, kMenuSize},
    {RT_MENU, EMBEDDED_POPUP, &kMenu710, kMenuSize},
    {RT_MENU, FULLPAGE_POPUP, &kMenu711, kMenuSize},
    {RT_MENU, MAIN_RESOURCES + kGermanOffset, &kMenu1000, kMenuSize},
    {RT_MENU, EMBEDDED_POPUP + kGermanOffset, &kMenu1010, kMenuSize},
    {RT_MENU, FULLPAGE_POPUP + kGermanOffset, &kMenu1011, kMenuSize},
    {RT_ACCELTABLE, MAIN_RESOURCES, kAccelerators, kAcceleratorsSize},
    {RT_ACCELTABLE, MAIN_RESOURCES + kGermanOffset, kAccelerators, kAcceleratorsSize},
    {RT_STRING, STRING_BUNDLE_OF(STR_UNSUPPORTED_FORMAT), kStringsEn, sizeof kStringsEn},
    {RT_STRING, STRING_BUNDLE_OF(STR_UNSUPPORTED_FORMAT + kGermanOffset), kStringsDe, sizeof kStringsDe},
    {RT_STRING, STRING_BUNDLE_OF(STR_PLAY), kPlayStringsEn, sizeof kPlayStringsEn},
    {RT_STRING, STRING_BUNDLE_OF(STR_PLAY + kGermanOffset), kPlayStringsDe, sizeof kPlayStringsDe},
};
