// The tellmar program as a real process, with the test driver and test
// device library of the server tests, the client library and raw clients.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "display_support.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tellmar::testing::PutSlot;
using tellmar::testing::RawClient;
using tellmar::testing::RuntimeFolder;
using namespace std::chrono_literals;

const std::string kServer = TANDRIX_TEST_STAGE_DIR "/Bin/tellmar";
const std::string kExample = TANDRIX_TEST_STAGE_DIR "/Bin/tellmar_read";
constexpr const char* kAlreadyRunning = "Tellmar.exe kann nicht mehrfach gestartet werden";
constexpr const char* kClientsWarning = "Es sind jedoch noch Clients angemeldet";

using tellmar::testing::ChildProcess;
using tellmar::testing::ReadFile;
using tellmar::testing::WaitFor;

class ServerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TANDRIX_LIFESIGN_MS", "200", 1);
        setenv("TANDRIX_CLIENT_TIMEOUT_MS", "20000", 1);
        setenv("TESTDRV_LOG", DriverLog().c_str(), 1);
        setenv("TESTMONI_LOG", DriverLog().c_str(), 1);
        ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), TLM_TEST_ROOT));
    }
    void TearDown() override {
        // A case that stopped early leaves the client library to the next one unconnected.
        Tellmar_DeInit();
        unsetenv("TESTDRV_LOG");
        unsetenv("TESTMONI_LOG");
        tellmar::testing::DropTestSettings();
    }

    fs::path DriverLog() const { return rt_.Dir() / "testdrv.log"; }

    // Starts a server and waits until it answers.
    std::unique_ptr<ChildProcess> StartServer(const std::string& name = "server") {
        auto p = std::make_unique<ChildProcess>(std::vector<std::string>{kServer}, rt_.Dir() / (name + ".out"),
                                                rt_.Dir() / (name + ".err"));
        EXPECT_TRUE(WaitFor([&] { return Alive() || p->Exited(); })) << "server did not come up";
        EXPECT_FALSE(p->Exited()) << p->Err();
        return p;
    }

    bool Alive() {
        RawClient c(rt_.Socket());
        return c.Connected() && c.Request(tellmar::REQUEST_ALIVE, 0, 0) == std::optional<int32_t>(79);
    }

    // Slot parameters for the test driver's slot, so that it loads and initialises.
    static void InitSlot(RawClient& c) {
        PutSlot(c.Block(), "TestDrv", "CAN_0");
        c.Block().Put(tellmar::blk::SetDriverParameter::Parameter, "param");
        ASSERT_EQ(c.Op(tellmar::REQUEST_SET_DRIVER_PARAMETER, 4711), std::optional<int32_t>(1));
    }

    // Number of devices on the test driver's slot (slot statistics), -1 on failure.
    static int Devices(RawClient& c) {
        PutSlot(c.Block(), "TestDrv", "CAN_0");
        if (c.Op(tellmar::REQUEST_GET_SLOT_STATISTICS) != std::optional<int32_t>(1)) return -1;
        return c.Block().Get(tellmar::blk::SlotStatistics::Devices);
    }

    RuntimeFolder rt_;
};

TEST_F(ServerProgram, SecondStartEndsWithCodeOneAndItsTextWhileTheFirstRuns) {
    auto first = StartServer("first");
    ChildProcess second({kServer}, rt_.Dir() / "second.out", rt_.Dir() / "second.err");
    EXPECT_EQ(second.WaitExit(), std::optional<int>(1));
    EXPECT_NE(second.Err().find(kAlreadyRunning), std::string::npos) << second.Err();
    EXPECT_TRUE(Alive());
    EXPECT_FALSE(first->Exited());
    kill(first->Pid(), SIGTERM);
    EXPECT_EQ(first->WaitExit(), std::optional<int>(0));
}

