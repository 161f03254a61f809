// Entries, address strings and settings of the memory, special-telegram and
// CAN-identifier pages, on the examples of their descriptions.
#include "krax_direct/entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace krax::direct;
namespace fs = std::filesystem;

// Gives a test its own directory for as long as the object lives. The name joins process id and
// test name, so test processes running side by side do not share files. It must be created inside
// a running test, since GoogleTest has no current test info outside one.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() / ("kraxdirect-" + std::to_string(::getpid()) + "-" + info->name());
        // Clears what an aborted run with the same process id may have left, so that the test
        // starts with an empty directory.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code does not throw on a failed removal, which in a
        // destructor would end the program.
        fs::remove_all(path_, ec);
    }
    std::string File(const std::string& name, const std::string& content) const {
        const std::string p = (path_ / name).string();
        // Binary mode keeps "\r\n" as written on every platform. The temporary stream is closed at
        // the end of the statement, so the content is on file before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    static std::string Read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    fs::path path_;
};

// ---- memory entries

TEST(MemoryEntry, TextAndAddressStringOfTheSollwertExample) {
    // The address is written as eight lower-case hex digits, whatever its size; 4 is the length
    // and 2 the offset.
    const std::string entry = FormatMemoryEntry({"Sollwert", 0xFA00, "Wort", 4, 2});
    EXPECT_EQ(entry, "Sollwert [Adr=0000fa00] (Wort) (4) (2)");
    struct Case {
        int offset;
        std::string address;
    };
    // Only the offset varies. Offset 0 drops the last field together with its separator, while 2
    // and 5 are appended as "|2" and "|5". The length is not part of the address string; it comes
    // back as the second half of the pair.
    for (const Case& c :
         {Case{2, "1|Adr=0000fa00            |Wort      |2"}, Case{0, "1|Adr=0000fa00            |Wort      "},
          Case{5, "1|Adr=0000fa00            |Wort      |5"}}) {
        SCOPED_TRACE(c.offset);
        // Goes through the formatted entry instead of a literal, so the formatter and the parser
        // behind MemoryAddress are checked against each other.
        const auto pair = MemoryAddress(FormatMemoryEntry({"Sollwert", 0xFA00, "Wort", 4, c.offset}), nullptr);
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->first, c.address);
        EXPECT_EQ(pair->second, 4);
    }
}

// The result is the German word even when the localised one was given, so address strings do not
// depend on the language. The match respects case: "wort" is unknown and falls back to "Byte",
// just like "Mot".
TEST(MemoryEntry, TypeWordsLocalisedFirstGermanWrittenUnknownGivesByte) {
    // An English text module: "Word" stands for "Wort".
    TextFn english = [](int id, const char* german) -> std::string { return id == 10022 ? "Word" : german; };
    struct Case {
        std::string word;
        TextFn text;
        std::string expected;
    };
    for (const Case& c :
         {Case{"Word", english, "Wort"}, Case{"Wort", english, "Wort"}, Case{"Wort", nullptr, "Wort"},
          Case{"Doppelw.p.", nullptr, "Doppelw.p."}, Case{"Mot", nullptr, "Byte"}, Case{"wort", nullptr, "Byte"}}) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(CanonicalMemoryType(c.word, c.text), c.expected);
    }
    EXPECT_EQ(MemoryAddress("x [Adr=00000010] (Mot) (1) (0)", nullptr)->first, "1|Adr=00000010            |Byte      ");
}

// The comment may itself contain brackets, as "a (b)" shows, and the hex digits keep their case.
// All parts are returned as text. The rejected forms are an address of four digits, a missing
// offset, text behind the last bracket, a missing blank before "[", free text and the empty
// string.
TEST(MemoryEntry, ParseNeedsTheWholeEntryForm) {
    const auto p = ParseMemoryEntry("a (b) [Adr=0000ABcd] (Byte pos.) (12) (3)");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->comment, "a (b)");
    EXPECT_EQ(p->adr, "Adr=0000ABcd");
    EXPECT_EQ(p->type, "Byte pos.");
    EXPECT_EQ(p->length, "12");
    EXPECT_EQ(p->offset, "3");
    for (const char* bad : {"Sollwert [Adr=fa00] (Wort) (4) (2)", "Sollwert [Adr=0000fa00] (Wort) (4)",
                            "Sollwert [Adr=0000fa00] (Wort) (4) (2) x", "Sollwert[Adr=0000fa00] (Wort) (4) (2)",
                            "von Hand geschrieben", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseMemoryEntry(bad));
        // An entry that does not parse gives no address at all rather than one with default
        // values.
        EXPECT_FALSE(MemoryAddress(bad, nullptr));
    }
}

