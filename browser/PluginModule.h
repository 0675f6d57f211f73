// The browser's side of one loaded plug-in module: the module handle, its
// information resources, the two function tables and the start and stop
// calls. Instances and streams live in PluginInstance.
#pragma once

#include <npupp.h>
#include <os2.h>

#include <functional>
#include <string>

#include "PluginInfo.h"

// The interface version this browser announces: 0.12, new enough for plug-ins
// that check for print support (minor above 11).
constexpr uint16_t kBrowserVersionMinor = 12;

class PluginModule {
public:
    PluginModule() = default;
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    // Calls NP_Shutdown (when started) and frees the module.
    ~PluginModule();

    // Loads the module file and reads its information resources; false with
    // a readable error when either fails.
    bool load(const std::string& path, std::string* error);
    // NP_GetEntryPoints and NP_Initialize; false with an error when an export
    // is missing or the plug-in refuses a table.
    bool start(std::string* error);
    // NP_Shutdown (once) and DosFreeModule. Every instance must be gone.
    void unload();

    const PluginInfo& info() const { return info_; }
    NPPluginFuncs& functions() { return pluginFuncs_; }
    bool started() const { return started_; }

    // The browser table handed to plug-ins; its allocator counts blocks so
    // that a leak of instance records shows.
    static NPNetscapeFuncs* browserFunctions();
    static long outstandingAllocations();
    // Receives NPN_Status (on the thread the plug-in calls from); an empty
    // function drops it.
    static void setStatusHandler(std::function<void(NPP, const char*)> handler);

private:
    HMODULE module_ = 0;
    PluginInfo info_;
    NPPluginFuncs pluginFuncs_{};
    bool started_ = false;
};

// Where the plug-in module is looked for: --plugin-dir, else
// KEZHOST_PLUGIN_PATH, else the folder of the program itself (the build's
// output folder). Returns the full path of npkez.so.
std::string pluginModulePath(const std::string& optionDir, const char* argv0);
