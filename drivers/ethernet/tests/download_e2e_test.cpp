// Downloads with real processes: a client through libtellmar.so writes a file
// path into the handle data point "3|" of N3 on ETHERNET; tellmar runs
// ethernet.so, devsim's terminal sits at 127.0.0.2 and the FTP test server too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "ftp_fixture.h"
#include "intel_hex.h"
#include "mvl_program.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::WaitFor;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "ETHERNET";
constexpr const char* kSlot = "<100007F>";
constexpr const char* kPara = "map.map;proj;127.0.0.2";
constexpr uint8_t kHandleMode = 17;
constexpr uint16_t kReadWrite = 3;

uint16_t Port() { return uint16_t(23000 + (getpid() * 13) % 30000); }

class EthernetDownloadRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Root().empty());
        fs::create_directories(Root() / "CAN_QLX");
        ASSERT_TRUE(road_.Configure(Root()));
        ASSERT_TRUE(road_.ConfigureEthernet(Port()));
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    fs::path Dir() const { return road_.Runtime().Dir(); }
    // The install tree of the test's own (made on the first call).
    fs::path Root() const { return road_.InstallTree(TANDRIX_TEST_STAGE_DIR); }
    void Start(std::vector<std::string> simArgs) {
        simArgs.insert(simArgs.begin(), {"--module", "127.0.0.2:N3"});
        ASSERT_TRUE(road_.StartUdpSimulator(std::move(simArgs))) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "127.0.0.1"), 1) << Tellmar_GetLastError();
    }
    // The client's road: "3|" registered, its address set to the flags, the path written; the final write state.
    uint16_t Download(const std::string& path, uint32_t flags) {
        const DATABUFFER4 zero{};
        uint32_t h = Tellmar_RegisterDataPoint(kDriver, kSlot, "wrex_QZ1", "N3", kPara, "3|", kReadWrite, zero, zero,
                                               zero, zero, 256, 256);
        EXPECT_NE(h, 0u) << Tellmar_GetLastError();
        if (!h) return 0;
        // The slot may be busy with a silent device, and the server's wait for it runs on the sped-up
        // clock: a refused address call is made again.
        const bool addressed =
            WaitFor([&] { return Tellmar_SetDataPointAddress(h, kHandleMode, flags, 256) == 1; }, 60s);
        EXPECT_TRUE(addressed) << Tellmar_GetLastError();
        if (!addressed) return 0;
        char buffer[256] = {};
        snprintf(buffer, sizeof buffer, "%s", path.c_str());
        // A device already in error mode has its write refused by the server at once.
        if (Tellmar_WriteDataPoint(h, buffer) != 1) return 0;
        uint16_t state = 1;
        WaitFor(
            [&] {
                state = Tellmar_ModeWriteDataPoint(h);
                return state != 1;
            },
            180s);
        return state;
    }
    std::string DriverLog() {
        std::string all;
        for (const auto& e : fs::directory_iterator(Root() / "CAN_QLX")) {
            std::ifstream in(e.path());
            all.append(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }
    tellmar::testing::DeviceRoad road_{kBin};
};

TEST_F(EthernetDownloadRoad, AHexGoesByMemoryFramesAndIsReadBack) {
    Start({"--field", "127.0.0.2:5=FW1.00-10"});
    std::vector<uint8_t> bytes(600);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    const fs::path hex = Dir() / "prog.hex";
    tellmar::testing::WriteHexFile(hex, bytes, 0x20000);
    EXPECT_EQ(Download(hex.string(), 5), 2) << road_.Server().Err();
    EXPECT_NE(DriverLog().find("Download Firmware: successful"), std::string::npos) << DriverLog();

    // A mode-1 point reads the downloaded bytes back.
    const DATABUFFER4 zero{};
    uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "N3", kPara, 1, 0x20100, kReadWrite, 255,
                                                 255, zero, zero, zero, zero, 2, 2, 16, zero);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_EQ(Tellmar_SetPollTime(h, 100), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
    uint8_t value[64] = {};
    EXPECT_TRUE(WaitFor(
        [&] {
            uint32_t stamp = 0;
            int32_t count = 0;
            return Tellmar_ReadDataPointTimestamp(h, value, &stamp, &count) == 1 && count > 0 &&
                   memcmp(value, bytes.data() + 0x100, 16) == 0;
        },
        30s))
        << road_.Server().Err();
}

// A graphical program (".MVL") through the handle point with flags 4: the
// terminal runs the program's runtime from its attribute file, which lies
// beside the program; the code and the parameters are read back over the road.
TEST_F(EthernetDownloadRoad, AGraphicalProgramGoesByMemoryFramesAndIsReadBack) {
    fs::create_directories(Root() / "Include");
    std::ofstream(Root() / "Include" / "RangeQZ1.h") << "#define IEC61000_CODE_LEN 0x00020000\n";
    const auto att = ethtest::TerminalAtt();
    ASSERT_FALSE(att.empty());
    const fs::path folder = Dir() / "prog";
    fs::create_directories(folder);
    std::ofstream(folder / "Kessel.ATT", std::ios::binary)
        .write(reinterpret_cast<const char*>(att.data()), std::streamsize(att.size()));
    std::ofstream(folder / "Kessel.MVL", std::ios::binary) << ethtest::MvlFile(ethtest::Program());
    Start({"--field", "127.0.0.2:5=FW1.00-10", "--runtime", "3:" + (folder / "Kessel.ATT").string()});
    EXPECT_EQ(Download((folder / "Kessel.MVL").string(), 4), 2) << road_.Server().Err();

    struct {
        uint32_t address;
        std::vector<uint8_t> bytes;
    } areas[] = {{0x180000, ethtest::kCode},
                 {0x1A8000, {1, 0, 1, 1}},
                 {0x1A8102, {0xD2, 0x04, 0xFB, 0xFF}},
                 {0x1A8204, {0xA0, 0x86, 0x01, 0x00}}};
    const DATABUFFER4 zero{};
    for (const auto& a : areas) {
        SCOPED_TRACE(a.address);
        const uint32_t h =
            Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "N3", kPara, 1, a.address, kReadWrite, 255, 255,
                                            zero, zero, zero, zero, 2, 2, int32_t(a.bytes.size()), zero);
        ASSERT_NE(h, 0u) << Tellmar_GetLastError();
        ASSERT_EQ(Tellmar_SetPollTime(h, 100), 1);
        ASSERT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
        std::vector<uint8_t> value(std::max<size_t>(a.bytes.size(), 64));
        EXPECT_TRUE(WaitFor(
            [&] {
                uint32_t stamp = 0;
                int32_t count = 0;
                return Tellmar_ReadDataPointTimestamp(h, value.data(), &stamp, &count) == 1 && count > 0 &&
                       std::equal(a.bytes.begin(), a.bytes.end(), value.begin());
            },
            30s))
            << road_.Server().Err();
        Tellmar_ClearDataPoint(h);
    }
    // The download info and the parameter report beside the program.
    const std::string dli = tellmar::testing::ReadFile(folder / "Kessel.DLI");
    ASSERT_EQ(dli.size(), 28u);
    EXPECT_EQ(std::string(dli.data(), 4), std::string("\x00\x00\x18\x00", 4));
    EXPECT_NE(tellmar::testing::ReadFile(folder / "Kessel.Par").find("Parameter Target RAM    = 001A8000\n"),
              std::string::npos);
}

