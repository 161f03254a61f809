// Protocol 2 of the graphical runtime against the simulator's block service:
// block transfers by firmware, and the runtime variables of modules below 1.24.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cycle_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Protocol2 : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    }
    // Module `node` with firmware `version` running the graphical runtime.
    void Module(uint32_t node, uint8_t version) {
        devsim::ModuleConfig m;
        m.ident = {0x15, version, 120, 0};
        sim_.AddModule(node, m);
        sim_.EnableProgramRuntime(node, {}, "0301");
        std::string name = "M" + std::to_string(node);
        Restart(h_, name.c_str());
    }
    S_DRIVERSLOT* Context(const char* node) {
        S_DATAPOINT* dp = h_.AddPoint(node, ADRESSMODE_SCRIVORA_VARIABLE, 1, DATATYPE_UCHAR);
        EXPECT_TRUE(L7_Drv_PrepareListEntry(h_.Slot(), &dp, &drvx::Slot(0)));
        return &drvx::Slot(0);
    }
    Harness h_{"CAN_0"};
};

// A load block of `n` bytes: command 5, address 0x1000, data.
Bytes LoadBlock(size_t n) {
    Bytes b(n);
    b[0] = 5;
    b[1] = 0x00, b[2] = 0x10, b[3] = 0, b[4] = 0;
    for (size_t i = 5; i < n; ++i) b[i] = uint8_t(i * 3);
    return b;
}

TEST_F(Protocol2, BlockNumbersFromFirmware113) {
    struct Case {
        uint8_t firmware;
        size_t bytes;
        BOOL result;
    } cases[] = {{112, 1024, 1}, {112, 1025, 0}, {113, 1025, 1}};
    uint32_t node = 3;
    for (const Case& c : cases) {
        Module(node, c.firmware);
        S_DRIVERSLOT* ctx = Context(("M" + std::to_string(node)).c_str());
        Bytes block = LoadBlock(c.bytes);
        EXPECT_EQ(TransmitData_Protocol2(ctx, block.data(), block.data() + block.size() - 1), c.result)
            << int(c.firmware) << " " << c.bytes;
        const auto* r = sim_.Runtime(node);
        ASSERT_NE(r, nullptr);
        if (c.result) {
            ASSERT_EQ(r->program.size(), c.bytes - 5);
            EXPECT_EQ(r->program.at(0x1000 + c.bytes - 6), block.back());
        } else {
            EXPECT_TRUE(r->program.empty());
        }
        ++node;
    }
}

TEST_F(Protocol2, RuntimeVariablesBelowFirmware124) {
    Module(3, 120);
    auto* r = sim_.Runtime(3);
    r->state = 4;
    r->error = 0x0102;
    r->paraMode = 7;
    // Runtime variables by address: what the read buffer holds afterwards.
    struct Case {
        DWORD address;
        LONG type, count;
        bool send;
        Bytes write, read;
    } cases[] = {
        {1, DATATYPE_UCHAR, 2, false, {}, {4, 0}},                   // status
        {2, DATATYPE_UCHAR, 2, false, {}, {0x02, 0x01}},             // error word
        {3, DATATYPE_UCHAR, 3, false, {}, {'0', '3', 0}},            // kernel text, terminated
        {4, DATATYPE_UCHAR, 1, false, {}, {7}},                      // parameter mode
        {6, DATATYPE_UCHAR, 8, true, {1, 2, 3, 4, 5, 6, 7, 8}, {1}}, // key set, then checked
        {7, DATATYPE_UCHAR, 8, true, {1, 2, 3, 4, 5, 6, 7, 9}, {0}}, // a wrong key
        {5, DATATYPE_UCHAR, 8, true, {9, 9, 9, 9, 9, 9, 9, 9}, {1}}, // save with a new key
    };
    for (const Case& c : cases) {
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_SCRIVORA_VARIABLE, c.address, c.type, c.count);
        memset(dp->DataBufferRead, 0xEE, size_t(dp->SizeDataBuffer));
        std::copy(c.write.begin(), c.write.end(), dp->DataBufferWrite);
        if (c.send) dp->Send = 1;
        dp->Receive = 1;
        Cycle(h_, {dp});
        EXPECT_EQ(dp->AddressMode, ADRESSMODE_SCRIVORA_VARIABLE);
        EXPECT_EQ(dp->Receive, 0) << c.address;
        EXPECT_EQ(dp->Send, 0) << c.address;
        EXPECT_EQ(Bytes(dp->DataBufferRead, dp->DataBufferRead + c.read.size()), c.read) << c.address;
    }
    // Address 1 with a value: the runtime state is set.
    S_DATAPOINT* mode = h_.AddPoint("M3", ADRESSMODE_SCRIVORA_VARIABLE, 1, DATATYPE_UCHAR, 2);
    mode->DataBufferWrite[0] = 6;
    mode->Send = 1;
    Cycle(h_, {mode});
    EXPECT_EQ(mode->Send, 0);
    EXPECT_EQ(r->state, 6);
}

// The manual clock of a run with a time scale: `scale` of its milliseconds pass in one real one.
class ScaledManualClock : public tdx::ManualClock {
public:
    ScaledManualClock(uint32_t s, uint32_t startTick) : ManualClock(startTick), scale(s) { SetAutoAdvance(true); }
    uint32_t ClockMs(uint32_t ms) override { return ms * scale; }
    uint32_t scale;
};

TEST_F(Protocol2, AFailedReadLeavesTheEntryUnanswered) {
    // A module without the runtime never says it is ready: the exchange gives up after
    // 10 s of real time, however much faster the clock runs.
    devsim::ModuleConfig m;
    m.ident = {0x15, 120, 120, 0};
    sim_.AddModule(3, m);
    Restart(h_, "M3");
    for (uint32_t scale : {1u, 4u}) {
        // Time goes on where the fixture's clock stands, and that clock follows.
        ScaledManualClock clock(scale, clock_.TickCount());
        tdx::SetClock(&clock);
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_SCRIVORA_VARIABLE, 1, DATATYPE_UCHAR, 2);
        dp->DataBufferRead[0] = 0xEE;
        dp->DataBufferRead[1] = 0xEF;
        dp->Receive = 1;
        const DWORD start = tdx::TickCount();
        Cycle(h_, {dp});
        const DWORD waited = tdx::TickCount() - start;
        tdx::SetClock(&clock_);
        clock_.Advance(waited);
        EXPECT_GE(waited, 10000u * scale) << scale;
        EXPECT_LT(waited, 10000u * scale + 5000u) << scale;
        EXPECT_EQ(dp->Receive, 1) << scale;
        // The read buffer keeps the last answer, whole.
        EXPECT_EQ(dp->DataBufferRead[0], 0xEE) << scale;
        EXPECT_EQ(dp->DataBufferRead[1], 0xEF) << scale;
    }
}

} // namespace
