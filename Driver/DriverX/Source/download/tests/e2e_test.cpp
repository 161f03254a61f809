// Downloads with real processes: a client through libtellmar.so writes a file
// path into the handle point; tellmar with CAN_VQB3 programs the module that
// devsim simulates on the virtual bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "display_support.h"
#include "intel_hex.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::testing::ReadFile;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::WaitFor;
using tellmar::testing::WriteHexFile;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr const char* kSlotParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr uint8_t kHandleMode = 17;
constexpr uint32_t kChar = 1;
constexpr uint16_t kReadWrite = 1 | 2;

class DownloadRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // An install tree of the test's own (the driver's log, range headers) on the staged programs.
        ASSERT_FALSE(Root().empty());
        ASSERT_TRUE(road_.Configure(Root()));
        fs::create_directories(Root() / "CAN_QLX");
        fs::create_directories(Root() / "CAN_INC");
        std::ofstream(Root() / "CAN_INC" / "Range167.h")
            << "#define USERWARE_CODE_BEGIN 0x00010000\n#define USERWARE_CODE_LEN 0x00090000\n";
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    fs::path Dir() const { return road_.Runtime().Dir(); }
    // The install tree of the test's own (made on the first call).
    fs::path Root() const { return road_.InstallTree(TANDRIX_TEST_STAGE_DIR); }

    void Start(std::vector<std::string> simArgs) {
        simArgs.insert(simArgs.end(), {"--flash-out", "3:" + (Dir() / "flash.out").string()});
        ASSERT_TRUE(road_.StartSimulator(simArgs)) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kSlotParameter), 1) << Tellmar_GetLastError();
    }

    // Writes the path into a handle point with the flag word (its address); the final write state.
    uint16_t Download(const std::string& path, uint32_t flags, uint8_t mode = kHandleMode) {
        const DATABUFFER4 zero{};
        uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", mode, flags, kReadWrite, 255,
                                                     255, zero, zero, zero, zero, kChar, kChar, 256, zero);
        EXPECT_NE(h, 0u) << Tellmar_GetLastError();
        if (!h) return 0;
        char buffer[256] = {};
        snprintf(buffer, sizeof buffer, "%s", path.c_str());
        EXPECT_EQ(Tellmar_WriteDataPoint(h, buffer), 1) << Tellmar_GetLastError();
        uint16_t state = 1;
        WaitFor(
            [&] {
                state = Tellmar_ModeWriteDataPoint(h);
                return state != 1;
            },
            120s);
        return state;
    }

    // The flash devsim writes when it stops.
    std::string FlashOut() {
        EXPECT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
        return ReadFile(Dir() / "flash.out");
    }

    std::string DriverLog() {
        std::string all;
        for (const auto& e : fs::directory_iterator(Root() / "CAN_QLX")) all += ReadFile(e.path());
        return all;
    }

    tellmar::testing::DeviceRoad road_{kBin};
};

std::vector<uint8_t> Userware(size_t size) {
    std::mt19937 gen(42);
    std::vector<uint8_t> out(size);
    for (auto& b : out) b = uint8_t(gen());
    out[0] = 0x00, out[1] = 0x00, out[2] = 0x01, out[3] = 0x00; // the base word
    return out;
}

TEST_F(DownloadRoad, UserwareIntoACpuModule) {
    Start({"--nodes", "M3", "--ident", "3:2,130,120,0", "--userware-base", "3:10000"});
    const auto bytes = Userware(0x3000);
    const std::string hex = WriteHexFile(Dir() / "user.hex", bytes, 0x10000);
    EXPECT_EQ(Download(hex, 7), 2) << road_.Server().Err();
    const std::string flash = FlashOut();
    ASSERT_GE(flash.size(), 0x13000u);
    EXPECT_EQ(flash.substr(0x10000, bytes.size()), std::string(bytes.begin(), bytes.end()));
    EXPECT_NE(DriverLog().find("Download Userware: successful"), std::string::npos) << DriverLog();
}

TEST_F(DownloadRoad, AFileWithAChecksumErrorChangesNothing) {
    Start({"--nodes", "M3", "--ident", "3:2,130,120,0", "--userware-base", "3:10000", "--mem", "3:10000=11223344"});
    const std::string hex = (Dir() / "bad.hex").string();
    std::ofstream(hex) << ":020000021000EC\n:0400000001020304F1\n:00000001FF\n";
    EXPECT_EQ(Download(hex, 7), 4);
    const std::string flash = FlashOut();
    EXPECT_EQ(flash.substr(0x10000, 4), std::string("\x11\x22\x33\x44", 4));
    EXPECT_NE(DriverLog().find("CAUTION: Download failed"), std::string::npos);
}

} // namespace

