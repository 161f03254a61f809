#include "classlib/ini.h"

#include "classlib/matrix_string.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class Ini : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("classlib-ini-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "CAN_VQB3.SET").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
    std::string file_;
};

TEST_F(Ini, HexValues) {
    Write("[S]\r\nA=0x1A\r\nB=1A\r\nC=0x\r\nD=0X1A\r\nE=0xZZ\r\nF=#\r\nG=0xFFFFFFFF\r\n");
    struct Case {
        const char* key;
        bool writeBack;
        uint32_t expected;
        const char* stored; // the value in the file afterwards
    } cases[] = {
        {"A", true, 26, "0x1A"},
        {"B", true, 7, "1A"},   // no "0x": the default, nothing written
        {"D", true, 7, "0X1A"}, // the prefix is case-sensitive
        {"E", true, 7, "0xZZ"}, // no digits: the default
        {"G", false, 0xFFFFFFFF, "0xFFFFFFFF"},
        {"C", false, 7, "0x"},
        {"C", true, 7, "0x7"}, // too short: the default is written back
        {"F", true, 7, "0x7"}, // "#" reads as missing
        {"Missing", false, 0x1FF, nullptr},
        {"Missing", true, 0x1FF, "0x1FF"},
    };
    for (const Case& c : cases) {
        CTIni ini(file_);
        EXPECT_EQ(ini.GetProfileHex("S", c.key, c.expected == 0x1FF ? 0x1FF : 7, c.writeBack), c.expected) << c.key;
        EXPECT_EQ(ini.GetProfileString("s", c.key, "<none>"), c.stored ? c.stored : "<none>") << c.key;
    }
    EXPECT_NE(Read().find("A=0x1A\r\nB=1A\r\n"), std::string::npos); // untouched lines stay
}

