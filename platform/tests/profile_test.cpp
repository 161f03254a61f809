/*
 * Checks the profile (INI) functions in their three forms: the calls named after the Windows ones,
 * the ProfileFile class and the read-only ProfileSnapshot. Each test starts from the same sample
 * file in a temporary folder, and most compare the complete bytes afterwards, since a write may
 * change nothing but its own lines. Text goes in and out as UTF-8, while the file may hold
 * Windows-1252 or UTF-8 and keeps its encoding as long as it can. ProfileLastError is shared by
 * the calls and has to be read before the next one.
 */
#include "platform/profile.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace tdx;
using tdx::test::ReadBytes;
using tdx::test::TempDir;
using tdx::test::WriteBytes;
namespace fs = std::filesystem;

namespace {

// Many expected results below are cut from or computed on these exact bytes. The sample holds the
// awkward cases on purpose: a repeated key, a repeated section in another case, unbalanced quotes,
// an empty value and a key without "=".
const std::string kSample =
    "; settings of the driver\r\n"
    "[General]\r\n"
    "  Name =  Wert  \r\n"
    "Quoted=\"  x  \"\r\n"
    "Single='abc'\r\n"
    "Half=\"abc\r\n"
    "Empty=\r\n"
    "NoValue\r\n"
    "dup=first\r\n"
    "DUP=second\r\n"
    "\r\n"
    "[general]\r\n"
    "Later=hidden\r\n"
    "\r\n"
    "[Other]\r\n"
    "Key=1\r\n";

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = (dir_ / "driver.set").string();
        WriteBytes(file_, kSample);
    }
    // Reads one value through a buffer that the call is told has the given size, and hands the
    // returned count back through result. With size 0 nothing may be written, so there is no
    // terminator to look for and the text is taken as empty.
    std::string Get(const char* section, const char* key, const char* def, uint32_t size = 256,
                    uint32_t* result = nullptr) {
        std::vector<char> buffer(size + 1, 'X');
        uint32_t n = GetPrivateProfileString(section, key, def, buffer.data(), size, file_.c_str());
        if (result) *result = n;
        return std::string(buffer.data(), size ? std::strlen(buffer.data()) : 0);
    }
    TempDir dir_;
    std::string file_;
};

struct ReadCase {
    const char* section;
    const char* key;
    const char* def;
    std::string expected;
};

TEST_F(ProfileTest, ReadsFollowTheWindowsRules) {
    const ReadCase cases[] = {
        {"General", "name", "d", "Wert"},                                        // trimmed, key without case
        {" GENERAL ", " Name ", "d", "Wert"},                                    // names trimmed too
        {"General", "Quoted", "d", "  x  "},                                     // quotes removed, inside kept
        {"General", "Single", "d", "abc"},    {"General", "Half", "d", "\"abc"}, // unbalanced quote stays
        {"General", "Empty", "d", ""},                                           // present but empty: not the default
        {"General", "NoValue", "d", ""},      {"General", "dup", "d", "first"},  // first key wins
        {"General", "Later", "def  ", "def"}, // only the first section counts; default trimmed
        {"Missing", "Key", nullptr, ""},      {"Other", "Key", "d", "1"},
    };
    // The count is the length in bytes without the terminator, so it must match the text also
    // where the default was used. A null default reads as an empty one.
    for (const auto& c : cases) {
        uint32_t n = 0;
        EXPECT_EQ(Get(c.section, c.key, c.def, 256, &n), c.expected) << c.section << "/" << c.key;
        EXPECT_EQ(n, c.expected.size()) << c.section << "/" << c.key;
    }
    EXPECT_EQ(ProfileFile(file_).Read("general", "HALF"), "\"abc");
    // The class tells a missing key apart by returning no value, where the function would fill in
    // the default.
    EXPECT_EQ(ProfileFile(file_).Read("general", "Later"), std::nullopt);
}

