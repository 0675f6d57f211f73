/*
 * Keeps one shared count of bytes taken for page bitmaps against a limit, and makes room by having
 * idle holders drop their pixels. Taking and giving back bytes is lock-free on the atomic count,
 * while the holder list and the group marks are guarded by a mutex. When a plain reservation
 * fails, the evicting one takes that mutex and alternates between asking the oldest idle holder
 * and trying again. The holder list decides only who can be asked; the count changes only through
 * reserve and release.
 */
#include "document/PageMemoryBudget.h"

#include <unistd.h>

#include <algorithm>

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
    // Halving before multiplying rounds an odd page count down: 1001 pages of 4096 bytes give 500
    // * 4096 = 2048000.
    return static_cast<int64_t>(pages) / 2 * pageSize;
}

void PageMemoryBudget::setLimit(int64_t bytes) {
    limit_ = bytes > 0 ? bytes : defaultLimit();
}

bool PageMemoryBudget::reserve(int64_t bytes) {
    if (bytes <= 0)
        return true;
    // A failed exchange reloads used with the current count, so the limit is tested again before
    // each new attempt.
    int64_t used = used_.load();
    do {
        // Subtracting keeps a huge request from overflowing used + bytes. With limit 100 and used
        // 70, 30 fits and 31 does not; a limit lowered below the used count makes the difference
        // negative and refuses every request.
        if (bytes > limit_.load() - used)
            return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

// Takes no lock, so a holder can give its bytes back from within evictIfIdle, which runs with
// holdersLock_ held.
void PageMemoryBudget::release(int64_t bytes) {
    if (bytes > 0)
        used_ -= bytes;
}

bool PageMemoryBudget::reserveEvicting(int64_t bytes, const Holder* self) {
    if (reserve(bytes))
        return true;
    std::lock_guard<std::mutex> lock(holdersLock_);
    // An eviction may free too little, or another thread may take the freed bytes first, hence the
    // retry. Each round removes one holder from the locked list, so the loop ends.
    while (!reserve(bytes))
        if (!evictOne(self))
            return false;
    return true;
}

std::vector<PageMemoryBudget::Holder*> PageMemoryBudget::byAge(const std::vector<Holder*>& holders,
                                                               bool oldestFirst) {
    // Other threads mark holders as used while these are sorted: the sort
    // works on the times read once, so that its order stays consistent.
    std::vector<std::pair<uint64_t, Holder*>> stamped;
    stamped.reserve(holders.size());
    for (Holder* holder : holders)
        stamped.emplace_back(holder->lastUse_.load(), holder);
    std::sort(stamped.begin(), stamped.end(), [oldestFirst](const auto& a, const auto& b) {
        return oldestFirst ? a.first < b.first : a.first > b.first;
    });
    std::vector<Holder*> sorted;
    sorted.reserve(stamped.size());
    for (const auto& entry : stamped)
        sorted.push_back(entry.second);
    return sorted;
}

bool PageMemoryBudget::evictOne(const Holder* self) {
    // Oldest first; a holder that is in use is passed over.
    for (Holder* holder : byAge(holders_, true)) {
        if (holder == self || !holder->evictIfIdle())
            continue;
        // The loop walks the sorted copy made by byAge, so erasing from holders_ does not disturb
        // it.
        std::erase(holders_, holder);
        return true;
    }
    return false;
}

void PageMemoryBudget::track(Holder* holder, const void* group) {
    std::lock_guard<std::mutex> lock(holdersLock_);
    holder->group_ = group;
    holder->touch();
    // Tracking a listed holder again only renews its group and time; a second entry would be
    // counted and asked twice.
    if (std::find(holders_.begin(), holders_.end(), holder) == holders_.end())
        holders_.push_back(holder);
}

void PageMemoryBudget::untrack(Holder* holder) {
    std::lock_guard<std::mutex> lock(holdersLock_);
    std::erase(holders_, holder);
}

void PageMemoryBudget::trim(const void* group, int keep, const Holder* self) {
    std::lock_guard<std::mutex> lock(holdersLock_);
    std::vector<Holder*> mine;
    for (Holder* holder : holders_)
        if (holder->group_ == group)
            mine.push_back(holder);
    // Newest first: the first `keep` idle ones stay.
    int kept = 0;
    for (Holder* holder : byAge(mine, false)) {
        if (holder == self || holder->pinned())
            continue;
        // With keep 2 and unpinned holders last used at 9, 7, 4 and 3, those at 9 and 7 stay and
        // those at 4 and 3 are asked. One that declines remains listed.
        if (kept < keep) {
            ++kept;
            continue;
        }
        if (holder->evictIfIdle())
            std::erase(holders_, holder);
    }
}

int PageMemoryBudget::holders(const void* group) const {
    std::lock_guard<std::mutex> lock(holdersLock_);
    int count = 0;
    for (const Holder* holder : holders_)
        if (!group || holder->group_ == group)
            ++count;
    return count;
}
