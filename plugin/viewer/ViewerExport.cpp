// Command 1311: the current page, with every transform applied, written to a
// file in any format the image library writes.
#include <os2/bsedos.h>

#include <cstdio>
#include <cstring>

#include "KezAccessor.h"
#include "KezBitmapViewer.h"
#include "KezDocument.h"
#include "KezException.h"
#include "KezSaveFileDialog.h"

namespace {

constexpr PCSZ kCaption = "KEZ Bitmap Viewer";

void showError(HWND hwnd, const char* text) {
    WinMessageBox(HWND_DESKTOP, hwnd, text, kCaption, 0, MB_OK | MB_ERROR | MB_MOVEABLE);
}

} // namespace

bool KezBitmapViewer::confirmOverwrite(HWND hwnd, const char* fileName, const char* question) {
    FILESTATUS3 status{};
    if (DosQueryPathInfo(fileName, FIL_STANDARD, &status, sizeof status) != NO_ERROR)
        return true;
    return WinMessageBox(HWND_DESKTOP, hwnd, question, kCaption, 0,
                         MB_YESNO | MB_QUERY | MB_DEFBUTTON2 | MB_MOVEABLE) == MBID_YES;
}

void KezBitmapViewer::exportPageFlow(HWND hwnd) {
    // Runs on the window thread without the viewer's lock: the document's
    // own lock keeps the write apart from a paint job drawing the page.
    if (!document_)
        return;
    // The frame shown when the command came is the one exported.
    pausePlayback();
    KezAccessor& accessor = document_->accessor();
    {
        KezSaveFileDialog dialog(module_, helpInstance_, language_->fileDialog, &accessor, exportTitle_,
                                 allTypesText_);
        if (!dialog.show(hwnd, exportFileName_, sizeof exportFileName_, exportOptions_,
                         sizeof exportOptions_)) {
            std::memset(exportFileName_, 0, sizeof exportFileName_);
            std::memset(exportOptions_, 0, sizeof exportOptions_);
            return;
        }
    }
    if (!confirmOverwrite(hwnd, exportFileName_, overwriteQuestion_))
        return;
    HPOINTER previous = WinQueryPointer(HWND_DESKTOP);
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    int type = -1;
    if (accessor.Kez_guess_filetype(exportFileName_, &type) != 0) {
        WinSetPointer(HWND_DESKTOP, previous);
        showError(hwnd, extensionErrorText_);
        return;
    }
    try {
        document_->exportPage(exportFileName_, exportOptions_, currentPage_);
    } catch (const KezException& e) {
        WinSetPointer(HWND_DESKTOP, previous);
        const char* text = accessor.Kez_err(e.code());
        if (!text)
            text = "";
        if (e.message()[0]) {
            char combined[1024];
            std::snprintf(combined, sizeof combined, "%s:\n%s", text, e.message());
            showError(hwnd, combined);
        } else {
            showError(hwnd, text);
        }
    }
    WinSetPointer(HWND_DESKTOP, previous);
}
