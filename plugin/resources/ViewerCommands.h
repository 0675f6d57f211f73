// The viewer's commands, one row each: its texts in both languages, its keys,
// whether only a full page has it and the menus it is in. The menus and the
// accelerator table of the module's resources are made from these rows, and
// the viewer refuses by them what an embedded view does not do. A new
// command is a row here and its case in the viewer's handleCommand.
#pragma once

#include <os2.h>
#include <os2/pmwin.h>

#include <cstddef>

#include "resources/ViewerResourceIds.h"

namespace viewer_commands {

// The popup menus a command is in (bits).
enum Popup : unsigned {
    NoPopup = 0,
    EmbeddedPopup = 1, // flat popup of the embedded style
    FullPagePopup = 2, // the full-page popup's own items
    PageSubmenu = 4,   // the full-page popup's "Page" submenu
};

struct Key {
    USHORT flags; // AF_CHAR or AF_VIRTUALKEY with the shift keys
    USHORT key;   // the character or the virtual key
};

struct Command {
    USHORT id;
    Key keys[2];       // a letter has its lower and upper case; flags 0: none
    bool fullPageOnly; // refused (default processing) in an embedded view
    // Leaves the view as it is (a dialog, the export), so that the status
    // line's passing message stays.
    bool keepsView;
    USHORT barMenu;  // submenu of the full page's menu bar, 0: none
    unsigned popups; // Popup bits
    int group;       // menus put a separator between groups
    // Menu texts: "~" before the mnemonic, "\t" before the key's name; the
    // full-page popup's where they differ there (null: the same).
    const char* english;
    const char* german;
    const char* englishInFullPagePopup;
    const char* germanInFullPagePopup;
};

inline constexpr USHORT kCtrlChar = AF_CHAR | AF_CONTROL;
inline constexpr USHORT kCtrlKey = AF_VIRTUALKEY | AF_CONTROL;
inline constexpr Key kNoKey = {0, 0};
inline constexpr unsigned kBothPopups = EmbeddedPopup | FullPagePopup;

using namespace viewer_ids;

// In the order of the menus.
// clang-format off
inline constexpr Command kCommands[] = {
    {CMD_EXPORT_PAGE, {{kCtrlChar, 'a'}, {kCtrlChar, 'A'}}, false, true, MENU_FILE, kBothPopups, 1,
     "~Export page...\tCtrl+A", "Seite ~exportieren...\tStrg+A", nullptr, nullptr},
    {CMD_FLIP_HORIZONTAL, {{kCtrlChar, 'h'}, {kCtrlChar, 'H'}}, false, false, MENU_BITMAP, kBothPopups, 2,
     "Flip ~horizontal\tCtrl+H", "~Horizontal spiegeln\tStrg+H", nullptr, nullptr},
    {CMD_FLIP_VERTICAL, {{kCtrlChar, 'v'}, {kCtrlChar, 'V'}}, false, false, MENU_BITMAP, kBothPopups, 2,
     "Flip ~vertical\tCtrl+V", "~Vertikal spiegeln\tStrg+V", nullptr, nullptr},
    {CMD_TRANSPOSE, {{kCtrlChar, 'd'}, {kCtrlChar, 'D'}}, true, false, MENU_BITMAP, FullPagePopup, 2,
     "Transpose x for y\tCtrl+D", "~Diagonal spiegeln\tStrg+D", nullptr, nullptr},
    {CMD_ROTATE_CW, {{kCtrlChar, 'r'}, {kCtrlChar, 'R'}}, true, false, MENU_BITMAP, FullPagePopup, 3,
     "Rotate 90° ~CW\tCtrl+R", "90° ~im UZS drehen\tStrg+R", nullptr, nullptr},
    {CMD_ROTATE_CCW, {{kCtrlChar, 'l'}, {kCtrlChar, 'L'}}, true, false, MENU_BITMAP, FullPagePopup, 3,
     "Rotate 90° CC~W\tCtrl+L", "90° ~gegen UZS drehen\tStrg+L", nullptr, nullptr},
    // Its text changes with the state (STR_PLAY, STR_PAUSE).
    {CMD_PLAY, {{kCtrlKey, VK_SPACE}, kNoKey}, false, false, MENU_BITMAP, kBothPopups, 4,
     "~Play\tCtrl+Space", "~Abspielen\tStrg+Leertaste", nullptr, nullptr},
    {CMD_FIRST_PAGE, {{kCtrlKey, VK_HOME}, kNoKey}, false, false, MENU_VIEW, EmbeddedPopup | PageSubmenu, 5,
     "Fi~rst page\tCtrl+Home", "E~rste Seite\tStrg+Pos1", "Fi~rst\tCtrl+Home", "E~rste\tStrg+Pos1"},
    {CMD_PREVIOUS_PAGE, {{kCtrlChar, '-'}, kNoKey}, false, false, MENU_VIEW, EmbeddedPopup | PageSubmenu, 5,
     "Pre~vious page\tCtrl+-", "~Vorhergehende Seite\tStrg+-", "Pre~vious\tCtrl+-", "~Vorhergehende\tStrg+-"},
    {CMD_NEXT_PAGE, {{kCtrlChar, '+'}, kNoKey}, false, false, MENU_VIEW, EmbeddedPopup | PageSubmenu, 5,
     "~Next page\tCtrl++", "~Nächste Seite\tStrg++", "~Next\tCtrl++", "~Nächste\tStrg++"},
    {CMD_LAST_PAGE, {{kCtrlKey, VK_END}, kNoKey}, false, false, MENU_VIEW, EmbeddedPopup | PageSubmenu, 5,
     "~Last page\tCtrl+End", "~Letzte Seite\tStrg+Ende", "~Last\tCtrl+End", "~Letzte\tStrg+Ende"},
    {CMD_ZOOM_OUT, {{AF_CHAR, '-'}, kNoKey}, true, false, MENU_VIEW, FullPagePopup, 6,
     "Smaller (~-10%)\t-", "Verkleinern (~-10%)\t-", nullptr, nullptr},
    {CMD_ZOOM_IN, {{AF_CHAR, '+'}, kNoKey}, true, false, MENU_VIEW, FullPagePopup, 6,
     "Larger  (~+10%)\t+", "Vergrößern  (~+10%)\t+", nullptr, nullptr},
    {CMD_ACTUAL_SIZE, {{kCtrlChar, '1'}, kNoKey}, true, false, MENU_VIEW, FullPagePopup, 7,
     "~Actual size\tCtrl+1", "~Originalgröße\tStrg+1", nullptr, nullptr},
    {CMD_FIT_WINDOW, {{kCtrlChar, '2'}, kNoKey}, true, false, MENU_VIEW, FullPagePopup, 7,
     "~Fit in Window\tCtrl+2", "Ganze ~Seite\tStrg+2", nullptr, nullptr},
    // W belongs to "Rotate 90° CC~W" in the full-page popup.
    {CMD_FIT_WIDTH, {{kCtrlChar, '3'}, kNoKey}, true, false, MENU_VIEW, FullPagePopup, 7,
     "Fit ~width\tCtrl+3", "Seiten~breite\tStrg+3", "Fit width\tCtrl+3", nullptr},
    {CMD_PREFERENCES, {kNoKey, kNoKey}, false, true, MENU_VIEW, kBothPopups, 8,
     "Preferences...", "Einstellungen...", nullptr, nullptr},
    {CMD_IMAGE_INFO, {kNoKey, kNoKey}, false, true, MENU_HELP, kBothPopups, 9,
     "~Image info...", "~Bildinformation...", nullptr, nullptr},
    // F1 reaches it as WM_HELP from the frame, not through the table.
    {CMD_VIEWER_HELP, {kNoKey, kNoKey}, false, true, MENU_HELP, NoPopup, 9,
     "~Viewer help\tF1", "~Hilfe zum Viewer\tF1", nullptr, nullptr},
    {CMD_ABOUT, {kNoKey, kNoKey}, false, true, MENU_HELP, kBothPopups, 9,
     "~About...", "~Produktinformation...", nullptr, nullptr},
};
// clang-format on
inline constexpr std::size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// The row of a command id, or null.
constexpr const Command* find(USHORT id) {
    for (const Command& command : kCommands)
        if (command.id == id)
            return &command;
    return nullptr;
}

// The number of accelerator entries of all rows.
constexpr std::size_t acceleratorCount() {
    std::size_t count = 0;
    for (const Command& command : kCommands)
        for (const Key& key : command.keys)
            count += key.flags != 0;
    return count;
}

} // namespace viewer_commands
