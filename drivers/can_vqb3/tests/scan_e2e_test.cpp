// The network scan through the whole road: a client through libtellmar.so,
// tellmar with CAN_VQB3, devsim on the virtual bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::WaitFor;

const std::string kStage = TANDRIX_TEST_STAGE_DIR;
const std::string kBin = kStage + "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr const char* kProtocol10 = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr const char* kNoModules = "   \n\n\n   Keine CAN_K???.DLL Module gefunden\n\n\n";

std::string Text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Progress() {
    char b[129] = {};
    Tellmar_ProgressScan(b, 128);
    return b;
}

// A module's section as the driver writes it without a hardware table.
std::string PlainSection(int n) {
    return "[M" + std::to_string(n) +
           "]\n   DEVICE?\n   unknown\n   FW-Version : 1.26\n   UW-Version : not loaded\n   unknown Compiler\n"
           "   unknown programming\n   unknown Processor\n   Ressource: \n";
}

// Where a progress text stands in the scan's sequence.
int Stage(const std::string& p) {
    if (p == "Start des Scans") return 0;
    if (p.find("Modul: suchen...") != std::string::npos) return 1;
    if (p.find("gefunden") != std::string::npos && p.find("Modul:") != std::string::npos) return 2;
    if (p.find("Regler") != std::string::npos) return 3;
    if (p == "End of Scan") return 4;
    return -1;
}

class ScanRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // An install tree of the test's own: the staged programs, and a DEVICE
        // folder that may also hold the radio libraries.
        root_ = road_.Runtime().Dir() / "root";
        fs::create_directories(root_ / "DEVICE");
        for (const char* folder : {"Bin", "DRIVER"})
            fs::create_directory_symlink(fs::path(kStage) / folder, root_ / folder);
        for (const auto& e : fs::directory_iterator(fs::path(kStage) / "DEVICE"))
            fs::create_symlink(e.path(), root_ / "DEVICE" / e.path().filename());
        ASSERT_TRUE(road_.Configure(root_));
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    void Start(std::vector<std::string> simArgs, const char* slotParameter) {
        ASSERT_TRUE(road_.StartSimulator(std::move(simArgs))) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, slotParameter), 1) << Tellmar_GetLastError();
    }
    // A read point on `node` (service 5, index 3) polled every 100 ms.
    uint32_t Point(const char* node) {
        const DATABUFFER4 zero{};
        uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", node, "", 0, 0x050003, 1, 255, 255,
                                                     zero, zero, zero, zero, 32, 32, 1, zero);
        EXPECT_NE(h, 0u) << Tellmar_GetLastError();
        EXPECT_EQ(Tellmar_SetPollTime(h, 100), 1);
        EXPECT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
        return h;
    }
    static int32_t ReadCount(uint32_t h, int32_t want) {
        int32_t value = 0, count = 0;
        uint32_t stamp = 0;
        return Tellmar_ReadDataPointTimestamp(h, &value, &stamp, &count) == 1 && value == want ? count : -1;
    }
    // Runs a scan to its end; every progress text seen in turn, each with the
    // point's read count at that moment (when a point is given).
    struct Seen {
        std::string progress;
        int32_t count;
    };
    std::vector<Seen> Scan(const fs::path& file, uint32_t point = 0, int32_t want = 0) {
        std::vector<Seen> seen;
        EXPECT_EQ(Tellmar_StartScan(kDriver, kSlot, file.c_str(), "SCANPARAM"), 1) << Tellmar_GetLastError();
        EXPECT_TRUE(WaitFor(
            [&] {
                std::string p = Progress();
                seen.push_back({p, point ? ReadCount(point, want) : 0});
                return p == "End of Scan";
            },
            60s))
            << Progress() << road_.Server().Err();
        return seen;
    }

    tellmar::testing::DeviceRoad road_{kBin};
    fs::path root_;
};

// The scan file byte for byte, for the module finds and the identifier plans.
struct FileCase {
    const char* name;
    std::vector<std::string> sim;
    const char* slot;
    std::string file;
    bool hardwareTable = false;
};

