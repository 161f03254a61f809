// The card's start-up: card or simulation, the attempts, the timing bytes,
// the handshake, the progress and the queues; the "Modul00" switch at run time.
#include <cstring>

#include <driverx/progress.h>
#include <driverx/sim_queue.h>

#include "card_fixture.h"

using namespace vqb2;
using vqb2_test::CardTest;

namespace {

// Relies on mapping not creating a missing queue. The pointer is compared with null after the
// unmapping but not used to reach the memory.
bool QueueExists(const char* name) {
    drvx::SimQueue* q = SimMapSharedMemory(name);
    SimUnmapSharedMemory(q);
    return q != nullptr;
}

} // namespace

// Only the value 0 selects the simulation; a missing setting counts as the card, as do 1, 5 and
// 255.
TEST_F(CardTest, Modul00ChoosesCardOrSimulation) {
    struct Case {
        int value; // -1: missing
        bool card;
    } cases[] = {{-1, true}, {0, false}, {1, true}, {5, true}, {255, true}};
    for (const Case& c : cases) {
        // A fresh fixture for each value keeps the previous setting and slot state out. As gtest
        // also calls both functions around the test, CardTest has to bear two SetUp calls in a
        // row.
        SetUp();
        if (c.value >= 0) SetModul00(uint8_t(c.value));
        uint64_t requests = kovdev::Requests();
        ASSERT_TRUE(CanCard_Init(0, 0x300, 125, 1)) << c.value;
        EXPECT_EQ(CardSlot(0).present, c.card) << c.value;
        EXPECT_EQ(card_->Started(0), c.card) << c.value;
        if (!c.card) {
            // In simulation the start-up must not touch the device at all, so the request count
            // stays where it was.
            EXPECT_EQ(kovdev::Requests(), requests);
        }
        TearDown();
    }
}

// The rates 7 and 0 get the same bytes as 123, so a rate without an entry of its own falls back to
// 123 kbit/s instead of failing.
TEST_F(CardTest, TimingBytesByBitRate) {
    struct Case {
        WORD kbit;
        BYTE b0, b1;
    } cases[] = {{123, 0x44, 0xB7},  {7, 0x44, 0xB7}, {0, 0x44, 0xB7},   {125, 0x03, 0x2B},
                 {1000, 0x00, 0x14}, {5, 0x2F, 0x7F}, {1600, 0x00, 0x11}};
    for (const Case& c : cases) {
        ASSERT_TRUE(CanCard_Init(0, 0x300, c.kbit, 1));
        EXPECT_EQ(card_->Peek(0, sim::kTiming0), c.b0) << c.kbit;
        EXPECT_EQ(card_->Peek(0, sim::kTiming1), c.b1) << c.kbit;
    }
    // Checks the simulated card's own reading of two pairs, including the fallback one.
    EXPECT_EQ(sim::KbitOfTiming(0x00, 0x14), 1000u);
    EXPECT_EQ(sim::KbitOfTiming(0x44, 0xB7), 123u);
}

// Versions 99 and 200 are accepted; 100 to 199 are refused, as are 0 and 255. A refusal comes
// after four attempts: 8000 ms for a version such as 150, 12000 ms where no card answers. The
// times are compared exactly, so an added pause in the start-up breaks this test.
TEST_F(CardTest, AttemptsByVersionByteAndTheirPauses) {
    struct Case {
        int version;
        bool ok;
        uint32_t elapsed; // on the clock, when the start-up fails
    } cases[] = {
        {150, false, 4 * 2000}, // fails at once, without the second's pause
        {100, false, 4 * 2000}, {199, false, 4 * 2000},
        {0, false, 4 * 3000}, // no card answering: 2 s and 1 s per attempt
        {255, false, 4 * 3000}, {99, true, 0},
        {200, true, 0},
    };
    for (const Case& c : cases) {
        sim::Faults f;
        f.version = c.version;
        card_->SetFaults(0, f);
        uint32_t start = clock_.TickCount();
        EXPECT_EQ(CanCard_Init(0, 0x300, 125, 1), c.ok) << c.version;
        if (!c.ok) {
            EXPECT_EQ(clock_.TickCount() - start, c.elapsed) << c.version;
        } else {
            EXPECT_EQ(CardSlot(0).version, c.version);
        }
    }
}

TEST_F(CardTest, NoCardAtTheAddressAndNoDevice) {
    // The card sits at 0x300: a slot configured for 0x200 finds no card there.
    uint32_t start = clock_.TickCount();
    // An address without a card costs the same 12000 ms as version byte 0 above.
    EXPECT_FALSE(CanCard_Init(0, 0x200, 125, 1));
    EXPECT_EQ(clock_.TickCount() - start, 4u * 3000);
    kovdev::SetOpenFails(true);
    EXPECT_FALSE(CanCard_Init(0, 0x300, 125, 1));
}

