// The whole road with real processes: what a write sends and what the module
// ends with, as a client of libtellmar.so sees it, through tellmar with
// CAN_VQB3 and devsim's module 3, whatever name, address mode or width
// reaches the module's bytes; and every catalogue row of both device
// libraries registers for reading, writing and both as the table beside this
// file says, on the CAN bus, a serial line and Ethernet.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tellmar/client_block.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "test_support.h"

namespace module_bytes {

using namespace std::chrono_literals;
using tellmar::testing::WaitFor;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr const char* kParameters = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr uint32_t kChar = 1, kBit = 4, kShort = 8, kLong = 32;
constexpr uint16_t kRead = 1, kReadWrite = 1 | 2, kReadBeforeWrite = 0x20;
constexpr uint8_t kNone = 255;
constexpr uint8_t kParameter = 0, kCVariable = 1, kUserware = 4, kFirmware = 7; // address modes
constexpr uint16_t kWritePending = 1, kWriteFailed = 4;
constexpr uint16_t kDeviceOk = 1;
// devsim's module 3: its userware begins at 0x40000, its firmware at 0x800000.
constexpr uint32_t kUserwareBase = 0x40000, kFirmwareBase = 0x800000;

uint32_t Parameter(uint32_t index) { return 0x150000 | index; }

// A direct point of module 3 (under the spelling `node`).
struct Direct {
    const char* node;
    uint8_t mode;
    uint32_t address;
    uint16_t access;
    uint8_t converter; // read and write
    uint32_t target, online;
    int32_t count = 1;
};

uint32_t Register(const Direct& d) {
    const DATABUFFER4 zero{};
    return Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", d.node, "", d.mode, d.address, d.access,
                                           d.converter, d.converter, zero, zero, zero, zero, d.target, d.online,
                                           d.count, zero);
}

// A part point: byte 0 of a LONG, through converter 4.
Direct LowByte(const char* node, uint8_t mode, uint32_t address) {
    return {node, mode, address, kReadWrite, 4, kLong, kChar};
}
// The whole LONG.
Direct Word(const char* node, uint8_t mode, uint32_t address) {
    return {node, mode, address, kReadWrite, kNone, kLong, kLong};
}

// Writes and waits until the write is no longer pending: its state.
uint16_t WriteAndWait(uint32_t point, const void* value) {
    if (Tellmar_WriteDataPoint(point, value) != 1) return 0;
    uint16_t state = kWritePending;
    WaitFor([&] { return (state = Tellmar_ModeWriteDataPoint(point)) != kWritePending; });
    return state;
}
uint16_t WriteAndWait(uint32_t point, uint32_t value) { return WriteAndWait(point, &value); }

// Reads the point once: what the module holds there is known to the server.
bool ReadOnce(uint32_t point) {
    return Tellmar_SetPollTime(point, 0) == 1 && Tellmar_ActivateDataPoint(point, 1) == 1 &&
           tellmar::testing::WaitForPoint(point, [](int32_t) { return true; });
}

// What module 3 holds in the LONG at `address`: the value a new read-once
// point reads there.
std::optional<uint32_t> ModuleValue(uint8_t mode, uint32_t address) {
    const uint32_t once = Register({"M3", mode, address, kRead, kNone, kLong, kLong});
    if (!once) return std::nullopt;
    std::optional<uint32_t> value;
    if (Tellmar_SetPollTime(once, 0) == 1 && Tellmar_ActivateDataPoint(once, 1) == 1)
        tellmar::testing::WaitForPoint(once, [&](int32_t v) {
            value = uint32_t(v);
            return true;
        });
    Tellmar_ClearDataPoint(once);
    return value;
}

std::string Hex(std::optional<uint32_t> v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v.value_or(0));
    return v ? text : "nothing";
}

