// The engine's rules without a server: command line, HEX and CRC, masks,
// range headers, scan file and settings rules.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <optional>

#include <driverx/files/hex_record.h>
#include <platform/msgbox.h>
#include <platform/settings.h>

#include "download/app.h"
#include "download/hexfile.h"
#include "download/password.h"
#include "download/rules.h"
#include "download/texts.h"
#include "fuzz.h"
#include "test_util.h"

namespace {

using namespace dl;
namespace fs = std::filesystem;
using dltest::HexLine;
using dltest::ReadText;
using dltest::TempDir;
using dltest::WriteText;

struct CmdCase {
    std::vector<std::string> tokens;
    bool valid;
    const char* driver;
    const char* slot;
    const char* node;
    const char* parameter;
};

TEST(CommandLine, Table) {
    const CmdCase cases[] = {
        {{}, true, "RS232", "COM_1", "M0", kDefaultParameter},
        {{"DRIVER=can_vqb3"}, false, "CAN_VQB3", "COM_1", "M0", kDefaultParameter},
        {{"DRIVER"}, false, "RS232", "COM_1", "M0", kDefaultParameter},
        {{"NODE"}, true, "RS232", "COM_1", "NODE", kDefaultParameter},
        {{"SLOTX=COM_2"}, true, "RS232", "COM_2", "M0", kDefaultParameter},
        {{"/SLOT=com_3", "-NODE=m5"}, true, "RS232", "COM_3", "M5", kDefaultParameter},
        {{"DOWNLOAD"}, false, "RS232", "COM_1", "M0", kDefaultParameter},
        {{"DOWNLOAD", "FWFILE=x.hex"}, true, "RS232", "COM_1", "M0", kDefaultParameter},
        {{"driver=can_vqb3", "slot=can_0", "PARASTRING= 1000KBaud,x "}, true, "CAN_VQB3", "CAN_0", "M0", "1000KBaud,x"},
        {{"DEVICE=WREX_QZ1"}, true, "RS232", "COM_1", "N0", kDefaultParameter},
        {{"DEVICE=WREX_KM3"}, true, "RS232", "COM_1", "M0", kDefaultParameter},
        {{"DEVICE=CAN_KRAX"}, true, "RS232", "COM_1", "M0", kDefaultParameter},
        {{"DEVICE=WREX_QZ1", "NODE=N7"}, true, "RS232", "COM_1", "N7", kDefaultParameter},
        {{"UNKNOWN=1"}, false, "RS232", "COM_1", "M0", kDefaultParameter},
        {{"USERNAME=nineteen_characters"}, true, "RS232", "COM_1", "M0", kDefaultParameter},
        {{"USERNAME=twenty_characters_xy"}, true, "RS232", "COM_1", "M0", kDefaultParameter},
        {{"COMMENT=twenty_characters_xy"}, true, "RS232", "COM_1", "M0", kDefaultParameter},
    };
    for (const CmdCase& c : cases) {
        CDownloadApp app;
        std::string joined;
        for (auto& t : c.tokens) joined += t + " ";
        EXPECT_EQ(app.ParseCommandLine(c.tokens), c.valid) << joined;
        EXPECT_EQ(app.s.Driver, c.driver) << joined;
        EXPECT_EQ(app.s.Slot, c.slot) << joined;
        EXPECT_EQ(app.s.Node, c.node) << joined;
        EXPECT_EQ(app.s.DriverParameter, c.parameter) << joined;
    }
}

// A user name or comment longer than the module's 19-character history field is cut to it.
TEST(CommandLine, UserNameAndCommentAreCutToTheHistoryField) {
    CDownloadApp app;
    ASSERT_TRUE(app.ParseCommandLine({"USERNAME=twenty_characters_xy", "COMMENT=Überprüfung_der_Anlage"}));
    EXPECT_EQ(app.s.UserName, "twenty_characters_x");
    EXPECT_EQ(app.s.Comment, "Überprüfung_der_Anl");
}

// The node stored from the last connection stays, except for a terminal named without NODE.
TEST(CommandLine, StoredNodeStaysUnlessATerminalComesWithoutNode) {
    const std::pair<const char*, const char*> cases[] = {
        {"DEVICE=WREX_QZ1", "N0"}, {"DEVICE=WREX_KM3", "M7"}, {"DEVICE=CAN_KRAX", "M7"}, {"NODE=N2", "N2"}};
    for (const auto& [token, node] : cases) {
        CDownloadApp app;
        app.s.Node = "M7";
        ASSERT_TRUE(app.ParseCommandLine({token})) << token;
        EXPECT_EQ(app.s.Node, node) << token;
    }
}

TEST(CommandLine, ValuesKeepTheirCaseAndSetTheFileFields) {
    CDownloadApp app;
    ASSERT_TRUE(app.ParseCommandLine(
        {"HEXFILE=/d.v1/User.Hex", "USERNAME= Anna ", "COMMENT=Fix A", "DOWNLOAD", "DEVICEPARA=Map;Proj"}));
    EXPECT_EQ(app.s.UserwareFile, "/d.v1/User.Hex");
    EXPECT_EQ(app.s.UserwareExtension, ".HEX");
    EXPECT_EQ(app.s.UserName, "Anna");
    EXPECT_EQ(app.s.Comment, "Fix A");
    EXPECT_EQ(app.s.DeviceParameter, "Map;Proj");
    EXPECT_TRUE(app.s.AutoDownload);
}

TEST(CommandLine, PasswordDecidesTheFirmwareControls) {
    struct Case {
        std::vector<std::string> tokens;
        bool allowed;
    };
    const Case cases[] = {
        {{}, true},
        {{"PASSWORD=secret"}, true},
        {{"PASSWORD=Secret"}, false},
        {{"PASSWORD=secre"}, false},
        {{"PASSWORD=-"}, true},
    };
    for (const Case& c : cases) {
        CDownloadApp app;
        app.SetFirmwarePassword("secret");
        EXPECT_TRUE(app.ParseCommandLine(c.tokens, [] { return std::string("secret"); }));
        EXPECT_EQ(app.s.FirmwareAllowed, c.allowed) << (c.tokens.empty() ? "" : c.tokens[0]);
    }
    CDownloadApp app;
    EXPECT_TRUE(app.ParseCommandLine({"PASSWORD=vomzip"}));
    EXPECT_TRUE(app.s.FirmwareAllowed);
}

// HEX reading: where it stops and where the bytes land.
TEST(HexRead, StopsAtTheFirstBadLineAndKeepsWhatWasRead) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        bool secondLoaded;
    };
    const std::string a = HexLine(0, 0x0000, "\xAB"), b = HexLine(0, 0x0010, "\xCD");
    std::string badSum = HexLine(0, 0x0010, "\xCD");
    badSum[badSum.size() - 3] = badSum[badSum.size() - 3] == '0' ? '1' : '0';
    const Case cases[] = {
        {"plain", a + b + HexLine(1, 0, ""), true},
        {"blank line", a + "\r\n" + b, false},
        {"after end", a + HexLine(1, 0, "") + b, false},
        {"bad checksum", a + badSum, false},
        {"no colon", a + "X" + b.substr(1), false},
        {"linear 64", a + HexLine(4, 0, std::string("\x00\x40", 2)) + b, false},
        {"linear 64, then block 0",
         a + HexLine(4, 0, std::string("\x00\x40", 2)) + HexLine(4, 0, std::string("\x00\x00", 2)) + b, false},
        {"linear 64, then segment 0",
         a + HexLine(4, 0, std::string("\x00\x40", 2)) + HexLine(2, 0, std::string("\x00\x00", 2)) + b, false},
        {"long line", a + ":" + std::string(1000, '0') + "\r\n" + b, false},
        {"cut line", a + ":0300" + "\r\n" + b, false},
        {"spaces around", "  " + a + "\t" + b, true},
    };
    drvx::files::HexImage image(kImageBlocks);
    for (const Case& c : cases) {
        WriteText(dir / "f.hex", c.text);
        EXPECT_TRUE(HexFile_Read(dir / "f.hex", image));
        EXPECT_EQ(image.Data()[0], 0xAB) << c.name;
        EXPECT_EQ(image.Data()[0x10], c.secondLoaded ? 0xCD : 0xFF) << c.name;
    }
}

