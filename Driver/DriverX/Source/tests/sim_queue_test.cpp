// Queues shared with an outside simulator: the ring at its offsets, the
// classification of sent frames, the mirrors of the card's channel 0, and
// the simulator's frames put on the bus by slot 0's receive.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/msgbox.h>

#include "can_driver.h"
#include "driverx/sim_queue.h"
#include "harness.h"
#include "sim_channel.h"

namespace {

using drvx::SimQueue;
using QueuePtr = std::unique_ptr<SimQueue, void (*)(SimQueue*)>;

QueuePtr Create(const char* name) { return QueuePtr(SimCreateSharedMemory(name), SimDestroySharedMemory); }
QueuePtr Map(const char* name) { return QueuePtr(SimMapSharedMemory(name), SimUnmapSharedMemory); }

void SetIndices(SimQueue* q, WORD write, WORD read) {
    tdx::PutLe16(q->memory.Data() + 8196, write);
    tdx::PutLe16(q->memory.Data() + 8198, read);
}

std::vector<drvx::SimRecord> Drain(SimQueue* q) {
    std::vector<drvx::SimRecord> out;
    BYTE b[drvx::kSimRecordSize];
    while (q && SimQueueGet(q, b)) out.push_back(drvx::DecodeSimRecord(b));
    return out;
}

BYTE* Record(DWORD id, BYTE length, BYTE kind = 1) {
    static BYTE b[drvx::kSimRecordSize];
    drvx::SimRecord r;
    r.id = id;
    r.length = length;
    r.kind = kind;
    for (int i = 0; i < 8; ++i) r.data[i] = BYTE(0x10 + i);
    drvx::EncodeSimRecord(r, b);
    return b;
}

class SimQueues : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.SetAutoAdvance(true);
        tdx::SetClock(&clock_);
    }
    void TearDown() override { tdx::SetClock(nullptr); }
    drvx_test::TempSettings settings_;
    tdx::ManualClock clock_;
};

TEST_F(SimQueues, RingAtItsOffsets) {
    QueuePtr q = Create("CAN_VQB_TEST_QUEUE");
    ASSERT_TRUE(q);
    EXPECT_EQ(tdx::GetLe32(q->memory.Data()), 9736u);
    // A name somebody holds cannot be created again.
    EXPECT_FALSE(Create("CAN_VQB_TEST_QUEUE"));

    BYTE b[drvx::kSimRecordSize];
    struct Case {
        const char* name;
        WORD write, read;
        bool get, put;
    } cases[] = {
        {"full at 63/0", 63, 0, true, false},
        {"empty at 5/5", 5, 5, false, true},
        {"write index out of range", 64, 0, false, false},
        {"read index out of range", 3, 200, false, false},
    };
    for (const Case& c : cases) {
        SetIndices(q.get(), c.write, c.read);
        std::vector<BYTE> before(q->memory.Data(), q->memory.Data() + 9736);
        EXPECT_EQ(SimQueuePut(q.get(), Record(0x285, 8)) != 0, c.put) << c.name;
        SetIndices(q.get(), c.write, c.read);
        EXPECT_EQ(SimQueueGet(q.get(), b) != 0, c.get) << c.name;
        if (!c.get && !c.put) {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), q->memory.Data())) << c.name << ": nothing touched";
        }
    }
    // Round trip through the record layout; the write index wraps.
    SetIndices(q.get(), 63, 63);
    ASSERT_TRUE(SimQueuePut(q.get(), Record(0x1234, 6, 2)));
    EXPECT_EQ(tdx::GetLe16(q->memory.Data() + 8196), 0);
    EXPECT_EQ(tdx::GetLe32(q->memory.Data() + 8200 + 63 * 24), 0x1234u);
    auto got = Drain(q.get());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].length, 6);
    EXPECT_EQ(got[0].kind, 2);
    EXPECT_EQ(got[0].data[5], 0x15);
}

