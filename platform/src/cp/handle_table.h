// A table of objects addressed by 32-bit handles. Handles are never reused
// while the process runs, so a stale handle is reported as invalid instead of
// reaching a newer object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

template <typename T> class HandleTable {
public:
    uint32_t add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        uint32_t handle = next_++;
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    std::shared_ptr<T> find(uint32_t handle) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    std::shared_ptr<T> remove(uint32_t handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end())
            return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

    template <typename Predicate> uint32_t findHandle(Predicate predicate) const {
        std::lock_guard lock(mutex_);
        for (const auto& [handle, object] : objects_)
            if (predicate(*object))
                return handle;
        return 0;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, std::shared_ptr<T>> objects_;
    uint32_t next_ = 1;
};

} // namespace platform
