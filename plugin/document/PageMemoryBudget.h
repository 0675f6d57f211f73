// The module-wide budget for page bitmaps. Every page of every instance
// reserves the bytes of its pixel block here before it allocates them, so
// that files which declare huge pictures cannot together take more memory
// than the budget allows: a page beyond it is refused, and nothing that the
// other pages hold is given up for it.
#pragma once

#include <atomic>
#include <cstdint>

class PageMemoryBudget {
public:
    // The one budget of the module.
    static PageMemoryBudget& module();

    // Half the physical memory (256 MB when it cannot be found out).
    static int64_t defaultLimit();
    // The limit of the preference "memory_limit", a decimal count of MB from
    // 1 up; the default for an absent or unusable value.
    static int64_t limitFromPreference(const char* value);

    // A new limit in bytes (0 or less: the default). Pages already held stay.
    void setLimit(int64_t bytes);
    int64_t limit() const { return limit_.load(); }
    int64_t used() const { return used_.load(); }

    // Takes bytes from the budget; false (nothing taken) when they do not fit.
    [[nodiscard]] bool reserve(int64_t bytes);
    // Gives back what reserve took.
    void release(int64_t bytes);

private:
    PageMemoryBudget();

    std::atomic<int64_t> limit_;
    std::atomic<int64_t> used_{0};
};