TEST(HexRead, AddressRecordsAndTheImageEnd) {
    TempDir dir;
    const std::string seg = HexLine(2, 0, std::string("\x10\x00", 2)) + HexLine(0, 0x0010, "S");
    const std::string lin = HexLine(4, 0, std::string("\x00\x3F", 2)) + HexLine(0, 0xFFFE, "LMNO");
    WriteText(dir / "f.hex", seg + lin + HexLine(1, 0, ""));
    drvx::files::HexImage image(kImageBlocks);
    HexFile_Read(dir / "f.hex", image);
    EXPECT_EQ(image.Data()[0x10010], 'S');
    EXPECT_EQ(image.Data()[0x3FFFFE], 'L');
    EXPECT_EQ(image.Data()[0x3FFFFF], 'M'); // N and O fall past 4 MB and are dropped
    // A new read starts from an erased image.
    WriteText(dir / "g.hex", HexLine(1, 0, ""));
    HexFile_Read(dir / "g.hex", image);
    EXPECT_EQ(image.Data()[0x10010], 0xFF);
}

// Mutated HEX files through the program's own reader: nothing outside the
// image is touched.
TEST(HexRead, MutatedFilesStayInsideTheImage) {
    TempDir dir;
    const std::string seeds[] = {
        HexLine(0, 0, "\x01\x02") + HexLine(4, 0, std::string("\x00\x3F", 2)) +
            HexLine(0, 0xFFF0, std::string(16, 'x')) + HexLine(1, 0, ""),
        HexLine(2, 0, std::string("\x10\x00", 2)) + HexLine(0, 0x10, "S") + HexLine(1, 0, ""),
    };
    tellmar::testing::Mutator m(89, {":", "\r\n", "00", "FF", ":00000001FF", ":02000004003FBB"});
    drvx::files::HexImage image(kImageBlocks);
    for (size_t i = 0, n = tellmar::testing::FuzzRuns(150); i < n; ++i) {
        WriteText(dir / "m.hex", m.Next(seeds));
        EXPECT_TRUE(HexFile_Read(dir / "m.hex", image));
    }
}

