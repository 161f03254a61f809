// The program `download` on a terminal with the real road: devsim simulates
// module M3 on the virtual bus, tellmar runs CAN_VQB3, the program reads the
// module through CAN_KRAX and downloads through the handle point.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <driverx/files/history.h>
#include <platform/settings.h>

#include "test_support.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
namespace files = drvx::files;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::ReadFile;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
const std::string kSlotParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";

class ProgramRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // An install tree of the test's own on the staged programs, with the range header
        // both the driver and the program read.
        fs::create_directories(Root() / "CAN_QLX");
        for (const char* folder : {"Bin", "DRIVER", "DEVICE"})
            fs::create_directory_symlink(fs::path(TANDRIX_TEST_STAGE_DIR) / folder, Root() / folder);
        dltest::WriteText(Root() / "CAN_INC" / "Range167.h",
                          "#define USERWARE_CODE_BEGIN 0x00010000\n#define USERWARE_CODE_LEN 0x00020000\n");
        ASSERT_TRUE(road_.Configure(Root()));
        ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Download",
                                                         tdx::RegValue::Dword("AutoDownloadWait", 60000)));
    }
    void TearDown() override { road_.Stop(); }

    fs::path Dir() const { return road_.Runtime().Dir(); }
    fs::path Root() const { return Dir() / "root"; }

    // Module M3: a CPU module with firmware 1.30 whose userware runs (bit 7 of its type byte).
    void Start(std::vector<std::string> simArgs) {
        simArgs.insert(simArgs.begin(),
                       {"--nodes", "M3", "--ident", "3:0x82,130,120,0", "--userware-base", "3:10000", "--param",
                        "3:0x30:112=4711", "--flash-out", "3:" + (Dir() / "flash.out").string()});
        ASSERT_TRUE(road_.StartSimulator(simArgs)) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    }

    std::optional<int> Run(std::vector<std::string> args) {
        args.insert(args.begin(), {kBin + "download", "DRIVER=CAN_VQB3", "SLOT=CAN_0", "PARASTRING=" + kSlotParameter,
                                   "DEVICE=CAN_KRAX", "NODE=M3"});
        fs::remove(Dir() / "out");
        fs::remove(Dir() / "err");
        ChildProcess p(args, Dir() / "out", Dir() / "err");
        auto rc = p.WaitExit(180s);
        out_ = p.Out();
        err_ = p.Err();
        return rc;
    }

    std::string FlashOut() {
        EXPECT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
        return ReadFile(Dir() / "flash.out");
    }

    tellmar::testing::DeviceRoad road_{kBin};
    std::string out_, err_;
};

// A userware block at 0x10000: its structure there (the base word, label, date and
// time), code after it, and the history block.
struct Userware {
    std::string code;  // 0x10000..0x10200
    std::string block; // the whole 64 KB block, 0xFF where the file has nothing
    std::string hexFile;
};

Userware MakeUserware(const fs::path& dir, const char* name, const char* label, const files::DownloadHistory& history) {
    std::mt19937 gen(unsigned(std::string(name).size()) + unsigned(label[0]));
    Userware u;
    u.code.assign(0x40, '\0');
    u.code.replace(0, 4, std::string("\x00\x00\x01\x00", 4));
    u.code.replace(0x08, std::strlen(label), label);
    u.code.replace(0x28, 10, "07.03.2005");
    u.code.replace(0x36, 8, "14:05:09");
    while (u.code.size() < 0x200) u.code += char(gen());
    const auto h = files::EncodeHistoryBlock(history);
    const std::string historyBytes(reinterpret_cast<const char*>(h.data()), h.size());

    u.block.assign(0x10000, '\xFF');
    std::string text = dltest::HexLine(4, 0, std::string("\x00\x01", 2));
    auto put = [&](uint16_t offset, const std::string& bytes) {
        u.block.replace(offset, bytes.size(), bytes);
        for (size_t at = 0; at < bytes.size(); at += 16)
            text += dltest::HexLine(0, uint16_t(offset + at), bytes.substr(at, 16));
    };
    put(0, u.code);
    put(0xFE00, historyBytes);
    text += dltest::HexLine(1, 0, "");
    u.hexFile = (dir / name).string();
    dltest::WriteText(u.hexFile, text);
    return u;
}

