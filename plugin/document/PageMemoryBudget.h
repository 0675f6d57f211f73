// The module-wide budget for page bitmaps. Every page of every instance
// reserves the bytes of its pixel block here before it allocates them, so
// that files which declare huge pictures cannot together take more memory
// than the budget allows. Decoded pages register as holders: when a block
// does not fit, the pages least recently used that nobody is using (no
// renderer attached, their lock free) give their pixels up, to be read again
// from their file when they are next needed. A block that still does not fit
// is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class PageMemoryBudget {
public:
    // A decoded page whose pixels can be given up and read again.
    class Holder {
    public:
        Holder() = default;
        virtual ~Holder() = default;
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;

    protected:
        // Gives the pixels up when no one uses them, without waiting for any
        // lock; true when they are gone. Called with the holder list locked:
        // it must not register or unregister itself.
        virtual bool evictIfIdle() = 0;
        // Whether something shows the pixels (a renderer is attached).
        virtual bool pinned() const = 0;
        // Marks the holder as just used.
        void touch() { lastUse_ = ++clock_; }

    private:
        friend class PageMemoryBudget;
        const void* group_ = nullptr;
        std::atomic<uint64_t> lastUse_{0};
        static inline std::atomic<uint64_t> clock_{0};
    };

    // The one budget of the module.
    static PageMemoryBudget& module();

    // Half the physical memory (256 MB when it cannot be found out).
    static int64_t defaultLimit();

    // A new limit in bytes (0 or less: the default). Pages already held stay.
    void setLimit(int64_t bytes);
    int64_t limit() const { return limit_.load(); }
    int64_t used() const { return used_.load(); }

    // Takes bytes from the budget; false (nothing taken) when they do not fit.
    [[nodiscard]] bool reserve(int64_t bytes);
    // As reserve, but first gives up the pixels of idle holders, least
    // recently used first, until the bytes fit; `self` (may be null) is never
    // asked. False when even that does not make room.
    [[nodiscard]] bool reserveEvicting(int64_t bytes, const Holder* self);
    // Gives back what reserve took.
    void release(int64_t bytes);

    // A holder that now has pixels, in a group (its document); it counts as
    // just used. Unregister before the pixels go.
    void track(Holder* holder, const void* group);
    void untrack(Holder* holder);
    // Gives up the pixels of the group's idle holders beyond the `keep` most
    // recently used ones that are not pinned; `self` (may be null) is passed
    // over.
    void trim(const void* group, int keep, const Holder* self);
    // The holders registered for the group (all groups for null).
    int holders(const void* group) const;

private:
    PageMemoryBudget();
    // The least recently used idle holder other than self gives its pixels up;
    // false when none can. The list must be locked.
    bool evictOne(const Holder* self);
    // The holders by the time of their last use, oldest or newest first.
    static std::vector<Holder*> byAge(const std::vector<Holder*>& holders, bool oldestFirst);

    std::atomic<int64_t> limit_;
    std::atomic<int64_t> used_{0};
    mutable std::mutex holdersLock_;
    std::vector<Holder*> holders_;
};