// A terminal of firmware 1.00-10 takes HEX files in "L:" frames of at most
// 1448 bytes, up to 512 KB; flags 1 without 4 send one empty frame a block.
// The frames are those devsim took, written when it stops.
TEST_F(EthernetDownloadRoad, MemoryTransferFramesAndTheirLimit) {
    using Areas = tellmar::testing::HexAreas;
    auto bytes = [](size_t n) {
        std::vector<uint8_t> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + i / 251);
        return b;
    };
    struct Case {
        const char* name;
        Areas areas;
        uint32_t flags;
        bool succeeds;
        std::vector<std::string> frames; // the frames' lines; empty: see count and bytes
        size_t frameCount;
        uint64_t frameBytes;
    } cases[] = {
        {"a block of 3000 bytes",
         {{0x20000, bytes(3000)}},
         5,
         true,
         {"1 0x00020000 1448", "1 0x000205A8 1448", "1 0x00020B50 104"},
         3,
         3000},
        {"exactly 512 KB", {{0x10000, bytes(0x80000)}}, 5, true, {}, 8 * 46, 0x80000},
        {"one byte more than 512 KB", {{0x10000, bytes(0x80000)}, {0x90000, bytes(1)}}, 5, false, {}, 0, 0},
        {"flags 1 without 4",
         {{0x20000, bytes(3000)}, {0x30010, bytes(20)}},
         1,
         true,
         {"1 0x00020000 0", "1 0x00030010 0"},
         2,
         0},
    };
    // The range header, so that the size refusal is the driver's only message.
    fs::create_directories(Root() / "Include");
    std::ofstream(Root() / "Include" / "RangeQZ1.h") << "#define USERWARE_CODE_LEN 0x00100000\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path framesFile = Dir() / "frames.txt", hex = Dir() / "prog.hex";
        fs::remove(framesFile);
        fs::remove(road_.Log("tellmar.err")); // each case's server says its own
        std::ofstream(hex, std::ios::binary) << tellmar::testing::HexText(c.areas);
        Start({"--field", "127.0.0.2:5=FW1.00-10", "--frames-out", framesFile.string()});
        const uint16_t state = Download(hex.string(), c.flags);
        EXPECT_EQ(state == 2, c.succeeds) << state << road_.Server().Err();
        // The driver's refusal, shown without a display as the server's log line.
        const auto refused = [&] {
            return road_.Server().Err().find("Die Datei ist zu groß um sie auf das Gerät zu laden!") !=
                   std::string::npos;
        };
        if (c.succeeds) {
            EXPECT_FALSE(refused()) << road_.Server().Err();
        } else {
            EXPECT_TRUE(WaitFor(refused, 60s)) << road_.Server().Err();
        }
        Tellmar_DeInit();
        ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
        road_.Stop();
        std::vector<std::string> lines;
        uint64_t sent = 0;
        std::ifstream in(framesFile);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
            sent += std::stoul(line.substr(line.rfind(' ') + 1));
        }
        if (!c.frames.empty()) {
            EXPECT_EQ(lines, c.frames);
        }
        EXPECT_EQ(lines.size(), c.frameCount);
        EXPECT_EQ(sent, c.frameBytes);
    }
}

