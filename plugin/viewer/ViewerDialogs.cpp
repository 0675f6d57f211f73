#include "viewer/ViewerDialogs.h"

#include <os2/pmctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/ConfigHandler.h"
#include "config/Preferences.h"
#include "document/KezDocument.h"
#include "imagelib/KezAccessor.h"
#include "imagelib/KezException.h"
#include "render/ResampleFilters.h"
#include "viewer/KezBitmapViewer.h"
#include "viewer/ViewerTexts.h"

namespace {

constexpr USHORT kFormatField = 1360;
constexpr USHORT kWidthField = 1361;
constexpr USHORT kHeightField = 1362;
constexpr USHORT kBitsField = 1363;
constexpr USHORT kPagesField = 1364;
constexpr USHORT kFilterCombo = 1370;
constexpr USHORT kPagesSpin = 1371;
constexpr USHORT kFitCombo = 1372;
constexpr USHORT kCenterBox = 1373;
constexpr USHORT kDamageField = 1365;

// The dialog's window word that holds the viewer.
constexpr LONG kViewerWord = 0;

// Valid for WM_INITDLG alone, where mp2 is the creation parameter; other messages put something
// else there.
KezBitmapViewer* viewerOf(MPARAM mp2) {
    return static_cast<KezBitmapViewer*>(PVOIDFROMMP(mp2));
}

// Centres the dialog (a child of the desktop) over the viewer frame, both in
// desktop coordinates, and keeps it wholly on the desktop: an embedded frame
// lies anywhere on the page, a full-page one fills the browser's window.
void centre(HWND dialog, KezBitmapViewer& viewer) {
    RECTL frame{};
    WinQueryWindowRect(viewer.frame(), &frame);
    // The rectangle is mapped as two points, its lower left and upper right corners.
    WinMapWindowPoints(viewer.frame(), HWND_DESKTOP, reinterpret_cast<PPOINTL>(&frame), 2);
    SWP swp{};
    WinQueryWindowPos(dialog, &swp);
    LONG x = frame.xLeft + (frame.xRight - frame.xLeft - swp.cx) / 2;
    LONG y = frame.yBottom + (frame.yTop - frame.yBottom - swp.cy) / 2;
    LONG desktopWidth = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    LONG desktopHeight = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    // The lower bound is applied last, so a dialog wider than the desktop starts at 0 and loses
    // its right side. Otherwise a frame from 100 to 500 and a dialog 300 wide give x = 150.
    x = std::max<LONG>(0, std::min<LONG>(x, desktopWidth - swp.cx));
    y = std::max<LONG>(0, std::min<LONG>(y, desktopHeight - swp.cy));
    WinSetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_MOVE);
}

void setNumber(HWND dialog, USHORT id, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    WinSetDlgItemText(dialog, id, text);
}

// The index found is also the row in the filter list, as initPreferences inserts the names in
// table order. An id that is not in the table gives -1.
int rowOfFilter(int id) {
    for (int row = 0; row < scalerCount; ++row)
        if (scalerNames[row].id == id)
            return row;
    return -1;
}