TEST(Crc, ValuesAndRanges) {
    const char* digits = "123456789";
    EXPECT_EQ(HexFile_Crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x2189);
    EXPECT_EQ(HexFile_Crc16(reinterpret_cast<const uint8_t*>(digits), 0), 0);

    drvx::files::HexImage image(kImageBlocks);
    const uint16_t erased = HexFile_Crc16(image.Data(), 0xFFFF);
    EXPECT_EQ(UserwareCrcSum(image, 0x10000, 0x8000), 0u);           // under 64 KB
    EXPECT_EQ(UserwareCrcSum(image, 0x10000, 0x28000), 2u * erased); // the partial third block is not summed
    const uint8_t last = 0x00;
    image.Put(0x1FFFF, &last, 1); // the last byte of a block is not covered
    EXPECT_EQ(UserwareCrcSum(image, 0x10000, 0x10000), erased);
    image.Put(0x10000, &last, 1);
    EXPECT_NE(UserwareCrcSum(image, 0x10000, 0x10000), erased);
    EXPECT_EQ(UserwareCrcSum(image, 0x3F0000, 0x10000).has_value(), true);
    EXPECT_FALSE(UserwareCrcSum(image, 0x3F0000, 0x20000).has_value());
    EXPECT_FALSE(UserwareCrcSum(image, 0xFFFF0000, 0x20000).has_value());
}

TEST(CompareFiles, LinesAsText) {
    TempDir dir;
    WriteText(dir / "a", ":00000001FF\r\n:0100\r\n");
    WriteText(dir / "lf", ":00000001FF\n:0100\n");
    WriteText(dir / "lower", ":00000001ff\n:0100\n");
    WriteText(dir / "short", ":00000001FF\n");
    WriteText(dir / "long", ":00000001FF\n:0100\n:X\n");
    EXPECT_EQ(CompareTextFiles(dir / "a", dir / "lf"), CompareResult::Identical);
    EXPECT_EQ(CompareTextFiles(dir / "a", dir / "lower"), CompareResult::Different);
    EXPECT_EQ(CompareTextFiles(dir / "short", dir / "a"), CompareResult::Different);
    EXPECT_EQ(CompareTextFiles(dir / "long", dir / "a"), CompareResult::Different);
    EXPECT_EQ(CompareTextFiles(dir / "none", dir / "a"), CompareResult::FirstNotOpened);
    EXPECT_EQ(CompareTextFiles(dir / "a", dir / "none"), CompareResult::SecondNotOpened);
}

