#pragma once
// A CAN channel whose far end is the simulator core, in-process: every send
// reaches the simulator at once; answers come out when the clock says so.
#include <deque>
#include <memory>

#include <devsim/simulator.h>
#include <platform/clock.h>

#include "driverx/can_channel.h"

namespace drvx_test {

class SimChannel : public drvx::CanChannel {
public:
    explicit SimChannel(devsim::Simulator& sim) : sim_(sim) {}
    bool Open(uint32_t, std::string*) override {
        open_ = true;
        return true;
    }
    bool Send(const drvx::CanFrame& f) override {
        if (!open_) return false;
        ++sent_;
        sim_.OnFrame(f, tdx::TickCount());
        return true;
    }
    bool Receive(drvx::CanFrame& f) override {
        if (!open_) return false;
        std::vector<drvx::CanFrame> due;
        sim_.TakeDue(tdx::TickCount(), due);
        for (auto& d : due) inbox_.push_back(d);
        if (inbox_.empty()) return false;
        f = inbox_.front();
        inbox_.pop_front();
        return true;
    }
    bool WaitReceive(uint32_t ms) override {
        if (!inbox_.empty()) return true;
        if (auto due = sim_.NextDue(); due && int32_t(*due - tdx::TickCount()) <= 0) return true;
        tdx::SleepMs(ms);
        return false;
    }
    void Close() override { open_ = false; }
    // Puts a frame into the receive path as if it came from the bus.
    void Inject(const drvx::CanFrame& f) { inbox_.push_back(f); }
    uint64_t Sent() const { return sent_; }

private:
    devsim::Simulator& sim_;
    std::deque<drvx::CanFrame> inbox_;
    bool open_ = false;
    uint64_t sent_ = 0;
};

} // namespace drvx_test