// Case and trailing blanks of the preset do not matter. Entries 1 and 2 share the address fa00,
// and the first of them wins. A preset that is not found gives -1, unlike an empty one, which
// selects entry 0.
TEST(MemoryEntry, PresetFindsTheAddressWhateverTheComment) {
    const std::vector<std::string> entries = {"Istwert [Adr=0000fb00] (Byte) (1) (0)",
                                              "Sollwert [Adr=0000fa00] (Wort) (4) (2)",
                                              "Zweiter [Adr=0000fa00] (Byte) (1) (0)"};
    EXPECT_EQ(FindMemoryPreset(entries, "Adr=0000fa00            "), 1);
    EXPECT_EQ(FindMemoryPreset(entries, "adr=0000fb00"), 0);
    EXPECT_EQ(FindMemoryPreset(entries, "Adr=0000fc00"), -1);
    EXPECT_EQ(FindMemoryPreset(entries, "?"), -1);
    EXPECT_EQ(FindMemoryPreset(entries, ""), 0); // no preset: the first entry
    // The type bracket is not searched: "(4)" lies behind it.
    EXPECT_EQ(FindMemoryPreset(entries, "(4)"), -1);
}

TEST(EntryList, TerminatorMissingKeyAndKeysBehindIt) {
    TempDir dir;
    // Both ways a list can end are covered. The first section stops at "#" under key 2, so the
    // entry under key 3 is not read. The second has no key 1, so reading stops after key 0 and
    // "skipped" is not reached. Its lower-case "adr.0" also shows that key case does not matter.
    const std::string file = dir.File("datpkt.set",
                                      "[Direkte Speicheradressen]\r\n"
                                      "ADR.0=a [Adr=00000001] (Byte) (1) (0)\r\n"
                                      "ADR.1=b [Adr=00000002] (Byte) (1) (0)\r\n"
                                      "ADR.2=#\r\n"
                                      "ADR.3=c [Adr=00000003] (Byte) (1) (0)\r\n"
                                      "[Sondertelegramme]\r\n"
                                      "adr.0=(==X                )(Wort)(3)(7)(1)(Read)\r\n"
                                      "ADR.2=skipped\r\n");
    EXPECT_EQ(ReadEntryList(file, kMemorySection).size(), 2u);
    EXPECT_EQ(ReadEntryList(file, kTelegramSection),
              std::vector<std::string>{"(==X                )(Wort)(3)(7)(1)(Read)"});
    EXPECT_TRUE(ReadEntryList(dir.File("leer.set", ""), kMemorySection).empty());
    // A missing file reads like an empty one: no entries and no error.
    EXPECT_TRUE(ReadEntryList(file + ".fehlt", kMemorySection).empty());

    // Writing one entry: key 0, "#" under key 1, key 3 stays.
    ASSERT_TRUE(WriteEntryList(file, kMemorySection, {"z [Adr=00000009] (Byte) (1) (0)"}));
    const std::string text = TempDir::Read(file);
    // Only the new entries and the terminator behind them are written, over the existing keys. The
    // old "#" under key 2 and the entry under key 3 therefore stay in the file, but the reader
    // stops at key 1 and does not see them.
    EXPECT_NE(text.find("ADR.0=z [Adr=00000009] (Byte) (1) (0)\r\nADR.1=#\r\nADR.2=#\r\nADR.3=c [Adr"),
              std::string::npos)
        << text;
    // Everything deleted: "#" under key 0.
    ASSERT_TRUE(WriteEntryList(file, kTelegramSection, {}));
    EXPECT_TRUE(ReadEntryList(file, kTelegramSection).empty());
    // The key keeps the spelling it had in the file, and the line behind the new terminator is
    // left alone.
    EXPECT_NE(TempDir::Read(file).find("adr.0=#\r\nADR.2=skipped"), std::string::npos) << TempDir::Read(file);
}

// The entry is 330 characters long, 300 of comment and 30 of fixed form, so a read buffer of 256
// characters would cut it.
TEST(EntryList, LongEntriesComeBackWhole) {
    TempDir dir;
    const std::string file = dir.File("datpkt.set", "");
    const std::string comment(300, 'k');
    const std::string entry = FormatMemoryEntry({comment, 1, "Byte", 1, 0});
    ASSERT_TRUE(WriteEntryList(file, kMemorySection, {entry}));
    EXPECT_EQ(ReadEntryList(file, kMemorySection), std::vector<std::string>{entry});
}

