// A module that only an outside simulation program holds, with real
// processes: tellmar with CAN_VQB3 on slots CAN_0 and CAN_1 of one virtual
// bus in simulation, devsim as the bus (a hub) with module M3, and devsim
// playing the simulation program with module M5 on the shared-memory queues.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr uint32_t kService5Index3 = 0x050003;
constexpr uint32_t kLong = 32;
constexpr uint16_t kRead = 1;

using tellmar::testing::ChildProcess;
using tellmar::testing::WaitFor;

// The answer of M5 travels: CAN_1 sends the request; channel 0 reads it in a
// receive call of slot 0 and mirrors it into M5's receive queue; the program
// answers into M5's send queue; the next receive call of slot 0 puts the
// answer on the bus. That is up to two of slot 0's 100 ms cycles, so CAN_1
// runs at 20 kbit/s, whose cycle (and answer window) is 1000 ms.
TEST(QueueRoad, AModuleOfTheSimulationProgramAnswersThroughSlotZero) {
    tellmar::testing::DeviceRoad road(kBin);
    ASSERT_TRUE(road.Configure());
    auto& store = tdx::SettingsStore::Instance();
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar",
                            tdx::RegValue::Binary("Mimrax_Communication_Active", {1})));
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\CAN_VQB3",
                            tdx::RegValue::String("Channel1", "unix:" + road.BusPath().string())));

    ASSERT_TRUE(road.StartSimulator({"--hub", "--nodes", "M3", "--param", "3:0x05:3=500"})) << road.Simulator().Err();
    ChildProcess queues({kBin + "devsim", "--queues", "--nodes", "M5", "--param", "5:0x05:3=777"}, fs::path(),
                        road.Log("queues.err"));
    ASSERT_TRUE(WaitFor([&] { return queues.Err().find("on the simulation queues") != std::string::npos; }))
        << queues.Err();
    ASSERT_TRUE(road.StartServer()) << road.Server().Err();

    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "CAN_0", "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1)
        << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "CAN_1", "20KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1)
        << Tellmar_GetLastError();
    const DATABUFFER4 zero{};
    auto reg = [&](const char* slot, const char* node) {
        uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, slot, "wrex_QZ1", node, "", 0, kService5Index3, kRead,
                                                     255, 255, zero, zero, zero, zero, kLong, kLong, 1, zero);
        if (h) {
            Tellmar_SetPollTime(h, 100);
            Tellmar_ActivateDataPoint(h, 1);
        }
        return h;
    };
    // Slot 0 runs its cycle for M3 on the bus; M5 exists only in the simulation program.
    uint32_t m3 = reg("CAN_0", "M3");
    uint32_t m5 = reg("CAN_1", "M5");
    ASSERT_NE(m3, 0u);
    ASSERT_NE(m5, 0u);
    auto value = [](uint32_t h) -> std::optional<int32_t> {
        int32_t v = 0, count = 0;
        uint32_t stamp = 0;
        if (Tellmar_ReadDataPointTimestamp(h, &v, &stamp, &count) != 1 || count == 0) return std::nullopt;
        return v;
    };
    EXPECT_TRUE(WaitFor([&] { return value(m3) == 500; }, 30s)) << road.Server().Err();
    EXPECT_TRUE(WaitFor([&] { return value(m5) == 777; }, 30s)) << road.Server().Err() << queues.Err();

    Tellmar_ClearDataPoint(m3);
    Tellmar_ClearDataPoint(m5);
    EXPECT_EQ(Tellmar_DeInit(), 1);
    EXPECT_EQ(queues.Stop(), std::optional<int>(0)) << queues.Err();
}

} // namespace
