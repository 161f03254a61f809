/*
 * Checks the link's text helpers alone, with no server or driver: sorting a text into variable or
 * keyword, upper-casing and cutting it, and parsing the arguments of GETMEM and SETMEM. Fixed
 * tables pin the limits on both sides, and a random run then checks that whatever the parsers
 * accept lies in range and survives being written out and parsed again. The two parsers return an
 * empty optional for a refused text, so the tests assert a result before they look into it.
 */
#include <gtest/gtest.h>

#include <string>

#include "fuzz.h"
#include "tellmar_direct/link_text.h"

namespace tellmar::direct {
namespace {

// Variables are told by their leading letters, and several keywords begin with the same ones.
// Queries and commands keep separate lists of exceptions: ME is no variable in a query but counts
// as one in a command, while MODE, MR, PROGINFO and ERROR are variables in neither.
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
    // Only the part before '=' is raised, so a value keeps its case; the next line has no '=' and
    // is raised as a whole.
    EXPECT_EQ(CommandText("comm=on"), "COMM=on");
    EXPECT_EQ(CommandText("load /Home/P.mvl"), "LOAD /HOME/P.MVL");
    // 101 characters in 103 bytes. The cut counts characters, so one two-byte letter stays whole
    // and the result has 101 bytes.
    const std::string umlauts = std::string(99, 'a') + "\xC3\xA4\xC3\xA4";
    EXPECT_EQ(QueryText(umlauts), std::string(99, 'A') + "\xC3\xA4"); // 100 characters, none split
    // The number tells how many leading characters must agree: "REALT" has the five, "REAL" is one
    // short, and text behind them does not matter.
    EXPECT_TRUE(Keyword("REALT", "REALTIME", 5));
    EXPECT_FALSE(Keyword("REAL", "REALTIME", 5));
    EXPECT_TRUE(Keyword("CHECKKEY 12", "CHECKKEY", 7));
}

// The refused numbers are chosen to look valid after wrapping: 18446744073709551621 is 2^64 + 5
// and would turn into address 5, and 18446744073709551624 into length 8.
TEST(LinkText, GetMemArguments) {
    const auto ok = ParseGetMem("16408,8,Dump.Bin");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->address, 16408u);
    EXPECT_EQ(ok->length, 8u);
    EXPECT_EQ(ok->file, "Dump.Bin");
    // The highest address and the greatest length together; both limits are inclusive.
    EXPECT_TRUE(ParseGetMem("4294967295,20480,a"));
    // The value counts, not the number of digits, so leading zeros do no harm.
    EXPECT_EQ(ParseGetMem("0000000000000000000000016408,8,a")->address, 16408u);
    // Numbers out of range are refused, never taken modulo 2^32 or 2^64.
    for (const char* bad : {"16408,0,a", "16408,20481,a", "4294967296,1,a", "-1,1,a", "x,1,a", "1,1,", "1,1", "1",
                            "18446744073709551621,8,f", "18446744073709551616,8,f", "99999999999999999999999,8,f",
                            "5,18446744073709551624,f", "-18446744073709551611,8,f"})
        EXPECT_FALSE(ParseGetMem(bad)) << bad;
}

TEST(LinkText, SetMemArguments) {
    const auto ok = ParseSetMem("100,1, 2 -128,255");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->address, 100u);
    EXPECT_EQ(ok->bytes, (std::vector<uint8_t>{1, 2, 0x80, 0xFF}));
    // The leading 1 is the address, followed by 256 values, the most that is allowed; one more
    // ",7" is refused below.
    std::string max = "1";
    for (int i = 0; i < 256; ++i) max += ",7";
    EXPECT_EQ(ParseSetMem(max)->bytes.size(), 256u);
    // The long numbers would wrap into range: 2^64 + 100 to address 100, 2^64 + 255 to the byte
    // 255, and 4294967297, cut to 32 bits, to 1.
    for (const std::string& bad : {std::string("100,300"), std::string("100,-129"), std::string("100,"),
                                   std::string("100"), std::string("100,1x"), max + ",7",
                                   std::string("18446744073709551716,1"), std::string("100,18446744073709551871"),
                                   std::string("100,-18446744073709551615"), std::string("100,4294967297")})
        EXPECT_FALSE(ParseSetMem(bad)) << bad;
}

// Random and mutated arguments of GETMEM and SETMEM: what is taken lies
// within the ranges, and writes back to the same values.
TEST(LinkText, RandomArgumentsAreTakenOnlyWithinTheirRanges) {
    const std::string seeds[] = {"16408,8,Dump.Bin", "4294967295,20480,a", "100,1, 2 -128,255", "1,7,7,7,7,7,7"};
    tellmar::testing::Mutator m(61, {",", " ", "-", "0", "18446744073709551616", "4294967296", "255", "256", "-129",
                                     "20480", "20481", "99999999999999999999"});
    size_t gets = 0, sets = 0;
    for (size_t i = 0, n = tellmar::testing::FuzzRuns(50000); i < n; ++i) {
        // About one text in eight is built freely from digits and separators; the others are
        // altered seeds, which stay close enough to the grammar to be accepted now and then.
        const std::string text = m.OneIn(8) ? m.Random(60, "0123456789-, ") : m.Next(seeds);
        if (auto g = ParseGetMem(text)) {
            ++gets;
            ASSERT_GE(g->length, 1u);
            ASSERT_LE(g->length, kMaxGetMemLength);
            ASSERT_FALSE(g->file.empty());
            const auto again =
                ParseGetMem(std::to_string(g->address) + "," + std::to_string(g->length) + "," + g->file);
            ASSERT_TRUE(again) << text;
            EXPECT_EQ(again->address, g->address) << text;
        }
        if (auto p = ParseSetMem(text)) {
            ++sets;
            ASSERT_FALSE(p->bytes.empty());
            ASSERT_LE(p->bytes.size(), kMaxSetMemValues);
            std::string canonical = std::to_string(p->address);
            // Bytes are written unsigned, so an input of -128 comes back as 128 and must give the
            // same byte 0x80.
            for (uint8_t b : p->bytes) canonical += "," + std::to_string(b);
            const auto again = ParseSetMem(canonical);
            ASSERT_TRUE(again) << text;
            EXPECT_EQ(again->address, p->address);
            EXPECT_EQ(again->bytes, p->bytes) << text;
        }
    }
    // Without these two the test would also pass if the parsers refused each text, since the
    // checks above run only on accepted ones.
    EXPECT_GT(gets, 0u);
    EXPECT_GT(sets, 0u);
}

} // namespace
} // namespace tellmar::direct
