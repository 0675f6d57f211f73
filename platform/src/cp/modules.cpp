// Modules: shared objects behind 32-bit module handles, with the platform's
// per-process initialisation and termination routine and its name resolution.
#include "modules.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "copy_out.h"
#include "handle_table.h"
#include "os2/bsedos.h"

namespace platform {
namespace {

// One entry per loaded object. An entry with loads at 0 is normal: DosQueryModFromEIP registers
// objects nobody has loaded through DosLoadModule, and their init routine has not been run from
// here.
struct Module {
    void* dl = nullptr;       // dlopen handle
    void* base = nullptr;     // load address, identifies the object
    std::string path;         // full file name
    unsigned loads = 0;       // DosLoadModule calls not yet freed
    bool initialised = false; // init routine has run and succeeded
};

// Handles start at 1, which leaves 0 free to mean the program itself.
HandleTable<Module>& modules() {
    static HandleTable<Module> table;
    return table;
}

// Serialises loads and frees, so that the use counts and the init/term calls
// of one module never interleave.
std::recursive_mutex& loaderMutex() {
    // Recursive because init and term routines run with the lock held and may themselves load or
    // free modules on the same thread.
    static std::recursive_mutex mutex;
    return mutex;
}

// The load address is the same for every reference to an object, so it serves as its identity. An
// object loaded at address 0 yields 1, which keeps null free to mean failure.
void* baseOf(void* dl) {
    struct link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    return reinterpret_cast<void*>(map->l_addr ? map->l_addr : 1);
}

// The path is resolved through symbolic links where possible. The resource lookup compares it with
// a realpath result, so an unresolved form would make a module's own resources look foreign. The
// fallback serves when the loader has no name for the object.
std::string fullPathOf(void* dl, const std::string& fallback) {
    struct link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0]) {
        char resolved[PATH_MAX];
        if (realpath(map->l_name, resolved))
            return resolved;
        return map->l_name;
    }
    return fallback;
}

// Only a dot after the last slash counts, so "/lib.d/foo" has no extension.
bool hasExtension(const std::string& name) {
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A null list, from an unset variable, gives no directories. Empty parts are dropped, which
// findCaseInsensitive needs because it looks at the last character of dir.
std::vector<std::string> splitPathList(const char* list) {
    std::vector<std::string> dirs;
    if (!list)
        return dirs;
    std::string current;
    for (const char* p = list;; ++p) {
        if (*p == ';' || *p == ':' || *p == '\0') {
            if (!current.empty())
                dirs.push_back(current);
            current.clear();
            if (*p == '\0')
                break;
        } else {
            current += *p;
        }
    }
    return dirs;
}

// A file in dir whose name equals fileName ignoring case, or "".
std::string findCaseInsensitive(const std::string& dir, const std::string& fileName) {
    DIR* d = opendir(dir.c_str());
    if (!d)
        return {};
    std::string found;
    while (struct dirent* entry = readdir(d)) {
        if (strcasecmp(entry->d_name, fileName.c_str()) == 0) {
            // Kept while the scan goes on, in case an exact match follows. Among several names
            // that differ only in case, the last one read stays.
            found = dir + (dir.back() == '/' ? "" : "/") + entry->d_name;
            // An exact match wins over one that differs in case.
            if (fileName == entry->d_name)
                break;
        }
    }
    closedir(d);
    return found;
}

// A name with a slash is opened as it stands, with no extension added and no search. Otherwise the
// LIBPATH directories come first, then the system's search. RTLD_NOW makes unresolved functions
// fail here instead of at their first call. On failure, error holds the text of the latest failed
// attempt.
void* openByName(const std::string& name, std::string* error) {
    const int flags = RTLD_NOW | RTLD_LOCAL;
    if (name.find('/') != std::string::npos) {
        void* dl = dlopen(name.c_str(), flags);
        if (!dl && error)
            *error = dlerror();
        return dl;
    }
    std::string fileName = hasExtension(name) ? name : name + MODULE_EXTENSION;
    for (const auto& dir : splitPathList(std::getenv("LIBPATH"))) {
        std::string candidate = findCaseInsensitive(dir, fileName);
        if (!candidate.empty()) {
            // A file that is found but won't load doesn't end the search; the next directory is
            // tried.
            if (void* dl = dlopen(candidate.c_str(), flags))
                return dl;
            if (error)
                *error = dlerror();
        }
    }
    // The system's own search, first in the platform's lower-case form.
    void* dl = dlopen(lower(fileName).c_str(), flags);
    if (!dl && lower(fileName) != fileName)
        dl = dlopen(fileName.c_str(), flags);
    if (!dl && error)
        *error = dlerror();
    return dl;
}

// Stores as much of the name as fits, always terminated, and hands code back so that callers can
// return the result directly.
APIRET fail(PSZ failName, ULONG cbFailName, const std::string& what, APIRET code) {
    if (failName && cbFailName > 0) {
        std::size_t n = std::min<std::size_t>(what.size(), cbFailName - 1);
        std::memcpy(failName, what.data(), n);
        failName[n] = '\0';
    }
    return code;
}

// Registers a dlopen handle (or finds its existing handle). The table keeps
// one dlopen reference per entry; a duplicate reference is dropped.
HMODULE registerModule(void* dl, const std::string& nameForPath, bool* isNew) {
    // Callers must hold loaderMutex: the lookup and the add below lock the table separately, and
    // two threads could otherwise register the same object twice.
    void* base = baseOf(dl);
    HMODULE existing = modules().findHandle([&](const Module& m) { return m.base == base; });
    if (existing) {
        // dlopen counts references. With one kept per entry, the single dlclose on the last free
        // balances it.
        dlclose(dl);
        *isNew = false;
        return existing;
    }
    auto module = std::make_shared<Module>();
    module->dl = dl;
    module->base = base;
    module->path = fullPathOf(dl, nameForPath);
    *isNew = true;
    return modules().add(module);
}

} // namespace

