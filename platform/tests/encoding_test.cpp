/*
 * Checks the conversions between Windows-1252 and UTF-8, first on strings in memory and then
 * through a file. The file test writes text in a wanted encoding, compares the raw bytes and
 * decodes them again, so the writer and the reader must agree on the encoding that was really
 * used.
 */
#include "platform/encoding.h"
#include "platform/file_util.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace tdx;

namespace {

TEST(Encoding, Cp1252RoundTrip) {
    // The literal is split because a hex escape takes in all hex digits that follow, and the "e"
    // would become part of \xDF.
    std::string cp =
        "Gr\xFC\xDF"
        "e \x80";
    std::string utf8 = Cp1252ToUtf8(cp);
    EXPECT_EQ(utf8, "Grüße €");
    EXPECT_EQ(Utf8ToCp1252(utf8), cp);
    EXPECT_FALSE(IsValidUtf8(cp));
    EXPECT_TRUE(IsValidUtf8(utf8));
    // Seven characters, though the UTF-8 text has eleven bytes.
    EXPECT_EQ(CharCount(utf8), 7u);
}

TEST(Encoding, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += char(b);
    // Starts false, so the check below passes only if the call sets it; the later call with the
    // omega must turn it back.
    bool lossless = false;
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all), &lossless), all);
    EXPECT_TRUE(lossless);
    // Windows-1252 assigns no character to 0x81; it maps to the control code of the same number,
    // which keeps the round trip whole.
    EXPECT_EQ(Cp1252ToCodePoint(0x81), U'\u0081');
    EXPECT_EQ(CodePointToCp1252(U'\u20AC'), 0x80);
    EXPECT_EQ(CodePointToCp1252(U'\u0080'), std::nullopt); // 0x80 is the euro sign
    EXPECT_EQ(CodePointToCp1252(U'Ω'), std::nullopt);
    Utf8ToCp1252("Ω", &lossless);
    EXPECT_FALSE(lossless);
}

TEST(Encoding, Utf8Validity) {
    struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xEF\xBF\xBD", true},      // a real U+FFFD
        {"\xC3", false},             // cut sequence
        {"\xC0\x80", false},         // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;

    EXPECT_EQ(DetectFileEncoding("\xE4"), FileEncoding::Cp1252);
    EXPECT_EQ(DetectFileEncoding("ä"), FileEncoding::Utf8);
    // Plain ASCII is valid in both encodings and counts as Windows-1252.
    EXPECT_EQ(DetectFileEncoding("plain"), FileEncoding::Cp1252);
}

TEST(Encoding, FileBytesAlwaysReadBackAsTheText) {
    // Windows-1252 wherever it holds the text (marked where its bytes are
    // valid UTF-8); UTF-8 otherwise.
    const struct {
        const char* text;
        FileEncoding from;
        std::string bytes;
        FileEncoding to;
    } cases[] = {
        {"Größe", FileEncoding::Cp1252,
         "Gr\xF6\xDF"
         "e",
         FileEncoding::Cp1252},
        {"5 €", FileEncoding::Cp1252, "5 \x80", FileEncoding::Cp1252},
        {"plain", FileEncoding::Cp1252, "plain", FileEncoding::Cp1252},
        {"Ü…", FileEncoding::Cp1252, "\xDC\x85", FileEncoding::Cp1252}, // valid UTF-8 as well
        {"Ä°", FileEncoding::Cp1252, "\xC4\xB0", FileEncoding::Cp1252},
        {"Âé", FileEncoding::Cp1252, "\xC2\xE9", FileEncoding::Cp1252},
        {"Ω", FileEncoding::Cp1252, "Ω", FileEncoding::Utf8},       // not in Windows-1252
        {"Größe", FileEncoding::Utf8, "Größe", FileEncoding::Utf8}, // UTF-8 files stay UTF-8
    };
    test::TempDir dir;
    // One file serves all cases, so nothing an earlier case left with it may change how a later
    // one is read.
    const auto file = dir / "text.ini";
    for (const auto& c : cases) {
        // A copy, because the call changes it to the encoding it used: the omega asks for
        // Windows-1252 and ends as UTF-8.
        FileEncoding encoding = c.from;
        ASSERT_TRUE(WriteFileText(file, c.text, encoding, 0644)) << c.text;
        const std::string bytes = test::ReadBytes(file);
        EXPECT_EQ(bytes, c.bytes) << c.text;
        EXPECT_EQ(encoding, c.to) << c.text;
        FileEncoding read = FileEncoding::Utf8;
        EXPECT_EQ(DecodeFileBytes(file, bytes, &read), c.text) << c.text;
        EXPECT_EQ(read, c.to) << c.text;
    }
}

TEST(Encoding, CharactersNotBytes) {
    EXPECT_EQ(CharCount("Grüße"), 5u);
    // Three characters are four bytes here; a cut after three bytes would split the "ü".
    EXPECT_EQ(CutChars("Grüße", 3), "Grü");
    EXPECT_EQ(CutChars("ab", 5), "ab");
    std::string out;
    AppendUtf8(out, U'€');
    EXPECT_EQ(out, "€");
}

} // namespace
