// The server program's core loop in-process: monitor feed, host calls from
// plug-in threads, ordered shutdown.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <driverx/files/att_layout.h>
#include <platform/msgbox.h>
#include <platform/settings.h>
#include <tellmar/host_api.h>

#include "tellmar_app/server_app.h"
#include "testdrv_control.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::app::ServerApp;
using tellmar::testing::PutSlot;
using tellmar::testing::RawClient;
using tellmar::testing::RuntimeFolder;
using namespace std::chrono_literals;
using tellmar::REQUEST_ALIVE;
using tellmar::REQUEST_GET_SLOT_MODE;
using tellmar::REQUEST_LOGOUT;

// Opens the file anew on each call, so a poll sees what has been written since. A missing file
// gives an empty vector, which is why callers check empty() before they use back().
std::vector<std::string> Lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Tests the condition before the deadline, so one that already holds returns true even with a cap
// of zero. It runs on the caller's thread, and the cap cannot cut short a condition that itself
// blocks.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds cap = 60s) {
    // The steady clock keeps the cap right when the system time is changed during a run.
    const auto end = std::chrono::steady_clock::now() + cap;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Runs a ServerApp inside the test process, so that the plug-ins see this process's environment.
// Driver and monitor log to the same file, and the order of its lines therefore shows the order of
// calls across both.
class ServerApplication : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TESTDRV_LOG", Log().c_str(), 1);
        setenv("TESTMONI_LOG", Log().c_str(), 1);
        ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), TLM_TEST_ROOT));
    }
    // Environment variables outlive the fixture; without this a later test in the same process
    // would still log to this test's path.
    void TearDown() override {
        unsetenv("TESTDRV_LOG");
        unsetenv("TESTMONI_LOG");
        tellmar::testing::DropTestSettings();
    }
    fs::path Log() const { return rt_.Dir() / "calls.log"; }

    RuntimeFolder rt_;
};

