// The viewer's menus, accelerator tables and string tables. The German
// resources carry the English ids plus 300; both accelerator tables are the
// same.
#include "ViewerResources.h"

#include <os2/pmwin.h>
#include <os2/restypes.h>

#include <iterator>

#include "ViewerResourceIds.h"

namespace {

using namespace viewer_ids;

constexpr MENUTEMPLATEITEM item(USHORT id, PCSZ text) {
    return {id, text, MIS_TEXT, 0, nullptr};
}
constexpr MENUTEMPLATEITEM submenu(USHORT id, PCSZ text, const MENUTEMPLATE* items) {
    return {id, text, MIS_TEXT | MIS_SUBMENU, 0, items};
}
constexpr MENUTEMPLATEITEM separator() {
    return {MID_SEPARATOR, nullptr, MIS_SEPARATOR, MIA_DISABLED, nullptr};
}

template <std::size_t N> constexpr MENUTEMPLATE menu(const MENUTEMPLATEITEM (&items)[N]) {
    return {static_cast<ULONG>(N), items};
}

// ---- English: menu bar 700 -------------------------------------------------

constexpr MENUTEMPLATEITEM kFileEn[] = {item(CMD_EXPORT_PAGE, "~Export page...\tCtrl+A")};
constexpr MENUTEMPLATEITEM kBitmapEn[] = {
    item(CMD_FLIP_HORIZONTAL, "Flip ~horizontal\tCtrl+H"),
    item(CMD_FLIP_VERTICAL, "Flip ~vertical\tCtrl+V"),
    item(CMD_TRANSPOSE, "Transpose x for y\tCtrl+D"),
    separator(),
    item(CMD_ROTATE_CW, "Rotate 90° ~CW\tCtrl+R"),
    item(CMD_ROTATE_CCW, "Rotate 90° CC~W\tCtrl+L"),
    separator(),
    item(CMD_PLAY, "~Play\tCtrl+Space"),
};
constexpr MENUTEMPLATEITEM kViewEn[] = {
    item(CMD_FIRST_PAGE, "Fi~rst page\tCtrl+Home"),
    item(CMD_PREVIOUS_PAGE, "Pre~vious page\tCtrl+-"),
    item(CMD_NEXT_PAGE, "~Next page\tCtrl++"),
    item(CMD_LAST_PAGE, "~Last page\tCtrl+End"),
    separator(),
    item(CMD_ZOOM_OUT, "Smaller (~-10%)\t-"),
    item(CMD_ZOOM_IN, "Larger  (~+10%)\t+"),
    separator(),
    item(CMD_ACTUAL_SIZE, "~Actual size\tCtrl+1"),
    item(CMD_FIT_WINDOW, "~Fit in Window\tCtrl+2"),
    item(CMD_FIT_WIDTH, "Fit ~width\tCtrl+3"),
    separator(),
    item(CMD_PREFERENCES, "Preferences..."),
};
constexpr MENUTEMPLATEITEM kHelpEn[] = {
    item(CMD_IMAGE_INFO, "~Image info..."),
    item(CMD_VIEWER_HELP, "~Viewer help\tF1"),
    item(CMD_ABOUT, "~About..."),
};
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
constexpr MENUTEMPLATE kMenu700 = menu(kMenuBarEn);

// ---- English: embedded popup 710 -------------------------------------------

constexpr MENUTEMPLATEITEM kEmbeddedPopupEn[] = {
    item(CMD_EXPORT_PAGE, "~Export page...\tCtrl+A"),
    separator(),
    item(CMD_FLIP_HORIZONTAL, "Flip ~horizontal\tCtrl+H"),
    item(CMD_FLIP_VERTICAL, "Flip ~vertical\tCtrl+V"),
    separator(),
    item(CMD_PLAY, "~Play\tCtrl+Space"),
    separator(),
    item(CMD_FIRST_PAGE, "Fi~rst page\tCtrl+Home"),
    item(CMD_PREVIOUS_PAGE, "Pre~vious page\tCtrl+-"),
    item(CMD_NEXT_PAGE, "~Next page\tCtrl++"),
    item(CMD_LAST_PAGE, "~Last page\tCtrl+End"),
    separator(),
    item(CMD_PREFERENCES, "Preferences..."),
    separator(),
    item(CMD_IMAGE_INFO, "~Image info..."),
    item(CMD_ABOUT, "~About..."),
};
constexpr MENUTEMPLATE kMenu710 = menu(kEmbeddedPopupEn);

// ---- English: full-page popup 711 ------------------------------------------

constexpr MENUTEMPLATEITEM kPagePopupEn[] = {
    item(CMD_FIRST_PAGE, "Fi~rst\tCtrl+Home"),
    item(CMD_PREVIOUS_PAGE, "Pre~vious\tCtrl+-"),
    item(CMD_NEXT_PAGE, "~Next\tCtrl++"),
    item(CMD_LAST_PAGE, "~Last\tCtrl+End"),
};
constexpr MENUTEMPLATE kPageMenuEn = menu(kPagePopupEn);
constexpr MENUTEMPLATEITEM kFullPagePopupEn[] = {
    submenu(MENU_PAGE, "~Page", &kPageMenuEn),
    separator(),
    item(CMD_EXPORT_PAGE, "~Export page...\tCtrl+A"),
    separator(),
    item(CMD_FLIP_HORIZONTAL, "Flip ~horizontal\tCtrl+H"),
    item(CMD_FLIP_VERTICAL, "Flip ~vertical\tCtrl+V"),
    item(CMD_TRANSPOSE, "Transpose x for y\tCtrl+D"),
    separator(),
    item(CMD_ROTATE_CW, "Rotate 90° ~CW\tCtrl+R"),
    item(CMD_ROTATE_CCW, "Rotate 90° CC~W\tCtrl+L"),
    separator(),
    item(CMD_PLAY, "~Play\tCtrl+Space"),
    separator(),
    item(CMD_ZOOM_OUT, "Smaller (~-10%)\t-"),
    item(CMD_ZOOM_IN, "Larger  (~+10%)\t+"),
    separator(),
    item(CMD_ACTUAL_SIZE, "~Actual size\tCtrl+1"),
    item(CMD_FIT_WINDOW, "~Fit in Window\tCtrl+2"),
    item(CMD_FIT_WIDTH, "Fit width\tCtrl+3"),
    separator(),
    item(CMD_PREFERENCES, "Preferences..."),
    separator(),
    item(CMD_IMAGE_INFO, "~Image info..."),
    item(CMD_ABOUT, "~About..."),
};
constexpr MENUTEMPLATE kMenu711 = menu(kFullPagePopupEn);

// ---- German: menu bar 1000 -------------------------------------------------

constexpr MENUTEMPLATEITEM kFileDe[] = {item(CMD_EXPORT_PAGE, "Seite ~exportieren...\tStrg+A")};
constexpr MENUTEMPLATEITEM kBitmapDe[] = {
    item(CMD_FLIP_HORIZONTAL, "~Horizontal spiegeln\tStrg+H"),
    item(CMD_FLIP_VERTICAL, "~Vertikal spiegeln\tStrg+V"),
    item(CMD_TRANSPOSE, "~Diagonal spiegeln\tStrg+D"),
    separator(),
    item(CMD_ROTATE_CW, "90° ~im UZS drehen\tStrg+R"),
    item(CMD_ROTATE_CCW, "90° ~gegen UZS drehen\tStrg+L"),
    separator(),
    item(CMD_PLAY, "~Abspielen\tStrg+Leertaste"),
};
constexpr MENUTEMPLATEITEM kViewDe[] = {
    item(CMD_FIRST_PAGE, "E~rste Seite\tStrg+Pos1"),
    item(CMD_PREVIOUS_PAGE, "~Vorhergehende Seite\tStrg+-"),
    item(CMD_NEXT_PAGE, "~Nächste Seite\tStrg++"),
    item(CMD_LAST_PAGE, "~Letzte Seite\tStrg+Ende"),
    separator(),
    item(CMD_ZOOM_OUT, "Verkleinern (~-10%)\t-"),
    item(CMD_ZOOM_IN, "Vergrößern  (~+10%)\t+"),
    separator(),
    item(CMD_ACTUAL_SIZE, "Origin~algröße\tStrg+1"),
    item(CMD_FIT_WINDOW, "Ganze ~Seite\tStrg+2"),
    item(CMD_FIT_WIDTH, "Seiten~breite\tStrg+3"),
    separator(),
    item(CMD_PREFERENCES, "Einstellungen..."),
};
constexpr MENUTEMPLATEITEM kHelpDe[] = {
    item(CMD_IMAGE_INFO, "~Bildinformation..."),
    item(CMD_VIEWER_HELP, "~Hilfe zum Viewer\tF1"),
    item(CMD_ABOUT, "~Produktinformation..."),
};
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
constexpr MENUTEMPLATE kMenu1000 = menu(kMenuBarDe);

// ---- German: embedded popup 1010 -------------------------------------------

constexpr MENUTEMPLATEITEM kEmbeddedPopupDe[] = {
    item(CMD_EXPORT_PAGE, "Seite ~exportieren...\tStrg+A"),
    separator(),
    item(CMD_FLIP_HORIZONTAL, "~Horizontal spiegeln\tStrg+H"),
    item(CMD_FLIP_VERTICAL, "~Vertikal spiegeln\tStrg+V"),
    separator(),
    item(CMD_PLAY, "~Abspielen\tStrg+Leertaste"),
    separator(),
    item(CMD_FIRST_PAGE, "E~rste Seite\tStrg+Pos1"),
    item(CMD_PREVIOUS_PAGE, "~Vorhergehende Seite\tStrg+-"),
    item(CMD_NEXT_PAGE, "~Nächste Seite\tStrg++"),
    item(CMD_LAST_PAGE, "~Letzte Seite\tStrg+Ende"),
    separator(),
    item(CMD_PREFERENCES, "Einstellungen..."),
    separator(),
    item(CMD_IMAGE_INFO, "~Bildinformation..."),
    item(CMD_ABOUT, "~Produktinformation..."),
};
constexpr MENUTEMPLATE kMenu1010 = menu(kEmbeddedPopupDe);

// ---- German: full-page popup 1011 ------------------------------------------

constexpr MENUTEMPLATEITEM kPagePopupDe[] = {
    item(CMD_FIRST_PAGE, "E~rste\tStrg+Pos1"),
    item(CMD_PREVIOUS_PAGE, "~Vorhergehende\tStrg+-"),
    item(CMD_NEXT_PAGE, "~Nächste\tStrg++"),
    item(CMD_LAST_PAGE, "~Letzte\tStrg+Ende"),
};
constexpr MENUTEMPLATE kPageMenuDe = menu(kPagePopupDe);
constexpr MENUTEMPLATEITEM kFullPagePopupDe[] = {
    submenu(MENU_PAGE, "~Seite", &kPageMenuDe),
    separator(),
    item(CMD_EXPORT_PAGE, "Seite ~exportieren...\tStrg+A"),
    separator(),
    item(CMD_FLIP_HORIZONTAL, "~Horizontal spiegeln\tStrg+H"),
    item(CMD_FLIP_VERTICAL, "~Vertikal spiegeln\tStrg+V"),
    item(CMD_TRANSPOSE, "~Diagonal spiegeln\tStrg+D"),
    separator(),
    item(CMD_ROTATE_CW, "90° ~im UZS drehen\tStrg+R"),
    item(CMD_ROTATE_CCW, "90° ~gegen UZS drehen\tStrg+L"),
    separator(),
    item(CMD_PLAY, "~Abspielen\tStrg+Leertaste"),
    separator(),
    item(CMD_ZOOM_OUT, "Verkleinern (~-10%)\t-"),
    item(CMD_ZOOM_IN, "Vergrößern  (~+10%)\t+"),
    separator(),
    item(CMD_ACTUAL_SIZE, "Origin~algröße\tStrg+1"),
    item(CMD_FIT_WINDOW, "Ganze ~Seite\tStrg+2"),
    item(CMD_FIT_WIDTH, "Seiten~breite\tStrg+3"),
    separator(),
    item(CMD_PREFERENCES, "Einstellungen..."),
    separator(),
    item(CMD_IMAGE_INFO, "~Bildinformation..."),
    item(CMD_ABOUT, "~Produktinformation..."),
};
constexpr MENUTEMPLATE kMenu1011 = menu(kFullPagePopupDe);

// ---- Accelerator table 700 and 1000 (code page 850) ------------------------

constexpr USHORT kCtrlChar = AF_CHAR | AF_CONTROL;
constexpr USHORT kCtrlKey = AF_VIRTUALKEY | AF_CONTROL;
constexpr ACCEL kAccelerators[] = {
    {kCtrlChar, 'a', CMD_EXPORT_PAGE},     {kCtrlChar, 'A', CMD_EXPORT_PAGE},
    {kCtrlChar, 'h', CMD_FLIP_HORIZONTAL}, {kCtrlChar, 'H', CMD_FLIP_HORIZONTAL},
    {kCtrlChar, 'v', CMD_FLIP_VERTICAL},   {kCtrlChar, 'V', CMD_FLIP_VERTICAL},
    {kCtrlChar, 'd', CMD_TRANSPOSE},       {kCtrlChar, 'D', CMD_TRANSPOSE},
    {kCtrlChar, 'r', CMD_ROTATE_CW},       {kCtrlChar, 'R', CMD_ROTATE_CW},
    {kCtrlChar, 'l', CMD_ROTATE_CCW},      {kCtrlChar, 'L', CMD_ROTATE_CCW},
    {kCtrlKey, VK_HOME, CMD_FIRST_PAGE},   {kCtrlChar, '-', CMD_PREVIOUS_PAGE},
    {kCtrlChar, '+', CMD_NEXT_PAGE},       {kCtrlKey, VK_END, CMD_LAST_PAGE},
    {AF_CHAR, '-', CMD_ZOOM_OUT},          {AF_CHAR, '+', CMD_ZOOM_IN},
    {kCtrlChar, '1', CMD_ACTUAL_SIZE},     {kCtrlChar, '2', CMD_FIT_WINDOW},
    {kCtrlChar, '3', CMD_FIT_WIDTH},       {kCtrlKey, VK_SPACE, CMD_PLAY},
};
static_assert(std::size(kAccelerators) == 22);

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
static_assert(STRING_BUNDLE_OF(STR_UNSUPPORTED_FORMAT) == STRING_BUNDLE_OF(STR_NEAREST_NEIGHBOR_NAME));
static_assert(STRING_BUNDLE_OF(STR_UNSUPPORTED_FORMAT + kGermanOffset) ==
              STRING_BUNDLE_OF(STR_NEAREST_NEIGHBOR_NAME + kGermanOffset));

// The play command's two texts, set into the menus as the state changes.
constexpr STRINGTABLEENTRY kPlayStringsEn[] = {
    {STR_PLAY, "~Play\tCtrl+Space"},
    {STR_PAUSE, "~Pause\tCtrl+Space"},
};
constexpr STRINGTABLEENTRY kPlayStringsDe[] = {
    {STR_PLAY + kGermanOffset, "~Abspielen\tStrg+Leertaste"},
    {STR_PAUSE + kGermanOffset, "~Anhalten\tStrg+Leertaste"},
};
static_assert(STRING_BUNDLE_OF(STR_PLAY) == STRING_BUNDLE_OF(STR_PAUSE));
static_assert(STRING_BUNDLE_OF(STR_PLAY) != STRING_BUNDLE_OF(STR_NEAREST_NEIGHBOR_NAME));
static_assert(STRING_BUNDLE_OF(STR_PLAY + kGermanOffset) !=
              STRING_BUNDLE_OF(STR_NEAREST_NEIGHBOR_NAME + kGermanOffset));

constexpr ULONG kMenuSize = sizeof(MENUTEMPLATE);

} // namespace