// A snapshot answers as the file did when it was read, by the same rules.
TEST_F(ProfileTest, SnapshotReadsTheFileAsItWasRead) {
    const ProfileSnapshot snapshot(file_);
    ProfileFile file(file_);
    // Changes the file after the snapshot was taken; the snapshot must go on answering "Wert".
    ASSERT_TRUE(file.Write("General", "Name", "Neu"));
    EXPECT_EQ(snapshot.Read(" GENERAL ", "name"), "Wert");
    EXPECT_EQ(snapshot.Read("General", "Quoted"), "  x  ");
    EXPECT_EQ(snapshot.Read("General", "dup"), "first");
    EXPECT_EQ(snapshot.Read("General", "Later"), std::nullopt);
    // The write above did not touch [Other], so both views still agree on it.
    EXPECT_EQ(snapshot.Section("Other"), file.Section("Other"));
    EXPECT_EQ(snapshot.Section("Missing"), std::nullopt);
    // No path and a path without a file both give an empty snapshot that still knows its path.
    for (const std::string& path : {std::string(), (dir_ / "none.set").string()}) {
        const ProfileSnapshot missing(path);
        EXPECT_EQ(missing.Path(), path);
        EXPECT_EQ(missing.Read("General", "Name"), std::nullopt);
        EXPECT_EQ(missing.Section("General"), std::nullopt);
    }
}

// The snapshot answers as the file does, line faults reported alike, for
// files with malformed lines, line feeds only, no last break, a repeated
// section, a UTF-8 mark and Windows-1252 bytes.
TEST_F(ProfileTest, SnapshotAnswersAsTheFileForEveryKey) {
    // Kept as an array because the text has a NUL inside; the length is taken from sizeof, less
    // the closing NUL, or the text would end at "nul=a".
    static const char kNul[] = "[S]\r\nk=\xE4\r\nnul=a\0b\r\n";
    const std::string texts[] = {
        kSample,
        "outside=1\n[A]\nx=1\n[B\n=noname\n y = 2 \n;c=3\n[a]\nz=3\n[C]\nlast=\"q\"",
        "\xEF\xBB\xBF[\xC3\x9C]\r\n\xC3\xA4=\xC3\xB6\r\n",
        std::string(kNul, sizeof kNul - 1),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        WriteBytes(file_, text);
        const ProfileFile file(file_);
        const std::vector<std::string> sections = file.SectionNames();
        // Must be saved here: building the snapshot reads the file again and replaces the message.
        const std::string fileError = tdx::ProfileLastError();
        const ProfileSnapshot snapshot(file_);
        EXPECT_EQ(tdx::ProfileLastError(), fileError);
        for (const std::string& section : sections) {
            const auto pairs = file.Section(section);
            EXPECT_EQ(snapshot.Section(section), pairs) << section;
            std::vector<std::pair<std::string, std::string>> visited;
            // The visitor sees the same pairs in the same order as Section returns them. If
            // Section had none, the comparison below would match itself, so the true result here
            // is what proves the section was found.
            EXPECT_TRUE(snapshot.ForEachEntry(
                section, [&](std::string_view key, std::string_view value) { visited.emplace_back(key, value); }));
            EXPECT_EQ(visited, pairs.value_or(visited)) << section;
            for (const std::string& key : file.Keys(section))
                EXPECT_EQ(snapshot.Read(section, key), file.Read(section, key)) << section << " " << key;
        }
        // A missing section returns false, which sets it apart from one without entries.
        EXPECT_FALSE(snapshot.ForEachEntry("Missing", [](std::string_view, std::string_view) {}));
    }
}

