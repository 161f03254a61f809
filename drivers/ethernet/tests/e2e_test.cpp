// The whole road with real processes: a client through libtellmar.so, the
// server program tellmar with ethernet.so, and devsim's Ethernet modules on
// 127.0.0.2 (N3) and 127.0.0.3 (N4).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::WaitFor;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "ETHERNET";
constexpr const char* kSlot = "<100007F>";
constexpr uint16_t kReadWrite = 3;
constexpr uint16_t kStateOk = 1, kStateError = 2;
constexpr auto kCap = 60s;

uint16_t Port() { return uint16_t(21000 + (getpid() * 11) % 30000); }

class EthernetRoad : public ::testing::Test {
protected:
    // The driver's port setting (0: none, the driver's default).
    virtual uint16_t PortSetting() const { return Port(); }

    void SetUp() override {
        ASSERT_TRUE(road_.Configure(TANDRIX_TEST_STAGE_DIR));
        ASSERT_TRUE(road_.ConfigureEthernet(PortSetting()));
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }

    void StartSimulator(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--module", "127.0.0.2:N3",           "--module", "127.0.0.3:N4",
                                         "--param",  "3:1:1=0x40200000",       "--param",  "4:1:2=1234",
                                         "--memory", "3:0x80094=48616C6C6F00", "--memory", "3:0x40124=2A000000"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(road_.StartUdpSimulator(std::move(args))) << road_.Simulator().Err();
    }

    void StartServer() {
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "127.0.0.1"), 1) << Tellmar_GetLastError() << "\n"
                                                                              << road_.Server().Err();
    }

    uint32_t Register(const char* node, const char* para, const char* address, uint32_t type, int32_t count = 1) {
        const DATABUFFER4 zero{};
        uint32_t h = Tellmar_RegisterDataPoint(kDriver, kSlot, "wrex_QZ1", node, para, address, kReadWrite, zero, zero,
                                               zero, zero, type, count);
        EXPECT_NE(h, 0u) << address << ": " << Tellmar_GetLastError();
        if (!h) return 0;
        EXPECT_EQ(Tellmar_SetPollTime(h, 100), 1);
        EXPECT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();
        return h;
    }

    // Waits until the point holds the bytes of `want` after a read later than `afterCount`.
    static bool WaitForBytes(uint32_t h, const void* want, size_t n, int32_t afterCount = 0) {
        return WaitFor(
            [&] {
                char value[64] = {};
                uint32_t stamp = 0;
                int32_t count = 0;
                int r = Tellmar_ReadDataPointTimestamp(h, value, &stamp, &count);
                return r == 1 && count > afterCount && memcmp(value, want, n) == 0;
            },
            kCap);
    }
    static int32_t ReadCount(uint32_t h) {
        char value[64] = {};
        uint32_t stamp = 0;
        int32_t count = 0;
        Tellmar_ReadDataPointTimestamp(h, value, &stamp, &count);
        return count;
    }
    static uint16_t State(const char* node) { return Tellmar_DeviceState(kDriver, kSlot, node); }

    tellmar::testing::DeviceRoad road_{kBin};
};

// The driver's default port 5000: the one test of the tree that binds it (the
// test runs under a resource lock).
class EthernetRoadDefaultPort : public EthernetRoad {
protected:
    uint16_t PortSetting() const override { return 0; }
};

