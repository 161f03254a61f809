// The network scan through the whole road: a client through libtellmar.so,
// tellmar with CAN_VQB3, devsim on the virtual bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::WaitFor;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr const char* kSlotParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";

std::string Text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Progress() {
    char b[129] = {};
    Tellmar_ProgressScan(b, 128);
    return b;
}

class ScanRoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(road_.Configure()); }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    tellmar::testing::DeviceRoad road_{kBin};
};

TEST_F(ScanRoad, ModulesZeroAndFiveAreWrittenAndTheSlotServesAgainAfterwards) {
    ASSERT_TRUE(road_.StartSimulator({"--nodes", "0,5", "--param", "5:0x05:3=500"})) << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError();
    const DATABUFFER4 zero{};
    uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M5", "", 0, 0x050003, 1 | 2, 255, 255,
                                                 zero, zero, zero, zero, 32, 32, 1, zero);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(h, 100), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
    auto readCount = [&] {
        int32_t value = 0, count = 0;
        uint32_t stamp = 0;
        return Tellmar_ReadDataPointTimestamp(h, &value, &stamp, &count) == 1 && value == 500 ? count : -1;
    };
    ASSERT_TRUE(WaitFor([&] { return readCount() > 0; }, 20s)) << road_.Server().Err();

    const fs::path file = road_.Log("scan.dat");
    ASSERT_EQ(Tellmar_StartScan(kDriver, kSlot, file.c_str(), "SCANPARAM"), 1) << Tellmar_GetLastError();
    std::vector<std::string> seen;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::string p = Progress();
            if (seen.empty() || seen.back() != p) seen.push_back(p);
            return p == "End of Scan";
        },
        30s))
        << Progress();
    const std::string text = Text(file);
    EXPECT_EQ(text.rfind("   Scanning Slot : 0 with Parameter : SCANPARAM\n[M0]\n", 0), 0u) << text;
    const size_t m5 = text.find("[M5]\n");
    ASSERT_NE(m5, std::string::npos) << text;
    EXPECT_NE(text.find("   FW-Version : 1.26\n", m5), std::string::npos) << text;
    EXPECT_EQ(text.find("[M", m5 + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("[R"), std::string::npos) << text;
    // The progress texts: the start, the module search and finds, the end.
    bool searching = false, found = false;
    for (const auto& p : seen) {
        searching |= p.find("Modul: suchen...") != std::string::npos;
        found |= p.find("Modul: 2 gefunden") != std::string::npos;
    }
    EXPECT_TRUE(searching || found);
    // The slot's points are served again after the scan.
    int32_t before = readCount();
    EXPECT_TRUE(WaitFor([&] { return readCount() > before; }, 20s));
    EXPECT_EQ(Tellmar_ClearDataPoint(h), 1);
}

} // namespace