TEST_F(ProfileTest, ValuesAreCutToTheBuffer) {
    ASSERT_TRUE(WritePrivateProfileString("Other", "Umlaut", "Grüße", file_.c_str())); // G r ü ß e = 7 bytes
    struct {
        const char* key;
        uint32_t size;
        std::string text;
        uint32_t result;
    } cases[] = {
        {"Name", 5, "Wert", 4}, {"Name", 4, "Wer", 3}, // cut: size - 1
        {"Name", 1, "", 0},     {"Umlaut", 8, "Grüße", 7},
        {"Umlaut", 4, "Gr", 3}, // never half a character, still size - 1
    };
    // One byte of the size is for the terminator. With 4 bytes there is room for "Gr" and half of
    // "ü"; the half is left out of the text, but the result is still 3.
    for (const auto& c : cases) {
        const char* section = std::strcmp(c.key, "Name") == 0 ? "General" : "Other";
        // A value no case expects, so a result that was never set is noticed.
        uint32_t n = 99;
        EXPECT_EQ(Get(section, c.key, "", c.size, &n), c.text) << c.key << " " << c.size;
        EXPECT_EQ(n, c.result) << c.key << " " << c.size;
    }
    char untouched = 'X';
    EXPECT_EQ(GetPrivateProfileString("General", "Name", "", &untouched, 0, file_.c_str()), 0u);
    EXPECT_EQ(untouched, 'X');
}

// A null section lists section names and a null key lists key names, each ended by a NUL and the
// list by one more. With 12 bytes, "General" and its NUL take 8, "Ot" takes 2 and the two closing
// NULs the rest, so the result is 10. A repeated name is listed once, and the default text is not
// used for a missing section.
TEST_F(ProfileTest, ListsAreDoubleTerminatedAndCut) {
    struct {
        const char* section;
        uint32_t size;
        std::string bytes;
        uint32_t result;
    } cases[] = {
        {nullptr, 64, std::string("General\0Other\0\0", 15), 14},
        {nullptr, 12, std::string("General\0Ot\0\0", 12), 10}, // last string cut: size - 2
        {nullptr, 10, std::string("General\0\0\0", 10), 8},
        {nullptr, 9, std::string("General\0\0", 9), 7}, // first string fills the buffer but for the final NUL
        {"General", 6, std::string("Name\0\0", 6), 4},
        {"Other", 64, std::string("Key\0\0", 5), 4},
        {"General", 64, std::string("Name\0Quoted\0Single\0Half\0Empty\0NoValue\0dup\0\0", 43), 42},
        {"Missing", 8, std::string("\0\0", 2), 0},
    };
    for (const auto& c : cases) {
        // Filled with X, so a terminator that was not written shows up in the comparison.
        std::vector<char> buffer(c.size, 'X');
        uint32_t n = GetPrivateProfileString(c.section, nullptr, "default", buffer.data(), c.size, file_.c_str());
        EXPECT_EQ(n, c.result) << (c.section ? c.section : "(names)") << " " << c.size;
        EXPECT_EQ(std::string(buffer.data(), c.bytes.size()), c.bytes) << (c.section ? c.section : "(names)");
    }
    std::vector<char> buffer(128);
    // The section form returns whole lines: blanks around names and values are gone, but quotes
    // stay and both "dup" and "DUP" appear.
    uint32_t n = GetPrivateProfileSection("general", buffer.data(), 128, file_.c_str());
    static const char kLines[] =
        "Name=Wert\0Quoted=\"  x  \"\0Single='abc'\0Half=\"abc\0Empty=\0NoValue\0dup=first\0DUP=second\0";
    // The literal ends in a written NUL and the compiler adds another, so sizeof covers the double
    // end. The returned count leaves out the last one.
    std::string expected(kLines, sizeof kLines);
    EXPECT_EQ(n, expected.size() - 1);
    EXPECT_EQ(std::string(buffer.data(), expected.size()), expected);
    // Ten bytes less two terminators leave eight, so "Name=Wert" loses its last letter.
    EXPECT_EQ(GetPrivateProfileSection("General", buffer.data(), 10, file_.c_str()), 8u);
    EXPECT_EQ(std::string(buffer.data(), 10), std::string("Name=Wert\0", 10).substr(0, 8) + std::string("\0\0", 2));
}

