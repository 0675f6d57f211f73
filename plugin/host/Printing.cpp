// Printing of an embedded instance: the current page scaled into the
// instance's rectangle of the printer presentation space the browser gives.
// A full-page instance is printed by the browser itself.
#include <os2.h>
#include <os2/pmgpi.h>

#include "BrowserFunctions.h"
#include "KezBitmapViewer.h"
#include "PluginInstance.h"
#include "PluginOperations.h"

namespace {
// Browsers before interface version 0.12 hand over no usable printer space.
constexpr int kFirstPrintingBrowserMinor = 12;
} // namespace

void NPP_Print(NPP instance, NPPrint* print) {
    if (!instance || !print)
        return;
    if (print->mode == NP_FULL) {
        print->print.fullPrint.pluginPrinted = false;
        return;
    }
    auto* record = static_cast<PluginInstance*>(instance->pdata);
    HPS hps = static_cast<HPS>(reinterpret_cast<uintptr_t>(print->print.embedPrint.platformPrint));
    LONG saved = GpiSavePS(hps);
    int pluginMajor = 0, pluginMinor = 0, browserMajor = 0, browserMinor = 0;
    NPN_Version(&pluginMajor, &pluginMinor, &browserMajor, &browserMinor);
    if (browserMinor >= kFirstPrintingBrowserMinor && record && record->viewer) {
        SIZEL page{0, 0};
        GpiQueryPS(hps, &page);
        // The browser counts y from the top of the printed page, the
        // presentation space from its bottom.
        const NPWindow& window = print->print.embedPrint.window;
        RECTL rect;
        rect.xLeft = window.x;
        rect.xRight = window.x + static_cast<LONG>(window.width);
        rect.yBottom = page.cy - (window.y + static_cast<LONG>(window.height));
        rect.yTop = rect.yBottom + static_cast<LONG>(window.height);
        int width = 0, height = 0, bits = 0;
        record->viewer->pageInfo(&width, &height, &bits);
        double scaleX = width > 0 ? static_cast<double>(rect.xRight - rect.xLeft) / width : 1.0;
        double scaleY = height > 0 ? static_cast<double>(rect.yTop - rect.yBottom) / height : 1.0;
        record->viewer->drawView(hps, rect, scaleX, scaleY);
    }
    if (saved != GPI_ERROR)
        GpiRestorePS(hps, -1);
}
