// The core loop inside one process: posted work, synchronous calls from
// other threads, the timer on the clock service, requests from client threads.
#include "platform/clock.h"
#include "tellmar/client_connection.h"
#include "tellmar_ipc/ipc_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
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
    for (int i = 0; i < 6000 && ticks.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    for (int i = 0; i < 6000 && !*returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

namespace {

// Defers every request of operation 7 and the direct-link query; the test
// answers them on the loop.
class DeferringHandler : public CountingHandler {
public:
    ipc::IpcServer* server = nullptr;
    std::vector<ipc::DeferredReply> waiting; // loop thread only
    bool throwAfterDefer = false;
    ipc::RequestOutcome Request(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock b) override {
        if (op != 7) return CountingHandler::Request(op, wParam, index, b);
        auto r = server->DeferReply();
        EXPECT_TRUE(r);
        EXPECT_EQ(server->DeferReply(), r) << "one token per request";
        if (throwAfterDefer) throw std::runtime_error("failed after deferring");
        waiting.push_back(r);
        return {99, 99}; // ignored
    }
    int32_t Message(uint32_t msg, uint32_t, uint32_t, std::string_view, std::string& answer) override {
        if (msg != DIRECTLINK_QUERY) return -1;
        waiting.push_back(server->DeferReply());
        answer = "ignored";
        return 0;
    }
};

// Runs fn on the loop until it gives true (the loop serves meanwhile).
template <typename F>
bool OnLoopUntil(ipc::IpcServer& server, F fn) {
    return WaitFor([&] {
        bool done = false;
        server.Call([&] { done = fn(); });
        return done;
    });
}

} // namespace

TEST(IpcLoop, DeferredReplyLetsOtherClientsThroughAndKeepsTheClientsOrder) {
    RuntimeFolder rt;
    DeferringHandler handler;
    ipc::IpcServer server(handler);
    handler.server = &server;
    ASSERT_TRUE(server.Start(rt.Socket()));
    ASSERT_TRUE(server.Call([&] { handler.loopThread = std::this_thread::get_id(); }));
    EXPECT_FALSE(server.DeferReply()) << "nothing is being served";

    RawClient waiter(rt.Socket()), other(rt.Socket());
    ASSERT_NE(waiter.Login(), 0u);
    ASSERT_NE(other.Login(), 0u);
    // The deferred request, and right behind it a second one on the same connection.
    ASSERT_TRUE(waiter.SendRaw(*EncodeRequest({RequestMessage(7), 0, waiter.Index(), {}})));
    waiter.Block().WriteU32(4, 5);
    ASSERT_TRUE(waiter.SendRaw(*EncodeRequest({RequestMessage(1), 0, waiter.Index(), {}})));
    ASSERT_TRUE(OnLoopUntil(server, [&] { return handler.waiting.size() == 1; }));
    const ipc::DeferredReply r = handler.waiting[0];
    // Other clients are served while it waits; the waiter's second request is not.
    for (uint32_t i = 0; i < 20; ++i) {
        other.Block().WriteU32(4, i);
        EXPECT_EQ(other.Op(1), 1);
        EXPECT_EQ(other.Block().ReadU32(8), i + other.Index());
    }
    EXPECT_EQ(handler.requests.load(), 20);
    pollfd p{waiter.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "no reply before Reply";

    bool sent = false, waitingBefore = false;
    server.Call([&] {
        waitingBefore = server.IsWaiting(r);
        sent = server.Reply(r, {-7, 48});
    });
    EXPECT_TRUE(waitingBefore);
    EXPECT_TRUE(sent);
    auto first = waiter.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->result, -7);
    // Its second request is served after the reply, in order.
    auto second = waiter.Receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result, 1);
    EXPECT_EQ(waiter.Block().ReadU32(8), 5 + waiter.Index());
    server.Call([&] {
        EXPECT_FALSE(server.IsWaiting(r));
        EXPECT_FALSE(server.Reply(r, {1, 0})) << "answered once only";
    });

    // The error word of a deferred block request is the one given to Reply.
    waiter.Block().WriteU16(kOffError, 0);
    ASSERT_TRUE(waiter.SendRaw(*EncodeRequest({RequestMessage(7), 0, waiter.Index(), {}})));
    ASSERT_TRUE(OnLoopUntil(server, [&] { return handler.waiting.size() == 2; }));
    server.Call([&] { server.Reply(handler.waiting[1], {0, 48}); });
    auto third = waiter.Receive();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->result, 0);
    EXPECT_EQ(waiter.Block().ReadU16(kOffError), 48);

    // A deferred message keeps the reply text of the direct-link query.
    RawClient link(rt.Socket());
    ASSERT_TRUE(link.SendRaw(*EncodeRequest({DIRECTLINK_QUERY, 0, 0, "question"})));
    ASSERT_TRUE(OnLoopUntil(server, [&] { return handler.waiting.size() == 3; }));
    server.Call([&] { server.Reply(handler.waiting[2], {3, 0}, "answer"); });
    auto reply = link.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, 3);
    EXPECT_EQ(reply->text, "answer");
    server.Stop();
    server.Wait();
}

