// Radio data points served by dialogues: first-kind controllers in pieces of
// 4 bytes, second-kind devices in protocol-30 steps, against the simulator.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "cycle_fixture.h"
#include "driverx/radio.h"

namespace {

using Bytes = std::vector<uint8_t>;

class RadioServices : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    }
    std::vector<drvx::CanFrame> SentOn(uint32_t id) const {
        std::vector<drvx::CanFrame> out;
        for (const auto& f : sent_)
            if (f.id == id) out.push_back(f);
        return out;
    }
    static Bytes Read(const S_DATAPOINT* dp) {
        return Bytes(dp->DataBufferRead, dp->DataBufferRead + dp->SizeDataBuffer);
    }
    static void SetWrite(S_DATAPOINT* dp, const Bytes& b) { std::copy(b.begin(), b.end(), dp->DataBufferWrite); }
    // The restart entry the server appends for a radio node.
    S_DATAPOINT* RadioRestart(const char* node, DWORD address) {
        S_DATAPOINT* r = h_.AddPoint(node, ADRESSMODE_DIRECT, address, DATATYPE_ERRORTELEGRAMM, 1, ACCESS_RD);
        r->Receive = 1;
        return r;
    }
    Harness h_{"CAN_0"};
};

TEST_F(RadioServices, FirstKindReadOfSeveralPiecesTakesEveryByte) {
    sim_.AddRadioController(1012);
    const Bytes memory = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1012, 0x300, memory);
    S_DATAPOINT* dp = h_.AddPoint("R12", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_SHORT, 5);
    dp->Receive = 1;
    Cycle(h_, {dp});
    EXPECT_EQ(dp->Receive, 0);
    EXPECT_EQ(dp->CountOfRead, 1);
    EXPECT_EQ(Read(dp), memory);
    auto requests = SentOn(RADIO1_REQUEST_ID);
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].data[0] | requests[i].data[1] << 8, 1012);
        EXPECT_EQ(requests[i].data[2], 0x83); // read flag
        EXPECT_EQ(requests[i].data[3], 4 * i);
    }
}

TEST_F(RadioServices, FirstKindReadThatGetsNoAnswerEndsAfterItsSecondRequestPass) {
    sim_.AddRadioController(1012);
    sim_.SetRadioFault(1012, devsim::Fault::Silent);
    S_DATAPOINT* dp = h_.AddPoint("R12", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_SHORT, 5);
    dp->Receive = 1;
    DWORD start = tdx::TickCount();
    ASSERT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), &dp, 1), 1);
    DWORD took = tdx::TickCount() - start;
    // 10 bytes: 200 ms, then each piece once more, and the limit restarted
    // 2 s shorter (below zero) ends the dialogue at its next check.
    EXPECT_GE(took, 200u);
    EXPECT_LT(took, 400u);
    auto requests = SentOn(RADIO1_REQUEST_ID);
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[3].data[3], 0);
    EXPECT_EQ(requests[5].data[3], 8);
    ASSERT_EQ(L7_Drv_SlotReceiveData(h_.Slot(), &dp, 1), 1);
    EXPECT_EQ(dp->Receive, 1);
    EXPECT_EQ(dp->CountOfRead, 0);
}

TEST_F(RadioServices, ShortValuesLieByTheirAddress) {
    sim_.AddRadioController(1005);
    sim_.SetRadioRegister(1005, 0x1FE, {0xA4, 0xA5, 0xA6, 0xA7});
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1005, 0x200, Bytes{0x11, 0x22});
    struct Case {
        DWORD address;
        Bytes value;
        uint8_t byte2;
    } cases[] = {
        {0x1FE, {0xA6, 0xA7}, 0x81}, // below 0x200: first byte in telegram byte 6
        {0x200, {0x11, 0x22}, 0x82}, // from 0x200: first byte in telegram byte 7
    };
    for (const Case& c : cases) {
        S_DATAPOINT* dp = h_.AddPoint("R5", ADRESSMODE_C_VARIABLE, c.address, DATATYPE_SHORT);
        dp->Receive = 1;
        sent_.clear();
        Cycle(h_, {dp});
        EXPECT_EQ(dp->Receive, 0) << c.address;
        EXPECT_EQ(Read(dp), c.value) << c.address;
        ASSERT_EQ(sent_.size(), 1u);
        EXPECT_EQ(sent_[0].data[2], c.byte2);
    }
    // Writes use the same layout: a SHORT at 0x200 lands with its first byte at the address.
    S_DATAPOINT* w = h_.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x210, DATATYPE_SHORT);
    SetWrite(w, {0x5A, 0x6B});
    w->Send = 1;
    Cycle(h_, {w});
    EXPECT_EQ(w->Send, 0);
    EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio1, 1005, 0x210, 2), (Bytes{0x5A, 0x6B}));
}