TEST_F(Ini, StringsIntsAndFloatsWithWriteBack) {
    Write("[Slot]\r\nName=CAN_0\r\nBaud=0125\r\nScale=2.25\r\nBad=abc\r\n");
    CTIni ini(file_);
    EXPECT_EQ(ini.GetProfileString("SLOT", "name", "x", true), "CAN_0");
    EXPECT_EQ(ini.GetProfileString("Slot", "Mode", "auto", false), "auto");
    EXPECT_EQ(ini.GetProfileString("Slot", "Mode", "<none>"), "<none>");
    EXPECT_EQ(ini.GetProfileString("Slot", "Mode", "auto", true), "auto");
    EXPECT_EQ(ini.GetProfileString("Slot", "Mode", "<none>"), "auto");
    // Equal to the default: written again with the same text.
    EXPECT_EQ(ini.GetProfileString("Slot", "Name", "CAN_0", true), "CAN_0");
    EXPECT_EQ(ini.GetProfileString("Slot", "Name", ""), "CAN_0");

    EXPECT_EQ(ini.GetProfileInt("Slot", "Baud", 125, false), 125);
    EXPECT_EQ(ini.GetProfileInt("Slot", "Baud", 125, true), 125); // rewritten in decimal form
    EXPECT_EQ(ini.GetProfileString("Slot", "Baud", ""), "125");
    EXPECT_EQ(ini.GetProfileInt("Slot", "Count", -4, true), -4);
    EXPECT_EQ(ini.GetProfileString("Slot", "Count", ""), "-4");

    EXPECT_FLOAT_EQ(ini.GetProfileFloat("Slot", "Scale", 1.0f), 2.25f);
    EXPECT_FLOAT_EQ(ini.GetProfileFloat("Slot", "Bad", 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(ini.GetProfileFloat("Slot", "Gain", 1.5f, true), 1.5f);
    EXPECT_EQ(ini.GetProfileString("Slot", "Gain", ""), "1.500000");

    // A read gives at most 259 characters, counted as characters.
    std::string umlauts;
    for (int i = 0; i < 300; ++i) umlauts += "ä";
    ASSERT_TRUE(ini.WriteProfileString("Slot", "Long", umlauts.c_str()));
    std::string read = ini.GetProfileString("Slot", "Long", "");
    EXPECT_EQ(read.size(), 259u * 2);

    // A null value deletes the key, a null key the section.
    ASSERT_TRUE(ini.WriteProfileString("Slot", "Long", nullptr));
    EXPECT_EQ(ini.GetProfileString("Slot", "Long", "-"), "-");
    ASSERT_TRUE(ini.WriteProfileString("Slot", nullptr, nullptr));
    EXPECT_EQ(ini.GetProfileString("Slot", "Name", "-"), "-");
}

TEST_F(Ini, SectionReadStopsAndFails) {
    Write("[Map]\r\nA=1\r\nB=x=y\r\nA=2\r\n[Short]\r\nK=1\r\nx\r\nL=2\r\n[Bad]\r\nK=1\r\nno equals sign\r\n");
    CTIni ini(file_);
    CTStringMap map{{"old", "1"}};
    ASSERT_TRUE(ini.GetProfileSection(map, "map"));
    EXPECT_EQ(map, (CTStringMap{{"A", "2"}, {"B", "x=y"}}));
    ASSERT_TRUE(ini.GetProfileSection(map, "Short")); // stops at the one-character line
    EXPECT_EQ(map, (CTStringMap{{"K", "1"}}));
    EXPECT_FALSE(ini.GetProfileSection(map, "Bad"));
    EXPECT_TRUE(map.empty());
    ASSERT_TRUE(ini.GetProfileSection(map, "Missing"));
    EXPECT_TRUE(map.empty());
}

TEST_F(Ini, SectionWriteReplacesOnlyThatSection) {
    Write("[Keep]\r\nX=1\r\n[Map]\r\nOld=1\r\n[After]\r\nY=2\r\n");
    CTIni ini(file_);
    ASSERT_TRUE(ini.WriteProfileSection({{"B", "2"}, {"A", "1"}}, "Map"));
    CTStringMap map;
    ASSERT_TRUE(ini.GetProfileSection(map, "Map"));
    EXPECT_EQ(map, (CTStringMap{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(ini.GetProfileString("Keep", "X", ""), "1");
    EXPECT_EQ(ini.GetProfileString("After", "Y", ""), "2");

    // Too long for the section buffer: nothing is written.
    std::string before = Read();
    CTStringMap big;
    for (int i = 0; i < 2000; ++i) big["Key" + std::to_string(i)] = "value";
    EXPECT_FALSE(ini.WriteProfileSection(big, "Map"));
    EXPECT_EQ(Read(), before);

    ASSERT_TRUE(ini.EmptyProfileSection("Map"));
    ASSERT_TRUE(ini.GetProfileSection(map, "Map"));
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(ini.GetProfileString("After", "Y", ""), "2");
}

TEST_F(Ini, KovSectionLines) {
    Write("[Modul]\r\nName;X;Y\r\nRack;0;0\r\nCPU;16;2\r\n[ModulListe]\r\nA;B\r\n");
    CTIni ini(file_);
    std::vector<std::string> lines;
    ASSERT_TRUE(ini.GetKovProfileSection("Modul", &lines, false));
    EXPECT_EQ(lines, (std::vector<std::string>{"Name;X;Y\r", "Rack;0;0\r", "CPU;16;2\r"}));
    ASSERT_TRUE(ini.GetKovProfileSection("Modul", &lines, true));
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_FALSE(ini.GetKovProfileSection("modul", &lines, false)); // case-sensitive
    EXPECT_FALSE(ini.GetKovProfileSection("Nowhere", &lines, false));
    CTIni missing((dir_ / "none.set").string());
    EXPECT_FALSE(missing.GetKovProfileSection("Modul", &lines, false));

    CTMatrixString table;
    ASSERT_TRUE(ini.GetKovProfileSection("Modul", &table, true, ';'));
    table.Trim();
    EXPECT_EQ(table.GetLineCount(), 2);
    std::string cell;
    ASSERT_TRUE(table.GetAt(1, 1, cell));
    EXPECT_EQ(cell, "16");
    // Lines of unequal width: the table is left empty, the read still succeeds.
    Write("[T]\r\na;b\r\nc\r\n");
    EXPECT_TRUE(ini.GetKovProfileSection("T", &table, false, ';'));
    EXPECT_EQ(table.GetLineCount(), 0);
}

TEST_F(Ini, KovSectionEdges) {
    struct Case {
        const char* file;
        const char* section;
        bool removeHeader;
        std::vector<std::string> lines;
    } cases[] = {
        // The last line without a line feed is lost.
        {"[S]\na\nb", "S", false, {"a"}},
        // The shorter name finds only its own header, also when the longer comes first.
        {"[ModulX]\nx\n[Modul]\nm\n", "Modul", false, {"m"}},
        {"[Modul]\nm\n[ModulX]\nx\n", "ModulX", false, {"x"}},
        // Only the header line: an empty list.
        {"[S]\n", "S", true, {}},
        {"[S]\nhead\n", "S", true, {}},
        // Blank lines after the header are skipped; one trailing blank line is removed.
        {"[S]\n\n\nhead\nrow\n  \n[N]\n", "S", true, {"row"}},
        {"[S]\nhead\nrow\n\n \n[N]\n", "S", false, {"head", "row", ""}},
    };
    for (const Case& c : cases) {
        Write(c.file);
        CTIni ini(file_);
        std::vector<std::string> lines{"old"};
        EXPECT_TRUE(ini.GetKovProfileSection(c.section, &lines, c.removeHeader)) << c.file;
        EXPECT_EQ(lines, c.lines) << c.file;
    }
    // The device libraries' reading removes every trailing blank line.
    Write("[S]\nhead\nrow\n\n \n[N]\n");
    CTIni ini(file_);
    ini.SetTrimAllTrailingLines(true);
    std::vector<std::string> lines;
    ASSERT_TRUE(ini.GetKovProfileSection("S", &lines, false));
    EXPECT_EQ(lines, (std::vector<std::string>{"head", "row"}));
}

TEST_F(Ini, KovProfileLine) {
    Write("[S]\r\nhead\r\nrow1\r\nlast\r\n[N]\r\nother\r\n");
    CTIni ini(file_);
    EXPECT_EQ(ini.GetKovProfileLine("S", 0), "\r"); // the rest of the header line
    EXPECT_EQ(ini.GetKovProfileLine("S", 1), "head\r");
    EXPECT_EQ(ini.GetKovProfileLine("S", 3), "last\r");
    EXPECT_EQ(ini.GetKovProfileLine("S", 4), ""); // the next header
    EXPECT_EQ(ini.GetKovProfileLine("S", 5), ""); // a line of the next section is not this one's
    EXPECT_EQ(ini.GetKovProfileLine("S", -1), "");
    EXPECT_EQ(ini.GetKovProfileLine("X", 1), "");
    EXPECT_EQ(CTIni::GetSectionLine("a\nb", 1), ""); // no line feed: no line
}

TEST_F(Ini, DefaultFileIsTheModulePathWithSet) {
    CTIni ini;
    fs::path expected = fs::canonical("/proc/self/exe");
    expected.replace_extension(".SET");
    EXPECT_EQ(ini.GetFileName(), expected.string());
    CTIni named(file_);
    EXPECT_EQ(named.GetFileName(), file_);
    named.SetFileName("");
    EXPECT_EQ(named.GetFileName(), expected.string());
}

} // namespace
