// A client's reads while the slot of its point cycles, through the request
// handler and the real frame driver: CAN_VQB3 of the stage on its line-less
// slot NONE, whose simulated module answers inside the transmit call.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "server_fixture.h"
#include "tellmar_ipc/core_adapter.h"
#include "test_support.h"

namespace tlm::test {
namespace {

using tellmar::testing::RawClient;
namespace blk = tellmar::blk;

class ReadPath : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // The stage's plug-ins; no slot threads: the test runs the cycles.
        ServerOptions options;
        options.driverDir = TANDRIX_TEST_STAGE_DIR "/DRIVER";
        options.deviceDir = TANDRIX_TEST_STAGE_DIR "/DEVICE";
        options.startThreads = false;
        core_ = std::make_unique<CServerCore>(options);
        core_->SetSchedulerTime(36000000);
        handler = std::make_unique<tellmar::ipc::CoreRequestHandler>(Core());
        server = std::make_unique<tellmar::ipc::IpcServer>(*handler);
        handler->Attach(*server);
        ASSERT_TRUE(server->Start(rt.Socket()));
    }
    void TearDown() override {
        stop = true;
        clock_->SetAutoAdvance(true); // a cycle held on the clock ends
        if (cycler.joinable()) cycler.join();
        server->Stop();
        server->Wait();
        server.reset();
        handler.reset();
        ServerFixture::TearDown();
    }
    // A direct LONG point of `units` units on M3, read every 1000 ms, active.
    static uint32_t Point(RawClient& c, int32_t units) {
        tellmar::ClientBlock b = c.Block();
        tellmar::testing::PutSlot(b, "CAN_VQB3", "NONE");
        b.Put(blk::RegisterDirect::DeviceLib, "wrex_QZ1");
        b.Put(blk::RegisterDirect::Node, "M3");
        b.Put(blk::RegisterDirect::DevicePara, "");
        b.Put(blk::RegisterDirect::AddressMode, ADRESSMODE_DIRECT);
        b.Put(blk::RegisterDirect::Address, 0x050003u);
        b.Put(blk::RegisterDirect::Access, ACCESS_RD);
        b.Put(blk::RegisterDirect::ReadConverter, 255);
        b.Put(blk::RegisterDirect::WriteConverter, 255);
        b.Put(blk::RegisterDirect::TargetDataType, DATATYPE_LONG);
        b.Put(blk::RegisterDirect::DataType, DATATYPE_LONG);
        b.Put(blk::RegisterDirect::Count, units);
        const auto h = static_cast<uint32_t>(c.Op(REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
        b.Put(blk::SetPollTime::Handle, h);
        b.Put(blk::SetPollTime::PollTime, 1000);
        EXPECT_EQ(c.Op(REQUEST_SET_POLLTIME), std::optional<int32_t>(1));
        b.Put(blk::Activate::On, 1);
        EXPECT_EQ(c.Op(REQUEST_ACTIVATE_DATAPOINT), std::optional<int32_t>(1));
        return h;
    }

    tellmar::testing::RuntimeFolder rt;
    std::unique_ptr<tellmar::ipc::CoreRequestHandler> handler;
    std::unique_ptr<tellmar::ipc::IpcServer> server;
    std::thread cycler;
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
};

constexpr int kReads = 2000, kCycles = 20;
constexpr int kMaxCycles = 40000; // within the day of the scheduler time

// The slot cycles on a clock that stands still while the client reads its
// points, of one and of two units, all the time. A receive call that waited
// for answers that cannot come would hold the slot's lock until the clock
// moved, and every read meeting it would wait with it: here each cycle ends
// and every read is answered without the clock moving.
TEST_F(ReadPath, ReadsOnNoneAreNeverHeldByAReceiveWindowWithNothingOutstanding) {
    RawClient c(rt.Socket());
    ASSERT_NE(c.Login(), 0u);
    // The set-up and the registrations on a clock that passes every pause at once.
    clock_->SetAutoAdvance(true);
    tellmar::testing::PutSlot(c.Block(), "CAN_VQB3", "NONE");
    c.Block().Put(blk::SetDriverParameter::Parameter, "");
    // The set-up's answer, however long a busy machine takes for the driver's start.
    ASSERT_TRUE(
        c.SendRaw(*tellmar::EncodeRequest({tellmar::RequestMessage(REQUEST_SET_DRIVER_PARAMETER), 0, c.Index(), {}})));
    pollfd answer{c.Fd(), POLLIN, 0};
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return poll(&answer, 1, 0) == 1; }, std::chrono::minutes(5)));
    const auto setUp = c.Receive();
    ASSERT_TRUE(setUp.has_value());
    ASSERT_EQ(setUp->result, 1);
    const uint32_t points[] = {Point(c, 1), Point(c, 2)};
    ASSERT_NE(points[0], 0u);
    ASSERT_NE(points[1], 0u);
    S_SLOT* none = nullptr;
    server->Call([&] { none = Core().FindSlot(Core().FindDriver("CAN_VQB3"), "NONE"); });
    ASSERT_NE(none, nullptr);
    clock_->SetAutoAdvance(false);
    const uint32_t tick = clock_->TickCount();

    // The slot cycles without a pause (its device's restart, its first list,
    // then lists answered in the transmit call) while the client reads.
    cycler = std::thread([this, none] {
        for (; !stop && cycles < kMaxCycles; ++cycles) Cycle(none);
    });
    int reads = 0;
    while (reads < kReads || cycles < kCycles) {
        for (uint32_t h : points) {
            c.Block().Put(blk::Point::Handle, h);
            ASSERT_TRUE(c.Op(REQUEST_READ_DATAPOINT).has_value())
                << "a read waits for the cycle, after " << reads << " reads and " << cycles << " cycles";
            ++reads;
        }
    }
    stop = true;
    cycler.join();
    EXPECT_EQ(clock_->TickCount(), tick);
    for (uint32_t h : points) {
        c.Block().Put(blk::Point::Handle, h);
        EXPECT_EQ(c.Op(REQUEST_READ_DATAPOINT), std::optional<int32_t>(1)) << h;
        EXPECT_EQ(c.Block().Error(), 0) << h;
    }
}

} // namespace
} // namespace tlm::test