TEST_F(RadioServices, FirstKindWritesCarryTheLengthOfTheirOwnPiece) {
    sim_.AddRadioController(1005);
    sim_.AddRadioController(1007);
    S_DATAPOINT* three = h_.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_3BYTES);
    SetWrite(three, {0xC1, 0xC2, 0xC3});
    three->Send = 1;
    S_DATAPOINT* onlyWritten = h_.AddPoint("B7", ADRESSMODE_C_VARIABLE, 0x400, DATATYPE_LONG);
    SetWrite(onlyWritten, {1, 2, 3, 4});
    onlyWritten->Send = 1;
    Cycle(h_, {three, onlyWritten});
    EXPECT_EQ(three->Send, 0);
    EXPECT_EQ(onlyWritten->Send, 0);
    EXPECT_EQ(onlyWritten->CountOfRead, 1);
    auto requests = SentOn(RADIO1_REQUEST_ID);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].data[2], 0x43); // length code 2 above the address bits
    EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio1, 1005, 0x300, 3), (Bytes{0xC1, 0xC2, 0xC3}));
    EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio1, 1007, 0x400, 4), (Bytes{1, 2, 3, 4}));

    // Seven bytes to a silent controller: pieces of 4 and 3 bytes, and the
    // repeated requests keep their own length codes.
    sim_.SetRadioFault(1005, devsim::Fault::Silent);
    S_DATAPOINT* text = h_.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x500, DATATYPE_CHAR, 7);
    text->Send = 1;
    sent_.clear();
    Cycle(h_, {text});
    EXPECT_EQ(text->Send, 1);
    std::vector<int> codes;
    for (const auto& f : SentOn(RADIO1_REQUEST_ID)) codes.push_back(f.data[2]);
    EXPECT_EQ(codes, (std::vector<int>{0x65, 0x45, 0x65, 0x45}));
}

TEST_F(RadioServices, SecondKindShortReadsAreCollectedByTheReceiveCall) {
    sim_.AddRadioDevice(1003);
    sim_.WriteRadioMemory(devsim::Target::Radio2, 1003, 0x1000, Bytes{0x11, 0x22, 0x33, 0x44});
    S_DATAPOINT* dp = h_.AddPoint("E3", ADRESSMODE_DIRECT, 0x1000, DATATYPE_LONG);
    dp->Receive = 1;
    const S_DRIVERSLOT before = drvx::Slot(0);
    ASSERT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), &dp, 1), 1);
    EXPECT_EQ(dp->Receive, 2);
    // The protocol-30 requests left the slot's protocol and routing as they were.
    EXPECT_EQ(drvx::Slot(0).Protocol, before.Protocol);
    EXPECT_EQ(drvx::Slot(0).RoutingWord, before.RoutingWord);
    auto requests = SentOn(RADIO2_REQUEST_ID);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].data, (std::array<uint8_t, 8>{0xEB, 0x03, 0, 0, 0x10, 0x00, 0, 0}));
    EXPECT_EQ(requests[1].data[5], 0x02);
    ASSERT_EQ(L7_Drv_SlotReceiveData(h_.Slot(), &dp, 1), 1);
    EXPECT_EQ(dp->Receive, 0);
    EXPECT_EQ(Read(dp), (Bytes{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(RadioServices, SecondKindLongValuesAndWritesWaitForEachStep) {
    sim_.AddRadioDevice(1003);
    const Bytes memory = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    sim_.WriteRadioMemory(devsim::Target::Radio2, 1003, 0x2000, memory);
    S_DATAPOINT* read = h_.AddPoint("C3", ADRESSMODE_C_VARIABLE, 0x2000, DATATYPE_SHORT, 6);
    read->Receive = 1;
    S_DATAPOINT* write = h_.AddPoint("E3", ADRESSMODE_DIRECT, 0x3000, DATATYPE_N_BYTES + 3);
    SetWrite(write, {0xD1, 0xD2, 0xD3});
    write->Send = 1;
    ASSERT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), std::vector<S_DATAPOINT*>{write, read}.data(), 2), 1);
    EXPECT_EQ(read->Receive, 0);
    EXPECT_EQ(read->CountOfRead, 1);
    EXPECT_EQ(Read(read), memory);
    EXPECT_EQ(write->Send, 0);
    EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio2, 1003, 0x3000, 3), (Bytes{0xD1, 0xD2, 0xD3}));
    auto requests = SentOn(RADIO2_REQUEST_ID);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].data[1], 0x23); // two bytes
    EXPECT_EQ(requests[1].data[1], 0x13); // the last single byte
    EXPECT_EQ(requests[1].data[7], 0xD3);
}