TEST_F(ServerProgram, LastLogoutEndsTheServerBeforeTheLogoutReturns) {
    auto server = StartServer();
    RawClient a(rt_.Socket()), b(rt_.Socket());
    ASSERT_NE(a.Login(), 0u);
    ASSERT_NE(b.Login(), 0u);
    InitSlot(a);

    // Not the last one: the server goes on.
    EXPECT_EQ(a.Request(tellmar::REQUEST_LOGOUT, 1, a.Index()), std::optional<int32_t>(0));
    EXPECT_EQ(ReadFile(DriverLog()).find("deinit"), std::string::npos);
    EXPECT_TRUE(Alive());

    // The last one: the slots are deinitialised when the reply arrives.
    EXPECT_EQ(b.Request(tellmar::REQUEST_LOGOUT, 2, b.Index()), std::optional<int32_t>(0));
    EXPECT_NE(ReadFile(DriverLog()).find("deinit (null)"), std::string::npos) << ReadFile(DriverLog());
    EXPECT_EQ(server->WaitExit(), std::optional<int>(0));
    EXPECT_EQ(server->Err().find(kClientsWarning), std::string::npos);
}

TEST_F(ServerProgram, KilledClientLosesItsPointsWithItsConnectionAndTheLastGoneEndsTheServer) {
    auto server = StartServer();
    auto observer = std::make_unique<RawClient>(rt_.Socket());
    ASSERT_NE(observer->Login(), 0u);

    ChildProcess client({kExample, "TestDrv", "CAN_0", "param", "TestDev", "M1", "map.map;proj", "0|10|32|1", "-n",
                         "100000", "-t", "20"},
                        rt_.Dir() / "client.out", rt_.Dir() / "client.err");
    ASSERT_TRUE(WaitFor([&] { return Devices(*observer) == 1; })) << client.Err();
    ASSERT_TRUE(WaitFor([&] { return client.Out().find("0|10|32|1 = 0") != std::string::npos; }));

    kill(client.Pid(), SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return Devices(*observer) == 0; }));
    EXPECT_FALSE(server->Exited());

    // The observer goes away without a logout: it was the last client.
    observer.reset();
    EXPECT_EQ(server->WaitExit(), std::optional<int>(0));
    EXPECT_NE(ReadFile(DriverLog()).find("deinit (null)"), std::string::npos);
}

TEST_F(ServerProgram, SigtermWithClientsWarnsAndShutsDownInOrder) {
    auto server = StartServer();
    RawClient a(rt_.Socket());
    ASSERT_NE(a.Login(), 0u);
    InitSlot(a);
    kill(server->Pid(), SIGTERM);
    EXPECT_EQ(server->WaitExit(), std::optional<int>(0));
    EXPECT_NE(server->Err().find(kClientsWarning), std::string::npos) << server->Err();
    // The monitor ends before the slots are deinitialised.
    EXPECT_EQ(ReadFile(DriverLog()), "init CAN_0\nmoni end insert\nmoni end dialog\ndeinit (null)\n");
    // The connection went with the server.
    EXPECT_EQ(a.Request(tellmar::REQUEST_ALIVE, 0, 0), std::nullopt);
    // And a new server starts in its place.
    auto again = StartServer("again");
    EXPECT_TRUE(Alive());
}

// A FIFO in place of the settings file neither holds the start nor the end:
// it is refused with a line naming it, and a signal ends the server.
TEST_F(ServerProgram, AFifoForTheSettingsFileHoldsNeitherTheStartNorTheEnd) {
    const fs::path user = rt_.Dir() / "user.reg";
    fs::remove(user);
    ASSERT_EQ(mkfifo(user.c_str(), 0600), 0);
    auto server = StartServer();
    EXPECT_TRUE(Alive());
    kill(server->Pid(), SIGTERM);
    EXPECT_EQ(server->WaitExit(), std::optional<int>(0)) << server->Err();
    EXPECT_NE(server->Err().find(user.string() + ": not a regular file; its settings are not used"), std::string::npos)
        << server->Err();
}

