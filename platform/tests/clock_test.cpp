// The scales the environment gives the clock and the answer limits.
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

TEST(ClockScale, AVariablesTextGivesItsScaleOrOne) {
    struct Case {
        const char* text;
        double least, scale;
    } const cases[] = {
        {nullptr, 0, 1}, {"4", 0, 4},   {"0.5", 0, 0.5}, {"0", 0, 1},     {"-2", 0, 1},  {"abc", 0, 1},
        {"", 0, 1},      {"inf", 0, 1}, {"nan", 0, 1},   {"2.5", 1, 2.5}, {"0.5", 1, 1}, // answers never shorter
        {"10x", 1, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tdx::ScaleOf(c.text, c.least), c.scale) << (c.text ? c.text : "unset") << " least " << c.least;
}

} // namespace
