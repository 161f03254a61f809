// The devsim program as a real process: one simulator per socket, a stale
// socket replaced, only its own socket deleted, and its command line.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_util.h"
#include "tellmar/can_frame.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::can::CanFrame;
using tellmar::testing::ChildProcess;
using tellmar::testing::WaitFor;

const std::string kDevsim = TANDRIX_TEST_STAGE_DIR "/Bin/devsim";

// Sends `ask` on the bus and waits for a frame on `answerId`; nullopt when none comes.
std::optional<CanFrame> Exchange(const fs::path& bus, const CanFrame& ask, uint32_t answerId) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)); // abstract autobind
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, bus.c_str(), sizeof(to.sun_path) - 1);
    std::optional<CanFrame> result;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
        uint8_t out[tellmar::can::kWireFrameSize];
        tellmar::can::EncodeWire(ask, out);
        pollfd p{fd, POLLIN, 0};
        uint8_t in[64];
        CanFrame answer;
        if (send(fd, out, sizeof out, 0) == ssize_t(sizeof out) && poll(&p, 1, 5000) == 1) {
            ssize_t n = recv(fd, in, sizeof in, 0);
            if (n > 0 && tellmar::can::DecodeWire(std::span<const uint8_t>(in, size_t(n)), answer) &&
                answer.id == answerId)
                result = answer;
        }
    }
    close(fd);
    return result;
}

// Parameter 5/3 of module 3 read over the bus; nullopt when no answer comes.
std::optional<uint32_t> ReadParameter(const fs::path& bus) {
    auto a = Exchange(bus, CanFrame{0x203, 6, false, {3, 0x85, 0, 0, 0, 0}}, 0x243); // read index 3 of service 5
    if (!a) return std::nullopt;
    return uint32_t(a->data[2] | a->data[3] << 8 | a->data[4] << 16 | uint32_t(a->data[5]) << 24);
}

class DevsimProgram : public ::testing::Test {
protected:
    fs::path Bus() const { return rt_.Dir() / "bus.sock"; }
    fs::path Err(const std::string& name) const { return rt_.Dir() / (name + ".err"); }

    // A simulator whose parameter 5/3 of M3 holds `value`, running once its socket answers.
    std::unique_ptr<ChildProcess> Start(const std::string& name, uint32_t value) {
        auto p = std::make_unique<ChildProcess>(
            std::vector<std::string>{kDevsim, "--socket", Bus().string(), "--nodes", "M3", "--param",
                                     "3:0x05:3=" + std::to_string(value)},
            fs::path(), Err(name));
        EXPECT_TRUE(WaitFor([&] { return !p->Running() || ReadParameter(Bus()) == value; }, 10s)) << p->Err();
        return p;
    }

    tellmar::testing::RuntimeFolder rt_;
};

TEST_F(DevsimProgram, ASecondSimulatorOnALiveSocketIsRefusedAndTheFirstKeepsAnswering) {
    auto first = Start("first", 500);
    ASSERT_TRUE(first->Running()) << first->Err();
    ChildProcess second({kDevsim, "--socket", Bus().string(), "--param", "3:0x05:3=7"}, fs::path(), Err("second"));
    EXPECT_EQ(second.WaitExit(60s), 1);
    EXPECT_NE(second.Err().find("another simulator is running on " + Bus().string()), std::string::npos)
        << second.Err();
    EXPECT_TRUE(first->Running());
    EXPECT_EQ(ReadParameter(Bus()), 500u);
    EXPECT_EQ(first->Stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Bus()))); // its own socket goes with it
}

TEST_F(DevsimProgram, TheSocketOfAKilledSimulatorIsReplaced) {
    auto killed = Start("killed", 1);
    ASSERT_TRUE(killed->Running());
    kill(killed->Pid(), SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return killed->Exited(); }));
    ASSERT_TRUE(fs::is_socket(Bus())); // left behind
    struct stat stale {};
    ASSERT_EQ(lstat(Bus().c_str(), &stale), 0);
    auto next = Start("next", 2);
    EXPECT_TRUE(next->Running()) << next->Err();
    EXPECT_EQ(ReadParameter(Bus()), 2u);
    // A new file, not one that took the stale file's number: a starter that
    // waits for another socket than the one before sees it.
    struct stat fresh {};
    ASSERT_EQ(lstat(Bus().c_str(), &fresh), 0);
    EXPECT_NE(fresh.st_ino, stale.st_ino);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Bus().string() + ".new")));
}

