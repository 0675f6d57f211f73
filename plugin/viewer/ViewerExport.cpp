// Command 1311: the current page, with every transform applied, written to a
// file in any format the image library writes.
#include <os2/bsedos.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "document/KezDocument.h"
#include "imagelib/KezAccessor.h"
#include "imagelib/KezException.h"
#include "thread/MutexGuard.h"
#include "viewer/KezBitmapViewer.h"
#include "viewer/KezSaveFileDialog.h"
#include "viewer/ViewerTexts.h"

namespace {

constexpr PCSZ kCaption = "KEZ Bitmap Viewer";
// The room the file dialog has for the name and the options, with the
// terminating zero.
constexpr std::size_t kExportNameCapacity = 261;
constexpr std::size_t kExportOptionsCapacity = 501;

// The last part of a path.
const char* fileNamePart(const char* path) {
    if (!path)
        return "";
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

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
    const ViewerTexts& texts = viewerTexts(language_);
    // Nothing exported yet: the document's name with its type's extension,
    // in the folder the dialog starts in.
    const bool offered = exportFileName_.empty();
    if (offered)
        offerExportName();
    {
        KezSaveFileDialog dialog(module_, helpInstance_, language_->fileDialog, &accessor,
                                 resourceTexts_.exportTitle.c_str(), resourceTexts_.allTypes.c_str());
        dialog.setBackground(background_);
        dialog.setNoOptionsText(texts.noOptions);
        dialog.setStartWithAllTypes(offered);
        // The dialog's fields hold a path and an options text of the usual
        // lengths.
        char name[kExportNameCapacity] = {};
        char options[kExportOptionsCapacity] = {};
        std::snprintf(name, sizeof name, "%s", exportFileName_.c_str());
        std::snprintf(options, sizeof options, "%s", exportOptions_.c_str());
        if (!dialog.show(hwnd, name, sizeof name, options, sizeof options)) {
            exportFileName_.clear();
            exportOptions_.clear();
            return;
        }
        exportFileName_ = name;
        exportOptions_ = options;
    }
    if (!confirmOverwrite(hwnd, exportFileName_.c_str(), resourceTexts_.overwriteQuestion.c_str())) {
        setNotice(texts.exportNotWritten, fileNamePart(exportFileName_.c_str()));
        return;
    }
    HPOINTER previous = WinQueryPointer(HWND_DESKTOP);
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    int type = -1;
    if (accessor.Kez_guess_filetype(exportFileName_.c_str(), &type) != 0) {
        WinSetPointer(HWND_DESKTOP, previous);
        setNotice(texts.exportNotWritten, fileNamePart(exportFileName_.c_str()));
        showError(hwnd, resourceTexts_.extensionError.c_str());
        return;
    }
    try {
        document_->exportPage(exportFileName_.c_str(), exportOptions_.c_str(), view_.currentPage);
        setNotice(texts.exported, fileNamePart(exportFileName_.c_str()));
    } catch (const KezException& e) {
        WinSetPointer(HWND_DESKTOP, previous);
        const char* text = accessor.Kez_err(e.code());
        if (!text)
            text = "";
        // The library's text, the file, and what the document or the
        // system said.
        std::string message = std::string(text) + ": " + exportFileName_;
        std::string reason = e.message()[0] ? e.message() : text;
        if (e.message()[0])
            message += std::string("\n") + e.message();
        setNotice(texts.exportFailed, reason.c_str());
        showError(hwnd, message.c_str());
    }
    WinSetPointer(HWND_DESKTOP, previous);
}

void KezBitmapViewer::offerExportName() {
    // The name the page came under (the stream's), else the file's own.
    std::string name = fileName_.empty() ? fileNamePart(document_->fileName()) : fileName_;
    const std::size_t dot = name.rfind('.');
    std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    if (base.empty())
        return;
    // The document's type when its writer takes the page, else PNG.
    std::string extension = "png";
    KezAccessor& accessor = document_->accessor();
    int n = 0;
    if (accessor.Kez_query_n_filetypes(&n) == 0) {
        for (int type = 0; type < n; ++type) {
            KezFileType fileType{};
            if (accessor.Kez_query_filetype(type, &fileType) != 0 || !fileType.short_name ||
                std::strcmp(fileType.short_name, document_->formatShortName()) != 0)
                continue;
            const bool writes = (fileType.flags & (KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 |
                                                   KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32)) != 0;
            if (writes && fileType.extension) {
                std::string word(fileType.extension, std::strcspn(fileType.extension, " "));
                if (!word.empty()) {
                    for (char& c : word)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    extension = word;
                }
            }
            break;
        }
    }
    exportFileName_ = (base + "." + extension).substr(0, kExportNameCapacity - 1);
}

void KezBitmapViewer::setNotice(const char* format, const char* detail) {
    char text[400];
    std::snprintf(text, sizeof text, format, detail ? detail : "");
    {
        MutexGuard guard(mutex_);
        notice_ = text;
    }
    reportStatus(true);
}
