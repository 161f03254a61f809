/*
 * Checks how CTStringTokenizer cuts a text into tokens, with a table for single splits and one
 * test for several calls on the same object, where the tokens of the last good split are the state
 * that counts.
 */
#include "classlib/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char* text;
    const char* delimiters;
    bool result;
    std::vector<std::string> tokens;
};

class TokenizerSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TokenizerSplit, GivesTheTokens) {
    const SplitCase& c = GetParam();
    CTStringTokenizer t;
    EXPECT_EQ(t.Split(c.text, c.delimiters), c.result);
    // An assertion, because the loop below indexes the expected tokens by this count.
    ASSERT_EQ(t.GetCount(), static_cast<int>(c.tokens.size()));
    for (int i = 0; i < t.GetCount(); ++i) EXPECT_EQ(t.GetToken(i), c.tokens[static_cast<size_t>(i)]) << i;
}

// Each character of the delimiter text separates by itself. Empty tokens at the start and in the
// middle are kept, but a delimiter at the very end adds none: "a,b," gives two. Blanks are dropped
// only at the end of the text, and a blank text fails.
INSTANTIATE_TEST_SUITE_P(Cases, TokenizerSplit,
                         ::testing::Values(SplitCase{"a,,b", ",", true, {"a", "", "b"}},
                                           SplitCase{"a,b,", ",", true, {"a", "b"}},
                                           SplitCase{",a", ",", true, {"", "a"}},
                                           SplitCase{"a ,b  ", ",", true, {"a ", "b"}}, SplitCase{"", ",", false, {}},
                                           SplitCase{"   ", ",", false, {}},
                                           SplitCase{"125,11,0x7E0;0x7E1", ",;", true, {"125", "11", "0x7E0", "0x7E1"}},
                                           SplitCase{"abc", "", true, {"abc"}}, SplitCase{",", ",", true, {""}}));

TEST(Tokenizer, NullArgumentsFailAndIndexOutsideGivesEmpty) {
    CTStringTokenizer t;
    ASSERT_TRUE(t.Split("x,y", ","));
    EXPECT_FALSE(t.Split(nullptr, ","));
    EXPECT_FALSE(t.Split("a", nullptr));
    // A failed split on null arguments keeps the tokens of the last split.
    EXPECT_EQ(t.GetCount(), 2);
    EXPECT_EQ(t.GetToken(-1), "");
    EXPECT_EQ(t.GetToken(2), "");
    // A new split replaces the tokens.
    ASSERT_TRUE(t.Split("q", ","));
    EXPECT_EQ(t.GetCount(), 1);
}

} // namespace
