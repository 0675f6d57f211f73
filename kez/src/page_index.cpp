#include "page_index.h"

#include "caps.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <new>
#include <vector>

namespace kez {
namespace {

// Files remembered at once, and images remembered per file (8 bytes each).
constexpr size_t kFiles = 16;
constexpr size_t kImagesPerFile = static_cast<size_t>(kMaxPages) + 1;

struct Entry {
    io::FileIdentity id;
    const void *walk;
    std::vector<int64_t> offsets; // offsets[i]: start of image i, from 0 on
    std::vector<uint64_t> leads;  // the first 8 bytes of image i
};

std::mutex gLock;
std::list<Entry> gEntries; // most recently used first

// The entry of a file, moved to the front; null when absent.
Entry *find(const io::FileIdentity &id, const void *walk)
{
    auto it = std::find_if(gEntries.begin(), gEntries.end(),
                           [&](const Entry &e) { return e.walk == walk && e.id == id; });
    if (it == gEntries.end())
        return nullptr;
    gEntries.splice(gEntries.begin(), gEntries, it);
    return &gEntries.front();
}

} // namespace

PageIndex::PageIndex(Stream &in, const void *walk) : in_(in), walk_(walk)
{
    known_ = io::identity(in.handle(), id_);
}

bool PageIndex::lead(int64_t offset, uint64_t &out)
{
    uint8_t b[8] = {};
    size_t got = 0;
    if (in_.seek(offset) != Status::Ok || in_.readSome(b, sizeof b, got) != Status::Ok)
        return false;
    out = 0;
    for (int i = 7; i >= 0; --i)
        out = out << 8 | b[i];
    return true;
}

void PageIndex::start(int index, int64_t first, int &image, int64_t &offset)
{
    image = 0;
    offset = first;
    if (!known_ || index <= 0)
        return;
    int candidate = 0;
    int64_t at = first;
    uint64_t expected = 0;
    {
        std::lock_guard<std::mutex> lock(gLock);
        const Entry *e = find(id_, walk_);
        if (e == nullptr || e->offsets.empty() || e->offsets[0] != first)
            return;
        candidate = static_cast<int>(std::min<size_t>(static_cast<size_t>(index), e->offsets.size() - 1));
        at = e->offsets[static_cast<size_t>(candidate)];
        expected = e->leads[static_cast<size_t>(candidate)];
    }
    uint64_t found = 0;
    if (lead(at, found) && found == expected) {
        image = candidate;
        offset = at;
        return;
    }
    // Not the file that was walked: forget it.
    std::lock_guard<std::mutex> lock(gLock);
    if (find(id_, walk_) != nullptr)
        gEntries.pop_front();
}

void PageIndex::note(int image, int64_t offset)
{
    if (!known_ || image < 0)
        return;
    {
        // Only an image just past the known run is kept.
        std::lock_guard<std::mutex> lock(gLock);
        const Entry *e = find(id_, walk_);
        if (e ? static_cast<size_t>(image) != e->offsets.size() : image != 0)
            return;
    }
    const int64_t here = in_.tell();
    uint64_t bytes = 0;
    const bool read = lead(offset, bytes);
    if (in_.seek(here) != Status::Ok || !read)
        return;
    std::lock_guard<std::mutex> lock(gLock);
    try {
        Entry *e = find(id_, walk_);
        if (e == nullptr) {
            if (image != 0)
                return;
            if (gEntries.size() >= kFiles)
                gEntries.pop_back();
            gEntries.push_front(Entry{id_, walk_, {}, {}});
            e = &gEntries.front();
        }
        if (static_cast<size_t>(image) == e->offsets.size() && e->offsets.size() < kImagesPerFile) {
            e->offsets.push_back(offset);
            try {
                e->leads.push_back(bytes);
            } catch (const std::bad_alloc &) {
                e->offsets.pop_back(); // both lists stay the same length
                throw;
            }
        }
    } catch (const std::bad_alloc &) {
        // Nothing more is remembered; walks stay correct, only longer.
    }
}

} // namespace kez
