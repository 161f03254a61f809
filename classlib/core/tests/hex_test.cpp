/*
 * Checks a 32-bit unsigned value that can be set and read as hexadecimal text. Operands may be
 * numbers, texts or other CTHex objects, and a text operand is read as hexadecimal. A text without
 * a leading hex digit gives 0 in a constructor, while SetText and assignment refuse an invalid
 * text and keep the old value.
 */
#include "classlib/hex.h"

#include <gtest/gtest.h>

#include <platform/msgbox.h>

namespace {

TEST(Hex, ConstructionAndNormalForm) {
    EXPECT_EQ(CTHex().GetText(), "0");
    EXPECT_EQ(CTHex(std::string("000A")).GetText(), "A");
    EXPECT_EQ(CTHex(std::string("000A")).GetValue(), 10u);
    EXPECT_EQ(CTHex("000a").GetValue(), 10u);
    EXPECT_EQ(CTHex("000a").GetText(), "a"); // a character text is taken as given
    EXPECT_EQ(CTHex(std::string()).GetText(), "0");
    EXPECT_EQ(CTHex("").GetText(), "0");
    EXPECT_EQ(CTHex(0xABCu).GetText(), "ABC");
    EXPECT_EQ(CTHex(0).GetText(), "0");
    EXPECT_EQ(CTHex("G1").GetValue(), 0u); // no leading hex digit
    CTHex copy(CTHex("0010"));
    EXPECT_EQ(copy.GetText(), "10");
}

TEST(Hex, SetTextAcceptsOnlyValidTexts) {
    struct Case {
        const char* text;
        bool ok;
        const char* after;
    } cases[] = {
        {"1a", true, "1A"},        {"00ff", true, "FF"}, {"", true, "0"},      {"FFFFFFFF", true, "FFFFFFFF"},
        {"123456789", false, "5"}, {"G1", false, "5"},   {"0x10", false, "5"}, {" 1", false, "5"},
    };
    for (const Case& c : cases) {
        // A fresh 5 for each case makes a refusal visible: the value must still be 5. Nine digits
        // are too many, while an empty text is valid and means 0.
        CTHex h(5u);
        EXPECT_EQ(h.SetText(c.text), c.ok) << c.text;
        EXPECT_EQ(h.GetText(), c.after) << c.text;
    }
}

TEST(Hex, ArithmeticWraps) {
    EXPECT_EQ((CTHex("FFFFFFFF") + 1).GetText(), "0");
    EXPECT_EQ((CTHex() - 1).GetText(), "FFFFFFFF");
    EXPECT_EQ((CTHex("10") * CTHex("10")).GetValue(), 0x100u);
    EXPECT_EQ((CTHex("F0") | "0F").GetValue(), 0xFFu);
    EXPECT_EQ((CTHex("F0") & std::string("3C")).GetValue(), 0x30u);
    // Shift counts work modulo 32: 33 shifts by 1, and the text "24" further down is 36, which
    // shifts by 4.
    EXPECT_EQ((CTHex(1) << 33).GetText(), "2");
    EXPECT_EQ((CTHex("80000000") >> 31).GetValue(), 1u);
    EXPECT_EQ((~CTHex()).GetText(), "FFFFFFFF");
    EXPECT_EQ(1u << CTHex(33), 2u);
    EXPECT_EQ(0x100u >> CTHex("24"), 0x10u);

    CTHex h(0x10u);
    h += "1";
    h -= CTHex(2);
    h *= std::string("2");
    // 0x10 + 1 - 2 is 0xF, doubled 0x1E. OR with 0x100 then gives 0x11E, which the mask 0x1FF
    // leaves unchanged.
    EXPECT_EQ(h.GetValue(), 0x1Eu);
    h |= "100";
    h &= "1FF";
    EXPECT_EQ(h.GetText(), "11E");
}

TEST(Hex, ComparisonsAndLogic) {
    CTHex a("FFFFFFFF"), b(1);
    EXPECT_TRUE(a > b); // unsigned comparison
    EXPECT_TRUE(b < a);
    EXPECT_TRUE(b <= 1);
    EXPECT_TRUE(a >= "FFFFFFFF");
    // Values are compared, not texts, so leading zeros and case do not matter.
    EXPECT_TRUE(CTHex("00A") == std::string("a"));
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(!CTHex());
    EXPECT_FALSE(!b);
    EXPECT_TRUE(CTHex() || 1);
    EXPECT_FALSE(CTHex() || 0);
    EXPECT_TRUE(b && 1);
    EXPECT_FALSE(CTHex() && 1);
}

TEST(Hex, HalvesAssignmentAndShow) {
    CTHex h;
    // The high half comes first: 1 * 0x10000 + 2 is 0x10002.
    h.SetValue(uint16_t{1}, uint16_t{2});
    EXPECT_EQ(h.GetText(), "10002");
    uint16_t hi = 0, lo = 0;
    CTHex(0xDEADBEEFu).GetValue(hi, lo);
    EXPECT_EQ(hi, 0xDEAD);
    EXPECT_EQ(lo, 0xBEEF);
    h = std::string("zz"); // invalid: unchanged
    EXPECT_EQ(h.GetText(), "10002");
    h = "0ab";
    EXPECT_EQ(h.GetText(), "AB");
    h = 0;
    EXPECT_EQ(h.GetText(), "0");
    h = CTHex("0C");
    EXPECT_EQ(h.GetText(), "C");

    // The recorder has to exist before Show, so that the box lands in its list.
    tdx::MessageBoxRecorder recorder;
    h.Show();
    ASSERT_EQ(recorder.Boxes().size(), 1u);
    EXPECT_EQ(recorder.Boxes()[0].text, "C");
}

} // namespace