class ModuleBytes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road_.Configure());
        road_.WaitLongerForAnswers();
        frames_ = road_.Log("frames.log");
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
        for (const char* log : {"tellmar.err", "devsim.err"}) {
            const std::string text = tellmar::testing::ReadFile(road_.Log(log));
            for (const char* report :
                 {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
                EXPECT_EQ(text.find(report), std::string::npos) << log << ":\n" << text;
        }
    }
    // devsim's module 3 with `presets` (--param, --mem), its frames logged; the
    // server; the slot set up.
    void Start(std::vector<std::string> presets) {
        ASSERT_TRUE(road_.StartSimulator(Simulated(std::move(presets), frames_))) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kParameters), 1);
    }
    static std::vector<std::string> Simulated(std::vector<std::string> presets, const std::filesystem::path& frames) {
        presets.insert(presets.begin(), {"--nodes", "M3", "--frames", frames.string()});
        return presets;
    }
    // Whether devsim's frame log has this telegram ("09 15 C3 33 22 11": index,
    // code, the four bytes in the order they travel). devsim logs a frame once
    // it has answered it.
    bool Sent(const std::string& telegram) const {
        return tellmar::testing::ReadFile(frames_).find(" " + telegram + "\n") != std::string::npos;
    }
    bool WaitSent(const std::string& telegram) const {
        return WaitFor([&] { return Sent(telegram); });
    }

    tellmar::testing::DeviceRoad road_{kBin};
    std::filesystem::path frames_;
};

// --- a narrow or packed value travels in its whole parameter unit

class NarrowWrites : public ModuleBytes, public ::testing::WithParamInterface<uint16_t> {};

// A client writes a narrow or packed point of a parameter. The module gets the
// whole 4-byte unit: the client sees the write done (2), the written bytes in
// the module and every other byte of the unit as the module held it.
TEST_P(NarrowWrites, TheUnitsOtherBytesGoAsTheModuleHoldsThem) {
    const uint16_t access = kReadWrite | GetParam();
    struct Case {
        const char* what;
        uint32_t index, word;
        Direct point;               // its address is set from `index`; CAN_KRAX's text when `address` is given
        const char* address;        // CAN_KRAX's text of a packed point
        std::vector<uint8_t> value; // the client's value, as many bytes as the point has
        const char* telegram;
        uint32_t after;
    };
    const Case cases[] = {
        {"CHAR target over the unit, converter 4",
         9,
         0x11223344,
         {"M3", kParameter, 0, access, 4, kChar, kLong},
         nullptr,
         {0xC3, 0, 0, 0},
         "09 15 C3 33 22 11",
         0x112233C3},
        {"BIT target, converter 11 (bit 0)",
         10,
         0x1F304152,
         {"M3", kParameter, 0, access, 11, kBit, kLong},
         nullptr,
         {1, 0, 0, 0},
         "0A 15 53 41 30 1F",
         0x1F304153},
        {"two packed CHARs of CAN_KRAX",
         3,
         0x04F4F404,
         {},
         "8|s|Byte|21|3|0|2",
         {0x11, 0x22},
         "03 15 11 22 F4 04",
         0x04F42211},
        {"plain CHAR",
         11,
         0x11223344,
         {"M3", kParameter, 0, access, kNone, kChar, kChar},
         nullptr,
         {0xB0},
         "0B 15 B0 33 22 11",
         0x112233B0},
        {"plain SHORT",
         12,
         0x11223344,
         {"M3", kParameter, 0, access, kNone, kShort, kShort},
         nullptr,
         {0xEF, 0xBE},
         "0C 15 EF BE 22 11",
         0x1122BEEF},
    };
    std::vector<std::string> presets;
    for (const Case& c : cases) {
        presets.push_back("--param");
        presets.push_back("3:0x15:" + std::to_string(c.index) + "=" + std::to_string(c.word));
    }
    Start(presets);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t point = 0;
        if (c.address) {
            const DATABUFFER4 zero{};
            point = Tellmar_RegisterDataPoint(kDriver, kSlot, "CAN_KRAX", "M3", "", c.address, access, zero, zero, zero,
                                              zero, kChar, int32_t(c.value.size()));
        } else {
            Direct d = c.point;
            d.address = Parameter(c.index);
            point = Register(d);
        }
        ASSERT_NE(point, 0u) << Tellmar_GetLastError();
        uint8_t value[8] = {};
        std::copy(c.value.begin(), c.value.end(), value);
        EXPECT_EQ(WriteAndWait(point, value), 2);
        EXPECT_TRUE(WaitSent(c.telegram)) << tellmar::testing::ReadFile(frames_);
        const auto held = ModuleValue(kParameter, Parameter(c.index));
        EXPECT_EQ(held, std::optional<uint32_t>(c.after)) << Hex(held);
        Tellmar_ClearDataPoint(point);
    }
}

