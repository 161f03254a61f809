// The whole road with real processes: a client through libtellmar.so, the
// server program tellmar with CAN_VQB3, and devsim on the virtual bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr const char* kNode = "M3";
constexpr const char* kSlotParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr uint8_t kDirect = 0;                 // address mode DIRECT
constexpr uint32_t kService5Index3 = 0x050003; // service code in bits 16..23, index in bits 0..7
constexpr uint32_t kLong = 32;
constexpr uint16_t kReadWrite = 1 | 2; // ACCESS_RD | ACCESS_WR_CONFIRMED
constexpr uint16_t kStateOk = 1, kStateError = 2;

using tellmar::testing::ChildProcess;
using tellmar::testing::PointCount;
using tellmar::testing::WaitFor;
using tellmar::testing::WaitForPoint;

constexpr auto kCap = 20s; // the slow steps: restart waits of the driver

class CanRoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(road_.Configure()); }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }

    fs::path Log(const char* name) const { return road_.Log(name); }

    // devsim with module 3 whose service 5, index 3 holds 500.
    void StartSimulator() {
        ASSERT_TRUE(road_.StartSimulator({"--nodes", "M3", "--param", "3:0x05:3=500"})) << road_.Simulator().Err();
    }

    void StartServer() { ASSERT_TRUE(road_.StartServer()) << road_.Server().Err(); }

    static uint16_t State() { return Tellmar_DeviceState(kDriver, kSlot, kNode); }

    tellmar::testing::DeviceRoad road_{kBin};
};

TEST_F(CanRoad, ReadWriteAndDeviceStateThroughServerDriverAndSimulator) {
    StartSimulator();
    StartServer();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError() << "\n"
                                                                             << road_.Server().Err();

    // The device library's own driver list has no CAN driver: an address string is refused ...
    const DATABUFFER4 zero{};
    EXPECT_EQ(Tellmar_RegisterDataPoint(kDriver, kSlot, "wrex_QZ1", kNode, "", "G|Adr=00050003", kReadWrite, zero, zero,
                                        zero, zero, kLong, 1),
              0u);
    // ... the direct registration names mode and address itself.
    uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", kNode, "", kDirect, kService5Index3,
                                                 kReadWrite, 255, 255, zero, zero, zero, zero, kLong, kLong, 1, zero);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(h, 100), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();

    // The simulator's value comes up the road; the module answered its restart telegram.
    ASSERT_TRUE(WaitForPoint(h, 500)) << road_.Server().Err();
    EXPECT_EQ(State(), kStateOk);

    // A new value goes down and is read back from the module.
    const int32_t written = 4321;
    ASSERT_EQ(Tellmar_WriteDataPoint(h, &written), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ModeWriteDataPoint(h) == 2; }, kCap)) << Tellmar_ModeWriteDataPoint(h);
    int32_t count = PointCount(h);
    ASSERT_TRUE(WaitForPoint(h, written, count));

    // The simulator stops: the module is silent and its device goes into error mode.
    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    ASSERT_TRUE(WaitFor([&] { return State() == kStateError; }, kCap)) << State();

    // A new simulator on the same socket: the restart telegram brings the device back,
    // and its values (the new simulator starts with 500 again) flow once more.
    StartSimulator();
    ASSERT_TRUE(WaitFor([&] { return State() == kStateOk; }, kCap)) << State() << "\n" << road_.Server().Err();
    count = PointCount(h);
    EXPECT_TRUE(WaitForPoint(h, 500, count));

    EXPECT_EQ(Tellmar_ClearDataPoint(h), 1);
    EXPECT_EQ(Tellmar_DeInit(), 1);
    // The last logout ends the server.
    EXPECT_TRUE(WaitFor([&] { return !road_.Server().Running(); }, 10s)) << road_.Server().Err();
}

} // namespace
