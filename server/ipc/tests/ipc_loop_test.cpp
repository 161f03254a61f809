// The core loop inside one process: posted work, synchronous calls from
// other threads, the timer on the clock service, requests from client threads.
#include "platform/clock.h"
#include "tellmar_ipc/ipc_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace tellmar;
using namespace tellmar::testing;

namespace {

class CountingHandler : public ipc::RequestHandler {
public:
    std::thread::id loopThread;
    std::atomic<int> requests{0};
    bool Login(uint32_t, const ipc::LoginInfo&) override { return true; }
    void Logout(uint32_t, uint32_t) override {}
    void Disconnect(uint32_t) override {}
    ipc::RequestOutcome Request(uint32_t, uint32_t, uint32_t index, ClientBlock b) override {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        ++requests;
        // Echo: the value at 4, plus the index, back at 8.
        b.WriteU32(8, b.ReadU32(4) + index);
        return {1, 0};
    }
};

} // namespace

TEST(IpcLoop, PostCallAndTimerRunOnTheLoopThread) {
    RuntimeFolder rt;
    tdx::ManualClock clock(1000);
    tdx::SetClock(&clock);
    CountingHandler handler;
    ipc::IpcServer server(handler);
    std::atomic<int> ticks{0};
    server.SetTimer(60000, [&] { ++ticks; });
    ASSERT_TRUE(server.Start(rt.Socket()));
    ASSERT_TRUE(server.Call([&] { handler.loopThread = std::this_thread::get_id(); }));
    EXPECT_NE(handler.loopThread, std::this_thread::get_id());

    std::atomic<int> posted{0};
    for (int i = 0; i < 100; ++i)
        server.Post([&, i] {
            EXPECT_EQ(posted.load(), i) << "posted work runs in order";
            ++posted;
        });
    ASSERT_TRUE(server.Call([] {}));
    EXPECT_EQ(posted.load(), 100);

    EXPECT_EQ(ticks.load(), 0);
    clock.Advance(59999);
    ASSERT_TRUE(server.Call([] {}));
    EXPECT_EQ(ticks.load(), 0);
    clock.Advance(1);
    for (int i = 0; i < 100 && ticks.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ticks.load(), 1);

    server.Stop();
    server.Wait();
    EXPECT_FALSE(server.Call([] {})) << "no call is accepted once the loop has ended";
    tdx::SetClock(nullptr);
}

TEST(IpcLoop, CallReturnsWhenItsWorkThrows) {
    RuntimeFolder rt;
    CountingHandler handler;
    ipc::IpcServer server(handler);
    ASSERT_TRUE(server.Start(rt.Socket()));
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread([&server, returned] {
        server.Call([] { throw std::runtime_error("work failed"); });
        *returned = true;
    }).detach();
    for (int i = 0; i < 500 && !*returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(*returned) << "the caller waits for ever";
    // The loop goes on serving.
    EXPECT_TRUE(server.Call([] {}));
    server.Stop();
    server.Wait();
}

TEST(IpcLoop, ClientsOnManyThreadsAreServedOneAtATime) {
    RuntimeFolder rt;
    CountingHandler handler;
    ipc::IpcServer server(handler);
    ASSERT_TRUE(server.Start(rt.Socket()));
    ASSERT_TRUE(server.Call([&] { handler.loopThread = std::this_thread::get_id(); }));

    constexpr int kThreads = 8, kRounds = 200;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            RawClient c(rt.Socket());
            const uint32_t index = c.Login();
            if (index == 0) {
                ++wrong;
                return;
            }
            for (int r = 0; r < kRounds; ++r) {
                const uint32_t v = static_cast<uint32_t>(t * 100000 + r);
                c.Block().WriteU32(4, v);
                if (c.Op(REQUEST_READ_DATAPOINT) != 1 || c.Block().ReadU32(8) != v + index) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(handler.requests.load(), kThreads * kRounds);
    bool allGone = false;
    for (int i = 0; i < 200 && !allGone; ++i) {
        server.Call([&] { allGone = server.ConnectionCount() == 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(allGone);
}
