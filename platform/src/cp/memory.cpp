// Memory objects on the page allocator. Sizes are remembered per object,
// since DosFreeMem takes only the base address.
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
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

// Objects of a few megabytes and more (page bitmaps) are placed on 2 MB
// boundaries and offered huge pages: a 6000 x 4000 picture is then touched
// with a few dozen page faults instead of eighteen thousand, and unmapped as
// quickly. Where the system has no huge pages the advice does nothing.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeObject = 2 * kHugePage;

void* mapObject(std::size_t size, int protection) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#ifdef MADV_HUGEPAGE
    if (size >= kHugeObject && size <= SIZE_MAX - kHugePage) {
        void* wide = mmap(nullptr, size + kHugePage, protection, flags, -1, 0);
        if (wide == MAP_FAILED)
            return nullptr;
        auto base = reinterpret_cast<std::uintptr_t>(wide);
        std::uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
        std::size_t head = aligned - base;
        std::size_t tail = kHugePage - head;
        if (head)
            munmap(wide, head);
        if (tail)
            munmap(reinterpret_cast<void*>(aligned + size), tail);
        void* p = reinterpret_cast<void*>(aligned);
        madvise(p, size, MADV_HUGEPAGE);
        return p;
    }
#endif
    void* p = mmap(nullptr, size, protection, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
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
    void* p = mapObject(cb, protection);
    if (!p)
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
