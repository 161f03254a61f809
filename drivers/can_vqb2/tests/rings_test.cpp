// The transmit and receive rings on the simulated card and the telegram exchange over them.
#include <cstring>

#include <driverx/sim_queue.h>
#include <platform/byteorder.h>

#include "card_fixture.h"

using namespace vqb2;
using vqb2_test::CardTest;

namespace {

std::vector<uint8_t> Entry(const std::shared_ptr<sim::Card>& card, int index) {
    std::vector<uint8_t> e;
    for (int i = 0; i < sim::kTxEntrySize; ++i) e.push_back(card->Peek(0, uint16_t(sim::kTxRing + 17 * index + i)));
    return e;
}

sim::Faults Stuck() {
    sim::Faults f;
    f.ringStuck = true;
    return f;
}

} // namespace

TEST_F(CardTest, KnownTelegramsGiveTheirEntryBytesAndChecksums) {
    Up();
    card_->SetFaults(0, Stuck());
    BYTE service[8] = {0x03, 0x85, 0, 0, 0, 0, 0xEE, 0xEE}; // bytes past the length are not copied
    BYTE ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(CanCard_PutTelegram(0, 0x203, 0x243, 6, service, sim::kTypeSendExpectAnswer));
    ASSERT_TRUE(CanCard_PutTelegram(0, 0x7FF, 0x7FF, 8, ones, sim::kTypeSend));
    ASSERT_TRUE(CanCard_PutRequest(0, 0x123, sim::kTypeLock));
    ASSERT_TRUE(CanCard_PutTelegram(0, 0x000, 0x000, 0, nullptr, sim::kTypeSend));
    struct Case {
        int index;
        std::vector<uint8_t> bytes;
    } cases[] = {
        // answer id, type, sum low nibble << 4, 0, 0, sum high nibble | length, send id, data
        {0, {0x02, 0x43, 0x03, 0xD0, 0, 0, 0x86, 0x02, 0x03, 0x03, 0x85, 0, 0, 0, 0, 0, 0}},
        {1, {0x07, 0xFF, 0x01, 0xE0, 0, 0, 0xF8, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {2, {0x01, 0x23, 0x04, 0x40, 0, 0, 0x28, 0x01, 0x23, 0, 0, 0, 0, 0, 0, 0, 0}},
        {3, {0x00, 0x00, 0x01, 0x00, 0, 0, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(Entry(card_, c.index), c.bytes) << "entry " << c.index;
    EXPECT_EQ(card_->Peek(0, sim::kTxWrite), 4);

    // The card checks each checksum: a changed data byte makes it refuse that entry.
    ASSERT_TRUE(CanCard_PutTelegram(0, 0x204, 0x204, 2, service, sim::kTypeSend));
    card_->Poke(0, uint16_t(sim::kTxRing + 17 * 4 + 9), 0x04);
    card_->TakeTransmit(0, 5);
    auto& sent = buses_[0]->sent;
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].id, 0x203u);
    EXPECT_EQ(sent[0].len, 6);
    EXPECT_EQ(sent[0].data[1], 0x85);
    EXPECT_EQ(sent[1].id, 0x7FFu);
    EXPECT_EQ(sent[2].id, 0u);
    EXPECT_EQ(sent[2].len, 0);
    EXPECT_TRUE(card_->Locked(0, 0x123));
    EXPECT_EQ(card_->Count(0).badChecksum, 1u);
}

TEST_F(CardTest, FullRingWaitsForTheCardAndGivesUpAfterOneSecond) {
    Up();
    card_->SetFaults(0, Stuck());
    BYTE d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(CanCard_PutTelegram(0, 0x210, 0x210, 8, d, 1)) << i;
    // Full: the put re-reads the card's read index until the card has taken one entry.
    uint32_t start = clock_.TickCount();
    clock_.At(start + 50, [&] { card_->TakeTransmit(0, 1); });
    ASSERT_TRUE(CanCard_PutTelegram(0, 0x211, 0x211, 8, d, 1));
    EXPECT_GE(clock_.TickCount() - start, 50u);
    EXPECT_LT(clock_.TickCount() - start, 100u);
    EXPECT_EQ(buses_[0]->sent.size(), 1u);
    EXPECT_EQ(CardSlot(0).txWrite, 0); // 63 wrapped to 0

    start = clock_.TickCount();
    EXPECT_FALSE(CanCard_PutTelegram(0, 0x212, 0x212, 8, d, 1));
    EXPECT_GE(clock_.TickCount() - start, 1000u);
    // A send retries its put for 100 ms: a whole put of 1000 ms, then false.
    start = clock_.TickCount();
    EXPECT_FALSE(CanCard_ReqUnconfirmed(0, 0x212, 8, d));
    EXPECT_GE(clock_.TickCount() - start, 1000u);
    EXPECT_LT(clock_.TickCount() - start, 2200u);
}

TEST_F(CardTest, IndicesWrapAndTimeStampsCountTensOfMilliseconds) {
    card_->Poke(0, sim::kRxRead, 255); // the card starts its write index there too
    Up();
    EXPECT_EQ(CardSlot(0).rxRead, 255);
    Inject(0, 0x181, {1, 2});
    Inject(0, 0x182, {3});
    DWORD id;
    WORD time;
    BYTE len, data[8];
    ASSERT_TRUE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_EQ(id, 0x181u);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(data[1], 2);
    EXPECT_EQ(time, WORD(clock_.TickCount() / 10));
    ASSERT_TRUE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_EQ(id, 0x182u);
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_EQ(CardSlot(0).rxRead, 1);
    EXPECT_EQ(card_->Peek(0, sim::kRxRead), 1);

    for (int i = 0; i < 70; ++i) {
        BYTE b[1] = {BYTE(i)};
        ASSERT_TRUE(CanCard_ReqUnconfirmed(0, 0x300 + i, 1, b)) << i;
    }
    EXPECT_EQ(CardSlot(0).txWrite, 70 % 64);
    ASSERT_EQ(buses_[0]->sent.size(), 70u);
    for (int i = 0; i < 70; ++i) EXPECT_EQ(buses_[0]->sent[i].id, uint32_t(0x300 + i));
}

TEST_F(CardTest, ConfirmedRequestTakesOnlyAnAnswerAfterSending) {
    Up();
    buses_[0]->answer = [](const drvx::CanFrame& f, std::deque<drvx::CanFrame>& inbox) {
        if (f.id != 0x203) return;
        inbox.push_back({0x105, 2, false, {9, 9}});                      // another reader's frame
        inbox.push_back({0x243, 6, false, {3, 0x85, 0x67, 0x12, 0, 0}}); // the answer
        inbox.push_back({0x106, 1, false, {7}});
    };
    Inject(0, 0x243, {3, 0x85, 0xAA, 0xBB, 0, 0}); // waiting before the request: not the answer
    BYTE t[8] = {3, 0x85, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(CanCard_ReqConfirmed(0, 0x203, 0x243, 6, t));
    EXPECT_EQ(t[2], 0x67);
    EXPECT_EQ(t[3], 0x12);
    // What came before the answer was taken and dropped; what came after is still there.
    DWORD id;
    WORD time;
    BYTE len, data[8];
    ASSERT_TRUE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_EQ(id, 0x106u);
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));

    // No answer: false once the wait has passed (the card was asked with type 3).
    buses_[0]->answer = nullptr;
    uint32_t start = clock_.TickCount();
    EXPECT_FALSE(CanCard_ReqConfirmed(0, 0x203, 0x243, 6, t));
    EXPECT_GE(clock_.TickCount() - start, 250u);
    EXPECT_LT(clock_.TickCount() - start, 300u);
    EXPECT_EQ(Entry(card_, 1)[2], sim::kTypeSendExpectAnswer);
    EXPECT_EQ(t[2], 0x67); // the buffer keeps the request

    EXPECT_FALSE(CanCard_ReqConfirmedRetry(0, 0x203, 0x243, 6, t, 3));
    EXPECT_EQ(buses_[0]->sent.size(), 5u);
}

// A pause slept right after the send: the answer is taken after it, or when it
// comes later; a stale frame is still dropped, and without answer the wait is the same.
TEST_F(CardTest, ConfirmedRequestWithAPauseAfterTheSend) {
    Up();
    struct Case {
        DWORD settleMs;
        int lateMs; // -1: no answer
        bool answered;
        uint32_t took;
    } cases[] = {{0, 0, true, 0}, {1, 0, true, 1}, {1, 3, true, 3}, {0, -1, false, 250}, {1, -1, false, 250}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "pause " << k.settleMs << " late " << k.lateMs);
        const drvx::CanFrame answer{0x243, 6, false, {3, 0x85, 0x67, 0x12, 0, 0}};
        buses_[0]->answer = [&](const drvx::CanFrame&, std::deque<drvx::CanFrame>& inbox) {
            if (k.lateMs == 0) inbox.push_back(answer);
            else if (k.lateMs > 0)
                clock_.At(clock_.TickCount() + uint32_t(k.lateMs),
                          [this, answer] { buses_[0]->inbox.push_back(answer); });
        };
        Inject(0, 0x243, {3, 0x85, 0xAA, 0xBB, 0, 0}); // waiting before the request: not the answer
        BYTE t[8] = {3, 0x85, 0, 0, 0, 0, 0, 0};
        uint32_t start = clock_.TickCount();
        EXPECT_EQ(CanCard_ReqConfirmedEx(0, 0x203, 0x243, 6, t, 250, k.settleMs), k.answered);
        EXPECT_EQ(clock_.TickCount() - start, k.took);
        EXPECT_EQ(t[2], k.answered ? 0x67 : 0);
    }
}

TEST_F(CardTest, LockedIdentifiersNeverReachTheDriver) {
    Up();
    ASSERT_TRUE(CanCard_PutRequestRetry(0, 0x123, true));
    EXPECT_FALSE(CanCard_PutRequestRetry(0, 0x800, true)); // not cut down onto 0x000
    Inject(0, 0x123, {1});
    Inject(0, 0x124, {2});
    DWORD id;
    WORD time;
    BYTE len, data[8];
    ASSERT_TRUE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_EQ(id, 0x124u);
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_EQ(card_->Count(0).lockedDropped, 1u);
    EXPECT_FALSE(card_->Locked(0, 0x000));

    ASSERT_TRUE(CanCard_PutRequestRetry(0, 0x123, false));
    Inject(0, 0x123, {3});
    ASSERT_TRUE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_EQ(id, 0x123u);

    // The ring stays full: no lock within 100 ms.
    card_->SetFaults(0, Stuck());
    while (CanCard_PutRequest(0, 0x100, sim::kTypeLock)) {}
    uint32_t start = clock_.TickCount();
    EXPECT_FALSE(CanCard_PutRequestRetry(0, 0x125, true));
    EXPECT_GT(clock_.TickCount() - start, 100u);
}

TEST_F(CardTest, BadInputFailsAsTheSafeFormsSay) {
    Up();
    BYTE nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(CanCard_ReqUnconfirmed(0, 0x200, 9, nine));
    EXPECT_FALSE(CanCard_ReqUnconfirmed(0, 0x800, 1, nine));
    EXPECT_FALSE(CanCard_ReqConfirmed(0, 0x800, 0x240, 6, nine));
    EXPECT_FALSE(CanCard_ReqConfirmed(0, 0x200, 0x10240, 6, nine));
    EXPECT_TRUE(buses_[0]->sent.empty());

    // A receive entry longer than 8 is dropped and counted; the read index still moves on.
    sim::Faults longer;
    longer.badLength = true;
    card_->SetFaults(0, longer);
    Inject(0, 0x181, {1, 2, 3, 4, 5, 6, 7, 8});
    DWORD id;
    WORD time;
    BYTE len;
    auto data = std::make_unique<BYTE[]>(8); // asan sees a byte written past it
    DWORD before = Driver().Slot(0).CountBadLength;
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data.get()));
    EXPECT_EQ(CardSlot(0).badLength, 1u);
    EXPECT_EQ(Driver().Slot(0).CountBadLength, before + 1);
    EXPECT_EQ(CardSlot(0).rxRead, 1);
    card_->SetFaults(0, {});
    Inject(0, 0x182, {5});
    ASSERT_TRUE(CanCard_GetReceiveQueue(0, &id, &time, &len, data.get()));
    EXPECT_EQ(id, 0x182u);

    // A semaphore never granted fails the operation after 1000 ms instead of hanging the slot.
    sim::Faults denied;
    denied.deniedSemaphore = 1;
    card_->SetFaults(0, denied);
    uint32_t start = clock_.TickCount();
    EXPECT_FALSE(CanCard_PutTelegram(0, 0x200, 0x200, 1, nine, 1));
    EXPECT_GE(clock_.TickCount() - start, 1000u);
    EXPECT_LT(clock_.TickCount() - start, 1100u);
    EXPECT_FALSE(card_->SemaphoreHeld(0, 1));
    denied.deniedSemaphore = 3;
    card_->SetFaults(0, denied);
    Inject(0, 0x183, {6});
    EXPECT_FALSE(CanCard_GetReceiveQueue(0, &id, &time, &len, data.get()));
}