// Bytes of a text as devsim's --mem takes them.
std::string Hex(const std::string& text) {
    std::string out;
    char b[3];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

const std::string kLine1 = "   Scanning Slot : 0 with Parameter : SCANPARAM\n";

class ScanFile : public ScanRoad, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ScanFile, ByteForByte) {
    const FileCase& c = GetParam();
    if (c.hardwareTable) {
        fs::create_directories(root_ / "Karvexo/Default/Hardware");
        std::ofstream(root_ / "Karvexo/Default/Hardware/HW_Table.set")
            << "[PROCESSOR]\n3|OTHER3|Kern 3\n5|CAN_K5|Kern K5\n[DEVICE]\n120|Regler\n"
               "[COMPILER_CAN_K5]\n0|GCC\n[PROGRAMMING_CAN_K5]\n1|Grafisch\n"
               "[COMPILER_OTHER3]\n0|Keil\n[PROGRAMMING_OTHER3]\n1|ST\n";
    }
    Start(c.sim, c.slot);
    const fs::path file = road_.Log("scan.dat");
    auto seen = Scan(file);
    EXPECT_EQ(Text(file), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanFile,
    ::testing::Values(
        FileCase{"ModulesZeroAndFive", {"--nodes", "0,5"}, kProtocol10, kLine1 + PlainSection(0) + PlainSection(5)},
        FileCase{"NoModule", {"--nodes", "M3", "--silent", "3"}, kProtocol10, kLine1 + kNoModules},
        FileCase{"Protocol20WithMasters",
                 {"--nodes", "0,5", "--interm-id", "280", "--interm-master", "8"},
                 "1000KBAUD,0,PCI,0|0,11BIT,280,8,7",
                 kLine1 + PlainSection(0) + PlainSection(5)},
        // With a hardware table: a "CAN_K" module's userware texts come from its memory (the
        // graphical program's version "----" when its first byte is 0xFF); another processor's
        // section names its compiler and programming system.
        FileCase{"HardwareTableNames",
                 {"--nodes", "5,7", "--ident", "7:0x13,126,120,0", "--mem",
                  "5:40008=" + Hex(std::string("V2.10 Kessel") + '\0'), "--mem",
                  "5:40028=" + Hex(std::string("01.02.2026") + '\0'), "--mem", "5:40036=" + Hex("12:00:00AB"), "--mem",
                  "5:402B2=FF78"},
                 kProtocol10,
                 kLine1 + "[M5]\n   CAN_K5\n   Regler\n   FW-Version : 1.26\n   UW-Version : V2.10 Kessel\n"
                          "   01.02.2026, 12:00:00AB\n   Scrivora : ----\n   Kern K5\n   Ressource: \n"
                          "[M7]\n   OTHER3\n   Regler\n   FW-Version : 1.26\n   UW-Version : not loaded\n   Keil\n"
                          "   ST\n   Kern 3\n   Ressource: \n",
                 true},
        // Without masters every request goes to module 63 (the PC number), whose answer names no module.
        FileCase{"Protocol20WithoutMasters",
                 {"--nodes", "0,5,63", "--interm-id", "280"},
                 "1000KBAUD,0,PCI,0|0,11BIT,280,0,3F",
                 kLine1 + kNoModules}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// A first-kind radio controller answering address 0x806 with 123 and 5; the
// second kind's phase finds nothing and says so.
TEST_F(ScanRoad, RadioControllersWhenTheRadioLibrariesAreInstalled) {
    std::ofstream(root_ / "DEVICE" / "nysk500.so") << "";
    std::ofstream(root_ / "DEVICE" / "NYSK530.dll") << "";
    Start({"--nodes", "M3", "--silent", "3", "--radio", "R5", "--radio-mem", "R5:806=057B"}, kProtocol10);
    const fs::path file = road_.Log("scan.dat");
    auto seen = Scan(file);
    EXPECT_EQ(Text(file), std::string("   Scanning Slot : 0 with Parameter : SCANPARAM\n") + kNoModules +
                              "[R5]\n   NYSK500\n   Version : 1.23-005\n" +
                              "   \n\n\n\n   Keine NYSK530.DLL Controller gefunden!\n\n\n");
    bool radio = false;
    for (const auto& s : seen) radio |= Stage(s.progress) == 3;
    EXPECT_TRUE(radio);
}

// The progress texts follow the scan's sequence; the slot's points are not
// served while the scan runs and are served again after it.
TEST_F(ScanRoad, ProgressInSequenceAndThePointsRestDuringTheScan) {
    Start({"--nodes", "0,5", "--param", "5:0x05:3=500"}, kProtocol10);
    uint32_t h = Point("M5");
    ASSERT_TRUE(WaitFor([&] { return ReadCount(h, 500) > 0; }, 20s)) << road_.Server().Err();

    const fs::path file = road_.Log("scan.dat");
    auto seen = Scan(file, h, 500);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().progress, "End of Scan");
    int stage = 0, found = 0;
    for (const auto& s : seen) {
        int now = Stage(s.progress);
        if (s.progress.empty()) continue; // before the scan thread's first text
        EXPECT_GE(now, stage) << s.progress;
        stage = std::max(stage, now);
        if (now == 2) {
            int n = atoi(s.progress.substr(s.progress.find("Modul:") + 6).c_str());
            EXPECT_GE(n, found) << s.progress;
            found = n;
        }
    }
    EXPECT_EQ(found, 2);
    // No read starts while the scan runs: from its start to its end the
    // point's count grows by one at most, the cycle that was on its way when
    // the scan began (that one lands when its thread gets the processor).
    const int32_t atStart = seen.front().count;
    int samples = 0;
    for (const auto& s : seen) {
        EXPECT_LE(s.count, atStart + 1) << s.progress;
        samples += Stage(s.progress) == 2;
    }
    EXPECT_GT(samples, 1);
    EXPECT_EQ(Text(file), "   Scanning Slot : 0 with Parameter : SCANPARAM\n" + PlainSection(0) + PlainSection(5));
    int32_t after = ReadCount(h, 500);
    EXPECT_TRUE(WaitFor([&] { return ReadCount(h, 500) > after; }, 20s));
    EXPECT_EQ(Tellmar_ClearDataPoint(h), 1);
}

// A scan of CAN_0 while another client sets up slot names that would share
// its context: each is refused (a name this driver does not serve, NONE while
// CAN_0 holds the context) or gets a context of its own (COM_1, whose port
// cannot be opened). The scan runs to its end and CAN_0's counter goes on.
TEST_F(ScanRoad, AScanRunsOnWhileAnotherClientSetsUpAliasingSlotNames) {
    ASSERT_FALSE(road_.ConfigureComPort(1, "no-such-line").empty());
    Start({"--nodes", "0,3,5", "--count", "3:5:3"}, kProtocol10);
    const uint32_t h = Point("M3");
    int32_t value = 0, count = 0;
    uint32_t stamp = 0;
    auto read = [&] { return Tellmar_ReadDataPointTimestamp(h, &value, &stamp, &count) == 1; };
    ASSERT_TRUE(WaitFor(read, 60s)) << Tellmar_GetLastError() << road_.Server().Err();
    const fs::path file = road_.Log("scan.dat");
    ASSERT_EQ(Tellmar_StartScan(kDriver, kSlot, file.c_str(), "SCANPARAM"), 1) << Tellmar_GetLastError();

    tellmar::testing::RawClient other(road_.Runtime().Socket());
    ASSERT_NE(other.Login(), 0u);
    for (const char* alias : {"NONE", "COM_1", "TAPI", "CAN_7", "can_0x"}) {
        tellmar::testing::PutSlot(other.Block(), kDriver, alias);
        other.Block().Put(tellmar::blk::SetDriverParameter::Parameter, "250KBAUD,0,PCI,0|1,11BIT,200,240,64");
        EXPECT_EQ(other.Op(tellmar::REQUEST_SET_DRIVER_PARAMETER), std::optional<int32_t>(0)) << alias;
        EXPECT_EQ(other.Block().Error(), tellmar::ERR_SLOT_INIT) << alias;
    }
    ASSERT_TRUE(WaitFor([&] { return Progress() == "End of Scan"; }, 60s)) << Progress() << road_.Server().Err();
    EXPECT_EQ(Text(file), "   Scanning Slot : 0 with Parameter : SCANPARAM\n" + PlainSection(0) + PlainSection(3) +
                              PlainSection(5));
    EXPECT_EQ(Tellmar_EscapeScan(), 1);
    // The counter is read again: a value of its own line, moving on.
    ASSERT_TRUE(read());
    const int32_t before = value;
    EXPECT_TRUE(WaitFor([&] { return read() && value > before + 2; }, 60s)) << value << road_.Server().Err();
    EXPECT_TRUE(road_.Server().Running());
}

// A set-up of the slot refused while its scan runs, then the scan's end and a
// set-up that works: the first read after it does not hand the counter's
// value from before as fresh (it is either the old value with warning 42 or
// one the slot fetched since).
TEST_F(ScanRoad, TheFirstReadAfterASetUpDoesNotHandAnOldValueAsFresh) {
    Start({"--nodes", "0,3", "--count", "3:5:3"}, kProtocol10);
    const uint32_t h = Point("M3");
    int32_t value = 0;
    auto fresh = [&] { return Tellmar_ReadDataPoint(h, &value) == 1 && Tellmar_GetLastError() == 0; };
    ASSERT_TRUE(WaitFor(fresh, 60s)) << Tellmar_GetLastError() << road_.Server().Err();
    const fs::path file = road_.Log("scan.dat");
    ASSERT_EQ(Tellmar_StartScan(kDriver, kSlot, file.c_str(), "SCANPARAM"), 1) << Tellmar_GetLastError();
    EXPECT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kProtocol10), 0);
    EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_SLOT_INIT);
    ASSERT_EQ(Tellmar_ReadDataPoint(h, &value), 1);
    EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_READ_REALTIME) << "read as fresh while the slot is not set up";
    const int32_t old = value;
    ASSERT_TRUE(WaitFor([&] { return Progress() == "End of Scan"; }, 60s)) << Progress() << road_.Server().Err();
    EXPECT_EQ(Tellmar_EscapeScan(), 1);

    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kProtocol10), 1) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_ReadDataPoint(h, &value), 1);
    const uint16_t error = Tellmar_GetLastError();
    EXPECT_TRUE(error == tellmar::ERR_READ_REALTIME || (error == 0 && value != old))
        << "error " << error << ", value " << value << ", before the set-up " << old;
    // The slot reads the counter again: fresh values follow.
    EXPECT_TRUE(WaitFor([&] { return fresh() && value != old; }, 60s)) << value << road_.Server().Err();
}

