// A small plug-in module for testing kezhost: it registers two types, records
// every call the browser makes into the file named by KEZFAKE_LOG, and keeps
// its instance records in the browser's memory as a real plug-in does.
// Switches: KEZFAKE_READY limits what NPP_WriteReady accepts, KEZFAKE_INIT_ERROR
// makes NP_Initialize refuse, KEZFAKE_LEAK keeps instance records allocated.
#include <npupp.h>
#include <os2.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if __has_include(<os2/pmwin.h>)
#include <os2/pmgpi.h>
#include <os2/pmwin.h>
// Defined as 1 or 0 in both branches because the code below tests it with #if. With 0 the plug-in
// still records every call but neither subclasses windows nor draws.
#define FAKE_HAVE_PM 1
#else
#define FAKE_HAVE_PM 0
#endif

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Only the pointer is kept, so the browser's table must stay valid from NP_Initialize until
// NP_Shutdown clears this. fakeNew and fakeDestroy allocate and free through it.
NPNetscapeFuncs* gBrowser = nullptr;

// Declared apart from its definition because GCC does not accept an attribute in this place on a
// definition. With it the compiler checks the arguments against the format.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
    const char* path = std::getenv("KEZFAKE_LOG");
    if (!path)
        return;
    // Opened for appending and closed again on every call, so the lines noted so far are on file
    // even if the process dies in the next call. Each call is one line that starts with its name,
    // which is how the harness splits and filters them.
    std::FILE* log = std::fopen(path, "a");
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
    std::fclose(log);
}

// FNV-1a over the bytes, to compare what was written with the saved file.
struct Hash {
    unsigned long long value = 1469598103934665603ull;
    // The state carries over between calls, so the way the data is cut does not matter: adding
    // "ab" and then "c" gives the same value as adding "abc". The order of the bytes does matter.
    void add(const void* data, size_t size) {
        auto bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 1099511628211ull;
    }
};

struct Record {
    unsigned magic;
    Hash written;
    long bytes;
    void* window; // the handle it painted, once it got one
};
constexpr unsigned kMagic = 0x46414b45;

// Gives the instance's record, or null when there is no instance, nothing is attached or the mark
// at its start differs. The callbacks go through this instead of casting pdata themselves.
Record* record(NPP instance) {
    if (!instance || !instance->pdata)
        return nullptr;
    auto* r = static_cast<Record*>(instance->pdata);
    return r->magic == kMagic ? r : nullptr;
}

NPError fakeNew(NPMIMEType type, NPP instance, uint16_t mode, int16_t argc, char* argn[], char* argv[],
                NPSavedData*) {
    // Collects the attributes as " name=value" pairs for one log line. Each strncat bound is the
    // room left less one for the terminator, so long lists are cut at 1023 characters instead of
    // overrunning the buffer.
    char args[1024] = "";
    for (int i = 0; i < argc; ++i) {
        std::strncat(args, " ", sizeof args - std::strlen(args) - 1);
        std::strncat(args, argn[i], sizeof args - std::strlen(args) - 1);
        std::strncat(args, "=", sizeof args - std::strlen(args) - 1);
        std::strncat(args, argv[i], sizeof args - std::strlen(args) - 1);
    }
    note("NPP_New type=%s mode=%u argc=%d%s", type ? type : "(null)", mode, argc, args);
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    auto* r = static_cast<Record*>(gBrowser->memalloc(sizeof(Record)));
    // Attached before the null check, so a failed allocation leaves pdata null and record() then
    // finds nothing.
    instance->pdata = r;
    if (!r)
        return NPERR_OUT_OF_MEMORY_ERROR;
    *r = Record{kMagic, {}, 0, nullptr};
    // The second type is refused after the record is attached, as the real
    // plug-in does when building its viewer fails.
    if (type && std::strcmp(type, "image/x-fake-refused") == 0)
        return NPERR_OUT_OF_MEMORY_ERROR;
    return NPERR_NO_ERROR;
}

NPError fakeDestroy(NPP instance, NPSavedData**) {
    // Looked up before the block is freed below, since record() reads the mark inside it.
    note("NPP_Destroy record=%s", record(instance) ? "yes" : "no");
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (instance->pdata && !std::getenv("KEZFAKE_LEAK"))
        gBrowser->memfree(instance->pdata);
    // Cleared even when KEZFAKE_LEAK keeps the block allocated, so later calls on this instance
    // find no record.
    instance->pdata = nullptr;
    return NPERR_NO_ERROR;
}

#if FAKE_HAVE_PM
// The instance paints its whole window in one known colour (0x3366CC) and
// notes the keys and clicks it receives, with positions in its own window
// (origin at the bottom left).
constexpr LONG kColour = 0x3366CC;
// The window procedure that paintedProc replaced, shared by all instances. Messages not handled
// there go on to it, or to WinDefWindowProc while it is null.
PFNWP gAreaProc = nullptr;

