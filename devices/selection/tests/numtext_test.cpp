/*
 * Checks two ways of handling decimal text at a limit: comparing it with a maximum that is itself
 * text, and reading it into an integer that stops at its maximum.
 */
#include "selection/numtext.h"

#include <gtest/gtest.h>

using namespace sel;

TEST(DecimalMaximum, DigitByDigitAgainstTheMaximumText) {
    struct Case {
        const char* text;
        const char* max;
        bool within;
    } cases[] = {
        {"", "2047", true},
        {"204", "2047", true},
        {"2047", "2047", true},
        {"2048", "2047", false},
        {"0999", "2047", true},
        {"20470", "2047", false}, // longer counts as greater
        {"4294967295", "4294967295", true},
        {"4294967296", "4294967295", false},
        {"42949672950", "4294967295", false},
        {"536870912", "536870911", false},
        {"99999999", "536870911", true},
    };
    for (const Case& c : cases) EXPECT_EQ(WithinDecimalMaximum(c.text, c.max), c.within) << c.text << " / " << c.max;
}

TEST(DecimalMaximum, ReadsSaturateInsteadOfOverflowing) {
    uint64_t v = 0;
    // Leading blanks are skipped and the x ends the number; a value equal to the maximum passes
    // unchanged.
    ASSERT_TRUE(ReadDecimalSaturated("  4294967295x", 0xFFFFFFFFu, &v));
    EXPECT_EQ(v, 4294967295u);
    // This number does not even fit 64 bits, so the limit must act while digits are still being
    // added.
    ASSERT_TRUE(ReadDecimalSaturated("99999999999999999999999", 0xFFFFFFFFu, &v));
    EXPECT_EQ(v, 4294967295u);
    EXPECT_FALSE(ReadDecimalSaturated("", 10, &v));
    EXPECT_FALSE(ReadDecimalSaturated("x1", 10, &v));
    // The result is the largest signed 32-bit value, not the -1 that a plain cast would give.
    EXPECT_EQ(ReadLong32("4294967295"), 2147483647);
    EXPECT_EQ(ReadLong32("2047"), 2047);
    EXPECT_EQ(ReadLong32(""), 0);
}
