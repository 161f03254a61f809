// Client requests served by the server core through the socket.
#include "server_core.h"
#include "tellmar_ipc/core_adapter.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <platform/msgbox.h>

#include <atomic>
#include <new>

using namespace tellmar;
using namespace tellmar::testing;

namespace {

class CoreAdapter : public ::testing::Test {
protected:
    RuntimeFolder rt;
    std::unique_ptr<tlm::CServerCore> core;
    std::unique_ptr<ipc::CoreRequestHandler> handler;
    std::unique_ptr<ipc::IpcServer> server;
    std::atomic<int> lastGone{0};

    void SetUp() override {
        tlm::ServerOptions options;
        options.driverDir = rt.Dir(); // no plug-ins there
        options.deviceDir = rt.Dir();
        options.startThreads = false;
        core = std::make_unique<tlm::CServerCore>(options);
        handler = MakeHandler();
        server = std::make_unique<ipc::IpcServer>(*handler);
        handler->Attach(*server);
        handler->OnLastClientGone([this] { ++lastGone; });
        ASSERT_TRUE(server->Start(rt.Socket()));
    }
    void TearDown() override {
        server->Stop();
        server->Wait();
        core->Shutdown();
    }
    virtual std::unique_ptr<ipc::CoreRequestHandler> MakeHandler() {
        return std::make_unique<ipc::CoreRequestHandler>(*core);
    }
    // Waits until the server has seen the connection of `index` end.
    void WaitGone(uint32_t index) {
        bool alive = true;
        for (int i = 0; i < 200 && alive; ++i) {
            server->Call([&] { alive = server->IsAlive(index); });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(alive);
    }
};

// A clean-up that cannot get the memory it needs.
class CleanUpFails : public CoreAdapter {
protected:
    struct Handler : ipc::CoreRequestHandler {
        using CoreRequestHandler::CoreRequestHandler;
        void ClearClient(uint32_t) override { throw std::bad_alloc(); }
    };
    std::unique_ptr<ipc::CoreRequestHandler> MakeHandler() override { return std::make_unique<Handler>(*core); }
};

} // namespace

TEST_F(CoreAdapter, RequestsReachTheCoreAndItsErrors) {
    RawClient c(rt.Socket());
    ASSERT_EQ(c.Login(), 1u);
    ClientBlock b = c.Block();

    EXPECT_EQ(c.Op(25), 0);
    EXPECT_EQ(b.Message(), -1);
    EXPECT_EQ(b.Error(), ERR_UNKNOWN_REQUEST);

    PutRegister(b, {"NoSuchDriver", "CAN_0", "wrex_QZ1", "N001", "", "F|x"});
    EXPECT_EQ(c.Op(REQUEST_REGISTER_DATAPOINT), 0);
    EXPECT_EQ(b.Error(), ERR_DRIVER_LOAD);

    // An unterminated driver name is refused before the core sees it.
    std::memset(b.Bytes().data() + blk::SlotNames::Driver.off, 'A', blk::SlotNames::Driver.size);
    EXPECT_EQ(c.Op(REQUEST_REGISTER_DATAPOINT), 0);
    EXPECT_EQ(b.Error(), ERR_DRIVER_NAME_TOO_LONG);

    b.Put(blk::Point::Handle, 0x12345678);
    EXPECT_EQ(c.Op(REQUEST_GET_POLLTIME), 0) << "forged handle";
    EXPECT_EQ(c.Op(REQUEST_GET_DATAPOINT_SIZE, 0xFFFFFFFF), 0);

    for (int32_t len : {-5, 0, 300, 0x7FFFFFFF}) {
        b.Put(blk::ProgressScan::Length, len);
        EXPECT_EQ(c.Op(REQUEST_PROGRESS_SCAN), 0);
    }

    PutSlot(b, "NoSuchDriver", "CAN_0");
    b.Put(blk::SetDriverParameter::Parameter, "125000");
    EXPECT_EQ(c.Op(REQUEST_SET_DRIVER_PARAMETER, 999), 0);
    EXPECT_EQ(c.Request(REQUEST_LAST_SETDRIVER_WPARAM, 0, 0), 999);
}

TEST_F(CoreAdapter, LastLogoutAndLifeSignCheck) {
    auto a = std::make_unique<RawClient>(rt.Socket());
    RawClient b(rt.Socket());
    ASSERT_EQ(a->Login(), 1u);
    ASSERT_EQ(b.Login(), 2u);
    EXPECT_EQ(b.Request(REQUEST_LOGOUT, 55, 2), 0);
    EXPECT_EQ(b.Request(REQUEST_LAST_LOGOUT_WPARAM, 0, 0), 55);
    EXPECT_EQ(lastGone.load(), 0);

    // a goes without a logout: its index stays taken until the check.
    a.reset();
    WaitGone(1);
    bool taken = false;
    server->Call([&] { taken = server->IsLoggedIn(1); });
    EXPECT_TRUE(taken);
    server->Call([&] { handler->LifeSignCheck(); });
    server->Call([&] { taken = server->IsLoggedIn(1); });
    EXPECT_FALSE(taken);
    EXPECT_EQ(lastGone.load(), 1);
}

TEST_F(CleanUpFails, TheLifeSignCheckWarnsCountsNoClientAndClosesTheServer) {
    tdx::MessageBoxRecorder boxes;
    auto a = std::make_unique<RawClient>(rt.Socket());
    RawClient b(rt.Socket());
    ASSERT_EQ(a->Login(), 1u);
    ASSERT_EQ(b.Login(), 2u);
    a.reset();
    WaitGone(1);
    server->Call([&] { handler->LifeSignCheck(); });
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              "Ein Applikationsprogram von Tellmar wurde unzulässig beendet\n"
              "Schließen Sie alle Applikationsprogramme von Tellmar");
    EXPECT_EQ(shown[0].caption, "CHECK_NAME_FOR_TELLMAR001");
    EXPECT_EQ(shown[0].type, tdx::MB_OK | tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST);
    // b is still logged in, but no client is counted and the server closes.
    EXPECT_EQ(handler->ReferenceCount(), 0);
    EXPECT_EQ(lastGone.load(), 1);
}
