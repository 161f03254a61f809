// Requests that wait for a busy slot: the core loop serves the other clients
// meanwhile, and the waiting client gets the result it would have had after
// its wait. The test driver holds slot CAN_0 in its transmit call (a long
// transfer) while the test runs that slot's cycle on a thread of its own.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor_link.h"
#include "server_fixture.h"
#include "tellmar_ipc/core_adapter.h"
#include "test_support.h"

// The monitor in this program: each insert as a line.
namespace {
std::mutex g_fillMutex;
std::vector<std::string> g_fill;
LONG Filled(std::string line) {
    std::lock_guard lock(g_fillMutex);
    g_fill.push_back(std::move(line));
    return 1;
}
} // namespace
#define MONI_EXPORT extern "C" __attribute__((visibility("default")))
// The server program's answer to a driver's 5055 inside a slot set-up: the
// process id of the set-up it serves (-1 outside one).
MONI_EXPORT LONG Tellmar_Host_SendMessage(DWORD msg, DWORD, DWORD) {
    if (msg != tellmar::REQUEST_LAST_SETDRIVER_WPARAM) return 0;
    const auto served = tellmar::ipc::CoreRequestHandler::ServedSetDriverWParam();
    return served ? static_cast<LONG>(*served) : -1;
}
MONI_EXPORT LONG Moni_List_InsertDriver(const S_DRIVER* d) { return Filled(std::string("driver ") + d->Name); }
MONI_EXPORT LONG Moni_List_InsertSlot(const S_SLOT* s) { return Filled(std::string("slot ") + s->Name); }
MONI_EXPORT LONG Moni_List_InsertDevice(const S_DEVICE* d) { return Filled(std::string("device ") + d->Node); }
MONI_EXPORT LONG Moni_List_InsertPolldata(const S_DATAPOINT* p) {
    return Filled("point " + std::to_string(p->Address));
}
MONI_EXPORT LONG Moni_List_InsertTellmarString(const char* text) { return Filled(text); }
MONI_EXPORT LONG Moni_List_InsertTellmarData(const char* table, const DWORD*) {
    return Filled(std::string("table ") + table);
}
MONI_EXPORT LONG Moni_List_EndInsert() { return Filled("end"); }

namespace tlm::test {
namespace {

using tellmar::ClientBlock;
using tellmar::testing::RawClient;
using tellmar::testing::RuntimeFolder;
namespace blk = tellmar::blk;

constexpr const char* kSlotA = "CAN_0";
constexpr const char* kSlotB = "CAN_1";

class Parking : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        Core(false); // no slot threads: the test runs the cycles
        ctl = Control();
        ASSERT_NE(ctl, nullptr);
        handler = std::make_unique<tellmar::ipc::CoreRequestHandler>(Core());
        server = std::make_unique<tellmar::ipc::IpcServer>(*handler);
        handler->Attach(*server);
        ASSERT_TRUE(server->Start(rt.Socket()));
    }
    void TearDown() override {
        if (ctl) {
            ctl->LetGo(kSlotA);
            ctl->LetGo(kSlotB);
        }
        if (cycler.joinable()) cycler.join();
        if (server) {
            server->Stop();
            server->Wait();
        }
        server.reset();
        handler.reset();
        ServerFixture::TearDown();
    }

    std::unique_ptr<RawClient> Client() {
        auto c = std::make_unique<RawClient>(rt.Socket());
        EXPECT_NE(c->Login(), 0u);
        return c;
    }
    static int32_t InitSlot(RawClient& c, const char* slot) {
        SendInit(c, slot);
        return Reply(c);
    }
    // Sends a slot set-up and leaves its reply for later.
    static void SendInit(RawClient& c, const char* slot, const char* parameter = "", uint32_t wParam = 0) {
        tellmar::testing::PutSlot(c.Block(), "TestDrv", slot);
        c.Block().Put(blk::SetDriverParameter::Parameter, parameter);
        ASSERT_TRUE(c.SendRaw(
            *tellmar::EncodeRequest({tellmar::RequestMessage(REQUEST_SET_DRIVER_PARAMETER), wParam, c.Index(), {}})));
    }
    static void SendRegister(RawClient& c, const char* slot, const char* address, WORD access) {
        ClientBlock b = c.Block();
        tellmar::testing::PutRegister(b, {"TestDrv", slot, "TestDev", "M1", "map.map;proj", address});
        b.Put(blk::Register::Access, access);
        b.Put(blk::Register::DataType, 0);
        b.Put(blk::Register::Count, 1);
        ASSERT_TRUE(c.SendRaw(
            *tellmar::EncodeRequest({tellmar::RequestMessage(REQUEST_REGISTER_DATAPOINT), 0, c.Index(), {}})));
    }
    // A point read every 1000 ms (not real time), active.
    static uint32_t Point(RawClient& c, const char* slot, const char* address, WORD access) {
        SendRegister(c, slot, address, access);
        const auto h = static_cast<uint32_t>(Reply(c));
        ClientBlock b = c.Block();
        b.Put(blk::SetPollTime::Handle, h);
        b.Put(blk::SetPollTime::PollTime, -1000);
        EXPECT_EQ(c.Op(REQUEST_SET_POLLTIME), 1);
        b.Put(blk::Activate::On, 1);
        EXPECT_EQ(c.Op(REQUEST_ACTIVATE_DATAPOINT), 1);
        return h;
    }
    S_SLOT* Slot(const char* name) {
        S_SLOT* s = nullptr;
        server->Call([&] { s = Core().FindSlot(Core().FindDriver("TestDrv"), name); });
        return s;
    }
    // Sends a request on the point and leaves its reply for later.
    static void Send(RawClient& c, uint32_t op, uint32_t handle) {
        c.Block().Put(blk::Point::Handle, handle);
        SendOp(c, op);
    }
    // Sends a request with the block as it stands.
    static void SendOp(RawClient& c, uint32_t op) {
        ASSERT_TRUE(c.SendRaw(*tellmar::EncodeRequest({tellmar::RequestMessage(op), 0, c.Index(), {}})));
    }
    static bool Answered(RawClient& c) {
        pollfd p{c.Fd(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    static int32_t Reply(RawClient& c) {
        auto r = c.Receive();
        return r ? r->result : -1;
    }
    static int32_t Read(RawClient& c, uint32_t handle, int32_t* value = nullptr) {
        c.Block().Put(blk::Point::Handle, handle);
        const int32_t r = c.Op(REQUEST_READ_DATAPOINT).value_or(-1);
        if (value) *value = c.Block().ReadI32(blk::PointValue::Value.off);
        return r;
    }
    size_t Parked() {
        size_t n = 0;
        server->Call([&] { n = handler->ParkedCount(); });
        return n;
    }
    // Lets the loop look at the clock: a timer due now has run when this returns.
    void Settle() {
        server->Call([] {});
        server->Call([] {});
    }
    // Starts a cycle of slot A that stays in its transmit call until LetGo.
    void HoldSlotA() {
        S_SLOT* a = Slot(kSlotA);
        ctl->Hold(kSlotA);
        // A second on: the points are due, so the list goes to the driver.
        Core().SetSchedulerTime(Core().SchedulerTime() + 1000);
        cycler = std::thread([this, a] { Cycle(a); });
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return ctl->Holding() == 1; }));
        Settle(); // what the cycle wrote before is seen by the loop
    }
    void LetGoSlotA() {
        ctl->LetGo(kSlotA);
        cycler.join();
    }
    // Two cycles: the points are asked, then their answers are in.
    void Answer(const char* slot) {
        S_SLOT* s = Slot(slot);
        Cycle(s, 2);
    }

