/*
 * Checks the attribute file CRC, the decoding of Intel HEX records and the image they are loaded
 * into, the #define reader and the download history, mostly with tables of inputs and expected
 * results. The history is tested in two forms, as a binary block and as a text file with one
 * section per entry, and each is written and read back. Tests that need files work in a TempDir of
 * their own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "driverx/files/hex_record.h"
#include "driverx/files/history.h"
#include "driverx/files/range_header.h"

namespace {

namespace fs = std::filesystem;
using namespace drvx::files;

class TempDir {
public:
    TempDir() {
        // A local array, because mkdtemp writes the final name into it.
        char tmpl[] = "/tmp/dxfilesXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(dir_); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
};

// Binary mode keeps "\r\n" as given. The temporary stream is closed at the end of the statement,
// so the file can be read straight away.
void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(AttCrc16, KnownValues) {
    const std::string abc = "abc", digits = "123456789";
    EXPECT_EQ(Att_Crc16(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()), 0x58E9);
    // 0x2189 is the well-known check value of CRC-16/KERMIT for these nine digits.
    EXPECT_EQ(Att_Crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x2189);
    EXPECT_EQ(Att_Crc16(nullptr, 0), 0);
}

TEST(HexRecord, DecodesADataRecord) {
    HexRecord r;
    // The text starts after the colon: length 03, offset 0030, type 00, data 02 33 7A, checksum
    // 1E. The bytes before the checksum add up to 0xE2, and 0xE2 + 0x1E = 0x100 leaves a low byte
    // of zero. Decoding stops after these 16 characters and ignores the rest.
    const auto res = DecodeHexRecord("0300300002337A1E trailing", r);
    ASSERT_EQ(res.error, HexError::None);
    EXPECT_EQ(r.length, 3);
    EXPECT_EQ(r.offset, 0x0030);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.data[0], 0x02);
    EXPECT_EQ(r.data[2], 0x7A);
    EXPECT_EQ(res.consumed, 16u);
}

TEST(HexRecord, FaultsNameTheirFieldAndPosition) {
    struct Case {
        const char* text;
        HexError error;
        size_t position;
        unsigned dataIndex;
    };
    // position is the character index of the fault, or the length of the text when it ends too
    // soon. dataIndex counts data bytes from 1 and is 0 outside the data: the Z at 12 lies in the
    // third byte, as data starts at 8 with two digits per byte. A wrong checksum is found after
    // the whole record, at 16.
    const Case cases[] = {
        {"G300300002337A1E", HexError::LengthDigit, 0, 0},    {"0300X00002337A1E", HexError::OffsetDigit, 4, 0},
        {"030030Z002337A1E", HexError::TypeDigit, 6, 0},      {"030030000233ZA1E", HexError::DataDigit, 12, 3},
        {"0300300002337A1Q", HexError::ChecksumDigit, 15, 0}, {"0300300002337A", HexError::Truncated, 14, 0},
        {"0300300002", HexError::Truncated, 10, 2},           {"", HexError::Truncated, 0, 0},
        {"0300300002337A1F", HexError::Checksum, 16, 0},
    };
    for (const Case& c : cases) {
        HexRecord r;
        const auto res = DecodeHexRecord(c.text, r);
        EXPECT_EQ(res.error, c.error) << c.text;
        EXPECT_EQ(res.position, c.position) << c.text;
        EXPECT_EQ(res.dataIndex, c.dataIndex) << c.text;
    }
    HexRecord r;
    // The sum leaves out the checksum byte itself and is filled in even though the check fails:
    // 0xE2 + 0x1F = 0x101.
    EXPECT_EQ(DecodeHexRecord("0300300002337A1F", r).runningSum, 0x3 + 0x30 + 0x02 + 0x33 + 0x7A);
}

TEST(HexImage, MarksFollowWritesAcrossBlocksAndDropBytesPastTheEnd) {
    // Two blocks of 0x10000 bytes, so 0x1FFFF is the last address.
    HexImage img(2);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // Two bytes fall at the end of block 0 and two at the start of block 1. Low and High are
    // offsets within their block, both inclusive.
    EXPECT_EQ(img.Put(0xFFFE, bytes, 4), 4u);
    EXPECT_EQ(img.Low(0), 0xFFFE);
    EXPECT_EQ(img.High(0), 0xFFFF);
    EXPECT_EQ(img.Low(1), 0);
    EXPECT_EQ(img.High(1), 1);
    EXPECT_EQ(img.Data()[0x10001], 4);
    // Put returns the number of bytes stored: two fit here, and none when the start is already
    // past the end.
    EXPECT_EQ(img.Put(0x1FFFE, bytes, 4), 2u);
    EXPECT_EQ(img.Put(0x20000, bytes, 4), 0u);
    img.Clear();
    EXPECT_FALSE(img.Used(0));
    // Clear resets the contents to 0xFF as well as the marks.
    EXPECT_EQ(img.Data()[0x10001], 0xFF);
}

TEST(RangeHeader, LineRules) {
    struct Case {
        const char* line;
        const char* key;
        bool matches;
        bool parses;
        uint32_t value;
    };
    // The key is compared as a prefix without regard to case, so BEGINX still matches; its value
    // then starts with X and does not parse. Numbers are hexadecimal even without 0x.
    const Case cases[] = {
        {"#define USERWARE_CODE_BEGIN 0x00010000", "USERWARE_CODE_BEGIN", true, true, 0x10000},
        {"  #define\tuserware_code_len   90000  ", "USERWARE_CODE_LEN", true, true, 0x90000},
        {"#define USERWARE_CODE_BEGINX 0x20000", "USERWARE_CODE_BEGIN", true, false, 0},
        {"#define USERWARE_CODE_BEGIN nothing", "USERWARE_CODE_BEGIN", true, false, 0},
        {"#defineUSERWARE_CODE_BEGIN 0x1", "USERWARE_CODE_BEGIN", false, false, 0},
        {"// #define USERWARE_CODE_BEGIN 0x1", "USERWARE_CODE_BEGIN", false, false, 0},
    };
    for (const Case& c : cases) {
        auto rest = RangeDefineValue(c.line, c.key);
        EXPECT_EQ(rest.has_value(), c.matches) << c.line;
        if (!rest) continue;
        uint32_t v = 0;
        EXPECT_EQ(ParseRangeValue(*rest, v), c.parses) << c.line;
        // A failed parse must leave v at its 0.
        EXPECT_EQ(v, c.value) << c.line;
    }
}

TEST(RangeHeader, FileLastLineWinsAndBadValuesKeepTheDefault) {
    TempDir dir;
    WriteText(dir / "r.h",
              "#define USERWARE_CODE_BEGIN 0x10000\r\n#define USERWARE_CODE_BEGIN 0x20000\r\n"
              "#define USERWARE_CODE_LEN zz\n");
    // Presets that show what was written: begin takes the later of its two lines, while len keeps
    // 7 because "zz" has no hexadecimal digit.
    uint32_t begin = 1, len = 7;
    const RangeKey keys[] = {{"USERWARE_CODE_BEGIN", &begin}, {"USERWARE_CODE_LEN", &len}};
    EXPECT_TRUE(ReadRangeHeaderFile(dir / "r.h", keys));
    EXPECT_EQ(begin, 0x20000u);
    EXPECT_EQ(len, 7u);
    EXPECT_FALSE(ReadRangeHeaderFile(dir / "missing.h", keys));
}

TEST(History, FileNameUsesTheFileNamePartOnly) {
    struct Case {
        const char* path;
        const char* ddf;
        bool extension;
    };
    // A dot starts an extension only behind the last slash and not as the first character of the
    // name, so "/x/.hex" gets .DDF appended. Of several dots the last one counts.
    const Case cases[] = {
        {"prog.rev2.hex", "prog.rev2.DDF", true},
        {"dir.v2/prog", "dir.v2/prog.DDF", false},
        {"/x/.hex", "/x/.hex.DDF", false},
        {"/a/b/user.HEX", "/a/b/user.DDF", true},
        {"noext", "noext.DDF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryFileName(c.path), c.ddf) << c.path;
        EXPECT_EQ(HasFileExtension(c.path), c.extension) << c.path;
    }
    EXPECT_EQ(FileExtension("dir.v2/prog.Hex"), ".Hex");
    EXPECT_EQ(FileExtension("dir.v2/prog"), "");
}

TEST(History, PackingMatchesTheExample) {
    // Day, month and year from the top: 7 << 24 | 3 << 16 | 2005 = 117639125.
    EXPECT_EQ(PackHistoryDate(2005, 3, 7), 117639125u);
    // Seconds come highest and hours lowest: 9 << 16 | 5 << 8 | 14 = 591118.
    EXPECT_EQ(PackHistoryTime(14, 5, 9), 591118u);
}

TEST(History, BlockRoundTripCutsTextsAndCarriesTheTag) {
    DownloadHistory h;
    h.date[0] = PackHistoryDate(2024, 1, 2);
    h.time[7] = PackHistoryTime(23, 59, 58);
    h.user[0] = "Müller";
    h.comment[3] = "a comment longer than nineteen";
    h.user[1] = "\xE2\x82\xAC-\xE4\xB8\xAD"; // euro sign has a code, the CJK character has none
    const auto block = EncodeHistoryBlock(h);
    EXPECT_TRUE(HasHistoryTag(block.data()));
    // The user names start at byte 80 of the block, and the second character is the ü. It takes
    // two bytes in UTF-8 but one here.
    EXPECT_EQ(block[80 + 20 * 0 + 1], 0xFC); // ü in Windows-1252
    const DownloadHistory back = DecodeHistoryBlock(block.data());
    EXPECT_EQ(back.date[0], h.date[0]);
    EXPECT_EQ(back.time[7], h.time[7]);
    EXPECT_EQ(back.user[0], "Müller");
    // A character without a code in the block's character set comes back as a question mark.
    EXPECT_EQ(back.user[1], "\xE2\x82\xAC-?");
    // Cut to the first 19 characters.
    EXPECT_EQ(back.comment[3], "a comment longer th");
    auto broken = block;
    // One changed byte within the tag is enough for the block to be refused.
    broken[5] = 'x';
    EXPECT_FALSE(HasHistoryTag(broken.data()));
}

TEST(History, FileRoundTripAndSectionOrder) {
    TempDir dir;
    const std::string file = dir / "prog.DDF";
    // Content from before, to show that writing replaces the file instead of adding to it.
    WriteText(file, "[Old]\nstale=1\n");
    DownloadHistory h;
    h.user[0] = "test";
    h.comment[0] = "first";
    h.date[0] = 117639125;
    h.time[0] = 591118;
    h.user[1] = "older";
    ASSERT_TRUE(WriteHistoryFile(file, h, 2));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("stale"), std::string::npos);
    const size_t s1 = text.find("[Download History 1]"), s2 = text.find("[Download History 2]");
    ASSERT_NE(s1, std::string::npos);
    ASSERT_NE(s2, std::string::npos);
    // find returns the first hit, so these lines check the key order within the first section:
    // name, comment, time, date.
    EXPECT_LT(text.find("Username=test"), text.find("Comment=first"));
    EXPECT_LT(text.find("Comment=first"), text.find("Time=591118"));
    EXPECT_LT(text.find("Time=591118"), text.find("Date=117639125"));
    EXPECT_EQ(text.find("[Download History 3]"), std::string::npos);

    DownloadHistory back;
    ASSERT_TRUE(ReadHistoryFile(file, back));
    EXPECT_EQ(back.user[0], "test");
    EXPECT_EQ(back.date[0], 117639125u);
    EXPECT_EQ(back.user[1], "older");
    // Entries without a section in the file read back as zero.
    EXPECT_EQ(back.date[5], 0u);
    EXPECT_FALSE(ReadHistoryFile(dir / "none.DDF", back));
}

// A line break in a name or comment (typed, or pasted into the download
// program) stays inside its value: no line of its own that a reader of the
// file would take as a key, here one that overrides the entry's date.
TEST(History, ALineBreakInANameOrCommentIsNoLineOfItsOwn) {
    struct Case {
        const char* name;
        // A std::string because the NUL case would look empty as a C string.
        std::string brk;
    };
    for (const Case& c :
         {Case{"LF", "\n"}, Case{"CR", "\r"}, Case{"CRLF", "\r\n"}, Case{"NUL", std::string(1, '\0')}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "prog.DDF";
        DownloadHistory h;
        h.user[0] = "Meier" + c.brk + "Date=1";
        // Tries to forge a second section with its own user name; user[1] must still read back as
        // "older".
        h.comment[0] = "neu" + c.brk + "[Download History 2]" + c.brk + "Username=x";
        h.date[0] = 117639125;
        h.time[0] = 591118;
        h.user[1] = "older";
        ASSERT_TRUE(WriteHistoryFile(file, h, 2));
        // Binary mode, so carriage returns reach the checks below unchanged.
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        size_t lines = 0;
        for (char ch : text) lines += ch == '\n';
        EXPECT_EQ(lines, 2u * 6u) << text; // a head, four keys and a blank line per section
        EXPECT_EQ(text.find('\0'), std::string::npos);
        // A carriage return ends a line only with its line feed (a reader may take either alone as a break).
        for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1))
            EXPECT_EQ(text.substr(at, 2), "\r\n") << "a lone carriage return at " << at;
        DownloadHistory back;
        ASSERT_TRUE(ReadHistoryFile(file, back));
        EXPECT_EQ(back.date[0], 117639125u);
        EXPECT_EQ(back.time[0], 591118u);
        EXPECT_EQ(back.user[1], "older");
        // rfind with position 0 tests for a prefix, which leaves open what the break was replaced
        // with.
        EXPECT_EQ(back.user[0].rfind("Meier", 0), 0u) << back.user[0];
        EXPECT_EQ(back.comment[0].rfind("neu", 0), 0u) << back.comment[0];
    }
}

} // namespace
