#pragma once
// A clock for tests with real peers (a modem thread, a pseudo-terminal): time
// runs `scale` times faster than real time, and a sleep passes at once by
// moving the clock on by its length. Fixed pauses (a port settling, guard
// times) cost nothing, while waits for a peer's answer still run in real time.
#include <atomic>
#include <chrono>
#include <cstdint>

#include <platform/clock.h>

namespace rs232::testing {

class SkippingClock : public tdx::Clock {
public:
    explicit SkippingClock(double scale) : scale_(scale), start_(std::chrono::steady_clock::now()) {}
    uint32_t TickCount() override { return uint32_t(Elapsed() + skipped_.load()); }
    uint32_t TimeOfDayMs() override { return TickCount() % (24u * 3600 * 1000); }
    void Sleep(uint32_t ms) override { skipped_ += ms; }

private:
    int64_t Elapsed() const {
        auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        return int64_t(real * scale_);
    }
    double scale_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<int64_t> skipped_{0};
};

} // namespace rs232::testing