// The first spelling is the one kept. The third entry differs in its length, 2 instead of 1, and
// therefore counts as a separate entry.
TEST(EntryList, EntriesThatDifferOnlyInCaseShowAsOne) {
    std::vector<std::string> list;
    AddUniqueEntries(list, {"Soll [Adr=00000001] (Byte) (1) (0)", "SOLL [Adr=00000001] (Byte) (1) (0)",
                            "Soll [Adr=00000001] (Byte) (2) (0)"});
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], "Soll [Adr=00000001] (Byte) (1) (0)");
}

// Loading from an empty file gives the defaults and must leave the file empty; only saving writes.
TEST(Settings, DefaultsAreNotWrittenBackAndSavedValuesReturn) {
    TempDir dir;
    const std::string file = dir.File("Can_KM.set", "");
    const MemorySettings m = LoadMemorySettings(file);
    EXPECT_EQ(m.type, "Byte pos.");
    EXPECT_EQ(m.address, "0");
    EXPECT_EQ(m.length, 1);
    EXPECT_EQ(m.offset, 0);
    const TelegramSettings t = LoadTelegramSettings(file);
    EXPECT_EQ(t.typeWord, "Byte pos.");
    EXPECT_EQ(t.type, 50);
    EXPECT_EQ(t.name, "");
    EXPECT_EQ(t.access, "Read/Write");
    EXPECT_EQ(TempDir::Read(file), "");

    // Both groups are saved to the same file before either is read back, so a save that wiped or
    // overwrote the other group's values would show below.
    SaveMemorySettings(file, {"Wort", "FA00", 4, 2});
    SaveTelegramSettings(file, {"Bit", 60, "MOTOR", 7, 20, "Read"});
    const MemorySettings m2 = LoadMemorySettings(file);
    EXPECT_EQ(m2.type, "Wort");
    EXPECT_EQ(m2.address, "FA00");
    EXPECT_EQ(m2.length, 4);
    EXPECT_EQ(m2.offset, 2);
    const TelegramSettings t2 = LoadTelegramSettings(file);
    EXPECT_EQ(t2.typeWord, "Bit");
    EXPECT_EQ(t2.type, 60);
    EXPECT_EQ(t2.name, "MOTOR");
    EXPECT_EQ(t2.number, 7);
    EXPECT_EQ(t2.index, 20);
    EXPECT_EQ(t2.access, "Read");
    EXPECT_NE(TempDir::Read(file).find("[Einstellungen der Multiselect Seite 5]"), std::string::npos);
}

// ---- special telegrams

TEST(Telegram, DefaultNameEntryExactly) {
    Telegram t;
    // The default name is built from type, number and index: T<50>N<0>I<0>, 13 characters. In the
    // entry it is padded with blanks to 17, and the empty comment leaves just the blank before the
    // bracket.
    t.name = DefaultTelegramName(50, 0, 0);
    EXPECT_EQ(t.name.size(), 13u);
    t.typeWord = "Byte pos.";
    t.type = 50;
    t.access = "Read/Write";
    EXPECT_EQ(FormatTelegramEntry(t), " (==T<50>N<0>I<0>    )(Byte pos.)(50)(0)(0)(Read/Write)");
}

// Parsing strips the padding from the name, and building the address pads it again to 17
// characters and the type word to 10. The comment does not enter the address, and the access word
// shrinks to its letter.
TEST(Telegram, MotorAddressAndTheRoundTrip) {
    const Telegram motor{"Antrieb", "MOTOR", "Wort", 3, 7, 1, "Read"};
    const std::string entry = FormatTelegramEntry(motor);
    EXPECT_EQ(entry, "Antrieb (==MOTOR            )(Wort)(3)(7)(1)(Read)");
    const Telegram back = ParseTelegramEntry(entry);
    EXPECT_EQ(back.name, "MOTOR");
    EXPECT_EQ(back.typeWord, "Wort");
    EXPECT_EQ(back.type, 3);
    EXPECT_EQ(back.number, 7);
    EXPECT_EQ(back.index, 1);
    EXPECT_EQ(back.access, "Read");
    EXPECT_EQ(TelegramAddress(back), "0|==MOTOR            |Wort      |3|7|1|R");
    // A long hand-edited name widens the field; missing parts give empty and zero fields.
    EXPECT_EQ(TelegramAddress(ParseTelegramEntry("(==EIN_SEHR_LANGER_NAME_X)(Bit)(1)(2)(3)(Old)")),
              "0|==EIN_SEHR_LANGER_NAME_X|Bit       |1|2|3|O");
    // The unclosed bracket still gives its type word. The numbers missing behind it become 0, and
    // the missing access becomes "RW".
    EXPECT_EQ(TelegramAddress(ParseTelegramEntry("x (==KURZ)(Zeit")), "0|==KURZ             |Zeit      |0|0|0|RW");
    EXPECT_EQ(TelegramAddress(ParseTelegramEntry("ohne Klammern")), "0|==                 |          |0|0|0|RW");
}

