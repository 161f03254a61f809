#pragma once
// 32-bit data point handles: ids into a table, never a pointer, never 0.
// An id is not handed out again while the counter has not wrapped, so a
// stale handle finds nothing. Lookups may come from other threads (drivers
// asking for a point's device parameters), so the table has its own lock.
#include <cstdint>
#include <mutex>
#include <unordered_map>

struct S_DATAPOINT;

namespace tlm {

class HandleTable {
public:
    uint32_t Add(S_DATAPOINT* point) {
        std::lock_guard lock(mutex_);
        do {
            ++next_;
        } while (next_ == 0 || next_ == 0xFFFFFFFFu || map_.count(next_));
        map_.emplace(next_, point);
        return next_;
    }
    S_DATAPOINT* Find(uint32_t handle) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(handle);
        return it == map_.end() ? nullptr : it->second;
    }
    void Remove(uint32_t handle) {
        std::lock_guard lock(mutex_);
        map_.erase(handle);
    }
    size_t Size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, S_DATAPOINT*> map_;
    uint32_t next_ = 0;
};

} // namespace tlm
