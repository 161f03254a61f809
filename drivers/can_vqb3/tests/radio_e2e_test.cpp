// Radio data points and the graphical runtime's variables with real
// processes: a client through libtellmar.so, tellmar with CAN_VQB3, devsim.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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
constexpr const char* kSlot = "CAN_0";
constexpr const char* kSlotParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr uint8_t kDirect = 0, kCVariable = 1, kProgramVariable = 2;
constexpr uint32_t kUchar = 2, kLong = 32;
constexpr uint16_t kReadWrite = 1 | 2; // ACCESS_RD | ACCESS_WR_CONFIRMED
constexpr auto kCap = 60s;

using tellmar::testing::PointCount;
using tellmar::testing::WaitFor;
using tellmar::testing::WaitForPoint;

class RadioRoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(road_.Configure()); }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    uint32_t Register(const char* node, uint8_t mode, uint32_t address, uint32_t type) {
        const DATABUFFER4 zero{};
        uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", node, "", mode, address, kReadWrite,
                                                     255, 255, zero, zero, zero, zero, type, type, 1, zero);
        EXPECT_NE(h, 0u) << Tellmar_GetLastError();
        EXPECT_EQ(Tellmar_SetPollTime(h, 100), 1);
        EXPECT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();
        return h;
    }
    static bool Write(uint32_t handle, int32_t value) {
        if (Tellmar_WriteDataPoint(handle, &value) != 1) return false;
        return WaitFor([&] { return Tellmar_ModeWriteDataPoint(handle) == 2; }, kCap);
    }
    tellmar::testing::DeviceRoad road_{kBin};
};

TEST_F(RadioRoad, PointsOfBothRadioKindsAreReadAndWritten) {
    const fs::path writes = road_.Log("writes.log");
    // Controller 1007 is the one the "B7" node writes to.
    ASSERT_TRUE(road_.StartSimulator({"--nodes", "M3", "--radio", "R5,R7,E3,C4", "--radio-mem", "R5:300=11223344",
                                      "--radio-mem", "E3:1000=55667788", "--writes", writes.string()}))
        << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError();

    // First kind: a 4-byte value from 0x300 in one piece, memory order.
    uint32_t r = Register("R5", kCVariable, 0x300, kLong);
    EXPECT_TRUE(WaitForPoint(r, 0x44332211)) << road_.Server().Err();
    // Second kind: two protocol-30 requests, answered in the receive call.
    uint32_t e = Register("E3", kDirect, 0x1000, kLong);
    EXPECT_TRUE(WaitForPoint(e, int32_t(0x88776655))) << road_.Server().Err();

    // Writes come back on the next reads.
    ASSERT_TRUE(Write(r, 0x0A0B0C0D));
    int32_t count = PointCount(r);
    EXPECT_TRUE(WaitForPoint(r, 0x0A0B0C0D, count));
    uint32_t c = Register("C4", kCVariable, 0x2000, kLong);
    ASSERT_TRUE(Write(c, 0x01020304));
    count = PointCount(c);
    EXPECT_TRUE(WaitForPoint(c, 0x01020304, count));
    // A "B" device is only written.
    uint32_t b = Register("B7", kCVariable, 0x400, kLong);
    ASSERT_TRUE(Write(b, 0x7F6E5D4C));
    ASSERT_TRUE(WaitFor(
        [&] {
            std::ifstream in(writes);
            std::stringstream text;
            text << in.rdbuf();
            return text.str().find("4C 5D 6E 7F") != std::string::npos;
        },
        kCap));
}

// A first-kind point of 2^31-1 longs: the server cuts its buffer to 20480
// bytes (warning 40); the controller's memory is read in pieces of four bytes
// up to there, and the server stays up.
TEST_F(RadioRoad, AFirstKindPointOfAHugeCountIsReadUpToItsBuffer) {
    ASSERT_TRUE(
        road_.StartSimulator({"--radio", "R5", "--radio-mem", "R5:300=11223344", "--radio-mem", "R5:52FC=55667788"}))
        << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError();
    const DATABUFFER4 zero{};
    constexpr uint16_t kRead = 1;
    const uint32_t h =
        Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "R5", "", kCVariable, 0x300, kRead, 255, 255, zero,
                                        zero, zero, zero, kLong, kLong, 0x7FFFFFFF, zero);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_READ_BUFFER_TOO_SMALL);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();
    std::vector<uint8_t> value(20480);
    ASSERT_TRUE(WaitFor(
        [&] {
            uint32_t stamp = 0;
            int32_t count = 0;
            return Tellmar_ReadDataPointTimestamp(h, value.data(), &stamp, &count) == 1 || !road_.Server().Running();
        },
        kCap * 3));
    ASSERT_TRUE(road_.Server().Running()) << road_.Server().Err();
    // The first and the last four bytes, as the controller's memory holds them.
    EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(std::vector<uint8_t>(value.end() - 4, value.end()), (std::vector<uint8_t>{0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(road_.Server().Err().find("runtime error"), std::string::npos) << road_.Server().Err();
    EXPECT_EQ(road_.Server().Err().find("Sanitizer"), std::string::npos) << road_.Server().Err();
}

TEST_F(RadioRoad, RuntimeVariablesOfAModuleFromFirmware130) {
    const fs::path att = fs::path(TANDRIX_FIXTURES_DIR) / "att" / "LE4.ATT";
    ASSERT_TRUE(road_.StartSimulator(
        {"--nodes", "M3", "--ident", "3:0x15,130,120,0", "--runtime", "3:" + att.string(), "--kernel", "3:0301"}))
        << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError();
    // "2|Ikalkernel" lies at userware base + 580: its first digit; "2|Mode" and "2|Error" are read (0).
    uint32_t kernel = Register("M3", kProgramVariable, 3, kUchar);
    uint32_t mode = Register("M3", kProgramVariable, 1, kUchar);
    uint32_t error = Register("M3", kProgramVariable, 2, kUchar);
    EXPECT_TRUE(WaitForPoint(kernel, int32_t('0'))) << road_.Server().Err();
    EXPECT_TRUE(WaitForPoint(mode, 0));
    EXPECT_TRUE(WaitForPoint(error, 0));
}

} // namespace