TEST_F(ServerApplication, MonitorRefillWalksTheRecordsAndShutdownEndsMonitorBeforeTheSlots) {
    ServerApp app;
    ASSERT_EQ(app.Start(60000), 0);
    RawClient c(rt_.Socket());
    ASSERT_NE(c.Login(), 0u);
    PutSlot(c.Block(), "TestDrv", "CAN_0");
    // The first parameter for the slot makes the driver set it up, which writes the "init CAN_0"
    // that heads the log below.
    c.Block().Put(tellmar::blk::SetDriverParameter::Parameter, "param");
    ASSERT_EQ(c.Op(tellmar::REQUEST_SET_DRIVER_PARAMETER), std::optional<int32_t>(1));

    // The monitor's dialog start posts 5054; the refill runs on the core loop.
    app.StartMonitor();
    // A feed closes with "moni end insert". Waiting for that line keeps the comparison from
    // running on a half-written feed.
    ASSERT_TRUE(WaitFor([&] {
        auto l = Lines(Log());
        return !l.empty() && l.back() == "moni end insert";
    }));
    const std::vector<std::string> feed = Lines(Log());
    // The tables, the value lines, then the records.
    ASSERT_GE(feed.size(), 13u);
    // The feed by index: 0 to 2 are this head, 3 the shared memory, 4 to 8 the fixed lines, 9 the
    // scheduler time, 10 to 12 the records and the end. The size check above keeps the iterators
    // inside the vector.
    const std::vector<std::string> head = {"init CAN_0", "moni start",
                                           "moni table PROCESSID " + std::to_string(getpid())};
    EXPECT_EQ(std::vector<std::string>(feed.begin(), feed.begin() + 3), head);
    // The number differs from run to run, so only the start of the line is compared (rfind at
    // position 0 is a prefix test), and then that the value is not 0.
    EXPECT_EQ(feed[3].rfind("moni table SHAREDMEMORY ", 0), 0u);
    EXPECT_NE(feed[3], "moni table SHAREDMEMORY 0");
    const std::vector<std::string> rest = {
        "moni table HWNDARRAY 0",
        "moni line Kovstream_ReferenzCounter : 1",
        "moni line aktiv_kov_instance : 0",
        "moni line GlobalParameterSaved : 0",
        "moni line PathToTandrix : " TLM_TEST_ROOT,
    };
    EXPECT_EQ(std::vector<std::string>(feed.begin() + 4, feed.begin() + 9), rest);
    EXPECT_EQ(feed[9].rfind("moni line SchedulerTime : ", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(feed.begin() + 10, feed.end()),
              (std::vector<std::string>{"moni driver TESTDRV", "moni slot CAN_0", "moni end insert"}));

    // With the feed's lines gone, the list compared below holds what the shutdown alone wrote.
    // Wait returns after the shutdown, so that log needs no polling.
    std::filesystem::remove(Log());
    app.RequestShutdown();
    app.Wait();
    EXPECT_EQ(Lines(Log()), (std::vector<std::string>{"moni end insert", "moni end dialog", "deinit (null)"}));
    // The client's block is closed with the server.
    EXPECT_EQ(c.Request(tellmar::REQUEST_ALIVE, 0, 0), std::nullopt);
}

// Without a language in the settings the server says so in a box with the
// caption "CAN_VQB1" and goes on without localisation.
TEST_F(ServerApplication, MissingLanguageEntryIsShownUnderItsCaption) {
    // The entry must go after SetUp has put the test settings in place and before Start, since the
    // box is expected as soon as Start returns.
    ASSERT_TRUE(
        tdx::SettingsStore::Instance().DeleteValue(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar", "sLanguage"));
    tdx::MessageBoxRecorder boxes;
    ServerApp app;
    ASSERT_EQ(app.Start(60000), 0);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!");
    EXPECT_EQ(shown[0].caption, "CAN_VQB1");
    app.RequestShutdown();
    app.Wait();
}

// The box about clients still logged in waits for a person: only "Ende" shows it.
TEST_F(ServerApplication, OnlyAPersonsEndAsksAboutLoggedInClients) {
    constexpr const char* kWarning = "Es sind jedoch noch Clients angemeldet";
    // Each round has its own recorder and server, so a box from one cannot count in the other. The
    // first server has to be ended and destroyed before the second starts on the same runtime
    // folder.
    for (const ServerApp::ShutdownBy by : {ServerApp::ShutdownBy::Signal, ServerApp::ShutdownBy::Person}) {
        tdx::MessageBoxRecorder boxes;
        ServerApp app;
        ASSERT_EQ(app.Start(60000), 0);
        RawClient c(rt_.Socket());
        ASSERT_NE(c.Login(), 0u);
        app.RequestShutdown(by);
        // The recorder notes a box without holding it up, so Wait also returns in the round that
        // shows one.
        app.Wait();
        const auto shown = boxes.Boxes();
        if (by == ServerApp::ShutdownBy::Signal) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(shown[0].text.find(kWarning), std::string::npos) << shown[0].text;
        }
    }
}

// A box that stays up until the test closes it, as one a person has not read yet.
class HeldBoxes : public tdx::MessageBoxHandler {
public:
    // The handler is set for the whole process, so an object has to exist before the server can
    // ask for a box.
    HeldBoxes() { tdx::SetMessageBoxHandler(this); }
    // Close comes first so that a Show still waiting is let go; taking the handler away alone
    // would leave its thread blocked.
    ~HeldBoxes() override {
        Close();
        tdx::SetMessageBoxHandler(nullptr);
    }
    // Blocks the thread that asks for the box. The text is stored and announced before the wait,
    // and the wait gives up the mutex, so WaitShown, Shown and Close can run meanwhile. After
    // Close a further box is still recorded but returns IDOK at once.
    int Show(const tdx::MessageBoxRequest& request) override {
        std::unique_lock lock(mutex_);
        texts_.push_back(request.text);
        changed_.notify_all();
        changed_.wait(lock, [&] { return closed_; });
        return tdx::IDOK;
    }
    // Counts the boxes shown so far, closed ones included; false means that the count was not
    // reached within ten seconds.
    bool WaitShown(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return texts_.size() >= count; });
    }
    size_t Shown() {
        std::lock_guard lock(mutex_);
        return texts_.size();
    }
    // May be called more than once: the tests call it and the destructor calls it again. The flag
    // is never reset, so one Close releases later boxes too.
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // Serves two kinds of waiters, those for a new text and those for the close. It has to be
    // notify_all, as notify_one could wake only a waiter whose condition does not hold yet.
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    bool closed_ = false;
};

