#include "kezmem.h"

#include <cassert>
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
    [[maybe_unused]] APIRET apiRet = DosFreeMem(block);
    assert(apiRet == NO_ERROR);
}
