// Modules on a serial line with real processes: a client through
// libtellmar.so, tellmar with rs232.so on slot COM_1, and devsim serving a
// pseudo-terminal that the ComPorts setting names; and the slot without line.
// With the fake modem: client programs take turns on COM ports and the modem.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <platform/msgbox.h>
#include <platform/named_objects.h>
#include <platform/profile.h>
#include <platform/settings.h>
#include <tellmar/driver_api.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "RS232";
constexpr uint8_t kDirect = 0, kCVariable = 1, kBroadcast = 128; // address modes
constexpr uint32_t kService5Index3 = 0x050003;
constexpr uint32_t kUshort = 16, kLong = 32;
constexpr uint16_t kReadWrite = 1 | 2, kWriteOnly = 2;
constexpr uint16_t kWritePending = 1, kWriteDone = 2; // write states
constexpr uint16_t kStateOk = 1, kStateError = 2;
constexpr auto kCap = 240s; // only a hang reaches it, also on a machine under five times its cores of load

using tellmar::testing::PointCount;
using tellmar::testing::UnlessSlotBusy;
using tellmar::testing::WaitFor;
using tellmar::testing::WaitForPoint;

class Rs232Road : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road_.Configure());
        line_ = road_.ConfigureComPort(1, "ttyM3");
        ASSERT_FALSE(line_.empty());
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    const fs::path& Line() const { return line_; }

    // Module 3 on the line: parameter 5/3 holds 500, memory at 0x1000 holds 1234.
    void StartSimulator() {
        ASSERT_TRUE(road_.StartSimulatorOnLine(Line(), {"--nodes", "M3", "--param", "3:0x05:3=500", "--mem",
                                                        "3:1000=D2040000", "--ident", "3:0x15,126,120,0"}))
            << road_.Simulator().Err();
    }
    static uint32_t Register(const char* slot, const char* node, uint8_t mode, uint32_t address,
                             uint32_t type = kLong) {
        const DATABUFFER4 zero{};
        uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, slot, "wrex_QZ1", node, "", mode, address, kReadWrite,
                                                     255, 255, zero, zero, zero, zero, type, type, 1, zero);
        // The slot may be busy with its cycle: asked again, or the point would be read once.
        if (h != 0 && (!UnlessSlotBusy([&] { return Tellmar_SetPollTime(h, 100); }) ||
                       !UnlessSlotBusy([&] { return Tellmar_ActivateDataPoint(h, 1); })))
            return 0;
        return h;
    }
    static bool WriteAndReadBack(uint32_t h, int32_t value) {
        if (!UnlessSlotBusy([&] { return Tellmar_WriteDataPoint(h, &value); })) return false;
        if (!WaitFor([&] { return Tellmar_ModeWriteDataPoint(h) == 2; }, kCap)) return false;
        return WaitForPoint(h, value, PointCount(h));
    }

    tellmar::testing::DeviceRoad road_{kBin};
    fs::path line_;
};

TEST_F(Rs232Road, AModuleOnADirectLineIsReadAndWrittenAndComesBackAfterTheLineWasGone) {
    StartSimulator();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1)
        << Tellmar_GetLastError();

    uint32_t h = Register("COM_1", "M3", kDirect, kService5Index3);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitForPoint(h, 500)) << road_.Server().Err() << road_.Simulator().Err();
    EXPECT_TRUE(WriteAndReadBack(h, 4321)) << road_.Server().Err();
    uint32_t v = Register("COM_1", "M3", kCVariable, 0x1000);
    ASSERT_NE(v, 0u) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitForPoint(v, 1234)) << road_.Server().Err();

    // The simulator stops: the device goes into error mode; a new one on the same name brings it back.
    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    ASSERT_TRUE(WaitFor([&] { return Tellmar_DeviceState(kDriver, "COM_1", "M3") == kStateError; }, kCap));
    StartSimulator();
    ASSERT_TRUE(WaitFor([&] { return Tellmar_DeviceState(kDriver, "COM_1", "M3") == kStateOk; }, kCap))
        << road_.Server().Err();
    EXPECT_TRUE(WaitForPoint(h, 500, PointCount(h)));
}