// As registered, and with a read before each write.
INSTANTIATE_TEST_SUITE_P(Access, NarrowWrites, ::testing::Values(uint16_t(0), kReadBeforeWrite));

// --- one module, one belief

// Client A writes the whole LONG through node "M03", then client B, who read
// the word once through "M3", writes its low byte: the module ends with A's
// three upper bytes and B's byte, in a parameter and in memory.
TEST_F(ModuleBytes, TwoSpellingsOfOneNodeShareWhatTheModuleHolds) {
    Start({"--param", "3:0x15:9=0x77665509", "--mem", "3:1000=09556677"});
    for (auto [mode, address] : {std::pair{kParameter, Parameter(9)}, {kCVariable, uint32_t(0x1000)}}) {
        SCOPED_TRACE(int(mode));
        const uint32_t low = Register(LowByte("M3", mode, address));
        ASSERT_NE(low, 0u) << Tellmar_GetLastError();
        ASSERT_TRUE(ReadOnce(low));
        const uint32_t word = Register(Word("M03", mode, address));
        ASSERT_NE(word, 0u) << Tellmar_GetLastError();
        EXPECT_EQ(WriteAndWait(word, 0x51424300u), 2);
        EXPECT_EQ(WriteAndWait(low, 0xB0u), 2);
        const auto held = ModuleValue(mode, address);
        EXPECT_EQ(held, std::optional<uint32_t>(0x514243B0u)) << Hex(held);
        Tellmar_ClearDataPoint(word);
        Tellmar_ClearDataPoint(low);
    }
}