// An access word that is not known exactly, such as "read" in lower case, counts as read and
// write. The highest index of the byte, word and bit types is one less than the number of such
// values in 32 bits: 32 / 8 - 1 = 3, 32 / 16 - 1 = 1 and 32 / 1 - 1 = 31.
TEST(Telegram, AccessLettersAndIndexRanges) {
    for (auto [word, letters] : std::vector<std::pair<std::string, std::string>>{
             {"Read", "R"}, {"Write", "W"}, {"Read/Write", "RW"}, {"Code", "C"}, {"Old", "O"}, {"read", "RW"}})
        EXPECT_EQ(AccessLetters(word), letters) << word;
    for (auto [word, max] : std::vector<std::pair<std::string, int>>{{"Byte", 3},
                                                                     {"Byte pos.", 3},
                                                                     {"Bit", 31},
                                                                     {"Datum", 0},
                                                                     {"Wort", 1},
                                                                     {"Wort pos.", 1},
                                                                     {"Doppelwort", 0},
                                                                     {"Doppelw.p.", 0},
                                                                     {"Gleitkomma", 0},
                                                                     {"Text", 0},
                                                                     {"Zeit", 0},
                                                                     {"Void", 0}})
        EXPECT_EQ(TelegramIndexMax(word), max) << word;
}

// Entry 0 has MOTOR in its comment only, and that must not count: the search looks for the name in
// the bracket, so the result is 1.
TEST(Telegram, PresetFindsTheNameInAnyCase) {
    const std::vector<std::string> entries = {"MOTOR im Kommentar (==ANDERS           )(Wort)(3)(7)(1)(Read)",
                                              "x (==MOTOR            )(Wort)(3)(7)(1)(Read)",
                                              " (==MOTORA           )(Wort)(3)(7)(1)(Read)"};
    EXPECT_EQ(FindTelegramPreset(entries, "==MOTOR            "), 1);
    EXPECT_EQ(FindTelegramPreset(entries, "==motor            "), 1);
    EXPECT_EQ(FindTelegramPreset(entries, "==MOTORA"), 2);
    EXPECT_EQ(FindTelegramPreset(entries, "?"), -1);
}

// ---- CAN identifiers

TEST(CanId, AddressStringsAndPresets) {
    // Unlike the memory and telegram addresses, this string has no padding, writes the identifier
    // in upper-case hex without leading zeros and spells the access out.
    EXPECT_EQ(CanIdAddress(0, 11, "Wort", 0, "Read/Write"), "5|ID=0|11|Wort|0|Read/Write");
    EXPECT_EQ(CanIdAddress(0x1FFFFFFE, 29, "Byte", 3, "Read"), "5|ID=1FFFFFFE|29|Byte|3|Read");

    const auto p = ParseCanPreset("5|ID=1A|11|Byte|3|Read");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, 0x1Au);
    EXPECT_EQ(p->width, "11");
    EXPECT_EQ(p->typeWord, "Byte");
    EXPECT_EQ(p->index, 3);
    EXPECT_EQ(p->access, "Read");
    // Parsing and formatting again gives back the same string. The parsed width is text, so it is
    // passed here as the number 11.
    EXPECT_EQ(CanIdAddress(p->id, 11, p->typeWord, p->index, p->access), "5|ID=1A|11|Byte|3|Read");
    // The parser takes any identifier that fits 32 bits, even beyond the 29 bits of the stated
    // width; a caller that needs the narrower range must check it itself.
    EXPECT_EQ(ParseCanPreset("5|ID=FFFFFFFF|29|Wort|0|Write")->id, 0xFFFFFFFFu);

    // Each string breaks one rule: an empty identifier, a lower-case hex digit, an empty index or
    // access, a width of one digit, an identifier of 2^32, an index of 2^31 and above, and a
    // memory address or nothing instead of the CAN form.
    for (const char* bad :
         {"5|ID=|11|Byte|3|Read", "5|ID=1a|11|Byte|3|Read", "5|ID=1A|11|Byte||Read", "5|ID=1A|11|Byte|3|",
          "5|ID=1A|1|Byte|3|Read", "5|ID=100000000|11|Byte|0|Read", "5|ID=1A|11|Byte|2147483648|Read",
          "5|ID=1A|11|Byte|99999999999|Read", "1|Adr=0000fa00|Wort", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseCanPreset(bad));
    }
    // The largest index an int can hold is accepted, one below the first refused value.
    EXPECT_EQ(ParseCanPreset("5|ID=1A|11|Byte|2147483647|Read")->index, 2147483647);
}

