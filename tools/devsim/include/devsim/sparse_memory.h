// A module's memory: bytes that were written, in pages of 4 KB, each with a
// mark for every byte it holds (a byte never written reads as missing, as a
// map of bytes would have it). Whole frames are copied page by page.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>

namespace devsim {

class SparseMemory {
public:
    // What find() gives: the address and its byte, or nothing (== end()).
    class Found {
    public:
        Found() = default;
        Found(uint32_t address, uint8_t value) : entry_(address, value), valid_(true) {}
        const std::pair<const uint32_t, uint8_t>* operator->() const { return &entry_; }
        bool operator==(const Found& o) const {
            return valid_ == o.valid_ && (!valid_ || entry_.first == o.entry_.first);
        }

    private:
        std::pair<const uint32_t, uint8_t> entry_{0, 0};
        bool valid_ = false;
    };

    uint8_t& operator[](uint32_t address) {
        Page& p = Take(address >> kPageBits);
        const uint32_t at = address & kPageMask;
        p.held.set(at);
        return p.bytes[at];
    }
    Found find(uint32_t address) const {
        const Page* p = Look(address >> kPageBits);
        const uint32_t at = address & kPageMask;
        if (!p || !p->held.test(at)) return {};
        return {address, p->bytes[at]};
    }
    Found end() const { return {}; }

    void Write(uint32_t address, std::span<const uint8_t> bytes) {
        size_t i = 0;
        while (i < bytes.size()) {
            const uint32_t a = address + uint32_t(i);
            Page& p = Take(a >> kPageBits);
            const uint32_t at = a & kPageMask;
            const size_t n = std::min<size_t>(bytes.size() - i, kPageSize - at);
            std::copy_n(bytes.data() + i, n, p.bytes.data() + at);
            for (size_t k = 0; k < n; ++k) p.held.set(at + k);
            i += n;
        }
    }
    // Missing bytes read as 0.
    void Read(uint32_t address, std::span<uint8_t> out) const {
        for (size_t i = 0; i < out.size(); ++i) {
            const uint32_t a = address + uint32_t(i);
            const Page* p = Look(a >> kPageBits);
            const uint32_t at = a & kPageMask;
            out[i] = p && p->held.test(at) ? p->bytes[at] : 0;
        }
    }

private:
    static constexpr uint32_t kPageBits = 12;
    static constexpr uint32_t kPageSize = 1u << kPageBits;
    static constexpr uint32_t kPageMask = kPageSize - 1;
    struct Page {
        std::array<uint8_t, kPageSize> bytes{};
        std::bitset<kPageSize> held;
    };

    Page& Take(uint32_t number) {
        if (last_ && lastNumber_ == number) return *last_;
        auto& slot = pages_[number];
        if (!slot) slot = std::make_unique<Page>();
        last_ = slot.get();
        lastNumber_ = number;
        return *slot;
    }
    const Page* Look(uint32_t number) const {
        if (last_ && lastNumber_ == number) return last_;
        auto it = pages_.find(number);
        return it == pages_.end() ? nullptr : it->second.get();
    }

    std::unordered_map<uint32_t, std::unique_ptr<Page>> pages_;
    Page* last_ = nullptr; // the page written last
    uint32_t lastNumber_ = 0;
};

} // namespace devsim