// Each write changes exactly the lines it must; everything else stays byte for byte.
TEST_F(ProfileTest, WritesTouchOnlyTheirLines) {
    struct Case {
        const char* what;
        std::function<bool(const char*)> write;
        std::string expected;
    };
    // Builds the expected file from the sample by one replacement. It reports a piece that is not
    // in the sample, so an edit there does not quietly spoil a case.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // Writing and reading use the first section of a name, so a new key goes behind "DUP=second"
    // and not into the later [general]. Replacing a section also leaves that later one alone,
    // while deleting by null key removes both. A changed line loses the blanks it had around name
    // and value. Deleting something that does not exist counts as success.
    const Case cases[] = {
        {"change keeps the key's spelling",
         [](const char* f) { return WritePrivateProfileString("general", "NAME", "Neu", f); },
         replace(kSample, "  Name =  Wert  \r\n", "Name=Neu\r\n")},
        {"new key after the last line of the section",
         [](const char* f) { return WritePrivateProfileString("GENERAL", "Neu", "1", f); },
         replace(kSample, "DUP=second\r\n", "DUP=second\r\nNeu=1\r\n")},
        {"new section at the end", [](const char* f) { return WritePrivateProfileString("Neu", "k", "v", f); },
         kSample + "\r\n[Neu]\r\nk=v\r\n"},
        {"null value deletes the key",
         [](const char* f) { return WritePrivateProfileString("Other", "key", nullptr, f); },
         replace(kSample, "Key=1\r\n", "")},
        {"null key deletes every section of that name",
         [](const char* f) { return WritePrivateProfileString("GENERAL", nullptr, nullptr, f); },
         "; settings of the driver\r\n[Other]\r\nKey=1\r\n"},
        {"whole section replaced, blank line before the next kept",
         [](const char* f) { return WritePrivateProfileSection("General", "a=1\0b\0", f); },
         "; settings of the "
         "driver\r\n[General]\r\na=1\r\nb\r\n\r\n[general]\r\nLater=hidden\r\n\r\n[Other]\r\nKey=1\r\n"},
        {"null data deletes the section", [](const char* f) { return WritePrivateProfileSection("Other", nullptr, f); },
         replace(kSample, "[Other]\r\nKey=1\r\n", "")},
        {"deleting what is missing changes nothing",
         [](const char* f) { return WritePrivateProfileString("Nope", "x", nullptr, f); }, kSample},
    };
    for (const Case& c : cases) {
        // Each case starts from the untouched sample, so the cases do not depend on their order.
        WriteBytes(file_, kSample);
        EXPECT_TRUE(c.write(file_.c_str())) << c.what << ": " << ProfileLastError();
        EXPECT_EQ(ReadBytes(file_), c.expected) << c.what;
    }
}