TEST(IpcLoop, DeferredReplyOfAClosedConnectionIsDropped) {
    RuntimeFolder rt;
    DeferringHandler handler;
    ipc::IpcServer server(handler);
    handler.server = &server;
    ASSERT_TRUE(server.Start(rt.Socket()));
    ASSERT_TRUE(server.Call([&] { handler.loopThread = std::this_thread::get_id(); }));
    {
        RawClient gone(rt.Socket());
        ASSERT_NE(gone.Login(), 0u);
        ASSERT_TRUE(gone.SendRaw(*EncodeRequest({RequestMessage(7), 0, gone.Index(), {}})));
        ASSERT_TRUE(OnLoopUntil(server, [&] { return handler.waiting.size() == 1; }));
    }
    // The hang-up of a waiting connection is seen although it is not read.
    ASSERT_TRUE(OnLoopUntil(server, [&] { return server.ConnectionCount() == 0; }));
    bool sent = true;
    server.Call([&] { sent = server.Reply(handler.waiting[0], {1, 0}); });
    EXPECT_FALSE(sent);

    // A handler that throws after deferring answers 0 at once.
    server.Call([&] { handler.throwAfterDefer = true; });
    RawClient c(rt.Socket());
    ASSERT_NE(c.Login(), 0u);
    EXPECT_EQ(c.Op(7), 0);
    EXPECT_EQ(c.Op(1), 1) << "the connection goes on";
    server.Stop();
    server.Wait();
}

namespace {

// Operation 8 answers the latest deferred request; the close of a client's
// connection answers every one, as the server answers the requests parked
// behind a client that goes.
class AnswersOnRequestAndWhenAClientGoes : public DeferringHandler {
public:
    ipc::RequestOutcome Request(uint32_t op, uint32_t wParam, uint32_t index, ClientBlock b) override {
        if (op != 8) return DeferringHandler::Request(op, wParam, index, b);
        server->Reply(waiting.back(), {1, 0});
        return {1, 0};
    }
    void Disconnect(uint32_t) override {
        for (const ipc::DeferredReply& r : waiting) server->Reply(r, {1, 0});
    }
};

} // namespace

// A connection dropped while the loop is not serving it is closed at once,
// not when some later event wakes the loop: here the earlier of two clients
// that no longer read, whose answer fails in the close of the later one.
TEST(IpcLoop, AConnectionDroppedOutsideTheWaitIsClosedAtOnce) {
    RuntimeFolder rt;
    AnswersOnRequestAndWhenAClientGoes handler;
    ipc::IpcServer server(handler);
    handler.server = &server;
    ASSERT_TRUE(server.Start(rt.Socket()));
    ASSERT_TRUE(server.Call([&] { handler.loopThread = std::this_thread::get_id(); }));
    RawClient early(rt.Socket()), late(rt.Socket()), asker(rt.Socket());
    for (RawClient* c : {&early, &late, &asker}) ASSERT_NE(c->Login(), 0u);
    size_t deferred = 0;
    for (RawClient* c : {&early, &late}) {
        ASSERT_TRUE(c->SendRaw(*EncodeRequest({RequestMessage(7), 0, c->Index(), {}})));
        ++deferred;
        ASSERT_TRUE(OnLoopUntil(server, [&] { return handler.waiting.size() == deferred; }));
        ASSERT_EQ(shutdown(c->Fd(), SHUT_RD), 0); // reads no answer any more
    }
    // The later answer fails while another client is served: that connection
    // is closed after it, and its close fails the earlier answer. Nothing
    // else happens on the loop's sockets from here.
    EXPECT_EQ(asker.Op(8), 1);
    for (RawClient* c : {&late, &early}) {
        pollfd p{c->Fd(), 0, 0};
        EXPECT_EQ(poll(&p, 1, 5000), 1) << (c == &late ? "late" : "early");
        EXPECT_TRUE(p.revents & POLLHUP) << (c == &late ? "late" : "early");
    }
    server.Stop();
    server.Wait();
}

