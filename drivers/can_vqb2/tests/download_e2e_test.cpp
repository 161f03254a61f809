// A userware download with real processes: a client through libtellmar.so
// writes a file path into the handle point; tellmar with CAN_VQB2 programs the
// 80515 module that devsim simulates behind the simulated card, with this
// driver's pipelined block functions and their copies on 0x2FF.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "intel_hex.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::testing::ReadFile;
using namespace std::chrono_literals;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB2";
constexpr const char* kSlot = "CAN_0";
constexpr const char* kSlotParameter = "300,1000kBaud,0,0ms|1,11BIT,200,240,64";
constexpr uint8_t kHandleMode = 17;
constexpr uint32_t kChar = 1;
constexpr uint16_t kReadWrite = 1 | 2;

class CardDownload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Root().empty());
        ASSERT_TRUE(road_.Configure(Root()));
        fs::create_directories(Root() / "CAN_QLX");
        ASSERT_TRUE(tdx::SettingsStore::Instance().Write(
            tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\CAN_VQB2",
            tdx::RegValue::String("Channel0", "unix:" + road_.BusPath().string())));
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    fs::path Dir() const { return road_.Runtime().Dir(); }
    // The install tree of the test's own (made on the first call).
    fs::path Root() const { return road_.InstallTree(TANDRIX_TEST_STAGE_DIR); }
    tellmar::testing::DeviceRoad road_{kBin};
};

TEST_F(CardDownload, UserwareIntoAn80515ThroughTheHandlePoint) {
    const fs::path flashOut = Dir() / "flash.out";
    // An old 80515 (type 3, firmware 1.05): every telegram also goes on 0x2FF.
    ASSERT_TRUE(
        road_.StartSimulator({"--nodes", "M3", "--ident", "3:3,105,120,0", "--flash-out", "3:" + flashOut.string()}))
        << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError();

    std::mt19937 gen(7);
    std::vector<uint8_t> bytes(0x300);
    for (auto& b : bytes) b = uint8_t(gen());
    const std::string hex = tellmar::testing::WriteHexFile(Dir() / "user.hex", bytes, 0x8000);

    const DATABUFFER4 zero{};
    uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", kHandleMode, 7, kReadWrite, 255,
                                                 255, zero, zero, zero, zero, kChar, kChar, 256, zero);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    char buffer[256] = {};
    snprintf(buffer, sizeof buffer, "%s", hex.c_str());
    ASSERT_EQ(Tellmar_WriteDataPoint(h, buffer), 1) << Tellmar_GetLastError();
    uint16_t state = 1;
    tellmar::testing::WaitFor(
        [&] {
            state = Tellmar_ModeWriteDataPoint(h);
            return state != 1;
        },
        120s);
    EXPECT_EQ(state, 2) << road_.Server().Err();

    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    const std::string flash = ReadFile(flashOut);
    ASSERT_GE(flash.size(), bytes.size());
    EXPECT_EQ(flash.substr(0, bytes.size()), std::string(bytes.begin(), bytes.end()));
}

} // namespace
