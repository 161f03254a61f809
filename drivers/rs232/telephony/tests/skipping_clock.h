#pragma once
// A clock for tests with real peers (a modem thread, a pseudo-terminal): a
// sleep passes at once by moving the clock on by its length, so fixed pauses
// (a port settling, guard times) cost nothing, while waits for a peer's answer
// run in real time, whole. Before a sleep passes the peer takes in what was
// sent to it (`SetSettle`), so that it notes the bytes before the time jumps.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include <platform/clock.h>

namespace rs232::testing {

class SkippingClock : public tdx::Clock {
public:
    SkippingClock() : start_(std::chrono::steady_clock::now()) {}
    // nullptr: none. A settle under way ends before this returns.
    void SetSettle(std::function<void()> settle) {
        std::lock_guard lock(settleLock_);
        settle_ = std::move(settle);
    }
    uint32_t TickCount() override { return uint32_t(Elapsed() + skipped_.load()); }
    uint32_t TimeOfDayMs() override { return TickCount() % (24u * 3600 * 1000); }
    void Sleep(uint32_t ms) override {
        {
            std::lock_guard lock(settleLock_);
            if (settle_) settle_();
        }
        skipped_ += ms;
    }
    bool WaitReady(int fd, short events, uint32_t ms) override {
        pollfd p{fd, events, 0};
        return poll(&p, 1, int(ms)) > 0 && (p.revents & events);
    }

private:
    int64_t Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }
    std::chrono::steady_clock::time_point start_;
    std::atomic<int64_t> skipped_{0};
    std::mutex settleLock_;
    std::function<void()> settle_;
};

// The peer that settles the clock's sleeps while this object lives.
class SettleWith {
public:
    SettleWith(SkippingClock& clock, std::function<void()> settle) : clock_(clock) {
        clock_.SetSettle(std::move(settle));
    }
    ~SettleWith() { clock_.SetSettle(nullptr); }
    SettleWith(const SettleWith&) = delete;
    SettleWith& operator=(const SettleWith&) = delete;

private:
    SkippingClock& clock_;
};

} // namespace rs232::testing
