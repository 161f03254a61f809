// The whole road with real processes: a client through libtellmar.so, the
// server program tellmar with CAN_VQB2 (card layer, simulated card), and
// devsim on the virtual bus behind the card.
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

#include "test_support.h"

extern char** environ;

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
constexpr uint16_t kStateOk = 1, kStateError = 2;

using tellmar::testing::ChildProcess;
using tellmar::testing::WaitFor;

constexpr auto kCap = 20s; // the slow steps: restart waits of the driver
// A switch in real time: the 5 s poll of "Modul00", the card's start-up, a restart wait.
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

    // devsim with module 3 whose service 5, index 3 holds 500.
    void StartSimulator() {
        ASSERT_TRUE(road_.StartSimulator({"--nodes", "M3", "--param", "3:0x05:3=500"})) << road_.Simulator().Err();
    }

    void StartServer() { ASSERT_TRUE(road_.StartServer()) << road_.Server().Err(); }

    // Value and read count of a point, or nullopt when the read failed.
    static std::optional<std::pair<int32_t, int32_t>> Read(uint32_t handle) {
        int32_t value = 0, count = 0;
        uint32_t stamp = 0;
        if (Tellmar_ReadDataPointTimestamp(handle, &value, &stamp, &count) != 1) return std::nullopt;
        return std::make_pair(value, count);
    }

    // Waits until the point has been read again after `afterCount` and holds `want`.
    static bool WaitForValue(uint32_t handle, int32_t want, int32_t afterCount = 0,
                             std::chrono::milliseconds cap = kCap) {
        return WaitFor(
            [&] {
                auto r = Read(handle);
                return r && r->second > afterCount && r->first == want;
            },
            cap);
    }

    static uint16_t State() { return Tellmar_DeviceState(kDriver, kSlot, kNode); }

    tellmar::testing::DeviceRoad road_{kBin};
};

TEST_F(CardRoad, ReadWriteAndDeviceStateThroughServerDriverAndSimulator) {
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
    ASSERT_TRUE(WaitForValue(h, 500)) << road_.Server().Err();
    EXPECT_EQ(State(), kStateOk);

    // A new value goes down and is read back from the module.
    const int32_t written = 4321;
    ASSERT_EQ(Tellmar_WriteDataPoint(h, &written), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ModeWriteDataPoint(h) == 2; }, kCap)) << Tellmar_ModeWriteDataPoint(h);
    int32_t count = Read(h).value_or(std::make_pair(0, 0)).second;
    ASSERT_TRUE(WaitForValue(h, written, count));

    // The simulator stops: the module is silent and its device goes into error mode.
    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    ASSERT_TRUE(WaitFor([&] { return State() == kStateError; }, kCap)) << State();

    // A new simulator on the same socket: the restart telegram brings the device back,
    // and its values (the new simulator starts with 500 again) flow once more.
    StartSimulator();
    ASSERT_TRUE(WaitFor([&] { return State() == kStateOk; }, kCap)) << State() << "\n" << road_.Server().Err();
    count = Read(h).value_or(std::make_pair(0, 0)).second;
    EXPECT_TRUE(WaitForValue(h, 500, count));

    EXPECT_EQ(Tellmar_ClearDataPoint(h), 1);
    EXPECT_EQ(Tellmar_DeInit(), 1);
    // The last logout ends the server.
    EXPECT_TRUE(WaitFor([&] { return !road_.Server().Running(); }, 10s)) << road_.Server().Err();
}

TEST_F(CardRoad, Modul00MovesTheRunningSlotToTheQueuesAndBack) {
    // Real time: in simulation an answer must come back through the outside
    // program's queues within 100 ms, which a faster clock would shrink to
    // less than a busy machine takes to schedule that program.
    setenv("TANDRIX_TIME_SCALE", "1", 1);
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
    ASSERT_TRUE(WaitForValue(h, 500)) << road_.Server().Err();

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
    int32_t count = Read(h).value_or(std::make_pair(0, 0)).second;
    EXPECT_TRUE(WaitForValue(h, 777, count, kSwitchCap)) << road_.Server().Err() << queues.Err();

    // Back to the card.
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, simKey, tdx::RegValue::Binary("Modul00", {1})));
    count = Read(h).value_or(std::make_pair(0, 0)).second;
    EXPECT_TRUE(WaitForValue(h, 500, count, kSwitchCap)) << road_.Server().Err();
    EXPECT_EQ(queues.Stop(), std::optional<int>(0)) << queues.Err();
}

} // namespace