    RuntimeFolder rt;
    TestDrvControl* ctl = nullptr;
    std::unique_ptr<tellmar::ipc::CoreRequestHandler> handler;
    std::unique_ptr<tellmar::ipc::IpcServer> server;
    std::thread cycler;
};

TEST_F(Parking, WaitingClientGetsTheResultOfItsWaitWhileOthersAreServed) {
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x10)] = {7, 0, 0, 0};
        ctl->values[TestDrvControl::Key(0, 0x20)] = {9, 0, 0, 0};
    }
    auto c1 = Client(), c2 = Client();
    ASSERT_EQ(InitSlot(*c1, kSlotA), 1);
    ASSERT_EQ(InitSlot(*c2, kSlotB), 1);
    const uint32_t ra = Point(*c1, kSlotA, "0|10|32|1", ACCESS_RD);
    const uint32_t wa = Point(*c1, kSlotA, "0|11|32|3", ACCESS_RD | ACCESS_WR_CONFIRMED);
    const uint32_t rb = Point(*c2, kSlotB, "0|20|32|1", ACCESS_RD);
    // A third client's handle of wa's point.
    auto c3 = Client();
    const uint32_t wa3 = Point(*c3, kSlotA, "0|11|32|3", ACCESS_RD | ACCESS_WR_CONFIRMED);
    ASSERT_NE(ra, 0u);
    ASSERT_NE(wa, 0u);
    ASSERT_NE(rb, 0u);
    ASSERT_NE(wa3, 0u);
    Answer(kSlotA);
    Answer(kSlotB);
    int32_t value = 0;
    ASSERT_EQ(Read(*c1, ra, &value), 1) << "a read with the lock fills the read copy";
    EXPECT_EQ(value, 7);
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x10)] = {8, 0, 0, 0}; // not read while slot A is held
    }

    HoldSlotA();
    // Each request of client 1 on slot A waits its 2000 ms of the clock
    // service; client 2 is served on slot B the whole time.
    struct Case {
        const char* what;
        uint32_t op;
        uint32_t handle;
        uint32_t waitMs;
        int32_t result;
        uint16_t error;
    };
    const Case cases[] = {
        // The read falls back to the read copy of the last locked read.
        {"read", REQUEST_READ_DATAPOINT, ra, 2000, 1, 0},
        {"write", REQUEST_WRITE_DATAPOINT, wa, 2000, 0, ERR_SLOTLOCK},
        // The write state as it stands, without the lock.
        {"write state", REQUEST_MODE_WRITE_DATAPOINT, wa, 2000, FLAGWRITE_NEVER, 0},
        {"poll time", REQUEST_SET_POLLTIME, ra, 2000, 0, ERR_SLOTLOCK},
        // The point stays usable (the writes below go through it).
        {"clear", REQUEST_CLEAR_DATAPOINT, wa, 2000, 0, ERR_SLOTLOCK},
    };
    auto clearing = [&](uint32_t h) {
        int v = -1;
        server->Call([&] { v = Core().Server_IsValidDataPoint(h)->SemaClearDataPoint.load(); });
        return v;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c1->Block().Put(blk::SetPollTime::PollTime, -2000);
        Send(*c1, k.op, k.handle);
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
        // A waiting clear tells the driver's dialogue on its point to end at its next step.
        EXPECT_EQ(clearing(k.handle), k.op == REQUEST_CLEAR_DATAPOINT ? 1 : 0);
        for (int i = 0; i < 20; ++i) {
            int32_t v = 0;
            EXPECT_EQ(Read(*c2, rb, &v), 1);
            EXPECT_EQ(v, 9);
            EXPECT_FALSE(Answered(*c1)) << "client 1 is answered only after client 2's reads";
        }
        clock_->Advance(k.waitMs - 1);
        Settle();
        EXPECT_FALSE(Answered(*c1)) << "answered before its " << k.waitMs << " ms";
        clock_->Advance(1);
        EXPECT_EQ(Reply(*c1), k.result);
        EXPECT_EQ(c1->Block().Error(), k.error);
        if (k.op == REQUEST_READ_DATAPOINT) {
            EXPECT_EQ(c1->Block().ReadI32(blk::PointValue::Value.off), 7);
        }
        EXPECT_EQ(clearing(k.handle), 0);
        EXPECT_EQ(Parked(), 0u);
    }
    c1->Block().Put(blk::Point::Handle, ra);
    EXPECT_EQ(c1->Op(REQUEST_GET_POLLTIME), -1000) << "the poll time did not change";

    // Two clients' writes of one address, each through its own point, wait in
    // arrival order and both get the lock once the transmit call ends, without
    // the clock moving.
    c1->Block().Put(blk::PointValue::Value, std::vector<uint8_t>{1, 0, 0, 0});
    Send(*c1, REQUEST_WRITE_DATAPOINT, wa);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
    c3->Block().Put(blk::PointValue::Value, std::vector<uint8_t>{2, 0, 0, 0});
    Send(*c3, REQUEST_WRITE_DATAPOINT, wa3);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 2; }));
    EXPECT_EQ(Read(*c2, rb), 1);
    LetGoSlotA();
    EXPECT_EQ(Reply(*c1), 1);
    EXPECT_EQ(Reply(*c3), 1);
    // Each waits in the write list with its own bytes, in arrival order.
    std::vector<BYTE> queued;
    server->Call([&] {
        for (S_DATAPOINT* p = Core().Server_IsValidDataPoint(wa)->Device->Slot->WriteList; p; p = p->NextWrite)
            queued.push_back(Rec(p)->pending.bits[0]);
    });
    EXPECT_EQ(queued, (std::vector<BYTE>{1, 2}));
}

