#include <gtest/gtest.h>

#include "tellmar_direct/link_text.h"

namespace tellmar::direct {
namespace {

TEST(LinkText, VariablesAndKeywords) {
    struct Case {
        const char* text;
        bool query, command;
    };
    const Case cases[] = {
        {"M100", true, true},    {"MODE", false, false},     {"MR", false, false},      {"ME", false, true},
        {"MA", false, true},     {"MTY", false, true},       {"DEV", false, true},      {"DW3", true, true},
        {"PTYP", false, true},   {"PROGINFO", false, false}, {"PARAMODE", false, true}, {"PE1", true, true},
        {"ERROR", false, false}, {"E1", true, true},         {"A1", true, true},        {"B1", true, true},
        {"COMM", false, false},  {"", false, false},         {"X1", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsVariableQuery(c.text), c.query) << c.text;
        EXPECT_EQ(IsVariableCommand(c.text), c.command) << c.text;
    }
}

TEST(LinkText, CaseAndCuts) {
    EXPECT_EQ(UpperAscii("m3.\xC3\xA4x"), "M3.\xC3\xA4X"); // ASCII letters only
    EXPECT_EQ(CommandText("comm=on"), "COMM=on");
    EXPECT_EQ(CommandText("load /Home/P.mvl"), "LOAD /HOME/P.MVL");
    const std::string umlauts = std::string(99, 'a') + "\xC3\xA4\xC3\xA4";
    EXPECT_EQ(QueryText(umlauts), std::string(99, 'A') + "\xC3\xA4"); // 100 characters, none split
    EXPECT_TRUE(Keyword("REALT", "REALTIME", 5));
    EXPECT_FALSE(Keyword("REAL", "REALTIME", 5));
    EXPECT_TRUE(Keyword("CHECKKEY 12", "CHECKKEY", 7));
}

TEST(LinkText, GetMemArguments) {
    const auto ok = ParseGetMem("16408,8,Dump.Bin");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->address, 16408u);
    EXPECT_EQ(ok->length, 8u);
    EXPECT_EQ(ok->file, "Dump.Bin");
    EXPECT_TRUE(ParseGetMem("4294967295,20480,a"));
    for (const char* bad : {"16408,0,a", "16408,20481,a", "4294967296,1,a", "-1,1,a", "x,1,a", "1,1,", "1,1", "1"})
        EXPECT_FALSE(ParseGetMem(bad)) << bad;
}

TEST(LinkText, SetMemArguments) {
    const auto ok = ParseSetMem("100,1, 2 -128,255");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->address, 100u);
    EXPECT_EQ(ok->bytes, (std::vector<uint8_t>{1, 2, 0x80, 0xFF}));
    std::string max = "1";
    for (int i = 0; i < 256; ++i) max += ",7";
    EXPECT_EQ(ParseSetMem(max)->bytes.size(), 256u);
    for (const std::string& bad : {std::string("100,300"), std::string("100,-129"), std::string("100,"),
                                   std::string("100"), std::string("100,1x"), max + ",7"})
        EXPECT_FALSE(ParseSetMem(bad)) << bad;
}

} // namespace
} // namespace tellmar::direct