TEST_F(SimQueues, MappingsThatDoNotFit) {
    tdx::MessageBoxRecorder boxes;
    // Shorter than a queue: refused.
    tdx::SharedMemory small;
    ASSERT_TRUE(small.Create("CAN_VQB_SEND_QUEUE_7", 100));
    EXPECT_FALSE(Map("CAN_VQB_SEND_QUEUE_7"));
    EXPECT_FALSE(Map("CAN_VQB_SEND_QUEUE_8")); // nobody has it

    // A size word of another build: said once per name, and the queue is used.
    QueuePtr q = Create("CAN_VQB_SEND_QUEUE_9");
    ASSERT_TRUE(q);
    tdx::PutLe32(q->memory.Data(), 9000);
    ASSERT_TRUE(SimQueuePut(q.get(), Record(0x205, 6)));
    for (int i = 0; i < 3; ++i) {
        QueuePtr m = Map("CAN_VQB_SEND_QUEUE_9");
        ASSERT_TRUE(m);
        EXPECT_EQ(Drain(m.get()).size(), i == 0 ? 1u : 0u);
    }
    for (int i = 0; i < 60000 && boxes.Boxes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Orbexa");
    EXPECT_NE(boxes.Boxes()[0].text.find("Falsche Strukturgröße"), std::string::npos);
}

// The received-frame mirror keeps the queues open between frames, yet holds
// one only while it puts: the creator lets go of its queue, makes it afresh
// (even with another size) and gets the next frame.
TEST_F(SimQueues, TheMirrorLetsTheCreatorGoAndComeBack) {
    const char* name = "CAN_VQB_REVEIVE_QUEUE_7";
    const BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto mirrored = [&](SimQueue* q) {
        auto got = Drain(q);
        return got.size() == 1 && got[0].id == 0x247 && got[0].length == 6 && got[0].data[5] == 6;
    };
    QueuePtr q = Create(name);
    ASSERT_TRUE(q);
    drvx::MirrorReceived(0x247, 6, data);
    EXPECT_TRUE(mirrored(q.get()));

    q.reset(); // the creator lets go: the file stays, nobody holds it
    drvx::MirrorReceived(0x247, 6, data);
    q = Create(name);
    ASSERT_TRUE(q) << "the mirror holds a queue nobody created";
    EXPECT_TRUE(Drain(q.get()).empty());
    drvx::MirrorReceived(0x247, 6, data);
    EXPECT_TRUE(mirrored(q.get()));

    // Made afresh shorter than a queue: left alone (no access past its end).
    q.reset();
    {
        tdx::SharedMemory small;
        ASSERT_TRUE(small.Create(name, 100));
        drvx::MirrorReceived(0x247, 6, data);
    }
    q = Create(name);
    ASSERT_TRUE(q);
    EXPECT_TRUE(Drain(q.get()).empty());
    drvx::MirrorReceived(0x247, 6, data);
    EXPECT_TRUE(mirrored(q.get()));
}

TEST(SimClassification, ByTheSlotsIdentifierPlan) {
    struct Case {
        DWORD masters, id;
        BYTE a, b;
        BYTE tail[4];
    } cases[] = {
        {0, 0x285, 0x11, 0, {5, 0, 0, 0}},      // intermediate range, no masters: module 5, byte A = data byte 1
        {2, 0x286, 0x11, 0, {1, 0, 0, 0}},      // 0x280..0x287 with two masters: module 1
        {2, 0x28B, 8, 39, {7, 39, 0xCC, 0xDD}}, // outside both ranges: the last two bytes stay
        {0, 0x205, 'c', 0, {5, 0, 0, 0}},       // send base 0x200
    };
    for (const Case& c : cases) {
        S_DRIVERSLOT s{};
        s.IntermMaster = c.masters;
        s.IntermId = 0x280;
        s.MaxModul = 64;
        s.SendBaseId = 0x200;
        drvx::SimRecord r;
        r.data[1] = 0x11;
        r.tail[2] = 0xCC;
        r.tail[3] = 0xDD;
        drvx::ClassifySentFrame(s, c.id, r);
        EXPECT_EQ(r.classA, c.a) << std::hex << c.id;
        EXPECT_EQ(r.classB, c.b) << std::hex << c.id;
        size_t n = c.a == 8 ? 4 : 2; // the module number's upper bytes are 0 anyway
        EXPECT_EQ(std::vector<BYTE>(r.tail, r.tail + n), std::vector<BYTE>(c.tail, c.tail + n)) << std::hex << c.id;
    }
}

// Channel 0 of the card in simulation, against the in-process simulator.
class CardMirror : public SimQueues {
protected:
    void SetUp() override {
        SimQueues::SetUp();
        drvx_test::UseCanDriver();
        drvx::SetChannelFactory([this](int) {
            auto c = std::make_unique<drvx_test::SimChannel>(sim_);
            channel_ = c.get();
            return c;
        });
        settings_.Set("Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Mimrax_Communication_Active", {1}));
        sim_.AddModule(3);
    }
    void TearDown() override {
        can_vqb3::CanAccessShutdown();
        drvx::SetChannelFactory(nullptr);
        SimQueues::TearDown();
    }
    static bool Init(const char* parameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64") {
        drvx::Slot(0).State = SLOTSTATE_FRESH; // a full initialisation every time
        return L7_Drv_InitDriverSlot("CAN_0", parameter);
    }
    devsim::Simulator sim_;
    drvx_test::SimChannel* channel_ = nullptr;
    drvx::Driver driver_;
    drvx::UseDriver useDriver_{driver_};
};