// Both faults must end in a failure after a limited time, but they are limited differently: a
// denied semaphore is tried again with the whole attempt, a missing handshake is not.
TEST_F(CardTest, SemaphoreSixAndHandshakeAreBounded) {
    sim::Faults f;
    f.deniedSemaphore = 6;
    card_->SetFaults(0, f);
    uint32_t start = clock_.TickCount();
    EXPECT_FALSE(CanCard_Init(0, 0x300, 125, 1));
    // Each of the four attempts spends 2000 ms and then 10000 ms on the semaphore, 48000 ms
    // together.
    EXPECT_EQ(clock_.TickCount() - start, 4u * (2000 + 10000));

    drvx::ProgressRecorder progress;
    // Clears the denied semaphore, or the start-up would not get as far as the handshake.
    f = {};
    f.noHandshake = true;
    card_->SetFaults(0, f);
    start = clock_.TickCount();
    EXPECT_FALSE(CanCard_Init(0, 0x300, 125, 1));
    uint32_t took = clock_.TickCount() - start;
    // The bounds are 32050 and 32150 ms. They hold one attempt's 2000 ms and three waits of 10000
    // ms, so there is no room for a second attempt.
    EXPECT_GE(took, 2000u + 50 + 3 * 10000);
    EXPECT_LT(took, 2000u + 50 + 3 * 10000 + 100);
    ASSERT_FALSE(progress.Events().empty());
    EXPECT_TRUE(progress.Events().back().state.ended); // the window is closed
    EXPECT_FALSE(card_->Started(0));
}

TEST_F(CardTest, StartUpShowsProgressAndTakesOverTheIndices) {
    // Indices as an earlier run might leave them. The transmit pair is set back to 0 on the card,
    // which leaves that queue empty, while the receive index 17 is carried into the slot so that
    // reading goes on from there.
    card_->Poke(1, sim::kRxRead, 17);
    card_->Poke(1, sim::kTxWrite, 9);
    card_->Poke(1, sim::kTxRead, 5);
    drvx::ProgressRecorder progress;
    ASSERT_TRUE(CanCard_Init(1, 0x300, 250, 1));
    auto events = progress.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().instance, 1);
    EXPECT_EQ(events.front().state.title, "CAN_VQB2.DLL V2.80.0");
    EXPECT_EQ(events.front().state.text, "Initialisiere CAN/VQB-2 V2.10 Slot1,250kB,300h");
    EXPECT_EQ(events.front().state.animation, "ANFANG_AVI");
    std::vector<int> positions;
    for (auto& e : events) positions.push_back(e.state.position);
    // The whole list is compared, so a repeated or additional position would fail too.
    EXPECT_EQ(positions, (std::vector<int>{0, 40, 60, 80, 100}));
    EXPECT_TRUE(events.back().state.ended);
    EXPECT_EQ(card_->Peek(1, sim::kTxWrite), 0);
    EXPECT_EQ(card_->Peek(1, sim::kTxRead), 0);
    EXPECT_EQ(CardSlot(1).rxRead, 17);
    EXPECT_EQ(CardSlot(1).txWrite, 0);
    EXPECT_EQ(buses_[1]->openedKbit, 250u);

    CanCard_SetDistance(1, 20);
    EXPECT_EQ(card_->Peek(1, sim::kDistance), 20);
}

// The PC queues belong to slot 0: starting slots 1 to 3 must not create them, in simulation or
// not.
TEST_F(CardTest, SimulationStartUpAndQueuesOfSlotZeroOnly) {
    SetModul00(0);
    drvx::ProgressRecorder progress;
    uint32_t start = clock_.TickCount();
    ASSERT_TRUE(CanCard_Init(1, 0x300, 125, 1));
    EXPECT_EQ(clock_.TickCount() - start, 1000u);
    auto events = progress.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().state.text, "Initialisiere CAN/VQB-2 Simulation");
    EXPECT_TRUE(events.back().state.ended);
    for (int slot : {1, 2, 3}) ASSERT_TRUE(CanCard_Init(slot, 0x300, 125, 1));
    EXPECT_FALSE(QueueExists(drvx::kPcSendQueue));
    EXPECT_FALSE(QueueExists(drvx::kPcReceiveQueue));
    ASSERT_TRUE(CanCard_Init(0, 0x300, 125, 1));
    EXPECT_TRUE(QueueExists(drvx::kPcSendQueue));
    EXPECT_TRUE(QueueExists(drvx::kPcReceiveQueue));

    // The card's start-up on slot 0 creates them as well.
    vqb2::ResetCardLayer();
    EXPECT_FALSE(QueueExists(drvx::kPcSendQueue));
    SetModul00(1);
    ASSERT_TRUE(CanCard_Init(0, 0x300, 125, 1));
    EXPECT_TRUE(QueueExists(drvx::kPcSendQueue));
}

