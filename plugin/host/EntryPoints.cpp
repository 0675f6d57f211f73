// The module's three exports: the exchange of function tables with the browser.
#include <npupp.h>

#include "host/BrowserFunctions.h"
#include "host/PluginOperations.h"

namespace {
NPPluginFuncs* gPluginFuncs = nullptr;
}

#define NPKEZ_EXPORT extern "C" __attribute__((visibility("default")))

NPKEZ_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* funcs) {
    // The caller states its table's size; filling a table below the minimum could write past its
    // end, so it is refused untouched.
    if (!funcs || funcs->size < NP_MIN_PLUGIN_FUNCS_SIZE)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    funcs->newp = NPP_New;
    funcs->destroy = NPP_Destroy;
    funcs->setwindow = NPP_SetWindow;
    funcs->newstream = NPP_NewStream;
    funcs->destroystream = NPP_DestroyStream;
    funcs->asfile = NPP_StreamAsFile;
    funcs->writeready = NPP_WriteReady;
    funcs->write = NPP_Write;
    funcs->print = NPP_Print;
    // Null tells the browser that there is no event handler to call.
    funcs->event = nullptr;
    gPluginFuncs = funcs;
    // Major goes in the high byte and minor in the low one, so 1 and 2 would give 0x0102.
    funcs->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    return NPERR_NO_ERROR;
}

NPKEZ_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browser) {
    if (!browser)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // Remembered before any test, also when the table is then refused.
    setBrowserFunctions(browser);
    // Only the major byte decides: 0x00FF passes and 0x0100 is refused, while a newer minor
    // version is accepted.
    if (((browser->version >> 8) & 0xFF) > 0)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    if (browser->size < NP_MIN_BROWSER_FUNCS_SIZE)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    return NPERR_NO_ERROR;
}

// Once the table is forgotten, the NPN_ wrappers other than NPN_Status would go through a null
// pointer, so none may be called until the next NP_Initialize.
NPKEZ_EXPORT NPError NP_Shutdown(void) {
    setBrowserFunctions(nullptr);
    return NPERR_NO_ERROR;
}