TEST_F(EthernetRoad, ReadWriteAndDeviceStateThroughServerDriverAndSimulator) {
    StartSimulator();
    StartServer();
    uint32_t kp = Register("N3", "map.map;proj;127.0.0.2", "0|Kp Proportional    |01", 128);
    uint32_t task = Register("N3", "map.map;proj;127.0.0.2", "6|nTaskDuration      |03", 64);
    uint32_t text = Register("N3", "map.map;proj;127.0.0.2", "0|EE Text            |03", 256, 20);
    uint32_t other = Register("N4", "map.map;proj;127.0.0.3", "0|Kp Proportional    |02", 128);
    ASSERT_TRUE(kp && task && text && other);

    const uint32_t kpBits = 0x40200000, taskValue = 42, otherValue = 1234;
    EXPECT_TRUE(WaitForBytes(kp, &kpBits, 4)) << road_.Server().Err() << road_.Simulator().Err();
    EXPECT_TRUE(WaitForBytes(task, &taskValue, 4));
    EXPECT_TRUE(WaitForBytes(text, "Hallo", 6));
    EXPECT_TRUE(WaitForBytes(other, &otherValue, 4));
    EXPECT_EQ(State("N3"), kStateOk);
    EXPECT_EQ(State("N4"), kStateOk);

    // New values go down and are read back from the modules.
    const uint32_t newKp = 0x41200000, newTask = 4711;
    ASSERT_EQ(Tellmar_WriteDataPoint(kp, &newKp), 1) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_WriteDataPoint(task, &newTask), 1) << Tellmar_GetLastError();
    EXPECT_TRUE(
        WaitFor([&] { return Tellmar_ModeWriteDataPoint(kp) == 2 && Tellmar_ModeWriteDataPoint(task) == 2; }, kCap));
    EXPECT_TRUE(WaitForBytes(kp, &newKp, 4, ReadCount(kp)));
    EXPECT_TRUE(WaitForBytes(task, &newTask, 4, ReadCount(task)));

    // The simulator stops: both devices go into error mode; a new one brings them back.
    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    EXPECT_TRUE(WaitFor([&] { return State("N3") == kStateError && State("N4") == kStateError; }, kCap));
    StartSimulator();
    EXPECT_TRUE(WaitFor([&] { return State("N3") == kStateOk && State("N4") == kStateOk; }, kCap))
        << road_.Server().Err();
    EXPECT_TRUE(WaitForBytes(kp, &kpBits, 4, ReadCount(kp)));
}

// A direct point of 2^31-1 longs: its units pass index 0xFF of the
// parameter, so no telegram carries it and the server refuses it with error
// 19; a point of the next code (0x15/0) reads its 500, and the server stays up.
TEST_F(EthernetRoad, ADirectPointOfAHugeCountIsRefusedAndTouchesNoOtherParameter) {
    StartSimulator({"--param", "3:0x15:0=500"});
    StartServer();
    const DATABUFFER4 zero{};
    constexpr uint32_t kLong = 32;
    auto registered = [&](uint32_t address, int32_t count) {
        return Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "N3", "map.map;proj;127.0.0.2", 0, address,
                                               kReadWrite, 255, 255, zero, zero, zero, zero, kLong, kLong, count, zero);
    };
    EXPECT_EQ(registered(0x010000, 0x7FFFFFFF), 0u);
    EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_DATAPOINT_UNKNOWN);
    const uint32_t beyond = registered(0x150000, 1);
    ASSERT_NE(beyond, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(beyond, 100), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(beyond, 1), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(road_.Server().Running()) << road_.Server().Err();
    const uint32_t fiveHundred = 500;
    EXPECT_TRUE(WaitForBytes(beyond, &fiveHundred, 4, ReadCount(beyond)));
    EXPECT_TRUE(road_.Server().Running()) << road_.Server().Err();
    EXPECT_EQ(road_.Server().Err().find("runtime error"), std::string::npos) << road_.Server().Err();
    EXPECT_EQ(road_.Server().Err().find("Sanitizer"), std::string::npos) << road_.Server().Err();
}

std::string Progress() {
    char text[256] = {};
    Tellmar_ProgressScan(text, sizeof text);
    return text;
}