std::time_t HistoryMoment(uint32_t date, uint32_t time) {
    std::tm tm{};
    tm.tm_year = int(date & 0xFFFF) - 1900;
    tm.tm_mon = int((date >> 16) & 0xFF) - 1;
    tm.tm_mday = int(date >> 24);
    tm.tm_hour = int(time & 0xFF);
    tm.tm_min = int((time >> 8) & 0xFF);
    tm.tm_sec = int((time >> 16) & 0xFF);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST_F(ProgramRoad, DownloadThenTheModuleInformationReportsCrcOk) {
    // The module runs an older userware whose history names "alice".
    files::DownloadHistory old;
    old.user[0] = "alice";
    old.date[0] = files::PackHistoryDate(2025, 1, 2);
    const Userware before = MakeUserware(Dir(), "old.hex", "Old", old);
    dltest::WriteText(Dir() / "old.bin", before.block);
    Start({"--flash-in", "3:" + (Dir() / "old.bin").string() + "@10000"});
    const Userware u = MakeUserware(Dir(), "user.hex", "Demo", {});

    const std::time_t from = std::time(nullptr);
    EXPECT_EQ(Run({"HEXFILE=" + u.hexFile, "USERNAME=test", "DOWNLOAD"}), std::optional<int>(0))
        << out_ << err_ << road_.Server().Err();
    const std::time_t to = std::time(nullptr);
    EXPECT_NE(out_.find("32/32"), std::string::npos) << out_; // the module's history, read in passes
    EXPECT_NE(out_.find("Schreibzustand 1"), std::string::npos) << out_;
    EXPECT_FALSE(fs::exists(Dir() / "user.DDF")); // the driver took it and deleted it

    // Without DOWNLOAD: the module information, and the program's sum equals the driver's.
    EXPECT_EQ(Run({"HEXFILE=" + u.hexFile}), std::optional<int>(0)) << out_ << err_;
    EXPECT_NE(out_.find("Firmware: 1.30"), std::string::npos) << out_;
    EXPECT_NE(out_.find("Seriennummer: 4711"), std::string::npos) << out_;
    EXPECT_NE(out_.find("Userware: Demo 07.03.2005 14:05:09"), std::string::npos) << out_;
    EXPECT_NE(out_.find("CRC OK"), std::string::npos) << out_;

    const std::string flash = FlashOut();
    ASSERT_GE(flash.size(), 0x20000u);
    EXPECT_EQ(flash.substr(0x10000, u.code.size()), u.code);
    const auto history =
        files::DecodeHistoryBlock(reinterpret_cast<const uint8_t*>(flash.data()) + files::kHistoryAddress);
    EXPECT_EQ(history.user[0], "test");
    const std::time_t opened = HistoryMoment(history.date[0], history.time[0]);
    EXPECT_GE(opened, from);
    EXPECT_LE(opened, to);
    EXPECT_EQ(history.user[1], "alice");
    EXPECT_EQ(history.date[1], files::PackHistoryDate(2025, 1, 2));
}

// The demo's userware file is a userware image of the module: after its
// download and the restart the module runs it and reports it.
TEST_F(ProgramRoad, TheDemoUserwareRunsAfterItsDownload) {
    Start({"--ident", "3:2,130,120,0"}); // no userware runs: the module is in its service mode
    const std::string file = (Dir() / "userware.hex").string();
    fs::copy_file(TANDRIX_SOURCE_DIR "/data/demo/userware.hex", file);
    const std::string none = "Keine UW vorhanden oder Gerät befindet sich im 'Service'-Modus.";
    EXPECT_EQ(Run({"HEXFILE=" + file}), std::optional<int>(0)) << out_ << err_;
    EXPECT_NE(out_.find(none), std::string::npos) << out_;

    EXPECT_EQ(Run({"HEXFILE=" + file, "USERNAME=demo", "DOWNLOAD"}), std::optional<int>(0)) << out_ << err_;
    EXPECT_NE(out_.find("Schreibzustand 2"), std::string::npos) << out_;

    // Running, with its structure, its history and the sum the driver stored.
    EXPECT_EQ(Run({"HEXFILE=" + file}), std::optional<int>(0)) << out_ << err_;
    EXPECT_EQ(out_.find(none), std::string::npos) << out_;
    EXPECT_NE(out_.find("Userware: Demo-Userware M4 01.12.2026 08:00:00\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("Die UW auf dem Gerät entspricht der ausgewählten Datei. (CRC OK)"), std::string::npos) << out_;
    // Words of the program's language only.
    for (const char* english : {"Connection", "Module:", "Derivative", "Serial number", "write state"})
        EXPECT_EQ(out_.find(english), std::string::npos) << english << "\n" << out_;

    const std::string flash = FlashOut();
    ASSERT_GE(flash.size(), 0x20000u);
    const auto history =
        files::DecodeHistoryBlock(reinterpret_cast<const uint8_t*>(flash.data()) + files::kHistoryAddress);
    EXPECT_EQ(history.user[0], "demo");
}

// Names and comments with letters of the code page outside ASCII, three
// downloads in a row: the module's history keeps every entry as it was written,
// and the person's folder holds the HEX file only after each download.
TEST_F(ProgramRoad, ThreeDownloadsKeepEveryNonAsciiNameAndComment) {
    files::DownloadHistory old;
    old.user[0] = "Jürgen Weiß";
    old.comment[0] = "Maß für Maß";
    const Userware before = MakeUserware(Dir(), "old.hex", "Old", old);
    dltest::WriteText(Dir() / "old.bin", before.block);
    Start({"--flash-in", "3:" + (Dir() / "old.bin").string() + "@10000"});
    const fs::path folder = Dir() / "person";
    fs::create_directories(folder);
    const Userware u = MakeUserware(folder, "user.hex", "Demo", {});

    const std::pair<std::string, std::string> entries[] = {
        {"Müller", "Größe"}, {"ÄÖÜäöüß€„“Œ", "Preis 5 € – naïve"}, {"Zoë Ørsted", "café ½ ©"}};
    for (const auto& [user, comment] : entries) {
        EXPECT_EQ(Run({"HEXFILE=" + u.hexFile, "USERNAME=" + user, "COMMENT=" + comment, "DOWNLOAD"}),
                  std::optional<int>(0))
            << out_ << err_ << road_.Server().Err();
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"user.hex"}) << user;
    }

    const std::string flash = FlashOut();
    ASSERT_GE(flash.size(), 0x20000u);
    const auto history =
        files::DecodeHistoryBlock(reinterpret_cast<const uint8_t*>(flash.data()) + files::kHistoryAddress);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(history.user[i], entries[2 - i].first) << i;
        EXPECT_EQ(history.comment[i], entries[2 - i].second) << i;
    }
    EXPECT_EQ(history.user[3], old.user[0]);
    EXPECT_EQ(history.comment[3], old.comment[0]);
}

