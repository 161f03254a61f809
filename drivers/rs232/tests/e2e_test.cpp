// Modules on a serial line with real processes: a client through
// libtellmar.so, tellmar with rs232.so on slot COM_1, and devsim serving a
// pseudo-terminal that the ComPorts setting names; and the slot without line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "RS232";
constexpr uint8_t kDirect = 0, kCVariable = 1; // address modes
constexpr uint32_t kService5Index3 = 0x050003;
constexpr uint32_t kLong = 32;
constexpr uint16_t kReadWrite = 1 | 2;
constexpr uint16_t kStateOk = 1, kStateError = 2;
constexpr auto kCap = 20s;

using tellmar::testing::PointCount;
using tellmar::testing::WaitFor;
using tellmar::testing::WaitForPoint;

class Rs232Road : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road_.Configure());
        ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\ComPorts",
                                                         tdx::RegValue::String("COM1", Line().string())));
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    fs::path Line() const { return road_.Runtime().Dir() / "ttyM3"; }

    // Module 3 on the line: parameter 5/3 holds 500, memory at 0x1000 holds 1234.
    void StartSimulator() {
        ASSERT_TRUE(road_.StartSimulatorOnLine(Line(), {"--nodes", "M3", "--param", "3:0x05:3=500", "--mem",
                                                        "3:1000=D2040000", "--ident", "3:0x15,126,120,0"}))
            << road_.Simulator().Err();
    }
    static uint32_t Register(const char* slot, uint8_t mode, uint32_t address) {
        const DATABUFFER4 zero{};
        uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, slot, "wrex_QZ1", "M3", "", mode, address, kReadWrite,
                                                     255, 255, zero, zero, zero, zero, kLong, kLong, 1, zero);
        if (h != 0) {
            Tellmar_SetPollTime(h, 100);
            Tellmar_ActivateDataPoint(h, 1);
        }
        return h;
    }
    static bool WriteAndReadBack(uint32_t h, int32_t value) {
        if (Tellmar_WriteDataPoint(h, &value) != 1) return false;
        if (!WaitFor([&] { return Tellmar_ModeWriteDataPoint(h) == 2; }, kCap)) return false;
        return WaitForPoint(h, value, PointCount(h));
    }

    tellmar::testing::DeviceRoad road_{kBin};
};

TEST_F(Rs232Road, AModuleOnADirectLineIsReadAndWrittenAndComesBackAfterTheLineWasGone) {
    StartSimulator();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"), 1)
        << Tellmar_GetLastError();

    uint32_t h = Register("COM_1", kDirect, kService5Index3);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitForPoint(h, 500)) << road_.Server().Err() << road_.Simulator().Err();
    EXPECT_TRUE(WriteAndReadBack(h, 4321));
    uint32_t v = Register("COM_1", kCVariable, 0x1000);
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
    uint32_t h = Register("NONE", kDirect, kService5Index3);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    EXPECT_TRUE(WriteAndReadBack(h, 1234)) << road_.Server().Err();
    // A slot name the driver does not serve is refused.
    EXPECT_EQ(Tellmar_SetDriverParameter(kDriver, "COM_5", "9600Baud,8Bits,1Bits,keine,0|0|M0"), 0);
}

} // namespace
