// A module that only an outside simulation program holds, with real
// processes: tellmar with CAN_VQB3 on slots CAN_0 and CAN_1 of one virtual
// bus in simulation, devsim as the bus (a hub) with module M3, and devsim
// playing the simulation program with module M5 on the shared-memory queues.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr uint32_t kService5Index3 = 0x050003;
constexpr uint32_t kLong = 32;
constexpr uint16_t kRead = 1;

using tellmar::testing::ChildProcess;
using tellmar::testing::WaitFor;

TEST(QueueRoad, AModuleOfTheSimulationProgramAnswersThroughSlotZero) {
    tellmar::testing::RuntimeFolder rt;
    fs::path bus = rt.Dir() / "devsim.sock";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TANDRIX_REGISTRY_DIR", rt.Dir().c_str(), 1);
    setenv("TANDRIX_TIME_SCALE", "2", 1);
    setenv("TANDRIX_CLIENT_TIMEOUT_MS", "20000", 1);
    tdx::SettingsStore::ResetInstance();
    auto& store = tdx::SettingsStore::Instance();
    const char* key = "Software\\tandrix\\Tellmar";
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("sLanguage", "de")));
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::Binary("Mimrax_Communication_Active", {1})));
    for (const char* channel : {"Channel0", "Channel1"})
        ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\CAN_VQB3",
                                tdx::RegValue::String(channel, "unix:" + bus.string())));

    auto hub = tellmar::testing::StartDevsim(kBin, bus, {"--hub", "--nodes", "M3", "--param", "3:0x05:3=500"},
                                             rt.Dir() / "hub.err");
    ASSERT_TRUE(hub->Running()) << hub->Err();
    ChildProcess queues({kBin + "devsim", "--queues", "--nodes", "M5", "--param", "5:0x05:3=777"}, fs::path(),
                        rt.Dir() / "queues.err");
    auto server = tellmar::testing::StartTellmar(kBin, rt.Socket(), rt.Dir() / "tellmar.err");
    ASSERT_TRUE(server->Running()) << server->Err();
    ASSERT_TRUE(queues.Running()) << queues.Err();

    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "CAN_0", kParameter), 1) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "CAN_1", kParameter), 1) << Tellmar_GetLastError();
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
    EXPECT_TRUE(WaitFor([&] { return value(m3) == 500; }, 30s)) << server->Err();
    EXPECT_TRUE(WaitFor([&] { return value(m5) == 777; }, 30s)) << server->Err() << queues.Err();

    Tellmar_ClearDataPoint(m3);
    Tellmar_ClearDataPoint(m5);
    EXPECT_EQ(Tellmar_DeInit(), 1);
    EXPECT_EQ(queues.Stop(), std::optional<int>(0)) << queues.Err();
    unsetenv("TANDRIX_REGISTRY_DIR");
    unsetenv("TANDRIX_TIME_SCALE");
    tdx::SettingsStore::ResetInstance();
}

} // namespace
