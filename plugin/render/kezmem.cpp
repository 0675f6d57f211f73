#include "render/kezmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <os2.h>

void* kezmem_malloc(int32_t size) {
    if (size <= 0)
        return nullptr;
    void* block = nullptr;
    APIRET rc = DosAllocMem(&block, static_cast<ULONG>(size), PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_ANY);
    // A system without the high memory arena refuses OBJ_ANY as an invalid parameter.
    if (rc == ERROR_INVALID_PARAMETER)
        rc = DosAllocMem(&block, static_cast<ULONG>(size), PAG_READ | PAG_WRITE | PAG_COMMIT);
    return rc == NO_ERROR ? block : nullptr;
}

void* kezmem_calloc(int32_t count, int32_t size) {
    if (count <= 0 || size <= 0)
        return nullptr;
    int64_t bytes = static_cast<int64_t>(count) * size;
    if (bytes > INT32_MAX)
        return nullptr;
    void* block = kezmem_malloc(static_cast<int32_t>(bytes));
    if (block)
        std::memset(block, 0, static_cast<std::size_t>(bytes));
    return block;
}

void kezmem_free(void* block) {
    if (!block)
        return;
    APIRET apiRet = DosFreeMem(block);
    // Only a pointer that did not come from this allocator can fail here: the
    // heap is corrupt or the caller mixed allocators, so the program ends, in
    // optimised builds as well as in debug builds.
    if (apiRet != NO_ERROR) {
        std::fprintf(stderr, "%s:%d: kezmem_free: Assertion `apiRet == NO_ERROR' failed.\n", __FILE__,
                     __LINE__);
        std::abort();
    }
}
