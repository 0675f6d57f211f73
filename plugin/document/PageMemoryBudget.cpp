/*
 * Counts reserved bytes against a limit with two atomics and no lock: reserve tests and adds in a
 * compare-and-swap loop, release subtracts, and the limit may change in between.
 */
#include "PageMemoryBudget.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr int64_t kMegabyte = 1024 * 1024;

} // namespace

PageMemoryBudget::PageMemoryBudget() : limit_(defaultLimit()) {}

PageMemoryBudget& PageMemoryBudget::module() {
    static PageMemoryBudget budget;
    return budget;
}

int64_t PageMemoryBudget::defaultLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 256 * kMegabyte;
    // Widened before the product, which could overflow a 32-bit long.
    return static_cast<int64_t>(pages) / 2 * pageSize;
}

int64_t PageMemoryBudget::limitFromPreference(const char* value) {
    // strtoll would skip leading spaces and accept a sign; asking for a digit first refuses both.
    if (!value || *value < '0' || *value > '9')
        return defaultLimit();
    errno = 0;
    char* end = nullptr;
    const long long megabytes = std::strtoll(value, &end, 10);
    // Beyond 2^43 MB the count of bytes would not fit.
    if (errno != 0 || *end != '\0' || megabytes < 1 || megabytes > (INT64_MAX / kMegabyte))
        return defaultLimit();
    return static_cast<int64_t>(megabytes) * kMegabyte;
}

void PageMemoryBudget::setLimit(int64_t bytes) {
    limit_ = bytes > 0 ? bytes : defaultLimit();
}

bool PageMemoryBudget::reserve(int64_t bytes) {
    if (bytes <= 0)
        return true;
    int64_t used = used_.load();
    do {
        // The difference turns negative once the limit is lowered below what is held, which
        // refuses the request. With limit 100 and 80 used, 20 fits, 21 does not. A failed exchange
        // reloads used, so the test repeats.
        if (bytes > limit_.load() - used)
            return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

void PageMemoryBudget::release(int64_t bytes) {
    if (bytes > 0)
        used_ -= bytes;
}