namespace {

TEST_F(DownloadRoad, UploadAndVerify) {
    const auto bytes = Userware(0x10000);
    const fs::path image = Dir() / "image.bin";
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Start({"--nodes", "M3", "--ident", "3:2,130,120,0", "--userware-base", "3:10000", "--flash-in",
           "3:" + image.string() + "@10000"});
    // Upload of block 1: the .BIN is the module's flash, the .HEX that in the usual tools' layout.
    const std::string up = (Dir() / "up.hex").string();
    EXPECT_EQ(Download(up, 0x80 | 0x2000), 2) << road_.Server().Err();
    EXPECT_EQ(ReadFile(Dir() / "up.BIN"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(ReadFile(up), ReadFile(WriteHexFile(Dir() / "ref.hex", bytes, 0x10000)));

    // Verify with flags 8, through the example client: the same file matches, another does not.
    const std::string same =
        WriteHexFile(Dir() / "same.hex", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 0x400), 0x10000);
    auto other = bytes;
    other[0x200] ^= 0xFF;
    const std::string differs =
        WriteHexFile(Dir() / "o.hex", std::vector<uint8_t>(other.begin(), other.begin() + 0x400), 0x10000);
    for (auto [file, code] : {std::pair{same, 0}, std::pair{differs, 1}}) {
        ChildProcess run({kBin + "tellmar_download", kDriver, kSlot, kSlotParameter, "M3", "8", file},
                         Dir() / "example.out", Dir() / "example.err");
        EXPECT_EQ(run.WaitExit(120s), std::optional<int>(code)) << ReadFile(Dir() / "example.err");
    }
    EXPECT_NE(ReadFile(Dir() / "example.out").find("write state 2"), std::string::npos);
    EXPECT_NE(ReadFile(Dir() / "example.out").find("write state 4"), std::string::npos);
}

} // namespace

namespace {

// The other families on the same road: an 80515 with flags 7, the terminal with 0x27.
TEST_F(DownloadRoad, UserwareInto80515AndTerminal) {
    Start({"--nodes", "M3", "--ident", "3:3,130,120,0", "--userware-base", "3:0"});
    auto bytes = Userware(0x300);
    const std::string hex515 = WriteHexFile(Dir() / "u515.hex", bytes, 0x8000);
    EXPECT_EQ(Download(hex515, 7), 2) << road_.Server().Err();
    EXPECT_EQ(FlashOut().substr(0, bytes.size()), std::string(bytes.begin(), bytes.end()));
    Tellmar_DeInit();
    road_.Stop();

    Start({"--nodes", "M3", "--ident", "3:13,130,120,0", "--userware-base", "3:10000", "--mem", "3:810000=00008100",
           "--mem", "3:819E01=01"});
    const std::string hexKm = WriteHexFile(Dir() / "km.hex", bytes, 0x10000);
    EXPECT_EQ(Download(hexKm, 0x27), 2) << road_.Server().Err();
    EXPECT_EQ(FlashOut().substr(0x10000, bytes.size()), std::string(bytes.begin(), bytes.end()));
}

} // namespace

namespace {

// An 80515's userware flash uploaded through the old memory reads: the file is the module's memory.
TEST_F(DownloadRoad, UploadFromAn80515) {
    auto bytes = Userware(0x8000);
    const fs::path image = Dir() / "image515.bin";
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Real time: the old reads tell their answers apart only by index within a block, so a
    // repeat that the faster clock sends too early can answer the next block.
    setenv("TANDRIX_TIME_SCALE", "1", 1);
    Start({"--nodes", "M3", "--ident", "3:3,130,120,0", "--userware-base", "3:0", "--flash-in",
           "3:" + image.string() + "@8000"});
    // The sectors 0x8000..0xFFFF of block 0: where the 80515 keeps its userware.
    EXPECT_EQ(Download((Dir() / "up515.bin").string(), 0x80 | 0x400 | 0x800), 2) << road_.Server().Err();
    const std::string uploaded = ReadFile(Dir() / "up515.bin");
    EXPECT_EQ(uploaded, FlashOut());
    EXPECT_EQ(uploaded, std::string(bytes.begin(), bytes.end()));
    EXPECT_NE(DriverLog().find("Upload: successful"), std::string::npos) << DriverLog();
}

// devsim's fault switches as processes see them: an 80515 erase that never ends fails at the
// erase's overall limit, and a module that sends by itself is not programmed.
TEST_F(DownloadRoad, AnEraseThatNeverEndsFails) {
    // The 120 s limit passes in 6 s (the in-process test checks the limit itself); the
    // erase's exchanges may fail at this speed without changing the result.
    const auto before = Userware(0x100);
    const fs::path image = Dir() / "old515.bin";
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(before.data()), std::streamsize(before.size()));
    setenv("TANDRIX_TIME_SCALE", "20", 1);
    Start({"--nodes", "M3", "--ident", "3:3,130,120,0", "--userware-base", "3:0", "--flash-in",
           "3:" + image.string() + "@8000", "--erase-endless", "M3"});
    const std::string hex = WriteHexFile(Dir() / "u515.hex", std::vector<uint8_t>(0x100, 0x5A), 0x8000);
    EXPECT_EQ(Download(hex, 7), 4) << road_.Server().Err();
    EXPECT_EQ(FlashOut().substr(0, before.size()), std::string(before.begin(), before.end()));
    EXPECT_NE(DriverLog().find("Userware erase failed"), std::string::npos) << DriverLog();
    EXPECT_NE(DriverLog().find("CAUTION: Download failed"), std::string::npos) << DriverLog();
}

TEST_F(DownloadRoad, AModuleThatSendsByItselfIsNotProgrammed) {
    Start({"--nodes", "M3", "--ident", "3:2,130,120,0", "--userware-base", "3:10000", "--chatty", "M3"});
    const auto bytes = Userware(0x600);
    EXPECT_EQ(Download(WriteHexFile(Dir() / "user.hex", bytes, 0x10000), 7), 4) << road_.Server().Err();
    EXPECT_NE(FlashOut().substr(0x10000, bytes.size()), std::string(bytes.begin(), bytes.end()));
    EXPECT_NE(DriverLog().find("CAUTION: Download failed"), std::string::npos) << DriverLog();
}

} // namespace