TEST_F(CardTest, SlotZeroSendsAreMirroredWithTheirClassification) {
    S_DRIVERSLOT& ctx = Driver().Slot(0);
    ctx.SendBaseId = 0x200;
    ctx.IntermId = 0x280;
    ctx.MaxModul = 64;
    ctx.IntermMaster = 0;
    Up();
    drvx::SimQueue* send = SimMapSharedMemory(drvx::kPcSendQueue);
    ASSERT_NE(send, nullptr);
    BYTE d[6] = {3, 0x85, 0, 0, 0, 0};
    struct Case {
        DWORD id;
        WORD a, b;
    } cases[] = {{0x203, 99, 3}, {0x283, 0x85, 3}, {0x100, 9992, 9991}};
    for (const Case& c : cases) {
        ASSERT_TRUE(CanCard_ReqUnconfirmed(0, c.id, 6, d));
        BYTE r[24];
        ASSERT_TRUE(SimQueueGet(send, r)) << std::hex << c.id;
        EXPECT_EQ(tdx::GetLe32(r), c.id);
        EXPECT_EQ(r[16], 6);
        EXPECT_EQ(r[17], 1); // kind
        EXPECT_EQ(tdx::GetLe16(r + 18), c.a) << std::hex << c.id;
        EXPECT_EQ(tdx::GetLe16(r + 20), c.b) << std::hex << c.id;
    }
    // Slot 1 is mirrored nowhere.
    Up(1);
    ASSERT_TRUE(CanCard_ReqUnconfirmed(1, 0x203, 6, d));
    BYTE r[24];
    EXPECT_FALSE(SimQueueGet(send, r));
    SimUnmapSharedMemory(send);

    // Received frames go to the module queues only while the mirror flag is set.
    drvx::SimQueue* module = SimCreateSharedMemory(drvx::ModuleReceiveQueueName(3).c_str());
    ASSERT_NE(module, nullptr);
    DWORD id;
    WORD time;
    BYTE len, data[8];
    Inject(0, 0x243, {1});
    ASSERT_TRUE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_FALSE(SimQueueGet(module, r));
    mirror_ = true;
    Inject(0, 0x243, {2});
    ASSERT_TRUE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    mirror_ = false;
    ASSERT_TRUE(SimQueueGet(module, r));
    EXPECT_EQ(tdx::GetLe32(r), 0x243u);
    EXPECT_EQ(r[4], 2);
    SimDestroySharedMemory(module);
}

