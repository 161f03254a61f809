// Parameter and radio points at and past the bounds of their telegrams on a
// CAN slot, against the simulator: what each sent reaches the module or
// device it names, and only that.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "address_bounds.h"
#include "cycle_fixture.h"
#include "memory_bounds.h"

// The server's host call, as the driver finds it in its host: whether a test's server shuts down.
std::atomic<bool> g_hostShuttingDown{false};
extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Host_ShuttingDown() {
    return g_hostShuttingDown.load() ? 1 : 0;
}

namespace {

using drvx_test::AddressCase;
using drvx_test::Device;

constexpr uint16_t kRadio = 1012;

// The simulator's channel with a step of the test's own before each telegram
// reaches the bus: what happens elsewhere while the n-th telegram is under way.
class SteppedChannel : public drvx_test::SimChannel {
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

class AddressBounds : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        drvx::SetChannelFactory([this](int) {
            ++opens_;
            auto c = std::make_unique<SteppedChannel>(sim_, sent_, step_);
            line_ = c.get();
            return c;
        });
        sim_.AddModule(3);
        sim_.AddRadioController(kRadio);
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
        Restart(h_, "M3");
        sim_.RecordWrites(true);
    }
    void TearDown() override {
        step_ = nullptr;
        g_hostShuttingDown = false;
        FrameTest::TearDown();
    }
    Harness h_{"CAN_0"};
    std::function<void(size_t)> step_; // called with n as the n-th telegram goes out
};

TEST_F(AddressBounds, APointReachesTheAddressesItNamesOrNothingGoesOut) {
    for (const AddressCase& c : drvx_test::kAddressCases) {
        SCOPED_TRACE(c.what);
        drvx_test::MarkCase(sim_, kRadio, c);
        S_DATAPOINT* dp = drvx_test::CasePoint(h_, c, c.device == Device::Module ? "M3" : "R12");
        sent_.clear();
        Cycle(h_, {dp});
        drvx_test::ExpectOnlyNamed(sim_, kRadio, c, c.onCan, sent_.size(), dp);
    }
}

TEST_F(AddressBounds, AMemoryPointReachesTheMemoryItNamesOrNothingGoesOut) {
    for (const drvx_test::MemoryCase& c : drvx_test::kMemoryCases) {
        SCOPED_TRACE(c.what);
        drvx_test::MarkMemory(sim_, 3, c);
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_C_VARIABLE, c.address, DATATYPE_LONG, c.count);
        drvx_test::PrepareMemoryPoint(dp, c);
        sent_.clear();
        Cycle(h_, {dp});
        // Memory telegrams carry their command in the top bits of the first byte.
        const auto memory = std::count_if(sent_.begin(), sent_.end(),
                                          [](const drvx::CanFrame& f) { return f.len == 8 && f.data[0] >= 0x80; });
        drvx_test::ExpectMemoryOnlyNamed(sim_, c, uint64_t(memory), dp);
    }
}

// A parameter point of several units waits for each unit's answer, and a
// radio block for each piece's (three tries on a silent device): a server
// that shuts down, or a clear of the point that waits for the slot, while one
// of its units or pieces is under way ends the point before the next; the
// points stay unanswered.
TEST_F(AddressBounds, AShutdownOrAClearEndsAPointOfSeveralTelegramsAtItsNext) {
    sim_.SetRadioFault(kRadio, devsim::Fault::Silent);
    struct Case {
        const char* what;
        const char* node;
        BYTE mode;
        DWORD address;
        bool clear;    // ended by a clear of the point, else by the shutdown
        size_t before; // telegrams out when it begins
    } cases[] = {
        {"parameter, shutdown", "M3", ADRESSMODE_DIRECT, 0x150010, false, 5},
        {"radio block, shutdown", "R12", ADRESSMODE_C_VARIABLE, 0x300, false, 2},
        {"parameter, clear", "M3", ADRESSMODE_DIRECT, 0x150010, true, 5},
        {"radio block, clear", "R12", ADRESSMODE_C_VARIABLE, 0x300, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S_DATAPOINT* dp = h_.AddPoint(c.node, c.mode, c.address, DATATYPE_LONG, 8);
        dp->Receive = 1;
        sent_.clear();
        step_ = [&](size_t n) {
            if (n < c.before) return;
            if (c.clear) dp->SemaClearDataPoint = 1;
            else g_hostShuttingDown = true;
        };
        EXPECT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), &dp, 1), 1);
        step_ = nullptr;
        g_hostShuttingDown = false;
        EXPECT_EQ(sent_.size(), c.before);
        EXPECT_NE(dp->Receive, 0);
    }
}

// A module that stops answering in the middle of a parameter point's units is
// not asked for the point's other units in that cycle: the unit's three tries,
// then the slot is the other points' again.
TEST_F(AddressBounds, AModuleThatFallsSilentIsNotAskedForThePointsOtherUnits) {
    struct Case {
        const char* what;
        size_t silentAfter; // telegrams answered before the module falls silent
        size_t sent;
    } cases[] = {
        {"silent from the first unit", 0, 3},
        {"silent after four units", 4, 7},
        {"answering throughout", 99, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_.SetFault(3, devsim::Fault::None);
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_DIRECT, 0x150010, DATATYPE_LONG, 8);
        dp->Receive = 1;
        sent_.clear();
        step_ = [&](size_t n) {
            if (n > c.silentAfter) sim_.SetFault(3, devsim::Fault::Silent);
        };
        EXPECT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), &dp, 1), 1);
        step_ = nullptr;
        EXPECT_EQ(sent_.size(), c.sent);
        EXPECT_EQ(dp->Receive != 0, c.sent != 8);
    }
}

} // namespace