// A LONG written through the userware or the firmware mode lands on the
// bytes a C-variable point at the absolute address reads. That point read
// its word before; its byte written after the LONG goes over the LONG's
// bytes: the module ends with both, every write done (2).
TEST_F(ModuleBytes, UserwareFirmwareAndCVariableAreOneMemory) {
    Start({"--mem", "3:40200=00112233"});
    struct Case {
        const char* what;
        uint8_t mode;
        uint32_t offset, absolute;
        uint32_t word, byte, after;
    };
    const Case cases[] = {
        {"userware", kUserware, 0x200, kUserwareBase + 0x200, 0xA3A2A1A0, 0xB0, 0xA3A2A1B0},
        {"firmware", kFirmware, 0x300, kFirmwareBase + 0x300, 0x51424300, 0x01, 0x51424301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t low = Register(LowByte("M3", kCVariable, c.absolute));
        ASSERT_NE(low, 0u) << Tellmar_GetLastError();
        ASSERT_TRUE(ReadOnce(low));
        const uint32_t word = Register(Word("M3", c.mode, c.offset));
        ASSERT_NE(word, 0u) << Tellmar_GetLastError();
        EXPECT_EQ(WriteAndWait(word, c.word), 2);
        EXPECT_EQ(WriteAndWait(low, c.byte), 2);
        const auto held = ModuleValue(kCVariable, c.absolute);
        EXPECT_EQ(held, std::optional<uint32_t>(c.after)) << Hex(held);
        Tellmar_ClearDataPoint(word);
        Tellmar_ClearDataPoint(low);
    }
}

// The module is replaced 0.3 s after its simulator died, by one whose word
// differs, while another client reads the module now and then (too seldom for
// the server to put it into error mode meanwhile): a byte written then keeps
// the new module's other bytes, not those read from the old one.
TEST_F(ModuleBytes, AModuleReplacedBeforeItsFailureIsSeenIsNotBelievedToHoldTheOldBytes) {
    Start({"--param", "3:0x15:9=0x77665509", "--param", "3:0x15:20=7"});
    const uint32_t keeper = Register({"M3", kParameter, Parameter(20), kRead, kNone, kLong, kLong});
    ASSERT_NE(keeper, 0u);
    ASSERT_EQ(Tellmar_SetPollTime(keeper, 1000), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(keeper, 1), 1);
    const uint32_t low = Register(LowByte("M3", kParameter, Parameter(9)));
    ASSERT_NE(low, 0u);
    ASSERT_TRUE(ReadOnce(low));
    ASSERT_TRUE(tellmar::testing::WaitForPoint(keeper, 7));

    // The bus socket the new simulator binds is a new file.
    struct stat before {};
    ASSERT_EQ(lstat(road_.BusPath().c_str(), &before), 0);
    ASSERT_EQ(kill(road_.Simulator().Pid(), SIGKILL), 0);
    road_.Simulator().WaitExit();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(road_.StartSimulator(
        Simulated({"--param", "3:0x15:9=0x11223344", "--param", "3:0x15:20=7"}, road_.Log("frames2.log"))));
    ASSERT_TRUE(WaitFor([&] {
        struct stat now {};
        return lstat(road_.BusPath().c_str(), &now) == 0 && now.st_ino != before.st_ino;
    }));
    int32_t value = 0;
    const int32_t read = Tellmar_ReadDataPoint(keeper, &value);
    std::printf("when the byte is written: device state %u, the keeper's read %d (error %u)\n",
                unsigned(Tellmar_DeviceState(kDriver, kSlot, "M3")), read, unsigned(Tellmar_GetLastError()));

    // On a loaded machine the server may have seen the failure meanwhile: a
    // failed device's write fails at once and sends nothing, and is written
    // again once the device is back (what the old module held is forgotten either way).
    uint16_t state = WriteAndWait(low, 0xB0u);
    for (int again = 0; again < 3 && state == kWriteFailed; ++again) {
        ASSERT_TRUE(WaitFor([&] { return Tellmar_DeviceState(kDriver, kSlot, "M3") == kDeviceOk; }));
        ASSERT_EQ(ModuleValue(kParameter, Parameter(9)), std::optional<uint32_t>(0x11223344u))
            << "a failed write went out";
        state = WriteAndWait(low, 0xB0u);
    }
    EXPECT_EQ(state, 2);
    const auto held = ModuleValue(kParameter, Parameter(9));
    EXPECT_EQ(held, std::optional<uint32_t>(0x112233B0u)) << Hex(held);
    Tellmar_ClearDataPoint(low);
    Tellmar_ClearDataPoint(keeper);
}

// --- the catalogue rows register as before

// A row of the table: a catalogue row's address on one driver, and what a
// registration for reading, writing and both gets: "ok", or the error.
struct Row {
    std::string library, driver, address;
    uint32_t type = 0;
    int32_t count = 1;
    std::string outcome[3];
};

std::vector<Row> Table() {
    std::ifstream in(TANDRIX_SOURCE_DIR "/server/tests/catalogue_registrations.tsv");
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() != 8) continue;
        rows.push_back({f[0], f[1], f[2], uint32_t(std::stoul(f[3])), std::stoi(f[4]), {f[5], f[6], f[7]}});
    }
    return rows;
}

std::string Line(const Row& r, const std::string (&outcome)[3]) {
    return r.library + "\t" + r.driver + "\t" + r.address + "\t" + std::to_string(r.type) + "\t" +
           std::to_string(r.count) + "\t" + outcome[0] + "\t" + outcome[1] + "\t" + outcome[2];
}