TEST_F(DevsimProgram, ASimulatorThatStartsWhileAnotherReplacesAStaleSocketIsRefused) {
    // A stale socket, and another simulator in the middle of replacing it (it holds the lock beside the socket).
    {
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, Bus().c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    struct stat before {};
    ASSERT_EQ(lstat(Bus().c_str(), &before), 0);
    tdx::FileLock starting(Bus(), false);
    ASSERT_TRUE(starting.Locked()) << starting.Error();
    ChildProcess late({kDevsim, "--socket", Bus().string(), "--nodes", "M3"}, fs::path(), Err("late"));
    EXPECT_EQ(late.WaitExit(60s), 1);
    EXPECT_NE(late.Err().find("another simulator is starting on " + Bus().string()), std::string::npos) << late.Err();
    struct stat after {};
    ASSERT_EQ(lstat(Bus().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the socket file is the starting simulator's to replace";
}

TEST_F(DevsimProgram, OnlyTheSocketItBoundIsDeletedAtTheEnd) {
    auto old = Start("old", 1);
    ASSERT_TRUE(old->Running());
    // Someone removed the socket of the old simulator; a new one took the path.
    fs::remove(Bus());
    auto current = Start("current", 2);
    ASSERT_TRUE(current->Running()) << current->Err();
    EXPECT_EQ(old->Stop(), 0);
    EXPECT_TRUE(fs::is_socket(Bus()));
    EXPECT_EQ(ReadParameter(Bus()), 2u);
}

TEST_F(DevsimProgram, SettingsForAModuleThatIsNotSimulatedAreRefused) {
    struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--nodes", "M3", "--param", "4:0x05:3=1"}, "--param names module 4"},
        {{"--param", "5:5:3=1"}, "--param names module 5"}, // default module 3
        {{"--nodes", "1,2", "--silent", "3"}, "--silent names module 3"},
        {{"--nodes", "M3", "--count", "9:5:4"}, "--count names module 9"},
        {{"--nodes", "M3", "--late", "4:100"}, "--late names module 4"},
        {{"--nodes", "M3", "--silent-after", "4:0x15:4"}, "--silent-after names module 4"},
        {{"--nodes", "M3", "--ident", "2:1,2,3,4"}, "--ident names module 2"},
        {{"--radio", "R5", "--radio-mem", "E5:A006=0102"}, "radio device E5 is not simulated"},
        {{"--radio", "E5", "--radio-silent", "R5"}, "radio device R5 is not simulated"},
        {{"--nodes", "M3", "--runtime", "4:x.att"}, "--runtime names module 4"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kDevsim, "--socket", Bus().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fs::remove(Err("refused"));
        ChildProcess p(args, fs::path(), Err("refused"));
        EXPECT_EQ(p.WaitExit(60s), 2) << c.says;
        EXPECT_NE(p.Err().find(c.says), std::string::npos) << p.Err();
        EXPECT_FALSE(fs::exists(fs::symlink_status(Bus()))) << c.says; // nothing started
    }
}

// On Ethernet a runtime names a simulated node and a readable attribute file; nothing starts otherwise.
TEST_F(DevsimProgram, AnEthernetRuntimeNeedsItsNodeAndAReadableFile) {
    const std::string missing = (rt_.Dir() / "none.att").string();
    struct {
        std::vector<std::string> args;
        int exit;
        std::string says;
    } cases[] = {
        {{"--runtime", "4:" + missing}, 2, "--runtime names node 4"},
        {{"--runtime", "3:" + missing}, 1, "cannot lay " + missing + " into module 3"},
        {{"--runtime", "3"}, 2, "bad value for --runtime"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kDevsim, "--udp", "--port", "1", "--module", "127.0.0.2:N3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fs::remove(Err("udp"));
        ChildProcess p(args, fs::path(), Err("udp"));
        EXPECT_EQ(p.WaitExit(60s), c.exit) << c.says;
        EXPECT_NE(p.Err().find(c.says), std::string::npos) << p.Err();
    }
}

// A terminal's rack names a simulated node and at most one type of a byte for each of its 64 positions.
TEST_F(DevsimProgram, AnEthernetRackNeedsItsNodeAndAtMost64Types) {
    std::string full = "3:0";
    for (int p = 1; p < 64; ++p) full += ",1";
    struct {
        std::string rack;
        std::string says;
    } cases[] = {
        {"4:0,1", "--rack names node 4"},
        {full + ",1", "bad value for --rack"},
        {"3:0,256", "bad value for --rack"},
        {"3:0,,1", "bad value for --rack"},
    };
    for (const auto& c : cases) {
        fs::remove(Err("rack"));
        ChildProcess p({kDevsim, "--udp", "--port", "1", "--module", "127.0.0.2:N3", "--rack", c.rack}, fs::path(),
                       Err("rack"));
        EXPECT_EQ(p.WaitExit(60s), 2) << c.says;
        EXPECT_NE(p.Err().find(c.says), std::string::npos) << p.Err();
    }
}

TEST_F(DevsimProgram, RadioDevicesAnswerFromTheirImagesAndWritesAreLogged) {
    const fs::path image = rt_.Dir() / "bank.bin";
    { std::ofstream(image, std::ios::binary) << std::string("\x01\x02\x03\x04", 4); }
    const fs::path writes = rt_.Dir() / "writes.log";
    ChildProcess p({kDevsim, "--socket", Bus().string(), "--radio", "R5,E7", "--radio-mem", "R5:806=057B",
                    "--radio-file", "E7:" + image.string() + "@1010000", "--writes", writes.string()},
                   fs::path(), Err("radio"));
    std::optional<CanFrame> a;
    ASSERT_TRUE(WaitFor(
        [&] {
            a = Exchange(Bus(), CanFrame{0x1F1, 8, false, {0xED, 0x03, 0x88, 0x06, 0, 0, 0, 0}}, 0x1F0);
            return !p.Running() || a;
        },
        10s))
        << p.Err();
    ASSERT_TRUE(a) << p.Err();
    EXPECT_EQ(a->data[6], 123); // version
    EXPECT_EQ(a->data[7], 5);   // build
    a = Exchange(Bus(), CanFrame{0x1E1, 8, false, {0xEF, 0x03, 0x01, 0x01, 0x00, 0x02, 0, 0}}, 0x1E0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->data[6], 3);
    EXPECT_EQ(a->data[7], 4);
    a = Exchange(Bus(), CanFrame{0x1E1, 8, false, {0xEF, 0x23, 0x00, 0x00, 0xA1, 0x27, 0x0A, 0x0B}}, 0x1E0);
    ASSERT_TRUE(a);
    EXPECT_EQ(p.Stop(), 0);
    std::ifstream log(writes);
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_NE(line.find(" E 1007 A127 0A 0B"), std::string::npos) << line;
}

// Every option the help names is one devsim takes: followed by a word that
// is no option, it is refused for that word or its value, never as unknown.
TEST(DevsimHelp, EveryOptionItNamesIsOneItTakes) {
    tellmar::testing::RuntimeFolder rt;
    ChildProcess help({kDevsim, "--help"}, rt.Dir() / "help", fs::path());
    ASSERT_EQ(help.WaitExit(), std::optional<int>(0));
    std::istringstream lines(tellmar::testing::ReadFile(rt.Dir() / "help"));
    std::vector<std::string> named;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  --", 0) != 0) continue;
        const std::string option = line.substr(2, line.find_first_of(" ", 2) - 2);
        if (option == "--help" || option == "--udp") continue; // the help, and a program of its own
        named.push_back(option);
        SCOPED_TRACE(option);
        const fs::path err = rt.Dir() / "err";
        ChildProcess p({kDevsim, option, "x", "--no-such-option"}, fs::path(), err);
        EXPECT_EQ(p.WaitExit(), std::optional<int>(2));
        EXPECT_EQ(tellmar::testing::ReadFile(err).find("unknown option '" + option + "'"), std::string::npos)
            << tellmar::testing::ReadFile(err);
    }
    EXPECT_NE(std::find(named.begin(), named.end(), "--mem"), named.end());
}

} // namespace
