#pragma once
// A client's points in the end-to-end tests: value and read count through
// the client library.
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include <tellmar/client_block.h>
#include <tellmar/tellmar.h>

#include "test_support.h"

namespace tellmar::testing {

// Value and read count of a point; nullopt when the read failed.
inline std::optional<std::pair<int32_t, int32_t>> ReadPoint(uint32_t handle) {
    int32_t value = 0, count = 0;
    uint32_t stamp = 0;
    if (Tellmar_ReadDataPointTimestamp(handle, &value, &stamp, &count) != 1) return std::nullopt;
    return std::make_pair(value, count);
}

// The read count of a point (0 when the read failed).
inline int32_t PointCount(uint32_t handle) { return ReadPoint(handle).value_or(std::make_pair(0, 0)).second; }

// Waits until the point has been read again after `afterCount` and `pass` holds for its value
// (the cap only ends a hang: a loaded machine may be slow).
template <typename Pred>
bool WaitForPoint(uint32_t handle, Pred pass, int32_t afterCount = 0,
                  std::chrono::milliseconds cap = std::chrono::seconds(60)) {
    return WaitFor(
        [&] {
            auto r = ReadPoint(handle);
            return r && r->second > afterCount && pass(r->first);
        },
        cap);
}
// The same for one value.
inline bool WaitForPoint(uint32_t handle, int32_t want, int32_t afterCount = 0,
                         std::chrono::milliseconds cap = std::chrono::seconds(60)) {
    return WaitForPoint(
        handle, [want](int32_t v) { return v == want; }, afterCount, cap);
}

// A client call that the server refuses while the slot is busy with its cycle
// (ERR_SLOTLOCK) is made again; true once it succeeded.
template <typename F>
bool UnlessSlotBusy(F call, std::chrono::milliseconds cap = std::chrono::seconds(60)) {
    bool ok = false;
    WaitFor([&] { return (ok = call() == 1) || Tellmar_GetLastError() != tellmar::ERR_SLOTLOCK; }, cap);
    return ok;
}

} // namespace tellmar::testing