// While the box of "Ende" waits for a person, logged-in clients are answered,
// a new one logs in, and a second "Ende" shows no second box; the clients
// lose the server only once the box is closed.
TEST_F(ServerApplication, ClientsAreServedWhileTheEndBoxIsUp) {
    HeldBoxes boxes;
    ServerApp app;
    ASSERT_EQ(app.Start(60000), 0);
    RawClient first(rt_.Socket());
    ASSERT_NE(first.Login(), 0u);
    app.RequestShutdown(ServerApp::ShutdownBy::Person);
    ASSERT_TRUE(boxes.WaitShown(1));
    // The request to end is not yet the end: Closing stays false while the box is unanswered and
    // is true after Wait.
    EXPECT_FALSE(app.Closing());
    for (int round = 0; round < 3; ++round) {
        // The reply is an optional, so a lost connection compares unequal to 79 and fails here as
        // a wrong answer would.
        EXPECT_EQ(first.Request(REQUEST_ALIVE, 0, 0), 79);
        EXPECT_EQ(first.Op(REQUEST_GET_SLOT_MODE), 0); // no such slot: answered all the same
    }
    RawClient second(rt_.Socket());
    EXPECT_NE(second.Login(), 0u);
    app.RequestShutdown(ServerApp::ShutdownBy::Person);
    EXPECT_EQ(second.Request(REQUEST_ALIVE, 0, 0), 79);
    EXPECT_EQ(boxes.Shown(), 1u);
    // Has to come before Wait: two clients are still logged in, and the shutdown goes on only once
    // the box is answered.
    boxes.Close();
    app.Wait();
    EXPECT_TRUE(app.Closing());
    // An empty optional means that no reply came; a reply with the value 0 would count as true and
    // fail the check.
    EXPECT_FALSE(first.Request(REQUEST_ALIVE, 0, 0));
    EXPECT_FALSE(second.Request(REQUEST_ALIVE, 0, 0));
}

// The last client's logout while the box is up ends the server without waiting for it.
TEST_F(ServerApplication, TheLastLogoutDuringTheEndBoxEndsTheServer) {
    HeldBoxes boxes;
    ServerApp app;
    ASSERT_EQ(app.Start(60000), 0);
    RawClient client(rt_.Socket());
    ASSERT_NE(client.Login(), 0u);
    app.RequestShutdown(ServerApp::ShutdownBy::Person);
    ASSERT_TRUE(boxes.WaitShown(1));
    // The reply is not checked. What counts is that the next line returns although Show is still
    // blocked, as Close comes only after it.
    client.Request(REQUEST_LOGOUT, 0, client.Index());
    app.Wait();
    EXPECT_TRUE(app.Closing());
    boxes.Close(); // as the end of the GUI's loop closes it
}

