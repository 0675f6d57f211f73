// The plug-in's instance operations: each instance owns a document and a
// viewer, takes its image as a local file and uses the stream's bytes only to
// show the download's progress.
#include "host/PluginInstance.h"

#include <cstdint>
#include <new>
#include <string>

#include "host/BrowserFunctions.h"
#include "host/ModuleInit.h"
#include "host/PluginOperations.h"
#include "imagelib/KezException.h"
#include "resources/MimeRows.h"

namespace {

PluginInstance* recordOf(NPP instance) {
    return static_cast<PluginInstance*>(instance->pdata);
}

// The viewer's status text goes to the browser's status line.
void showStatus(void* context, const char* text) {
    NPN_Status(static_cast<NPP>(context), text);
}

// The last part of a URL or path, without query or fragment.
std::string shortName(const char* url) {
    std::string name = url ? url : "";
    name = name.substr(0, name.find_first_of("?#"));
    auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// What the viewer shows for a file that did not open: the library's text for
// the code when a library call failed (the message only names the step, as
// "Can't read header"), else the exception's own text (a refusal of the
// document's own, such as a memory limit).
std::string failureText(KezDocument& document, const KezException& e) {
    const std::string message = e.message();
    if (!message.empty() && e.kind() != KezErrorKind::Library)
        return message;
    try {
        if (const char* text = document.accessor().Kez_err(e.code()); text && *text)
            return text;
    } catch (...) {
    }
    return !message.empty() ? message : "error " + std::to_string(e.code());
}

// A code with which a reader that took the file for its type said what is
// wrong with it, rather than that the file is not of its type.
bool isClearReason(int code) {
    switch (code) {
    case KEZ_ERR_NOMEM:
    case KEZ_ERR_TRUNCATED:
    case KEZ_ERR_TOOLARGE:
    case KEZ_ERR_CORRUPT:
    case KEZ_ERR_CODEC:
    case KEZ_ERR_TOOMANYPAGES:
        return true;
    default:
        return false;
    }
}

// Which of the two failures of an open by the served type (first) and by
// content (second) the viewer shows: the first when its reader gave a clear
// reason, or when no reader knew the content at all; else the second.
const KezException& reasonToShow(const KezException& first, const KezException& second) {
    if (isClearReason(first.code()) && !isClearReason(second.code()))
        return first;
    if (second.code() == KEZ_ERR_UNSUPPORTED && first.code() != KEZ_ERR_UNSUPPORTED)
        return first;
    return second;
}

// The viewer goes before the document it shows.
void destroyObjects(PluginInstance* record) {
    record->viewer.reset();
    record->document.reset();
}

} // namespace

NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t, char*[], char*[], NPSavedData*) {
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    int mimeIndex = findMimeRow(pluginType);
    if (mimeIndex < 0)
        return NPERR_INVALID_INSTANCE_ERROR;
    void* memory = NPN_MemAlloc(sizeof(PluginInstance));
    instance->pdata = memory;
    if (!memory)
        return NPERR_OUT_OF_MEMORY_ERROR;
    auto* record = new (memory) PluginInstance;
    record->mode = mode;
    record->mimeIndex = mimeIndex;
    try {
        record->document.reset(new (std::nothrow) KezDocument(moduleAccessor()));
        if (!record->document)
            return NPERR_OUT_OF_MEMORY_ERROR;
        record->viewer.reset(
            new (std::nothrow) KezBitmapViewer(moduleHandle(), record->document.get(), modulePreferences()));
        if (!record->viewer) {
            destroyObjects(record);
            return NPERR_OUT_OF_MEMORY_ERROR;
        }
        record->viewer->setStatusSink(showStatus, instance);
    } catch (...) {
        destroyObjects(record);
        return NPERR_OUT_OF_MEMORY_ERROR;
    }
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    PluginInstance* record = recordOf(instance);
    if (!record)
        return NPERR_NO_ERROR;
    destroyObjects(record);
    record->mimeIndex = -1;
    record->bytesReceived = 0;
    record->bytesExpected = 0;
    record->~PluginInstance();
    NPN_MemFree(record);
    instance->pdata = nullptr;
    return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    PluginInstance* record = recordOf(instance);
    if (!window || !record)
        return NPERR_GENERIC_ERROR;
    HWND hwnd = static_cast<HWND>(reinterpret_cast<uintptr_t>(window->window));
    if (record->hwnd != 0 && record->hwnd == hwnd) {
        // A known window was resized: the viewer moves its frame later, on
        // its own window thread.
        if (record->viewer) {
            HWND client = WinWindowFromID(record->viewer->frame(), FID_CLIENT);
            WinPostMsg(client, UM_RESIZEFRAME, MPVOID,
                       MPFROM2SHORT(static_cast<USHORT>(window->width), static_cast<USHORT>(window->height)));
        }
        return NPERR_NO_ERROR;
    }
    record->window = window;
    record->hwnd = hwnd;
    if (record->viewer) {
        record->viewer->setWindow(hwnd, record->mode == NP_FULL);
        if (hwnd)
            WinSetWindowPos(record->viewer->frame(), 0, 0, 0, static_cast<LONG>(window->width),
                            static_cast<LONG>(window->height), SWP_SIZE | SWP_MOVE);
    }
    return NPERR_NO_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream* stream, NPBool, uint16_t* stype) {
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (stype)
        *stype = NP_ASFILE;
    PluginInstance* record = recordOf(instance);
    if (!record)
        return NPERR_NO_ERROR;
    record->bytesReceived = 0;
    // A length beyond the 32-bit signed range counts as the largest one.
    const uint32_t end = stream ? stream->end : 0;
    record->bytesExpected = end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
    if (record->viewer) {
        record->viewer->setFileName(shortName(stream ? stream->url : nullptr).c_str());
        record->viewer->newStream();
        record->viewer->setLoadFailure(KezBitmapViewer::NoFailure);
        record->viewer->setLoadProgress(0, record->bytesExpected);
    }
    return NPERR_NO_ERROR;
}