TEST_F(CardMirror, PcQueuesAreFreshAtEveryInitialisationAndCarryEveryFrame) {
    ASSERT_TRUE(Init());
    {
        QueuePtr send = Map(drvx::kPcSendQueue), receive = Map(drvx::kPcReceiveQueue);
        ASSERT_TRUE(send && receive);
        EXPECT_EQ(tdx::GetLe32(send->memory.Data()), 9736u);
        EXPECT_EQ(tdx::GetLe16(send->memory.Data() + 8196), 0);
        EXPECT_EQ(tdx::GetLe16(send->memory.Data() + 8198), 0);
    }
    QueuePtr module5 = Create("CAN_VQB_REVEIVE_QUEUE_5");
    ASSERT_TRUE(module5);
    const BYTE t[6] = {3, 0x85, 0, 0, 0, 0};
    uint32_t before = tdx::TickCount();
    ASSERT_TRUE(CanIf_Send(0, 0x203, 6, t));
    // The answer of module 3 comes in and is mirrored to every receive queue there is.
    DWORD id = 0;
    WORD time;
    BYTE len, data[8];
    for (int i = 0; i < 100 && !CanIf_GetReceiveQueue(0, &id, &time, &len, data); ++i) tdx::SleepMs(1);
    ASSERT_EQ(id, 0x243u);

    QueuePtr send = Map(drvx::kPcSendQueue), receive = Map(drvx::kPcReceiveQueue);
    auto sent = Drain(send.get());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0x203u);
    EXPECT_EQ(sent[0].length, 6);
    EXPECT_EQ(sent[0].kind, 1);
    EXPECT_EQ(sent[0].classA, 'c');
    EXPECT_EQ(tdx::GetLe32(sent[0].tail), 3u);
    EXPECT_GE(sent[0].time, before);
    for (SimQueue* q : {module5.get(), receive.get()}) {
        auto got = Drain(q);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, 0x243u);
        EXPECT_EQ(got[0].length, 6);
        EXPECT_EQ(got[0].kind, 0);
    }

    // A second initialisation (the simulator lets go of the PC queues after a drain): fresh, empty queues.
    ASSERT_TRUE(CanIf_Send(0, 0x203, 6, t));
    send.reset();
    receive.reset();
    ASSERT_TRUE(Init("500KBAUD,0,PCI,0|1,11BIT,200,240,64"));
    send = Map(drvx::kPcSendQueue);
    ASSERT_TRUE(send);
    EXPECT_EQ(tdx::GetLe16(send->memory.Data() + 8196), 0);
    EXPECT_TRUE(Drain(send.get()).empty());
}

