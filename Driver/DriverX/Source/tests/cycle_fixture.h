#pragma once
// A slot cycle against the in-process simulator on a fake clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "driverx/drvlog.h"

#include "can_driver.h"
#include "cycle_cases.h"
#include "harness.h"
#include "sim_channel.h"

using drvx_test::Harness;

// Sim channel that also keeps every frame sent.
class RecordingChannel : public drvx_test::SimChannel {
public:
    RecordingChannel(devsim::Simulator& sim, std::vector<drvx::CanFrame>& log) : SimChannel(sim), log_(log) {}
    bool Send(const drvx::CanFrame& f) override {
        log_.push_back(f);
        return SimChannel::Send(f);
    }

private:
    std::vector<drvx::CanFrame>& log_;
};

namespace drvx_test {
// The simulator's channel with a step of the test's own before each telegram
// reaches the bus: what happens elsewhere while the n-th telegram is under way.
class SteppedChannel : public SimChannel {
public:
    SteppedChannel(devsim::Simulator& sim, std::vector<drvx::CanFrame>& log, std::function<void(size_t)>& step)
        : SimChannel(sim), log_(log), step_(step) {}
    bool Send(const drvx::CanFrame& f) override {
        log_.push_back(f);
        if (step_) step_(log_.size());
        return SimChannel::Send(f);
    }

private:
    std::vector<drvx::CanFrame>& log_;
    std::function<void(size_t)>& step_;
};
} // namespace drvx_test

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.SetAutoAdvance(true);
        tdx::SetClock(&clock_);
        drvx_test::UseCanDriver();
        drvx::SetChannelFactory([this](int) {
            ++opens_;
            auto c = std::make_unique<RecordingChannel>(sim_, sent_);
            line_ = c.get();
            return c;
        });
    }
    void TearDown() override {
        // A box the test left showing closes here, not in the next test's recorder,
        // where it would also keep that test's first box from showing.
        for (int i = 0; i < 10000 && drvx::MessageShowing(); ++i) usleep(1000);
        can_vqb3::CanAccessShutdown();
        drvx::SetChannelFactory(nullptr);
        tdx::SetClock(nullptr);
    }
    void Cycle(Harness& h, std::vector<S_DATAPOINT*> list) { drvx_test::Cycle(h, std::move(list)); }
    void Restart(Harness& h, const char* node) { drvx_test::Restart(h, node); }

    drvx_test::TempSettings settings_;
    tdx::ManualClock clock_;
    devsim::Simulator sim_;
    std::vector<drvx::CanFrame> sent_;
    drvx_test::SimChannel* line_ = nullptr;
    int opens_ = 0;
    // A fresh driver instance for each test.
    drvx::Driver driver_;
    drvx::UseDriver useDriver_{driver_};
};

// The test binary's server shutdown, as its host call answers it.
extern std::atomic<bool> g_hostShuttingDown;

// A frame test on slot CAN_0 whose telegrams pass a step of the test's own
// (`step_`, called with n as the n-th telegram goes out); each test ends with
// no step and the server not shutting down.
class SteppedFrameTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        drvx::SetChannelFactory([this](int) {
            ++opens_;
            auto c = std::make_unique<drvx_test::SteppedChannel>(sim_, sent_, step_);
            line_ = c.get();
            return c;
        });
    }
    void TearDown() override {
        step_ = nullptr;
        g_hostShuttingDown = false;
        FrameTest::TearDown();
    }
    Harness h_{"CAN_0"};
    std::function<void(size_t)> step_;
};