// The server lists a second-kind point written and read in one cycle twice,
// as one record with both flags: its write goes out, and its read (collected
// by the receive call, or a dialogue for a long value) brings the written value.
TEST_F(RadioServices, SecondKindPointWrittenAndReadInOneCycleIsWrittenThenRead) {
    sim_.AddRadioDevice(1003);
    struct Case {
        const char* what;
        BYTE mode;
        DWORD address;
        LONG type, count;
        Bytes value;
    } cases[] = {
        {"short value", ADRESSMODE_DIRECT, 0x1000, DATATYPE_LONG, 1, {0x0D, 0x0C, 0x0B, 0x0A}},
        {"long value", ADRESSMODE_C_VARIABLE, 0x2000, DATATYPE_SHORT, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_.WriteRadioMemory(devsim::Target::Radio2, 1003, c.address, Bytes(c.value.size(), 0xEE));
        S_DATAPOINT* dp = h_.AddPoint("E3", c.mode, c.address, c.type, c.count);
        SetWrite(dp, c.value);
        dp->Send = dp->Receive = 1;
        Cycle(h_, {dp, dp});
        EXPECT_EQ(dp->Send, 0) << "the write did not go out";
        EXPECT_EQ(dp->Receive, 0);
        EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio2, 1003, c.address, c.value.size()), c.value);
        EXPECT_EQ(Read(dp), c.value) << "the read came before the write";
    }
}

TEST_F(RadioServices, RestartEntriesOfRadioNodes) {
    sim_.AddRadioDevice(1003);
    sim_.AddRadioDevice(1004);
    sim_.SetRadioDeviceFault(1004, devsim::Fault::Silent);
    sim_.WriteRadioMemory(devsim::Target::Radio2, 1003, 0xA006, Bytes{0x01, 0x23, 0x45, 0x67});
    S_DATAPOINT* live = RadioRestart("E3", 0xA006);
    S_DATAPOINT* silent = RadioRestart("C4", 0xA006);
    S_DATAPOINT* onlyWritten = RadioRestart("B7", 0x806);
    Cycle(h_, {live, silent, onlyWritten});
    // 4 bytes in two requests each, answered or not.
    EXPECT_EQ(SentOn(RADIO2_REQUEST_ID).size(), 4u);
    EXPECT_EQ(live->Receive, 0);
    EXPECT_EQ(Read(live), (Bytes{0x01, 0x23, 0x45, 0x67}));
    // A silent device stays in error mode (the server takes anything but 1 as answered).
    EXPECT_EQ(silent->Receive, 1);
    EXPECT_EQ(silent->CountOfRead, 0);
    // "B" devices are only written: their restart completes without a request.
    EXPECT_EQ(onlyWritten->Receive, 0);
    EXPECT_TRUE(SentOn(RADIO1_REQUEST_ID).empty());
}