// A runtime folder whose socket path has the most bytes a socket takes while
// it starts (107 with ".new") is served; one byte more and the server ends
// at once with code 1 and a line that names the folder and the way out.
TEST_F(ServerProgram, ARuntimeFolderTooLongForTheSocketIsNamedAtTheStart) {
    const size_t room = 103 - (rt_.Dir().native().size() + std::string("/Tellmar.sock").size() + 1);
    ASSERT_LT(room, 103u) << "the test's runtime folder is too long already: " << rt_.Dir();
    for (const size_t extra : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(extra);
        const fs::path folder = rt_.Dir() / std::string(room + extra, 'r');
        const fs::path socket = folder / "Tellmar.sock";
        ASSERT_EQ(socket.native().size(), 103 + extra);
        setenv("TANDRIX_RUNTIME_DIR", folder.c_str(), 1);
        const std::string name = "long" + std::to_string(extra);
        ChildProcess server({kServer}, rt_.Dir() / (name + ".out"), rt_.Dir() / (name + ".err"));
        setenv("TANDRIX_RUNTIME_DIR", rt_.Dir().c_str(), 1);
        if (extra == 0) {
            EXPECT_TRUE(WaitFor([&] { return RawClient(socket).Connected() || server.Exited(); }));
            EXPECT_TRUE(server.Running()) << server.Err();
            kill(server.Pid(), SIGTERM);
            EXPECT_EQ(server.WaitExit(), std::optional<int>(0)) << server.Err();
        } else {
            EXPECT_EQ(server.WaitExit(), std::optional<int>(1)) << server.Err();
            EXPECT_NE(server.Err().find("the runtime folder " + folder.string() +
                                        " is too long for the server's socket " + socket.string() +
                                        " (104 bytes, at most 103): set TANDRIX_RUNTIME_DIR to a "
                                        "shorter folder"),
                      std::string::npos)
                << server.Err();
        }
    }
}

// A core loop held for good (a driver's set-up that never returns): the
// ordered shutdown cannot run, and the signal still ends the program.
TEST_F(ServerProgram, SigtermEndsTheServerWhoseCoreLoopNeverReturns) {
    setenv("TANDRIX_SHUTDOWN_GRACE_MS", "300", 1);
    setenv("TESTDRV_HOLD_INIT", "CAN_3", 1);
    auto server = StartServer();
    unsetenv("TANDRIX_SHUTDOWN_GRACE_MS");
    unsetenv("TESTDRV_HOLD_INIT");
    RawClient a(rt_.Socket());
    ASSERT_NE(a.Login(), 0u);
    PutSlot(a.Block(), "TestDrv", "CAN_3");
    a.Block().Put(tellmar::blk::SetDriverParameter::Parameter, "param");
    auto request =
        tellmar::EncodeRequest({tellmar::RequestMessage(tellmar::REQUEST_SET_DRIVER_PARAMETER), 0, a.Index(), {}});
    ASSERT_TRUE(request && a.SendRaw(*request));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(DriverLog()).find("init CAN_3") != std::string::npos; }));
    kill(server->Pid(), SIGTERM);
    EXPECT_EQ(server->WaitExit(), std::optional<int>(128 + SIGTERM));
    EXPECT_NE(server->Err().find("ending at once"), std::string::npos) << server->Err();
    // The lock went with the process: a new server starts in its place.
    auto again = StartServer("again");
    EXPECT_TRUE(Alive());
}

