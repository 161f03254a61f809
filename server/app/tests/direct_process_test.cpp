// The direct link of the tellmar program on the wire: real server process,
// raw connections for messages 2024..2026, the client library for a client
// served meanwhile, the test driver and test device library.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <driverx/files/att_layout.h>
#include <tellmar/records.h>
#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::testing::ChildProcess;
using tellmar::testing::RawClient;
using tellmar::testing::ReadFile;
using tellmar::testing::RuntimeFolder;
using tellmar::testing::WaitFor;
using namespace std::chrono_literals;

const std::string kServer = TANDRIX_TEST_STAGE_DIR "/Bin/tellmar";
constexpr uint32_t kQuery = tellmar::DIRECTLINK_QUERY, kCommand = tellmar::DIRECTLINK_COMMAND,
                   kBusy = tellmar::DIRECTLINK_BUSY;
// Segment M of the test program: Cnt 100, Size 8 at 0x4000.
constexpr const char* kGetMem = "GETMEM 16384,8,dump.bin";

struct Answer {
    int32_t result = -1;
    std::string text;
    friend bool operator==(const Answer&, const Answer&) = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << a.result << " \"" << a.text << "\""; }

class DirectOnTheWire : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TANDRIX_CLIENT_TIMEOUT_MS", "20000", 1);
        setenv("TANDRIX_TIME_SCALE", "4", 1);
        setenv("TESTDRV_LOG", DriverLog().c_str(), 1);
        setenv("TESTDRV_SILENT_FILE", Silent().c_str(), 1);
        setenv("TESTDRV_ATT", (rt_.Dir() / "fixture.att").c_str(), 1);
        setenv("TESTDRV_HOLD_TRANSMIT_FILE", HoldFile().c_str(), 1);
        ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), TLM_TEST_ROOT));

        drvx::files::AttHeader h;
        h.fileName = "DEMO.ATT";
        h.processorName = "80167";
        h.comment = 0x7000;
        h.addressingMode = 4;
        const std::vector<drvx::files::AttSignalEntry> segments = {{"M", 0x4000, 0, 100, 8, 0},
                                                                   {"DW", 0x5000, 0, 10, 2, 0}};
        const auto bytes = drvx::files::BuildAttFile(h, {}, segments, false);
        std::ofstream(rt_.Dir() / "fixture.att", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        fs::create_directories(rt_.Dir() / "Projekte" / "Demo");
        fs::create_directories(Temp());
        std::ofstream(Project()) << "[dir]\ntemp=..\\Temp\n[target]\nAtt=Demo.att\n[Tellmar]\nDriver=TestDrv.dll\n"
                                    "Device=TestDev.dll\n[TestDrv]\nSlot=CAN_0\nNode=M3\nDevicePara=map.map;proj\n"
                                    "Parameter=param\n";
    }
    void TearDown() override {
        for (const char* name :
             {"TESTDRV_LOG", "TESTDRV_SILENT_FILE", "TESTDRV_ATT", "TESTDRV_HOLD_TRANSMIT_FILE", "TANDRIX_TIME_SCALE"})
            unsetenv(name);
        tellmar::testing::DropTestSettings();
    }

    fs::path DriverLog() const { return rt_.Dir() / "testdrv.log"; }
    fs::path Silent() const { return rt_.Dir() / "silent"; }
    // While it exists, the driver's transmits on the slot last (a long block).
    fs::path HoldFile() const { return rt_.Dir() / "hold"; }
    fs::path Temp() const { return rt_.Dir() / "Projekte" / "Temp"; }
    std::string Project() const { return (rt_.Dir() / "Projekte" / "Demo" / "Demo.prj").string(); }
    void SilenceModule() { std::ofstream(Silent()) << "M3\n"; }
    void WakeModule() { fs::remove(Silent()); }

    std::unique_ptr<ChildProcess> StartServer() {
        auto p =
            std::make_unique<ChildProcess>(std::vector<std::string>{kServer}, rt_.Dir() / "out", rt_.Dir() / "err");
        EXPECT_TRUE(WaitFor([&] { return RawClient(rt_.Socket()).Connected() || p->Exited(); }));
        EXPECT_FALSE(p->Exited()) << p->Err();
        return p;
    }

    static Answer Send(RawClient& c, uint32_t msg, const std::string& text = {}) {
        Answer a;
        a.result = c.Request(msg, 0, 0, text, &a.text).value_or(-1);
        return a;
    }
    // Sends without reading the reply.
    static bool Start(RawClient& c, uint32_t msg, const std::string& text) {
        auto bytes = tellmar::EncodeRequest({msg, 0, 0, text});
        return bytes && c.SendRaw(*bytes);
    }
    static Answer Reply(RawClient& c) {
        auto r = c.Receive();
        return r ? Answer{r->result, r->text} : Answer{};
    }
    static bool ReplyPending(RawClient& c) {
        pollfd p{c.Fd(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    // Activated points of the test slot, through a logged-in client.
    static int ActivePoints(RawClient& c) {
        tellmar::testing::PutSlot(c.Block(), "TestDrv", "CAN_0");
        if (c.Op(tellmar::REQUEST_GET_SLOT_STATISTICS) != std::optional<int32_t>(1)) return -1;
        return c.Block().Get(tellmar::blk::SlotStatistics::RealTimeActivated) +
               c.Block().Get(tellmar::blk::SlotStatistics::NonRealTimeActivated);
    }
    // Devices with registered points on the test slot, through a logged-in client.
    static int Devices(RawClient& c) {
        tellmar::testing::PutSlot(c.Block(), "TestDrv", "CAN_0");
        if (c.Op(tellmar::REQUEST_GET_SLOT_STATISTICS) != std::optional<int32_t>(1)) return -1;
        return c.Block().Get(tellmar::blk::SlotStatistics::Devices);
    }
    // IDENT with the module answering, then the system points switched off.
    void Identify(RawClient& c) {
        ASSERT_EQ(Send(c, kCommand, "IDENT=" + Project()), (Answer{1, ""}));
        ASSERT_EQ(Send(c, kCommand, "INFOMODE=OFF"), (Answer{1, ""}));
    }

    // A logged-in client's point on the link's slot, its transmit held by the
    // driver: the slot's lock stays taken until the hold ends.
    void HoldTheSlot(RawClient& client) {
        std::ofstream(HoldFile()) << "hold\n";
        ASSERT_NE(client.Login(), 0u);
        client.Block().Put(tellmar::blk::Register::Driver, "TestDrv");
        client.Block().Put(tellmar::blk::Register::Slot, "CAN_0");
        client.Block().Put(tellmar::blk::Register::DeviceLib, "TestDev");
        client.Block().Put(tellmar::blk::Register::Node, "M4");
        client.Block().Put(tellmar::blk::Register::DevicePara, "map.map;proj");
        client.Block().Put(tellmar::blk::Register::Address, "0|10|32|1");
        client.Block().Put(tellmar::blk::Register::Access, uint16_t(1));
        client.Block().Put(tellmar::blk::Register::DataType, uint32_t(0));
        client.Block().Put(tellmar::blk::Register::Count, int32_t(1));
        const auto handle = client.Op(tellmar::REQUEST_REGISTER_DATAPOINT);
        ASSERT_TRUE(handle && *handle != 0);
        client.Block().Put(tellmar::blk::Point::Handle, uint32_t(*handle));
        client.Block().Put(tellmar::blk::Activate::On, int32_t(1));
        const auto activated = client.Op(tellmar::REQUEST_ACTIVATE_DATAPOINT);
        auto held = [&] { return ReadFile(DriverLog()).find("transmit held CAN_0") != std::string::npos; };
        // On a busy machine a list of the link's own points can go out after the
        // hold began: its transmit holds the slot, and the activation waits for
        // the slot in vain (0). The slot is held by a driver call either way.
        ASSERT_TRUE(activated == std::optional<int32_t>(1) || (activated == std::optional<int32_t>(0) && held()))
            << (activated ? *activated : -1) << "\n"
            << ReadFile(DriverLog());
        ASSERT_TRUE(WaitFor(held)) << ReadFile(DriverLog());
    }
    // The reply, waited for up to a bound that only guards against a hang.
    static std::optional<Answer> ReplyWithin(RawClient& c, std::chrono::milliseconds bound) {
        if (!WaitFor([&] { return ReplyPending(c); }, bound)) return std::nullopt;
        return Reply(c);
    }

    RuntimeFolder rt_;
};

TEST_F(DirectOnTheWire, WhileACommandWaitsOtherConnectionsGetBusyAndZeroAtOnce) {
    auto server = StartServer();
    RawClient link(rt_.Socket()), other(rt_.Socket());
    EXPECT_EQ(Send(other, kBusy), (Answer{0, ""}));
    EXPECT_EQ(Send(other, kQuery, "VERS"), (Answer{1, "2.72"}));
    Identify(link);

    SilenceModule();
    ASSERT_TRUE(Start(link, kQuery, kGetMem));
    ASSERT_TRUE(WaitFor([&] { return Send(other, kBusy).result == 1; }));
    EXPECT_EQ(Send(other, kQuery, "VERS"), (Answer{0, ""}));
    EXPECT_EQ(Send(other, kCommand, "COMM=ON"), (Answer{0, ""}));
    EXPECT_EQ(Send(other, kBusy), (Answer{1, ""}));
    EXPECT_FALSE(ReplyPending(link));

    WakeModule();
    EXPECT_EQ(Reply(link), (Answer{1, ""}));
    EXPECT_EQ(fs::file_size(Temp() / "dump.bin"), 8u);
    EXPECT_EQ(Send(other, kBusy), (Answer{0, ""}));
    EXPECT_EQ(Send(other, kQuery, "VERS"), (Answer{1, "2.72"}));

    // No client logged in: CLOSE shuts the server down before its reply.
    EXPECT_EQ(Send(link, kCommand, "CLOSE"), (Answer{1, ""}));
    EXPECT_NE(ReadFile(DriverLog()).find("deinit"), std::string::npos) << ReadFile(DriverLog());
    EXPECT_EQ(server->WaitExit(), std::optional<int>(0));
}

// The driver's progress steps of a LOAD reach the link, which stands in for
// the programming environment's window: 2026 shows the latest one.
TEST_F(DirectOnTheWire, LoadProgressShowsInTheBusyAnswer) {
    auto server = StartServer();
    RawClient link(rt_.Socket()), other(rt_.Socket());
    Identify(link);
    const fs::path program = rt_.Dir() / "Projekte" / "Demo" / "Demo.MVL";
    std::ofstream(program) << "program";
    SilenceModule(); // the load waits after its first step
    ASSERT_TRUE(Start(link, kCommand, "LOAD " + program.string() + ",7,1234,LINK"));
    EXPECT_TRUE(WaitFor([&] { return Send(other, kBusy) == Answer{1, "7,1234,42"}; }));
    WakeModule();
    EXPECT_EQ(Reply(link), (Answer{1, ""}));
    EXPECT_EQ(Send(other, kBusy), (Answer{0, "7,1234,100"}));
}

TEST_F(DirectOnTheWire, ClientLibraryIsServedWhileGetmemWaits) {
    auto server = StartServer();
    RawClient link(rt_.Socket()), watch(rt_.Socket());
    Identify(link);
    SilenceModule();
    ASSERT_TRUE(Start(link, kQuery, kGetMem));
    ASSERT_TRUE(WaitFor([&] { return Send(watch, kBusy).result == 1; }));

    // Another module on the same slot: register, read, write and confirm.
    ASSERT_EQ(Tellmar_Init(), 1);
    const DATABUFFER4 zero{};
    const uint32_t read = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M4", "map.map;proj", "0|10|32|1", 1,
                                                    zero, zero, zero, zero, 0, 1);
    const uint32_t write = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M4", "map.map;proj", "0|20|32|3",
                                                     3, zero, zero, zero, zero, 0, 1);
    ASSERT_NE(read, 0u) << Tellmar_GetLastError();
    ASSERT_NE(write, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_ActivateDataPoint(read, 1), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(write, 1), 1);
    uint8_t value[20480] = {};
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ReadDataPoint(read, value) == 1; })) << Tellmar_GetLastError();
    const int32_t v = 4321;
    ASSERT_EQ(Tellmar_WriteDataPoint(write, &v), 1);
    EXPECT_TRUE(WaitFor([&] { return Tellmar_ModeWriteDataPoint(write) == FLAGWRITE_DONE; }));

    // Every answer of that client came while GETMEM still waited.
    EXPECT_FALSE(ReplyPending(link));
    EXPECT_EQ(Send(watch, kBusy), (Answer{1, ""}));
    WakeModule();
    EXPECT_EQ(Reply(link), (Answer{1, ""}));
    EXPECT_EQ(Tellmar_DeInit(), 1);
    server->Stop();
}