namespace {

// A graphical program to a firmware-1.30 module running the runtime: through the program
// handle (mode 18, address 1) and as an ".MVL" file of the download handle, both with flags 7.
TEST_F(DownloadRoad, GraphicalProgramIntoARuntimeModule) {
    const fs::path att = fs::path(TANDRIX_FIXTURES_DIR) / "att" / "LE4.ATT";
    std::ofstream(Root() / "CAN_INC" / "Range960.h") << "#define USERWARE_CODE_BEGIN 0x00010000\n";
    Start(
        {"--nodes", "M3", "--ident", "3:1,130,120,0", "--userware-base", "3:40000", "--runtime", "3:" + att.string()});
    const fs::path folder = Dir() / "prog";
    fs::create_directories(folder);
    fs::copy_file(att, folder / "Kessel.ATT");
    fs::copy_file(att, folder / "Zweites.ATT");
    // 12-byte name, one program record at 0x60000 and one parameter (signal "PW" at 0x8100).
    auto program = [](uint8_t fill) {
        std::string f = "Kessel      ";
        f += std::string("\x02\x00", 2);
        f += std::string("\x00\x00\x06\x00\x40\x00", 6) + std::string(64, char(fill)) + std::string(4, '\0');
        f += std::string("\x02\x81\x00\x00\x02\x00", 6) + std::string("\x34\x12", 2) + std::string(4, '\0');
        return f;
    };
    std::ofstream(folder / "Kessel.MVL", std::ios::binary) << program(0xA5);
    std::ofstream(folder / "Zweites.MVL", std::ios::binary) << program(0x5A);
    EXPECT_EQ(Download((folder / "Kessel.MVL").string(), 1, 18), 2) << road_.Server().Err();
    for (const char* ext : {".Par", ".DLI", ".HEX"}) EXPECT_TRUE(fs::exists(folder / ("Kessel" + std::string(ext))));
    EXPECT_EQ(Download((folder / "Zweites.MVL").string(), 7), 2) << road_.Server().Err();
    for (const char* ext : {".Par", ".DLI", ".HEX"}) EXPECT_TRUE(fs::exists(folder / ("Zweites" + std::string(ext))));
    const std::string flash = FlashOut();
    ASSERT_GE(flash.size(), 0x70000u);
    EXPECT_EQ(flash.substr(0x60000, 64), std::string(64, char(0x5A)));
    EXPECT_EQ(flash.substr(0x6FF00, 4), "Kov:");
    EXPECT_NE(ReadFile(folder / "Zweites.Par").find("001: --------   4660"), std::string::npos)
        << ReadFile(folder / "Zweites.Par");
}

} // namespace