TEST(IpcLoop, OneShotTimersRunOnTheClockServiceInOrder) {
    RuntimeFolder rt;
    tdx::ManualClock clock(0xFFFFFF00u); // across the wrap of the tick count
    tdx::SetClock(&clock);
    CountingHandler handler;
    ipc::IpcServer server(handler);
    ASSERT_TRUE(server.Start(rt.Socket()));
    std::vector<int> fired; // loop thread only
    uint64_t cancelled = 0;
    server.Call([&] {
        server.After(300, [&] { fired.push_back(2); });
        server.After(100, [&] {
            fired.push_back(1);
            // Set from a timer: runs when due, not at once.
            server.After(100, [&] { fired.push_back(3); });
        });
        cancelled = server.After(150, [&] { fired.push_back(-1); });
        server.CancelTimer(cancelled);
    });
    auto firedNow = [&] {
        std::vector<int> f;
        server.Call([&] { f = fired; });
        return f;
    };
    clock.Advance(99);
    server.Call([] {});
    EXPECT_TRUE(firedNow().empty());
    clock.Advance(1);
    ASSERT_TRUE(WaitFor([&] { return firedNow().size() == 1; }));
    clock.Advance(200);
    ASSERT_TRUE(WaitFor([&] { return firedNow().size() == 3; }));
    EXPECT_EQ(firedNow(), (std::vector<int>{1, 3, 2})) << "the earlier due runs first";
    server.Stop();
    server.Wait();
    tdx::SetClock(nullptr);
}

// Connections that never log in: closed once they stayed anonymous for the
// time-out (on the clock service), and never in the way of a login when every
// place is taken.
TEST(IpcLoop, AnonymousConnectionsGiveWayToLoginsAndTimeOut) {
    RuntimeFolder rt;
    tdx::ManualClock clock(1000);
    tdx::SetClock(&clock);
    CountingHandler handler;
    ipc::IpcServer server(handler);
    ASSERT_TRUE(server.Start(rt.Socket()));
    ASSERT_TRUE(server.Call([&] { handler.loopThread = std::this_thread::get_id(); }));
    auto count = [&] {
        size_t n = 0;
        server.Call([&] { n = server.ConnectionCount(); });
        return n;
    };
    constexpr size_t kPlaces = 256;
    std::vector<std::unique_ptr<RawClient>> idle;
    for (size_t i = 0; i < kPlaces; ++i) idle.push_back(std::make_unique<RawClient>(rt.Socket()));
    ASSERT_TRUE(WaitFor([&] { return count() == kPlaces; }));

    // Every place is taken: a login still gets in, and so does a direct-link peer.
    RawClient client(rt.Socket());
    EXPECT_EQ(client.Login(), 1u);
    RawClient direct(rt.Socket());
    EXPECT_EQ(direct.Request(DIRECTLINK_BUSY, 0, 0), std::optional<int32_t>(0));
    EXPECT_EQ(count(), kPlaces);
    // A client that logged out is anonymous again, from its logout on; the
    // direct-link peer stays while it goes on asking.
    clock.Advance(5000);
    EXPECT_EQ(direct.Request(DIRECTLINK_BUSY, 0, 0), std::optional<int32_t>(0));
    RawClient leaving(rt.Socket());
    ASSERT_EQ(leaving.Login(), 2u);
    EXPECT_EQ(leaving.Request(REQUEST_LOGOUT, 0, 2), std::optional<int32_t>(0));

    // The time-out: the connections of the start go; the others stay.
    clock.Advance(4999);
    server.Call([] {});
    EXPECT_EQ(count(), kPlaces);
    clock.Advance(1);
    ASSERT_TRUE(WaitFor([&] { return count() == 3; })) << count();
    EXPECT_EQ(idle.back()->Request(REQUEST_ALIVE, 0, 0), std::nullopt);
    EXPECT_EQ(direct.Request(DIRECTLINK_BUSY, 0, 0), std::optional<int32_t>(0));
    clock.Advance(5000);
    ASSERT_TRUE(WaitFor([&] { return count() == 2; })) << count();
    EXPECT_EQ(client.Op(REQUEST_READ_DATAPOINT), std::optional<int32_t>(1));
    EXPECT_EQ(direct.Request(DIRECTLINK_BUSY, 0, 0), std::optional<int32_t>(0));
    server.Stop();
    server.Wait();
    tdx::SetClock(nullptr);
}

