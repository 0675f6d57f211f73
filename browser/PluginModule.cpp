/*
 * Loads a plug-in module, exchanges function tables with it and shuts it down again. load must
 * succeed before start: it sets the module handle that start uses to look up the exports. start
 * first has the plug-in fill its own table, then hands over gBrowser, through which the plug-in
 * calls back into the functions here. unload undoes whatever was reached, guided by started_ and
 * module_. The browser table, the allocation count and the status handler belong to the process
 * and are shared by all PluginModule objects.
 */
#include "PluginModule.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// An export found by name, as the function type it has.
template <typename F> F as(PFN function) {
    // Nothing checks the cast: the caller must name the type the export really has. The step
    // through void (*)() avoids compiler warnings about casts between unlike function types.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(function));
}

// Blocks handed out by memAlloc and not yet given back to memFree; atomic, so calls from several
// threads do not lose a count.
std::atomic<long> gAllocations{0};

void* memAlloc(uint32_t size) {
    // A request for 0 bytes still gets a block, so null means only that memory ran out.
    void* block = std::malloc(size ? size : 1);
    if (block)
        ++gAllocations;
    return block;
}

void memFree(void* block) {
    // Null was never counted by memAlloc, so it must not lower the count.
    if (!block)
        return;
    --gAllocations;
    std::free(block);
}

uint32_t memFlush(uint32_t) {
    // Zero tells the plug-in that no memory was released.
    return 0;
}

// URL requests and plug-in made streams are not offered: this browser only
// delivers local files.
NPError getUrl(NPP, const char*, const char*) {
    return NPERR_GENERIC_ERROR;
}
NPError postUrl(NPP, const char*, const char*, uint32_t, const char*, NPBool) {
    return NPERR_GENERIC_ERROR;
}
NPError requestRead(NPStream*, NPByteRange*) {
    return NPERR_STREAM_NOT_SEEKABLE;
}
NPError newStream(NPP, NPMIMEType, const char*, NPStream**) {
    return NPERR_GENERIC_ERROR;
}
int32_t write(NPP, NPStream*, int32_t, void*) {
    // A negative count reports an error; 0 would mean that no bytes were taken.
    return -1;
}
NPError destroyStream(NPP, NPStream*, NPReason) {
    return NPERR_GENERIC_ERROR;
}
std::function<void(NPP, const char*)> gStatus;

void status(NPP instance, const char* message) {
    if (gStatus)
        gStatus(instance, message ? message : "");
}
const char* userAgent(NPP) {
    return "kezhost/1.0";
}
void reloadPlugins(NPBool) {}
void* getJavaEnv() {
    return nullptr;
}
void* getJavaPeer(NPP) {
    return nullptr;
}
NPError getUrlNotify(NPP, const char*, const char*, void*) {
    return NPERR_GENERIC_ERROR;
}
NPError postUrlNotify(NPP, const char*, const char*, uint32_t, const char*, NPBool, void*) {
    return NPERR_GENERIC_ERROR;
}

// The entries are filled by position and must keep the order of NPNetscapeFuncs. The version holds
// the major number in the high byte and the minor in the low one, so 0.12 is 12.
NPNetscapeFuncs gBrowser = {
    sizeof(NPNetscapeFuncs),
    static_cast<uint16_t>(NP_VERSION_MAJOR << 8 | kBrowserVersionMinor),
    getUrl,
    postUrl,
    requestRead,
    newStream,
    write,
    destroyStream,
    status,
    userAgent,
    memAlloc,
    memFree,
    memFlush,
    reloadPlugins,
    getJavaEnv,
    getJavaPeer,
    getUrlNotify,
    postUrlNotify,
};

} // namespace

// Replaces the handler for every loaded plug-in, not just for one module.
void PluginModule::setStatusHandler(std::function<void(NPP, const char*)> handler) {
    gStatus = std::move(handler);
}

NPNetscapeFuncs* PluginModule::browserFunctions() {
    return &gBrowser;
}

long PluginModule::outstandingAllocations() {
    return gAllocations.load();
}