// The simulator sees a frame the card refused, too.
TEST_F(CardMirror, ARefusedFrameIsMirroredAllTheSame) {
    ASSERT_TRUE(Init());
    channel_->Close();
    const BYTE t[6] = {3, 0x85, 0, 0, 0, 0};
    EXPECT_FALSE(CanIf_Send(0, 0x203, 6, t));
    QueuePtr send = Map(drvx::kPcSendQueue);
    ASSERT_TRUE(send);
    auto sent = Drain(send.get());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0x203u);
}

// Closing an adapter that is not loaded answers false and leaves its queues.
TEST_F(CardMirror, ClosingAnAdapterThatIsNotLoadedTouchesNoQueue) {
    // The simulation flag from a slot of card channel 1, which makes no PC queues.
    ASSERT_TRUE(L7_Drv_InitDriverSlot("CAN_1", "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"));
    ASSERT_FALSE(Map(drvx::kPcSendQueue));
    ASSERT_TRUE(Peak_Init(2, 0, 125, 1, 0));
    ASSERT_TRUE(Map(drvx::kPcSendQueue));
    ASSERT_TRUE(Peak_Close(2, 1)); // idle: the queues stay
    EXPECT_FALSE(Peak_Close(2, 0));
    EXPECT_TRUE(Map(drvx::kPcSendQueue));
    EXPECT_TRUE(Map(drvx::kPcReceiveQueue));
}

TEST_F(CardMirror, AQueueNameAnotherHolderHasGivesNoMirroringAndNoFault) {
    QueuePtr theirs = Create(drvx::kPcSendQueue);
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(Init());
    const BYTE t[6] = {3, 0x85, 0, 0, 0, 0};
    EXPECT_TRUE(CanIf_Send(0, 0x203, 6, t));
    EXPECT_TRUE(Drain(theirs.get()).empty());
}

TEST_F(CardMirror, SimulatorFramesGoOnTheBusFromSlotZerosReceive) {
    ASSERT_TRUE(Init());
    QueuePtr five = Create("CAN_VQB_SEND_QUEUE_5");
    ASSERT_TRUE(five);
    ASSERT_TRUE(SimQueuePut(five.get(), Record(0x245, 6)));
    ASSERT_TRUE(SimQueuePut(five.get(), Record(0x246, 9))); // never sent
    ASSERT_TRUE(SimQueuePut(five.get(), Record(0x247, 8, 3)));
    drvx_test::Harness h("CAN_0");
    DWORD sentBefore = drvx::Slot(0).CountSent;
    EXPECT_EQ(L7_Drv_SlotReceiveData(h.Slot(), nullptr, 0), 1);
    EXPECT_EQ(drvx::Slot(0).CountSent - sentBefore, 2u);
    EXPECT_EQ(drvx::Slot(0).CountBadLength, 1u);
    EXPECT_TRUE(Drain(five.get()).empty());
    // They went out on channel 0: the PC send queue saw them with their kind, mirrored from the record.
    QueuePtr send = Map(drvx::kPcSendQueue);
    auto sent = Drain(send.get());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, 0x245u);
    EXPECT_EQ(sent[1].id, 0x247u);
    EXPECT_EQ(sent[1].kind, 3);

    // A refused frame ends that queue: the rest waits for the next receive.
    ASSERT_TRUE(SimQueuePut(five.get(), Record(0x245, 6)));
    ASSERT_TRUE(SimQueuePut(five.get(), Record(0x246, 6)));
    channel_->Close();
    EXPECT_EQ(L7_Drv_SlotReceiveData(h.Slot(), nullptr, 0), 1);
    EXPECT_EQ(Drain(five.get()).size(), 1u);
}

} // namespace
