// The link on its own thread: waits end as failures when it stops, and it
// never waits for a core loop that does not serve it.
#include <deque>
#include <future>

#include "link_fixture.h"

namespace tellmar::direct::test {
namespace {

// A core loop of the test's own: runs what is posted until told to stop.
class Loop {
public:
    Loop() : thread_([this] { Run(); }) {}
    ~Loop() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_);
            q_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }
    // While held, the loop serves nothing (it is busy elsewhere, as in a shutdown).
    void Hold(bool on) {
        {
            std::lock_guard lock(m_);
            held_ = on;
        }
        cv_.notify_all();
    }

private:
    void Run() {
        std::unique_lock lock(m_);
        while (true) {
            cv_.wait(lock, [this] { return stop_ || (!held_ && !q_.empty()); });
            if (stop_) return;
            auto fn = std::move(q_.front());
            q_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    bool stop_ = false, held_ = false;
    std::thread thread_;
};

class LinkThread : public tlm::test::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        ASSERT_NE(Control(), nullptr);
    }
    // A project whose temp folder exists.
    std::string MakeProject() {
        const fs::path dir = fs::path(regDir_) / "P" / "Demo";
        fs::create_directories(dir);
        fs::create_directories(fs::path(regDir_) / "P" / "Temp");
        std::ofstream(dir / "Demo.prj") << "[dir]\ntemp=..\\Temp\n[Tellmar]\nDriver=TestDrv\nDevice=TestDev\n";
        return (dir / "Demo.prj").string();
    }
    std::unique_ptr<DirectLink> MakeLink(Loop& loop) {
        auto link = std::make_unique<DirectLink>(
            Core(), LinkHost{[&loop](std::function<void()> fn) { loop.Post(std::move(fn)); }, nullptr, nullptr, nullptr,
                             nullptr, nullptr});
        link->Start();
        return link;
    }
};

TEST_F(LinkThread, StopEndsAWaitAsAFailure) {
    // A slot without a slot thread never hands its cycle over: IDENT waits.
    ASSERT_EQ(Core().Server_InitSlot(tlm::test::kClient, "TestDrv", "CAN_0", ""), 1);
    const fs::path dir = fs::path(regDir_) / "P" / "Demo";
    fs::create_directories(dir);
    fs::create_directories(fs::path(regDir_) / "P" / "Temp");
    std::ofstream(dir / "Demo.prj") << "[dir]\ntemp=..\\Temp\n[Tellmar]\nDriver=TestDrv\nDevice=TestDev\n";
    Loop loop;
    auto link = MakeLink(loop);
    std::promise<LinkOutcome> done;
    ASSERT_TRUE(
        link->Submit(true, "IDENT=" + (dir / "Demo.prj").string(), [&](const LinkOutcome& o) { done.set_value(o); }));
    EXPECT_TRUE(link->Busy());
    EXPECT_FALSE(link->Submit(false, "VERS", nullptr)); // one at a time
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(clock_->AdvanceToNextWake(1, std::chrono::seconds(10)));
    S_SLOT* slot = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
    EXPECT_EQ(slot->SemaWantSlotCycle.load(), 1);
    std::thread stopper([&] { link->Stop(); });
    while (link->Busy()) clock_->AdvanceToNextWake(1, std::chrono::milliseconds(50));
    stopper.join();
    EXPECT_EQ(done.get_future().get().result, 0);
    EXPECT_EQ(slot->SemaWantSlotCycle.load(), 0);
    EXPECT_FALSE(link->Submit(false, "VERS", nullptr)); // stopped
}

TEST_F(LinkThread, StopNeverWaitsForTheLoop) {
    Loop loop;
    auto link = MakeLink(loop);
    loop.Hold(true); // the loop is busy: it will serve nothing until the link has stopped
    std::promise<LinkOutcome> done;
    ASSERT_TRUE(link->Submit(true, "IDENT=" + MakeProject(), [&](const LinkOutcome& o) { done.set_value(o); }));
    link->Stop(); // the pending call to the core is refused
    EXPECT_EQ(done.get_future().get().result, 0);
    loop.Hold(false); // what was posted runs later and does nothing
}

TEST_F(LinkThread, AnswersComeFromTheLinksThread) {
    Loop loop;
    auto link = MakeLink(loop);
    std::promise<std::pair<LinkOutcome, std::thread::id>> done;
    ASSERT_TRUE(link->Submit(false, "vers", [&](const LinkOutcome& o) {
        done.set_value({o, std::this_thread::get_id()});
    }));
    const auto [out, thread] = done.get_future().get();
    EXPECT_EQ(out.answer, "2.72");
    EXPECT_NE(thread, std::this_thread::get_id());
    while (link->Busy()) std::this_thread::yield();
    std::promise<LinkOutcome> second;
    ASSERT_TRUE(link->Submit(true, "SETKEY", [&](const LinkOutcome& o) { second.set_value(o); }));
    EXPECT_EQ(second.get_future().get().result, 1);
}

// Queries that never wait are answered in place on the loop, without a
// post; GETMEM and CHECKKEY, and anything while the link is busy, are not.
TEST_F(LinkThread, QueriesThatNeverWaitAreAnsweredInPlace) {
    int posts = 0;
    DirectLink link(Core(),
                    LinkHost{[&](std::function<void()>) { ++posts; }, nullptr, nullptr, nullptr, nullptr, nullptr});
    link.Start();
    struct Case {
        const char* query;
        std::optional<std::string> answer; // nullopt: goes to the link's thread
    } cases[] = {{"vers", "2.72"},
                 {"COMM", "Off"},
                 {"M3", "?"},
                 {"MODE", "No connection"},
                 {"GETMEM 16384,8,x.bin", std::nullopt},
                 {"CHECKKEY 12", std::nullopt}};
    for (const Case& c : cases) {
        const auto out = link.QueryInline(c.query);
        ASSERT_EQ(out.has_value(), c.answer.has_value()) << c.query;
        if (out) {
            EXPECT_EQ(out->answer, *c.answer) << c.query;
        }
    }
    EXPECT_EQ(posts, 0);

    // While a command runs (its first core call waits for a loop that never serves it).
    ASSERT_TRUE(link.Submit(true, "IDENT=" + MakeProject(), nullptr));
    EXPECT_FALSE(link.QueryInline("VERS").has_value());
    link.Stop();
    EXPECT_FALSE(link.QueryInline("VERS").has_value());
}

} // namespace
} // namespace tellmar::direct::test
