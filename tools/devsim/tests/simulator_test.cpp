#include <gtest/gtest.h>

#include <platform/byteorder.h>
#include <platform/file_util.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include "devsim/simulator.h"
#include "devsim/vbus.h"

using devsim::Fault;
using devsim::Simulator;
using tellmar::can::CanFrame;

namespace {

CanFrame Frame(uint32_t id, std::initializer_list<uint8_t> bytes) {
    CanFrame f;
    f.id = id;
    f.len = uint8_t(bytes.size());
    size_t i = 0;
    for (uint8_t b : bytes) f.data[i++] = b;
    return f;
}

std::vector<CanFrame> Answers(Simulator& sim, uint32_t now) {
    std::vector<CanFrame> out;
    sim.TakeDue(now, out);
    return out;
}

using tdx::GetLe32;

// The names in a folder.
std::vector<std::string> Listed(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

struct PlanCase {
    const char* name;
    devsim::Plan plan;
    CanFrame readRequest; // read of service 0x05 index 3 for module 3
    uint32_t answerId;
    size_t valueOffset;
};

class SimulatorPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SimulatorPlans, WriteThenReadAnswersOnThePlannedIdentifier) {
    const PlanCase& c = GetParam();
    Simulator sim(c.plan);
    sim.AddModule(3);
    sim.SetParameter(3, 0x05, 3, 1234);
    sim.OnFrame(c.readRequest, 0);
    auto out = Answers(sim, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, c.answerId);
    EXPECT_EQ(out[0].len, c.readRequest.len);
    EXPECT_EQ(out[0].data[c.valueOffset - 1], 0x85); // code echoed with the read bit
    EXPECT_EQ(GetLe32(&out[0].data[c.valueOffset]), 1234u);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, SimulatorPlans,
    ::testing::Values(
        PlanCase{"P10", {}, Frame(0x203, {3, 0x85, 0, 0, 0, 0}), 0x243, 2},
        PlanCase{"P20NoMaster", {}, Frame(0x283, {0, 63, 3, 0x85, 0, 0, 0, 0}), 0x280 + 63, 4},
        // M = 8, P = 7, module 5 -> send 0x2DF, receive 0x2F5 (module 3: 0x280+48+8+7 = 0x2BF, answer 0x280+112+3)
        PlanCase{"P20EightMasters", {0x200, 0x240, 64, 0x280, 8}, Frame(0x2BF, {0, 7, 3, 0x85, 0, 0, 0, 0}), 0x2F3, 4},
        PlanCase{"P20OtherMaster",
                 {0x200, 0x240, 64, 0x280, 8},
                 Frame(0x280 + 48 + 8 + 2, {0, 2, 3, 0x85, 0, 0, 0, 0}),
                 0x280 + 32 + 3,
                 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Simulator, StoresWritesAndIdentifiesItself) {
    Simulator sim;
    devsim::ModuleConfig cfg;
    cfg.ident = {0x21, 0x7C, 0x03, 0x01};
    cfg.userwareBase = 0x12345678;
    sim.AddModule(5, cfg);
    sim.OnFrame(Frame(0x205, {9, 0x11, 0xD2, 0x04, 0, 0}), 0); // write 1234 to 0x11/9
    sim.OnFrame(Frame(0x205, {0, 0xFF, 0, 0, 0, 0}), 0);
    sim.OnFrame(Frame(0x205, {15, 0xFF, 0, 0, 0, 0}), 0);
    auto out = Answers(sim, 0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(*sim.Parameter(5, 0x11, 9), 1234u);
    EXPECT_EQ(GetLe32(&out[0].data[2]), 1234u);
    EXPECT_EQ(out[1].data[2], 0x21);
    EXPECT_EQ(out[1].data[3], 0x7C);
    EXPECT_EQ(out[1].data[4], 0x03);
    EXPECT_EQ(out[1].data[5], 0x01);
    EXPECT_EQ(GetLe32(&out[2].data[2]), 0x12345678u); // processor type 1: least significant first
    // The userware starts with its own base.
    auto word = sim.ReadMemory(5, 0x12345678, 4);
    EXPECT_EQ(GetLe32(word.data()), 0x12345678u);
}

TEST(Simulator, BigEndianModuleReportsBaseSwapped) {
    Simulator sim;
    devsim::ModuleConfig cfg;
    cfg.ident = {0x08, 130, 1, 0};
    cfg.userwareBase = 0x00010000;
    sim.AddModule(1, cfg);
    sim.OnFrame(Frame(0x201, {15, 0xFF, 0, 0, 0, 0}), 0);
    auto out = Answers(sim, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(GetLe32(&out[0].data[2]), 0x00000100u);
}

TEST(Simulator, MemoryReadsAndWritesInBothRows) {
    Simulator sim({0x200, 0x240, 64, 0x280, 0});
    sim.AddModule(2);
    // 0x300 row: write 4 bytes at 0x1000, 1 byte at 0x1004, then read back.
    sim.OnFrame(Frame(0x302, {0xE0, 0x00, 0x10, 0x00, 1, 2, 3, 4}), 0);
    sim.OnFrame(Frame(0x302, {0xA0, 0x00, 0x10, 0x04, 9, 0, 0, 0}), 0);
    sim.OnFrame(Frame(0x302, {0x80, 0x00, 0x10, 0x02, 0, 0, 0, 0}), 0);
    // protocol 2.0 row, address 0xE0000010 sent as 0x90000010
    sim.OnFrame(Frame(0x282, {0xE0 | 0x10, 0x00, 0x00, 0x10, 7, 7, 7, 7}), 0);
    sim.OnFrame(Frame(0x282, {0x90, 0x00, 0x00, 0x10, 0, 0, 0, 0}), 0);
    auto out = Answers(sim, 0);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].id, 0x342u);
    EXPECT_EQ(out[0].data[0], 0xE0); // write echoed
    EXPECT_EQ(out[2].data[0], 0x80);
    EXPECT_EQ(out[2].data[4], 3);
    EXPECT_EQ(out[2].data[5], 4);
    EXPECT_EQ(out[2].data[6], 9);
    EXPECT_EQ(out[4].id, 0x280u + 63);
    EXPECT_EQ(out[4].data[4], 7);
    EXPECT_EQ(sim.ReadMemory(2, 0xE0000010, 1)[0], 7);
}

// A request in a 29-bit frame is answered in a 29-bit frame, one in an
// 11-bit frame in an 11-bit one, on every row the simulator serves.
TEST(Simulator, AnswersInTheWidthOfTheRequest) {
    const struct {
        const char* what;
        CanFrame request;
        uint32_t answerId;
    } cases[] = {
        {"parameter, protocol 1.0", Frame(0x203, {3, 0x85, 0, 0, 0, 0}), 0x243},
        {"parameter, protocol 2.0", Frame(0x283, {0, 63, 3, 0x85, 0, 0, 0, 0}), 0x280 + 63},
        {"memory on 0x300 + module", Frame(0x303, {0x80, 0x00, 0x10, 0x00, 0, 0, 0, 0}), 0x343},
        {"service on 0x300 + module", Frame(0x303, {3, 0x85, 0, 0, 0, 0, 0, 0}), 0x343},
        {"memory, protocol 2.0", Frame(0x283, {0x80, 0x00, 0x10, 0x00, 0, 0, 0, 0}), 0x280 + 63},
        {"radio, first kind", Frame(0x1F1, {0xED, 0x03, 0x88, 0x70, 0, 0, 0, 0}), 0x1F0},
        {"radio, second kind", Frame(0x1E1, {0xEF, 0x03, 0, 0, 0x10, 0x00, 0, 0}), 0x1E0},
    };
    for (const auto& c : cases)
        for (bool extended : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (extended ? ", 29 bits" : ", 11 bits"));
            Simulator sim;
            sim.AddModule(3);
            sim.AddRadioController(1005);
            sim.AddRadioDevice(1007);
            CanFrame request = c.request;
            request.extended = extended;
            sim.OnFrame(request, 0);
            auto out = Answers(sim, 0);
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].id, c.answerId);
            EXPECT_EQ(out[0].extended, extended);
        }
}