TEST_F(Rs232Road, TheSlotWithoutLineAnswersFromTheSimulatedModule) {
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "NONE", ""), 1) << Tellmar_GetLastError();
    uint32_t h = Register("NONE", "M3", kDirect, kService5Index3);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    EXPECT_TRUE(WriteAndReadBack(h, 1234)) << road_.Server().Err();
    // A slot name the driver does not serve is refused.
    EXPECT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_5", "9600Baud,8Bits,1Bits,keine,0|0|M0"), 0);
}

// Two modules behind a routing gateway, each reached by its own number.
TEST_F(Rs232Road, ModulesBehindARoutingGatewayAreReadAndWritten) {
    ASSERT_TRUE(road_.StartSimulatorOnLine(
        Line(), {"--gateway", "--nodes", "M5,M7", "--param", "5:0x05:3=500", "--param", "7:0x05:3=700"}))
        << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_1", "38400Baud,8Bits,1Bits,keine,1|0|M63"), 1)
        << Tellmar_GetLastError();
    uint32_t m5 = Register("COM_1", "M5", kDirect, kService5Index3);
    uint32_t m7 = Register("COM_1", "M7", kDirect, kService5Index3);
    ASSERT_NE(m5, 0u) << Tellmar_GetLastError();
    ASSERT_NE(m7, 0u) << Tellmar_GetLastError();
    EXPECT_TRUE(WaitForPoint(m5, 500)) << road_.Server().Err() << road_.Simulator().Err();
    EXPECT_TRUE(WaitForPoint(m7, 700)) << road_.Server().Err();
    EXPECT_TRUE(WriteAndReadBack(m7, 4321));
    const int32_t count = PointCount(m5);
    EXPECT_TRUE(WaitForPoint(m5, 500, count))
        << "M5 keeps its own value; read " << count << " times before, now "
        << ::testing::PrintToString(tellmar::testing::ReadPoint(m5)) << ", device state "
        << Tellmar_DeviceState(kDriver, "COM_1", "M5") << "\n"
        << road_.Server().Err() << road_.Simulator().Err();
}

// A regulator behind the radio gateway: "R" points read and written in address
// modes 0 (one telegram) and 1 (pieces of four bytes), a "B" point written in mode 128.
TEST_F(Rs232Road, ARadioRegulatorsRegistersAreReadAndWrittenThroughTheGateway) {
    ASSERT_TRUE(road_.StartSimulatorOnLine(Line(), {"--radio-gateway", "R3"})) << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1)
        << Tellmar_GetLastError();
    // The device number register, as devsim keeps it: 1003 in d6 (high) and d7.
    uint32_t number = Register("COM_1", "R3", kDirect, 0x0075, kUshort);
    ASSERT_NE(number, 0u) << Tellmar_GetLastError();
    EXPECT_TRUE(WaitForPoint(number, [](int32_t v) { return (v & 0xFFFF) == 0xEB03; }))
        << road_.Server().Err() << road_.Simulator().Err();

    uint32_t single = Register("COM_1", "R3", kDirect, 0x0100, kLong);
    EXPECT_TRUE(WaitForPoint(single, 0));
    EXPECT_TRUE(WriteAndReadBack(single, 0x11223344));
    uint32_t block = Register("COM_1", "R3", kCVariable, 0x0300, kLong);
    EXPECT_TRUE(WaitForPoint(block, 0));
    EXPECT_TRUE(WriteAndReadBack(block, 0x55667788));
    // "B" devices are only written; the register comes back through the "R" point.
    uint32_t broadcast = Register("COM_1", "B3", kBroadcast, 0x0100, kLong);
    ASSERT_NE(broadcast, 0u) << Tellmar_GetLastError();
    int32_t value = 0x0A0B0C0D;
    ASSERT_EQ(Tellmar_WriteDataPoint(broadcast, &value), 1);
    EXPECT_TRUE(WaitFor([&] { return Tellmar_ModeWriteDataPoint(broadcast) == 2; }, kCap));
    EXPECT_TRUE(WaitForPoint(single, value, PointCount(single)));
}

