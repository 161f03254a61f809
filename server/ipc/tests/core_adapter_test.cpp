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

TEST_F(CoreAdapter, LastLogoutAndClosedConnections) {
    auto a = std::make_unique<RawClient>(rt.Socket());
    RawClient b(rt.Socket());
    ASSERT_EQ(a->Login(), 1u);
    ASSERT_EQ(b.Login(), 2u);
    EXPECT_EQ(b.Request(REQUEST_LOGOUT, 55, 2), 0);
    EXPECT_EQ(b.Request(REQUEST_LAST_LOGOUT_WPARAM, 0, 0), 55);
    EXPECT_EQ(lastGone.load(), 0);

    // a goes without a logout: a closed connection is a logout at once, and
    // it was the last client. The life-sign check finds nothing left to do.
    a.reset();
    WaitGone(1);
    bool taken = true;
    server->Call([&] { taken = server->IsLoggedIn(1); });
    EXPECT_FALSE(taken);
    EXPECT_EQ(lastGone.load(), 1);
    server->Call([&] { handler->LifeSignCheck(); });
    EXPECT_EQ(lastGone.load(), 1);
}

// Crashing clients never lock the others out: the index of a closed
// connection is free for the next login at once, long before any life-sign check.
TEST_F(CoreAdapter, ClosedConnectionsFreeTheirIndexesForTheNextLogin) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (uint32_t i = 1; i < kMaxClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(rt.Socket()));
        ASSERT_EQ(clients.back()->Login(), i);
    }
    RawClient late(rt.Socket());
    EXPECT_EQ(late.Login(), 0u); // every index is taken
    for (uint32_t crashed : {7u, 20u, 39u}) {
        clients[crashed - 1].reset();
        uint32_t index = 0;
        for (int i = 0; i < 2000 && index == 0; ++i) {
            auto next = std::make_unique<RawClient>(rt.Socket());
            index = next->Login();
            if (index) clients[crashed - 1] = std::move(next);
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(index, crashed);
    }
    EXPECT_EQ(lastGone.load(), 0);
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
