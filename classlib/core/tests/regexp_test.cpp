/*
 * Exercises CTRegExp through its public calls. Compile builds the program or gives null, Find
 * gives the offset of the first match or -1, and GetFindLen, GroupStart, GroupLength and
 * GetReplaceString then describe that last search. A table covers single pattern and text pairs;
 * the plain tests cover what needs several calls on one object, such as a failed recompile or a
 * search that gives up.
 */
#include "classlib/regexp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FindCase {
    const char* pattern;
    const char* text;
    int at;              // -1: no match
    const char* matched; // the whole match when found
};

class RegExpFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(RegExpFind, FindsTheFirstMatch) {
    const FindCase& c = GetParam();
    CTRegExp re;
    ASSERT_NE(re.Compile(c.pattern), nullptr) << c.pattern;
    EXPECT_EQ(re.Find(c.text), c.at) << c.pattern << " / " << c.text;
    if (c.at >= 0) {
        EXPECT_EQ(*re.GetReplaceString("&"), c.matched) << c.pattern;
        EXPECT_EQ(re.GetFindLen(), static_cast<int>(std::string(c.matched).size()));
    } else {
        EXPECT_EQ(re.GetFindLen(), 0);
        EXPECT_FALSE(re.GetReplaceString("&"));
    }
    // No row may hit the search limit, or a -1 could mean an abandoned search instead of a text
    // without a match.
    EXPECT_FALSE(re.LimitExceeded());
}

// In a set, "]" right after "[" or "[^" is a member, and "-" at either end stands for itself.
// "ab+c" on "ac abbbc" passes over "ac", since + needs one b, and matches at 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegExpFind,
    ::testing::Values(FindCase{"abc", "xxabcxx", 2, "abc"}, FindCase{"abc", "ABC", -1, ""}, // case-sensitive
                      FindCase{"a.c", "a\nc", 0, "a\nc"},
                      FindCase{"^ab", "cab", -1, ""}, // anchored at the text start only
                      FindCase{"^ab", "abab", 0, "ab"}, FindCase{"b$", "abb", 2, "b"}, FindCase{"^$", "", 0, ""},
                      FindCase{"b*", "xyz", 0, ""}, // empty match at offset 0
                      FindCase{"x*", "", 0, ""},    // the terminating NUL is tried too
                      FindCase{"ab*c", "ac abbbc", 0, "ac"}, FindCase{"ab+c", "ac abbbc", 3, "abbbc"},
                      FindCase{"ab?c", "abbc abc", 5, "abc"}, FindCase{"colou?r", "color", 0, "color"},
                      FindCase{"[0-9]+", "Adr=00FF12", 4, "00"}, FindCase{"[0-9A-F]+", "adr=00FF12", 4, "00FF12"},
                      FindCase{"[^a-z]+", "abcDEFghi", 3, "DEF"}, FindCase{"[]a]+", "xx]a]y", 2, "]a]"},
                      FindCase{"[a-]", "xyz-", 3, "-"}, FindCase{"[-a]", "b-", 1, "-"}, FindCase{"[^]]", "]]x", 2, "x"},
                      FindCase{"a|b|cd", "xxcd", 2, "cd"}, FindCase{"(ab)*c", "ababc", 0, "ababc"},
                      FindCase{"(ab)+", "xabab", 1, "abab"}, FindCase{"(a|b)?c", "bc", 0, "bc"},
                      FindCase{"\\.\\*", "a.*b", 1, ".*"}, FindCase{"\\(", "f(x)", 1, "("},
                      FindCase{"x.*y", "axbyc y", 1, "xbyc y"}, // greedy
                      FindCase{"a*ab", "aaab", 0, "aaab"},      // gives back to let the rest match
                      FindCase{"ab+", "abab", 0, "ab"},         // repetition takes the last character only
                      FindCase{"Adr=[0-9A-F]+$", "M|Adr=0001A2F0", 2, "Adr=0001A2F0"}));

TEST(RegExp, GroupsOfTheClassicCase) {
    CTRegExp re;
    // Alternatives are tried in order: a is taken first, then c fails at offset 1 and bcd matches
    // to the end, which leaves d* empty at offset 4.
    ASSERT_NE(re.Compile("(a|ab)(c|bcd)(d*)"), nullptr);
    ASSERT_EQ(re.Find("abcd"), 0);
    EXPECT_EQ(*re.GetReplaceString("&"), "abcd");
    EXPECT_EQ(*re.GetReplaceString("\\1,\\2,\\3."), "a,bcd,.");
    EXPECT_EQ(re.GroupStart(2), 1);
    EXPECT_EQ(re.GroupLength(3), 0);
    EXPECT_EQ(re.GroupStart(4), -1);
}