// A slot set-up still in its driver call when the loop is told to stop: the
// loop ends only after the call, whose answer still reaches its client, and
// its server may go at once after that.
TEST_F(Parking, ASetUpUnderWayEndsBeforeTheLoopDoes) {
    auto c = Client();
    ctl->Hold(kSlotA);
    SendInit(*c, kSlotA);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return ctl->Holding() == 1; }));
    server->Stop();
    std::atomic<bool> ended{false};
    std::thread loopEnd([&] {
        server->Wait();
        server.reset();
        ended = true;
    });
    // Only a loop that does not wait for the set-up ends meanwhile.
    EXPECT_FALSE(tellmar::testing::WaitFor([&] { return ended.load(); }, std::chrono::milliseconds(300)))
        << "the loop ended while the set-up ran";
    ctl->LetGo(kSlotA);
    loopEnd.join();
    EXPECT_EQ(Reply(*c), 1);
    handler.reset();
}

// A time scale shortens the server's own pauses, not the wait for a slot held
// for a device's answers: on a clock four times faster the parked request and
// the monitor feed wait four times 2000 ms of it.
TEST_F(Parking, OnAFasterClockTheWaitForASlotKeepsItsRealLength) {
    auto c1 = Client();
    ASSERT_EQ(InitSlot(*c1, kSlotA), 1);
    const uint32_t wa = Point(*c1, kSlotA, "0|11|32|3", ACCESS_RD | ACCESS_WR_CONFIRMED);
    ASSERT_NE(wa, 0u);
    Answer(kSlotA);
    clock_->SetTimeScale(4);
    HoldSlotA();
    S_SLOT* a = Slot(kSlotA);
    std::atomic<int> fed{-1};
    server->Call([&] { handler->ParkOnSlot(a, [&](bool locked) { fed = locked; }); });
    Send(*c1, REQUEST_WRITE_DATAPOINT, wa);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 2; }));
    clock_->Advance(7999);
    Settle();
    EXPECT_FALSE(Answered(*c1)) << "given up after the clock's 2000 ms";
    EXPECT_EQ(fed.load(), -1);
    clock_->Advance(1);
    EXPECT_EQ(Reply(*c1), 0);
    EXPECT_EQ(c1->Block().Error(), ERR_SLOTLOCK);
    Settle();
    EXPECT_EQ(fed.load(), 0) << "the feed went on without the lock";
    EXPECT_EQ(Parked(), 0u);
}

// The life-sign check first copies each slot's loop count (the monitor shows
// the copy); a slot whose list-busy flag is taken keeps its old copy.
TEST_F(Parking, LifeSignCheckCopiesEachSlotsLoopCount) {
    auto c = Client();
    ASSERT_EQ(InitSlot(*c, kSlotA), 1);
    ASSERT_EQ(InitSlot(*c, kSlotB), 1);
    S_SLOT* a = Slot(kSlotA);
    S_SLOT* b = Slot(kSlotB);
    a->CountSlotThreadsLoops = 4711;
    b->CountSlotThreadsLoops = 815;
    b->IsInWriteReadList = 1; // another holder of B's list
    server->Call([&] { handler->LifeSignCheck(); });
    EXPECT_EQ(a->CountSlotThreadsLoops_1, 4711u);
    EXPECT_EQ(b->CountSlotThreadsLoops_1, 0u);

    b->IsInWriteReadList = 0;
    a->CountSlotThreadsLoops = 4712;
    server->Call([&] { handler->LifeSignCheck(); });
    EXPECT_EQ(a->CountSlotThreadsLoops_1, 4712u);
    EXPECT_EQ(b->CountSlotThreadsLoops_1, 815u);
    EXPECT_EQ(b->IsInWriteReadList, 0) << "the flag was given back";
}