bool queryModule(HMODULE hmod, void** dlHandle, std::string* path) {
    if (hmod == 0) {
        // Opened once and kept for the life of the process.
        static void* self = dlopen(nullptr, RTLD_NOW);
        if (dlHandle)
            *dlHandle = self;
        if (path) {
            char buffer[PATH_MAX];
            // readlink writes no terminating zero, so the text is built from the returned length.
            ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
            *path = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
        }
        return true;
    }
    // The dlopen handle is passed on without a reference of its own; it is good only while the
    // module stays loaded.
    auto module = modules().find(hmod);
    if (!module)
        return false;
    if (dlHandle)
        *dlHandle = module->dl;
    if (path)
        *path = module->path;
    return true;
}

} // namespace platform

using namespace platform;

extern "C" {

APIRET APIENTRY DosLoadModule(PSZ pszFailName, ULONG cbFailName, PCSZ pszModName, PHMODULE phmod) {
    if (!pszModName || !*pszModName || !phmod)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(loaderMutex());
    std::string error;
    void* dl = openByName(pszModName, &error);
    if (!dl) {
        // dlerror offers only a text, so its wording decides between a missing file and one that
        // can't be loaded.
        bool notFound =
            error.find("No such file") != std::string::npos || error.find("cannot open") != std::string::npos;
        return fail(pszFailName, cbFailName, pszModName,
                    notFound ? ERROR_FILE_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
    }
    bool isNew = false;
    HMODULE hmod = registerModule(dl, pszModName, &isNew);
    auto module = modules().find(hmod);
    // Also reached for an object that DosQueryModFromEIP registered earlier, whose first real load
    // this is.
    if (!module->initialised) {
        // The init routine runs once per process, on the first load.
        if (auto init = reinterpret_cast<PFNINITTERM>(dlsym(module->dl, MODULE_INITTERM_NAME))) {
            // An init routine reports failure by returning 0.
            if (init(hmod, 0) == 0) {
                if (module->loads == 0) {
                    // The local shared pointer keeps the entry alive, so module->dl can still be
                    // read after the removal.
                    modules().remove(hmod);
                    dlclose(module->dl);
                }
                *phmod = 0;
                return fail(pszFailName, cbFailName, pszModName, ERROR_INIT_ROUTINE_FAILED);
            }
        }
        // Set as well when the module has no init routine.
        module->initialised = true;
    }
    // Counted only after a successful init, so a failed load needs no matching free.
    ++module->loads;
    *phmod = hmod;
    return NO_ERROR;
}

APIRET APIENTRY DosFreeModule(HMODULE hmod) {
    std::lock_guard lock(loaderMutex());
    auto module = modules().find(hmod);
    // An entry that was only registered by address has no load to give back.
    if (!module || module->loads == 0)
        return ERROR_INVALID_HANDLE;
    // Two loads need two frees; only the second goes on to the term routine and the unloading.
    if (--module->loads > 0)
        return NO_ERROR;
    // The term routine must run before dlclose, while its code is still mapped and its handle
    // still valid. At this point loads is 0, so a nested free of the same handle is refused.
    if (module->initialised) {
        if (auto term = reinterpret_cast<PFNINITTERM>(dlsym(module->dl, MODULE_INITTERM_NAME)))
            term(hmod, 1);
        module->initialised = false;
    }
    modules().remove(hmod);
    dlclose(module->dl);
    return NO_ERROR;
}

APIRET APIENTRY DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch) {
    std::string path;
    if (!queryModule(hmod, nullptr, &path))
        return ERROR_INVALID_HANDLE;
    return copyOut(path, pch, cbName);
}

// Finds only modules already in the table and adds no load, so the handle must not be freed on its
// account. A name with a slash must equal the stored full path exactly; a bare name gets the
// default extension and is compared with the file name, ignoring case.
APIRET APIENTRY DosQueryModuleHandle(PCSZ pszModName, PHMODULE phmod) {
    if (!pszModName || !phmod)
        return ERROR_INVALID_PARAMETER;
    std::string wanted = pszModName;
    bool byPath = wanted.find('/') != std::string::npos;
    if (!byPath && !hasExtension(wanted))
        wanted += MODULE_EXTENSION;
    // The predicate runs under the table's lock and so must not call back into the table.
    HMODULE found = modules().findHandle([&](const Module& m) {
        if (byPath)
            return m.path == wanted;
        auto slash = m.path.rfind('/');
        std::string base = slash == std::string::npos ? m.path : m.path.substr(slash + 1);
        return strcasecmp(base.c_str(), wanted.c_str()) == 0;
    });
    if (!found)
        return ERROR_MOD_NOT_FOUND;
    *phmod = found;
    return NO_ERROR;
}

APIRET APIENTRY DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PPFN ppfn) {
    if (!ppfn)
        return ERROR_INVALID_PARAMETER;
    void* dl = nullptr;
    if (!queryModule(hmod, &dl, nullptr))
        return ERROR_INVALID_HANDLE;
    if (!pszName) {
        (void)ordinal; // shared objects have no ordinals
        return ERROR_PROC_NOT_FOUND;
    }
    void* address = dlsym(dl, pszName);
    if (!address)
        return ERROR_PROC_NOT_FOUND;
    // dlsym also searches the module's dependencies; the entry must be the module's own.
    Dl_info info{};
    // An address whose object starts elsewhere came from a dependency. Handle 0 is exempt, since
    // the program's handle is meant to search everything globally visible.
    if (hmod != 0 && (!dladdr(address, &info) || info.dli_fbase != baseOf(dl)))
        return ERROR_PROC_NOT_FOUND;
    *ppfn = reinterpret_cast<PFN>(address);
    return NO_ERROR;
}

