#pragma once
// Spacing of requests on the bus, as the simulator recorded them.
#include <cstdint>
#include <optional>
#include <vector>

#include <devsim/simulator.h>

namespace drvx_test {

// Ticks between neighbouring requests (frames to the modules) whose byte 1 is
// `code`; any other request between two of them starts the count anew.
inline std::vector<uint32_t> RequestGaps(const devsim::Simulator& sim, uint8_t code) {
    std::vector<uint32_t> gaps;
    std::optional<uint32_t> last;
    for (const auto& f : sim.Frames()) {
        if (f.out) continue;
        bool match = f.frame.len >= 2 && f.frame.data[1] == code;
        if (match && last) gaps.push_back(f.tick - *last);
        last = match ? std::optional<uint32_t>(f.tick) : std::nullopt;
    }
    return gaps;
}

} // namespace drvx_test