TEST_F(EthernetRoad, OtherPcDigitsAndThirdAddressesAreIgnoredAndScansFindModulesAndStopOnEscape) {
    StartSimulator({"--field", "127.0.0.3:4=wrex_R6 T", "--wrong-pc", "127.0.0.3"});
    StartServer();
    uint32_t kp = Register("N3", "map.map;proj;127.0.0.2", "0|Kp Proportional    |01", 128);
    uint32_t other = Register("N4", "map.map;proj;127.0.0.3", "0|Kp Proportional    |02", 128);
    ASSERT_TRUE(kp && other);
    const uint32_t kpBits = 0x40200000;
    ASSERT_TRUE(WaitForBytes(kp, &kpBits, 4)) << road_.Server().Err() << road_.Simulator().Err();
    // N4 answers its module information with another PC's digits: never taken.
    ASSERT_TRUE(WaitForBytes(kp, &kpBits, 4, ReadCount(kp) + 5));
    EXPECT_EQ(ReadCount(other), 0);
    EXPECT_NE(State("N4"), kStateOk);

    // A third address answers for N3 with another value while the point is read: never taken.
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.9", &at.sin_addr);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        sockaddr_in driver{};
        driver.sin_family = AF_INET;
        driver.sin_port = htons(road_.UdpPort());
        inet_pton(AF_INET, "127.0.0.1", &driver.sin_addr);
        // "D=N003", one telegram: the answer to a read of direct value 1/1 with 20.0f.
        const uint8_t forged[] = {'D', '=', 'N', '0', '0', '3', 1, 0, 0, 0x20, 0x01, 0x81, 0x00, 0x00, 0xA0, 0x41};
        const int32_t from = ReadCount(kp);
        bool taken = false;
        WaitFor(
            [&] {
                sendto(fd, forged, sizeof forged, 0, reinterpret_cast<const sockaddr*>(&driver), sizeof driver);
                char value[64] = {};
                uint32_t stamp = 0;
                int32_t count = 0;
                Tellmar_ReadDataPointTimestamp(kp, value, &stamp, &count);
                taken = taken || memcmp(value, forged + 12, 4) == 0;
                return count > from + 10;
            },
            kCap);
        close(fd);
        EXPECT_FALSE(taken);
        EXPECT_TRUE(WaitForBytes(kp, &kpBits, 4, ReadCount(kp)));
    }

    // The scan finds both modules, the terminal in its own form, and ends after round 2.
    const fs::path file = road_.Runtime().Dir() / "scan.dat";
    ASSERT_EQ(Tellmar_StartScan(kDriver, kSlot, file.c_str(), "127.0.0.1"), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitFor([] { return Progress() == "End of Scan"; }, kCap)) << Progress();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("   Scanning Slot : 0 with Parameter : 127.0.0.1\n", 0), 0u) << text.str();
    EXPECT_NE(text.str().find("[N003]\n   MODUL\n   wrex-QZ1\n   FW2.00-10,FWB00080000\n"), std::string::npos);
    EXPECT_NE(text.str().find("[N004]\n   MODUL\n   wrex_R6 T\n   FW2.00-10\n   FWB00080000,FV0001\n"
                              "   UWB00040000,IP=127.0.0.3\n   F9\n"),
              std::string::npos)
        << text.str();

    EXPECT_EQ(Tellmar_EscapeScan(), 1); // the client ends its scan

    // Without modules: 10 rounds, then the nothing-found text. N4's module
    // information is asked for every cycle: its point goes first, and a few
    // cycles pass, so that no answer of it is still on its way to that scan.
    ASSERT_EQ(Tellmar_ClearDataPoint(other), 1);
    ASSERT_TRUE(WaitForBytes(kp, &kpBits, 4, ReadCount(kp) + 3));
    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0));
    ASSERT_EQ(Tellmar_StartScan(kDriver, kSlot, file.c_str(), "p"), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitFor([] { return Progress() == "End of Scan"; }, kCap)) << Progress();
    EXPECT_EQ(Tellmar_EscapeScan(), 1);
    std::ifstream again(file);
    std::stringstream empty;
    empty << again.rdbuf();
    EXPECT_EQ(empty.str(), "   Scanning Slot : 0 with Parameter : p\n   \n\n\n   Keine Ethernet Module gefunden\n\n\n");

    // An escape during a round ends the scan at once.
    ASSERT_EQ(Tellmar_StartScan(kDriver, kSlot, file.c_str(), "p"), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitFor([] { return Progress() == "Start des Scans"; }, kCap)) << Progress();
    EXPECT_EQ(Tellmar_EscapeScan(), 1);
    EXPECT_EQ(Tellmar_StartScan(kDriver, kSlot, file.c_str(), "p"), 1) << Tellmar_GetLastError();
    EXPECT_EQ(Tellmar_EscapeScan(), 1);
}

TEST_F(EthernetRoadDefaultPort, ReadsAndWritesOverPort5000) {
    StartSimulator();
    StartServer();
    uint32_t task = Register("N3", "map.map;proj;127.0.0.2", "6|nTaskDuration      |03", 64);
    ASSERT_TRUE(task);
    const uint32_t taskValue = 42, newTask = 4711;
    EXPECT_TRUE(WaitForBytes(task, &taskValue, 4)) << road_.Server().Err() << road_.Simulator().Err();
    ASSERT_EQ(Tellmar_WriteDataPoint(task, &newTask), 1) << Tellmar_GetLastError();
    EXPECT_TRUE(WaitForBytes(task, &newTask, 4, ReadCount(task)));
}

} // namespace