TEST(Masks, Table) {
    struct Case {
        uint32_t begin, length;
        std::optional<uint32_t> mask;
    };
    const Case cases[] = {
        {0x4000, 0x8000, 0x600}, {0x20000, 0x20000, 0xC000},    {0, 0x20000, 0x3000},      {0x10000, 0x90000, 0x3FE000},
        {0, 0x4000, 0x100},      {0xF0000, 0x10000, 0x8000000}, {0xF0000, 0x20000, {}},    {0x8000, 0xC000, {}},
        {0, 0x2000, {}},         {0x20000, 0x8000, {}},         {0xFFFF0000, 0x20000, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UserwareUploadMask(c.begin, c.length), c.mask) << std::hex << c.begin << " " << c.length;
    EXPECT_EQ(AreaUploadMask(0xC0000, 0x10000), 0x1000000u);
    EXPECT_FALSE(AreaUploadMask(0xC0000, 0x100).has_value());
    EXPECT_FALSE(AreaUploadMask(0x100000, 0x10000).has_value());
}

TEST(RangeHeader, FilesAndMessages) {
    TempDir dir;
    DownloadState s;
    s.InstallPath = dir.Path().string();
    // The message names every file tried.
    std::string where;
    EXPECT_EQ(ReadRangeHeader(s, &where), T_RANGE167_OPEN);
    EXPECT_EQ(RangeHeaderMessage(T_RANGE167_OPEN, where),
              "Fehler beim Öffnen der Datei 'Range167.h' (" + (dir.Path() / "include/custom/range167.h").string() +
                  ", " + (dir.Path() / "can_inc/range167.h").string() + ")");
    WriteText(dir.Path() / "CAN_INC/Range167.h",
              "#define USERWARE_CODE_BEGIN 0x10000\n#define USERWARE_CODE_LEN 0x90000\n");
    EXPECT_EQ(ReadRangeHeader(s), 0);
    EXPECT_EQ(s.UserwareBegin, 0x10000u);
    WriteText(dir.Path() / "include/custom/range167.h", "#define USERWARE_CODE_BEGIN 0x20000\n");
    EXPECT_EQ(ReadRangeHeader(s), T_RANGE167_READ); // custom wins and lacks the length
    EXPECT_EQ(s.UserwareBegin, 0x20000u);

    s.Device = "WREX_QZ1";
    s.UpdateDeviceKind();
    EXPECT_EQ(ReadRangeHeader(s), T_RANGEQZ1_OPEN);
    WriteText(dir.Path() / "include/rangeqz1.h", "#define FIRMWARE_CODE_BEGIN 0x0\n");
    EXPECT_EQ(ReadRangeHeader(s), T_RANGEQZ1_READ);
    s.Device = "WREX_KM3";
    s.UpdateDeviceKind();
    EXPECT_EQ(ReadRangeHeader(s), T_RANGEKM_OPEN);
    WriteText(dir.Path() / "include/range_km.h",
              "#define FIRMWARE_CODE_BEGIN 0x0\n#define FIRMWARE_CODE_LEN 0x80000\n"
              "#define IEC61000_DATA_BEGIN 0xC0000\n#define IEC61000_DATA_LEN 0x14\n"
              "#define RESSOURCE_CODE_LEN 0x10000\n");
    EXPECT_EQ(ReadRangeHeader(s), 0);
    EXPECT_EQ(s.IecDataBegin, 0xC0000u);
    EXPECT_EQ(s.IecDataLength, 0x14u);
    EXPECT_EQ(s.ResourceLength, 0x10000u);
    s.Device = "WREX_KM3";
    s.Device = "WREX_KM3";
}

// A header that lacks a value the device kind needs is refused as unreadable.
TEST(RangeHeader, EveryRequiredValue) {
    const std::string begin = "#define USERWARE_CODE_BEGIN 0x10000\n", len = "#define USERWARE_CODE_LEN 0x90000\n";
    const std::string fwBegin = "#define FIRMWARE_CODE_BEGIN 0x0\n", fwLen = "#define FIRMWARE_CODE_LEN 0x80000\n";
    struct Case {
        const char* device;
        std::string text;
        int result;
    } cases[] = {
        {"CAN_KRAX", begin + len, 0},
        {"CAN_KRAX", len, T_RANGE167_READ},
        {"CAN_KRAX", begin, T_RANGE167_READ},
        {"CAN_KRAX", "#define USERWARE_CODE_BEGIN 0x0\n" + len, T_RANGE167_READ},
        {"CAN_KRAX", "", T_RANGE167_READ},
        {"WREX_QZ1", fwBegin + fwLen, 0},
        {"WREX_QZ1", fwBegin, T_RANGEQZ1_READ},
        {"WREX_KM3", fwLen, 0}, // the terminal's firmware may begin at 0
        {"WREX_KM3", fwBegin, T_RANGEKM_READ},
    };
    for (const Case& c : cases) {
        TempDir dir;
        DownloadState s;
        s.InstallPath = dir.Path().string();
        s.Device = c.device;
        s.UpdateDeviceKind();
        const char* file =
            !s.IsTerminal ? "can_inc/range167.h" : (s.IsTerminalKM ? "include/range_km.h" : "include/rangeqz1.h");
        WriteText(dir.Path() / file, c.text);
        EXPECT_EQ(ReadRangeHeader(s), c.result) << c.device << "\n" << c.text;
    }
}

TEST(ScanFile, ReadingAndChoice) {
    TempDir dir;
    WriteText(dir / "SCAN.OUT",
              "junk\r\n[M3]\r\n\r\nCAN_KRAX\r\n1.30\r\n\r\nprog\r\nres\r\nextra\r\nignored\r\n"
              "[VeryLongSectionName]\nWREX_QZ1\nIP=10.0.0.7\nFW 2\n"
              "[N2\n  WREX_QZ1  \nIP=not-an-address\n"
              "[M4]\nOTHER\n"
              "[M5]\n../evil\n");
    bool missing = true;
    auto list = ReadScanResult(dir / "SCAN.OUT", &missing);
    ASSERT_TRUE(list);
    EXPECT_FALSE(missing);
    ASSERT_EQ(list->size(), 5u);
    EXPECT_EQ((*list)[0].listText, "M3          CAN_KRAX");
    EXPECT_EQ((*list)[0].info, "1.30\nprog\nres\nextra");
    EXPECT_EQ((*list)[1].listText, "VeryLongSectWREX_QZ1");

    const ScanChoice c0 = ChoiceOf((*list)[0]);
    EXPECT_EQ(c0.device, "CAN_KRAX");
    EXPECT_EQ(c0.node, "M3");
    EXPECT_EQ(c0.ip, "");
    EXPECT_TRUE(ChoiceAccepted(c0));
    const ScanChoice c1 = ChoiceOf((*list)[1]);
    EXPECT_EQ(c1.node, "VeryLongSe");
    EXPECT_EQ(c1.ip, "10.0.0.7");
    EXPECT_TRUE(ChoiceAccepted(c1));
    EXPECT_EQ(ChoiceOf((*list)[2]).node, "N2");
    EXPECT_FALSE(ChoiceAccepted(ChoiceOf((*list)[3])));
    EXPECT_FALSE(ChoiceAccepted(ChoiceOf((*list)[4])));

    DownloadState s;
    s.DeviceParameter = "map;proj;1.2.3.4;rest";
    ApplyScanChoice(s, c1);
    EXPECT_EQ(s.Device, "WREX_QZ1");
    EXPECT_TRUE(s.IsTerminal);
    EXPECT_EQ(s.DeviceParameter, "map;proj;10.0.0.7;rest");
    ApplyScanChoice(s, ChoiceOf((*list)[2]));
    EXPECT_EQ(s.DeviceParameter, "map;proj;10.0.0.7;rest");

    EXPECT_FALSE(ReadScanResult(dir / "none", &missing));
    EXPECT_TRUE(missing);
}

// Module texts in the system's code page, as an older writer left them, and
// section names of more than ASCII: whole characters, never a broken one.
TEST(ScanFile, TextsInTheCodePageAndWideNames) {
    TempDir dir;
    WriteText(dir / "SCAN.OUT",
              "[M3]\nCAN_KRAX\n   UW-Version : Kessel f\xFCr \xC4\n"
              "[\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4]\nCAN_KRAX\n");
    auto list = ReadScanResult(dir / "SCAN.OUT", nullptr);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].info, "UW-Version : Kessel für Ä");
    EXPECT_EQ((*list)[1].listText, "ÄÄÄÄÄÄÄÄÄÄÄÄCAN_KRAX");
    const ScanChoice c = ChoiceOf((*list)[1]);
    EXPECT_EQ(c.device, "CAN_KRAX");
    EXPECT_EQ(c.node, "ÄÄÄÄÄÄÄÄÄÄ");

    WriteText(dir / "SCAN.OUT", "[M3]\nCAN_KRAX\n   UW-Version : Kessel für Ä\n"); // UTF-8 stays
    list = ReadScanResult(dir / "SCAN.OUT", nullptr);
    ASSERT_TRUE(list && list->size() == 1u);
    EXPECT_EQ((*list)[0].info, "UW-Version : Kessel für Ä");
}