#ifdef SELECT_ROBOT_PLUGINS
namespace {

// The server's progress windows on an X display of the test's own, their
// Cancel clicked by the test's Qt input-device plug-in once devsim has seen
// the phase's telegram: in the erase's status poll (an erase that never
// ends), and while programming waits for a chunk's end answer (answers
// 800 ms late). The erase ends the download; programming asks first, Yes
// ends it, No goes on.
struct WindowCancel {
    const char* name;
    std::vector<std::string> simArgs;
    const char* frame; // the telegram to the module's loader, as devsim lists it
    int count;         // the click comes after so many of them
    const char* script;
    uint16_t state;
    const char* logLine;
    std::vector<std::string> worked; // what the plug-in did after its click
};

void PrintTo(const WindowCancel& c, std::ostream* os) { *os << c.name; }

class CancelOnTheDisplay : public DownloadRoad, public ::testing::WithParamInterface<WindowCancel> {};

TEST_P(CancelOnTheDisplay, IsHonoured) {
    const WindowCancel& c = GetParam();
    tellmar::testing::VirtualDisplay display(Dir());
    if (display.Name().empty()) GTEST_SKIP() << tellmar::testing::kXvfb << " is missing (scripts/setup installs it)";
    // Real time: the click is to come while the module's answer is awaited.
    setenv("TANDRIX_TIME_SCALE", "1", 1);
    const fs::path script = Dir() / "robot", sign = Dir() / "sign", frames = Dir() / "frames";
    std::ofstream(script) << "wait\t" << sign.string() << "\n" << c.script;
    {
        tellmar::testing::RobotOnDisplay robot(display.Name(), SELECT_ROBOT_PLUGINS, script);
        std::vector<std::string> args = {"--nodes",         "M3",      "--ident",  "3:2,130,120,0",
                                         "--userware-base", "3:10000", "--frames", frames.string()};
        args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
        Start(args);
    }
    std::atomic<bool> ended{false};
    std::thread signer([&] {
        WaitFor(
            [&] {
                if (ended) return true;
                const std::string listed = ReadFile(frames);
                int n = 0;
                for (size_t at = listed.find(c.frame); at != std::string::npos; at = listed.find(c.frame, at + 1)) ++n;
                return n >= c.count;
            },
            120s);
        std::ofstream(sign) << "now\n";
    });
    const auto bytes = Userware(0x1000); // 17 chunks: seconds of programming with late answers
    const uint16_t state = Download(WriteHexFile(Dir() / "user.hex", bytes, 0x10000), 7);
    ended = true;
    signer.join();
    // Whether the erase or programming reached the module says on which side a hang lies.
    const std::string listed = ReadFile(frames);
    EXPECT_EQ(state, c.state) << road_.Server().Err() << "\ndevsim's last frames:\n"
                              << listed.substr(listed.size() > 2000 ? listed.find('\n', listed.size() - 2000) + 1 : 0);
    const std::string worked = ReadFile(script.string() + ".log");
    EXPECT_NE(worked.find("\nprogress "), std::string::npos) << worked;
    for (const std::string& line : c.worked) EXPECT_NE(worked.find("\n" + line), std::string::npos) << worked;
    const std::string log = DriverLog();
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    const std::string flash = FlashOut();
    const bool programmed =
        flash.size() >= 0x11000 && flash.compare(0x10000, bytes.size(), std::string(bytes.begin(), bytes.end())) == 0;
    EXPECT_EQ(programmed, c.state == 2);
    if (c.state != 2) {
        EXPECT_EQ(log.find("Download Userware: successful"), std::string::npos) << log;
    }
}

const std::vector<std::string> kLate = {"--late", "3:300"};
const char* const kQuestion = "box Wollen Sie das Programmieren bewußt unterbrechen?";

INSTANTIATE_TEST_SUITE_P(Windows, CancelOnTheDisplay,
                         ::testing::Values(WindowCancel{"EraseStatusPoll",
                                                        {"--erase-endless", "M3"},
                                                        " in 303 8 05 55 ",
                                                        2,
                                                        "progress\tLösche\n",
                                                        4,
                                                        "ATTENTION Erase interrupted by user",
                                                        {"progress Lösche"}},
                                           WindowCancel{"ProgramYes",
                                                        kLate,
                                                        " in 303 8 5A ",
                                                        1,
                                                        "progress\tProgrammieren\nyes\n",
                                                        4,
                                                        "ATTENTION Program interrupted by user",
                                                        {kQuestion, "answer yes"}},
                                           WindowCancel{"ProgramNo",
                                                        kLate,
                                                        " in 303 8 5A ",
                                                        1,
                                                        "progress\tProgrammieren\nno\n",
                                                        2,
                                                        "Download Userware: successful",
                                                        {kQuestion, "answer no"}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
#endif
