#include "platform/encoding.h"

#include <gtest/gtest.h>

using namespace tdx;

TEST(Encoding, Cp1252RoundTrip) {
    std::string cp = "Gr\xFC\xDF" "e \x80";
    std::string utf8 = Cp1252ToUtf8(cp);
    EXPECT_EQ(utf8, "Grüße €");
    EXPECT_EQ(Utf8ToCp1252(utf8), cp);
    EXPECT_FALSE(IsValidUtf8(cp));
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(CharCount(utf8), 7u);
}