TEST(Simulator, MemoryKeepsWhichBytesWereWrittenAcrossPages) {
    Simulator sim;
    sim.AddModule(4);
    // 3000 bytes from 4 KB - 100: the write spans two pages, the bytes around it stay unwritten.
    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
    sim.WriteMemory(4, 0x0F9C, bytes);
    auto back = sim.ReadMemory(4, 0x0F9B, 3002);
    EXPECT_EQ(back.front(), 0);
    EXPECT_EQ(back.back(), 0);
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 1, back.end() - 1), bytes);
    // The last bytes of the address space and the first ones: no byte lands elsewhere.
    sim.WriteMemory(4, 0xFFFFFFFE, std::vector<uint8_t>{1, 2, 3, 4});
    EXPECT_EQ(sim.ReadMemory(4, 0xFFFFFFFE, 2), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(sim.ReadMemory(4, 0, 2), (std::vector<uint8_t>{3, 4}));

    devsim::SparseMemory m;
    m[0x1234] = 0;
    m.Write(0x1236, std::vector<uint8_t>{0xFF});
    ASSERT_NE(m.find(0x1234), m.end()); // a written 0 is a byte
    EXPECT_EQ(m.find(0x1234)->second, 0);
    EXPECT_EQ(m.find(0x1235), m.end()); // between written bytes of the same page: none
    EXPECT_EQ(m.find(0x1236)->second, 0xFF);
    EXPECT_EQ(m.find(0x5236), m.end()); // a page never touched
}