TEST_F(RadioServices, DeviceNumbersBeyondTwelveBitsAreNotSent) {
    S_DATAPOINT* dp = h_.AddPoint("E3100", ADRESSMODE_DIRECT, 0x1000, DATATYPE_SHORT);
    dp->Receive = 1;
    Cycle(h_, {dp});
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(dp->Receive, 1);
}

// Points whose buffer the server cut below their count (12 bytes of 2^31-1
// longs here) write and read their buffer and nothing beyond it, on a
// module and on radio devices of both kinds.
TEST_F(RadioServices, APointWhoseBufferWasCutMovesNoMoreThanItsBuffer) {
    constexpr LONG kCount = 0x7FFFFFFF, kBuffer = 12;
    const Bytes marker = {0xEE, 0xEF, 0xF0, 0xF1};
    sim_.AddModule(3);
    sim_.AddRadioController(1012);
    sim_.AddRadioDevice(1003);
    sim_.SetParameter(3, 0x05, 3 + kBuffer / 4, 0xF1F0EFEE);
    sim_.WriteMemory(3, 0x3000 + kBuffer, marker);
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1012, 0x300 + kBuffer, marker);
    sim_.WriteRadioMemory(devsim::Target::Radio2, 1003, 0x1000 + kBuffer, marker);
    Restart(h_, "M3");
    struct Case {
        const char* what;
        const char* node;
        BYTE mode;
        DWORD address;
        std::function<Bytes()> beyond; // the module's 4 bytes after the buffer
    };
    const Case cases[] = {
        {"module parameters", "M3", ADRESSMODE_DIRECT, 0x050003,
         [&] {
             Bytes b(4);
             const uint32_t v = sim_.Parameter(3, 0x05, 3 + kBuffer / 4).value_or(0);
             memcpy(b.data(), &v, 4);
             return b;
         }},
        {"module memory", "M3", ADRESSMODE_C_VARIABLE, 0x3000, [&] { return sim_.ReadMemory(3, 0x3000 + kBuffer, 4); }},
        {"first radio kind", "R12", ADRESSMODE_C_VARIABLE, 0x300,
         [&] { return sim_.ReadRadioMemory(devsim::Target::Radio1, 1012, 0x300 + kBuffer, 4); }},
        {"second radio kind", "E3", ADRESSMODE_C_VARIABLE, 0x1000,
         [&] { return sim_.ReadRadioMemory(devsim::Target::Radio2, 1003, 0x1000 + kBuffer, 4); }},
    };
    const Bytes value = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Writes and reads the point back: the telegrams each took.
    auto writeAndRead = [&](S_DATAPOINT* dp) {
        SetWrite(dp, value);
        dp->Send = 1;
        sent_.clear();
        for (int i = 0; i < 3 && dp->Send; ++i) Cycle(h_, {dp});
        EXPECT_EQ(dp->Send, 0);
        const size_t written = sent_.size();
        dp->Receive = 1;
        sent_.clear();
        for (int i = 0; i < 3 && dp->Receive; ++i) Cycle(h_, {dp});
        EXPECT_EQ(dp->Receive, 0);
        EXPECT_EQ(Read(dp), value);
        return std::make_pair(written, sent_.size());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same as a point of the buffer's size.
        const auto honest = writeAndRead(h_.AddPoint(c.node, c.mode, c.address, DATATYPE_LONG, kBuffer / 4));
        S_DATAPOINT* dp = h_.AddPoint(c.node, c.mode, c.address, DATATYPE_LONG, kCount);
        h_.Cut(dp, kBuffer);
        EXPECT_EQ(writeAndRead(dp), honest);
        EXPECT_EQ(c.beyond(), marker);
    }
}