TEST(RegExp, RepeatedGroupKeepsItsLastIteration) {
    CTRegExp re;
    ASSERT_NE(re.Compile("(a|b)*c"), nullptr);
    ASSERT_EQ(re.Find("abbac"), 0);
    EXPECT_EQ(*re.GetReplaceString("\\1"), "a");
    ASSERT_NE(re.Compile("x(y)?z"), nullptr);
    ASSERT_EQ(re.Find("xz"), 0);
    // -1 marks a group that took no part; one that matched the empty text has a start and length
    // 0.
    EXPECT_EQ(re.GroupStart(1), -1); // took no part
    EXPECT_EQ(*re.GetReplaceString("[\\1]"), "[]");
}

TEST(RegExp, RefusedPatterns) {
    // Refused are a repetition of a repetition or of nothing, unbalanced brackets, a reversed
    // range, a lone backslash at the end, a tenth group, and * or + on a group that can match
    // nothing, as such a loop could turn without moving on.
    const char* refused[] = {
        "a**",
        "*a",
        "(",
        "a)",
        "(a",
        "a|*",
        "+",
        "?x",
        "a+?",
        "[z-a]",
        "[abc",
        "[",
        "abc\\",
        "(a*)*",
        "(a*)+",
        "()*",
        "(^)*",
        "(a|)+",
        "(1)(2)(3)(4)(5)(6)(7)(8)(9)(10)",
    };
    for (const char* p : refused) {
        CTRegExp re;
        EXPECT_EQ(re.Compile(p), nullptr) << p;
        EXPECT_EQ(re.Find("anything"), -1) << p;
    }
    // Close neighbours that pass: ? runs a group at most once, so an empty match inside it cannot
    // loop, and nine groups are still allowed.
    const char* accepted[] = {"(1)(2)(3)(4)(5)(6)(7)(8)(9)", "(a*)?", "a|", "()", "[a-a]", "\\\\"};
    for (const char* p : accepted) {
        CTRegExp re;
        EXPECT_NE(re.Compile(p), nullptr) << p;
    }
}

TEST(RegExp, FailedSecondCompileDropsTheEarlierProgram) {
    CTRegExp re;
    ASSERT_NE(re.Compile("abc"), nullptr);
    EXPECT_EQ(re.Find("abc"), 0);
    EXPECT_EQ(re.Compile("a**"), nullptr);
    EXPECT_FALSE(re.IsCompiled());
    EXPECT_EQ(re.Find("abc"), -1);
}

TEST(RegExp, ReplacementTemplates) {
    // Without the C++ escapes the fourth template reads \\&\& : an escaped backslash, the match b,
    // then a plain ampersand.
    struct Case {
        const char* pattern;
        const char* text;
        const char* tmpl;
        const char* expanded;
    } cases[] = {
        {"(x+)", "xx", "\\1-&", "xx-xx"},
        {"(x+)", "xx", "\\0", "xx"},
        {"(a)(b)?", "a", "<\\2>", "<>"},
        {"b", "abc", "\\\\&\\&", "\\b&"},
        {"b", "abc", "\\n\\", "\\n\\"}, // other escapes stay as they are
        {"([0-9]+),([0-9]+)", "k=12,345", "\\2;\\1", "345;12"},
    };
    for (const Case& c : cases) {
        CTRegExp re;
        ASSERT_NE(re.Compile(c.pattern), nullptr) << c.pattern;
        ASSERT_GE(re.Find(c.text), 0) << c.pattern;
        EXPECT_EQ(*re.GetReplaceString(c.tmpl), c.expanded) << c.pattern << " " << c.tmpl;
    }
}