TEST_F(EthernetDownloadRoad, AResourceGoesByFtpToATerminalWithoutPassword) {
    ethtest::FtpServer ftp(Dir(), "127.0.0.2", "*", "*");
    ASSERT_NE(ftp.Port(), 0);
    ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\Ethernet",
                                                     tdx::RegValue::Dword("FtpPort", ftp.Port())));
    // Firmware 2.00-10: FTP; "*" in the probe area; the resource may take 128 KB (firmware base + 0x536).
    Start({"--memory", "3:0x80664=2A00", "--memory", "3:0x80536=00000200"});
    const fs::path res = Dir() / "picture.res";
    std::ofstream(res, std::ios::binary) << std::string(70000, 'R');
    EXPECT_EQ(Download(res.string(), 7), 2) << road_.Server().Err();
    EXPECT_EQ(ftp.Events(), (std::vector<std::string>{"Stop.bin 0", "Resource.bin 70000", "Start.bin 0"}));
}

// A terminal with a password, no stored login and a server without a
// display: the download fails, and the server says what is missing and how a
// login comes to be stored (its standard error stands for the box), and logs it.
TEST_F(EthernetDownloadRoad, WithoutAStoredLoginOrADisplayTheServerSaysWhatIsMissing) {
    ethtest::FtpServer ftp(Dir(), "127.0.0.2", "*", "us3r#pw");
    ASSERT_NE(ftp.Port(), 0);
    ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\Ethernet",
                                                     tdx::RegValue::Dword("FtpPort", ftp.Port())));
    // Firmware 2.00-10: FTP; no "*" in the probe area: the terminal has a password.
    Start({"--memory", "3:0x80536=00000200"});
    const fs::path res = Dir() / "picture.res";
    std::ofstream(res, std::ios::binary) << std::string(1000, 'R');
    EXPECT_EQ(Download(res.string(), 7), 4) << road_.Server().Err();
    EXPECT_TRUE(ftp.Events().empty());
    EXPECT_TRUE(
        WaitFor([&] { return road_.Server().Err().find("kein Passwort gespeichert") != std::string::npos; }, 10s))
        << road_.Server().Err();
    EXPECT_NE(road_.Server().Err().find("Starten Sie den Server einmal mit Bildschirm"), std::string::npos);
    EXPECT_NE(DriverLog().find("FTP download ended: no password and no dialog to ask for it"), std::string::npos)
        << DriverLog();
}