// A regulator's point of 2^31-1 longs: the server cuts its buffer to 20480
// bytes, which the gateway's 13 address bits cannot name whole from address
// 0, so no telegram carries it (its pieces past 8 KB once went to the
// registers from address 0 on, and such a block held COM_1 for minutes). It
// is refused at its registration; the regulator's other points are read and
// written, and the server stays up.
TEST_F(Rs232Road, ARadioPointOfAHugeCountIsRefusedAndLeavesTheLineToTheOthers) {
    ASSERT_TRUE(road_.StartSimulatorOnLine(Line(), {"--radio-gateway", "R3"})) << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_1", "115200Baud,8Bits,1Bits,keine,0|0|M0"), 1)
        << Tellmar_GetLastError();
    const DATABUFFER4 zero{};
    const uint32_t h =
        Tellmar_RegisterDataPointDirect(kDriver, "COM_1", "wrex_QZ1", "R3", "", kCVariable, 0, kReadWrite, 255, 255,
                                        zero, zero, zero, zero, kLong, kLong, 0x7FFFFFFF, zero);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_DATAPOINT_UNKNOWN);
    const uint32_t other = Register("COM_1", "R3", kCVariable, 0x0300, kLong);
    ASSERT_NE(other, 0u) << Tellmar_GetLastError();
    EXPECT_TRUE(WriteAndReadBack(other, 0x55667788)) << road_.Server().Err() << road_.Simulator().Err();
    ASSERT_TRUE(road_.Server().Running()) << road_.Server().Err();
    EXPECT_EQ(road_.Server().Err().find("runtime error"), std::string::npos) << road_.Server().Err();
    EXPECT_EQ(road_.Server().Err().find("Sanitizer"), std::string::npos) << road_.Server().Err();
}

// A "B" device is only written: writes that fail while the gateway is gone put
// it into error mode, its restart entry brings it back, and its writes flow again.
TEST_F(Rs232Road, ABroadcastRadioDeviceLeavesErrorModeAndItsWritesFlowAgain) {
    auto start = [&] { return road_.StartSimulatorOnLine(Line(), {"--radio-gateway", "R3"}); };
    ASSERT_TRUE(start()) << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1)
        << Tellmar_GetLastError();
    // Written only: a read of a "B" device is never answered.
    const DATABUFFER4 zero{};
    uint32_t broadcast =
        Tellmar_RegisterDataPointDirect(kDriver, "COM_1", "wrex_QZ1", "B3", "", kBroadcast, 0x0100, kWriteOnly, 255,
                                        255, zero, zero, zero, zero, kLong, kLong, 1, zero);
    ASSERT_NE(broadcast, 0u) << Tellmar_GetLastError();
    uint32_t single = Register("COM_1", "R3", kDirect, 0x0100, kLong);
    ASSERT_NE(single, 0u) << Tellmar_GetLastError();
    auto written = [&](int32_t value) {
        if (!UnlessSlotBusy([&] { return Tellmar_WriteDataPoint(broadcast, &value); })) return false;
        return WaitFor([&] { return Tellmar_ModeWriteDataPoint(broadcast) != kWritePending; }, kCap) &&
               Tellmar_ModeWriteDataPoint(broadcast) == kWriteDone && WaitForPoint(single, value, PointCount(single));
    };
    EXPECT_TRUE(written(0x01020304)) << road_.Server().Err() << road_.Simulator().Err();

    // Gateway gone: every write fails until the device is in error mode.
    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    ASSERT_TRUE(WaitFor(
        [&] {
            if (Tellmar_DeviceState(kDriver, "COM_1", "B3") == kStateError) return true;
            if (Tellmar_ModeWriteDataPoint(broadcast) != kWritePending) {
                const int32_t value = 0x0BAD;
                Tellmar_WriteDataPoint(broadcast, &value);
            }
            return false;
        },
        kCap))
        << road_.Server().Err();

    ASSERT_TRUE(start()) << road_.Simulator().Err();
    ASSERT_TRUE(WaitFor([&] { return Tellmar_DeviceState(kDriver, "COM_1", "B3") == kStateOk; }, kCap))
        << road_.Server().Err() << road_.Simulator().Err();
    ASSERT_TRUE(WaitForPoint(single, 0, PointCount(single))) << "the new regulator read through the line again";
    EXPECT_TRUE(written(0x05060708)) << road_.Server().Err() << road_.Simulator().Err();
}