// An existing file keeps its own line ending, here a bare line feed, and an unfinished last line
// gets one before the new key follows. A new file gets CR LF and a blank line between sections.
TEST_F(ProfileTest, LineEndingsAndLastLineWithoutBreak) {
    WriteBytes(file_, "[A]\nx=1\n[B]\ny=2");
    ASSERT_TRUE(WritePrivateProfileString("B", "z", "3", file_.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("A", "w", "4", file_.c_str()));
    EXPECT_EQ(ReadBytes(file_), "[A]\nx=1\nw=4\n[B]\ny=2\nz=3\n");

    fs::path fresh = dir_ / "new.ini";
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", fresh.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("T", "k", "v", fresh.c_str()));
    EXPECT_EQ(ReadBytes(fresh), "[S]\r\nk=v\r\n\r\n[T]\r\nk=v\r\n");
}

// Names and values are given in UTF-8 whatever the file holds. Some byte literals here are split
// after \xDF because a following "e" would be read as another hex digit.
TEST_F(ProfileTest, EncodingIsKept) {
    // Windows-1252 with the undefined bytes 0x81 and 0x8D in a comment.
    const std::string cp =
        "; \x81\x8D \xFC\r\n[Ger\xE4t]\r\nText=Gr\xFC\xDF"
        "e\r\n";
    WriteBytes(file_, cp);
    EXPECT_EQ(ProfileFile(file_).Read("Gerät", "Text"), "Grüße");
    ASSERT_TRUE(ProfileFile(file_).Write("Gerät", "Euro", "5 €"));
    // The euro sign exists in Windows-1252 as 0x80, so the file can keep its encoding and the old
    // bytes stay as they were.
    EXPECT_EQ(ReadBytes(file_), cp + "Euro=5 \x80\r\n");

    // A text Windows-1252 cannot hold turns the whole file into UTF-8, nothing lost.
    ASSERT_TRUE(ProfileFile(file_).Write("Gerät", "Omega", "Ω"));
    // The undefined bytes 0x81 and 0x8D become the code points of the same number, C2 81 and C2 8D
    // in UTF-8, so they survive the change.
    EXPECT_EQ(ReadBytes(file_), "; \xC2\x81\xC2\x8D ü\r\n[Gerät]\r\nText=Grüße\r\nEuro=5 €\r\nOmega=Ω\r\n");
    EXPECT_EQ(ProfileFile(file_).Read("GERÄT", "text"), "Grüße");

    // UTF-8 files (with or without a mark) stay UTF-8; plain ASCII files take Windows-1252.
    WriteBytes(file_, "\xEF\xBB\xBF[A]\r\nx=ä\r\n");
    ASSERT_TRUE(ProfileFile(file_).Write("A", "y", "ö"));
    EXPECT_EQ(ReadBytes(file_), "\xEF\xBB\xBF[A]\r\nx=ä\r\ny=ö\r\n");
    WriteBytes(file_, "[A]\r\n");
    ASSERT_TRUE(ProfileFile(file_).Write("A", "y", "ö"));
    // Pure ASCII fits both encodings; the first other character decides, and "ö" becomes the
    // single byte F6.
    EXPECT_EQ(ReadBytes(file_), "[A]\r\ny=\xF6\r\n");
}

TEST_F(ProfileTest, AWrittenFileReadsBackWhatWasWritten) {
    // Each case: the file before (empty: none), one write of x in [A], the
    // bytes after; every value then reads back as it was given.
    const struct {
        std::string before;
        const char* value;
        std::string after;
        const char* other; // y's text when the file has one
    } cases[] = {
        // Windows-1252 files stay Windows-1252, also where the bytes happen to
        // be valid UTF-8 ("\xDC\x85", "\xC4\xB0"): the file carries our mark.
        {"", "Ü…", "[A]\r\nx=\xDC\x85\r\n", nullptr},
        {"", "Größe",
         "[A]\r\nx=Gr\xF6\xDF"
         "e\r\n",
         nullptr},
        {"", "plain", "[A]\r\nx=plain\r\n", nullptr},
        {"[A]\r\n", "Ä°", "[A]\r\nx=\xC4\xB0\r\n", nullptr},
        {"[A]\r\ny=Gr\xF6\xDF"
         "e\r\n",
         "Ü…",
         "[A]\r\ny=Gr\xF6\xDF"
         "e\r\nx=\xDC\x85\r\n",
         "Größe"},
        {"[A]\r\nx=Gr\xF6\xDF"
         "e\r\n",
         "Ü…", "[A]\r\nx=\xDC\x85\r\n", nullptr},
        // Files users have: real UTF-8 (with or without a mark) stays UTF-8.
        {"[A]\r\ny=Grüße\r\n", "Ü…", "[A]\r\ny=Grüße\r\nx=Ü…\r\n", "Grüße"},
        {"\xEF\xBB\xBF[A]\r\ny=ä\r\n", "plain", "\xEF\xBB\xBF[A]\r\ny=ä\r\nx=plain\r\n", "ä"},
    };
    for (const auto& c : cases) {
        // An empty "before" stands for no file at all, so the one from the previous case has to
        // go.
        fs::remove(file_);
        if (!c.before.empty()) WriteBytes(file_, c.before);
        ASSERT_TRUE(WritePrivateProfileString("A", "x", c.value, file_.c_str())) << c.value;
        EXPECT_EQ(ReadBytes(file_), c.after) << c.value;
        char buffer[64];
        GetPrivateProfileString("A", "x", "", buffer, sizeof buffer, file_.c_str());
        EXPECT_STREQ(buffer, c.value);
        // Only cases with an older key y check it: the new write must not change how the old text
        // is read.
        if (c.other) {
            EXPECT_EQ(ProfileFile(file_).Read("a", "y"), c.other) << c.value;
        }
    }
}

// Bytes alone cannot settle the encoding of such a file, so a mark left by the writing call
// decides. The test follows it through later writes, then through a copy and a change from
// outside, where the mark is missing or no longer fits.
TEST_F(ProfileTest, WindowsBytesThatLookLikeUtf8KeepTheirEncodingThroughLaterWrites) {
    // "Ä" and "°" are C4 B0 in Windows-1252, which is also UTF-8 for "İ".
    const fs::path file = dir_ / "fresh.ini";
    ASSERT_TRUE(WritePrivateProfileString("Gerät", "Name", "Ä°", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("Gerät", "Typ", "plain", file.c_str()));
    const std::string cp = "[Ger\xE4t]\r\nName=\xC4\xB0\r\nTyp=plain\r\n";
    // The E4 in the section name is followed by "t", which is not valid UTF-8, so up to here the
    // bytes still speak for Windows-1252.
    EXPECT_EQ(ReadBytes(file), cp);
    EXPECT_EQ(ProfileFile(file).Read("Gerät", "Name"), "Ä°");
    EXPECT_EQ(ProfileFile(file).Text(), "[Gerät]\r\nName=Ä°\r\nTyp=plain\r\n");
    // Now all bytes of the file are valid UTF-8: still read as written.
    ASSERT_TRUE(ProfileFile(file).DeleteSection("Gerät"));
    ASSERT_TRUE(WritePrivateProfileString("A", "x", "Ä°", file.c_str()));
    EXPECT_EQ(ReadBytes(file), "[A]\r\nx=\xC4\xB0\r\n");
    EXPECT_EQ(ProfileFile(file).Read("A", "x"), "Ä°");

    // The same bytes from elsewhere (no mark), or changed by another program
    // (a stale mark), read by the general rule: valid UTF-8 is UTF-8.
    const fs::path copy = dir_ / "copy.ini";
    WriteBytes(copy, ReadBytes(file));
    // The same two bytes now read as one character, because a plain copy of the content does not
    // carry the mark.
    EXPECT_EQ(ProfileFile(copy).Read("A", "x"), "İ");
    {
        // Opened for reading and writing so that the file is extended, not emptied. The inner
        // block closes it before the next read.
        std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(0, std::ios::end);
        out << "y=\xC3\xBC\r\n";
    }
    // Read as Windows-1252, C3 BC would be two characters; "ü" shows that the stale mark was
    // ignored.
    EXPECT_EQ(ProfileFile(file).Read("A", "y"), "ü");
}

// A faulty line is passed over when reading, reported with its line number counted from 1, and
// left in the file when writing. "=nameless" is the fifth line and "stray=1" the first.
TEST_F(ProfileTest, MalformedLinesAreSkippedWithAnErrorAndKept) {
    const std::string text =
        "stray=1\r\n"
        "[Good]\r\n"
        "a=1\r\n"
        "[broken\r\n"
        "=nameless\r\n"
        "b=2\r\n";
    WriteBytes(file_, text);
    ProfileFile profile(file_);
    EXPECT_EQ(profile.Read("Good", "b"), "2"); // "[broken" does not open a section
    EXPECT_NE(ProfileLastError().find(":5: key without a name"), std::string::npos) << ProfileLastError();
    EXPECT_EQ(profile.SectionNames(), std::vector<std::string>{"Good"});
    EXPECT_NE(ProfileLastError().find(":1: key outside any section"), std::string::npos) << ProfileLastError();
    EXPECT_EQ(profile.Keys("Good"), (std::vector<std::string>{"a", "b"}));

    ASSERT_TRUE(profile.Write("Good", "a", "9"));
    ASSERT_TRUE(profile.Write("Good", "c", "3"));
    // "[broken" does not end the section for a write either, so c is put behind b=2 and not behind
    // a.
    EXPECT_EQ(ReadBytes(file_), "stray=1\r\n[Good]\r\na=9\r\n[broken\r\n=nameless\r\nb=2\r\nc=3\r\n");
    EXPECT_EQ(profile.SectionLines("good"), (std::vector<std::string>{"a=9"})); // raw lines stop at the next "["
}

// A refused write must leave the file as it was. Refused are names that would not read back the
// same, such as a section with "]" or a key with "=" or starting with "[" or ";", and values with
// a line break or a NUL.
TEST_F(ProfileTest, BadArgumentsAndFilesLoseNothing) {
    struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"a]b", "k", "v"}, {"", "k", "v"},   {"S", "a=b", "v"},
        {"S", "[k", "v"},  {"S", ";k", "v"}, {"S", "k", "two\r\nlines"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(WritePrivateProfileString(r.section, r.key, r.value, file_.c_str())) << r.section << "/" << r.key;
        EXPECT_FALSE(ProfileLastError().empty());
    }
    // One bad line refuses the whole list; "ok=1" must not be written either.
    EXPECT_FALSE(WritePrivateProfileSection("S", "ok=1\0[T]\0", file_.c_str()));
    // A NUL would make the key's line unreadable: the key would be gone.
    ProfileFile profile(file_);
    // The length is given because the string would otherwise end at the NUL.
    EXPECT_FALSE(profile.Write("General", "Name", std::string("a\0b", 3)));
    EXPECT_FALSE(profile.WriteSection("Other", {{"Key", std::string("1\0", 2)}}));
    // One comparison covers all the refused writes above, since none of them may have changed a
    // byte.
    EXPECT_EQ(ReadBytes(file_), kSample);

    // A folder that does not exist is not created; a path that is not a readable file is not replaced.
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", (dir_ / "nowhere" / "x.ini").c_str()));
    EXPECT_NE(ProfileLastError().find("folder does not exist"), std::string::npos);
    fs::create_directory(dir_ / "folder.ini");
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", (dir_ / "folder.ini").c_str()));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.ini"));
    EXPECT_EQ(Get("General", "Name", "d", 256), "Wert");
    // A successful read clears the message left by the failed write.
    EXPECT_TRUE(ProfileLastError().empty());
}

