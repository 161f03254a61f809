// The slot cycle of CAN_VQB2 over the card to the simulator core: service
// tries by protocol and intermediate masters, no pauses after sends, the
// transmit result beyond 100 ms.
#include "address_bounds.h"
#include "memory_bounds.h"
#include "sim_fixture.h"

using drvx_test::Harness;

namespace {

class TransmitTest : public vqb2_test::SimBusTest {
protected:
    // The module's restart, answered: the slot knows the module from here on.
    void Identify(Harness& h, const char* node) {
        S_DATAPOINT* restart = h.Restart(node);
        restart->Receive = 1;
        ASSERT_EQ(Transmit(h, {restart}), 1);
        ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), &restart, 1), 1);
        ASSERT_EQ(restart->Receive, 0);
    }
};

constexpr const char* kP10 = "300,125kBaud,0,0ms|1,11BIT,200,240,64";
constexpr const char* kP20 = "300,125kBaud,0,0ms|0,11BIT,280,0,3F";
constexpr const char* kP20Masters = "300,125kBaud,0,0ms|0,11BIT,280,8,7";

} // namespace

TEST_F(TransmitTest, SingleServiceEntriesWaitUnlessProtocol2WithoutMasters) {
    struct Case {
        const char* parameter;
        devsim::Plan plan;
        size_t silentTries; // telegrams of one read the module never answers
        bool waited;        // a read that is answered completes in the transmit call
    } cases[] = {
        {kP10, {}, 3, true},
        {kP20, {}, 1, false},
        {kP20Masters, {0x200, 0x240, 64, 0x280, 8}, 3, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.parameter);
        Up(k.parameter, k.plan);
        Harness h("CAN_0");
        S_DATAPOINT* restart = h.Restart("M3");
        restart->Receive = 1;
        ASSERT_EQ(Transmit(h, {restart}), 1);
        ASSERT_EQ(restart->Receive, 0);
        S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);

        sim_->RecordFrames(true);
        sim_->ClearFrames();
        p->Receive = 1;
        ASSERT_EQ(Transmit(h, {p}), 1);
        EXPECT_EQ(p->Receive, k.waited ? 0 : 1);
        ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), &p, 1), 1);
        EXPECT_EQ(p->Receive, 0);
        EXPECT_EQ(Harness::Value(p), 777u);
        EXPECT_EQ(TicksOf().size(), 1u);

        sim_->ClearFrames();
        sim_->SetFault(3, devsim::Fault::Silent);
        p->Receive = 1;
        ASSERT_EQ(Transmit(h, {p}), 1);
        std::vector<uint32_t> ticks = TicksOf();
        ASSERT_EQ(ticks.size(), k.silentTries);
        // Each try waits one scheduler cycle for its answer.
        for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 100u);
    }
}

TEST_F(TransmitTest, NoPauseAfterRestartOrRadioRequests) {
    Up(kP10, {}, 8); // type 8: the frame pauses 1 ms after each of its restart telegrams
    sim_->RecordFrames(true);
    Harness h("CAN_0");
    S_DATAPOINT* r3 = h.Restart("M3");
    S_DATAPOINT* r4 = h.Restart("M4");
    r3->Receive = r4->Receive = 1;
    S_DATAPOINT* radio1 = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x806, DATATYPE_LONG);
    S_DATAPOINT* radio2 = h.AddPoint("R6", ADRESSMODE_DIRECT, 0x806, DATATYPE_LONG);
    radio1->Receive = radio2->Receive = 1;
    ASSERT_EQ(Transmit(h, {r3, r4}), 1);
    EXPECT_EQ(r3->Receive, 0);
    std::vector<uint32_t> restarts = TicksOf(0x203), next = TicksOf(0x204);
    ASSERT_FALSE(restarts.empty());
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(restarts[0], next[0]);

    ASSERT_EQ(Transmit(h, {radio1, radio2}), 1);
    std::vector<uint32_t> radio = TicksOf(0x1F1);
    ASSERT_EQ(radio.size(), 2u);
    EXPECT_EQ(radio[0], radio[1]); // the frame pauses 5 ms at this rate
}