// A radio device of the second kind on the line beside module 3: its "E" point
// goes in protocol-3.0 frames with module number 0, read, written, and after
// the line was gone brought back by its restart entry (a read of 0xA006).
TEST_F(Rs232Road, ARadioDeviceOfTheSecondKindIsReadAndWrittenAndComesBackAfterTheLineWasGone) {
    auto start = [&] {
        return road_.StartSimulatorOnLine(Line(), {"--nodes", "M3", "--param", "3:0x05:3=500", "--radio", "E5",
                                                   "--radio-mem", "E5:2000=12345678", "--radio-line", "E5"});
    };
    ASSERT_TRUE(start()) << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1)
        << Tellmar_GetLastError();

    uint32_t e = Register("COM_1", "E5", kDirect, 0x2000, kLong);
    ASSERT_NE(e, 0u) << Tellmar_GetLastError();
    uint32_t m = Register("COM_1", "M3", kDirect, kService5Index3);
    ASSERT_NE(m, 0u) << Tellmar_GetLastError();
    // The device's bytes in memory order.
    EXPECT_TRUE(WaitForPoint(e, 0x78563412)) << road_.Server().Err() << road_.Simulator().Err();
    EXPECT_TRUE(WaitForPoint(m, 500)) << road_.Server().Err();
    EXPECT_TRUE(WriteAndReadBack(e, 0x0A0B0C0D)) << road_.Server().Err() << road_.Simulator().Err();

    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    ASSERT_TRUE(WaitFor([&] { return Tellmar_DeviceState(kDriver, "COM_1", "E5") == kStateError; }, kCap));
    ASSERT_TRUE(start()) << road_.Simulator().Err();
    ASSERT_TRUE(WaitFor([&] { return Tellmar_DeviceState(kDriver, "COM_1", "E5") == kStateOk; }, kCap))
        << road_.Server().Err() << road_.Simulator().Err();
    EXPECT_TRUE(WaitForPoint(e, 0x78563412, PointCount(e))) << "the new device's memory";
}

// The scan of a routed line through the client: every module behind the gateway gets its section.
// The client escapes the loop once it is past M7 (the in-process scan tests ask all 64 numbers).
TEST_F(Rs232Road, TheScanOfARoutedLineFindsTheModulesBehindTheGateway) {
    ASSERT_TRUE(road_.StartSimulatorOnLine(Line(), {"--gateway", "--nodes", "M5,M7"})) << road_.Simulator().Err();
    // Twice: a module's answer time (200 ms) stays below the escape's wait for
    // the scan's end (3000 ms of the tests' clock, 750 ms).
    road_.WaitLongerForAnswers(2);
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_1", "38400Baud,8Bits,1Bits,keine,1|0|M63"), 1)
        << Tellmar_GetLastError();
    const fs::path file = road_.Log("scan.dat");
    ASSERT_EQ(Tellmar_StartScan(kDriver, "COM_1", file.c_str(), "SCANPARAM"), 1) << Tellmar_GetLastError();
    std::string progress;
    ASSERT_TRUE(WaitFor(
        [&] {
            char b[129] = {};
            Tellmar_ProgressScan(b, 128);
            progress = b;
            const char* at = strstr(b, "Suche: M");
            return at && atoi(at + 8) >= 8;
        },
        kCap))
        << progress << road_.Server().Err();
    EXPECT_NE(progress.find(", 2 gefunden"), std::string::npos) << progress;
    // The escape returns once the scan has closed its file.
    ASSERT_EQ(Tellmar_EscapeScan(), 1);
    // The names come from the staged tree's hardware table (processor type 5, device 120).
    auto section = [](int n) {
        return "[M" + std::to_string(n) +
               "]\n   CAN_KRAX\n   Regler\n   FW-Version : 1.26\n   UW-Version : not loaded\n   C-Compiler\n"
               "   Grafik\n   Simulator\n   Ressource: \n";
    };
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "   Scanning Slot : 0 with Parameter : SCANPARAM\n" + section(5) + section(7));
}