// The last client leaves while a driver call lasts until the server shuts
// down (a download that asks at each step whether to go on): the server
// tells the drivers it shuts down, the call ends and the server with it. A
// call that never returns ends the program after the shutdown's grace time.
TEST_F(ServerProgram, LastClientLeavingDuringALongDriverCallEndsTheServer) {
    // The call that ends with the shutdown leaves the rest of the end a grace
    // time only a hang spends; the call that never ends spends a short one.
    struct Case {
        bool ignores;
        const char* graceMs;
        int exitCode;
        const char* seen; // in the driver's log or the server's errors
    } cases[] = {{false, "60000", 0, "transmit ended CAN_0"},
                 {true, "300", 128 + SIGTERM, "did not end within the grace time"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.seen);
        std::filesystem::remove(DriverLog());
        setenv("TESTDRV_HOLD_TRANSMIT", "CAN_0", 1);
        setenv("TANDRIX_SHUTDOWN_GRACE_MS", k.graceMs, 1);
        if (k.ignores) setenv("TESTDRV_IGNORE_SHUTDOWN", "1", 1);
        auto server = StartServer(k.ignores ? "ignores" : "server");
        unsetenv("TESTDRV_HOLD_TRANSMIT");
        unsetenv("TANDRIX_SHUTDOWN_GRACE_MS");
        unsetenv("TESTDRV_IGNORE_SHUTDOWN");
        {
            RawClient a(rt_.Socket());
            ASSERT_NE(a.Login(), 0u);
            InitSlot(a);
            const DATABUFFER4 zero{};
            ASSERT_EQ(Tellmar_Init(), 1);
            const uint32_t h = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                                         "0|10|32|1", 1, zero, zero, zero, zero, 0, 1);
            ASSERT_NE(h, 0u) << Tellmar_GetLastError();
            // The device's restart telegram may have begun the held transmit
            // already: the activation then waits for the slot in vain.
            if (Tellmar_ActivateDataPoint(h, 1) != 1) {
                ASSERT_EQ(Tellmar_GetLastError(), tellmar::ERR_SLOTLOCK);
            }
            ASSERT_TRUE(WaitFor([&] { return ReadFile(DriverLog()).find("transmit held CAN_0") != std::string::npos; }))
                << ReadFile(DriverLog());
            EXPECT_EQ(a.Request(tellmar::REQUEST_LOGOUT, 1, a.Index()), std::optional<int32_t>(0));
        }
        // The last client logs out while the call lasts.
        Tellmar_DeInit();
        // The bound only guards against a hang.
        EXPECT_EQ(server->WaitExit(120s), std::optional<int>(k.exitCode)) << ReadFile(DriverLog());
        EXPECT_NE((ReadFile(DriverLog()) + server->Err()).find(k.seen), std::string::npos)
            << ReadFile(DriverLog()) << server->Err();
    }
}

// A shutdown held by a driver call (a transfer that ends when the test lets
// it): a signal while the server ends on its own, or a signal of the other
// kind after the first (a terminal's SIGINT and a script's SIGTERM), lets the
// ordered shutdown end the program with 0; the same signal twice ends it at once.
TEST_F(ServerProgram, SignalsDuringAShutdownHeldByATransfer) {
    struct Case {
        const char* name;
        int first; // 0: the last client leaves
        int second;
        int exitCode;
    } cases[] = {
        {"own", 0, SIGTERM, 0},
        {"int-term", SIGINT, SIGTERM, 0},
        {"term-int", SIGTERM, SIGINT, 0},
        {"int-int", SIGINT, SIGINT, 128 + SIGINT},
    };
    const fs::path hold = rt_.Dir() / "hold";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(DriverLog());
        setenv("TESTDRV_HOLD_TRANSMIT_FILE", hold.c_str(), 1);
        setenv("TESTDRV_IGNORE_SHUTDOWN", "1", 1);
        setenv("TANDRIX_SHUTDOWN_GRACE_MS", "600000", 1);
        setenv("TANDRIX_DEBUG", "1", 1);
        auto server = StartServer(c.name);
        for (const char* v :
             {"TESTDRV_HOLD_TRANSMIT_FILE", "TESTDRV_IGNORE_SHUTDOWN", "TANDRIX_SHUTDOWN_GRACE_MS", "TANDRIX_DEBUG"})
            unsetenv(v);
        // The library's login goes whatever ends the case (a later test logs in anew).
        struct LoggedIn {
            bool in = Tellmar_Init() == 1;
            ~LoggedIn() {
                if (in) Tellmar_DeInit();
            }
        } login;
        ASSERT_TRUE(login.in);
        const DATABUFFER4 zero{};
        ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", "param"), 1);
        const uint32_t h = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj", "0|10|32|1",
                                                     1, zero, zero, zero, zero, 0, 1);
        ASSERT_NE(h, 0u) << Tellmar_GetLastError();
        ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
        // From here on a transmit lasts until the test lets it go.
        std::ofstream(hold) << "held\n";
        ASSERT_TRUE(WaitFor([&] { return ReadFile(DriverLog()).find("transmit held CAN_0") != std::string::npos; }));
        // The last logout waits for the end of the shutdown it begins.
        struct Joined {
            std::thread t;
            ~Joined() {
                if (t.joinable()) t.join();
            }
        } leaving;
        if (c.first) {
            kill(server->Pid(), c.first);
        } else {
            login.in = false;
            leaving.t = std::thread([] { Tellmar_DeInit(); });
        }
        ASSERT_TRUE(WaitFor([&] { return server->Err().find("Tellmar: shutting down") != std::string::npos; }))
            << server->Err();
        kill(server->Pid(), c.second);
        if (c.exitCode == 0) {
            // Still ending in order: the transfer is not cut short by the second signal.
            EXPECT_FALSE(WaitFor([&] { return server->Exited(); }, 1s));
            std::filesystem::remove(hold);
        }
        EXPECT_EQ(server->WaitExit(60s), std::optional<int>(c.exitCode)) << server->Err();
        EXPECT_EQ(server->Err().find("asked again") == std::string::npos, c.exitCode == 0) << server->Err();
        std::filesystem::remove(hold);
    }
}