// The monitor feed waits for a busy slot the way a request does: the loop
// serves the other clients meanwhile, and the feed goes on once it has the lock.
TEST_F(Parking, MonitorFeedWaitsForABusySlotOffTheLoop) {
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x20)] = {9, 0, 0, 0};
    }
    auto c1 = Client(), c2 = Client();
    ASSERT_EQ(InitSlot(*c1, kSlotA), 1);
    ASSERT_EQ(InitSlot(*c2, kSlotB), 1);
    ASSERT_NE(Point(*c1, kSlotA, "0|10|32|1", ACCESS_RD), 0u);
    const uint32_t rb = Point(*c2, kSlotB, "0|20|32|1", ACCESS_RD);
    ASSERT_NE(rb, 0u);
    Answer(kSlotA);
    Answer(kSlotB);

    MonitorLink link;
    void* self = dlopen(nullptr, RTLD_NOW);
    link.Bind(self);
    ASSERT_TRUE(link.Loaded());
    auto fill = [] {
        std::lock_guard lock(g_fillMutex);
        return g_fill;
    };
    auto feed = [&] {
        {
            std::lock_guard lock(g_fillMutex);
            g_fill.clear();
        }
        DWORD table[MONI_TABLE_SIZE] = {};
        server->Call([&] {
            link.Feed(Core(), {"line"}, table, table, table,
                      [&](S_SLOT* slot, std::function<void(bool)> go) { handler->ParkOnSlot(slot, std::move(go)); });
        });
    };
    const std::vector<std::string> head = {"table PROCESSID", "table SHAREDMEMORY", "table HWNDARRAY", "line",
                                           "driver TESTDRV"};
    const std::vector<std::string> slotA = {"slot CAN_0", "device M1", "point 16"};
    const std::vector<std::string> slotB = {"slot CAN_1", "device M1", "point 32"};
    auto concat = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };

    HoldSlotA();
    feed();
    EXPECT_EQ(fill(), head);
    EXPECT_EQ(Parked(), 1u);
    for (int i = 0; i < 20; ++i) {
        int32_t v = 0;
        EXPECT_EQ(Read(*c2, rb, &v), 1);
        EXPECT_EQ(v, 9);
    }
    clock_->Advance(1999);
    Settle();
    EXPECT_EQ(fill(), head) << "the feed still waits, the reads did not";
    LetGoSlotA();
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return fill().size() == 12; }));
    EXPECT_EQ(fill(), concat({head, slotA, slotB, {"end"}}));

    // A slot busy for the whole request time-out is left out.
    HoldSlotA();
    feed();
    clock_->Advance(2000);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return !fill().empty() && fill().back() == "end"; }));
    EXPECT_EQ(fill(), concat({head, slotB, {"end"}}));
    LetGoSlotA();

    // A shutdown drops the waiting feed; the fill ends and never goes on.
    HoldSlotA();
    feed();
    server->Call([&] {
        handler->FailParked();
        link.EndInsert();
    });
    EXPECT_EQ(Parked(), 0u);
    LetGoSlotA();
    Settle();
    EXPECT_EQ(fill(), concat({head, {"end"}}));
    dlclose(self);
}

TEST_F(Parking, ParkedRequestFailsCleanlyWhenItsPointOrClientGoes) {
    auto c1 = Client(), c2 = Client();
    ASSERT_EQ(InitSlot(*c1, kSlotA), 1);
    const uint32_t p1 = Point(*c2, kSlotA, "0|10|32|1", ACCESS_RD);
    const uint32_t p2 = Point(*c2, kSlotA, "0|12|32|1", ACCESS_RD);
    const uint32_t p3 = Point(*c1, kSlotA, "0|14|32|1", ACCESS_RD);
    auto gone = Client();
    const uint32_t p4 = Point(*gone, kSlotA, "0|12|32|1", ACCESS_RD);
    ASSERT_NE(p1 * p2 * p3 * p4, 0u);
    Answer(kSlotA);
    auto valid = [&](uint32_t h) {
        bool v = false;
        server->Call([&] { v = Core().Server_IsValidDataPoint(h) != nullptr; });
        return v;
    };

    HoldSlotA();
    // A clear waits; another client's read of that point does not wait for
    // it: the point is not its own.
    Send(*c2, REQUEST_CLEAR_DATAPOINT, p1);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
    EXPECT_EQ(Read(*c1, p1), 0);
    EXPECT_EQ(c1->Block().Error(), ERR_DATAPOINT_UNKNOWN);
    // A client whose connection ends (as when it is killed) while it waits.
    Send(*gone, REQUEST_READ_DATAPOINT, p4);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 2; }));
    gone.reset();
    LetGoSlotA();
    EXPECT_EQ(Reply(*c2), 1);
    EXPECT_EQ(Parked(), 0u);
    EXPECT_FALSE(valid(p1));
    // The life-sign check frees the dead client's index; the others go on.
    ASSERT_TRUE(tellmar::testing::WaitFor([&] {
        size_t n = 0;
        server->Call([&] { n = server->ConnectionCount(); });
        return n == 2;
    }));
    server->Call([&] { handler->LifeSignCheck(); });
    EXPECT_EQ(Read(*c2, p2), 1);

    // A logout is answered at once; its point on the busy slot goes when the lock is free.
    HoldSlotA();
    EXPECT_EQ(c2->Request(REQUEST_LOGOUT, 0, c2->Index()), 0);
    EXPECT_EQ(Parked(), 1u);
    EXPECT_TRUE(valid(p2));
    // The driver's dialogue on it learns that it goes (ends at its next step).
    server->Call([&] { EXPECT_EQ(Core().Server_IsValidDataPoint(p2)->SemaClearDataPoint.load(), 1); });
    // Another client's read of it does not wait: the point is not its own.
    EXPECT_EQ(Read(*c1, p2), 0);
    EXPECT_EQ(c1->Block().Error(), ERR_DATAPOINT_UNKNOWN);
    EXPECT_EQ(Parked(), 1u);
    LetGoSlotA();
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 0; }));
    EXPECT_FALSE(valid(p2));

    // A shutdown answers a waiting request first.
    HoldSlotA();
    Send(*c1, REQUEST_READ_DATAPOINT, p3);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
    server->Call([&] { handler->FailParked(); });
    EXPECT_EQ(Reply(*c1), 0);
    EXPECT_EQ(c1->Block().Error(), ERR_SLOTLOCK);
    LetGoSlotA();
    server->Call([&] {
        Core().Shutdown([&] { server->CloseAllBlocks(); });
        server->Stop();
    });
}