TEST(ScanFile, DeviceParameterTable) {
    struct Case {
        const char* para;
        const char* ip;
        const char* result;
    };
    const Case cases[] = {
        {";", "1.2.3.4", ";"},
        {"map;proj", "1.2.3.4", "map;proj"},
        {"map;proj;", "1.2.3.4", "map;proj;1.2.3.4"},
        {";;old", "1.2.3.4", ";;1.2.3.4"},
        {"a;b;c;d;e", "1.2.3.4", "a;b;1.2.3.4;d;e"},
        {"a;b;c", "1.2.3", "a;b;c"},
        {"a;b;c", "1.2.3.4;rm", "a;b;c"},
        {"a;b;c", "", "a;b;c"},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceParaWithIp(c.para, c.ip), c.result) << c.para << " " << c.ip;
}

TEST(SettingsRules, EthernetSwitchSetsTheDevice) {
    DownloadState s;
    s.Device = "OTHER";
    ApplyNetworkSettings(s, "ETHERNET", "ETH_1", "p");
    EXPECT_EQ(s.Device, "WREX_QZ1");
    EXPECT_EQ(s.Node, "N0");
    EXPECT_EQ(s.DeviceParameter, ";");
    EXPECT_TRUE(s.IsTerminal);
    s.DeviceParameter = "x;y";
    ApplyNetworkSettings(s, "ETHERNET", "ETH_2", "q");
    EXPECT_EQ(s.DeviceParameter, "x;y");
    ApplyNetworkSettings(s, "CAN_VQB3", "CAN_0", "r");
    EXPECT_EQ(s.Device, "CAN_KRAX");
    EXPECT_EQ(s.Node, "M0");
    EXPECT_FALSE(s.IsTerminal);
    EXPECT_EQ(s.Driver, "CAN_VQB3");
    EXPECT_EQ(s.DriverParameter, "r");
}