// The display goes between the program's check and Qt's connection: the
// server runs without its tray icon, as without a display, and never aborts.
TEST_F(ServerProgram, ADisplayThatGoesAfterTheCheckLeavesTheServerWithoutItsTray) {
    tellmar::testing::VanishingDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "no X socket of the test's own";
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", display.Name().c_str(), 1);
    auto server = StartServer();
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_TRUE(Alive());
    EXPECT_GE(display.Connections(), 2); // the check's, then Qt's
    kill(server->Pid(), SIGTERM);
    EXPECT_EQ(server->WaitExit(), std::optional<int>(0)) << server->Err();
}

// The display goes under the running server: the server ends with it and says
// so in its own words, without a line of Qt's before them.
TEST_F(ServerProgram, ADisplayThatGoesUnderTheServerEndsItWithItsOwnMessageOnly) {
    tellmar::testing::VirtualDisplay display(rt_.Dir());
    if (display.Name().empty()) GTEST_SKIP() << tellmar::testing::kXvfb << " is missing (scripts/setup installs it)";
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", display.Name().c_str(), 1);
    auto server = StartServer();
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(Alive());
    display.Stop();
    EXPECT_EQ(server->WaitExit(), std::optional<int>(1));
    // The last line is the server's, and Qt's on the broken connection is not there.
    const std::string own =
        "tellmar: the display went away and the server ends with it; without a display "
        "(DISPLAY unset or QT_QPA_PLATFORM=offscreen) the server runs on its own\n";
    const std::string err = server->Err();
    EXPECT_TRUE(err.ends_with("\n" + own) || err == own) << err;
    EXPECT_EQ(err.find("X11"), std::string::npos) << err;
}

