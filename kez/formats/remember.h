// The decoder of the file read last, kept between the library's calls so
// that reading the pages of an animation one after the other decodes each
// frame once. A kept decoder is used again only for the same handle, file
// size and first and last 4 KiB of the file.
#pragma once

#include "format.h"
#include "io.h"

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace kez::formats {

// What tells one file from another between two calls.
struct FileKey {
    int handle = -1;
    int64_t size = -1;
    std::vector<uint8_t> identity; // the file's first and last bytes
    bool operator==(const FileKey &) const = default;
};

// The key of the file behind `in`: handle, size, first and last 4 KiB. The
// stream is left at offset 0.
inline Status fileKey(Stream &in, FileKey &key)
{
    constexpr int64_t kIdentityBytes = 4096;
    key.handle = in.handle();
    KEZ_TRY(in.size(key.size));
    const int64_t head = std::clamp<int64_t>(key.size, 0, kIdentityBytes);
    const int64_t tail = std::clamp<int64_t>(key.size - head, 0, kIdentityBytes);
    key.identity.resize(static_cast<size_t>(head + tail));
    KEZ_TRY(in.seek(0));
    if (head > 0)
        KEZ_TRY(in.read(key.identity.data(), static_cast<size_t>(head)));
    if (tail > 0) {
        KEZ_TRY(in.seek(key.size - tail));
        KEZ_TRY(in.read(key.identity.data() + head, static_cast<size_t>(tail)));
    }
    return in.seek(0);
}

// One kept decoder of type T. A caller takes it out, works on it alone and
// puts it back; concurrent callers each make their own.
template <class T> class Remembered {
public:
    // The kept decoder when it belongs to `key`'s file, else null.
    std::unique_ptr<T> take(const FileKey &key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value_ && key_ == key)
            return std::move(value_);
        return nullptr;
    }
    // A decoder for the file behind `in`: the kept one when it is the same
    // file, else a new one opened on it. The caller owns it while it works
    // and hands it back with keep(key, ...).
    Status acquire(Stream &in, std::unique_ptr<T> &out, FileKey &key)
    {
        KEZ_TRY(fileKey(in, key));
        out = take(key);
        if (out)
            return Status::Ok;
        auto fresh = std::make_unique<T>();
        KEZ_TRY(fresh->open(in));
        out = std::move(fresh);
        return Status::Ok;
    }
    void keep(FileKey key, std::unique_ptr<T> value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        key_ = std::move(key);
        value_ = std::move(value);
    }

private:
    std::mutex mutex_;
    FileKey key_;
    std::unique_ptr<T> value_;
};

// The state of a few files read lately, told apart by the file behind the
// handle rather than the handle: a caller that reads one page on a handle it
// then closes, and the next page on a fresh handle of the same file, finds
// the state again. Files are known by device, inode, size and change times
// (through the default I/O functions) and by the size and first and last
// 4 KiB; behind replaced I/O functions by handle, size and those bytes. T
// tells the bytes it holds (`size_t heldBytes() const`); what the kept
// states hold together stays within the page cap, the oldest dropped first.
template <class T, size_t Slots = 4> class KeptFiles {
public:
    struct Key {
        FileKey file;
        io::FileIdentity identity;
        bool identified = false;
        bool sameFile(const Key &other) const
        {
            if (file.size != other.file.size || file.identity != other.file.identity ||
                identified != other.identified)
                return false;
            return identified ? identity == other.identity : file.handle == other.file.handle;
        }
    };

    static Status key(Stream &in, Key &out)
    {
        KEZ_TRY(fileKey(in, out.file));
        out.identified = io::identity(in.handle(), out.identity);
        return Status::Ok;
    }

    // The kept state of `key`'s file, taken out; null when none is kept.
    std::unique_ptr<T> take(const Key &key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->first.sameFile(key)) {
                std::unique_ptr<T> value = std::move(it->second);
                kept_.erase(it);
                return value;
            }
        return nullptr;
    }

    // Keeps `value` as the newest state, in place of an older one of the
    // same file.
    void keep(Key key, std::unique_ptr<T> value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->first.sameFile(key)) {
                kept_.erase(it);
                break;
            }
        kept_.emplace_front(std::move(key), std::move(value));
        uint64_t held = 0;
        const uint64_t cap = maxPageBytes();
        size_t n = 0;
        for (auto it = kept_.begin(); it != kept_.end();) {
            const uint64_t bytes = it->second->heldBytes();
            if (n >= Slots || (n > 0 && held + bytes > cap)) {
                it = kept_.erase(it);
                continue;
            }
            held += bytes;
            ++n;
            ++it;
        }
    }

private:
    std::mutex mutex_;
    std::list<std::pair<Key, std::unique_ptr<T>>> kept_;
};

} // namespace kez::formats