// Connections that never log in but ask the direct link once: they hold no
// place a login needs, and they go once they have been quiet for the time-out.
TEST(IpcLoop, QuietDirectLinkConnectionsGiveWayToLoginsAndTimeOut) {
    RuntimeFolder rt;
    tdx::ManualClock clock(1000);
    tdx::SetClock(&clock);
    CountingHandler handler;
    ipc::IpcServer server(handler);
    ASSERT_TRUE(server.Start(rt.Socket()));
    ASSERT_TRUE(server.Call([&] { handler.loopThread = std::this_thread::get_id(); }));
    auto count = [&] {
        size_t n = 0;
        server.Call([&] { n = server.ConnectionCount(); });
        return n;
    };
    constexpr size_t kPlaces = 256;
    std::vector<std::unique_ptr<RawClient>> peers;
    for (size_t i = 0; i < kPlaces; ++i) {
        peers.push_back(std::make_unique<RawClient>(rt.Socket()));
        ASSERT_EQ(peers.back()->Request(i % 2 ? DIRECTLINK_BUSY : DIRECTLINK_QUERY, 0, 0, i % 2 ? "" : "VERS"),
                  std::optional<int32_t>(0));
    }
    EXPECT_EQ(count(), kPlaces);

    // Every place is held by a direct-link peer: logins still get in, each in
    // the place of the peer quiet for the longest.
    clock.Advance(5000);
    RawClient first(rt.Socket()), second(rt.Socket());
    EXPECT_EQ(first.Login(), 1u);
    EXPECT_EQ(second.Login(), 2u);
    EXPECT_EQ(count(), kPlaces);
    EXPECT_EQ(peers[0]->Request(DIRECTLINK_BUSY, 0, 0), std::nullopt);
    EXPECT_EQ(peers[1]->Request(DIRECTLINK_BUSY, 0, 0), std::nullopt);

    // A peer that goes on asking stays; the quiet ones go 10 s after their last message.
    EXPECT_EQ(peers.back()->Request(DIRECTLINK_BUSY, 0, 0), std::optional<int32_t>(0));
    clock.Advance(4999);
    server.Call([] {});
    EXPECT_EQ(count(), kPlaces);
    clock.Advance(1);
    ASSERT_TRUE(WaitFor([&] { return count() == 3; })) << count();
    EXPECT_EQ(peers[2]->Request(DIRECTLINK_BUSY, 0, 0), std::nullopt);
    EXPECT_EQ(peers.back()->Request(DIRECTLINK_BUSY, 0, 0), std::optional<int32_t>(0));
    EXPECT_EQ(first.Op(REQUEST_READ_DATAPOINT), std::optional<int32_t>(1));
    server.Stop();
    server.Wait();
    tdx::SetClock(nullptr);
}

// The client side of a direct-link peer: a connection the server closed
// while it was quiet is made again for the next message.
TEST(IpcLoop, DirectLinkMessageAfterAQuietCloseGoesOverANewConnection) {
    RuntimeFolder rt;
    tdx::ManualClock clock(1000);
    tdx::SetClock(&clock);
    CountingHandler handler;
    ipc::IpcServer server(handler);
    ASSERT_TRUE(server.Start(rt.Socket()));
    auto count = [&] {
        size_t n = 0;
        server.Call([&] { n = server.ConnectionCount(); });
        return n;
    };
    auto& link = client::Connection::Instance();
    EXPECT_EQ(link.Message(DIRECTLINK_BUSY, "", nullptr, 5000), std::optional<int32_t>(0));
    EXPECT_EQ(count(), 1u);
    clock.Advance(10000);
    ASSERT_TRUE(WaitFor([&] { return count() == 0; }));
    EXPECT_EQ(link.Message(DIRECTLINK_BUSY, "", nullptr, 5000), std::optional<int32_t>(0));
    EXPECT_EQ(count(), 1u);
    server.Stop();
    server.Wait();
    tdx::SetClock(nullptr);
}
