// Memory objects on the page allocator. Sizes are remembered per object,
// since DosFreeMem takes only the base address.
#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "os2/bsedos.h"
#include "os2/testing.h"

namespace {

struct MemoryState {
    std::mutex mutex;
    std::unordered_map<void*, std::size_t> objects;
};

MemoryState& state() {
    static MemoryState s;
    return s;
}

std::atomic<bool> highMemory{true};
std::atomic<LONG> allocationsLeft{-1};

bool consumeAllocation() {
    LONG left = allocationsLeft.load();
    while (left >= 0) {
        if (left == 0)
            return false;
        if (allocationsLeft.compare_exchange_weak(left, left - 1))
            return true;
    }
    return true;
}

} // namespace

extern "C" {

APIRET APIENTRY DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag) {
    if (!ppb || cb == 0)
        return ERROR_INVALID_PARAMETER;
    if ((flag & OBJ_ANY) && !highMemory.load())
        return ERROR_INVALID_PARAMETER;
    if (!(flag & (PAG_READ | PAG_WRITE | PAG_EXECUTE)))
        return ERROR_INVALID_PARAMETER;
    if (!consumeAllocation())
        return ERROR_NOT_ENOUGH_MEMORY;
    int protection = PROT_NONE;
    if (flag & PAG_READ)
        protection |= PROT_READ;
    if (flag & PAG_WRITE)
        protection |= PROT_WRITE | PROT_READ;
    if (flag & PAG_EXECUTE)
        protection |= PROT_EXEC | PROT_READ;
    void* p = mmap(nullptr, cb, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return ERROR_NOT_ENOUGH_MEMORY;
    {
        std::lock_guard lock(state().mutex);
        state().objects.emplace(p, cb);
    }
    *ppb = p;
    return NO_ERROR;
}

APIRET APIENTRY DosFreeMem(PVOID pb) {
    std::size_t size;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().objects.find(pb);
        if (it == state().objects.end())
            return ERROR_INVALID_ACCESS;
        size = it->second;
        state().objects.erase(it);
    }
    munmap(pb, size);
    return NO_ERROR;
}

void PltSetHighMemoryAvailable(BOOL available) {
    highMemory.store(available != FALSE);
}

void PltFailAllocationsAfter(LONG n) {
    allocationsLeft.store(n < 0 ? -1 : n);
}

ULONG PltQueryAllocatedObjects(void) {
    std::lock_guard lock(state().mutex);
    return static_cast<ULONG>(state().objects.size());
}

} // extern "C"