TEST(SettingsRules, FirmwareStartFolderTakesOnlyAPlainDerivative) {
    DownloadState s;
    s.InstallPath = "/inst";
    EXPECT_EQ(FirmwareStartFolder(s, "C167CR  "), "/inst/can_sys/C167CR");
    EXPECT_EQ(FirmwareStartFolder(s, "../../etc"), "/inst/can_sys/");
    EXPECT_EQ(FirmwareStartFolder(s, ""), "/inst/can_sys/");
}

// The language number and the stored connection through the settings store.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TANDRIX_REGISTRY_DIR", dir_.Path().c_str(), 1);
        tdx::SettingsStore::ResetInstance();
    }
    void TearDown() override {
        unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
    }
    bool Write(tdx::Hive hive, const char* key, const tdx::RegValue& v) {
        return tdx::SettingsStore::Instance().Write(hive, key, v);
    }
    TempDir dir_;
};

TEST_F(Settings, LanguageByteOnlyOfOneByteUserBeforeMachine) {
    using tdx::Hive;
    const char* key = "software\\tandrix\\Download";
    struct Case {
        std::vector<std::pair<Hive, tdx::RegValue>> values;
        int number;
    };
    const Case cases[] = {
        {{}, 0},
        {{{Hive::LocalMachine, tdx::RegValue::Binary("Language", {7})}}, 7},
        {{{Hive::LocalMachine, tdx::RegValue::Binary("Language", {7})},
          {Hive::CurrentUser, tdx::RegValue::Binary("Language", {9})}},
         9},
        {{{Hive::CurrentUser, tdx::RegValue::Binary("Language", {9, 0})}}, 0},
        {{{Hive::CurrentUser, tdx::RegValue::Dword("Language", 9)}}, 0},
    };
    for (const Case& c : cases) {
        tdx::SettingsStore::Instance().DeleteValue(Hive::CurrentUser, key, "Language");
        tdx::SettingsStore::Instance().DeleteValue(Hive::LocalMachine, key, "Language");
        for (const auto& [hive, v] : c.values) ASSERT_TRUE(Write(hive, key, v));
        CDownloadApp app;
        app.LoadSettings();
        EXPECT_EQ(app.s.LanguageNumber, c.number);
    }
}

