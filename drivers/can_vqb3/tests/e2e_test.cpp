// The whole road with real processes: a client through libtellmar.so, the
// server program tellmar with CAN_VQB3, and devsim on the virtual bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <tellmar/tellmar.h>

#include "module_road.h"
#include "test_support.h"

namespace {

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
using tellmar::testing::WaitFor;

class CanRoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(road_.Configure()); }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }

    tellmar::testing::DeviceRoad road_{kBin};
};

TEST_F(CanRoad, ReadWriteAndDeviceStateThroughServerDriverAndSimulator) {
    tellmar::testing::ReadWriteAndDeviceStateOfModule3(road_, "CAN_VQB3", "CAN_0",
                                                       "1000KBAUD,0,PCI,0|1,11BIT,200,240,64");
}

// A value of eight units whose module falls silent in the middle of a read:
// the module answers 24 telegrams of service 0x15 (the first read, the write
// of a new value, half of the next read). Every read the client makes of it
// valid is one whole answer, never units of two answers.
TEST_F(CanRoad, AValueOfSeveralUnitsIsReadWholeWhenItsModuleFallsSilentInItsRead) {
    using namespace std::chrono_literals;
    constexpr const char* kDriver = "CAN_VQB3";
    constexpr const char* kSlot = "CAN_0";
    constexpr uint16_t kStateError = 2;
    std::vector<std::string> args = {"--nodes", "M3", "--silent-after", "3:0x15:20"};
    for (int i = 0; i < 8; ++i) {
        args.push_back("--param");
        args.push_back("3:0x15:" + std::to_string(0x10 + i) + "=" + std::to_string(0x0A000000 + i));
    }
    ASSERT_TRUE(road_.StartSimulator(args)) << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1)
        << Tellmar_GetLastError();
    const DATABUFFER4 zero{};
    const uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", 0, 0x150010, 1 | 2, 255,
                                                       255, zero, zero, zero, zero, 32, 32, 8, zero);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(h, 2000), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();

    int32_t v[8] = {};
    auto whole = [&] { return std::all_of(v, v + 8, [&](int32_t u) { return u >> 24 == v[0] >> 24; }); };
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ReadDataPoint(h, v) == 1; }, 20s)) << road_.Server().Err();
    EXPECT_EQ(v[0], 0x0A000000);
    EXPECT_TRUE(whole());

    int32_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = 0x0B000000 + i;
    ASSERT_EQ(Tellmar_WriteDataPoint(h, b), 1) << Tellmar_GetLastError();
    // The read after the write ends after four units: the device goes into error mode.
    int reads = 0, mixed = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            if (Tellmar_ReadDataPoint(h, v) == 1) {
                ++reads;
                if (!whole()) ++mixed;
            }
            return Tellmar_DeviceState(kDriver, kSlot, "M3") == kStateError;
        },
        30s));
    EXPECT_GT(reads, 0);
    EXPECT_EQ(mixed, 0) << "a value read valid held units of two answers";
    EXPECT_EQ(Tellmar_ClearDataPoint(h), 1);
}

} // namespace
