// Resources: found in the directory that a module exports under
// RESOURCE_DIRECTORY_NAME. The data are constants inside the module, so
// getting a resource hands out a pointer and freeing it releases nothing.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "modules.h"
#include "os2/bsedos.h"
#include "os2/resources.h"

namespace {

const RESOURCEENTRY* findResource(HMODULE hmod, ULONG idType, ULONG idName, APIRET* rc) {
    void* dl = nullptr;
    if (!platform::queryModule(hmod, &dl, nullptr)) {
        *rc = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    auto* directory = static_cast<const RESOURCEDIRECTORY*>(dlsym(dl, RESOURCE_DIRECTORY_NAME));
    // dlsym searches dependencies too; only the module's own directory counts.
    Dl_info dirInfo{};
    if (directory && hmod != 0) {
        std::string path;
        platform::queryModule(hmod, nullptr, &path);
        if (!dladdr(directory, &dirInfo) || !dirInfo.dli_fname)
            directory = nullptr;
        else {
            char resolved[PATH_MAX];
            std::string owner = realpath(dirInfo.dli_fname, resolved) ? resolved : dirInfo.dli_fname;
            if (owner != path)
                directory = nullptr;
        }
    }
    if (directory) {
        for (ULONG i = 0; i < directory->cEntries; ++i) {
            const RESOURCEENTRY& entry = directory->aEntries[i];
            if (entry.idType == idType && entry.idName == idName) {
                *rc = NO_ERROR;
                return &entry;
            }
        }
    }
    *rc = ERROR_RESOURCE_NOT_FOUND;
    return nullptr;
}

} // namespace

extern "C" {

APIRET APIENTRY DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, PPVOID ppb) {
    if (!ppb)
        return ERROR_INVALID_PARAMETER;
    APIRET rc;
    const RESOURCEENTRY* entry = findResource(hmod, idType, idName, &rc);
    if (!entry)
        return rc;
    *ppb = const_cast<void*>(entry->pData);
    return NO_ERROR;
}

APIRET APIENTRY DosQueryResourceSize(HMODULE hmod, ULONG idType, ULONG idName, PULONG pcb) {
    if (!pcb)
        return ERROR_INVALID_PARAMETER;
    APIRET rc;
    const RESOURCEENTRY* entry = findResource(hmod, idType, idName, &rc);
    if (!entry)
        return rc;
    *pcb = entry->cbData;
    return NO_ERROR;
}

APIRET APIENTRY DosFreeResource(PVOID pb) {
    return pb ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

} // extern "C"