void initPreferences(HWND dialog, KezBitmapViewer& viewer) {
    WinSetWindowPtr(dialog, kViewerWord, &viewer);
    for (int row = 0; row < scalerCount; ++row) {
        // The first two names are the viewer's translated strings.
        const char* name = row == 0   ? viewer.text(ResourceText::SimpleName)
                           : row == 1 ? viewer.text(ResourceText::NearestNeighborName)
                                      : scalerNames[row].displayName;
        WinSendDlgItemMsg(dialog, kFilterCombo, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(name));
    }
    int row = rowOfFilter(viewer.scaler());
    if (row >= 0 &&
        !WinSendDlgItemMsg(dialog, kFilterCombo, LM_SELECTITEM, MPFROMSHORT(row), MPFROMSHORT(TRUE)))
        WinSendDlgItemMsg(dialog, kFilterCombo, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
    WinSendDlgItemMsg(dialog, kPagesSpin, SPBM_SETLIMITS, MPFROMLONG(999), MPFROMLONG(0));
    WinSendDlgItemMsg(dialog, kPagesSpin, SPBM_SETCURRENTVALUE, MPFROMLONG(viewer.backgroundRenderPages()),
                      MPVOID);
    const ViewerTexts& texts = viewerTexts(&viewer.language());
    for (const char* name : texts.fitNames)
        WinSendDlgItemMsg(dialog, kFitCombo, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(name));
    WinSendDlgItemMsg(dialog, kFitCombo, LM_SELECTITEM, MPFROMSHORT(viewer.fullPageFit()), MPFROMSHORT(TRUE));
    WinSendDlgItemMsg(dialog, kCenterBox, BM_SETCHECK, MPFROMSHORT(viewer.centerPages() ? 1 : 0), MPVOID);
    centre(dialog, viewer);
}

// Writes the viewer's filter, background page count, fit and centring to the
// preferences where they differ from what the file holds (or, for a key the
// file lacks, from the default the viewer used); saves only when something
// was set. A key the file lacks is appended by the save's merge.
void updatePreferences(HWND dialog, KezBitmapViewer& viewer) {
    ConfigHandler* preferences = viewer.preferences();
    if (!preferences)
        return;
    Preferences chosen;
    chosen.scaler = viewer.scaler();
    chosen.backgroundRenderPages = viewer.backgroundRenderPages();
    chosen.fit = static_cast<StartFit>(viewer.fullPageFit());
    chosen.center = viewer.centerPages();
    const PreferencesUpdate update = storePreferences(*preferences, chosen);
    if (!update.changed)
        return;
    const bool failed = update.failed;
    // A key that could not be set in memory fails the save as a whole.
    if (!failed && preferences->save())
        return;
    // The file and the system's reason.
    const int error = failed ? ENOMEM : preferences->lastSaveError();
    std::string message;
    if (const char* file = preferences->getFileName()) {
        message = std::string("Could not save preferences to file:\n") + file;
        if (error != 0)
            message += std::string("\n") + std::strerror(error);
    } else {
        message = "Could not save preferences to file.";
    }
    WinMessageBox(HWND_DESKTOP, dialog, message.c_str(), kViewerCaption, 0, MB_OK | MB_ERROR | MB_MOVEABLE);
}

void acceptPreferences(HWND dialog) {
    auto* viewer = static_cast<KezBitmapViewer*>(WinQueryWindowPtr(dialog, kViewerWord));
    if (viewer) {
        LONG pages = 0;
        if (WinSendDlgItemMsg(dialog, kPagesSpin, SPBM_QUERYVALUE, MPFROMP(&pages),
                              MPFROM2SHORT(0, SPBQ_UPDATEIFVALID)))
            viewer->setBackgroundRenderPages(static_cast<int>(pages));
        SHORT selected = SHORT1FROMMR(
            WinSendDlgItemMsg(dialog, kFilterCombo, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
        if (selected != LIT_NONE && selected >= 0 && selected < scalerCount)
            viewer->setScaler(scalerNames[selected].id);
        SHORT fit = SHORT1FROMMR(
            WinSendDlgItemMsg(dialog, kFitCombo, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
        if (fit >= FIT_ACTUAL_SIZE && fit <= FIT_WIDTH)
            viewer->setFullPageFit(fit);
        viewer->setCenterPages(
            SHORT1FROMMR(WinSendDlgItemMsg(dialog, kCenterBox, BM_QUERYCHECK, MPVOID, MPVOID)) != 0);
        updatePreferences(dialog, *viewer);
    }
    WinDismissDlg(dialog, DID_OK);
}

} // namespace

MRESULT EXPENTRY imageInfoDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: {
        KezBitmapViewer* viewer = viewerOf(mp2);
        if (!viewer)
            return MRFROMLONG(0);
        WinSetDlgItemText(hwnd, kFormatField, viewer->formatDescription());
        if (viewer->hasPages()) {
            int width = 0, height = 0, bits = 0;
            viewer->pageInfo(&width, &height, &bits);
            setNumber(hwnd, kWidthField, width);
            setNumber(hwnd, kHeightField, height);
            setNumber(hwnd, kBitsField, bits);
            setNumber(hwnd, kPagesField, viewer->pageCount());
            WinSetDlgItemText(hwnd, kDamageField,
                              viewer->isCurrentPageDamaged() ? viewerTexts(&viewer->language()).damagedInfo
                                                             : "");
        } else {
            for (USHORT id : {kWidthField, kHeightField, kBitsField, kPagesField})
                WinSetDlgItemText(hwnd, id, "-");
        }
        centre(hwnd, *viewer);
        return MRFROMLONG(0);
    }
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK) {
            WinDismissDlg(hwnd, DID_OK);
            return MRFROMLONG(0);
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY preferencesDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        if (KezBitmapViewer* viewer = viewerOf(mp2))
            initPreferences(hwnd, *viewer);
        return MRFROMLONG(0);
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_CANCEL:
            WinDismissDlg(hwnd, DID_CANCEL);
            return MRFROMLONG(0);
        case DID_OK:
            acceptPreferences(hwnd);
            return MRFROMLONG(0);
        default:
            break;
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

std::string aboutText(int libraryVersion, const char* secondLine) {
    static const char kFormat[] = "KEZ plugin (version %d.%d), using KEZ.DLL %d.%d";
    // Sized for the numbers actually printed, so that no version overruns it.
    int length = std::snprintf(nullptr, 0, kFormat, 1, 45, libraryVersion / 100, libraryVersion % 100);
    if (length < 0)
        return {};
    std::vector<char> first(static_cast<size_t>(length) + 1);
    std::snprintf(first.data(), first.size(), kFormat, 1, 45, libraryVersion / 100, libraryVersion % 100);
    return std::string(first.data()) + "\n" + secondLine;
}

void showAboutBox(KezBitmapViewer& viewer) {
    int version = 0;
    if (KezDocument* document = viewer.document()) {
        try {
            version = document->accessor().Kez_version();
        } catch (const KezException&) {
            version = 0;
        }
    }
    std::string text;
    try {
        text = aboutText(version, viewerTexts(&viewer.language()).aboutLine);
    } catch (const std::bad_alloc&) {
        return; // no memory for the text: nothing is shown
    }
    if (text.empty())
        return;
    WinMessageBox(HWND_DESKTOP, viewer.client(), text.c_str(), kViewerCaption, 0,
                  MB_OK | MB_INFORMATION | MB_MOVEABLE);
}