MRESULT EXPENTRY paintedProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: {
        RECTL update{};
        HPS hps = WinBeginPaint(hwnd, 0, &update);
        // Switches the presentation space to RGB colours; otherwise kColour would be taken as an
        // index into the colour table.
        GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
        RECTL all{};
        WinQueryWindowRect(hwnd, &all);
        WinFillRect(hps, &all, kColour);
        WinEndPaint(hps);
        return 0;
    }
    // Only presses are noted, not releases, but both are answered TRUE, meaning the key was
    // processed.
    case WM_CHAR:
        if (!(SHORT1FROMMP(mp1) & KC_KEYUP))
            note("WM_CHAR flags=%04x char=%u vkey=%u", SHORT1FROMMP(mp1), SHORT1FROMMP(mp2),
                 SHORT2FROMMP(mp2));
        return MRFROMLONG(TRUE);
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
        // The coordinates are 16 bits packed in mp1. The cast to short keeps the sign, so 0xFFFF
        // is noted as -1 and not as 65535.
        note("%s x=%d y=%d", msg == WM_BUTTON1DOWN ? "WM_BUTTON1DOWN" : "WM_BUTTON2DOWN",
             static_cast<short>(SHORT1FROMMP(mp1)), static_cast<short>(SHORT2FROMMP(mp1)));
        return MRFROMLONG(TRUE);
    }
    return gAreaProc ? gAreaProc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}
#endif

NPError fakeSetWindow(NPP instance, NPWindow* window) {
    if (!window)
        return NPERR_GENERIC_ERROR;
    note("NPP_SetWindow window=%p size=%ux%u at=%d,%d", window->window, window->width, window->height,
         static_cast<int>(window->x), static_cast<int>(window->y));
    Record* r = record(instance);
    if (!r)
        return NPERR_GENERIC_ERROR;
#if FAKE_HAVE_PM
    HWND hwnd = static_cast<HWND>(reinterpret_cast<uintptr_t>(window->window));
    if (hwnd && r->window != window->window) {
        PFNWP old = WinSubclassWindow(hwnd, paintedProc);
        if (old != paintedProc)
            gAreaProc = old;
    }
    if (hwnd)
        WinInvalidateRect(hwnd, nullptr, FALSE);
#endif
    r->window = window->window;
    return NPERR_NO_ERROR;
}

NPError fakeNewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool, uint16_t* stype) {
    note("NPP_NewStream type=%s end=%u url=%s", type, stream->end, stream->url);
    Record* r = record(instance);
    if (!r)
        return NPERR_INVALID_INSTANCE_ERROR;
    // Starts the hash and byte count afresh, so fakeAsFile compares the saved file with this
    // stream alone and not with an earlier one of the same instance.
    r->written = Hash{};
    r->bytes = 0;
    *stype = NP_ASFILE;
    return NPERR_NO_ERROR;
}

int32_t fakeWriteReady(NPP, NPStream*) {
    const char* ready = std::getenv("KEZFAKE_READY");
    // Unset, the answer is 0x0FFFFFFF, about 268 million bytes. With KEZFAKE_READY=100 it is 100
    // on every call, and text that is not a number gives 0.
    return ready ? std::atoi(ready) : 0x0FFFFFFF;
}

int32_t fakeWrite(NPP instance, NPStream*, int32_t offset, int32_t len, void* buffer) {
    note("NPP_Write offset=%d len=%d", offset, len);
    if (Record* r = record(instance)) {
        r->written.add(buffer, static_cast<size_t>(len));
        r->bytes += len;
    }
    return len;
}

void fakeAsFile(NPP instance, NPStream*, const char* fname) {
    Record* r = record(instance);
    if (!fname) {
        note("NPP_StreamAsFile path=(null)");
        return;
    }
    // Hashes the saved file in the same way as fakeWrite hashed the stream. If the file holds the
    // written bytes in order, size equals written and both hashes agree, although the block sizes
    // differ.
    Hash file;
    long size = 0;
    if (std::FILE* in = std::fopen(fname, "rb")) {
        unsigned char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            file.add(buffer, got);
            size += static_cast<long>(got);
        }
        std::fclose(in);
    } else {
        // Tells a file that cannot be opened (-1) from an empty one (0).
        size = -1;
    }
    note("NPP_StreamAsFile path=%s size=%ld hash=%016llx written=%ld written_hash=%016llx", fname, size,
         file.value, r ? r->bytes : -1L, r ? r->written.value : 0ull);
}

NPError fakeDestroyStream(NPP, NPStream*, NPReason reason) {
    note("NPP_DestroyStream reason=%d", reason);
    return NPERR_NO_ERROR;
}