// Turns a code address into a module handle, registering the object if the table doesn't know it
// yet. It neither counts a load nor runs the init routine.
APIRET APIENTRY DosQueryModFromEIP(PHMODULE phMod, PULONG pObjNum, ULONG cbBuf, PCHAR pBuf, PULONG pOffset,
                                   const void* address) {
    if (!phMod)
        return ERROR_INVALID_PARAMETER;
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return ERROR_INVALID_PARAMETER;
    // Needed for registerModule, which also drops the extra reference when the object is already
    // registered.
    std::lock_guard lock(loaderMutex());
    // RTLD_NOLOAD gives a reference to the already loaded object.
    void* dl = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!dl)
        return ERROR_INVALID_PARAMETER;
    bool isNew = false;
    HMODULE hmod = registerModule(dl, info.dli_fname, &isNew);
    *phMod = hmod;
    // No object numbers are kept, so 0 is reported; the offset counts from the start of the whole
    // module.
    if (pObjNum)
        *pObjNum = 0;
    if (pOffset)
        *pOffset =
            static_cast<ULONG>(static_cast<const char*>(address) - static_cast<const char*>(info.dli_fbase));
    if (pBuf) {
        // If the name doesn't fit, the error is returned with handle, object number and offset
        // already stored.
        auto module = modules().find(hmod);
        return copyOut(module->path, pBuf, cbBuf);
    }
    return NO_ERROR;
}

} // extern "C"
