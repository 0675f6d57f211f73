// The export file dialog: the standard controls (ids below 300) placed as the
// viewer wants them, plus the options field and the preview box.
#include "resources/FileDialogResources.h"

#include <os2/pmctl.h>
#include <os2/pmstddlg.h>
#include <os2/pmwin.h>
#include <os2/restypes.h>

#include "resources/ViewerResourceIds.h"

namespace {

using namespace viewer_ids;

// Lays out the export file dialog once and produces it in English and German, together with the
// help tables that belong to it. items() combines the fixed geometry with a Texts set and returns
// a complete item array, which is evaluated at compile time for each language. The two dialog
// templates point into those arrays, and the closing table lists templates and help tables under
// their resource ids. The DID_ ids are those of the standard file dialog, whose procedure finds
// its controls by them, so they must stay even if a control is moved.
constexpr PCSZ kFont = "9.WarpSans";
constexpr ULONG kLabel = SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE;
constexpr ULONG kValue = SS_TEXT | DT_LEFT | WS_VISIBLE;
constexpr ULONG kEntry = ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP | WS_GROUP | WS_VISIBLE;
constexpr ULONG kDropDown = CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP | WS_VISIBLE;

// One row and one column: the value set has a single cell. The items hold its address, so it needs
// static storage.
const VSCDATA kThumbnailSet = {sizeof(VSCDATA), 1, 1};

constexpr DLGITEMTEMPLATE control(PCSZ cls, PCSZ text, ULONG style, USHORT id, SHORT x, SHORT y, SHORT cx,
                                  SHORT cy) {
    return {cls, text, style, id, x, y, cx, cy, kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr};
}

// The texts that differ between the languages.
struct Texts {
    // Filled by position in both languages. "Format:", "Bits:" and "~OK" are the same in each and
    // stand directly in items().
    PCSZ fileName, options, drive, fileType, file, directory, cancel, apply, help, preview, width, height,
        pages;
};

constexpr Texts kEnglish = {"Filename", "Options", "Drive",   "Filetype", "File",    "Directory", "Cancel",
                            "~Apply",   "Help",    "Preview", "Width:",   "Height:", "Pages:"};
constexpr Texts kGerman = {"Dateiname", "Optionen", "Laufwerk", "Dateityp", "Datei", "Verzeichnis", "Abbruch",
                           "~Anwenden", "Hilfe",    "Vorschau", "Breite:",  "Höhe:", "Seiten:"};

constexpr unsigned kItemCount = 29;

// A function cannot return a bare array, so the array travels inside a struct.
struct Items {
    DLGITEMTEMPLATE item[kItemCount];
};

constexpr Items items(const Texts& t) {
    Items out{{
        control(WC_STATIC, t.fileName, kLabel, DID_FILENAME_TXT, 5, 193, 39, 7),
        control(WC_ENTRYFIELD, "", kEntry, DID_FILENAME_ED, 44, 194, 239, 6),
        control(WC_STATIC, t.options, kLabel, 4097, 5, 180, 39, 7),
        control(WC_ENTRYFIELD, "", kEntry, 4098, 44, 181, 239, 6),
        // The chosen type's option words, under the field.
        control(WC_STATIC, "", kValue, 4099, 44, 170, 239, 8),
        control(WC_STATIC, t.drive, kLabel, DID_DRIVE_TXT, 5, 157, 87, 8),
        control(WC_COMBOBOX, "", kDropDown, DID_DRIVE_CB, 43, 115, 89, 51),
        control(WC_STATIC, t.fileType, kLabel, DID_FILTER_TXT, 135, 157, 25, 8),
        control(WC_COMBOBOX, "", kDropDown, DID_FILTER_CB, 163, 40, 122, 126),
        control(WC_STATIC, t.file, kLabel, DID_FILES_TXT, 135, 143, 31, 8),
        control(WC_LISTBOX, "", LS_HORZSCROLL | WS_TABSTOP | WS_GROUP | WS_VISIBLE, DID_FILES_LB, 135, 20,
                149, 123),
        control(WC_STATIC, t.directory, kLabel, DID_DIRECTORY_TXT, 5, 143, 126, 8),
        control(WC_LISTBOX, "", LS_HORZSCROLL | LS_OWNERDRAW | WS_TABSTOP | WS_GROUP | WS_VISIBLE,
                DID_DIRECTORY_LB, 4, 65, 126, 79),
        control(WC_BUTTON, "~OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_GROUP | WS_VISIBLE, DID_OK_PB,
                4, 2, 50, 14),
        control(WC_BUTTON, t.cancel, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, DID_CANCEL_PB, 57, 2, 50, 14),
        control(WC_BUTTON, t.apply, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, DID_APPLY_PB, 109, 2, 50, 14),
        control(WC_BUTTON, t.help, BS_PUSHBUTTON | BS_HELP | BS_NOPOINTERFOCUS | WS_TABSTOP | WS_VISIBLE,
                DID_HELP_PB, 236, 3, 50, 14),
        control(WC_STATIC, t.preview, SS_GROUPBOX | WS_VISIBLE, 4100, 4, 20, 128, 43),
        {WC_VALUESET, "", VS_BITMAP | WS_DISABLED | WS_VISIBLE, 4112, 7, 23, 64, 32, kFont, DLG_NOCOLOR,
         0xFFFFFFL, &kThumbnailSet},
        control(WC_STATIC, "Format:", kValue, 4102, 75, 49, 55, 8),
        control(WC_STATIC, "", kValue, 4103, 104, 49, 27, 8),
        control(WC_STATIC, t.width, kValue, 4104, 75, 42, 55, 8),
        control(WC_STATIC, "", kValue, 4105, 104, 42, 27, 8),
        control(WC_STATIC, t.height, kValue, 4106, 75, 35, 55, 8),
        control(WC_STATIC, "", kValue, 4107, 104, 35, 27, 8),
        control(WC_STATIC, "Bits:", kValue, 4108, 75, 28, 55, 8),
        control(WC_STATIC, "", kValue, 4109, 104, 28, 27, 8),
        control(WC_STATIC, t.pages, kValue, 4110, 75, 21, 55, 8),
        control(WC_STATIC, "", kValue, 4111, 104, 21, 27, 8),
    }};
    return out;
}

// constexpr forces the evaluation into the compiler and gives the arrays static storage, so the
// templates can keep pointers to them.
constexpr Items kItemsEn = items(kEnglish);
constexpr Items kItemsDe = items(kGerman);

const DLGTEMPLATE kDialogEn = {"",
                               FS_DLGBORDER | FS_NOBYTEALIGN,
                               FCF_TITLEBAR | FCF_DLGBORDER,
                               1,
                               1,
                               288,
                               207,
                               kFont,
                               kItemCount,
                               kItemsEn.item};
const DLGTEMPLATE kDialogDe = {"",
                               FS_DLGBORDER | FS_NOBYTEALIGN,
                               FCF_TITLEBAR | FCF_DLGBORDER,
                               1,
                               1,
                               288,
                               207,
                               kFont,
                               kItemCount,
                               kItemsDe.item};

// One help panel serves the dialog as a whole and its file name field, in both languages.
constexpr USHORT kPanel = 2000;
// The fields are window id, subtable id and general panel. The second names the RT_HELPSUBTABLE
// resource, which is why the subtables below are registered under the dialog ids.
const HELPTABLEENTRY kHelpTableEn[] = {{FILE_DIALOG, FILE_DIALOG, kPanel}};
const HELPTABLEENTRY kHelpTableDe[] = {{FILE_DIALOG_GERMAN, FILE_DIALOG_GERMAN, kPanel}};
const HELPSUBTABLEENTRY kHelpSubEn[] = {{DID_FILENAME_ED, kPanel}};
const HELPSUBTABLEENTRY kHelpSubDe[] = {{DID_FILENAME_ED, kPanel}};

} // namespace

// The German dialog has its own id constant, whereas the German help table adds kGermanOffset. For
// dialogs the size covers the header alone, for help tables the whole array.
const RESOURCEENTRY kFileDialogResources[kFileDialogResourceCount] = {
    {RT_DIALOG, FILE_DIALOG, &kDialogEn, sizeof kDialogEn},
    {RT_DIALOG, FILE_DIALOG_GERMAN, &kDialogDe, sizeof kDialogDe},
    {RT_HELPTABLE, HELP_TABLE, kHelpTableEn, sizeof kHelpTableEn},
    {RT_HELPTABLE, HELP_TABLE + kGermanOffset, kHelpTableDe, sizeof kHelpTableDe},
    {RT_HELPSUBTABLE, FILE_DIALOG, kHelpSubEn, sizeof kHelpSubEn},
    {RT_HELPSUBTABLE, FILE_DIALOG_GERMAN, kHelpSubDe, sizeof kHelpSubDe},
};