TEST_F(Parking, SlotSetUpRunsWhileOtherSlotsAreServed) {
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x20)] = {9, 0, 0, 0};
    }
    auto c1 = Client(), c2 = Client();
    ASSERT_EQ(InitSlot(*c2, kSlotB), 1);
    const uint32_t rb = Point(*c2, kSlotB, "0|20|32|1", ACCESS_RD);
    Answer(kSlotB);

    // The driver's set-up of slot A (a card start-up) lasts until let go.
    ctl->Hold(kSlotA);
    SendInit(*c1, kSlotA);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return ctl->Holding() == 1; }));
    for (int i = 0; i < 20; ++i) {
        int32_t v = 0;
        EXPECT_EQ(Read(*c2, rb, &v), 1);
        EXPECT_EQ(v, 9);
    }
    EXPECT_FALSE(Answered(*c1));
    // A registration on slot A waits for the set-up, then finds the slot ready.
    auto c3 = Client();
    SendRegister(*c3, kSlotA, "0|10|32|1", ACCESS_RD);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
    EXPECT_EQ(Read(*c2, rb), 1);
    ctl->LetGo(kSlotA);
    EXPECT_EQ(Reply(*c1), 1);
    EXPECT_EQ(c1->Block().Error(), 0);
    EXPECT_NE(Reply(*c3), 0);
    EXPECT_EQ(c3->Block().Error(), 0);
    EXPECT_EQ(ctl->Calls(CALL_INIT).size(), 2u);
}

// Two clients' set-ups of two slots overlap: the later one waits for the
// driver's first set-up however long that takes, then runs. The driver asks
// at the end of each set-up whose it serves and learns each client's own id.
TEST_F(Parking, OverlappingSetUpsEachTellTheDriverTheirOwnClient) {
    auto c1 = Client(), c2 = Client(), c3 = Client();
    ctl->Hold(kSlotA);
    SendInit(*c1, kSlotA, "a", 1111);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return ctl->Holding() == 1; }));
    SendInit(*c2, kSlotB, "b", 2222);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
    clock_->Advance(5000);
    Settle();
    EXPECT_FALSE(Answered(*c2)) << "given up while the other set-up ran";
    EXPECT_EQ(c3->Request(REQUEST_LAST_SETDRIVER_WPARAM, 0, 0), 1111);
    ctl->LetGo(kSlotA);
    EXPECT_EQ(Reply(*c1), 1);
    EXPECT_EQ(Reply(*c2), 1);
    EXPECT_EQ(c2->Block().Error(), 0);
    const auto inits = ctl->Inits();
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(inits[0].slot, kSlotA);
    EXPECT_EQ(inits[0].lastSetDriver, 1111);
    EXPECT_EQ(inits[1].slot, kSlotB);
    EXPECT_EQ(inits[1].lastSetDriver, 2222);
    // Outside a set-up, 5055 answers the most recent request's wParam.
    EXPECT_EQ(c3->Request(REQUEST_LAST_SETDRIVER_WPARAM, 0, 0), 2222);
}

// A slot in use set up again, with its own parameters or others: the driver
// sets it up anew, and meanwhile its reads answer at once with the last
// value, as not fresh, while the other slots are served as before.
TEST_F(Parking, SlotSetUpAgainReinitialisesWithoutHoldingReads) {
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x10)] = {7, 0, 0, 0};
        ctl->values[TestDrvControl::Key(0, 0x20)] = {9, 0, 0, 0};
    }
    auto c1 = Client(), c2 = Client();
    ASSERT_EQ(InitSlot(*c1, kSlotA), 1);
    ASSERT_EQ(InitSlot(*c1, kSlotB), 1);
    const uint32_t ra = Point(*c2, kSlotA, "0|10|32|1", ACCESS_RD);
    const uint32_t rb = Point(*c2, kSlotB, "0|20|32|1", ACCESS_RD);
    Answer(kSlotA);
    Answer(kSlotB);
    int32_t value = 0;
    ASSERT_EQ(Read(*c2, ra, &value), 1);
    ASSERT_EQ(value, 7);

    const struct {
        const char* slot;
        const char* parameter;
    } cases[] = {{"CAN_0", ""}, {"can_0", ""}, {"CAN_0", "250000"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.slot) + " " + k.parameter);
        ctl->ClearCalls();
        ctl->Hold(kSlotA);
        ctl->Hold("can_0");
        SendInit(*c1, k.slot, k.parameter);
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return ctl->Holding() == 1; }));
        for (uint32_t op : {REQUEST_READ_DATAPOINT, REQUEST_READ_DATAPOINT_TIMESTAMP}) {
            c2->Block().Put(blk::Point::Handle, ra);
            EXPECT_EQ(c2->Op(op), std::optional<int32_t>(1));
            EXPECT_EQ(c2->Block().ReadI32(blk::PointValue::Value.off), 7);
            EXPECT_EQ(c2->Block().Error(), ERR_READ_REALTIME) << "not read while the slot is set up";
        }
        EXPECT_EQ(Read(*c2, rb, &value), 1);
        EXPECT_EQ(value, 9);
        EXPECT_EQ(c2->Block().Error(), 0);
        EXPECT_EQ(Parked(), 0u);
        EXPECT_FALSE(Answered(*c1));
        ctl->LetGo(kSlotA);
        ctl->LetGo("can_0");
        EXPECT_EQ(Reply(*c1), 1);
        EXPECT_EQ(c1->Block().Error(), ERR_SLOT_ALREADY_INIT);
        const auto inits = ctl->Inits();
        ASSERT_EQ(inits.size(), 1u) << "the driver set the slot up again";
        EXPECT_EQ(inits[0].slot, k.slot);
        EXPECT_EQ(inits[0].parameter, k.parameter);
    }
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x10)] = {8, 0, 0, 0};
    }
    Core().SetSchedulerTime(Core().SchedulerTime() + 1000); // the point is due again
    Answer(kSlotA);
    EXPECT_EQ(Read(*c2, ra, &value), 1);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(c2->Block().Error(), 0);
}