TEST_F(EthernetDownloadRoad, ATerminalThatNeverAnswersFailsAfterItsSearch) {
    setenv("TANDRIX_TIME_SCALE", "200", 1);
    Start({"--silent", "127.0.0.2"});
    const fs::path hex = Dir() / "prog.hex";
    tellmar::testing::WriteHexFile(hex, std::vector<uint8_t>(16, 1), 0x20000);
    // The server may have put the silent device into error mode before the write: then the
    // write fails without the driver; else the driver's search fails and says so in its log.
    const uint16_t state = Download(hex.string(), 5);
    EXPECT_NE(state, 2);
    if (state != 0) {
        EXPECT_NE(DriverLog().find("CAUTION: Download failed"), std::string::npos) << DriverLog();
    }
}

// The attribute-file request (mode 18, address 0) through the direct link:
// tellmar_direct identifies N3 from a project whose driver is ETHERNET; the
// runtime devsim lays out from the project's attribute file keeps its
// checksums, so the driver copies the project's file to the link's TEMP folder.
TEST_F(EthernetDownloadRoad, TheDirectLinkGetsTheTerminalsAttributeFile) {
    const fs::path att = fs::path(TANDRIX_FIXTURES_DIR) / "att" / "LE4.ATT";
    const fs::path projects = Dir() / "Projekte";
    fs::create_directories(projects / "Kessel" / "Scrivora");
    fs::create_directories(projects / "Temp");
    fs::copy_file(att, projects / "Kessel" / "Scrivora" / "Kessel.ATT");
    auto& store = tdx::SettingsStore::Instance();
    const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("ProjectPath", projects.string())));
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("CurrentDevice", "Kessel")));
    ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("ScrivoraProject", "Kessel")));
    const fs::path project = projects / "Kessel" / "Kessel.prj";
    std::ofstream(project) << "[dir]\ntemp=..\\Temp\n[target]\nAtt=Kessel.att\n"
                              "[Tellmar]\nDriver=ETHERNET.DLL\nDevice=WREX_QZ1.DLL\n"
                              "[ETHERNET]\nSlot="
                           << kSlot << "\nNode=N3\nDevicePara=" << kPara << "\nParameter=127.0.0.1\n";
    ASSERT_TRUE(road_.StartUdpSimulator({"--module", "127.0.0.2:N3", "--runtime", "3:" + att.string()}))
        << road_.Simulator().Err();
    ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();

    tellmar::testing::ChildProcess direct({kBin + "tellmar_direct", "-c", "IDENT=" + project.string()},
                                          road_.Log("direct.out"), road_.Log("direct.err"));
    ASSERT_EQ(direct.WaitExit(120s), std::optional<int>(0)) << direct.Err();
    EXPECT_EQ(tellmar::testing::ReadFile(projects / "Temp" / "Kessel.att"), tellmar::testing::ReadFile(att))
        << direct.Out() << road_.Server().Err();
    EXPECT_NE(direct.Out().find("result: 1"), std::string::npos) << direct.Out() << road_.Server().Err();
}

} // namespace
