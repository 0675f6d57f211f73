// Help instances: each records the library it resolved, its title and help
// table, and the windows associated with it. Handles are drawn from a range of
// their own so that they never collide with window handles.
#include <os2.h>
#include <os2/pmhelp.h>

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// The library path is resolved once, at creation, so later changes to HELP or to the files do not
// alter an existing instance.
struct HelpInstance {
    std::string library;
    std::string title;
    ULONG helpTable = 0;
    HMODULE tableModule = 0;
};

// One mutex guards both maps and the counter. Associations point only at live instances: an
// unknown instance is refused when associating, and destroying one removes its associations.
struct HelpState {
    std::mutex mutex;
    std::map<HWND, HelpInstance> instances;
    std::map<HWND, HWND> associations; // application window -> instance
    // Counts up under the mutex and is not wound back on destroy: the first instance gets
    // 0x7F000001, the next 0x7F000002.
    HWND next = 0x7F000001;
};

HelpState& helpState() {
    static HelpState state;
    return state;
}

bool isFile(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The library's full path: the name itself when it names a file, otherwise
// the bare name looked up along HELP. Empty when not found.
std::string resolveLibrary(const char* name) {
    // A file reachable by the name as given wins over one of the same name along HELP.
    if (isFile(name))
        return name;
    // A name with a slash is a path and is not searched for.
    if (std::strchr(name, '/'))
        return {};
    char found[CCHMAXPATH + 1] = {};
    if (DosSearchPath(SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, "HELP", name, reinterpret_cast<PBYTE>(found),
                      sizeof found) != NO_ERROR)
        return {};
    return found;
}

} // namespace

HWND APIENTRY WinCreateHelpInstance(HAB, PHELPINIT init) {
    if (!init)
        return 0;
    if (init->cb < sizeof(HELPINIT) || !init->pszHelpLibraryName || !*init->pszHelpLibraryName) {
        init->ulReturnCode = HMERR_INVALID_INIT;
        return 0;
    }
    // Filled before the mutex is taken, so the file lookup does not hold up other help calls.
    HelpInstance instance;
    instance.library = resolveLibrary(init->pszHelpLibraryName);
    if (instance.library.empty()) {
        init->ulReturnCode = HMERR_OPEN_LIB_FILE;
        return 0;
    }
    if (init->pszHelpWindowTitle)
        instance.title = init->pszHelpWindowTitle;
    instance.helpTable = static_cast<ULONG>(reinterpret_cast<uintptr_t>(init->phtHelpTable));
    instance.tableModule = init->hmodHelpTableModule;
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    HWND handle = state.next++;
    state.instances.emplace(handle, std::move(instance));
    init->ulReturnCode = 0;
    return handle;
}

BOOL APIENTRY WinDestroyHelpInstance(HWND hwndHelpInstance) {
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    if (!state.instances.erase(hwndHelpInstance))
        return FALSE;
    // erase returns the following iterator, which keeps the walk valid while entries are removed.
    for (auto it = state.associations.begin(); it != state.associations.end();)
        it = it->second == hwndHelpInstance ? state.associations.erase(it) : std::next(it);
    return TRUE;
}

BOOL APIENTRY WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp) {
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    if (!hwndApp)
        return FALSE;
    // A null instance clears the window's association, and succeeds even if there was none.
    if (!hwndHelpInstance) {
        state.associations.erase(hwndApp);
        return TRUE;
    }
    if (!state.instances.count(hwndHelpInstance))
        return FALSE;
    // Replaces an earlier association: a window has at most one instance.
    state.associations[hwndApp] = hwndHelpInstance;
    return TRUE;
}

// Looks up this exact window; parents and owners are not tried.
HWND APIENTRY WinQueryHelpInstance(HWND hwndApp) {
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    auto it = state.associations.find(hwndApp);
    return it == state.associations.end() ? 0 : it->second;
}

ULONG APIENTRY PltQueryHelpLibrary(HWND hwndHelpInstance, ULONG cbBuf, PSZ pszBuf) {
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    auto it = state.instances.find(hwndHelpInstance);
    if (it == state.instances.end())
        return 0;
    // The text is cut to fit and always terminated, while the full length is returned without the
    // terminator. With an 8-character path and cbBuf 5, 4 characters and a zero are stored and 8
    // is returned.
    if (pszBuf && cbBuf) {
        std::size_t n = std::min<std::size_t>(it->second.library.size(), cbBuf - 1);
        std::memcpy(pszBuf, it->second.library.data(), n);
        pszBuf[n] = 0;
    }
    return static_cast<ULONG>(it->second.library.size());
}

ULONG APIENTRY PltQueryHelpInstanceCount(void) {
    HelpState& state = helpState();
    std::lock_guard guard(state.mutex);
    return static_cast<ULONG>(state.instances.size());
}