// Has the test monitor refuse one kind of insert per round. The refused insert is itself logged,
// so each expected end is the line before it, the refused line and "moni end insert", with nothing
// of the rest of the feed.
TEST_F(ServerApplication, MonitorFeedEndsAtTheFirstRefusedInsert) {
    ServerApp app;
    ASSERT_EQ(app.Start(60000), 0);
    RawClient c(rt_.Socket());
    ASSERT_NE(c.Login(), 0u);
    PutSlot(c.Block(), "TestDrv", "CAN_0");
    c.Block().Put(tellmar::blk::SetDriverParameter::Parameter, "param");
    ASSERT_EQ(c.Op(tellmar::REQUEST_SET_DRIVER_PARAMETER), std::optional<int32_t>(1));
    struct Case {
        const char* refuse;
        std::vector<std::string> last; // the feed's end
    } cases[] = {
        {"table", {"moni start", "moni table PROCESSID " + std::to_string(getpid()), "moni end insert"}},
        {"line", {"moni table HWNDARRAY 0", "moni line Kovstream_ReferenzCounter : 1", "moni end insert"}},
        {"driver", {"moni line PathToTandrix : " TLM_TEST_ROOT, "moni driver TESTDRV", "moni end insert"}},
    };
    // The same server feeds a newly started monitor each round; the log is removed first, so that
    // the wait cannot be met by the previous round's last line.
    for (const Case& k : cases) {
        std::filesystem::remove(Log());
        setenv("TESTMONI_REFUSE", k.refuse, 1);
        app.StartMonitor();
        ASSERT_TRUE(WaitFor([&] {
            auto l = Lines(Log());
            return !l.empty() && l.back() == "moni end insert";
        }));
        std::vector<std::string> feed = Lines(Log());
        // The scheduler time changes from run to run and stands between the path line and the
        // driver line. Left in, it would take the path's place among the last three lines of the
        // "driver" case.
        std::erase_if(feed, [](const std::string& l) { return l.rfind("moni line SchedulerTime", 0) == 0; });
        ASSERT_GE(feed.size(), 3u) << k.refuse;
        EXPECT_EQ(std::vector<std::string>(feed.end() - 3, feed.end()), k.last) << k.refuse;
    }
    unsetenv("TESTMONI_REFUSE");
    app.RequestShutdown();
    app.Wait();
}

TEST_F(ServerApplication, HostCallsFromPluginThreadsEndWithTheShutdown) {
    // Without a running server the helpers answer as if there were none.
    EXPECT_EQ(tellmar::host::LastSetDriverWParam(), 0);
    EXPECT_FALSE(tellmar::host::PostMessage(tellmar::host::MSG_MONITOR_REFILL, 2000, 0));

    ServerApp app;
    ASSERT_EQ(app.Start(60000), 0);
    EXPECT_EQ(tellmar::host::SendMessage(tellmar::host::MSG_ALIVE, 0, 0), 79);
    // Before any slot set-up 5055 answers -1.
    EXPECT_EQ(tellmar::host::LastSetDriverWParam(), -1);

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // A thread leaves at its first answer other than 79, so it adds at most one to
            // refused. A count of 4 therefore means that all four threads got an answer after the
            // shutdown and none is stuck in its call.
            while (!stop) {
                const LONG r = tellmar::host::SendMessage(tellmar::host::MSG_ALIVE, 0, 0);
                (r == 79 ? answered : refused)++;
                if (r != 79) break;
            }
        });
    // Makes sure that the calls are in full flow when the shutdown begins.
    ASSERT_TRUE(WaitFor([&] { return answered.load() > 20; }));
    app.RequestShutdown();
    app.Wait();
    EXPECT_TRUE(WaitFor([&] { return refused.load() == 4; }));
    // Matters when the wait above ran out: threads still looping stop here and can be joined.
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(tellmar::host::SendMessage(tellmar::host::MSG_ALIVE, 0, 0), 0);
    char para[256] = {};
    EXPECT_FALSE(tellmar::host::GetDevicePara(1, para));
}

