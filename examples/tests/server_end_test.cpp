// The example clients of the staged tree meet a server on its way out: a
// login right after the last logout, and clients whose server ends while
// they read or while the driver programs.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/named_objects.h"
#include "tellmar/tellmar.h"
#include "tellmar/wire.h"
#include "display_support.h"
#include "intel_hex.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::ReadFile;
using tellmar::testing::WaitFor;

const std::string kBin = std::string(TANDRIX_TEST_STAGE_DIR) + "/Bin/";

class ServerEnd : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TANDRIX_REGISTRY_DIR", rt_.Dir().c_str(), 1);
        setenv("TANDRIX_TIME_SCALE", "4", 1);
        const fs::path bus = rt_.Dir() / "devsim.sock";
        // An install tree of the test's own: the driver's log lines of its downloads are its alone.
        root_ = tellmar::testing::OwnInstallTree(rt_.Dir(), TANDRIX_TEST_STAGE_DIR);
        ASSERT_FALSE(root_.empty());
        std::ofstream(rt_.Dir() / "user.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                 "[Software\\tandrix]\n"
                                                 "\"Path\"=\""
                                              << root_.string()
                                              << "\"\n\n"
                                                 "[Software\\tandrix\\Tellmar]\n"
                                                 "\"sLanguage\"=\"de\"\n"
                                                 "\"Language\"=hex:07\n\n"
                                                 "[Software\\tandrix\\Tellmar\\CAN_VQB3]\n"
                                                 "\"Channel0\"=\"unix:"
                                              << bus.string() << "\"\n";
        // M4 takes a userware download whose erase never ends: the driver
        // programs until the server goes. devsim logs the frames.
        sim_ =
            tellmar::testing::StartDevsim(kBin, bus,
                                          {"--nodes", "3,4", "--ident", "4:2,130,120,0", "--userware-base", "4:10000",
                                           "--erase-endless", "4", "--frames", File("frames.log").string()},
                                          File("devsim.err"));
        ASSERT_TRUE(sim_->Running()) << ReadFile(File("devsim.err"));
    }
    void TearDown() override {
        // A failure says why: the driver's log and the simulator's errors.
        if (HasFailure())
            std::printf("%s--- devsim's errors:\n%s", tellmar::testing::DriverLogs(root_).c_str(),
                        ReadFile(File("devsim.err")).c_str());
        unsetenv("TANDRIX_REGISTRY_DIR");
        unsetenv("TANDRIX_TIME_SCALE");
    }
    fs::path File(const std::string& name) const { return rt_.Dir() / name; }
    tellmar::testing::RuntimeFolder rt_;
    fs::path root_;
    std::unique_ptr<ChildProcess> sim_;
};

// The last client's logout is sent, and at once logins come: they meet the
// server on its way out (its loop serves the logout before it accepts their
// connections) and reach the next one, which the library starts once the old
// one has gone. Ten rounds of one login, then one of ten logins at once.
TEST_F(ServerEnd, LoginsDuringTheLastLogoutReachTheNextServer) {
    const std::string parameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
    for (const int logins : {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 10}) {
        SCOPED_TRACE(logins);
        ASSERT_TRUE(WaitFor([] { return !tdx::NamedMutex::IsHeld("Tellmar"); }, 30s)) << "the last server stays";
        auto server = tellmar::testing::StartTellmar(kBin, rt_.Socket(), File("tellmar.err"));
        ASSERT_TRUE(server->Running()) << ReadFile(File("tellmar.err"));
        tellmar::testing::RawClient last(rt_.Socket());
        ASSERT_NE(last.Login(), 0u);
        // Each child logs in when told, sets the slot up, says how it went,
        // and logs out when told: all are in before any goes.
        int go[2], up[2], out[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(up), 0);
        ASSERT_EQ(pipe(out), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < logins; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                char c;
                if (read(go[0], &c, 1) != 1) _exit(9);
                char code = 0;
                if (!Tellmar_Init()) code = 1;
                else if (!Tellmar_SetDriverParameter("CAN_VQB3", "CAN_0", parameter.c_str()) &&
                         Tellmar_GetLastError() == 3)
                    code = 2;
                (void)!write(up[1], &code, 1);
                if (read(out[0], &c, 1) != 1) _exit(9);
                if (code == 0) Tellmar_DeInit();
                _exit(code);
            }
            children.push_back(pid);
        }
        ASSERT_TRUE(last.SendRaw(*tellmar::EncodeRequest({tellmar::REQUEST_LOGOUT, 0, last.Index(), {}})));
        for (int i = 0; i < logins; ++i) (void)!write(go[1], "g", 1);
        int served = 0;
        for (int i = 0; i < logins; ++i) {
            char code = 9;
            pollfd p{up[0], POLLIN, 0};
            if (poll(&p, 1, 60000) == 1 && read(up[0], &code, 1) == 1 && code == 0) ++served;
        }
        for (int i = 0; i < logins; ++i) (void)!write(out[1], "g", 1);
        for (const pid_t pid : children) waitpid(pid, nullptr, 0);
        for (int fd : {go[0], go[1], up[0], up[1], out[0], out[1]}) close(fd);
        EXPECT_EQ(served, logins);
    }
}