// A lone byte at the last offset of a 64 KB block is programmed.
TEST_F(ProgramRoad, ALoneByteAtTheEndOfABlockIsProgrammed) {
    Start({});
    const Userware u = MakeUserware(Dir(), "user.hex", "Demo", {});
    std::string text = ReadFile(u.hexFile);
    const std::string end = dltest::HexLine(1, 0, "");
    ASSERT_EQ(text.substr(text.size() - end.size()), end);
    text.resize(text.size() - end.size());
    text += dltest::HexLine(4, 0, std::string("\x00\x02", 2)) + dltest::HexLine(0, 0xFFFF, "\x5A") + end;
    dltest::WriteText(u.hexFile, text);

    EXPECT_EQ(Run({"HEXFILE=" + u.hexFile, "USERNAME=test", "DOWNLOAD"}), std::optional<int>(0))
        << out_ << err_ << road_.Server().Err();
    const std::string flash = FlashOut();
    ASSERT_GE(flash.size(), 0x30000u);
    EXPECT_EQ(flash.substr(0x10000, u.code.size()), u.code);
    EXPECT_EQ(flash[0x2FFFF], '\x5A');
}

// A HEX file the driver refuses goes to the driver, which says why in its own
// words: without a display the server's box becomes a log line. The program
// ends as after any failed transfer.
TEST_F(ProgramRoad, TheDriverSaysWhyItRefusesAHexFile) {
    Start({});
    const Userware u = MakeUserware(Dir(), "user.hex", "Demo", {});
    std::string text = ReadFile(u.hexFile);
    const size_t second = text.find(':', 1); // the first data record
    const size_t sumDigit = text.find('\r', second) - 1;
    text[sumDigit] = text[sumDigit] == '0' ? '1' : '0';
    dltest::WriteText(u.hexFile, text);

    EXPECT_EQ(Run({"HEXFILE=" + u.hexFile, "USERNAME=test", "DOWNLOAD"}), std::optional<int>(1)) << out_ << err_;
    EXPECT_NE(road_.Server().Err().find("Checksummenfehler in der HEX-Datei"), std::string::npos)
        << road_.Server().Err();
}