TEST_F(DirectOnTheWire, PeerClosingMidCommandLeavesNoPointBehind) {
    auto server = StartServer();
    RawClient observer(rt_.Socket());
    ASSERT_NE(observer.Login(), 0u);
    {
        RawClient link(rt_.Socket());
        Identify(link);
    }
    const int before = ActivePoints(observer);
    ASSERT_GE(before, 0);

    SilenceModule();
    {
        RawClient link(rt_.Socket());
        ASSERT_TRUE(Start(link, kQuery, kGetMem));
        // GETMEM's point is there while it waits.
        ASSERT_TRUE(WaitFor([&] { return ActivePoints(observer) == before + 1; }));
    }
    WakeModule();
    // GETMEM runs to its end; its reply is dropped and its point cleared.
    ASSERT_TRUE(WaitFor([&] { return Send(observer, kBusy).result == 0; }, 30s));
    EXPECT_EQ(ActivePoints(observer), before);
    EXPECT_EQ(fs::file_size(Temp() / "dump.bin"), 8u);
    EXPECT_EQ(Send(observer, kQuery, "VERS"), (Answer{1, "2.72"}));
    server->Stop();
}

TEST_F(DirectOnTheWire, SigtermWhileTheLinkWaitsShutsDownInOrder) {
    // The real clock: IDENT's wait for a silent module lasts 5 s.
    unsetenv("TANDRIX_TIME_SCALE");
    struct Case {
        const char* name;
        bool identifyFirst;
        uint32_t msg;
        std::string text;
        Answer failure; // the wait's end
    } cases[] = {{"IDENT", false, kCommand, "IDENT=" + Project(), {0, ""}},
                 {"GETMEM", true, kQuery, kGetMem, {1, "?"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(DriverLog());
        WakeModule();
        auto server = StartServer();
        RawClient link(rt_.Socket()), watch(rt_.Socket());
        if (c.identifyFirst) Identify(link);
        SilenceModule();
        fs::remove(Temp() / "Demo.att");
        ASSERT_TRUE(Start(link, c.msg, c.text));
        ASSERT_TRUE(WaitFor([&] { return Send(watch, kBusy).result == 1; }));
        // IDENT waits for the module once the driver has handed out the attribute file.
        if (!c.identifyFirst) {
            ASSERT_TRUE(WaitFor([&] { return fs::exists(Temp() / "Demo.att"); }));
        }

        kill(server->Pid(), SIGTERM);
        EXPECT_EQ(server->WaitExit(tellmar::testing::kHangBound), std::optional<int>(0)) << server->Err();
        // The wait ended as a failure, the slot was deinitialised, and no process is left.
        EXPECT_EQ(Reply(link), c.failure);
        const auto more = link.Receive();
        EXPECT_FALSE(more.has_value()) << more->result << " " << more->text;
        EXPECT_NE(ReadFile(DriverLog()).find("deinit"), std::string::npos) << ReadFile(DriverLog());
        EXPECT_FALSE(RawClient(rt_.Socket()).Connected());
    }
}

// A client's point holds the slot in a long driver call: the link's CLOSE is
// answered all the same, before the call ends, and the system points it could
// not release then go once the slot is free.
TEST_F(DirectOnTheWire, CloseIsAnsweredWhileADriverCallHoldsTheSlot) {
    auto server = StartServer();
    RawClient link(rt_.Socket()), client(rt_.Socket()), observer(rt_.Socket());
    ASSERT_NE(observer.Login(), 0u);
    Identify(link);
    ASSERT_EQ(Devices(observer), 1); // the link's module
    HoldTheSlot(client);

    ASSERT_TRUE(Start(link, kCommand, "CLOSE"));
    EXPECT_EQ(ReplyWithin(link, 120s), (Answer{1, ""}));
    // The call still lasts, and the server still runs for its clients.
    EXPECT_EQ(ReadFile(DriverLog()).find("transmit ended"), std::string::npos) << ReadFile(DriverLog());
    EXPECT_FALSE(server->Exited());
    EXPECT_EQ(Send(observer, kBusy), (Answer{0, ""}));

    fs::remove(HoldFile());
    // Only the client's module is left on the slot.
    EXPECT_TRUE(WaitFor([&] { return Devices(observer) == 1; }, 60s)) << Devices(observer);
    RawClient again(rt_.Socket());
    EXPECT_EQ(Send(again, kQuery, "MODE"), (Answer{1, "No connection"}));
    server->Stop();
}

// The last client has left while its point holds the slot in a long driver
// call; the link's CLOSE leaves no client: the shutdown runs first, the call
// learns of it and ends, and the CLOSE is answered before the server ends.
TEST_F(DirectOnTheWire, CloseThatLeavesNoClientWhileADriverCallHoldsTheSlotIsAnsweredAfterTheShutdown) {
    auto server = StartServer();
    RawClient link(rt_.Socket());
    Identify(link);
    {
        RawClient client(rt_.Socket());
        HoldTheSlot(client);
        ASSERT_EQ(client.Request(tellmar::REQUEST_LOGOUT, 0, client.Index()), std::optional<int32_t>(0));
    }
    ASSERT_TRUE(Start(link, kCommand, "CLOSE"));
    EXPECT_EQ(ReplyWithin(link, 120s), (Answer{1, ""})) << server->Err();
    const std::string log = ReadFile(DriverLog());
    EXPECT_LT(log.find("transmit ended CAN_0"), log.find("deinit")) << log;
    EXPECT_EQ(server->WaitExit(120s), std::optional<int>(0)) << server->Err();
}

// SIGTERM while a driver call holds the slot and a CLOSE waits for it: the
// call learns of the shutdown and the server ends in order within its grace.
TEST_F(DirectOnTheWire, SigtermDuringACloseWhileADriverCallHoldsTheSlotEndsTheServerInOrder) {
    auto server = StartServer();
    RawClient link(rt_.Socket()), client(rt_.Socket());
    Identify(link);
    HoldTheSlot(client);
    ASSERT_TRUE(Start(link, kCommand, "CLOSE"));
    kill(server->Pid(), SIGTERM);
    // The bound only guards against a hang; the grace time is the default.
    EXPECT_EQ(server->WaitExit(120s), std::optional<int>(0)) << server->Err();
    EXPECT_NE(ReadFile(DriverLog()).find("transmit ended CAN_0"), std::string::npos) << ReadFile(DriverLog());
    EXPECT_NE(ReadFile(DriverLog()).find("deinit"), std::string::npos) << ReadFile(DriverLog());
}

} // namespace
