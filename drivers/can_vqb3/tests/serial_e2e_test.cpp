// A module on a serial line, with real processes: a client through
// libtellmar.so, tellmar with CAN_VQB3 on slot COM_1, and devsim serving a
// pseudo-terminal that the ComPorts setting names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tellmar/tellmar.h>

#include "client_points.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "COM_1";
constexpr const char* kNode = "M3";
constexpr uint8_t kDirect = 0, kCVariable = 1; // address modes
constexpr uint32_t kService5Index3 = 0x050003;
constexpr uint32_t kVariable = 0x1000;
constexpr uint32_t kLong = 32;
constexpr uint16_t kReadWrite = 1 | 2;
constexpr uint16_t kStateOk = 1, kStateError = 2;
constexpr auto kCap = 60s;

using tellmar::testing::ChildProcess;
using tellmar::testing::PointCount;
using tellmar::testing::WaitFor;
using tellmar::testing::WaitForPoint;

struct Identification {
    const char* name;
    const char* ident; // type | programming index << 4, firmware x 100, device, compiler
};

class SerialRoad : public ::testing::TestWithParam<Identification> {
protected:
    void SetUp() override {
        // The port's settling time (2 s) and the restart time pass four times faster.
        ASSERT_TRUE(road_.Configure());
        line_ = road_.ConfigureComPort(1, "ttyM3");
        ASSERT_FALSE(line_.empty());
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }

    const fs::path& Line() const { return line_; }

    // devsim with module 3 on the line: parameter 5/3 holds 500, memory at 0x1000 holds 1234.
    void StartSimulator() {
        ASSERT_TRUE(
            road_.StartSimulatorOnLine(Line(), {"--nodes", "M3", "--param", "3:0x05:3=500", "--mem", "3:1000=D2040000",
                                                "--ident", std::string("3:") + GetParam().ident}))
            << road_.Simulator().Err();
    }

    static uint16_t State() { return Tellmar_DeviceState(kDriver, kSlot, kNode); }

    static uint32_t Register(uint8_t mode, uint32_t address) {
        const DATABUFFER4 zero{};
        uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", kNode, "", mode, address, kReadWrite,
                                                     255, 255, zero, zero, zero, zero, kLong, kLong, 1, zero);
        if (h != 0) {
            Tellmar_SetPollTime(h, 100);
            Tellmar_ActivateDataPoint(h, 1);
        }
        return h;
    }

    tellmar::testing::DeviceRoad road_{kBin};
    fs::path line_;
};

TEST_P(SerialRoad, ServicesAndMemoryOverTheLineAndTheDeviceComesBack) {
    StartSimulator();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "9600|1,11BIT,200,240,64"), 1) << Tellmar_GetLastError();

    uint32_t h = Register(kDirect, kService5Index3);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitForPoint(h, 500)) << road_.Server().Err() << road_.Simulator().Err();
    EXPECT_EQ(State(), kStateOk);

    const int32_t written = 4321;
    ASSERT_EQ(Tellmar_WriteDataPoint(h, &written), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ModeWriteDataPoint(h) == 2; }, kCap)) << Tellmar_ModeWriteDataPoint(h);
    ASSERT_TRUE(WaitForPoint(h, written, PointCount(h)));

    // A 4-byte C variable through the memory services.
    uint32_t v = Register(kCVariable, kVariable);
    ASSERT_NE(v, 0u) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitForPoint(v, 1234)) << road_.Server().Err();

    // The simulator stops: the line is gone and the device goes into error mode.
    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    ASSERT_TRUE(WaitFor([&] { return State() == kStateError; }, kCap)) << State();

    // A new simulator on a new pseudo-terminal behind the same name brings it back.
    StartSimulator();
    ASSERT_TRUE(WaitFor([&] { return State() == kStateOk; }, kCap)) << State() << "\n" << road_.Server().Err();
    EXPECT_TRUE(WaitForPoint(h, 500, PointCount(h)));

    EXPECT_EQ(Tellmar_ClearDataPoint(h), 1);
    EXPECT_EQ(Tellmar_ClearDataPoint(v), 1);
    EXPECT_EQ(Tellmar_DeInit(), 1);
    EXPECT_TRUE(WaitFor([&] { return !road_.Server().Running(); }, 10s)) << road_.Server().Err();
}

// Type 5 with firmware 1.26: module information in ASCII frames, services in '<'/'!' frames.
// Type 3 with firmware 1.10: ASCII throughout, memory through the old pointer services.
INSTANTIATE_TEST_SUITE_P(Modules, SerialRoad,
                         ::testing::Values(Identification{"Type5Firmware126", "0x15,126,120,0"},
                                           Identification{"Type3Firmware110", "0x13,110,120,0"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