TEST_F(TransmitTest, ResultIsTheEstimateBeyond100Ms) {
    Up(kP10);
    Harness h("CAN_0");
    // One entry's share at 125 kbit/s: 100 ms / 22 entries = 4 ms per telegram sent without waiting.
    struct Case {
        int writes;
        LONG result;
    } cases[] = {{25, 1}, {26, 4}, {40, 60}};
    for (const Case& k : cases) {
        std::vector<S_DATAPOINT*> list;
        for (int i = 0; i < k.writes; ++i) {
            S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_CAN_ID_DIRECT, 0x300 + i, DATATYPE_LONG);
            p->Send = 1;
            list.push_back(p);
        }
        EXPECT_EQ(Transmit(h, list), k.result) << k.writes;
        for (S_DATAPOINT* p : list) EXPECT_EQ(p->Send, 0);
    }
}

// A CAN-identifier point over the card, which carries 11-bit identifiers only:
// one of 11 bits goes out on its identifier, one of 29 bits or one whose
// address names no identifier not at all (never cut to 11 bits).
TEST_F(TransmitTest, ACanIdentifierPointGoesOutOnlyOnItsOwnElevenBitIdentifier) {
    Up(kP20);
    sim_->RecordFrames(true);
    Harness h("CAN_0");
    const BYTE value[4] = {0x11, 0x22, 0x33, 0x44};
    for (const drvx_test::CanIdCase& c : drvx_test::kCanIdCases) {
        SCOPED_TRACE(c.what);
        S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_CAN_ID_DIRECT, c.address, DATATYPE_LONG);
        memcpy(p->DataBufferWrite, value, 4);
        p->Send = 1;
        sim_->ClearFrames();
        Transmit(h, {p});
        std::vector<std::pair<DWORD, bool>> sent, named;
        for (const devsim::FrameRecord& r : sim_->Frames())
            if (!r.out && r.frame.len == 4 && memcmp(r.frame.data.data(), value, 4) == 0)
                sent.emplace_back(r.frame.id, r.frame.extended);
        if (c.names && !c.extended) named.emplace_back(c.id, false);
        EXPECT_EQ(sent, named);
        EXPECT_EQ(p->Send, named.empty() ? 1 : 0);
    }
}

// Parameter and radio points at and past the bounds of their telegrams, over
// the card: what each sent reaches the module or device it names, and only that.
TEST_F(TransmitTest, APointReachesTheAddressesItNamesOrNothingGoesOut) {
    constexpr uint16_t kRadio = 1012;
    Up(kP20);
    sim_->AddRadioController(kRadio);
    sim_->RecordWrites(true);
    sim_->RecordFrames(true);
    Harness h("CAN_0");
    Identify(h, "M3");
    if (HasFatalFailure()) return;
    for (const drvx_test::AddressCase& c : drvx_test::kAddressCases) {
        SCOPED_TRACE(c.what);
        drvx_test::MarkCase(*sim_, kRadio, c);
        S_DATAPOINT* dp = drvx_test::CasePoint(h, c, c.device == drvx_test::Device::Module ? "M3" : "R12");
        sim_->ClearFrames();
        ASSERT_EQ(Transmit(h, {dp}), 1);
        ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), &dp, 1), 1);
        drvx_test::ExpectOnlyNamed(*sim_, kRadio, c, c.onCan, TicksOf().size(), dp);
        EXPECT_TRUE(drvx_test::CheckedAsSent(h.Slot(), dp, c.onCan));
    }
}

// Memory points at and past the addresses of their telegrams, over the card:
// what each sent reaches the memory it names, and only that.
TEST_F(TransmitTest, AMemoryPointReachesTheMemoryItNamesOrNothingGoesOut) {
    Up(kP20);
    sim_->RecordWrites(true);
    sim_->RecordFrames(true);
    Harness h("CAN_0");
    Identify(h, "M3");
    if (HasFatalFailure()) return;
    for (const drvx_test::MemoryCase& c : drvx_test::kMemoryCases) {
        SCOPED_TRACE(c.what);
        drvx_test::MarkMemory(*sim_, 3, c);
        S_DATAPOINT* dp = h.AddPoint("M3", ADRESSMODE_C_VARIABLE, c.address, DATATYPE_LONG, c.count);
        drvx_test::PrepareMemoryPoint(dp, c);
        sim_->ClearFrames();
        ASSERT_EQ(Transmit(h, {dp}), 1);
        ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), &dp, 1), 1);
        // Memory telegrams carry their command in the top bits of the first byte.
        uint64_t memory = 0;
        for (const devsim::FrameRecord& r : sim_->Frames())
            memory += !r.out && r.frame.len == 8 && r.frame.data[0] >= 0x80;
        drvx_test::ExpectMemoryOnlyNamed(*sim_, c, memory, dp);
        EXPECT_TRUE(drvx_test::CheckedAsSent(h.Slot(), dp, c.reaches));
    }
}
