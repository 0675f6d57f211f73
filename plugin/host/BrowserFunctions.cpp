/*
 * Holds one pointer to the browser's function table and forwards each call through the matching
 * entry, passing results back unchanged. The pointer has to be set before these wrappers are used;
 * only NPN_Status copes with its absence.
 */
#include "host/BrowserFunctions.h"

#include <cstddef>

namespace {
NPNetscapeFuncs* gBrowser = nullptr;
}

NPNetscapeFuncs* browserFunctions() {
    return gBrowser;
}

// Stores the pointer, not a copy, so the table must outlive its use here. Null forgets it.
void setBrowserFunctions(NPNetscapeFuncs* funcs) {
    gBrowser = funcs;
}

// The browser packs its version as major in the high byte and minor in the low byte: 0x0102 gives
// 1 and 2. The plug-in's pair comes from the constants it was built with.
void NPN_Version(int* pluginMajor, int* pluginMinor, int* browserMajor, int* browserMinor) {
    *pluginMajor = NP_VERSION_MAJOR;
    *pluginMinor = NP_VERSION_MINOR;
    *browserMajor = (gBrowser->version >> 8) & 0xFF;
    *browserMinor = gBrowser->version & 0xFF;
}

NPError NPN_GetURL(NPP instance, const char* url, const char* window) {
    return gBrowser->geturl(instance, url, window);
}

NPError NPN_PostURL(NPP instance, const char* url, const char* window, uint32_t len, const char* buf,
                    NPBool file) {
    return gBrowser->posturl(instance, url, window, len, buf, file);
}

NPError NPN_RequestRead(NPStream* stream, NPByteRange* rangeList) {
    return gBrowser->requestread(stream, rangeList);
}

NPError NPN_NewStream(NPP instance, NPMIMEType type, const char* window, NPStream** stream) {
    return gBrowser->newstream(instance, type, window, stream);
}

int32_t NPN_Write(NPP instance, NPStream* stream, int32_t len, void* buffer) {
    return gBrowser->write(instance, stream, len, buffer);
}

NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
    return gBrowser->destroystream(instance, stream, reason);
}

// The size test comes before the entry is read, because a shorter table ends ahead of it. If the
// entry lay at offset 40 and took 4 bytes, a size of 44 would include it and 40 would not.
void NPN_Status(NPP instance, const char* message) {
    // The viewer reports its status unasked; a browser without the entry
    // (or a table shorter than it) gets none.
    if (gBrowser && gBrowser->size >= offsetof(NPNetscapeFuncs, status) + sizeof gBrowser->status &&
        gBrowser->status)
        gBrowser->status(instance, message);
}

const char* NPN_UserAgent(NPP instance) {
    return gBrowser->uagent(instance);
}

void* NPN_MemAlloc(uint32_t size) {
    return gBrowser->memalloc(size);
}

// For blocks from the browser's allocator, such as those of NPN_MemAlloc; memory from malloc or
// new does not belong here.
void NPN_MemFree(void* ptr) {
    gBrowser->memfree(ptr);
}

void NPN_ReloadPlugins(NPBool reloadPages) {
    gBrowser->reloadplugins(reloadPages);
}
