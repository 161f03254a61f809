// The whole road with real processes: a client through libtellmar.so, the
// server program tellmar with CAN_VQB2 (card layer, simulated card), and
// devsim on the virtual bus behind the card.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "module_road.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB2";
constexpr const char* kSlot = "CAN_0";
constexpr const char* kNode = "M3";
constexpr const char* kSlotParameter = "300,1000kBaud,0,0ms|1,11BIT,200,240,64";
constexpr uint8_t kDirect = 0;                 // address mode DIRECT
constexpr uint32_t kService5Index3 = 0x050003; // service code in bits 16..23, index in bits 0..7
constexpr uint32_t kLong = 32;
constexpr uint16_t kReadWrite = 1 | 2; // ACCESS_RD | ACCESS_WR_CONFIRMED

using tellmar::testing::ChildProcess;
using tellmar::testing::PointCount;
using tellmar::testing::WaitFor;
using tellmar::testing::WaitForPoint;

// A switch: the poll of "Modul00", the card's start-up, a restart wait.
constexpr auto kSwitchCap = 60s;

class CardRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road_.Configure());
        // The simulated card's channel 0 is on devsim's bus.
        ASSERT_TRUE(tdx::SettingsStore::Instance().Write(
            tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\CAN_VQB2",
            tdx::RegValue::String("Channel0", "unix:" + road_.BusPath().string())));
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }

    fs::path Log(const char* name) const { return road_.Log(name); }

    void StartSimulator() { tellmar::testing::StartModule3(road_); }

    void StartServer() { ASSERT_TRUE(road_.StartServer()) << road_.Server().Err(); }

    tellmar::testing::DeviceRoad road_{kBin};
};

// A slot set-up that finds no card, then the server's end: the plug-in's
// statics go after its application object, so nothing of them is used after
// it went (the sanitizer would end the server with an error; freed memory is
// scribbled on where the sanitizer does not run).
TEST_F(CardRoad, ASetUpThatFindsNoCardEndsCleanlyWithTheServer) {
    setenv("MALLOC_PERTURB_", "165", 1);
    StartServer();
    unsetenv("MALLOC_PERTURB_");
    ASSERT_EQ(Tellmar_Init(), 1);
    // No card at 280h: the simulated card sits at 300h.
    EXPECT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "280,1000kBaud,0,0ms|1,11BIT,200,240,64"), 0);
    EXPECT_EQ(Tellmar_GetLastError(), 10);
    EXPECT_EQ(Tellmar_DeInit(), 1);
    EXPECT_EQ(road_.Server().WaitExit(kSwitchCap), std::optional<int>(0)) << road_.Server().Err();
    EXPECT_EQ(road_.Server().Err().find("AddressSanitizer"), std::string::npos) << road_.Server().Err();
}

TEST_F(CardRoad, ReadWriteAndDeviceStateThroughServerDriverAndSimulator) {
    tellmar::testing::ReadWriteAndDeviceStateOfModule3(road_, kDriver, kSlot, kSlotParameter);
}

TEST_F(CardRoad, Modul00MovesTheRunningSlotToTheQueuesAndBack) {
    // The road's clock, four times faster: the 5 s poll of "Modul00" takes 1.25 s, and an
    // answer through the outside program's queues has 25 ms (the test runs alone).
    StartSimulator();
    StartServer();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError();
    const DATABUFFER4 zero{};
    uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", kNode, "", kDirect, kService5Index3,
                                                 kReadWrite, 255, 255, zero, zero, zero, zero, kLong, kLong, 1, zero);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(h, 100), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitForPoint(h, 500)) << road_.Server().Err();

    // The outside simulation program: module 3 with another value, answering into the PC receive queue.
    const char* runtime = getenv("TANDRIX_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    ChildProcess queues({kBin + "devsim", "--pc-answers", "--nodes", "M3", "--param", "3:0x05:3=777"}, fs::path(),
                        Log("devsim-queues.err"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(fs::path(runtime) / "CAN_VQB_SEND_QUEUE_3"); }, 10s)) << queues.Err();

    // "Modul00" = 0: the slot's next poll moves it to the queues, and values keep flowing from there.
    auto& store = tdx::SettingsStore::Instance();
    const char* simKey = "SOFTWARE\\Tandrix\\Settings\\Simulation";
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, simKey, tdx::RegValue::Binary("Modul00", {0})));
    int32_t count = PointCount(h);
    EXPECT_TRUE(WaitForPoint(h, 777, count, kSwitchCap)) << road_.Server().Err() << queues.Err();

    // Back to the card.
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, simKey, tdx::RegValue::Binary("Modul00", {1})));
    count = PointCount(h);
    EXPECT_TRUE(WaitForPoint(h, 500, count, kSwitchCap)) << road_.Server().Err();
    EXPECT_EQ(queues.Stop(), std::optional<int>(0)) << queues.Err();
}

} // namespace