// The setting is polled from within CanCard_GetReceiveQueue, so a slot changes sides only when it
// is read. The first call fixes the start of the interval: at 4000 ms nothing happens, at 5000 ms
// the poll is due.
TEST_F(CardTest, Modul00PollSwitchesARunningSlot) {
    Up(0);
    DWORD id;
    WORD time;
    BYTE len, data[8];
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data)); // first poll
    SetModul00(0);
    clock_.Set(clock_.TickCount() + 4000);
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_TRUE(CardSlot(0).present); // polled at most every 5 s
    clock_.Set(clock_.TickCount() + 1000);
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_FALSE(CardSlot(0).present);
    // The address outlives the switch, since the way back to the card needs it.
    EXPECT_EQ(CardSlot(0).ioAddress, 0x300);

    SetModul00(3);
    clock_.Set(clock_.TickCount() + 5000);
    uint32_t polled = clock_.TickCount();
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data)); // back on the card, restarted
    EXPECT_TRUE(CardSlot(0).present);
    Inject(0, 0x181, {4});
    ASSERT_TRUE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_EQ(id, 0x181u);
    // One start from Up and one from the return to the card, so switching back is a full restart.
    EXPECT_EQ(card_->Count(0).starts, 2u);

    // A clock that went backwards polls at once.
    SetModul00(0);
    clock_.Set(polled - 100);
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_FALSE(CardSlot(0).present);
}

TEST_F(CardTest, Modul00SwitchWhileTheOutsideProgramDrainsThePcQueues) {
    Up(0);
    DWORD id;
    WORD time;
    BYTE len, data[8];
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data)); // first poll
    // The outside program has both PC queues mapped for a drain when the slot moves to them;
    // an old answer still waits in the receive queue.
    drvx::SimQueue* send = SimMapSharedMemory(drvx::kPcSendQueue);
    drvx::SimQueue* receive = SimMapSharedMemory(drvx::kPcReceiveQueue);
    ASSERT_NE(send, nullptr);
    ASSERT_NE(receive, nullptr);
    drvx::SimRecord answer;
    answer.id = 0x243;
    answer.length = 6;
    const BYTE a[6] = {3, 0x85, 0x34, 0x12, 0, 0};
    memcpy(answer.data, a, 6);
    BYTE bytes[drvx::kSimRecordSize];
    drvx::EncodeSimRecord(answer, bytes);
    // The record is put in before the switch. The same encoded bytes serve again below as the real
    // answer.
    ASSERT_TRUE(SimQueuePut(receive, bytes));
    SetModul00(0);
    clock_.Set(clock_.TickCount() + 5000);
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data)); // switched, and the old answer is gone
    EXPECT_FALSE(CardSlot(0).present);
    // The old mappings are given up and both names mapped anew, so the rest works on the queues as
    // they stand after the switch.
    SimUnmapSharedMemory(send);
    SimUnmapSharedMemory(receive);

    // The next drain finds the queues, and the slot's requests and their answers go through them.
    send = SimMapSharedMemory(drvx::kPcSendQueue);
    receive = SimMapSharedMemory(drvx::kPcReceiveQueue);
    ASSERT_NE(send, nullptr);
    ASSERT_NE(receive, nullptr);
    // The answer is due 10 ms later on the test clock, so it arrives while the request is waiting
    // for it.
    clock_.At(clock_.TickCount() + 10, [&] { SimQueuePut(receive, bytes); });
    // The buffer carries the request out and the answer back: byte 2 goes out as 0 and returns as
    // 0x34.
    BYTE t[8] = {3, 0x85, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(CanCard_ReqConfirmed(0, 0x203, 0x243, 6, t));
    EXPECT_EQ(t[2], 0x34);
    BYTE r[drvx::kSimRecordSize];
    ASSERT_TRUE(SimQueueGet(send, r));
    EXPECT_EQ(drvx::DecodeSimRecord(r).id, 0x203u);
    // An empty queue after one record shows that the request was sent once.
    EXPECT_FALSE(SimQueueGet(send, r));
    SimUnmapSharedMemory(send);
    SimUnmapSharedMemory(receive);
}