// Count of the lines of `text` that hold `part`.
size_t Lines(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// An example client whose server ends (SIGTERM, or SIGINT as by Ctrl-C) while
// it is busy says so in one line and ends with exit code 3: a reader of
// "-n 0" (instead of printing error 3 for ever) and a download while the
// driver programs (instead of a crash or a write state).
TEST_F(ServerEnd, AClientWhoseServerEndsSaysSoInOneLineAndEnds) {
    const std::string parameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
    const std::string ended = " error 3 (Init: Kein gemeinsamer Speicherbereich.))\n";
    const std::vector<std::string> download = {kBin + "tellmar_download",
                                               "CAN_VQB3",
                                               "CAN_0",
                                               parameter,
                                               "M4",
                                               "7",
                                               std::string(TANDRIX_SOURCE_DIR) + "/data/demo/userware.hex"};
    // The driver asks for the erase's status again and again (service 0x55, 0xE1).
    const auto erasePolls = [&] { return Lines(ReadFile(File("frames.log")), " 05 55 00 00 E1 "); };
    size_t before = 0;
    const auto programming = [&] { return erasePolls() >= before + 3; };
    struct Case {
        const char* name; // also of its output files
        std::vector<std::string> args;
        std::function<bool()> busy; // the client is at it
        int signal;
        std::string line;
    } const cases[] = {
        {"reader",
         {kBin + "tellmar_read", "CAN_VQB3", "CAN_0", parameter, "wrex_QZ1", "M3", "", "direct:0:0x050003", "-n", "0",
          "-t", "100"},
         [&] { return ReadFile(File("reader.out")).find(" = ") != std::string::npos; },
         SIGTERM,
         "tellmar_read: the server has ended (Tellmar_ReadDataPoint" + ended},
        {"download-term", download, programming, SIGTERM,
         "tellmar_download: the server has ended (Tellmar_ModeWriteDataPoint" + ended},
        {"download-int", download, programming, SIGINT,
         "tellmar_download: the server has ended (Tellmar_ModeWriteDataPoint" + ended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        before = erasePolls();
        ASSERT_TRUE(WaitFor([] { return !tdx::NamedMutex::IsHeld("Tellmar"); }, 30s)) << "the last server stays";
        auto server = tellmar::testing::StartTellmar(kBin, rt_.Socket(), File("tellmar.err"));
        ASSERT_TRUE(server->Running()) << ReadFile(File("tellmar.err"));
        const fs::path out = File(std::string(c.name) + ".out"), err = File(std::string(c.name) + ".err");
        ChildProcess client(c.args, out, err);
        ASSERT_TRUE(WaitFor(c.busy, 60s)) << ReadFile(err);
        kill(server->Pid(), c.signal);
        EXPECT_EQ(client.WaitExit(60s), 3) << ReadFile(out) << ReadFile(err);
        EXPECT_EQ(ReadFile(err), c.line);
        EXPECT_EQ(ReadFile(out).find("write state"), std::string::npos) << ReadFile(out);
        // The end line is the only word of the end: no round of "(no value)" before it.
        EXPECT_EQ(ReadFile(out).find("(no value"), std::string::npos) << ReadFile(out);
        server->WaitExit(60s);
    }
}

} // namespace

namespace {

// A userware download into module M4 with the real server on an X display of
// the test's own (its progress windows and boxes on it), devsim answering the
// programming late so that it lasts a while.
class TransferEnd : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = std::make_unique<tellmar::testing::VirtualDisplay>(Dir());
        if (display_->Name().empty())
            GTEST_SKIP() << tellmar::testing::kXvfb << " is missing (scripts/setup installs it)";
        // An install tree of the test's own, for the driver's log.
        root_ = road_.InstallTree(TANDRIX_TEST_STAGE_DIR);
        ASSERT_FALSE(root_.empty());
        fs::create_directories(root_ / "CAN_QLX");
        fs::create_directory_symlink(fs::path(TANDRIX_TEST_STAGE_DIR) / "CAN_INC", root_ / "CAN_INC");
        ASSERT_TRUE(road_.Configure(root_));
        // Real time: on a loaded machine a faster clock runs out the module's answers.
        setenv("TANDRIX_TIME_SCALE", "1", 1);
        ASSERT_TRUE(road_.StartSimulator({"--nodes", "3,4", "--ident", "4:2,130,120,0", "--userware-base", "4:10000",
                                          "--late", "4:100", "--frames", File("frames.log").string(), "--flash-out",
                                          "4:" + File("flash.out").string()}))
            << road_.Simulator().Err();
        bytes_.resize(0x1000);
        for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = uint8_t(i * 7 + 3);
        bytes_[0] = 0x00, bytes_[1] = 0x00, bytes_[2] = 0x01, bytes_[3] = 0x00; // the base word
        hex_ = tellmar::testing::WriteHexFile(File("user.hex"), bytes_, 0x10000);
    }
    fs::path Dir() const { return road_.Runtime().Dir(); }
    fs::path File(const std::string& name) const { return Dir() / name; }
    // The server on the display, as on a desktop.
    ChildProcess& Server() {
        unsetenv("WAYLAND_DISPLAY");
        setenv("DISPLAY", display_->Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The leak checker's tracer cannot follow a plug-in's dynamic TLS block.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asanBefore = asan ? asan : "";
        setenv("ASAN_OPTIONS", (asanBefore + ":intercept_tls_get_addr=0").c_str(), 1);
        EXPECT_TRUE(road_.StartServer()) << road_.Server().Err();
        setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
        unsetenv("DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return road_.Server();
    }
    std::unique_ptr<ChildProcess> Download(const std::string& name) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{kBin + "tellmar_download", "CAN_VQB3", "CAN_0", kParameter, "M4", "7", hex_},
            File(name + ".out"), File(name + ".err"));
    }
    // Telegrams devsim took for M4 that begin with `bytes` (as it lists them).
    size_t Frames(const std::string& bytes) { return Lines(ReadFile(File("frames.log")), " in 304 8 " + bytes + " "); }
    std::string DriverLog() {
        std::string all;
        for (const auto& e : fs::directory_iterator(root_ / "CAN_QLX")) all += ReadFile(e.path());
        return all;
    }
    // The module's flash at the userware base holds the file.
    bool Programmed() {
        EXPECT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
        const std::string flash = ReadFile(File("flash.out"));
        return flash.size() >= 0x10000 + bytes_.size() &&
               flash.compare(0x10000, bytes_.size(), std::string(bytes_.begin(), bytes_.end())) == 0;
    }

    static constexpr const char* kParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
    tellmar::testing::DeviceRoad road_{kBin};
    std::unique_ptr<tellmar::testing::VirtualDisplay> display_;
    fs::path root_;
    std::vector<uint8_t> bytes_;
    std::string hex_;
};