TEST(CanId, RangesByTypeAndWidthAndTheApplyRule) {
    struct Case {
        const char* word;
        int lengthMin, lengthMax, indexMax;
    };
    // The limits follow from the 8 data bytes of a classic CAN frame. A two-byte "Wort" fits 8 / 2
    // = 4 times, so the length runs from 1 to 4 and the index ends at 3; four-byte types fit
    // twice. "Void" carries no data and has 0 throughout.
    for (const Case& c : {Case{"Byte", 1, 8, 7}, Case{"Byte pos.", 1, 8, 7}, Case{"Wort", 1, 4, 3},
                          Case{"Wort pos.", 1, 4, 3}, Case{"Doppelwort", 1, 2, 1}, Case{"Doppelw.p.", 1, 2, 1},
                          Case{"Gleitkomma", 1, 2, 1}, Case{"Void", 0, 0, 0}}) {
        SCOPED_TRACE(c.word);
        const auto r = CanTypeRanges(c.word);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->lengthMin, c.lengthMin);
        EXPECT_EQ(r->lengthMax, c.lengthMax);
        EXPECT_EQ(r->indexMax, c.indexMax);
    }
    // A type without ranges gives an empty result, so callers have to test it before they use it.
    EXPECT_FALSE(CanTypeRanges("Bit"));
    // The argument is a selection, not a bit count: 0 stands for 11 bits and 1 for 29. The decimal
    // limit is the full range, 2^11 - 1 = 2047 and 2^29 - 1 = 536870911, while the spin limit ends
    // one below it.
    EXPECT_EQ(CanIdRangeForWidth(0).spinMax, 0x7FEu);
    EXPECT_EQ(CanIdRangeForWidth(0).decimalMax, 2047u);
    EXPECT_EQ(CanIdRangeForWidth(1).spinMax, 0x1FFFFFFEu);
    EXPECT_EQ(CanIdRangeForWidth(1).decimalMax, 536870911u);
    EXPECT_FALSE(CanApplyRefused(0, 5));
    EXPECT_FALSE(CanApplyRefused(2, 1));
    EXPECT_TRUE(CanApplyRefused(2, 3));
    EXPECT_TRUE(CanApplyRefused(1, 0));
}

// ---- definitions

TEST(Definition, ValueAndNameOfFoundLines) {
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    };
    // The name is upper-cased, cut to 17 characters, and has brackets and "|" replaced by "_",
    // since those characters separate the fields of entries and addresses. The value is the
    // leading decimal number only: "12L" gives 12, "0x10" gives 0 and "(1+2)" gives nothing. A
    // trailing comment ends up in the name, up to the cut, but not in the value.
    for (const Case& c : {
             Case{"#define TEL_START 12", "TEL_START", "12"},
             Case{"  #DEFINE tel_start 12 /* Start */", "TEL_START 12 /* S", "12"},
             Case{"#DEFINE tel_start 12", "TEL_START", "12"},
             Case{"// #define TEL_X 5", "NE TEL_X", ""},
             Case{"#define TEL_A_VERY_LONG_NAME_1 3", "TEL_A_VERY_LONG_N", "3"},
             Case{"#define TEL_HEX 0x10", "TEL_HEX", "0"},
             Case{"#define TEL_LONG 12L", "TEL_LONG", "12"},
             Case{"#define TEL_NEG -4", "TEL_NEG", "-4"},
             Case{"#define TEL_END ", "TEL_END", ""},
             Case{"#define TEL_END", "TEL_END", ""},
             Case{"#define TEL_EXPR (1+2)", "TEL_EXPR", ""},
             Case{"#define TEL(x) 1", "TEL_X_", "1"},
             Case{"#define T|X 1", "T_X", "1"},
             Case{"#define ", "????", ""},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(DefinitionName(c.line), c.name);
        EXPECT_EQ(DefinitionValue(c.line), c.value);
    }
    // The value of the definition goes into the telegram type field, the first number behind the
    // type word; the comment stays empty.
    EXPECT_EQ(DefinitionEntry("TEL_START", "Doppelwort", "12", "0", "0", "Read/Write"),
              " (==TEL_START        )(Doppelwort)(12)(0)(0)(Read/Write)");
}

} // namespace