// The direct link's INSTALL sets its slot up again with the string it
// already has: the driver's set-up runs while the clients are served, the
// slot's reads answering the last value as not fresh.
TEST_F(ServerApplication, DirectLinkSetUpOfARunningSlotHoldsNoClient) {
    // Loading a library that is already loaded gives the same instance, so this control object is
    // shared with the driver the server loads. The handle is not closed, which keeps ctl valid to
    // the end.
    void* library = dlopen(TLM_TEST_ROOT "/Driver/TestDrv.so", RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    TestDrvControl* ctl = reinterpret_cast<PFN_TestDrv_Control>(dlsym(library, "TestDrv_Control"))();
    // The control lives as long as the library, so settings of an earlier test could still be in
    // it.
    ctl->Reset();
    {
        std::lock_guard lock(ctl->mutex);
        // The point "0|10|32|1" registered below reads this entry: its 10 is hexadecimal, the 0x10
        // of the key, and the 7 comes back in the check during the held set-up.
        ctl->values[TestDrvControl::Key(0, 0x10)] = {7, 0, 0, 0};
        ctl->dialogResult = 1;
        ctl->dialogSlot = "CAN_0";
        ctl->dialogParameter = "param";
    }
    fs::create_directories(rt_.Dir() / "Projekte" / "Demo");
    const std::string project = (rt_.Dir() / "Projekte" / "Demo" / "Demo.prj").string();
    // Slot and parameter are the ones the client sets below, so INSTALL meets a slot that is
    // already running with the same string.
    std::ofstream(project) << "[Tellmar]\nDriver=TestDrv.dll\nDevice=TestDev.dll\n[TestDrv]\nSlot=CAN_0\nNode=M3\n"
                              "Parameter=param\n";

    ServerApp app;
    ASSERT_EQ(app.Start(60000), 0);
    // Two connections, because link is left waiting for its INSTALL reply while c goes on asking.
    RawClient c(rt_.Socket()), link(rt_.Socket());
    ASSERT_NE(c.Login(), 0u);
    PutSlot(c.Block(), "TestDrv", "CAN_0");
    c.Block().Put(tellmar::blk::SetDriverParameter::Parameter, "param");
    ASSERT_EQ(c.Op(tellmar::REQUEST_SET_DRIVER_PARAMETER), std::optional<int32_t>(1));
    tellmar::testing::PutRegister(c.Block(), {"TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj", "0|10|32|1"});
    c.Block().Put(tellmar::blk::Register::Access, uint16_t(1));
    c.Block().Put(tellmar::blk::Register::DataType, 0);
    c.Block().Put(tellmar::blk::Register::Count, 1);
    const auto h = c.Op(tellmar::REQUEST_REGISTER_DATAPOINT);
    ASSERT_TRUE(h && *h != 0);
    c.Block().Put(tellmar::blk::Activate::Handle, uint32_t(*h));
    c.Block().Put(tellmar::blk::Activate::On, 1);
    ASSERT_EQ(c.Op(tellmar::REQUEST_ACTIVATE_DATAPOINT), std::optional<int32_t>(1));
    // The result and the block's error are separate: a read can return 1 and still carry an error
    // code that says the value is not fresh.
    auto read = [&] {
        c.Block().Put(tellmar::blk::Point::Handle, uint32_t(*h));
        return c.Op(tellmar::REQUEST_READ_DATAPOINT);
    };
    // A first fresh value must be there before the set-up is held, or there would be no last value
    // to answer with.
    ASSERT_TRUE(WaitFor([&] { return read() == std::optional<int32_t>(1) && c.Block().Error() == 0; }));

    // Set only after the client's own set-up is done; earlier, that request would have been held
    // itself.
    ctl->Hold("CAN_0");
    auto install = tellmar::EncodeRequest({tellmar::DIRECTLINK_COMMAND, 0, 0, "INSTALL=" + project});
    // Sent without waiting for the reply, which comes only after LetGo further down on this same
    // thread; a waiting request would block for good.
    ASSERT_TRUE(install && link.SendRaw(*install));
    ASSERT_TRUE(WaitFor([&] { return ctl->Holding() == 1; }));
    EXPECT_EQ(c.Request(tellmar::REQUEST_ALIVE, 0, 0), std::optional<int32_t>(79));
    EXPECT_EQ(read(), std::optional<int32_t>(1));
    EXPECT_EQ(c.Block().ReadI32(tellmar::blk::PointValue::Value.off), 7);
    EXPECT_EQ(c.Block().Error(), tellmar::ERR_READ_REALTIME);
    ctl->LetGo("CAN_0");
    const auto reply = link.Receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->result, 1);
    // The first set-up is the client's, the second the one INSTALL asked for.
    const auto inits = ctl->Inits();
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(inits[1].parameter, "param");
    app.RequestShutdown();
    app.Wait();
}

