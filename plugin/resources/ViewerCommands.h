// The viewer's commands, one row each: its texts in both languages, its keys,
// whether only a full page has it and the menus it is in. The menus and the
// accelerator table of the module's resources are made from these rows, and
// the viewer refuses by them what an embedded view does not do. A new
// command is a row here and its case in the viewer's handleCommand.
#pragma once

#include <os2.h>
#include <os2/pmwin.h>

#include <cstddef>

#include "ViewerResourceIds.h"

namespace viewer_commands {

// The popup menus a command is in (bits).
enum Popup : unsigned {
    NoPopup = 0,
    EmbeddedPopup = 1, // flat popup of the embedded style
    FullPagePopup = 2, // the full-page popup's own items
    PageSubmenu = 4,   // the full-page popup's "Page" submenu
};

struct Key {
    USHORT flags; // AF_CHAR or AF_VIRTUALKEY with the shift keys; 0: none
    USHORT key;   // the character or the virtual key
};

struct Command {
    USHORT id;
    // Menu texts: "~" before the mnemonic, "\t" before the key's name.
    const char* english;
    const char* german;
    // The texts in the full-page popup where they differ (null: the same).
    const char* englishInFullPagePopup;
    const char* germanInFullPagePopup;
    Key keys[2];       // a letter has its lower and upper case
    bool fullPageOnly; // refused (default processing) in an embedded view
    USHORT barMenu;    // submenu of the full page's menu bar, 0: none
    unsigned popups;   // Popup bits
    // Menus put a separator between commands of different groups.
    int group;
};

inline constexpr USHORT kCtrlChar = AF_CHAR | AF_CONTROL;
inline constexpr USHORT kCtrlKey = AF_VIRTUALKEY | AF_CONTROL;

using namespace viewer_ids;

// In the order of the menus.
inline constexpr Command kCommands[] = {
    {CMD_EXPORT_PAGE,
     "~Export page...\tCtrl+A",
     "Seite ~exportieren...\tStrg+A",
     nullptr,
     nullptr,
     {{kCtrlChar, 'a'}, {kCtrlChar, 'A'}},
     false,
     MENU_FILE,
     EmbeddedPopup | FullPagePopup,
     1},
    {CMD_FLIP_HORIZONTAL,
     "Flip ~horizontal\tCtrl+H",
     "~Horizontal spiegeln\tStrg+H",
     nullptr,
     nullptr,
     {{kCtrlChar, 'h'}, {kCtrlChar, 'H'}},
     false,
     MENU_BITMAP,
     EmbeddedPopup | FullPagePopup,
     2},
    {CMD_FLIP_VERTICAL,
     "Flip ~vertical\tCtrl+V",
     "~Vertikal spiegeln\tStrg+V",
     nullptr,
     nullptr,
     {{kCtrlChar, 'v'}, {kCtrlChar, 'V'}},
     false,
     MENU_BITMAP,
     EmbeddedPopup | FullPagePopup,
     2},
    {CMD_TRANSPOSE,
     "Transpose x for y\tCtrl+D",
     "~Diagonal spiegeln\tStrg+D",
     nullptr,
     nullptr,
     {{kCtrlChar, 'd'}, {kCtrlChar, 'D'}},
     true,
     MENU_BITMAP,
     FullPagePopup,
     2},
    {CMD_ROTATE_CW,
     "Rotate 90° ~CW\tCtrl+R",
     "90° ~im UZS drehen\tStrg+R",
     nullptr,
     nullptr,
     {{kCtrlChar, 'r'}, {kCtrlChar, 'R'}},
     true,
     MENU_BITMAP,
     FullPagePopup,
     3},
    {CMD_ROTATE_CCW,
     "Rotate 90° CC~W\tCtrl+L",
     "90° ~gegen UZS drehen\tStrg+L",
     nullptr,
     nullptr,
     {{kCtrlChar, 'l'}, {kCtrlChar, 'L'}},
     true,
     MENU_BITMAP,
     FullPagePopup,
     3},
    // Its text changes with the state (STR_PLAY, STR_PAUSE).
    {CMD_PLAY,
     "~Play\tCtrl+Space",
     "~Abspielen\tStrg+Leertaste",
     nullptr,
     nullptr,
     {{kCtrlKey, VK_SPACE}, {0, 0}},
     false,
     MENU_BITMAP,
     EmbeddedPopup | FullPagePopup,
     4},
    {CMD_FIRST_PAGE,
     "Fi~rst page\tCtrl+Home",
     "E~rste Seite\tStrg+Pos1",
     "Fi~rst\tCtrl+Home",
     "E~rste\tStrg+Pos1",
     {{kCtrlKey, VK_HOME}, {0, 0}},
     false,
     MENU_VIEW,
     EmbeddedPopup | PageSubmenu,
     5},
    {CMD_PREVIOUS_PAGE,
     "Pre~vious page\tCtrl+-",
     "~Vorhergehende Seite\tStrg+-",
     "Pre~vious\tCtrl+-",
     "~Vorhergehende\tStrg+-",
     {{kCtrlChar, '-'}, {0, 0}},
     false,
     MENU_VIEW,
     EmbeddedPopup | PageSubmenu,
     5},
    {CMD_NEXT_PAGE,
     "~Next page\tCtrl++",
     "~Nächste Seite\tStrg++",
     "~Next\tCtrl++",
     "~Nächste\tStrg++",
     {{kCtrlChar, '+'}, {0, 0}},
     false,
     MENU_VIEW,
     EmbeddedPopup | PageSubmenu,
     5},
    {CMD_LAST_PAGE,
     "~Last page\tCtrl+End",
     "~Letzte Seite\tStrg+Ende",
     "~Last\tCtrl+End",
     "~Letzte\tStrg+Ende",
     {{kCtrlKey, VK_END}, {0, 0}},
     false,
     MENU_VIEW,
     EmbeddedPopup | PageSubmenu,
     5},
    {CMD_ZOOM_OUT,
     "Smaller (~-10%)\t-",
     "Verkleinern (~-10%)\t-",
     nullptr,
     nullptr,
     {{AF_CHAR, '-'}, {0, 0}},
     true,
     MENU_VIEW,
     FullPagePopup,
     6},
    {CMD_ZOOM_IN,
     "Larger  (~+10%)\t+",
     "Vergrößern  (~+10%)\t+",
     nullptr,
     nullptr,
     {{AF_CHAR, '+'}, {0, 0}},
     true,
     MENU_VIEW,
     FullPagePopup,
     6},
    {CMD_ACTUAL_SIZE,
     "~Actual size\tCtrl+1",
     "~Originalgröße\tStrg+1",
     nullptr,
     nullptr,
     {{kCtrlChar, '1'}, {0, 0}},
     true,
     MENU_VIEW,
     FullPagePopup,
     7},
    {CMD_FIT_WINDOW,
     "~Fit in Window\tCtrl+2",
     "Ganze ~Seite\tStrg+2",
     nullptr,
     nullptr,
     {{kCtrlChar, '2'}, {0, 0}},
     true,
     MENU_VIEW,
     FullPagePopup,
     7},
    // W belongs to "Rotate 90° CC~W" in the full-page popup.
    {CMD_FIT_WIDTH,
     "Fit ~width\tCtrl+3",
     "Seiten~breite\tStrg+3",
     "Fit width\tCtrl+3",
     nullptr,
     {{kCtrlChar, '3'}, {0, 0}},
     true,
     MENU_VIEW,
     FullPagePopup,
     7},
    {CMD_PREFERENCES,
     "Preferences...",
     "Einstellungen...",
     nullptr,
     nullptr,
     {{0, 0}, {0, 0}},
     false,
     MENU_VIEW,
     EmbeddedPopup | FullPagePopup,
     8},
    {CMD_IMAGE_INFO,
     "~Image info...",
     "~Bildinformation...",
     nullptr,
     nullptr,
     {{0, 0}, {0, 0}},
     false,
     MENU_HELP,
     EmbeddedPopup | FullPagePopup,
     9},
    // F1 reaches it as WM_HELP from the frame, not through the table.
    {CMD_VIEWER_HELP,
     "~Viewer help\tF1",
     "~Hilfe zum Viewer\tF1",
     nullptr,
     nullptr,
     {{0, 0}, {0, 0}},
     false,
     MENU_HELP,
     NoPopup,
     9},
    {CMD_ABOUT,
     "~About...",
     "~Produktinformation...",
     nullptr,
     nullptr,
     {{0, 0}, {0, 0}},
     false,
     MENU_HELP,
     EmbeddedPopup | FullPagePopup,
     9},
};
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