TEST_F(CardTest, SimulationRunsOverTheQueues) {
    SetModul00(0);
    Up();
    EXPECT_FALSE(CardSlot(0).present);
    uint64_t requests = kovdev::Requests();
    drvx::SimQueue* send = SimMapSharedMemory(drvx::kPcSendQueue);
    drvx::SimQueue* receive = SimMapSharedMemory(drvx::kPcReceiveQueue);
    ASSERT_NE(send, nullptr);
    ASSERT_NE(receive, nullptr);

    // No answer: false after 100 ms (the buffer as it was).
    BYTE t[8] = {3, 0x85, 0, 0, 0, 0, 0, 0};
    uint32_t start = clock_.TickCount();
    EXPECT_FALSE(CanCard_ReqConfirmedEx(0, 0x203, 0x243, 6, t, 250));
    EXPECT_GE(clock_.TickCount() - start, 100u);
    EXPECT_LT(clock_.TickCount() - start, 150u);
    EXPECT_EQ(t[2], 0);
    BYTE r[24];
    ASSERT_TRUE(SimQueueGet(send, r));
    EXPECT_EQ(tdx::GetLe32(r), 0x203u);

    // The simulator answers into the PC receive queue after the request.
    drvx::SimRecord answer;
    answer.id = 0x243;
    answer.length = 6;
    answer.time = 12345;
    BYTE a[6] = {3, 0x85, 0x34, 0x12, 0, 0};
    memcpy(answer.data, a, 6);
    clock_.At(clock_.TickCount() + 20, [&] {
        BYTE bytes[24];
        drvx::EncodeSimRecord(answer, bytes);
        SimQueuePut(receive, bytes);
    });
    ASSERT_TRUE(CanCard_ReqConfirmed(0, 0x203, 0x243, 6, t));
    EXPECT_EQ(t[2], 0x34);
    BYTE bytes[24];
    drvx::EncodeSimRecord(answer, bytes);
    SimQueuePut(receive, bytes);
    DWORD id;
    WORD time;
    BYTE len, data[8];
    ASSERT_TRUE(CanCard_GetReceiveQueue(0, &id, &time, &len, data));
    EXPECT_EQ(time, 1234);

    // Slots 1 to 3 in simulation: sends succeed and have no effect.
    while (SimQueueGet(send, r)) {}
    SetModul00(0);
    Up(2);
    EXPECT_TRUE(CanCard_ReqUnconfirmed(2, 0x203, 6, t));
    EXPECT_FALSE(SimQueueGet(send, r));
    EXPECT_EQ(kovdev::Requests(), requests);
    EXPECT_TRUE(buses_[0]->sent.empty());
    EXPECT_TRUE(buses_[2]->sent.empty());
    EXPECT_TRUE(CanCard_PutRequestRetry(2, 0x123, true));
    SimUnmapSharedMemory(send);
    SimUnmapSharedMemory(receive);
}