// The direct link in the program: its SavePara flag on the monitor feed,
// and a shutdown while GETMEM waits for a silent module.
TEST_F(ServerApplication, DirectLinkFeedsSaveParaAndStopsFirstDuringAWait) {
    // The silent file is only named here. It is written later, so the module answers the commands
    // that come before GETMEM.
    const fs::path att = rt_.Dir() / "fixture.att", silent = rt_.Dir() / "silent";
    drvx::files::AttHeader h;
    h.fileName = "DEMO.ATT";
    h.processorName = "80167";
    h.comment = 0x7000;
    h.addressingMode = 4;
    const std::vector<drvx::files::AttSignalEntry> segments = {{"M", 0x4000, 0, 100, 8, 0}};
    const auto bytes = drvx::files::BuildAttFile(h, {}, segments, false);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // driver can read it.
    std::ofstream(att, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    fs::create_directories(rt_.Dir() / "Projekte" / "Demo");
    // The project's "..\Temp", taken from Projekte/Demo, leads here. The folder exists, so a
    // missing dump.bin at the end is not due to a missing folder.
    fs::create_directories(rt_.Dir() / "Projekte" / "Temp");
    const std::string project = (rt_.Dir() / "Projekte" / "Demo" / "Demo.prj").string();
    std::ofstream(project) << "[dir]\ntemp=..\\Temp\n[target]\nAtt=Demo.att\n[Tellmar]\nDriver=TestDrv.dll\n"
                              "Device=TestDev.dll\n[TestDrv]\nSlot=CAN_0\nNode=M3\nParameter=param\n";
    setenv("TESTDRV_ATT", att.c_str(), 1);
    setenv("TESTDRV_SILENT_FILE", silent.c_str(), 1);

    ServerApp app;
    ASSERT_EQ(app.Start(60000), 0);
    RawClient link(rt_.Socket()), watch(rt_.Socket());
    std::string answer;
    ASSERT_EQ(link.Request(tellmar::DIRECTLINK_COMMAND, 0, 0, "IDENT=" + project), std::optional<int32_t>(1));
    ASSERT_EQ(link.Request(tellmar::DIRECTLINK_COMMAND, 0, 0, "M3=5"), std::optional<int32_t>(1));
    app.StartMonitor();
    ASSERT_TRUE(WaitFor([&] {
        auto l = Lines(Log());
        return !l.empty() && l.back() == "moni end insert";
    }));
    const auto feed = Lines(Log());
    // The first test's feed, without a direct link, has 0 in this line; the link's commands above
    // make it 1.
    EXPECT_NE(std::find(feed.begin(), feed.end(), "moni line GlobalParameterSaved : 1"), feed.end());
    // The link counts as a client.
    EXPECT_NE(std::find(feed.begin(), feed.end(), "moni line Kovstream_ReferenzCounter : 1"), feed.end());

    std::ofstream(silent) << "M3\n";
    // 16384 is 0x4000, the value given for segment M in the file built above. The request is sent
    // raw because its reply comes only when the wait ends.
    auto request = tellmar::EncodeRequest({tellmar::DIRECTLINK_QUERY, 0, 0, "GETMEM 16384,8,dump.bin"});
    ASSERT_TRUE(request && link.SendRaw(*request));
    // Asked over a second connection, as link is still waiting for its reply. A 1 shows that the
    // query is under way, so the shutdown falls into the wait and not before it.
    ASSERT_TRUE(WaitFor([&] { return watch.Request(tellmar::DIRECTLINK_BUSY, 0, 0) == std::optional<int32_t>(1); }));
    // Removed so that the "deinit (null)" looked for below can come only from this shutdown.
    fs::remove(Log());
    app.RequestShutdown();
    app.Wait();
    // The wait ended as a failure; the slot went after the link.
    const auto reply = link.Receive();
    // The reply was sent before the server closed the connection, so it can still be read after
    // Wait has returned.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->result, 1);
    EXPECT_EQ(reply->text, "?");
    EXPECT_FALSE(fs::exists(rt_.Dir() / "Projekte" / "Temp" / "dump.bin"));
    const auto after = Lines(Log());
    EXPECT_NE(std::find(after.begin(), after.end(), "deinit (null)"), after.end());
    unsetenv("TESTDRV_ATT");
    unsetenv("TESTDRV_SILENT_FILE");
}

} // namespace