// The server's end by SIGINT, SIGTERM or both in a row (a terminal's Ctrl-C
// and a script's stop), in the erase or while programming: the transfer
// stops at its next step, the server ends cleanly with 0, its log says it
// was stopped and never "successful", the client says the server has ended,
// and the module does not hold the file.
struct EndCase {
    const char* name;
    std::vector<int> signals;
    const char* phase; // the telegram after which the signals come
    size_t count;
    const char* logged;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TransferEndBySignal : public TransferEnd, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TransferEndBySignal, StopsTheTransferAndEndsCleanly) {
    const EndCase& c = GetParam();
    ChildProcess& server = Server();
    ASSERT_TRUE(server.Running()) << server.Err();
    auto client = Download("download");
    ASSERT_TRUE(WaitFor([&] { return Frames(c.phase) >= c.count || !client->Running(); }, 120s)) << client->Err();
    ASSERT_TRUE(client->Running()) << client->Out() << client->Err();
    for (int sig : c.signals) kill(server.Pid(), sig);
    EXPECT_EQ(server.WaitExit(60s), std::optional<int>(0)) << server.Err();
    EXPECT_EQ(client->WaitExit(60s), std::optional<int>(3)) << client->Out() << client->Err();
    EXPECT_NE(client->Err().find("tellmar_download: the server has ended"), std::string::npos) << client->Err();
    const std::string log = DriverLog();
    EXPECT_EQ(Lines(log, "Start Download file"), 1u) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("CAUTION: Download failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("successful"), std::string::npos) << log;
    EXPECT_FALSE(Programmed());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TransferEndBySignal,
    ::testing::Values(
        EndCase{"EraseSigint", {SIGINT}, "02 55 AA", 1, "ATTENTION Erase interrupted: the server ends"},
        EndCase{"EraseSigterm", {SIGTERM}, "02 55 AA", 1, "ATTENTION Erase interrupted: the server ends"},
        EndCase{"EraseBoth", {SIGINT, SIGTERM}, "02 55 AA", 1, "ATTENTION Erase interrupted: the server ends"},
        EndCase{"ProgramSigint", {SIGINT}, "55", 3, "ATTENTION Program interrupted: the server ends"},
        EndCase{"ProgramSigterm", {SIGTERM}, "55", 3, "ATTENTION Program interrupted: the server ends"},
        EndCase{"ProgramBoth", {SIGINT, SIGTERM}, "55", 3, "ATTENTION Program interrupted: the server ends"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another client of the same slot ends while the download runs (its logout
// clears its points, which the download's list holds): the download runs to
// its end once, and is not made a second time.
TEST_F(TransferEnd, AClientThatLeavesDuringADownloadDoesNotStartItAgain) {
    ChildProcess& server = Server();
    ASSERT_TRUE(server.Running()) << server.Err();
    ChildProcess reader({kBin + "tellmar_read", "CAN_VQB3", "CAN_0", kParameter, "wrex_QZ1", "M3", "",
                         "direct:0:0x150005", "-n", "0", "-t", "100", "-p", "100"},
                        File("reader.out"), File("reader.err"));
    // Its first value came.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string out = ReadFile(File("reader.out"));
            const size_t at = out.rfind(" = ");
            return at != std::string::npos && at + 3 < out.size() && out[at + 3] != '(';
        },
        60s))
        << ReadFile(File("reader.out")) << ReadFile(File("reader.err"));
    auto client = Download("download");
    ASSERT_TRUE(WaitFor([&] { return Frames("55") >= 2 || !client->Running(); }, 120s)) << client->Err();
    kill(reader.Pid(), SIGINT);
    EXPECT_EQ(reader.WaitExit(60s), std::optional<int>(0)) << ReadFile(File("reader.err"));
    EXPECT_EQ(client->WaitExit(120s), std::optional<int>(0)) << client->Out() << client->Err();
    EXPECT_NE(client->Out().find("write state 2"), std::string::npos) << client->Out();
    // The download's client was the last: the server ends with it.
    EXPECT_EQ(server.WaitExit(60s), std::optional<int>(0)) << server.Err();
    const std::string log = DriverLog();
    EXPECT_EQ(Lines(log, "Start Download file"), 1u) << log;
    EXPECT_EQ(Lines(log, "Download Userware: successful"), 1u) << log;
    EXPECT_TRUE(Programmed());
}

} // namespace
