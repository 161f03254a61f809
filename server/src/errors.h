#pragma once
// Error codes of the client interface and the per-client error store.
#include <array>
#include <atomic>
#include <cstdint>

#include "tellmar/client_block.h"

namespace tlm {

// The codes and their texts are those of the client interface.
using namespace ::tellmar;

constexpr uint16_t kServerInstance = 0xFFFF;

// Last error per client index 0..39; codes for higher indexes are dropped.
class ErrorStore {
public:
    void Record(int index, uint16_t code) {
        if (index >= 0 && index < int(kMaxClients)) last_[index].store(code, std::memory_order_relaxed);
    }
    uint16_t Get(int index) const {
        return (index >= 0 && index < int(kMaxClients)) ? last_[index].load(std::memory_order_relaxed) : 0;
    }
    void Clear(int index) { Record(index, 0); }

private:
    std::array<std::atomic<uint16_t>, kMaxClients> last_{};
};

} // namespace tlm