TEST_F(ServerProgram, ClientLibraryRegistersActivatesAndReadsThroughTheProgram) {
    auto server = StartServer();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", "param"), 1);
    const DATABUFFER4 zero{};
    struct Case {
        const char* address;
        uint32_t handle;
    } cases[] = {{"0|10|32|1", 0}, {"0|5055|32|1", 0}, {"0|DE|32|1", 0}};
    for (Case& c : cases) {
        c.handle = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj", c.address, 1, zero,
                                             zero, zero, zero, 0, 1);
        ASSERT_NE(c.handle, 0u) << c.address << " error " << Tellmar_GetLastError();
        ASSERT_EQ(Tellmar_ActivateDataPoint(c.handle, 1), 1) << c.address;
    }
    uint8_t value[20480] = {};
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ReadDataPoint(cases[0].handle, value) == 1; })) << Tellmar_GetLastError();
    EXPECT_EQ(std::memcmp(value, "\0\0\0\0", 4), 0);

    // The driver asked the host (5055) for the client behind the slot set-up.
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ReadDataPoint(cases[1].handle, value) == 1; }));
    int32_t pid;
    std::memcpy(&pid, value, 4);
    EXPECT_EQ(pid, getpid());

    // And for the device parameter string of a point through the host export.
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ReadDataPoint(cases[2].handle, value) == 1; }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), 4), "map.");

    EXPECT_EQ(Tellmar_DeInit(), 1);
    EXPECT_EQ(server->WaitExit(), std::optional<int>(0));
}

// A read refused for missing data (26) or for a failed device (24) hands the
// caller what the server sent with it: the point's buffer as it stands.
TEST_F(ServerProgram, ClientLibraryReadHandsBackTheValueOfARefusedRead) {
    const fs::path silent = rt_.Dir() / "silent";
    std::ofstream(silent) << "M2\n";
    setenv("TESTDRV_SILENT_FILE", silent.c_str(), 1);
    auto server = StartServer();
    unsetenv("TESTDRV_SILENT_FILE");
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", "param"), 1);
    const DATABUFFER4 zero{};
    auto point = [&](const char* node, const char* address) {
        const uint32_t h = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", node, "map.map;proj", address, 1,
                                                     zero, zero, zero, zero, 0, 1);
        EXPECT_NE(h, 0u) << Tellmar_GetLastError();
        EXPECT_EQ(Tellmar_SetPollTime(h, 200), 1);
        EXPECT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
        return h;
    };
    const uint32_t never = point("M2", "0|10|32|1"); // its device never answers
    const uint32_t gone = point("M1", "0|DE|32|1");  // answers "map." until its device goes
    uint8_t value[4] = {};
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ReadDataPoint(gone, value) == 1; })) << Tellmar_GetLastError();
    ASSERT_EQ(std::string(reinterpret_cast<char*>(value), 4), "map.");
    std::ofstream(silent) << "M1\nM2\n";
    struct Case {
        uint32_t handle;
        uint16_t error;
        std::string value;
    } cases[] = {{never, tellmar::ERR_READ_NO_DATA, std::string(4, '\0')},
                 {gone, tellmar::ERR_READ_DEVICE_FAILURE, "map."}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        ASSERT_TRUE(WaitFor(
            [&] {
                std::memset(value, 0xAA, sizeof value);
                return Tellmar_ReadDataPoint(k.handle, value) == 0 && Tellmar_GetLastError() == k.error;
            },
            30s))
            << Tellmar_GetLastError();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(value), 4), k.value);
    }
    EXPECT_EQ(Tellmar_DeInit(), 1);
    EXPECT_EQ(server->WaitExit(), std::optional<int>(0));
}

TEST_F(ServerProgram, ExampleClientPrintsValuesAndItsLogoutEndsTheServer) {
    auto server = StartServer();
    ChildProcess client({kExample, "TestDrv", "CAN_0", "param", "TestDev", "M1", "map.map;proj", "0|10|32|1",
                         "0|5055|32|1", "-n", "5", "-t", "300"},
                        rt_.Dir() / "client.out", rt_.Dir() / "client.err");
    EXPECT_EQ(client.WaitExit(tellmar::testing::kHangBound), std::optional<int>(0)) << client.Err();
    const std::string out = client.Out();
    EXPECT_NE(out.find("0|10|32|1 = 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("0|5055|32|1 = " + std::to_string(client.Pid()) + "\n"), std::string::npos) << out;
    EXPECT_EQ(server->WaitExit(), std::optional<int>(0));
}

} // namespace