// Full page: declines, so that the browser prints it as embedded. Embedded:
// fills its rectangle on the sheet (origin at the top) with its colour.
void fakePrint(NPP, NPPrint* request) {
    if (!request)
        return;
    if (request->mode == NP_FULL) {
        note("NPP_Print mode=full");
        request->print.fullPrint.pluginPrinted = false;
        return;
    }
    const NPWindow& w = request->print.embedPrint.window;
    note("NPP_Print mode=embed x=%d y=%d size=%ux%u", w.x, w.y, w.width, w.height);
#if FAKE_HAVE_PM
    HPS hps = static_cast<HPS>(reinterpret_cast<uintptr_t>(request->print.embedPrint.platformPrint));
    SIZEL page{0, 0};
    GpiQueryPS(hps, &page);
    LONG saved = GpiSavePS(hps);
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
    GpiSetColor(hps, kColour);
    // Turns the rectangle from an origin at the top to the Gpi origin at the bottom. Both corners
    // belong to the box, hence the - 1 in the upper one: with page.cy 1000, y 100 and height 50 it
    // covers rows 850 to 899, which is 50 rows.
    POINTL low{w.x, page.cy - (w.y + static_cast<LONG>(w.height))};
    POINTL high{w.x + static_cast<LONG>(w.width) - 1, page.cy - w.y - 1};
    GpiMove(hps, &low);
    GpiBox(hps, DRO_FILL, &high, 0, 0);
    GpiRestorePS(hps, saved);
#endif
}

// Information resources: version, types, descriptions, extensions, names.
const unsigned char kVersion[] = {1, 0, 0, 0, 0, 0, 0, 0};
// Types, descriptions and extensions are matched by position between the bars, so the three lists
// need the same order. The second type must also stay equal to the string fakeNew compares with.
// The written \0 adds to the literal's own terminator, and sizeof counts both.
const char kTypes[] = "image/x-fake|image/x-fake-refused\0";
const char kDescriptions[] = "Fake image|Refused fake image\0";
const char kExtensions[] = "fake,fak|refused\0";
const char kDescription[] = "A plug-in that records what the browser does.\0";
const char kName[] = "Fake Plugin\0";

const RESOURCEENTRY kEntries[] = {
    {RT_RCDATA, NP_INFO_ProductVersion, kVersion, sizeof kVersion},
    {RT_RCDATA, NP_INFO_MIMEType, kTypes, sizeof kTypes},
    {RT_RCDATA, NP_INFO_FileOpenName, kDescriptions, sizeof kDescriptions},
    {RT_RCDATA, NP_INFO_FileExtents, kExtensions, sizeof kExtensions},
    {RT_RCDATA, NP_INFO_FileDescription, kDescription, sizeof kDescription},
    {RT_RCDATA, NP_INFO_ProductName, kName, sizeof kName},
};

} // namespace

// The extern in EXPORT matters here: a const object at namespace scope would otherwise have
// internal linkage and could not be found by name from outside.
EXPORT const RESOURCEDIRECTORY _Resource_Directory = {sizeof kEntries / sizeof kEntries[0], kEntries};

EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* funcs) {
    note("NP_GetEntryPoints size=%u", funcs ? funcs->size : 0u);
    // The size is checked before the first pointer is stored, because a shorter table would be
    // written past its end.
    if (!funcs || funcs->size < NP_MIN_PLUGIN_FUNCS_SIZE)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    funcs->newp = fakeNew;
    funcs->destroy = fakeDestroy;
    funcs->setwindow = fakeSetWindow;
    funcs->newstream = fakeNewStream;
    funcs->destroystream = fakeDestroyStream;
    funcs->asfile = fakeAsFile;
    funcs->writeready = fakeWriteReady;
    funcs->write = fakeWrite;
    funcs->print = fakePrint;
    // No event handler is offered; keys and clicks reach the instance through its window
    // procedure.
    funcs->event = nullptr;
    funcs->version = NP_VERSION_MINOR;
    return NPERR_NO_ERROR;
}

EXPORT NPError NP_Initialize(NPNetscapeFuncs* browser) {
    // The version holds the major number in the high byte and the minor in the low one, so 0x0013
    // is noted as 0.19. Every field is guarded, so a null table is noted too.
    note("NP_Initialize version=%u.%u size=%u memalloc=%s", browser ? (browser->version >> 8) & 0xFF : 0u,
         browser ? browser->version & 0xFF : 0u, browser ? browser->size : 0u,
         browser && browser->memalloc && browser->memfree ? "yes" : "no");
    gBrowser = browser;
    // When set, the switch decides the result alone and the size check below is not reached; a
    // value of 0 therefore reports success.
    if (const char* refuse = std::getenv("KEZFAKE_INIT_ERROR"))
        return static_cast<NPError>(std::atoi(refuse));
    return browser && browser->size >= NP_MIN_BROWSER_FUNCS_SIZE ? NPERR_NO_ERROR
                                                                 : NPERR_INVALID_FUNCTABLE_ERROR;
}

EXPORT NPError NP_Shutdown(void) {
    note("NP_Shutdown");
    gBrowser = nullptr;
    return NPERR_NO_ERROR;
}