TEST_F(Settings, ConnectionWaitAndPasswordAreRead) {
    using tdx::Hive;
    ASSERT_TRUE(Write(Hive::CurrentUser, kConnectionKey, tdx::RegValue::String("Driver", "CAN_VQB3")));
    ASSERT_TRUE(Write(Hive::CurrentUser, kConnectionKey, tdx::RegValue::String("Node", "M3")));
    ASSERT_TRUE(Write(Hive::CurrentUser, kProfileKey, tdx::RegValue::Dword("AutoDownloadWait", 1234)));
    ASSERT_TRUE(Write(Hive::CurrentUser, kProfileKey, tdx::RegValue::String("FirmwarePassword", "user")));
    ASSERT_TRUE(Write(Hive::LocalMachine, kProfileKey, tdx::RegValue::String("FirmwarePassword", "admin")));
    CDownloadApp app;
    app.LoadSettings();
    EXPECT_EQ(app.s.Driver, "CAN_VQB3");
    EXPECT_EQ(app.s.Node, "M3");
    EXPECT_EQ(app.s.Slot, "COM_1");
    EXPECT_EQ(app.s.AutoDownloadWait, 1234u);
    EXPECT_TRUE(app.ParseCommandLine({"PASSWORD=admin"}));
    EXPECT_TRUE(app.s.FirmwareAllowed);
    EXPECT_TRUE(app.ParseCommandLine({"PASSWORD=user"}));
    EXPECT_FALSE(app.s.FirmwareAllowed);

    app.s.Slot = "CAN_1";
    ASSERT_TRUE(app.SaveConnection());
    tdx::SettingsStore::ResetInstance();
    CDownloadApp again;
    again.LoadSettings();
    EXPECT_EQ(again.s.Slot, "CAN_1");
    EXPECT_EQ(again.s.DeviceParameter, ";");
}

// On a full disk the connection is not saved, the message box says so and
// names the settings file, and the old connection stays whole.
TEST_F(Settings, AConnectionThatCannotBeSavedIsSaidAndKeepsTheOldOne) {
    CDownloadApp app;
    app.LoadSettings();
    app.s.Driver = "CAN_VQB3";
    app.s.Node = "M3";
    ASSERT_TRUE(app.SaveConnection());
    app.s.Driver = "rs232";
    app.s.Node = "M9";
    tdx::MessageBoxRecorder boxes;
    bool saved = true;
    {
        // A file size limit stands in for the full disk.
        const auto old = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit full{16, limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &full);
        saved = app.SaveConnection();
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, old);
    }
    EXPECT_FALSE(saved);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find("nicht gespeichert"), std::string::npos) << boxes.Boxes()[0].text;
    EXPECT_NE(boxes.Boxes()[0].text.find("user.reg"), std::string::npos) << boxes.Boxes()[0].text;
    tdx::SettingsStore::ResetInstance();
    CDownloadApp again;
    again.LoadSettings();
    EXPECT_EQ(again.s.Driver, "CAN_VQB3");
    EXPECT_EQ(again.s.Node, "M3");
}

