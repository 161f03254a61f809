// Points answered in several telegrams on a CAN slot, against the simulator:
// the read buffer holds one whole answer. A dialogue cut short (the module or
// device falls silent, a clear, the server's shutdown) leaves the last whole
// answer as it was; a dialogue that completes brings the new one whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <driverx/radio.h>

#include "cycle_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kController = 1012; // "R12"
constexpr uint16_t kDevice = 1003;     // "E3" and "C3"

enum class End { Silent, Clear, Shutdown };

class WholeAnswers : public SteppedFrameTest {
protected:
    void SetUp() override {
        SteppedFrameTest::SetUp();
        sim_.AddModule(3);
        sim_.AddRadioController(kController);
        sim_.AddRadioDevice(kDevice);
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
        Restart(h_, "M3");
    }
    static Bytes Read(const S_DATAPOINT* dp) {
        return Bytes(dp->DataBufferRead, dp->DataBufferRead + EntryValueBytes(dp));
    }
    // One cycle of the point; its dialogue ends as `end` says once `after` telegrams went out.
    void CycleEndingAfter(S_DATAPOINT* dp, End end, size_t after, const std::function<void(bool)>& silent) {
        dp->Receive = 1;
        sent_.clear();
        step_ = [&, dp](size_t n) {
            if (n <= after) return;
            if (end == End::Silent) silent(true);
            else if (end == End::Clear) dp->SemaClearDataPoint = 1;
            else g_hostShuttingDown = true;
        };
        L7_Drv_SlotTransmitData(h_.Slot(), &dp, 1);
        L7_Drv_SlotReceiveData(h_.Slot(), &dp, 1);
        step_ = nullptr;
        silent(false);
        dp->SemaClearDataPoint = 0;
        g_hostShuttingDown = false;
    }
    // Answer A whole; the value turns to B and the dialogue is cut short
    // (A still whole); then a whole dialogue (B whole).
    void Expect(S_DATAPOINT* dp, End end, size_t after, const std::function<void(uint8_t)>& fill,
                const std::function<void(bool)>& silent) {
        fill(0xA0);
        dp->Receive = 1;
        Cycle(h_, {dp});
        ASSERT_EQ(dp->Receive, 0);
        const Bytes a = Read(dp);
        fill(0xB0);
        CycleEndingAfter(dp, end, after, silent);
        EXPECT_NE(dp->Receive, 0) << "a dialogue cut short answered its point";
        EXPECT_EQ(Read(dp), a) << "units of a cut-short answer reached the read buffer";
        dp->Receive = 1;
        Cycle(h_, {dp});
        EXPECT_EQ(dp->Receive, 0);
        Bytes b = Read(dp);
        for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i] & 0xF0, 0xB0) << "byte " << i << " of the whole answer";
    }
};

struct EndCase {
    const char* what;
    End end;
};
const EndCase kEnds[] = {
    {"falls silent", End::Silent},
    {"cleared", End::Clear},
    {"shutdown", End::Shutdown},
};

// Eight units of 0x15/0x10..0x17, each awaited in the transmit call.
TEST_F(WholeAnswers, AParameterPointOfSeveralUnits) {
    for (const EndCase& c : kEnds) {
        SCOPED_TRACE(c.what);
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_DIRECT, 0x150010, DATATYPE_LONG, 8);
        auto fill = [&](uint8_t tag) {
            for (uint8_t i = 0; i < 8; ++i) sim_.SetParameter(3, 0x15, uint8_t(0x10 + i), 0x01010101u * (tag | i));
        };
        auto silent = [&](bool on) { sim_.SetFault(3, on ? devsim::Fault::Silent : devsim::Fault::None); };
        Expect(dp, c.end, 4, fill, silent);
    }
}

// A radio controller's block (eight pieces of four bytes, asked for at once)
// and a second-kind device's value in steps of two bytes: awaited in the
// transmit call, or collected by the receive call.
TEST_F(WholeAnswers, RadioValuesInPieces) {
    struct Case {
        const char* what;
        const char* node;
        BYTE mode;
        DWORD address;
        LONG type;
        LONG count;
        size_t after;
        bool onlySilence; // a clear or a shutdown does not end its dialogue
    } cases[] = {
        {"first kind, block", "R12", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_LONG, 8, 4, false},
        {"second kind, steps awaited", "C3", ADRESSMODE_C_VARIABLE, 0x2000, DATATYPE_SHORT, 6, 3, true},
        {"second kind, steps collected", "E3", ADRESSMODE_DIRECT, 0x1000, DATATYPE_LONG, 1, 1, true},
    };
    for (const Case& rc : cases) {
        const bool first = rc.node[0] == 'R';
        auto fill = [&](uint8_t tag) {
            Bytes memory(64);
            for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(tag | (i & 0x0F));
            sim_.WriteRadioMemory(first ? devsim::Target::Radio1 : devsim::Target::Radio2,
                                  first ? kController : kDevice, rc.address, memory);
        };
        auto silent = [&](bool on) {
            const auto fault = on ? devsim::Fault::Silent : devsim::Fault::None;
            if (first) sim_.SetRadioFault(kController, fault);
            else sim_.SetRadioDeviceFault(kDevice, fault);
        };
        for (const EndCase& c : kEnds) {
            if (rc.onlySilence && c.end != End::Silent) continue;
            SCOPED_TRACE(std::string(rc.what) + ", " + c.what);
            S_DATAPOINT* dp = h_.AddPoint(rc.node, rc.mode, rc.address, rc.type, rc.count);
            Expect(dp, c.end, rc.after, fill, silent);
        }
    }
}

// A piece that comes after its dialogue ended (its other pieces went to a
// receive call whose list no longer held the point) answers nothing alone.
TEST_F(WholeAnswers, AStragglingPieceAloneAnswersNothing) {
    sim_.WriteRadioMemory(devsim::Target::Radio2, kDevice, 0x1000, Bytes{0x11, 0x22, 0x33, 0x44});
    S_DATAPOINT* dp = h_.AddPoint("E3", ADRESSMODE_DIRECT, 0x1000, DATATYPE_LONG);
    dp->Receive = 1;
    ASSERT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), &dp, 1), 1);
    ASSERT_EQ(dp->Receive, 2);
    // The first step's answer arrives with a receive call whose list no longer holds the point.
    S_DATAPOINT* other = h_.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    L7_Drv_SlotReceiveData(h_.Slot(), &other, 1);
    dp->Receive = 1;
    const BYTE second[8] = {0xEB, 0x03, 0x00, 0x00, 0x10, 0x02, 0x33, 0x44};
    L7_Drv_DispatchReceivedTelegram(h_.Slot(), &dp, 1, RADIO2_ANSWER_ID, second, 8);
    EXPECT_EQ(dp->Receive, 1);
    EXPECT_EQ(Read(dp), Bytes(4, 0));
}

} // namespace