TEST(Simulator, FaultSwitches) {
    Simulator sim;
    sim.AddModule(1);
    sim.AddModule(2);
    sim.AddModule(3);
    sim.SetFault(1, Fault::Silent);
    sim.SetFault(2, Fault::Late, 300);
    sim.SetFault(3, Fault::Wrong);
    for (uint32_t n = 1; n <= 3; ++n) sim.OnFrame(Frame(0x200 + n, {4, 0x85, 0, 0, 0, 0}), 1000);
    auto now = Answers(sim, 1000);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].id, 0x243u);
    EXPECT_NE(now[0].data[0], 4); // wrong index
    EXPECT_EQ(sim.NextDue(), 1300u);
    EXPECT_TRUE(Answers(sim, 1299).empty());
    auto late = Answers(sim, 1300);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].id, 0x242u);
    EXPECT_EQ(sim.GetStats().suppressed, 1u);
}

// A module told to fall silent after n telegrams of a service answers them
// (reads and writes, other services uncounted), then nothing at all.
TEST(Simulator, FallsSilentAfterSoManyTelegramsOfAService) {
    Simulator sim;
    sim.AddModule(3);
    sim.SetSilentAfter(3, 0x15, 2);
    auto answered = [&](uint8_t index, uint8_t code) {
        devsim::Telegram t{6, {index, code, 0, 0, 0, 0}};
        return sim.ServeTelegram(3, t, 0).has_value();
    };
    EXPECT_TRUE(answered(0x10, 0x95));
    EXPECT_TRUE(answered(3, 0x85)); // another service
    EXPECT_TRUE(answered(0x11, 0x15));
    EXPECT_FALSE(answered(0x12, 0x95));
    EXPECT_FALSE(answered(3, 0x85));
}

TEST(Simulator, IgnoresFramesForNoModule) {
    Simulator sim;
    sim.AddModule(3);
    sim.OnFrame(Frame(0x204, {0, 0xFF, 0, 0, 0, 0}), 0); // module 4 absent
    sim.OnFrame(Frame(0x243, {0, 0xFF, 0, 0, 0, 0}), 0); // an answer identifier
    sim.OnFrame(Frame(0x203, {0, 0xFF, 0, 0}), 0);       // 4 bytes: no telegram of ours
    EXPECT_TRUE(Answers(sim, 0).empty());
    EXPECT_EQ(sim.GetStats().ignored, 3u);
}