// Another client's set-up of slot A waits for a driver call on slot B (a card
// that does not start). Meanwhile a read of A answers at once, fresh, and a
// write of A parked behind the set-up gives up after its own 2000 ms. Once the
// set-up of A with new parameters has run, its points read as not fresh until
// a cycle answers them.
TEST_F(Parking, ReadsDoNotWaitBehindASetUpThatWaitsForAnotherDriverCall) {
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x10)] = {7, 0, 0, 0};
    }
    auto s1 = Client(), s2 = Client(), a = Client();
    ASSERT_EQ(InitSlot(*s2, kSlotA), 1);
    const uint32_t ra = Point(*a, kSlotA, "0|10|32|1", ACCESS_RD);
    auto w = Client();
    const uint32_t wa = Point(*w, kSlotA, "0|11|32|3", ACCESS_RD | ACCESS_WR_CONFIRMED);
    Answer(kSlotA);
    ASSERT_NE(ra, 0u);
    ASSERT_NE(wa, 0u);

    ctl->Hold(kSlotB);
    SendInit(*s1, kSlotB);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return ctl->Holding() == 1; }));
    SendInit(*s2, kSlotA, "250000"); // new parameters
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
    w->Block().Put(blk::PointValue::Value, std::vector<uint8_t>{5, 0, 0, 0});
    Send(*w, REQUEST_WRITE_DATAPOINT, wa);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 2; }));
    for (uint32_t op : {REQUEST_READ_DATAPOINT, REQUEST_READ_DATAPOINT_TIMESTAMP}) {
        Send(*a, op, ra);
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Answered(*a); })) << "the read waits for the set-up";
        EXPECT_EQ(Reply(*a), 1);
        EXPECT_EQ(a->Block().ReadI32(blk::PointValue::Value.off), 7);
        EXPECT_EQ(a->Block().Error(), 0);
    }
    clock_->Advance(1999);
    Settle();
    EXPECT_FALSE(Answered(*w)) << "answered before its 2000 ms";
    clock_->Advance(1);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Answered(*w); })) << "the write outlives its time-out";
    EXPECT_EQ(Reply(*w), 0);
    EXPECT_EQ(w->Block().Error(), ERR_SLOTLOCK);
    clock_->Advance(20000);
    Settle();
    EXPECT_FALSE(Answered(*s2)) << "the set-up waits for the driver call in flight, however long";
    EXPECT_EQ(Parked(), 1u);

    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x10)] = {8, 0, 0, 0};
    }
    ctl->LetGo(kSlotB);
    EXPECT_EQ(Reply(*s1), 1);
    EXPECT_EQ(Reply(*s2), 1);
    EXPECT_EQ(s2->Block().Error(), ERR_SLOT_ALREADY_INIT);
    int32_t value = 0;
    EXPECT_EQ(Read(*a, ra, &value), 1);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(a->Block().Error(), ERR_READ_REALTIME) << "a value from before the set-up read as fresh";
    Core().SetSchedulerTime(Core().SchedulerTime() + 1000); // the point is due again
    Answer(kSlotA);
    EXPECT_EQ(Read(*a, ra, &value), 1);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(a->Block().Error(), 0);
}

// A slot whose set-up failed is not read: its points answer their last
// value as not fresh (warning 42) until a set-up works and they are read again.
TEST_F(Parking, ReadsOfASlotWhoseSetUpFailedAreNotFresh) {
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x10)] = {7, 0, 0, 0};
    }
    auto c1 = Client(), c2 = Client();
    ASSERT_EQ(InitSlot(*c1, kSlotA), 1);
    const uint32_t ra = Point(*c2, kSlotA, "0|10|32|1", ACCESS_RD);
    Answer(kSlotA);
    int32_t value = 0;
    ASSERT_EQ(Read(*c2, ra, &value), 1);
    ASSERT_EQ(c2->Block().Error(), 0);

    {
        std::lock_guard lock(ctl->mutex);
        ctl->initResult = 0;
    }
    SendInit(*c1, kSlotA, "250000");
    EXPECT_EQ(Reply(*c1), 0);
    EXPECT_EQ(c1->Block().Error(), ERR_SLOT_INIT);
    Core().SetSchedulerTime(Core().SchedulerTime() + 1000);
    Answer(kSlotA); // a slot that is not set up does not cycle
    for (uint32_t op : {REQUEST_READ_DATAPOINT, REQUEST_READ_DATAPOINT_TIMESTAMP}) {
        c2->Block().Put(blk::Point::Handle, ra);
        EXPECT_EQ(c2->Op(op), std::optional<int32_t>(1));
        EXPECT_EQ(c2->Block().ReadI32(blk::PointValue::Value.off), 7);
        EXPECT_EQ(c2->Block().Error(), ERR_READ_REALTIME) << "read as fresh after a failed set-up";
    }

    {
        std::lock_guard lock(ctl->mutex);
        ctl->initResult = 1;
        ctl->values[TestDrvControl::Key(0, 0x10)] = {8, 0, 0, 0};
    }
    ASSERT_EQ(InitSlot(*c1, kSlotA), 1);
    Core().SetSchedulerTime(Core().SchedulerTime() + 1000);
    Answer(kSlotA);
    EXPECT_EQ(Read(*c2, ra, &value), 1);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(c2->Block().Error(), 0);
}