PluginModule::~PluginModule() {
    unload();
}

bool PluginModule::load(const std::string& path, std::string* error) {
    char failName[260] = "";
    APIRET rc = DosLoadModule(failName, sizeof failName - 1, path.c_str(), &module_);
    if (rc != NO_ERROR) {
        // Keeps unload from freeing a handle that was never obtained.
        module_ = 0;
        *error = "cannot load the plug-in " + path + " (error " + std::to_string(rc) + ")";
        return false;
    }
    std::string why;
    if (!readPluginInfo(module_, &info_, &why)) {
        *error = path + ": " + why;
        // started_ is still false here, so this frees the module without calling NP_Shutdown.
        unload();
        return false;
    }
    return true;
}

bool PluginModule::start(std::string* error) {
    PFN getEntryPoints = nullptr, initialize = nullptr;
    if (DosQueryProcAddr(module_, 0, "NP_GetEntryPoints", &getEntryPoints) != NO_ERROR ||
        DosQueryProcAddr(module_, 0, "NP_Initialize", &initialize) != NO_ERROR) {
        *error = "the plug-in does not export NP_GetEntryPoints and NP_Initialize";
        return false;
    }
    // Zeroed first, so that an operation the plug-in leaves out stays null and is caught by the
    // check at the end.
    std::memset(&pluginFuncs_, 0, sizeof pluginFuncs_);
    pluginFuncs_.size = sizeof pluginFuncs_;
    NPError rc = as<NP_GetEntryPointsFunc>(getEntryPoints)(&pluginFuncs_);
    if (rc != NPERR_NO_ERROR) {
        *error =
            "the plug-in refused the function table (NP_GetEntryPoints error " + std::to_string(rc) + ")";
        return false;
    }
    rc = as<NP_InitializeFunc>(initialize)(&gBrowser);
    // A refused browser table still counts as started: NP_Shutdown must
    // follow so that the plug-in forgets the table it remembered.
    started_ = true;
    if (rc != NPERR_NO_ERROR) {
        *error = "the plug-in refused to start (NP_Initialize error " + std::to_string(rc) + ")";
        return false;
    }
    // Only these operations are required; other entries may be null and need a test before use.
    // Failing here leaves started_ set, so unload still calls NP_Shutdown.
    if (!pluginFuncs_.newp || !pluginFuncs_.destroy || !pluginFuncs_.setwindow || !pluginFuncs_.newstream ||
        !pluginFuncs_.destroystream || !pluginFuncs_.asfile || !pluginFuncs_.writeready ||
        !pluginFuncs_.write) {
        *error = "the plug-in's function table lacks instance operations";
        return false;
    }
    return true;
}

// Both parts reset their own mark, so a second call, such as the destructor's after an explicit
// unload, does nothing. NP_Shutdown has to run before DosFreeModule because its code lies in the
// module.
void PluginModule::unload() {
    if (started_) {
        PFN shutdown = nullptr;
        if (DosQueryProcAddr(module_, 0, "NP_Shutdown", &shutdown) == NO_ERROR)
            as<NP_ShutdownFunc>(shutdown)();
        started_ = false;
    }
    if (module_) {
        DosFreeModule(module_);
        module_ = 0;
    }
}

std::string pluginModulePath(const std::string& optionDir, const char* argv0) {
    std::string dir = optionDir;
    // A variable that is set but empty counts as not set.
    if (dir.empty())
        if (const char* env = std::getenv("KEZHOST_PLUGIN_PATH"); env && *env)
            dir = env;
    if (dir.empty()) {
        std::string self = argv0 ? argv0 : "";
        auto slash = self.rfind('/');
        // "/opt/app/host" gives "/opt/app"; a bare "host" has no slash and gives ".", the current
        // folder.
        dir = slash == std::string::npos ? "." : self.substr(0, slash);
    }
    // A path that names the module file itself is used as it stands.
    if (dir.size() > 3 && dir.compare(dir.size() - 3, 3, ".so") == 0)
        return dir;
    return dir + "/npkez.so";
}
