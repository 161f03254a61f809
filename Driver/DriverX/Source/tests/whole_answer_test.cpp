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

// A dialogue cut short whose count of outstanding answers still reaches 0:
// a piece comes after its dialogue gave up, or one piece comes twice and
// another not at all. The point stays unanswered with the last whole answer,
// and the next whole dialogue brings the new one.
TEST_F(WholeAnswers, PiecesThatDoNotMakeAWholeAnswerAnswerNothing) {
    struct Case {
        const char* what;
        const char* node;
        Bytes value; // what the device holds
        BYTE mode;
        DWORD address;
        LONG count;
        int twins; // one-unit reads of its parameter listed behind it (their answers are open too)
        std::vector<drvx::CanFrame> late; // what comes in the cut cycle's receive call
    } cases[] = {
        {"parameter units, the first twice",
         "M3",
         {1, 2, 3, 4, 5, 6, 7, 8},
         ADRESSMODE_DIRECT,
         0x150010,
         2,
         2,
         {{0x243, 6, false, {0x10, 0x95, 0xB0, 0xB1, 0xB2, 0xB3}},
          {0x243, 6, false, {0x10, 0x95, 0xB0, 0xB1, 0xB2, 0xB3}}}},
        {"first-kind block, its last piece after the dialogue",
         "R12",
         {1, 2, 3, 4, 5, 6, 7, 8},
         ADRESSMODE_C_VARIABLE,
         0x300,
         2,
         0,
         {{RADIO1_ANSWER_ID, 8, false, {0xF4, 0x03, 0x83, 0x04, 0xB0, 0xB1, 0xB2, 0xB3}}}},
        {"second-kind steps, the first twice",
         "E3",
         {0x11, 0x22, 0x33, 0x44},
         ADRESSMODE_DIRECT,
         0x1000,
         1,
         0,
         {{RADIO2_ANSWER_ID, 8, false, {0xEB, 0x03, 0x00, 0x00, 0x10, 0x00, 0xB0, 0xB1}},
          {RADIO2_ANSWER_ID, 8, false, {0xEB, 0x03, 0x00, 0x00, 0x10, 0x00, 0xB0, 0xB1}}}},
        // A meter value goes through the device's answer cache; the step that
        // came differs little enough from the last value to pass as plausible.
        {"second-kind meter value, the first step twice",
         "E3",
         {0x00, 0x01, 0x00, 0x0A},
         ADRESSMODE_DIRECT,
         RADIO2_METER_AREA,
         1,
         0,
         {{RADIO2_ANSWER_ID, 8, false, {0xEB, 0x03, 0x00, 0x00, 0xA2, 0x70, 0x00, 0x02}},
          {RADIO2_ANSWER_ID, 8, false, {0xEB, 0x03, 0x00, 0x00, 0xA2, 0x70, 0x00, 0x02}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto silent = [&](bool on) {
            const auto fault = on ? devsim::Fault::Silent : devsim::Fault::None;
            if (c.node[0] == 'M') sim_.SetFault(3, fault);
            else if (c.node[0] == 'R') sim_.SetRadioFault(kController, fault);
            else sim_.SetRadioDeviceFault(kDevice, fault);
        };
        if (c.node[0] == 'M') {
            for (size_t u = 0; u < c.value.size() / 4; ++u) {
                uint32_t v;
                memcpy(&v, c.value.data() + 4 * u, 4);
                sim_.SetParameter(3, 0x15, uint8_t(0x10 + u), v);
            }
        } else {
            const bool first = c.node[0] == 'R';
            sim_.WriteRadioMemory(first ? devsim::Target::Radio1 : devsim::Target::Radio2,
                                  first ? kController : kDevice, c.address, c.value);
        }
        S_DATAPOINT* dp = h_.AddPoint(c.node, c.mode, c.address, DATATYPE_LONG, c.count);
        dp->Receive = 1;
        Cycle(h_, {dp});
        ASSERT_EQ(dp->Receive, 0);
        const Bytes whole = Read(dp);
        const LONG counted = dp->CountOfRead;

        std::vector<S_DATAPOINT*> list{dp};
        for (int i = 0; i < c.twins; ++i) list.push_back(h_.AddPoint(c.node, c.mode, c.address, DATATYPE_LONG));
        for (S_DATAPOINT* e : list) e->Receive = 1;
        silent(true);
        ASSERT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), list.data(), LONG(list.size())), 1);
        for (const drvx::CanFrame& f : c.late) line_->Inject(f);
        L7_Drv_SlotReceiveData(h_.Slot(), list.data(), LONG(list.size()));
        silent(false);
        EXPECT_NE(dp->Receive, 0) << "pieces that make no whole answer answered the point";
        EXPECT_EQ(Read(dp), whole) << "a piece of a cut-short answer reached the read buffer";
        EXPECT_EQ(dp->CountOfRead, counted);

        dp->Receive = 1;
        Cycle(h_, {dp});
        EXPECT_EQ(dp->Receive, 0);
        EXPECT_EQ(Read(dp), whole);
        EXPECT_EQ(dp->CountOfRead, counted + 1);
    }
}

} // namespace
