// Through the program: a write to a device in error mode fails at once and
// is never handed to the driver.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_fixture.h"

namespace tlm::test {
namespace {

using tellmar::testing::WaitFor;

// Lines the test driver wrote for transmits that carried a write.
size_t WritesSent(const std::filesystem::path& file) {
    const std::string text = tellmar::testing::ReadFile(file);
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(ProgramFixture, AWriteToAFailedDeviceFailsWithoutReachingTheDriver) {
    Env("TESTDRV_SILENT_FILE", File("silent").string());
    Env("TESTDRV_WRITE_SENT", File("sent").string());
    StartServer();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", ""), 1) << Tellmar_GetLastError();
    const DATABUFFER4 zero{};
    const uint32_t read = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj", "0|10|32|1",
                                                    ACCESS_RD, zero, zero, zero, zero, 0, 1);
    const uint32_t write = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj", "0|20|32|3",
                                                     ACCESS_WR_CONFIRMED, zero, zero, zero, zero, 0, 1);
    ASSERT_NE(read, 0u) << Tellmar_GetLastError();
    ASSERT_NE(write, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(read, 100), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(read, 1), 1);
    int32_t value = 0;
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ReadDataPoint(read, &value) == 1; })) << Tellmar_GetLastError();

    // The device answers: a write goes out and is confirmed.
    value = 1;
    ASSERT_EQ(Tellmar_WriteDataPoint(write, &value), 1);
    ASSERT_TRUE(WaitFor([&] { return Tellmar_ModeWriteDataPoint(write) == FLAGWRITE_DONE; }));
    const size_t sent = WritesSent(File("sent"));
    ASSERT_GE(sent, 1u);

    // The device falls silent and goes into error mode; it stays there while silent.
    std::ofstream(File("silent")) << "M1\n";
    ASSERT_TRUE(WaitFor([&] { return Tellmar_DeviceState("TestDrv", "CAN_0", "M1") == DEVICE_STATE_ERROR; }));
    value = 2;
    ASSERT_EQ(Tellmar_WriteDataPoint(write, &value), 1);
    EXPECT_TRUE(WaitFor([&] { return Tellmar_ModeWriteDataPoint(write) == FLAGWRITE_FAILED; }));
    EXPECT_EQ(WritesSent(File("sent")), sent) << "the write was handed to the driver";
    EXPECT_EQ(Tellmar_DeviceState("TestDrv", "CAN_0", "M1"), DEVICE_STATE_ERROR);
}

} // namespace
} // namespace tlm::test
