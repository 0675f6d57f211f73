// Memory objects on the page allocator. Sizes are remembered per object,
// since DosFreeMem takes only the base address.
//
// Freed read/write objects of moderate size stay mapped in a small cache and
// serve a later request of the same page count, zero-filled as a fresh
// object is. Image work takes and frees the same few blocks over and over
// (a resampling's strips and tables, each time the view is rendered), and a
// fresh mapping costs every thread that first touches it page faults that
// queue on the page-table locks, and every release a TLB shootdown on all
// the process's processors.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "os2/bsedos.h"
#include "os2/testing.h"

namespace {

struct Mapping {
    void* base;
    std::size_t size; // whole pages
    int protection;
};

// Kept for reuse: objects up to kCachedObjectBytes, kCachedBytes in all.
constexpr std::size_t kCachedObjectBytes = 16u << 20;
constexpr std::size_t kCachedBytes = 32u << 20;
// Objects from this size on ask for transparent huge pages.
constexpr std::size_t kHugePageObjectBytes = 4u << 20;

struct MemoryState {
    std::mutex mutex;
    std::unordered_map<void*, Mapping> objects;
    std::vector<Mapping> cache; // oldest first
    std::size_t cachedBytes = 0;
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

std::size_t pageRounded(std::size_t bytes) {
    static const std::size_t page = [] {
        long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
    }();
    return (bytes + page - 1) / page * page;
}

// A cached mapping of exactly `size` bytes and that protection, registered
// as an object again; null when there is none.
void* takeCached(std::size_t size, int protection) {
    std::lock_guard lock(state().mutex);
    MemoryState& s = state();
    for (auto it = s.cache.end(); it != s.cache.begin();) {
        --it;
        if (it->size == size && it->protection == protection) {
            Mapping m = *it;
            s.cache.erase(it);
            s.cachedBytes -= m.size;
            s.objects.emplace(m.base, m);
            return m.base;
        }
    }
    return nullptr;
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
    const std::size_t size = pageRounded(cb);
    if (void* reused = takeCached(size, protection)) {
        std::memset(reused, 0, size);
        *ppb = reused;
        return NO_ERROR;
    }
    void* p = mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return ERROR_NOT_ENOUGH_MEMORY;
    // Large objects (a page of pixels) in huge pages where the system
    // allows: a 6000 x 4000 picture then takes 36 page faults instead of
    // 18000, which were a quarter of the time to show it.
    if (size >= kHugePageObjectBytes)
        madvise(p, size, MADV_HUGEPAGE);
    {
        std::lock_guard lock(state().mutex);
        state().objects.emplace(p, Mapping{p, size, protection});
    }
    *ppb = p;
    return NO_ERROR;
}

APIRET APIENTRY DosFreeMem(PVOID pb) {
    Mapping freed;
    std::vector<Mapping> evicted;
    {
        std::lock_guard lock(state().mutex);
        MemoryState& s = state();
        auto it = s.objects.find(pb);
        if (it == s.objects.end())
            return ERROR_INVALID_ACCESS;
        freed = it->second;
        s.objects.erase(it);
        if (freed.protection == (PROT_READ | PROT_WRITE) && freed.size <= kCachedObjectBytes) {
            s.cache.push_back(freed);
            s.cachedBytes += freed.size;
            freed.base = nullptr;
            while (s.cachedBytes > kCachedBytes) {
                evicted.push_back(s.cache.front());
                s.cachedBytes -= s.cache.front().size;
                s.cache.erase(s.cache.begin());
            }
        }
    }
    if (freed.base)
        munmap(freed.base, freed.size);
    for (const Mapping& m : evicted)
        munmap(m.base, m.size);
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