TEST(Simulator, UserwareMailboxBytes) {
    Simulator sim;
    sim.AddModule(3); // userware at 0x40000, little-endian module
    sim.EnableMailbox(3, 40);
    sim.ScheduleMemoryWrite(3, 0x40000 + devsim::kMailboxBusy, {1}, 0);
    sim.ScheduleMemoryWrite(3, 0x40000 + devsim::kMailboxBusy, {0}, 100);
    auto readByte = [&](uint32_t address, uint32_t now) {
        sim.OnFrame(Frame(0x303, {uint8_t(0x80 | address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                                  uint8_t(address), 0, 0, 0, 0}),
                    now);
        auto a = Answers(sim, now);
        return a.size() == 1 ? int(a[0].data[4]) : -1;
    };
    EXPECT_EQ(readByte(0x41068, 10), 1);
    EXPECT_EQ(readByte(0x41068, 100), 0); // the userware cleared it
    // A write of length 5 to the length byte (1-byte write): taken, cleared 40 ms later.
    sim.OnFrame(Frame(0x303, {0xA0, 0x04, 0x08, 0x64, 5, 0, 0, 0}), 200);
    Answers(sim, 200);
    EXPECT_EQ(readByte(0x40864, 239), 5);
    EXPECT_EQ(readByte(0x40864, 240), 0);
    EXPECT_EQ(sim.MailboxTaken(3), std::vector<uint8_t>{5});
}

TEST(Simulator, RadioControllerRegisters) {
    Simulator sim;
    sim.AddRadioController(1005);
    sim.SetRadioRegister(1005, 0x870, {1, 2, 3, 4});
    sim.OnFrame(Frame(0x1F1, {0xED, 0x03, 0x88, 0x70, 0, 0, 0, 0}), 0); // read 0x870 of 1005
    auto a = Answers(sim, 0);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].id, 0x1F0u);
    EXPECT_EQ(a[0].data[0], 0xED);
    EXPECT_EQ(a[0].data[4], 1);
    EXPECT_EQ(a[0].data[7], 4);
    sim.OnFrame(Frame(0x1F1, {0xED, 0x03, 0x21, 0x20, 0, 0, 0x34, 0x12}), 0); // write 2 bytes at 0x120
    ASSERT_EQ(Answers(sim, 0).size(), 1u);
    EXPECT_EQ(sim.RadioRegister(1005, 0x120), (std::array<uint8_t, 4>{0, 0, 0x34, 0x12}));
    sim.OnFrame(Frame(0x1F1, {0xEE, 0x03, 0x88, 0x70, 0, 0, 0, 0}), 0); // no such device
    sim.SetRadioFault(1005, Fault::Silent);
    sim.OnFrame(Frame(0x1F1, {0xED, 0x03, 0x88, 0x70, 0, 0, 0, 0}), 0);
    EXPECT_TRUE(Answers(sim, 0).empty());
    EXPECT_EQ(sim.GetStats().ignored, 1u);
    EXPECT_EQ(sim.GetStats().suppressed, 1u);
}

namespace {

int ClientSocket(const std::string& server) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)); // abstract autobind
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    strncpy(to.sun_path, server.c_str(), sizeof(to.sun_path) - 1);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    return fd;
}

} // namespace