class CatalogueSweep : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(road_.Configure(TANDRIX_TEST_STAGE_DIR)); }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    // Registers the table's rows of `driver` on node `node` with `para`: each
    // row as a client that chose it in the catalogue registers it. Every
    // registration gets what the table says; the lines that differ are printed
    // as the table would have them.
    void Sweep(const char* driver, const char* slot, const char* node, const char* para) {
        // The module is identified first: its bases are known.
        const DATABUFFER4 zero{};
        const uint32_t probe =
            Tellmar_RegisterDataPointDirect(driver, slot, "wrex_QZ1", node, para, kParameter, Parameter(20), kRead,
                                            kNone, kNone, zero, zero, zero, zero, kLong, kLong, 1, zero);
        ASSERT_NE(probe, 0u) << Tellmar_GetLastError();
        ASSERT_EQ(Tellmar_SetPollTime(probe, 0), 1);
        ASSERT_EQ(Tellmar_ActivateDataPoint(probe, 1), 1);
        ASSERT_TRUE(tellmar::testing::WaitForPoint(probe, 7)) << road_.Server().Err();
        size_t swept = 0, differ = 0;
        for (const Row& r : Table()) {
            if (r.driver != driver) continue;
            ++swept;
            std::string got[3];
            for (uint16_t access = 1; access <= 3; ++access) {
                const uint32_t h =
                    Tellmar_RegisterDataPoint(driver, slot, r.library.c_str(), node, para, r.address.c_str(), access,
                                              zero, zero, zero, zero, r.type, r.count);
                got[access - 1] = h ? "ok" : std::to_string(Tellmar_GetLastError());
                if (h) Tellmar_ClearDataPoint(h);
            }
            // A terminal's IP address is set on a serial line and on Ethernet.
            if (r.address.find("|EE MyIP_") == 1 && r.driver != kDriver) {
                EXPECT_EQ(got[1], "ok") << r.address << " on " << driver << ", write only";
                EXPECT_EQ(got[2], "ok") << r.address << " on " << driver << ", read/write";
            }
            if (got[0] != r.outcome[0] || got[1] != r.outcome[1] || got[2] != r.outcome[2]) {
                ++differ;
                ADD_FAILURE() << "registered as\n" << Line(r, got) << "\nnot as\n" << Line(r, r.outcome);
            }
        }
        EXPECT_GT(swept, 0u);
        std::printf("%s: %zu rows, %zu differ\n", driver, swept, differ);
    }

    tellmar::testing::DeviceRoad road_{kBin};
};

// Both libraries' rows on the CAN bus.
TEST_F(CatalogueSweep, OnTheCanBus) {
    ASSERT_TRUE(road_.StartSimulator({"--nodes", "M3", "--param", "3:0x15:20=7"})) << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kParameters), 1);
    Sweep(kDriver, kSlot, "M3", "");
}

// The terminal's rows on a serial line.
TEST_F(CatalogueSweep, OnASerialLine) {
    const auto line = road_.ConfigureComPort(1, "ttyM3");
    ASSERT_FALSE(line.empty());
    ASSERT_TRUE(road_.StartSimulatorOnLine(line, {"--nodes", "M3", "--param", "3:0x15:20=7"}))
        << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("RS232", "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1)
        << Tellmar_GetLastError();
    Sweep("RS232", "COM_1", "M3", "");
}

// The terminal's rows on Ethernet, its module on 127.0.0.2.
TEST_F(CatalogueSweep, OnEthernet) {
    ASSERT_TRUE(road_.ConfigureEthernet(uint16_t(21000 + (getpid() * 13 + 7) % 30000)));
    ASSERT_TRUE(road_.StartUdpSimulator({"--module", "127.0.0.2:N3", "--param", "3:0x15:20=7"}))
        << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("ETHERNET", "<100007F>", "127.0.0.1"), 1) << Tellmar_GetLastError();
    Sweep("ETHERNET", "<100007F>", "N3", "map.map;proj;127.0.0.2");
}

} // namespace module_bytes