// The firmware password is kept as a salted hash: the machine hive first,
// its hash before an older installation's plain text (which still counts, with
// a warning); a text that is no hash of the program is passed over.
TEST_F(Settings, TheFirmwarePasswordIsKeptAsAHash) {
    using tdx::Hive;
    const auto hash = FirmwareLock::MakeHash("h4sh", 1000);
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->rfind("pbkdf2-sha256$1000$", 0), 0u);
    EXPECT_NE(*hash, *FirmwareLock::MakeHash("h4sh", 1000)) << "every hash has its own salt";
    struct Case {
        const char* name;
        std::vector<std::pair<Hive, tdx::RegValue>> values;
        const char* right;
        const char* wrong;
        bool warns;
    };
    const Case cases[] = {
        {"default", {}, "vomzip", "Vomzip", false},
        {"machine hash",
         {{Hive::LocalMachine, tdx::RegValue::String("FirmwarePasswordHash", *hash)},
          {Hive::LocalMachine, tdx::RegValue::String("FirmwarePassword", "plain")}},
         "h4sh",
         "plain",
         false},
        {"user hash",
         {{Hive::CurrentUser, tdx::RegValue::String("FirmwarePasswordHash", *hash)}},
         "h4sh",
         "vomzip",
         false},
        {"plain", {{Hive::CurrentUser, tdx::RegValue::String("FirmwarePassword", "plain")}}, "plain", "vomzip", true},
        {"broken hash",
         {{Hive::LocalMachine, tdx::RegValue::String("FirmwarePasswordHash", "pbkdf2-sha256$x$00$11")}},
         "vomzip",
         "",
         true},
    };
    for (const Case& c : cases) {
        for (Hive h : {Hive::CurrentUser, Hive::LocalMachine}) {
            tdx::SettingsStore::Instance().DeleteValue(h, kProfileKey, "FirmwarePasswordHash");
            tdx::SettingsStore::Instance().DeleteValue(h, kProfileKey, "FirmwarePassword");
        }
        for (const auto& [hive, value] : c.values) ASSERT_TRUE(Write(hive, kProfileKey, value));
        CDownloadApp app;
        ::testing::internal::CaptureStderr();
        app.LoadSettings();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("download: "), c.warns ? 0u : std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(said.find("plain\n"), std::string::npos) << "the password itself is never said";
        EXPECT_TRUE(app.ParseCommandLine({std::string("PASSWORD=") + c.right}));
        EXPECT_TRUE(app.s.FirmwareAllowed) << c.name;
        EXPECT_TRUE(app.ParseCommandLine({std::string("PASSWORD=") + c.wrong}));
        EXPECT_FALSE(app.s.FirmwareAllowed) << c.name;
    }
    for (const std::string& bad : {std::string(), std::string("pbkdf2-sha256$100$00$"), std::string("md5$1$00$00"),
                                   "pbkdf2-sha256$0$00$" + std::string(64, '0')})
        EXPECT_FALSE(FirmwareLock::FromHash(bad)) << bad;
}

TEST_F(Settings, LanguageChangeWritesThreeValues) {
    CDownloadApp app;
    app.ChangeLanguage(9);
    auto& store = tdx::SettingsStore::Instance();
    auto dword = store.Read(tdx::Hive::CurrentUser, kProfileKey, "Language");
    ASSERT_TRUE(dword);
    EXPECT_EQ(dword->type, tdx::REG_DWORD);
    EXPECT_TRUE(store.Read(tdx::Hive::CurrentUser, kProfileKey, "sLanguage"));
    auto server = store.Read(tdx::Hive::CurrentUser, "software\\tandrix\\Tellmar", "Language");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->type, tdx::REG_BINARY);
    EXPECT_EQ(server->data, std::vector<uint8_t>{9});
    EXPECT_EQ(app.s.LanguageNumber, 9);
}

} // namespace