// A first-kind radio block moves `Count` elements of the device's type,
// whatever the client's type: three SHORTs are two pieces, and a write leaves
// the device's memory behind them alone.
TEST_F(RadioServices, AFirstKindBlockMovesCountElementsOfTheDevicesType) {
    const Bytes marker = {0xEE, 0xEF, 0xF0, 0xF1};
    sim_.AddRadioController(1012);
    sim_.WriteRadioMemory(devsim::Target::Radio1, 1012, 0x308, marker);
    S_DATAPOINT* dp = h_.AddPoint("R12", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_LONG, 3);
    dp->TargetDataType = DATATYPE_SHORT;
    SetWrite(dp, Bytes{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0});
    dp->Send = 1;
    sent_.clear();
    for (int i = 0; i < 3 && dp->Send; ++i) Cycle(h_, {dp});
    EXPECT_EQ(dp->Send, 0);
    EXPECT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio1, 1012, 0x300, 6), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(sim_.ReadRadioMemory(devsim::Target::Radio1, 1012, 0x308, 4), marker);
    dp->Receive = 1;
    sent_.clear();
    for (int i = 0; i < 3 && dp->Receive; ++i) Cycle(h_, {dp});
    EXPECT_EQ(dp->Receive, 0);
    EXPECT_EQ(sent_.size(), 2u);
}

// A write telegram names 13 address bits: a first-kind block that would pass
// them is not written at all, where its last pieces went to the registers from
// address 0 on.
TEST_F(RadioServices, AFirstKindBlockWritePastTheAddressBitsSendsNothing) {
    const std::array<uint8_t, 4> marker = {0xEE, 0xEF, 0xF0, 0xF1};
    sim_.AddRadioController(1012);
    // The registers below the memory, where a wrapped write lands.
    sim_.SetRadioRegister(1012, 0x0000, marker);
    sim_.SetRadioRegister(1012, 0x0004, marker);
    struct Case {
        DWORD address;
        bool written;
    } cases[] = {{0x1FF0, true}, {0x1FF4, false}, {0x1FF8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        S_DATAPOINT* dp = h_.AddPoint("R12", ADRESSMODE_C_VARIABLE, c.address, DATATYPE_LONG, 4);
        SetWrite(dp, Bytes(16, 0x5A));
        dp->Send = 1;
        sent_.clear();
        for (int i = 0; i < 3 && dp->Send; ++i) Cycle(h_, {dp});
        EXPECT_EQ(dp->Send, c.written ? 0 : 1);
        EXPECT_EQ(SentOn(RADIO1_REQUEST_ID).size(), c.written ? 4u : 0u);
        EXPECT_EQ(sim_.RadioRegister(1012, 0x0000), marker);
        EXPECT_EQ(sim_.RadioRegister(1012, 0x0004), marker);
    }
}

// A module's parameter read goes out unconfirmed in pass 4; its answer
// arrives while a radio dialogue of pass 5 holds the line.
TEST_F(RadioServices, AnswersOfOtherEntriesSurviveTheDialogues) {
    sim_.AddModule(3);
    sim_.SetParameter(3, 0x05, 3, 4711);
    sim_.AddRadioController(1005);
    sim_.AddRadioDevice(1003);
    Restart(h_, "M3");
    struct Case {
        const char* what;
        S_DATAPOINT* radio;
    } cases[] = {
        {"first-kind read", h_.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_LONG)},
        {"first-kind write", h_.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x300, DATATYPE_LONG)},
        {"second-kind read", h_.AddPoint("C3", ADRESSMODE_C_VARIABLE, 0x2000, DATATYPE_SHORT, 6)},
    };
    cases[0].radio->Receive = 1;
    cases[1].radio->Send = 1;
    cases[2].radio->Receive = 1;
    for (const Case& c : cases) {
        S_DATAPOINT* p = h_.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
        p->Receive = 1;
        S_DATAPOINT* list[2] = {c.radio, p};
        ASSERT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), list, 2), 1);
        EXPECT_EQ(c.radio->Send + c.radio->Receive, 0) << c.what;
        EXPECT_EQ(p->Receive, 0) << c.what;
        EXPECT_EQ(Harness::Value(p), 4711u) << c.what;
    }
}

} // namespace
