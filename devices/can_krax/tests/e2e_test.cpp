// The whole road with real processes for address strings of the CPU-module
// library: a client through libtellmar.so registers CAN_KRAX data points on
// CAN_VQB3 with the server program tellmar, and devsim plays module 3.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr const char* kNode = "M3";
constexpr const char* kSlotParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr const char* kLib = "CAN_KRAX";
constexpr uint32_t kChar = 1, kShort = 8, kLong = 32;
constexpr uint16_t kReadWrite = 1 | 2; // ACCESS_RD | ACCESS_WR_CONFIRMED
constexpr uint16_t kWriteDone = 2;
constexpr uint16_t kErrorResolution = 19;

using tellmar::testing::ChildProcess;
using tellmar::testing::PointCount;
using tellmar::testing::WaitFor;
using tellmar::testing::WaitForPoint;

constexpr auto kCap = 60s;

class KraxRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road_.Configure());
        road_.WaitLongerForAnswers();
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }

    fs::path Log(const char* name) const { return road_.Log(name); }

    // Module 3 whose parameter 21 (module markers), index 5 holds 0x11223344.
    void StartSimulator() {
        ASSERT_TRUE(road_.StartSimulator({"--nodes", "M3", "--param", "3:0x15:5=0x11223344"}))
            << road_.Simulator().Err();
    }

    void StartServer() { ASSERT_TRUE(road_.StartServer()) << road_.Server().Err(); }

    static uint32_t Register(const char* lib, const char* address, uint32_t type) {
        const DATABUFFER4 zero{};
        return Tellmar_RegisterDataPoint(kDriver, kSlot, lib, kNode, "", address, kReadWrite, zero, zero, zero, zero,
                                         type, 1);
    }

    static uint32_t Active(const char* address, uint32_t type) {
        uint32_t h = Register(kLib, address, type);
        EXPECT_NE(h, 0u) << address << ": " << Tellmar_GetLastError();
        if (!h) return 0;
        EXPECT_EQ(Tellmar_SetPollTime(h, 100), 1);
        EXPECT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();
        return h;
    }

    template <typename T>
    static bool WriteAndWait(uint32_t handle, T value) {
        int32_t v = 0;
        std::memcpy(&v, &value, sizeof value);
        if (Tellmar_WriteDataPoint(handle, &v) != 1) return false;
        return WaitFor([&] { return Tellmar_ModeWriteDataPoint(handle) == kWriteDone; }, kCap);
    }

    tellmar::testing::DeviceRoad road_{kBin};
};

TEST_F(KraxRoad, AddressStringsReadAndWriteThroughServerDriverAndSimulator) {
    StartSimulator();
    StartServer();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError() << "\n"
                                                                             << road_.Server().Err();

    // The driver check: this library serves the CAN driver, the terminal's does not.
    EXPECT_EQ(Tellmar_CheckDriverParameter(kDriver, kLib), 1);
    EXPECT_EQ(Tellmar_CheckDriverParameter("ETHERNET", kLib), 0);
    EXPECT_EQ(Tellmar_CheckDriverParameter(kDriver, "wrex_QZ1"), 0);
    EXPECT_EQ(Register("wrex_QZ1", "0|Modulmerker Long   |05", kLong), 0u);
    EXPECT_EQ(Tellmar_GetLastError(), kErrorResolution);

    // A module marker as a long: the simulator's parameter 21/5.
    uint32_t whole = Active("0|Modulmerker Long   |05", kLong);
    ASSERT_NE(whole, 0u);
    ASSERT_TRUE(WaitForPoint(whole, [](int32_t v) { return v == 0x11223344; })) << road_.Server().Err();

    // Byte 2 of the same parameter, through the converter of byte 2.
    uint32_t byte2 = Active("0|Modulmerker Char 2 |05", kChar);
    ASSERT_NE(byte2, 0u);
    ASSERT_TRUE(WaitForPoint(byte2, [](int32_t v) { return (v & 0xFF) == 0x22; })) << road_.Server().Err();

    // Writing the byte changes only that byte: read-modify-write on the chain's buffer.
    int32_t count = PointCount(whole);
    ASSERT_TRUE(WriteAndWait(byte2, int8_t(0x7F))) << Tellmar_ModeWriteDataPoint(byte2);
    EXPECT_TRUE(WaitForPoint(
        whole, [](int32_t v) { return v == 0x117F3344; }, count))
        << road_.Server().Err();

    // The long written whole and read back.
    count = PointCount(whole);
    ASSERT_TRUE(WriteAndWait(whole, int32_t(4321)));
    EXPECT_TRUE(WaitForPoint(
        whole, [](int32_t v) { return v == 4321; }, count));

    // The module's memory by absolute address.
    uint32_t word = Active("1|Adr=00001000|Wort", kShort);
    ASSERT_NE(word, 0u);
    ASSERT_TRUE(WaitForPoint(word, [](int32_t v) { return int16_t(v) == 0; })) << road_.Server().Err();
    count = PointCount(word);
    ASSERT_TRUE(WriteAndWait(word, int16_t(-1234)));
    EXPECT_TRUE(WaitForPoint(
        word, [](int32_t v) { return int16_t(v) == -1234; }, count))
        << road_.Server().Err();

    EXPECT_EQ(Tellmar_ClearDataPoint(word), 1);
    EXPECT_EQ(Tellmar_ClearDataPoint(byte2), 1);
    EXPECT_EQ(Tellmar_ClearDataPoint(whole), 1);
    EXPECT_EQ(Tellmar_DeInit(), 1);
    EXPECT_TRUE(WaitFor([&] { return !road_.Server().Running(); }, 10s)) << road_.Server().Err();
}

} // namespace