const RESOURCEENTRY kViewerResources[kViewerResourceCount] = {
    {RT_MENU, MAIN_RESOURCES, &kMenu700, kMenuSize},
    {RT_MENU, EMBEDDED_POPUP, &kMenu710, kMenuSize},
    {RT_MENU, FULLPAGE_POPUP, &kMenu711, kMenuSize},
    {RT_MENU, MAIN_RESOURCES + kGermanOffset, &kMenu1000, kMenuSize},
    {RT_MENU, EMBEDDED_POPUP + kGermanOffset, &kMenu1010, kMenuSize},
    {RT_MENU, FULLPAGE_POPUP + kGermanOffset, &kMenu1011, kMenuSize},
    {RT_ACCELTABLE, MAIN_RESOURCES, kAccelerators, sizeof kAccelerators},
    {RT_ACCELTABLE, MAIN_RESOURCES + kGermanOffset, kAccelerators, sizeof kAccelerators},
    {RT_STRING, STRING_BUNDLE_OF(STR_UNSUPPORTED_FORMAT), kStringsEn, sizeof kStringsEn},
    {RT_STRING, STRING_BUNDLE_OF(STR_UNSUPPORTED_FORMAT + kGermanOffset), kStringsDe, sizeof kStringsDe},
    {RT_STRING, STRING_BUNDLE_OF(STR_PLAY), kPlayStringsEn, sizeof kPlayStringsEn},
    {RT_STRING, STRING_BUNDLE_OF(STR_PLAY + kGermanOffset), kPlayStringsDe, sizeof kPlayStringsDe},
};
