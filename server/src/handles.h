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
        handleOf_[point] = next_;
        return next_;
    }
    S_DATAPOINT* Find(uint32_t handle) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(handle);
        return it == map_.end() ? nullptr : it->second;
    }
    // The handle of a point in the table; 0 for any other record.
    uint32_t HandleOf(const S_DATAPOINT* point) const {
        std::lock_guard lock(mutex_);
        auto it = handleOf_.find(point);
        return it == handleOf_.end() ? 0 : it->second;
    }
    void Remove(uint32_t handle) {
        std::lock_guard lock(mutex_);
        if (auto it = map_.find(handle); it != map_.end()) {
            if (auto back = handleOf_.find(it->second); back != handleOf_.end() && back->second == handle)
                handleOf_.erase(back);
            map_.erase(it);
        }
    }
    size_t Size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, S_DATAPOINT*> map_;
    std::unordered_map<const S_DATAPOINT*, uint32_t> handleOf_;
    uint32_t next_ = 0;
};

} // namespace tlm