// A set-up the request handler does not run (the direct link's) holds the
// slot's lock while the driver sets the slot up: a read does not wait for it.
TEST_F(Parking, ReadDuringAnotherThreadsSetUpAnswersAtOnce) {
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x10)] = {7, 0, 0, 0};
    }
    auto c = Client();
    ASSERT_EQ(InitSlot(*c, kSlotA), 1);
    const uint32_t ra = Point(*c, kSlotA, "0|10|32|1", ACCESS_RD);
    Answer(kSlotA);
    ASSERT_EQ(Read(*c, ra), 1);
    ctl->Hold(kSlotA);
    std::thread setUp([&] { Core().Server_InitSlot(-1, "TestDrv", kSlotA, ""); });
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return ctl->Holding() == 1; }));
    Send(*c, REQUEST_READ_DATAPOINT, ra);
    // The clock stands still: a read that waited for the lock would not be answered.
    EXPECT_TRUE(tellmar::testing::WaitFor([&] { return Answered(*c); })) << "the read waits for the set-up";
    ctl->LetGo(kSlotA);
    setUp.join();
    EXPECT_EQ(Reply(*c), 1);
    EXPECT_EQ(c->Block().ReadI32(blk::PointValue::Value.off), 7);
    EXPECT_EQ(c->Block().Error(), ERR_READ_REALTIME);
}

TEST_F(Parking, ScanStartRunsWhileOtherSlotsAreServed) {
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x20)] = {9, 0, 0, 0};
    }
    auto c1 = Client(), c2 = Client(), c3 = Client();
    ASSERT_EQ(InitSlot(*c1, kSlotA), 1);
    ASSERT_EQ(InitSlot(*c2, kSlotB), 1);
    const uint32_t rb = Point(*c2, kSlotB, "0|20|32|1", ACCESS_RD);
    Answer(kSlotB);
    auto sendStart = [](RawClient& c) {
        ClientBlock b = c.Block();
        b.Put(blk::StartScan::Driver, "TestDrv");
        b.Put(blk::StartScan::Slot, kSlotA);
        b.Put(blk::StartScan::ResultFile, "scan.txt");
        b.Put(blk::StartScan::Parameter, "");
        SendOp(c, REQUEST_START_SCAN);
    };
    auto sendProgress = [](RawClient& c) {
        c.Block().Put(blk::ProgressScan::Length, 20);
        SendOp(c, REQUEST_PROGRESS_SCAN);
    };

    // The driver's scan start (a first sweep of the bus) lasts until let go.
    ctl->Hold(kSlotA);
    sendStart(*c1);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return ctl->Holding() == 1; }));
    for (int i = 0; i < 20; ++i) {
        int32_t v = 0;
        EXPECT_EQ(Read(*c2, rb, &v), 1);
        EXPECT_EQ(v, 9);
    }
    EXPECT_FALSE(Answered(*c1));
    // The progress asks the driver too: it waits for the start to end, at
    // most its 2000 ms, and then gives up as after a wait for the lock.
    sendProgress(*c3);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
    EXPECT_EQ(Read(*c2, rb), 1);
    clock_->Advance(1999);
    Settle();
    EXPECT_FALSE(Answered(*c3));
    clock_->Advance(1);
    EXPECT_EQ(Reply(*c3), 0);
    EXPECT_EQ(c3->Block().Error(), ERR_SLOTLOCK);
    EXPECT_EQ(c3->Block().ReadText(blk::ProgressScan::Text.off, 20).value_or(""), "");
    // Once the start has ended, the progress reaches the driver.
    sendProgress(*c3);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
    EXPECT_FALSE(Answered(*c1));
    ctl->LetGo(kSlotA);
    EXPECT_EQ(Reply(*c1), 1);
    EXPECT_EQ(c1->Block().Error(), 0);
    EXPECT_EQ(Reply(*c3), 0);
    EXPECT_EQ(c3->Block().ReadText(blk::ProgressScan::Text.off, 20).value_or(""), "Scan 50%");
    EXPECT_EQ(c1->Op(REQUEST_ESCAPE_SCAN), 1);

    // A start the driver refuses gives 33 when it ends, and frees the scan for the next one.
    ctl->scanResult = 0;
    sendStart(*c1);
    EXPECT_EQ(Reply(*c1), 0);
    EXPECT_EQ(c1->Block().Error(), ERR_SCAN_START);
    ctl->scanResult = 1;
    sendStart(*c1);
    EXPECT_EQ(Reply(*c1), 1);
    sendStart(*c3);
    EXPECT_EQ(Reply(*c3), 0);
    EXPECT_EQ(c3->Block().Error(), ERR_SCAN_RUNNING);
    EXPECT_EQ(ctl->Calls(CALL_SCAN).size(), 3u);
}

