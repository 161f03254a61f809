// Downloads over a serial line with real processes: a client through
// libtellmar.so writes a file path into the handle point of an rs232 slot;
// tellmar programs the module that devsim serves on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <tellmar/tellmar.h>

#include "client_points.h"
#include "intel_hex.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::testing::ReadFile;
using tellmar::testing::UnlessSlotBusy;
using namespace std::chrono_literals;
using tellmar::testing::WaitFor;
using tellmar::testing::WriteHexFile;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "RS232";
constexpr const char* kSlot = "COM_1";
constexpr uint8_t kHandleMode = 17;
constexpr uint32_t kChar = 1;
constexpr uint16_t kReadWrite = 1 | 2;
constexpr uint16_t kWriting = 1, kWritten = 2, kFailed = 4;
constexpr uint16_t kStateOk = 1;
constexpr uint32_t kDownload = 7, kVerify = 8, kUpload = 0x80, kBlock1 = 0x2000;

std::vector<uint8_t> Userware(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(size);
    for (auto& b : out) b = uint8_t(gen());
    return out;
}

class Rs232DownloadRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // An install tree of the test's own (the driver's log, range headers) on the staged programs.
        root_ = road_.InstallTree(TANDRIX_TEST_STAGE_DIR);
        ASSERT_FALSE(root_.empty());
        ASSERT_TRUE(road_.Configure(root_));
        // The downloads' pauses (a second before each, the restarts) pass ten times faster.
        setenv("TANDRIX_TIME_SCALE", "10", 1);
        line_ = road_.ConfigureComPort(1, "ttyM");
        ASSERT_FALSE(line_.empty());
        fs::create_directories(Root() / "RS232");
        fs::create_directories(Root() / "CAN_INC");
        std::ofstream(Root() / "CAN_INC" / "Range515.h") << "#define USERWARE_CODE_BEGIN 0x00008000\n";
        std::ofstream(Root() / "CAN_INC" / "Range167.h")
            << "#define USERWARE_CODE_BEGIN 0x00010000\n#define USERWARE_CODE_LEN 0x00090000\n";
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    fs::path Dir() const { return road_.Runtime().Dir(); }
    const fs::path& Root() const { return root_; }

    // devsim on the line (its module `node` writes its flash on stop), tellmar, the slot.
    void Start(std::vector<std::string> simArgs, const char* node, const char* parameter) {
        simArgs.insert(simArgs.end(), {"--flash-out", std::string(node) + ":" + (Dir() / "flash.out").string()});
        ASSERT_TRUE(road_.StartSimulatorOnLine(line_, simArgs)) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, parameter), 1) << Tellmar_GetLastError();
    }

    // The path written into a handle point whose address is the flag word; every write state seen.
    std::vector<uint16_t> Download(const char* node, const std::string& path, uint32_t flags) {
        const DATABUFFER4 zero{};
        uint32_t h =
            Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", node, "", kHandleMode, flags, kReadWrite, 255,
                                            255, zero, zero, zero, zero, kChar, kChar, 256, zero);
        EXPECT_NE(h, 0u) << Tellmar_GetLastError();
        if (!h) return {0};
        // The module is identified first; a slot busy with its cycle refuses the write for now.
        EXPECT_TRUE(WaitFor([&] { return Tellmar_DeviceState(kDriver, kSlot, node) == kStateOk; }, 60s));
        char buffer[256] = {};
        snprintf(buffer, sizeof buffer, "%s", path.c_str());
        const bool written = UnlessSlotBusy([&] { return Tellmar_WriteDataPoint(h, buffer); });
        if (!written) {
            ADD_FAILURE() << "write refused: " << Tellmar_GetLastError();
            return {0};
        }
        std::vector<uint16_t> states;
        WaitFor(
            [&] {
                const uint16_t s = Tellmar_ModeWriteDataPoint(h);
                if (states.empty() || states.back() != s) states.push_back(s);
                return s != kWriting && s != 0;
            },
            120s);
        return states;
    }

    // The flash devsim writes when it stops.
    std::string FlashOut() {
        EXPECT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
        return ReadFile(Dir() / "flash.out");
    }

    std::string DriverLog() const {
        std::string all;
        for (const auto& e : fs::directory_iterator(Root() / "RS232")) all += ReadFile(e.path());
        return all;
    }

    tellmar::testing::DeviceRoad road_{kBin};
    fs::path root_, line_;
};

// A HEX file into the 80515 on the line: the point writes (1), then is written (2); the flash is the image.
// A short download can be over before the test first looks: then only "written" is seen.
TEST_F(Rs232DownloadRoad, AHexFileIntoAn80515OnTheLine) {
    Start({"--nodes", "M3", "--ident", "3:3,130,120,0", "--userware-base", "3:0"}, "M3",
          "115200Baud,8Bits,1Bits,keine,0|0|M0");
    const auto bytes = Userware(0x300, 1);
    const std::string hex = WriteHexFile(Dir() / "u515.hex", bytes, 0x8000);
    const auto states = Download("M3", hex, kDownload);
    const std::vector<uint16_t> whole{kWriting, kWritten}, overAtFirstLook{kWritten};
    EXPECT_TRUE(states == whole || states == overAtFirstLook)
        << testing::PrintToString(states) << road_.Server().Err() << DriverLog();
    const std::string flash = FlashOut();
    ASSERT_GE(flash.size(), bytes.size());
    EXPECT_TRUE(flash.substr(0, bytes.size()) == std::string(bytes.begin(), bytes.end()));
    EXPECT_NE(DriverLog().find("Download Userware: successful"), std::string::npos) << DriverLog();
}

// Userware into a CPU module behind a routing gateway, uploaded back and compared with its file.
TEST_F(Rs232DownloadRoad, UserwareBehindARoutingGatewayUploadedAndCompared) {
    Start({"--gateway", "--nodes", "M5", "--ident", "5:2,130,120,0", "--userware-base", "5:10000"}, "M5",
          "38400Baud,8Bits,1Bits,keine,1|0|M63");
    auto bytes = Userware(0x800, 2);
    bytes[0] = 0x00, bytes[1] = 0x00, bytes[2] = 0x01, bytes[3] = 0x00; // the base word
    const std::string hex = WriteHexFile(Dir() / "user.hex", bytes, 0x10000);
    EXPECT_EQ(Download("M5", hex, kDownload).back(), kWritten) << road_.Server().Err() << DriverLog();

    const std::string up = (Dir() / "up.hex").string();
    EXPECT_EQ(Download("M5", up, kUpload | kBlock1).back(), kWritten) << road_.Server().Err() << DriverLog();
    const std::string uploaded = ReadFile(Dir() / "up.BIN");
    ASSERT_GE(uploaded.size(), bytes.size());
    EXPECT_TRUE(uploaded.substr(0, bytes.size()) == std::string(bytes.begin(), bytes.end()));

    // The compare: the file matches the module; one changed byte does not.
    EXPECT_EQ(Download("M5", hex, kVerify).back(), kWritten) << DriverLog();
    auto other = bytes;
    other[0x400] ^= 0xFF;
    EXPECT_EQ(Download("M5", WriteHexFile(Dir() / "other.hex", other, 0x10000), kVerify).back(), kFailed)
        << DriverLog();
    const std::string flash = FlashOut();
    ASSERT_GE(flash.size(), 0x10000 + bytes.size());
    EXPECT_TRUE(flash.substr(0x10000, bytes.size()) == std::string(bytes.begin(), bytes.end()));
}

} // namespace
