// Printing of an embedded instance: the current page scaled into the
// instance's rectangle of the printer presentation space the browser gives.
// A full-page instance is printed by the browser itself.
#include <os2.h>
#include <os2/pmgpi.h>

#include <algorithm>

#include "host/BrowserFunctions.h"
#include "host/PluginInstance.h"
#include "host/PluginOperations.h"
#include "viewer/KezBitmapViewer.h"

namespace {
// Browsers before interface version 0.12 hand over no usable printer space.
constexpr int kFirstPrintingBrowserMinor = 12;
} // namespace

RECTL fitKeepingShape(const RECTL& area, int width, int height) {
    const double areaWidth = area.xRight - area.xLeft;
    const double areaHeight = area.yTop - area.yBottom;
    if (width <= 0 || height <= 0 || areaWidth <= 0 || areaHeight <= 0)
        return area;
    const double scale = std::min(areaWidth / width, areaHeight / height);
    const LONG w = std::max<LONG>(
        1, std::min<LONG>(static_cast<LONG>(width * scale + 0.5), static_cast<LONG>(areaWidth)));
    const LONG h = std::max<LONG>(
        1, std::min<LONG>(static_cast<LONG>(height * scale + 0.5), static_cast<LONG>(areaHeight)));
    RECTL fitted;
    fitted.xLeft = area.xLeft + (static_cast<LONG>(areaWidth) - w) / 2;
    fitted.xRight = fitted.xLeft + w;
    fitted.yBottom = area.yBottom + (static_cast<LONG>(areaHeight) - h) / 2;
    fitted.yTop = fitted.yBottom + h;
    return fitted;
}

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
        // A full-page document printed by the browser gets the printable
        // area; the picture keeps its own shape in it, as large as it fits
        // and centred. An embedded picture fills the box its page gave it.
        if (record->mode == NP_FULL && width > 0 && height > 0)
            rect = fitKeepingShape(rect, width, height);
        double scaleX = width > 0 ? static_cast<double>(rect.xRight - rect.xLeft) / width : 1.0;
        double scaleY = height > 0 ? static_cast<double>(rect.yTop - rect.yBottom) / height : 1.0;
        record->viewer->drawView(hps, rect, scaleX, scaleY, true);
    }
    if (saved != GPI_ERROR)
        GpiRestorePS(hps, -1);
}
