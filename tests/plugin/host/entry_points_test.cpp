#include <gtest/gtest.h>
#include <npupp.h>

#include <cstring>

#include "host/BrowserFunctions.h"
#include "host/PluginOperations.h"

extern "C" {
NPError NP_GetEntryPoints(NPPluginFuncs* funcs);
NPError NP_Initialize(NPNetscapeFuncs* browser);
NPError NP_Shutdown(void);
}

namespace {

void dummyUrlNotify(NPP, const char*, NPReason, void*) {}

// The 0xEE fill makes a slot the plug-in writes differ from one it leaves alone. The named fields
// are set after it, because memset would overwrite them.
NPPluginFuncs filledTable(uint16_t size) {
    NPPluginFuncs funcs;
    std::memset(&funcs, 0xEE, sizeof funcs);
    funcs.size = size;
    funcs.version = 0;
    funcs.urlnotify = dummyUrlNotify;
    return funcs;
}

} // namespace

TEST(EntryPoints, MinimumTableSizesNameTheSameSlotsAsOnThePlatform) {
    // 52 and 68 bytes with 4-byte pointers: twelve plug-in slots, sixteen browser slots.
    EXPECT_EQ(NP_MIN_PLUGIN_FUNCS_SIZE, offsetof(NPPluginFuncs, newp) + 12 * sizeof(void*));
    EXPECT_EQ(NP_MIN_BROWSER_FUNCS_SIZE, offsetof(NPNetscapeFuncs, geturl) + 16 * sizeof(void*));
    // Two 16-bit fields precede the pointers, so the sums are 4 + 12 * 4 = 52 and 4 + 16 * 4 = 68.
    // With 8-byte pointers only the offsetof form above holds.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(NP_MIN_PLUGIN_FUNCS_SIZE, 52u);
        EXPECT_EQ(NP_MIN_BROWSER_FUNCS_SIZE, 68u);
    }
}

TEST(EntryPoints, GetEntryPointsRefusesATooSmallTableAndChangesNothing) {
    EXPECT_EQ(NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    NPPluginFuncs funcs = filledTable(static_cast<uint16_t>(NP_MIN_PLUGIN_FUNCS_SIZE - 1));
    NPPluginFuncs before = funcs;
    EXPECT_EQ(NP_GetEntryPoints(&funcs), NPERR_INVALID_FUNCTABLE_ERROR);
    // Comparing the whole table also catches a version or slot written before the size check.
    EXPECT_EQ(std::memcmp(&funcs, &before, sizeof funcs), 0);
}

TEST(EntryPoints, GetEntryPointsFillsTheOperations) {
    NPPluginFuncs funcs = filledTable(static_cast<uint16_t>(NP_MIN_PLUGIN_FUNCS_SIZE));
    NPPluginFuncs before = funcs;
    ASSERT_EQ(NP_GetEntryPoints(&funcs), NPERR_NO_ERROR);
    EXPECT_EQ(funcs.version, 9);
    EXPECT_EQ(funcs.newp, &NPP_New);
    EXPECT_EQ(funcs.destroy, &NPP_Destroy);
    EXPECT_EQ(funcs.setwindow, &NPP_SetWindow);
    EXPECT_EQ(funcs.newstream, &NPP_NewStream);
    EXPECT_EQ(funcs.destroystream, &NPP_DestroyStream);
    EXPECT_EQ(funcs.asfile, &NPP_StreamAsFile);
    EXPECT_EQ(funcs.writeready, &NPP_WriteReady);
    EXPECT_EQ(funcs.write, &NPP_Write);
    EXPECT_EQ(funcs.print, &NPP_Print);
    // The slot held the 0xEE pattern before, so null here means the plug-in stored it explicitly.
    EXPECT_EQ(funcs.event, nullptr);
    // The slots behind event stay as the browser passed them.
    EXPECT_EQ(funcs.urlnotify, &dummyUrlNotify);
    EXPECT_EQ(std::memcmp(&funcs.javaClass, &before.javaClass, sizeof funcs.javaClass), 0);
}

// The last case is wrong in both version and size; its version error proves which check comes
// first.
TEST(EntryPoints, InitializeChecksVersionThenSize) {
    struct Case {
        uint16_t version;
        size_t size;
        NPError expected;
    } cases[] = {
        {0x0100, sizeof(NPNetscapeFuncs), NPERR_INCOMPATIBLE_VERSION_ERROR},
        {0x000B, NP_MIN_BROWSER_FUNCS_SIZE - 1, NPERR_INVALID_FUNCTABLE_ERROR},
        {0x000B, NP_MIN_BROWSER_FUNCS_SIZE, NPERR_NO_ERROR},
        {0x0100, 10, NPERR_INCOMPATIBLE_VERSION_ERROR},
    };
    EXPECT_EQ(NP_Initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    for (const auto& c : cases) {
        NPNetscapeFuncs browser{};
        browser.version = c.version;
        browser.size = static_cast<uint16_t>(c.size);
        EXPECT_EQ(NP_Initialize(&browser), c.expected) << std::hex << c.version << " " << std::dec << c.size;
        // The table is remembered even when refused.
        EXPECT_EQ(browserFunctions(), &browser);
        // The remembered table is local to this pass of the loop, so it must be forgotten before
        // the next one.
        NP_Shutdown();
    }
}

TEST(EntryPoints, VersionReportsPluginAndBrowserNumbers) {
    NPNetscapeFuncs browser{};
    browser.version = 0x000C;
    browser.size = sizeof browser;
    ASSERT_EQ(NP_Initialize(&browser), NPERR_NO_ERROR);
    // Starting at -1 exposes an output that is not written. The browser's 0x000C splits into high
    // byte 0 and low byte 12.
    int pluginMajor = -1, pluginMinor = -1, browserMajor = -1, browserMinor = -1;
    NPN_Version(&pluginMajor, &pluginMinor, &browserMajor, &browserMinor);
    EXPECT_EQ(pluginMajor, 0);
    EXPECT_EQ(pluginMinor, 9);
    EXPECT_EQ(browserMajor, 0);
    EXPECT_EQ(browserMinor, 12);
    EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
    EXPECT_EQ(browserFunctions(), nullptr);
}

TEST(EntryPoints, ShutdownWithoutInitializeSucceeds) {
    EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
}

namespace {
uint32_t lastAllocSize = 0;
void* lastFreed = nullptr;
// Returns a recognisable address, not a usable block; nothing may write to it or release it.
void* testAlloc(uint32_t size) {
    lastAllocSize = size;
    return &lastAllocSize;
}
void testFree(void* p) {
    lastFreed = p;
}
} // namespace

TEST(EntryPoints, MemoryWrappersPassThrough) {
    NPNetscapeFuncs browser{};
    browser.size = sizeof browser;
    browser.memalloc = testAlloc;
    browser.memfree = testFree;
    ASSERT_EQ(NP_Initialize(&browser), NPERR_NO_ERROR);
    EXPECT_EQ(NPN_MemAlloc(123), &lastAllocSize);
    EXPECT_EQ(lastAllocSize, 123u);
    NPN_MemFree(&browser);
    EXPECT_EQ(lastFreed, &browser);
    NP_Shutdown();
}
