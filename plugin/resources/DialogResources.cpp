// Dialog templates 701 (image information) and 702 (preferences) and their
// German twins 1001 and 1002. Positions and sizes are dialog units of the
// 9.WarpSans font, y growing upwards from the dialog's bottom edge.
#include "resources/DialogResources.h"

#include <os2/pmctl.h>
#include <os2/pmgpi.h>
#include <os2/pmwin.h>
#include <os2/restypes.h>

#include <cstddef>

#include "resources/ViewerResourceIds.h"

namespace {

using namespace viewer_ids;

// Builds four Presentation Manager dialog templates at compile time and publishes them through one
// table of resource entries. The two item macros hold the layout, and each is expanded with an
// English and a German text set, so the twins share ids, styles and positions and differ in
// wording alone. control() fills one item, dialog() wraps an item array in a frame with its count,
// and the table at the end stores the addresses of the results. Nothing is copied on the way:
// templates point to arrays and arrays point to literals, so each of them has to be a constant
// with static storage.
constexpr PCSZ kFont = "9.WarpSans";
constexpr PCSZ kTitle = "KEZ Bitmap Viewer";
constexpr ULONG kFrameStyle = WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER;
constexpr ULONG kFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;

constexpr ULONG kLabel = SS_TEXT | DT_RIGHT | WS_VISIBLE;
constexpr ULONG kValue = SS_TEXT | DT_LEFT | WS_VISIBLE;
constexpr ULONG kGroupBox = SS_GROUPBOX | WS_VISIBLE;
constexpr ULONG kDefaultButton = BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_GROUP | WS_VISIBLE;
constexpr ULONG kButton = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE;
constexpr ULONG kCheckBox = BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP | WS_VISIBLE;
// The height of a combo box includes its dropped list. The one at y 0 with height 55 therefore
// shows its closed field at the top, near y 55, level with the label at 45 to 53.
constexpr ULONG kFilterCombo = CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP | WS_VISIBLE;
// The style limits typing to digits but sets no range; limits and start value have to be sent to
// the control at run time.
constexpr ULONG kPagesSpin =
    SPBS_MASTER | SPBS_NUMERICONLY | SPBS_JUSTRIGHT | WS_TABSTOP | WS_GROUP | WS_VISIBLE;

constexpr DLGITEMTEMPLATE control(PCSZ cls, PCSZ text, ULONG style, USHORT id, SHORT x, SHORT y, SHORT cx,
                                  SHORT cy) {
    return {cls, text, style, id, x, y, cx, cy, kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr};
}

// Taking the array by reference lets N be deduced, so the item count in the template follows the
// list when a control is added or removed.
template <std::size_t N> constexpr DLGTEMPLATE dialog(SHORT cx, SHORT cy, const DLGITEMTEMPLATE (&items)[N]) {
    return {kTitle, kFrameStyle, kFrameFlags, 0, 0, cx, cy, kFont, static_cast<ULONG>(N), items};
}

// The texts that differ between the languages.
struct InfoTexts {
    // Filled by position, so a new member must go in at the same place in both language constants.
    PCSZ group, format, width, height, bits, pages;
};
struct PreferencesTexts {
    PCSZ group, filter, fit, pages, pagesUnit, center, cancel;
};

// The value fields 1360 to 1364 start empty: the dialog procedure fills them
// before the dialog is shown. 1365, the last row, says when the picture is
// damaged and stays empty otherwise.
#define KEZ_INFO_ITEMS(t)                                                                                    \
    {                                                                                                        \
        control(WC_STATIC, t.group, kGroupBox, 212, 2, 21, 182, 64),                                         \
            control(WC_STATIC, t.format, kLabel, 201, 6, 65, 24, 8),                                         \
            control(WC_STATIC, t.width, kLabel, 202, 6, 57, 24, 8),                                          \
            control(WC_STATIC, t.height, kLabel, 203, 6, 49, 24, 8),                                         \
            control(WC_STATIC, t.bits, kLabel, 204, 6, 41, 24, 8),                                           \
            control(WC_STATIC, t.pages, kLabel, 209, 6, 33, 24, 8),                                          \
            control(WC_STATIC, "", kValue, 1360, 35, 65, 148, 8),                                            \
            control(WC_STATIC, "", kValue, 1361, 35, 57, 148, 8),                                            \
            control(WC_STATIC, "", kValue, 1362, 35, 49, 148, 8),                                            \
            control(WC_STATIC, "", kValue, 1363, 35, 41, 148, 8),                                            \
            control(WC_STATIC, "", kValue, 1364, 35, 33, 148, 8),                                            \
            control(WC_STATIC, "", kValue, 1365, 6, 24, 177, 8),                                             \
            control(WC_BUTTON, "~OK", kDefaultButton, DID_OK, 67, 3, 52, 14),                                \
    }

// Rows from the top: the filter, the full-page start (1372), the pages
// rendered ahead, and the check box for centring small pages (1373). The
// filter's list drops over the rows below it. The controls follow the rows,
// so that Tab goes down the dialog as a person reads it.
#define KEZ_PREFERENCES_ITEMS(t)                                                                             \
    {                                                                                                        \
        control(WC_STATIC, t.group, kGroupBox, 308, 3, 22, 149, 71),                                         \
            control(WC_STATIC, t.filter, kLabel, 302, 8, 73, 60, 8),                                         \
            control(WC_COMBOBOX, "", kFilterCombo, 1370, 75, 28, 71, 55),                                    \
            control(WC_STATIC, t.fit, kLabel, 303, 8, 59, 60, 8),                                            \
            control(WC_COMBOBOX, "", kFilterCombo, 1372, 75, 29, 71, 40),                                    \
            control(WC_STATIC, t.pages, kLabel, 304, 8, 45, 60, 8),                                          \
            control(WC_SPINBUTTON, "", kPagesSpin, 1371, 75, 45, 31, 12),                                    \
            control(WC_STATIC, t.pagesUnit, kValue, 307, 111, 44, 30, 8),                                    \
            control(WC_BUTTON, t.center, kCheckBox, 1373, 8, 28, 140, 10),                                   \
            control(WC_BUTTON, "~OK", kDefaultButton, DID_OK, 5, 3, 40, 14),                                 \
            control(WC_BUTTON, t.cancel, kButton, DID_CANCEL, 48, 3, 40, 14),                                \
    }

constexpr InfoTexts kInfoEn = {"Image Information", "Format:", "Width:", "Height:", "Bits:", "Pages:"};
constexpr InfoTexts kInfoDe = {"Bildinformation", "Format:", "Breite:", "Höhe:", "Bits:", "Seiten:"};
constexpr PreferencesTexts kPreferencesEn = {
    "Options",         "Zoom Algorithm:", "Full page view:",
    "Prefetch Pages:", "Pages",           "~Center pages smaller than the window",
    "Cancel"};
constexpr PreferencesTexts kPreferencesDe = {"Optionen",
                                             "Zoom-Algorithmus:",
                                             "Ganzseitige Ansicht:",
                                             "Seiten Vorausladen:",
                                             "Seiten",
                                             "Kleine Seiten im Fenster ~zentrieren",
                                             "Abbruch"};

// The expansions give 12 items for the information dialog and 8 for the preferences, in either
// language.
constexpr DLGITEMTEMPLATE kInfoItemsEn[] = KEZ_INFO_ITEMS(kInfoEn);
constexpr DLGITEMTEMPLATE kInfoItemsDe[] = KEZ_INFO_ITEMS(kInfoDe);
constexpr DLGITEMTEMPLATE kPreferencesItemsEn[] = KEZ_PREFERENCES_ITEMS(kPreferencesEn);
constexpr DLGITEMTEMPLATE kPreferencesItemsDe[] = KEZ_PREFERENCES_ITEMS(kPreferencesDe);

#undef KEZ_INFO_ITEMS
#undef KEZ_PREFERENCES_ITEMS

constexpr DLGTEMPLATE kDialog701 = dialog(186, 89, kInfoItemsEn);
constexpr DLGTEMPLATE kDialog1001 = dialog(186, 89, kInfoItemsDe);
constexpr DLGTEMPLATE kDialog702 = dialog(155, 97, kPreferencesItemsEn);
constexpr DLGTEMPLATE kDialog1002 = dialog(155, 97, kPreferencesItemsDe);

// Covers the template header alone, because the items are reached through its pointer; the size is
// thus the same for all four.
constexpr ULONG kDialogSize = sizeof(DLGTEMPLATE);

} // namespace

// A German id is the English one plus kGermanOffset, for example 701 and 1001. Surplus rows fail
// to compile, while missing ones would leave zeroed entries, so change kDialogResourceCount
// together with the list.
const RESOURCEENTRY kDialogResources[kDialogResourceCount] = {
    {RT_DIALOG, IMAGE_INFO_DIALOG, &kDialog701, kDialogSize},
    {RT_DIALOG, PREFERENCES_DIALOG, &kDialog702, kDialogSize},
    {RT_DIALOG, IMAGE_INFO_DIALOG + kGermanOffset, &kDialog1001, kDialogSize},
    {RT_DIALOG, PREFERENCES_DIALOG + kGermanOffset, &kDialog1002, kDialogSize},
};