TEST(VirtualBus, AnswersOverTheSocketAndDropsMalformedDatagrams) {
    char dir[] = "/tmp/devsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/bus.sock";
    Simulator sim;
    sim.AddModule(3);
    sim.SetParameter(3, 0x05, 3, 77);
    devsim::VirtualBusServer bus(sim);
    ASSERT_TRUE(bus.Open(path));
    EXPECT_EQ(Listed(dir), std::vector<std::string>{"bus.sock"}) << "no lock beside the socket";
    std::atomic<bool> stop{false};
    std::thread t([&] { bus.Run(&stop); });

    int fd = ClientSocket(path);
    uint8_t junk[5] = {1, 2, 3, 4, 5};
    send(fd, junk, sizeof(junk), 0);
    uint8_t badLen[tellmar::can::kWireFrameSize] = {0x03, 0x02, 0, 0, 9}; // length byte 9
    send(fd, badLen, sizeof(badLen), 0);
    uint8_t buf[tellmar::can::kWireFrameSize];
    tellmar::can::EncodeWire(Frame(0x203, {3, 0x85, 0, 0, 0, 0}), buf);
    send(fd, buf, sizeof(buf), 0);

    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    uint8_t in[64];
    ssize_t n = recv(fd, in, sizeof(in), 0);
    CanFrame answer;
    ASSERT_TRUE(tellmar::can::DecodeWire(std::span<const uint8_t>(in, size_t(n)), answer));
    EXPECT_EQ(answer.id, 0x243u);
    EXPECT_EQ(GetLe32(&answer.data[2]), 77u);
    stop = true;
    t.join();
    EXPECT_EQ(bus.Stats().malformed, 2u);
    close(fd);
    bus.Close();
    EXPECT_EQ(rmdir(dir), 0) << "left behind: " << testing::PrintToString(Listed(dir));
}

TEST(VirtualBus, RefusesToReplaceAFileThatIsNoSocket) {
    char dir[] = "/tmp/devsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/plain";
    std::ofstream(path) << "keep me";
    Simulator sim;
    devsim::VirtualBusServer bus(sim);
    std::string error;
    EXPECT_FALSE(bus.Open(path, &error));
    EXPECT_NE(error.find("not a socket"), std::string::npos);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    unlink(path.c_str());
    EXPECT_EQ(rmdir(dir), 0) << "left behind: " << testing::PrintToString(Listed(dir));
}

// Another simulator in the middle of its start holds the socket's lock: this
// one is refused and leaves the other's lock alone; no lock stays after a start.
TEST(VirtualBus, AStartThatFindsTheLockTakenLeavesItToItsHolder) {
    char dir[] = "/tmp/devsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/bus.sock";
    Simulator sim;
    devsim::VirtualBusServer bus(sim);
    {
        tdx::FileLock starting(path, false);
        ASSERT_TRUE(starting.Locked()) << starting.Error();
        std::string error;
        EXPECT_FALSE(bus.Open(path, &error));
        EXPECT_EQ(error, "another simulator is starting on " + path);
    }
    EXPECT_TRUE(bus.Open(path));
    EXPECT_EQ(Listed(dir), std::vector<std::string>{"bus.sock"});
    bus.Close();
    EXPECT_EQ(rmdir(dir), 0) << "left behind: " << testing::PrintToString(Listed(dir));
}

// The telegram core without a bus: what the serial and UDP front-ends call.
TEST(SimulatorTelegrams, ServedWithoutTransport) {
    Simulator sim;
    sim.AddModule(3);
    sim.SetParameter(3, 0x05, 3, 1234);
    std::vector<uint8_t> word = {1, 2, 3, 4};
    sim.WriteMemory(3, 0x2000, word);

    devsim::Telegram service{6, {3, 0x85, 0, 0, 0, 0}};
    ASSERT_EQ(sim.ServeTelegram(3, service, 0), 0u);
    EXPECT_EQ(GetLe32(&service.data[2]), 1234u);

    devsim::Telegram prefixed{8, {0, 63, 3, 0x85, 0, 0, 0, 0}};
    ASSERT_EQ(sim.ServeTelegram(3, prefixed, 0), 0u);
    EXPECT_EQ(GetLe32(&prefixed.data[4]), 1234u);
    EXPECT_EQ(prefixed.data[1], 63); // the prefix stays

    devsim::Telegram memory{8, {0x80, 0, 0x20, 0x00, 0, 0, 0, 0}}; // read 4 bytes at 0x2000
    ASSERT_EQ(sim.ServeTelegram(3, memory, 0), 0u);
    EXPECT_EQ(GetLe32(&memory.data[4]), 0x04030201u);

    devsim::Telegram write{6, {3, 0x05, 0x39, 0x30, 0, 0}};
    ASSERT_TRUE(sim.ServeTelegram(3, write, 0));
    EXPECT_EQ(*sim.Parameter(3, 0x05, 3), 12345u);

    // No module, no known form, a silent module: no answer; a late one: its delay.
    devsim::Telegram t{6, {3, 0x85}};
    EXPECT_FALSE(sim.ServeTelegram(4, t, 0));
    devsim::Telegram odd{5, {3, 0x85}};
    EXPECT_FALSE(sim.ServeTelegram(3, odd, 0));
    sim.SetFault(3, Fault::Silent);
    EXPECT_FALSE(sim.ServeTelegram(3, t, 0));
    sim.SetFault(3, Fault::Late, 250);
    EXPECT_EQ(sim.ServeTelegram(3, t, 0), 250u);
    // Nothing went onto the bus's queue.
    EXPECT_FALSE(sim.NextDue());
}