TEST_F(Parking, KilledClientProcessWhileItsReadIsParked) {
    auto c1 = Client(), c3 = Client();
    ASSERT_EQ(InitSlot(*c1, kSlotA), 1);
    // Client 1's own handle of the point the child registers (not polled).
    SendRegister(*c1, kSlotA, "0|10|32|1", ACCESS_RD);
    const auto own = static_cast<uint32_t>(Reply(*c1));
    ASSERT_NE(own, 0u);
    tellmar::testing::ChildProcess child(
        {TANDRIX_TEST_BIN_DIR "/tellmar_parking_client", rt.Socket().string(), kSlotA, "0|10|32|1"},
        rt.Dir() / "client.out", rt.Dir() / "client.err");
    uint32_t p = 0;
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return std::sscanf(child.Out().c_str(), "%u", &p) == 1; }))
        << child.Err();
    auto valid = [&] {
        bool v = false;
        server->Call([&] { v = Core().Server_IsValidDataPoint(p) != nullptr; });
        return v;
    };

    // The child's next read waits for the held slot, and so does client 1's read of its point.
    HoldSlotA();
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
    Send(*c1, REQUEST_READ_DATAPOINT, own);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 2; }));
    kill(child.Pid(), SIGKILL);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return child.Exited(); }));
    // Its closed connection is its logout: its read waits no longer, and its
    // point goes once the slot is free (the clean-up waits in its place).
    ASSERT_TRUE(tellmar::testing::WaitFor([&] {
        bool in = true;
        server->Call([&] { in = server->IsLoggedIn(3); });
        return !in;
    }));
    EXPECT_EQ(Parked(), 2u);
    EXPECT_TRUE(valid());
    // The life-sign check finds nothing more to do.
    server->Call([&] { handler->LifeSignCheck(); });
    EXPECT_EQ(Parked(), 2u);
    // Another client's read of the child's point does not wait: it is not its own.
    EXPECT_EQ(Read(*c3, p), 0);
    EXPECT_EQ(c3->Block().Error(), ERR_DATAPOINT_UNKNOWN);
    EXPECT_FALSE(Answered(*c1));
    LetGoSlotA();
    // Client 1 came before the clean-up: its read runs on the point (no answer from the device yet).
    EXPECT_EQ(Reply(*c1), 0);
    EXPECT_EQ(c1->Block().Error(), ERR_READ_NO_DATA);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 0; }));
    EXPECT_FALSE(valid());
    EXPECT_EQ(Core().DataPointCount(), 1u) << "client 1's point stays";
}

// A read of a slot whose thread holds the lock (a long transmit) waits for
// it up to its 2000 ms: given back in time, the read answers the newer value;
// not given back, it answers the read copy by the same rule as a read with
// the lock: nothing when no locked read took a copy, warning 42 when the
// copy is past the point's real-time deadline.
TEST_F(Parking, ReadsWaitForTheLockAndJudgeTheCopyByTheSameRule) {
    auto c = Client();
    ASSERT_EQ(InitSlot(*c, kSlotA), 1);
    struct Case {
        const char* what;
        const char* address;
        int32_t pollTime;
        bool lockedReadFirst; // a locked read took the copy (value 7)
        bool letGo;           // the lock is given back before the 2000 ms are up
        int32_t result;
        uint16_t error;
        int32_t value;
    };
    const Case cases[] = {
        {"the lock comes back within the wait", "0|30|32|1", -1000, true, true, 1, 0, 8},
        {"no copy was ever taken", "0|31|32|1", -1000, false, false, 0, ERR_READ_NO_DATA, -1},
        {"the copy is past the real-time deadline", "0|32|32|1", 200, true, false, 1, ERR_READ_REALTIME, 7},
        {"a copy within its poll time", "0|33|32|1", -1000, true, false, 1, 0, 7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const uint64_t key = TestDrvControl::Key(0, uint32_t(std::stoul(k.address + 2, nullptr, 16)));
        {
            std::lock_guard lock(ctl->mutex);
            ctl->values[key] = {7, 0, 0, 0};
        }
        const uint32_t h = Point(*c, kSlotA, k.address, ACCESS_RD);
        ASSERT_NE(h, 0u);
        c->Block().Put(blk::SetPollTime::Handle, h);
        c->Block().Put(blk::SetPollTime::PollTime, k.pollTime);
        ASSERT_EQ(c->Op(REQUEST_SET_POLLTIME), 1);
        Answer(kSlotA);
        if (k.lockedReadFirst) {
            int32_t v = 0;
            ASSERT_EQ(Read(*c, h, &v), 1) << c->Block().Error();
            ASSERT_EQ(v, 7);
            ASSERT_EQ(c->Block().Error(), 0);
        }
        {
            std::lock_guard lock(ctl->mutex);
            ctl->values[key] = {8, 0, 0, 0};
        }
        // The point is asked for again; the cycle that then holds the slot
        // takes its answer before it sends the next list.
        Core().SetSchedulerTime(Core().SchedulerTime() + 1000);
        Cycle(Slot(kSlotA));
        HoldSlotA();
        Send(*c, REQUEST_READ_DATAPOINT, h);
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Parked() == 1; }));
        clock_->Advance(1999);
        Settle();
        EXPECT_FALSE(Answered(*c)) << "the read gave up before its 2000 ms";
        if (k.letGo) {
            LetGoSlotA();
        } else {
            clock_->Advance(1);
        }
        EXPECT_EQ(Reply(*c), k.result);
        EXPECT_EQ(c->Block().Error(), k.error);
        if (k.value >= 0) {
            EXPECT_EQ(c->Block().ReadI32(blk::PointValue::Value.off), k.value);
        }
        if (!k.letGo) LetGoSlotA();
    }
}

} // namespace
} // namespace tlm::test