TEST(RegExp, FindStringAndReplaceMatch) {
    CTRegExp re;
    std::string s = "\\2:\\1";
    // s goes in as the template and comes back expanded, so it is filled again before each call; a
    // miss and a refused pattern both empty it and return 0.
    EXPECT_EQ(re.FindString("125,11", "([0-9]+),([0-9]+)", s), 1);
    EXPECT_EQ(s, "11:125");
    s = "\\1";
    EXPECT_EQ(re.FindString("abc", "([0-9]+)", s), 0);
    EXPECT_EQ(s, "");
    s = "\\1";
    EXPECT_EQ(re.FindString("abc", "a**", s), 0);
    EXPECT_EQ(s, "");

    ASSERT_NE(re.Compile("[0-9]+"), nullptr);
    ASSERT_EQ(re.Find("ab42"), 2);
    std::string t = "<&>";
    // The expansion uses the result of the last Find; after a miss there is none, and the text is
    // emptied.
    re.ReplaceMatch(t);
    EXPECT_EQ(t, "<42>");
    ASSERT_EQ(re.Find("none"), -1);
    t = "<&>";
    re.ReplaceMatch(t);
    EXPECT_EQ(t, "");
}

TEST(RegExp, CountAndFindAll) {
    CTRegExp re;
    // Searching on from an empty match would find it again at the same place, so the count ends at
    // 1.
    EXPECT_EQ(re.CountMatches("xyz", "b*"), 1); // stops after the empty match
    EXPECT_EQ(re.CountMatches("a1b22c333", "[0-9]+"), 3);
    EXPECT_EQ(re.CountMatches("abc", "a**"), 0);
    EXPECT_EQ(re.CountMatches("", "x"), 0);
    std::vector<std::string> all{"kept"};
    EXPECT_EQ(re.FindAll("M1,M22,R3", "[MR][0-9]+", all), 3);
    EXPECT_EQ(all, (std::vector<std::string>{"kept", "M1", "M22", "R3"}));
    // Each search starts right after the previous match: "^" matches there again.
    all.clear();
    // The searches start at 0, 1 and 2; the first two find an a, the third meets the b.
    EXPECT_EQ(re.FindAll("aab", "^a", all), 2);
}

TEST(RegExp, PathologicalPatternsStopAtTheLimit) {
    // Exponential backtracking without a limit: two ways to match each "a".
    CTRegExp re;
    ASSERT_NE(re.Compile("(a|a)*$"), nullptr);
    // The b before the end makes $ fail for each way through the run; with two choices per a that
    // is about 2^40 paths from offset 0.
    std::string text = std::string(40, 'a') + "b";
    EXPECT_EQ(re.Find(text), -1);
    EXPECT_TRUE(re.LimitExceeded());
    // The object stays usable.
    EXPECT_EQ(re.Find("aa"), 0);
    EXPECT_EQ(re.GetFindLen(), 2);
    EXPECT_FALSE(re.LimitExceeded());

    ASSERT_NE(re.Compile("((a+)+)+c"), nullptr);
    EXPECT_EQ(re.Find(std::string(30, 'a') + "d"), -1);
    EXPECT_TRUE(re.LimitExceeded());
}

TEST(RegExp, LongTextDoesNotOverflowTheStack) {
    CTRegExp re;
    ASSERT_NE(re.Compile("(ab)*c"), nullptr);
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "ab";
    text += "c";
    // The text does match the pattern, so -1 means only that the search gave up, and LimitExceeded
    // is what tells this from a real miss.
    EXPECT_EQ(re.Find(text), -1); // too deep: the documented limit
    EXPECT_TRUE(re.LimitExceeded());
    // Simple repetitions do not nest and match long runs.
    ASSERT_NE(re.Compile("a*c"), nullptr);
    EXPECT_EQ(re.Find(std::string(500000, 'a') + "c"), 0);
    EXPECT_EQ(re.GetFindLen(), 500001);
    // Moderate texts with groups are fine.
    ASSERT_NE(re.Compile("(ab)*c"), nullptr);
    std::string moderate;
    for (int i = 0; i < 1000; ++i) moderate += "ab";
    EXPECT_EQ(re.Find(moderate + "c"), 0);
}

TEST(RegExp, TextEndsAtItsFirstNul) {
    CTRegExp re;
    ASSERT_NE(re.Compile("b$"), nullptr);
    // The length is given by hand, because a string_view made from the bare literal would itself
    // end at the NUL.
    EXPECT_EQ(re.Find(std::string_view("ab\0cd", 5)), 1);
    ASSERT_NE(re.Compile("c"), nullptr);
    EXPECT_EQ(re.Find(std::string_view("ab\0c", 4)), -1);
}

} // namespace
