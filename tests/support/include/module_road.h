#pragma once
// One module through the whole road, the same for every driver that reaches
// devsim's module 3: a client through libtellmar.so, tellmar with the driver,
// devsim. The caller has configured the road and its driver's channel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include <tellmar/tellmar.h>

#include "client_points.h"
#include "test_support.h"

namespace tellmar::testing {

// devsim with module 3 whose service 5, index 3 holds 500.
inline void StartModule3(DeviceRoad& road) {
    ASSERT_TRUE(road.StartSimulator({"--nodes", "M3", "--param", "3:0x05:3=500"})) << road.Simulator().Err();
}

// The simulator's value comes up, a written value goes down and is read
// back, a stopped simulator puts the device into error mode and a new one on
// the same bus brings it back; the last logout ends the server.
inline void ReadWriteAndDeviceStateOfModule3(DeviceRoad& road, const char* driver, const char* slot,
                                             const char* slotParameter) {
    using namespace std::chrono_literals;
    constexpr const char* kNode = "M3";
    constexpr uint8_t kDirect = 0;                 // address mode DIRECT
    constexpr uint32_t kService5Index3 = 0x050003; // service code in bits 16..23, index in bits 0..7
    constexpr uint32_t kLong = 32;
    constexpr uint16_t kReadWrite = 1 | 2; // ACCESS_RD | ACCESS_WR_CONFIRMED
    constexpr uint16_t kStateOk = 1, kStateError = 2;
    constexpr auto kCap = 60s; // the slow steps: restart waits of the driver
    auto state = [&] { return Tellmar_DeviceState(driver, slot, kNode); };

    StartModule3(road);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(road.StartServer()) << road.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(driver, slot, slotParameter), 1) << Tellmar_GetLastError() << "\n"
                                                                          << road.Server().Err();

    // The device library's own driver list has no CAN driver: an address string is refused ...
    const DATABUFFER4 zero{};
    EXPECT_EQ(Tellmar_RegisterDataPoint(driver, slot, "wrex_QZ1", kNode, "", "G|Adr=00050003", kReadWrite, zero, zero,
                                        zero, zero, kLong, 1),
              0u);
    // ... the direct registration names mode and address itself.
    uint32_t h = Tellmar_RegisterDataPointDirect(driver, slot, "wrex_QZ1", kNode, "", kDirect, kService5Index3,
                                                 kReadWrite, 255, 255, zero, zero, zero, zero, kLong, kLong, 1, zero);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(h, 100), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();

    // The simulator's value comes up the road; the module answered its restart telegram.
    ASSERT_TRUE(WaitForPoint(h, 500)) << road.Server().Err();
    EXPECT_EQ(state(), kStateOk);

    // A new value goes down and is read back from the module.
    const int32_t written = 4321;
    ASSERT_EQ(Tellmar_WriteDataPoint(h, &written), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ModeWriteDataPoint(h) == 2; }, kCap)) << Tellmar_ModeWriteDataPoint(h);
    int32_t count = PointCount(h);
    ASSERT_TRUE(WaitForPoint(h, written, count));

    // The simulator stops: the module is silent and its device goes into error mode.
    ASSERT_EQ(road.Simulator().Stop(), std::optional<int>(0)) << road.Simulator().Err();
    ASSERT_TRUE(WaitFor([&] { return state() == kStateError; }, kCap)) << state();

    // A new simulator on the same socket: the restart telegram brings the device back,
    // and its values (the new simulator starts with 500 again) flow once more.
    StartModule3(road);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return state() == kStateOk; }, kCap)) << state() << "\n" << road.Server().Err();
    count = PointCount(h);
    EXPECT_TRUE(WaitForPoint(h, 500, count));

    EXPECT_EQ(Tellmar_ClearDataPoint(h), 1);
    EXPECT_EQ(Tellmar_DeInit(), 1);
    // The last logout ends the server.
    EXPECT_TRUE(WaitFor([&] { return !road.Server().Running(); }, 10s)) << road.Server().Err();
}

} // namespace tellmar::testing