// One path at a time in the server process: COM ports, each held by one client program, or the
// modem for every client that asks for it. No call is dialled (the server has no GUI here).
TEST_F(Rs232Road, ClientProgramsTakeTurnsOnTheComPortsAndTheModem) {
    using tellmar::testing::ChildProcess;
    const fs::path modemLink = road_.Runtime().Dir() / "modem";
    auto& store = tdx::SettingsStore::Instance();
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Telephony\\Lines\\0",
                            tdx::RegValue::String("Device", modemLink.string())));
    tdx::WritePrivateProfileString("Modem Settings für RS232.DLL", "Modem Line ID", "-1",
                                   TANDRIX_TEST_STAGE_DIR "/DRIVER/RS232.set");
    ChildProcess modem({kBin + "fakemodem", "--link", modemLink.string()}, fs::path(), road_.Log("fakemodem.err"));
    ASSERT_TRUE(WaitFor([&] { return fs::is_symlink(modemLink) || !modem.Running(); })) << modem.Err();
    StartSimulator();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();

    constexpr const char* kTapi = ",0|0|M0|500";
    constexpr const char* kCom = "38400Baud,8Bits,1Bits,keine,0|0|M0";
    // A client program: sets up `slot`, then reads module 3 until it is stopped.
    auto client = [&](const char* slot, const char* parameter, const std::string& name) {
        const fs::path base = road_.Runtime().Dir() / name;
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{kBin + "tellmar_read", kDriver, slot, parameter, "wrex_QZ1", "M3", "",
                                     "direct:0:0x050003", "-n", "0", "-t", "50", "-p", "100"},
            base.string() + ".out", base.string() + ".err");
    };
    auto serverSaid = [&](const char* text) {
        return WaitFor([&] { return road_.Server().Err().find(text) != std::string::npos; });
    };
    auto modemServer = [] { return tdx::NamedMutex::IsHeld("Modem Server"); };

    // This client stays logged in throughout: the server ends with the logout of its last client.
    ASSERT_EQ(Tellmar_Init(), 1);
    // The modem's only client ends: the modem server ends.
    auto alone = client("TAPI", kTapi, "alone");
    ASSERT_TRUE(WaitFor(modemServer)) << road_.Server().Err();
    alone->Stop();
    EXPECT_TRUE(WaitFor([&] { return !modemServer(); }));

    // A client holding COM_1 refuses the modem to another (10057) until it has ended.
    auto com = client("COM_1", kCom, "com");
    // Its first printed round: its slot is set up.
    ASSERT_TRUE(WaitFor([&] { return com->Out().find(" = ") != std::string::npos; }, kCap))
        << com->Err() << road_.Server().Err();
    EXPECT_EQ(Tellmar_SetDriverParameter(kDriver, "TAPI", kTapi), 0);
    EXPECT_TRUE(serverSaid("Bitte Beenden Sie die Kommunikation über COM")) << road_.Server().Err();
    EXPECT_FALSE(modemServer());
    com->Stop();
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "TAPI", kTapi), 1) << road_.Server().Err();
    EXPECT_TRUE(modemServer());

    // A second modem server, in this process, is refused (10283) and leaves the first alone.
    {
        tdx::MessageBoxRecorder boxes;
        void* lib = dlopen(TANDRIX_TEST_STAGE_DIR "/DRIVER/rs232.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto init = reinterpret_cast<PFN_Driver_InitDriverSlot>(dlsym(lib, DRIVER_EXPORT_INITDRIVERSLOT));
        ASSERT_NE(init, nullptr);
        EXPECT_EQ(init("TAPI", kTapi), 0);
        auto boxList = boxes.Boxes();
        ASSERT_FALSE(boxList.empty());
        EXPECT_EQ(boxList.front().text, "KovServe kann nicht mehrfach gestartet werden !");
        EXPECT_EQ(boxList.front().caption, "Modem Server");
        // The caller sees no line application.
        EXPECT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 2; }));
        EXPECT_EQ(boxes.Boxes().back().text, "Das Betriebssystem konnte TAPI nicht initialisieren !");
        dlclose(lib);
        EXPECT_TRUE(modemServer());
    }

    // Another client's COM_1 is refused while the modem serves this one (10208).
    auto refused = client("COM_1", kCom, "refused");
    EXPECT_TRUE(WaitFor([&] { return refused->Err().find("Tellmar_SetDriverParameter") != std::string::npos; }))
        << refused->Err();
    EXPECT_TRUE(serverSaid("Bitte beenden Sie die Kommunikation über das Modem")) << road_.Server().Err();
    refused->Stop();
    EXPECT_TRUE(modemServer());

    // The only modem client's own COM_1 ends the modem server and reads over the port.
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_1", kCom), 1) << road_.Server().Err();
    EXPECT_FALSE(modemServer());
    uint32_t h = Register("COM_1", "M3", kDirect, kService5Index3);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    EXPECT_TRUE(WaitForPoint(h, 500)) << road_.Server().Err();
}

} // namespace