// A path in Windows form and another case must lead to the existing file, for reading as well as
// writing.
TEST_F(ProfileTest, WindowsPathsResolveWithoutCase) {
    fs::create_directories(dir_ / "Driver");
    fs::path real = dir_ / "Driver" / "CAN_VQB3.set";
    WriteBytes(real, "[Slot]\r\nBaud=500\r\n");
    std::string windows = "C:" + (dir_ / "DRIVER" / "can_vqb3.SET").string();
    for (char& c : windows)
        if (c == '/') c = '\\';
    EXPECT_EQ(GetPrivateProfileInt("slot", "baud", 0, windows.c_str()), 500u);
    ASSERT_TRUE(WritePrivateProfileString("Slot", "Baud", "250", windows.c_str()));
    // The write went into the file with its real spelling; together with the count below this
    // shows that no second file was made.
    EXPECT_EQ(ReadBytes(real), "[Slot]\r\nBaud=250\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Driver"), fs::directory_iterator()), 1); // no lock beside it
}

// Reads an optional sign and then digits up to the first other character, so "12abc" is 12 and
// "0x10" is 0. A value without digits such as "abc" gives 0, but an empty or missing one gives the
// default 42. A negative number wraps, so -5 comes back as 4294967291.
TEST_F(ProfileTest, IntegersAreLeadingDecimalNumbers) {
    WriteBytes(file_, "[N]\r\na=12abc\r\nb=-5\r\nc=abc\r\nd=\r\ne=0x10\r\nf= +7 \r\n");
    struct {
        const char* key;
        uint32_t expected;
    } cases[] = {{"a", 12}, {"b", uint32_t(-5)}, {"c", 0}, {"d", 42}, {"e", 0}, {"f", 7}, {"missing", 42}};
    for (const auto& c : cases) EXPECT_EQ(GetPrivateProfileInt("N", c.key, 42, file_.c_str()), c.expected) << c.key;
}

