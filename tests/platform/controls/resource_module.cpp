// Resources for the control tests: menus, a dialog with every control
// class, a custom file dialog template and help tables.
#include "os2.h"

namespace {

// Both dialogs and all their items name this font, in the point size and face form of Presentation
// Manager.
constexpr PCSZ kFont = "9.WarpSans";

// The tilde marks the mnemonic, so pressing 2 in this submenu chooses 104, as the keyboard test
// expects.
const MENUTEMPLATEITEM kRecentItems[] = {
    {103, "Item ~1", MIS_TEXT, 0, nullptr},
    {104, "Item ~2", MIS_TEXT, 0, nullptr},
};
// The first member is the item count, kept by hand in all the menu templates. It must change with
// the array and includes separators.
const MENUTEMPLATE kRecent = {2, kRecentItems};
// Submenus are defined before the items that point at them: kRecent, then kFile, then kBar. Item
// 102 starts disabled because the menu tests first check that it cannot be chosen and then enable
// it.
const MENUTEMPLATEITEM kFileItems[] = {
    {101, "~Open...\tCtrl+O", MIS_TEXT, 0, nullptr},
    {MID_SEPARATOR, nullptr, MIS_SEPARATOR, MIA_DISABLED, nullptr},
    {102, "~Export page...\tCtrl+A", MIS_TEXT, MIA_DISABLED, nullptr},
    {1315, "~Recent", MIS_TEXT | MIS_SUBMENU, 0, &kRecent},
};
const MENUTEMPLATE kFile = {4, kFileItems};
// The order matters to the keyboard test. The menu opens on 111, one Down reaches 112, and the
// next skips the separator to 113. Item 111 starts checked and 112 unchecked, which the attribute
// test reads and then reverses.
const MENUTEMPLATEITEM kViewItems[] = {
    {111, "~Actual size\tCtrl+1", MIS_TEXT, MIA_CHECKED, nullptr},
    {112, "~Fit window\tCtrl+2", MIS_TEXT, 0, nullptr},
    {MID_SEPARATOR, nullptr, MIS_SEPARATOR, MIA_DISABLED, nullptr},
    {113, "~Zoom in\tCtrl++", MIS_TEXT, 0, nullptr},
};
const MENUTEMPLATE kView = {4, kViewItems};
// Tests find an open submenu by its id here, and WM_INITMENU reports the same id. File comes
// first, so F10 followed by Right lands on View.
const MENUTEMPLATEITEM kBarItems[] = {
    {1310, "~File", MIS_TEXT | MIS_SUBMENU, 0, &kFile},
    {1330, "~View", MIS_TEXT | MIS_SUBMENU, 0, &kView},
};
const MENUTEMPLATE kBar = {2, kBarItems};

// The first Down highlights 121, the second skips the separator to the disabled 122, where Enter
// sends no command, and the third reaches 123. Enabling or moving an item breaks that sequence.
const MENUTEMPLATEITEM kPopupItems[] = {
    {121, "~First\tCtrl+Home", MIS_TEXT, 0, nullptr},
    {MID_SEPARATOR, nullptr, MIS_SEPARATOR, MIA_DISABLED, nullptr},
    {122, "~Second", MIS_TEXT, MIA_DISABLED, nullptr},
    {123, "~Third", MIS_TEXT, 0, nullptr},
};
const MENUTEMPLATE kPopup = {4, kPopupItems};

// The accelerator sends 101, the same command as the Open item, so a test can tell the two apart
// only by the source of the command, not by its id.
const ACCEL kAccels[] = {{AF_CHAR | AF_CONTROL, 'o', 101}};

// The directory files this table under the bundle of id 713, not under 713 itself. A string from
// another bundle would need its own directory entry.
const STRINGTABLEENTRY kStrings[] = {{713, "Unsupported file format"}};

// The control data starts with its own size, then gives one row and one column. The value sets of
// both dialogs point to this one structure.
const VSCDATA kValueSet = {sizeof(VSCDATA), 1, 1};

// Dialog 800: every control class.
const DLGITEMTEMPLATE kAllItems[] = {
    {WC_STATIC, "Options", SS_GROUPBOX | WS_VISIBLE, 10, 4, 22, 200, 92, kFont, DLG_NOCOLOR, DLG_NOCOLOR,
     nullptr},
    {WC_STATIC, "~Name:", SS_TEXT | DT_RIGHT | DT_VCENTER | DT_MNEMONIC | WS_VISIBLE, 11, 8, 96, 40, 8, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_ENTRYFIELD, "page.bmp", ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 12, 54, 97,
     70, 7, kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "Filter:", SS_TEXT | DT_RIGHT | DT_VCENTER | WS_VISIBLE, 13, 8, 82, 40, 8, kFont, DLG_NOCOLOR,
     DLG_NOCOLOR, nullptr},
    {WC_COMBOBOX, "", CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 14, 52, 40, 74, 50, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "Pages:", SS_TEXT | DT_RIGHT | DT_VCENTER | WS_VISIBLE, 15, 8, 66, 40, 8, kFont, DLG_NOCOLOR,
     DLG_NOCOLOR, nullptr},
    {WC_SPINBUTTON, "", SPBS_MASTER | SPBS_NUMERICONLY | SPBS_JUSTRIGHT | WS_TABSTOP | WS_GROUP | WS_VISIBLE,
     16, 52, 64, 36, 12, kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_LISTBOX, "", WS_TABSTOP | WS_GROUP | WS_VISIBLE, 17, 8, 26, 84, 36, kFont, DLG_NOCOLOR, DLG_NOCOLOR,
     nullptr},
    {WC_VALUESET, "", VS_BITMAP | VS_BORDER | WS_VISIBLE, 18, 132, 26, 64, 32, kFont, DLG_NOCOLOR, 0xFFFFFFL,
     &kValueSet},
    {WC_SCROLLBAR, "", SBS_VERT | WS_VISIBLE, 19, 198, 26, 8, 84, kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "~OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_GROUP | WS_VISIBLE, DID_OK, 4, 3, 46, 14,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, DID_CANCEL, 54, 3, 46, 14, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "Help", BS_PUSHBUTTON | BS_HELP | BS_NOPOINTERFOCUS | WS_TABSTOP | WS_VISIBLE, 20, 158, 3, 46,
     14, kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
};
// Positions are dialog units counted from the bottom left, so the buttons at y 3 form the bottom
// row and the group box spans 22 to 114 of the height 118. The style lacks WS_VISIBLE, so the
// dialog stays hidden until it is shown. The item count follows the array.
const DLGTEMPLATE kAll = {"Every control",
                          WS_CLIPSIBLINGS | WS_SAVEBITS,
                          FCF_TITLEBAR | FCF_DLGBORDER,
                          20,
                          20,
                          212,
                          118,
                          kFont,
                          sizeof kAllItems / sizeof kAllItems[0],
                          kAllItems};

// Dialog 6000: a custom file dialog (standard ids below 300, options field
// and preview are the caller's).
const DLGITEMTEMPLATE kFileItems6000[] = {
    {WC_STATIC, "Filename", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 257, 5, 184, 39, 7, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_ENTRYFIELD, "", ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 258, 44, 185, 239, 6,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "Options", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 4097, 5, 171, 39, 7, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_ENTRYFIELD, "", ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 4098, 44, 172, 239, 6,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "Drive", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 259, 5, 157, 87, 8, kFont, DLG_NOCOLOR,
     DLG_NOCOLOR, nullptr},
    {WC_COMBOBOX, "", CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 260, 43, 115, 89, 51, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "Filetype", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 261, 135, 157, 25, 8, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_COMBOBOX, "", CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 262, 163, 40, 122, 126, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "File", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 265, 135, 143, 31, 8, kFont, DLG_NOCOLOR,
     DLG_NOCOLOR, nullptr},
    {WC_LISTBOX, "", LS_HORZSCROLL | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 266, 135, 20, 149, 123, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "Directory", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 263, 5, 143, 37, 8, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_LISTBOX, "", LS_HORZSCROLL | LS_OWNERDRAW | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 264, 4, 65, 126, 79,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "~OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 1, 4, 2, 50, 14,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 2, 57, 2, 50, 14, kFont, DLG_NOCOLOR,
     DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "~Apply", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 268, 109, 2, 50, 14, kFont, DLG_NOCOLOR,
     DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "Help", BS_PUSHBUTTON | BS_HELP | BS_NOPOINTERFOCUS | WS_TABSTOP | WS_VISIBLE, 267, 236, 3,
     50, 14, kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "Preview", SS_GROUPBOX | WS_VISIBLE, 4100, 4, 20, 128, 43, kFont, DLG_NOCOLOR, DLG_NOCOLOR,
     nullptr},
    {WC_VALUESET, "", VS_BITMAP | WS_DISABLED | WS_VISIBLE, 4112, 7, 23, 64, 32, kFont, DLG_NOCOLOR,
     0xFFFFFFL, &kValueSet},
    {WC_STATIC, "Format:", SS_TEXT | DT_LEFT | WS_VISIBLE, 4102, 75, 49, 55, 8, kFont, DLG_NOCOLOR,
     DLG_NOCOLOR, nullptr},
    {WC_STATIC, "", SS_TEXT | DT_LEFT | WS_VISIBLE, 4103, 104, 49, 27, 8, kFont, DLG_NOCOLOR, DLG_NOCOLOR,
     nullptr},
    {WC_STATIC, "Width:", SS_TEXT | DT_LEFT | WS_VISIBLE, 4104, 75, 42, 55, 8, kFont, DLG_NOCOLOR,
     DLG_NOCOLOR, nullptr},
    {WC_STATIC, "", SS_TEXT | DT_LEFT | WS_VISIBLE, 4105, 104, 42, 27, 8, kFont, DLG_NOCOLOR, DLG_NOCOLOR,
     nullptr},
};
// The title is empty, yet the help test finds the dialog as "Save As", so the title is set at run
// time. The items must fit in 288 by 198 units: the filename field ends at 44 + 239 = 283 across
// and 185 + 6 = 191 up.
const DLGTEMPLATE kFile6000 = {"",
                               FS_DLGBORDER | FS_NOBYTEALIGN,
                               FCF_TITLEBAR | FCF_DLGBORDER,
                               1,
                               1,
                               288,
                               198,
                               kFont,
                               sizeof kFileItems6000 / sizeof kFileItems6000[0],
                               kFileItems6000};

// Each entry holds a window id, a subtable id and the panel for the window itself. For dialog
// 6000, F1 on control 258 goes through subtable 6000 to panel 2010, while the unlisted control
// 4098 gets 2000. Frame 700 and dialog 800 have subtable 0, so there is no panel per control.
const HELPTABLEENTRY kHelpTable[] = {{6000, 6000, 2000}, {800, 0, 2000}, {700, 0, 2000}};
// Control 258 is the filename field of dialog 6000. Panel 2010 has to exist in the loaded library,
// which is why the file dialog test writes its own.
const HELPSUBTABLEENTRY kHelpSub[] = {{258, 2010}};

// Type and id together identify a resource, so 700 can be both a menu and an accelerator table,
// and 6000 both a dialog and a help subtable. The arrays have no end marker, so their byte size
// given here is what bounds them. A new resource cannot be found until it is listed.
const RESOURCEENTRY kEntries[] = {
    {RT_MENU, 700, &kBar, sizeof kBar},
    {RT_MENU, 710, &kPopup, sizeof kPopup},
    {RT_ACCELTABLE, 700, kAccels, sizeof kAccels},
    {RT_STRING, STRING_BUNDLE_OF(713), kStrings, sizeof kStrings},
    {RT_DIALOG, 800, &kAll, sizeof kAll},
    {RT_DIALOG, 6000, &kFile6000, sizeof kFile6000},
    {RT_HELPTABLE, 712, kHelpTable, sizeof kHelpTable},
    {RT_HELPSUBTABLE, 6000, kHelpSub, sizeof kHelpSub},
};

} // namespace

// A const object at namespace scope normally has internal linkage. The extern "C" written directly
// on this declaration makes it external and keeps the name unmangled, and the visibility attribute
// exports it. Moving it into a braced extern "C" block would make it internal again.
extern "C" __attribute__((visibility("default")))
const RESOURCEDIRECTORY _Resource_Directory = {sizeof kEntries / sizeof kEntries[0], kEntries};