// A second start while a scan runs is refused; an escape during the module
// phase closes the file before any section; a scan file that is a symbolic link
// is refused and its target kept.
TEST_F(ScanRoad, SecondStartEscapeAndALinkedFile) {
    // 999 numbers to ask: the module phase lasts long enough to be met.
    Start({"--nodes", "0,5"}, "1000KBAUD,0,PCI,0|1,11BIT,200,240,999");
    const fs::path file = road_.Log("scan.dat");
    ASSERT_EQ(Tellmar_StartScan(kDriver, kSlot, file.c_str(), "SCANPARAM"), 1) << Tellmar_GetLastError();
    EXPECT_EQ(Tellmar_StartScan(kDriver, kSlot, file.c_str(), "SCANPARAM"), 0);
    ASSERT_TRUE(WaitFor([] { return Progress().find("Modul: suchen...") != std::string::npos; }, 20s)) << Progress();
    EXPECT_EQ(Tellmar_EscapeScan(), 1);
    // The file is closed without a module's section (nothing was written in the phase).
    EXPECT_TRUE(WaitFor([&] { return Text(file) == kLine1 + kNoModules; }, 20s)) << Text(file);

    const fs::path target = road_.Log("target"), link = road_.Log("link.dat");
    std::ofstream(target) << "keep";
    fs::create_symlink(target, link);
    ASSERT_TRUE(WaitFor([&] { return Tellmar_StartScan(kDriver, kSlot, link.c_str(), "SCANPARAM") == 1; }, 20s))
        << Tellmar_GetLastError();
    EXPECT_TRUE(WaitFor([] { return Progress() == "Fehler beim Öffnen der SCAN Datei!"; }, 20s)) << Progress();
    EXPECT_EQ(Text(target), "keep");
}

} // namespace