int32_t NPP_WriteReady(NPP, NPStream*) {
    return 0x0FFFFFFF;
}

int32_t NPP_Write(NPP instance, NPStream*, int32_t, int32_t len, void*) {
    if (!instance)
        return len;
    PluginInstance* record = recordOf(instance);
    if (!record)
        return len;
    // The count saturates rather than wrapping on streams beyond 2 GiB.
    const int64_t received = static_cast<int64_t>(record->bytesReceived) + (len > 0 ? len : 0);
    record->bytesReceived = received > INT32_MAX ? INT32_MAX : static_cast<int32_t>(received);
    if (record->viewer)
        record->viewer->setLoadProgress(record->bytesReceived, record->bytesExpected);
    return len;
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason reason) {
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    PluginInstance* record = recordOf(instance);
    // A stream broken off before its file arrived is a failed download.
    if (record && reason != NPRES_DONE && record->viewer && !record->viewer->hasPages() &&
        record->viewer->loadFailure() == KezBitmapViewer::NoFailure)
        record->viewer->setLoadFailure(KezBitmapViewer::DownloadFailure);
    return NPERR_NO_ERROR;
}

void NPP_StreamAsFile(NPP instance, NPStream*, const char* fname) {
    if (!instance)
        return;
    PluginInstance* record = recordOf(instance);
    if (!record)
        return;
    // A null name is how a browser reports a failed download: nothing opens
    // and the viewer says so.
    if (!fname) {
        if (record->viewer)
            record->viewer->setLoadFailure(KezBitmapViewer::DownloadFailure);
    } else if (record->document) {
        if (record->viewer)
            record->viewer->showFirstPage();
        std::string why;
        try {
            if (record->mimeIndex < 0) {
                record->document->open(fname, nullptr);
            } else {
                try {
                    record->document->open(fname, kMimeRows[record->mimeIndex].formatHint);
                } catch (const KezException& first) {
                    // The content does not match the type it was served as:
                    // let the document identify it. What the served type's
                    // reader found (a file that ends too early, a picture
                    // too large) often says more than the retry's failure.
                    try {
                        record->document->open(fname, nullptr);
                    } catch (const KezException& second) {
                        throw reasonToShow(first, second);
                    }
                }
            }
        } catch (const KezException& e) {
            why = failureText(*record->document, e);
        } catch (const std::bad_alloc&) {
            why = "Out of memory";
        } catch (...) {
            why = "Cannot read file";
        }
        // The document stays without pages; the viewer paints the reason.
        if (record->viewer)
            record->viewer->setLoadFailure(
                why.empty() ? KezBitmapViewer::NoFailure : KezBitmapViewer::FileFailure, why.c_str());
    }
    WinInvalidateRect(record->hwnd, nullptr, TRUE);
}
