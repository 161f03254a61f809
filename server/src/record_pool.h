#pragma once
// Storage for data point records: blocks of records side by side, so that
// the slot thread's walks through its poll lists stay in few cache lines.
// Records never move; freed places are used again. Under AddressSanitizer
// every record is a heap object of its own, so stale pointers are caught.
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace tlm {

template <typename T, size_t BlockSize = 1024>
class RecordPool {
public:
    RecordPool() = default;
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;

    // A value-initialised record, or null when out of memory.
    T* New() {
#if defined(__SANITIZE_ADDRESS__)
        return new (std::nothrow) T{};
#else
        if (free_.empty() && !Grow()) return nullptr;
        void* place = free_.back();
        free_.pop_back();
        return new (place) T{};
#endif
    }

    void Delete(T* record) {
        if (!record) return;
#if defined(__SANITIZE_ADDRESS__)
        delete record;
#else
        record->~T();
        free_.push_back(record);
#endif
    }

private:
    bool Grow() {
        auto block = std::unique_ptr<Slot[]>(new (std::nothrow) Slot[BlockSize]);
        if (!block) return false;
        free_.reserve(free_.size() + BlockSize);
        for (size_t i = BlockSize; i-- > 0;) free_.push_back(&block[i]);
        blocks_.push_back(std::move(block));
        return true;
    }
    struct alignas(T) Slot {
        std::byte bytes[sizeof(T)];
    };
    std::vector<std::unique_ptr<Slot[]>> blocks_;
    std::vector<void*> free_;
};

} // namespace tlm