// A programming that does not wait: set address and data are answered with
// their success and a group's end offset; old 80515 modules also take the
// copies on 0x2FF, each telegram once.
TEST(Simulator, Flash80515AnswersAndCopiesOn2FF) {
    struct Case {
        uint8_t type, firmware;
        size_t copiesAnswered; // of a copy not seen on the module's identifier
    } cases[] = {{3, 105, 1}, {0, 126, 1}, {3, 113, 0}, {4, 126, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.type) << "/" << int(k.firmware));
        Simulator sim;
        sim.AddModule(3, {{uint8_t(0x10 | k.type), k.firmware, 120, 0}});
        sim.OnFrame(Frame(0x203, {0, 0x17, 2, 8, 0x00, 0x10}), 0);
        sim.OnFrame(Frame(0x2FF, {0, 0x17, 2, 8, 0x00, 0x10}), 0); // the copy of what it just took
        sim.OnFrame(Frame(0x203, {4, 0x18, 1, 2, 3, 4}), 0);
        auto out = Answers(sim, 0);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].id, 0x243u);
        EXPECT_EQ(out[0].data[2], 1);
        EXPECT_EQ(out[1].data[1], 0x18);
        EXPECT_EQ(out[1].data[2], 1);
        EXPECT_EQ(out[1].data[3], 8); // the group's end offset

        // A copy the module did not take on its own identifier.
        sim.OnFrame(Frame(0x2FF, {0, 0x18, 5, 6, 7, 8}), 0);
        EXPECT_EQ(Answers(sim, 0).size(), k.copiesAnswered);
    }
}

// Bit 7 of the first identification byte: the userware runs. The boot loader
// stops it; a restart runs what the flash holds, nothing when the userware
// (its base word) is gone.
TEST(Simulator, TheLoaderStopsTheUserwareAndARestartRunsWhatTheFlashHolds) {
    Simulator sim;
    sim.AddModule(3, devsim::ModuleConfig{{0x82, 130, 120, 0}, 0x10000});
    auto typeByte = [&sim] {
        devsim::Telegram t{6, {0, 0xFF, 0, 0, 0, 0}};
        EXPECT_TRUE(sim.ServeTelegram(3, t, 0));
        return t.data[2];
    };
    auto loader = [&sim](std::initializer_list<uint8_t> bytes) {
        devsim::Telegram t{8, {}};
        std::copy(bytes.begin(), bytes.end(), t.data.begin());
        EXPECT_TRUE(sim.ServeLoaderTelegram(3, t, 0));
    };
    ASSERT_EQ(typeByte(), 0x82);
    loader({2, 0x55, 0xAA, 0x10}); // erase announce of the sector at 0x10000
    EXPECT_EQ(typeByte(), 0x02);
    loader({3, 0xAA});
    EXPECT_EQ(typeByte(), 0x82); // the base word is still there
    sim.WriteMemory(3, 0x10000, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF});
    loader({2, 0x55, 0xAA, 0x10});
    loader({3, 0xAA});
    EXPECT_EQ(typeByte(), 0x02);
}