// WriteSection replaces what the section held, so "Key" is gone from [Other] afterwards.
TEST_F(ProfileTest, SectionsAsPairsAndWholeSectionWrites) {
    ProfileFile profile(file_);
    auto pairs = profile.Section("general");
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->front(), (std::pair<std::string, std::string>{"Name", "Wert"}));
    EXPECT_EQ((*pairs)[1].second, "\"  x  \""); // quotes kept in the whole-section form
    EXPECT_FALSE(profile.Section("none"));
    ASSERT_TRUE(profile.WriteSection("Other", {{"x", "1"}, {"y", "2"}}));
    EXPECT_EQ(profile.Keys("other"), (std::vector<std::string>{"x", "y"}));
    ASSERT_TRUE(profile.WriteSection("Fresh", {}));
    // An empty list still creates the section: it is found with no pairs, where "none" above gave
    // no value at all.
    EXPECT_EQ(profile.Section("fresh")->size(), 0u);
    EXPECT_FALSE(profile.WriteSection("Other", {{"bad=key", "1"}}));
}

} // namespace

// A structure is stored as text with a checksum at the end, and reading gives it back only if
// length, digits and sum all fit.
TEST_F(ProfileTest, StructuresCarryTheirByteSum) {
    const uint8_t rect[6] = {0x10, 0x00, 0xFF, 0x7F, 0x01, 0xA0};
    // The bytes add up to 16 + 0 + 255 + 127 + 1 + 160 = 559, which is 47 modulo 256, so the text
    // ends in 2F.
    ASSERT_TRUE(WritePrivateProfileStruct("TellView.Dll", "Pos", rect, sizeof rect, file_.c_str()));
    // Two upper-case hex digits per byte, then the sum of the bytes modulo 256.
    EXPECT_EQ(Get("TellView.Dll", "Pos", ""), "1000FF7F01A02F");
    uint8_t back[6] = {};
    EXPECT_TRUE(GetPrivateProfileStruct("tellview.dll", "POS", back, sizeof back, file_.c_str()));
    EXPECT_EQ(std::memcmp(back, rect, sizeof rect), 0);

    struct Case {
        const char* value;
        uint32_t size;
    } noEntry[] = {
        {"1000FF7F01A02E", 6}, // wrong checksum
        {"1000FF7F01A02F", 5}, // another length
        {"1000FF7F01A0", 6},   // checksum missing
        {"1000FF7G01A02F", 6}, // not hex
    };
    // The entry exists in each case but counts as none. Six bytes need 14 digits with the sum, so
    // 12 digits are too short and asking for 5 bytes does not fit either.
    for (const Case& c : noEntry) {
        ASSERT_TRUE(WritePrivateProfileString("TellView.Dll", "Pos", c.value, file_.c_str()));
        // Filled anew for each case: a refused read must not leave part of the data in the
        // caller's buffer.
        uint8_t untouched[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_FALSE(GetPrivateProfileStruct("TellView.Dll", "Pos", untouched, c.size, file_.c_str())) << c.value;
        EXPECT_EQ(untouched[0], 1) << c.value;
    }
    EXPECT_FALSE(GetPrivateProfileStruct("TellView.Dll", "Missing", back, sizeof back, file_.c_str()));
    // No data deletes the key.
    ASSERT_TRUE(WritePrivateProfileStruct("TellView.Dll", "Pos", nullptr, 0, file_.c_str()));
    // The default comes back, so the key was removed and not just emptied; an empty value would
    // have read as "".
    EXPECT_EQ(Get("TellView.Dll", "Pos", "gone"), "gone");
}