// The server ends (SIGTERM) while the driver erases: the program says so in
// one line and ends with code 1; the driver's log says the erase was stopped.
TEST_F(ProgramRoad, AServerThatEndsDuringTheDownloadIsNamed) {
    Start({"--erase-endless", "3"});
    const Userware u = MakeUserware(Dir(), "user.hex", "Demo", {});
    ChildProcess program({kBin + "download", "DRIVER=CAN_VQB3", "SLOT=CAN_0", "PARASTRING=" + kSlotParameter,
                          "DEVICE=CAN_KRAX", "NODE=M3", "HEXFILE=" + u.hexFile, "USERNAME=test", "DOWNLOAD"},
                         Dir() / "out", Dir() / "err");
    auto log = [&] {
        std::string all;
        for (const auto& e : fs::directory_iterator(Root() / "CAN_QLX")) all += ReadFile(e.path());
        return all;
    };
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return log().find("Start Download") != std::string::npos; }, 120s))
        << program.Out() << program.Err();
    kill(road_.Server().Pid(), SIGTERM);
    EXPECT_EQ(program.WaitExit(120s), std::optional<int>(1)) << program.Out() << program.Err();
    EXPECT_NE(program.Err().find("download: der Server wurde beendet; die Übertragung ist abgebrochen (Fehler 3: "),
              std::string::npos)
        << program.Err();
    EXPECT_EQ(road_.Server().WaitExit(60s), std::optional<int>(0)) << road_.Server().Err();
    EXPECT_NE(log().find("ATTENTION Erase interrupted: the server ends"), std::string::npos) << log();
}

TEST_F(ProgramRoad, ASilentModuleAndAMissingFileEndWithCodeOne) {
    Start({"--silent", "3"});
    ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Download",
                                                     tdx::RegValue::Dword("AutoDownloadWait", 3000)));
    const Userware u = MakeUserware(Dir(), "user.hex", "Demo", {});
    EXPECT_EQ(Run({"HEXFILE=" + u.hexFile, "DOWNLOAD"}), std::optional<int>(1)) << out_ << err_;
    EXPECT_NE(err_.find("Das Gerät hat nicht innerhalb von 3000 ms geantwortet!"), std::string::npos) << err_;
    road_.Stop();

    ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Download",
                                                     tdx::RegValue::Dword("AutoDownloadWait", 60000)));
    Start({});
    EXPECT_EQ(Run({"HEXFILE=" + (Dir() / "missing.hex").string(), "DOWNLOAD"}), std::optional<int>(1)) << out_;
    EXPECT_NE(err_.find("Die ausgewählte Datei kann nicht geöffnet werden!"), std::string::npos) << err_;
}

} // namespace
