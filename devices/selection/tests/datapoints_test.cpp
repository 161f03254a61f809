// The selection sheet's logic without a display: presets, page sets, the
// address strings of the pages and the export's block list.
#include "catalog.h"
#include "devcommon/datapointlist.h"
#include "selection/datapoints.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using sel::Page;

// Finds the first catalogue row of the given kind whose shown name starts with the text. The walk
// stops at the entry with an empty name, and -1 means no such row, so a caller must not use the
// result as an index unchecked.
int Row(std::string_view shownPrefix, char kind = '0') {
    const S_CATALOGENTRY* c = wrex::Catalog();
    for (int r = 0; c[r].Name[0]; ++r)
        if (c[r].Name[0] == kind && sel::ShownName(c[r].Name).starts_with(shownPrefix)) return r;
    return -1;
}

// The third field ends up either in index or in typeWord, never in both: "03" gives index 3 with
// an empty word, while "Wort      " gives index 0 and the word without its padding. A second
// number counts only after a type word, so "Doppelw.p.|4" yields 4. Missing fields and an empty
// address leave zeros and an empty word.
TEST(SelectionPreset, SplitsAtTheBars) {
    struct Case {
        const char* address;
        int index, second;
        const char* typeWord;
    } cases[] = {
        {"0|Istwert (X)        |03", 3, 0, ""},
        {"1|speed                   |Doppelw.p.|4", 0, 4, "Doppelw.p."},
        {"1|speed                   |Wort      ", 0, 0, "Wort"},
        {"4|Long|1A2B|0|4", 0, 0, "1A2B"},
        {"6|nTaskLoops         |99999999999", INT_MAX, 0, ""}, // saturated, not overflowed
        {"0|only one bar", 0, 0, ""},
        {"", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const sel::PresetFields f = sel::SplitPreset(c.address);
        EXPECT_EQ(f.index, c.index);
        EXPECT_EQ(f.secondNumber, c.second);
        EXPECT_EQ(f.typeWord, c.typeWord);
    }
}

// The character before the first bar picks the page, and an unknown one such as Z falls back to
// Page1Single. The page is empty when the preset names nothing selectable on a page, as with
// "==Sondertelegramm" or "Adr=0000C0A2". A usable name keeps its padding blanks; in the other
// cases the name is "?".
TEST(SelectionPreset, StartPageByKind) {
    // The three option sets differ by one step each, so the kind 9 cases show that the global page
    // alone does not move the start page; the graphical option does.
    const sel::PageSetOptions plain{}, kov{.kovddlg = true, .globalPage = true},
        kovGraphical{.kovddlg = true, .globalPage = true, .graphicalPage = true};
    struct Case {
        const char* preset;
        sel::PageSetOptions options;
        std::optional<Page> page;
        const char* name;
    } cases[] = {
        {"0|Istwert (X)        |03", plain, Page::Page1Single, "Istwert (X)        "},
        {"0|==Sondertelegramm|01", plain, std::nullopt, "?"},
        {"1|Adr=0000C0A2|Wort", plain, std::nullopt, "?"},
        {"1|speed                   |Wort      ", plain, Page::Page2Single, "speed                   "},
        {"6|nTaskLoops         |15", plain, Page::Page8Single, "nTaskLoops         "},
        {"7|Marker1", plain, Page::GlobalSingle, "?"},
        {"M|Merker", plain, Page::GlobalSingle, "?"},
        {"9||03.02", plain, Page::EinAusSingle, "?"},
        {"9||03.02", kov, Page::EinAusSingle, "?"}, // the graphical page is not there
        {"9||03.02", kovGraphical, Page::EinAusGrafik, "?"},
        {"Z|what", plain, Page::Page1Single, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        const sel::StartPage s = sel::ChooseStartPage(c.preset, c.options);
        EXPECT_EQ(s.page, c.page);
        EXPECT_EQ(s.presetName, c.name);
    }
    // An empty kind field between the bars is read as "Digital Input". The last field is module,
    // dot, channel, so "03.02" is module 3, channel 2.
    const sel::StartPage io = sel::ChooseStartPage("9||03.02", plain);
    EXPECT_EQ(io.ioKind, "Digital Input");
    EXPECT_EQ(io.ioModule, 3);
    EXPECT_EQ(io.ioChannel, 2);
    const sel::StartPage analog = sel::ChooseStartPage("9|Analog Output|05.14", plain);
    EXPECT_EQ(analog.ioKind, "Analog Output");
    EXPECT_EQ(analog.ioModule, 5);
    EXPECT_EQ(analog.ioChannel, 14);
    EXPECT_EQ(sel::ChooseStartPage("8|Global", plain).globalPreset, "Global");
}

// The order of the pages is part of the result, as whole vectors are compared. In single selection
// the graphical page replaces EinAusSingle and needs kovddlg as well. With multi it is put in
// front of EinAus and appears even without kovddlg. The global page stays GlobalSingle in both
// modes.
TEST(SelectionSheet, PageSets) {
    using V = std::vector<Page>;
    struct Case {
        sel::PageSetOptions o;
        V pages;
    } cases[] = {
        {{}, V{Page::EinAusSingle, Page::Page1Single, Page::Page8Single}},
        {{.kovddlg = true, .m66 = true},
         V{Page::EinAusSingle, Page::Page1Single, Page::Page2Single, Page::Page8Single}},
        // The global page without the graphical one; the outside library then changes nothing.
        {{.kovddlg = true, .globalPage = true},
         V{Page::EinAusSingle, Page::GlobalSingle, Page::Page1Single, Page::Page8Single}},
        {{.kovddlg = true, .globalPage = true, .graphicalPage = true},
         V{Page::EinAusGrafik, Page::GlobalSingle, Page::Page1Single, Page::Page8Single}},
        {{.m66 = true, .globalPage = true, .graphicalPage = true},
         V{Page::EinAusSingle, Page::GlobalSingle, Page::Page1Single, Page::Page2Single, Page::Page8Single}},
        {{.multi = true}, V{Page::EinAus, Page::Page1, Page::Page8}},
        {{.multi = true, .kovddlg = true, .m66 = true}, V{Page::EinAus, Page::Page1, Page::Page2, Page::Page8}},
        {{.multi = true, .globalPage = true}, V{Page::EinAus, Page::GlobalSingle, Page::Page1, Page::Page8}},
        {{.multi = true, .m66 = true, .globalPage = true, .graphicalPage = true},
         V{Page::EinAusGrafik, Page::EinAus, Page::GlobalSingle, Page::Page1, Page::Page2, Page::Page8}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The option sets have no text of their own, so a failure is traced by its position in the
        // table.
        SCOPED_TRACE(i);
        EXPECT_EQ(sel::PageSet(cases[i].o), cases[i].pages);
    }
    // The extension is compared without regard to case, and it needs its dot: a bare "m66" is a
    // name, not an extension.
    EXPECT_TRUE(sel::IsM66Map("/p/prog.m66"));
    EXPECT_TRUE(sel::IsM66Map("/p/PROG.M66"));
    EXPECT_FALSE(sel::IsM66Map("/p/prog.m51"));
    EXPECT_FALSE(sel::IsM66Map("m66"));
}

// The probe must find the library in BIN below the install folder or in a directory on PATH, under
// either of the two file names used here. PATH is pointed at an empty directory first, so that a
// library installed on the host cannot decide the result.
TEST(SelectionSheet, KovddlgProbeInBinOrPath) {
    // The process id keeps parallel runs out of each other's folders. The remove_all that follows
    // clears what an aborted run with the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("kovprobe-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "install/BIN");
    fs::create_directories(root / "elsewhere");
    const char* oldPath = std::getenv("PATH");
    // The value is copied because setenv may invalidate the pointer that getenv returned. A null
    // pointer becomes an empty string, since a std::string must not be built from null.
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (root / "elsewhere").c_str(), 1);
    EXPECT_FALSE(sel::KovddlgPresent(root / "install"));
    // The temporary stream is closed at the end of the statement, so the file exists on disk
    // before the next probe.
    std::ofstream(root / "install/BIN/KovDDlg.DLL") << "x";
    EXPECT_TRUE(sel::KovddlgPresent(root / "install"));
    // With the copy in BIN gone, a second hit can only come from the PATH directory.
    fs::remove(root / "install/BIN/KovDDlg.DLL");
    std::ofstream(root / "elsewhere/libkovddlg.so") << "x";
    EXPECT_TRUE(sel::KovddlgPresent(root / "install"));
    ::setenv("PATH", saved.c_str(), 1);
    fs::remove_all(root);
}

// The order matters: while no file exists the answer is the default path built from the given name
// with ".set". Once one exists in another spelling, the answer is the spelling on disk.
TEST(SelectionSheet, DeviceSettingsFileFoundWithoutRegardToCase) {
    const fs::path root = fs::temp_directory_path() / ("devset-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Device");
    EXPECT_EQ(sel::DeviceSettingsFile(root, "wrex_QZ1"), (root / "Device/wrex_QZ1.set").string());
    std::ofstream(root / "Device/WREX_qz1.SET") << "";
    EXPECT_EQ(sel::DeviceSettingsFile(root, "wrex_QZ1"), (root / "Device/WREX_qz1.SET").string());
    // An empty folder falls back to Device below the root; a given folder is used as it is. Both
    // calls therefore end at the same path.
    EXPECT_EQ(sel::DatpktSetPath(root, ""), (root / "Device/datpkt.set").string());
    EXPECT_EQ(sel::DatpktSetPath(root, (root / "Device").string()), (root / "Device/datpkt.set").string());
    fs::remove_all(root);
}

// Follows the sheet's round trip: catalogue name to entry text, entry text back to an index, and
// both to the address. The index is written with at least two digits, so 4 becomes "04" while 123
// keeps all three.
TEST(CatalogueAddresses, BuiltAndTakenBack) {
    struct Case {
        const char* shown;
        char kind;
        int index;
        const char* address;
    } cases[] = {
        {"Istwert (X)", '0', 12, "0|Istwert (X)        |12"},
        {"Istwert (X)", '0', 123, "0|Istwert (X)        |123"},
        {"Modul-Derivat", '0', 5, "0|Modul-Derivat      |00"},       // fixed row: its name unchanged
        {"Max.Stellgröße Ymax", '0', 7, "0|Max.Stellgröße Ymax|07"}, // 19 characters, 20 bytes
        {"nKeyQueue ", '6', 4, "6|nKeyQueue          |04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const int row = Row(c.shown, c.kind);
        // Stops the test here, as a row of -1 would read in front of the catalogue.
        ASSERT_GE(row, 0);
        const char* name = wrex::Catalog()[row].Name;
        // Only an indexed row carries its index in the entry text, for example "(012)" for 12. A
        // fixed row shows its bare name, which is why the 5 given for "Modul-Derivat" never
        // reaches the address.
        const std::string entry =
            sel::IsIndexedRow(name) ? sel::IndexedEntryText(sel::ShownName(name), c.index) : sel::ShownName(name);
        EXPECT_EQ(sel::CatalogAddress(name, entry, sel::EntryIndex(entry)), c.address);
    }
}

// PlanAdd works row by row in the order given and clips the asked range to each row's own limits.
// A fixed row gives a single step without an index, whatever the range.
TEST(CatalogueAddresses, AddPlanOverTheRange) {
    const int istwert = Row("Istwert (X)"), derivat = Row("Modul-Derivat");
    const S_CATALOGENTRY* cat = wrex::Catalog();
    auto texts = [](const std::vector<sel::AddStep>& steps) {
        std::vector<std::string> t;
        for (const auto& s : steps) t.push_back(s.text);
        return t;
    };
    // From = To = 0: index 0 only.
    EXPECT_EQ(texts(sel::PlanAdd(cat, {istwert}, 0, 0)), std::vector<std::string>{"Istwert (X)         (000)"});
    // 3..20 on a row of 0..15: 3 to 15.
    const auto steps = sel::PlanAdd(cat, {istwert, derivat}, 3, 20);
    // Indices 3 to 15 make 13 steps and the fixed row adds one, so 14. The check is fatal because
    // steps[12] and steps[13] are read below.
    ASSERT_EQ(steps.size(), 14u);
    EXPECT_EQ(steps.front().text, "Istwert (X)         (003)");
    EXPECT_EQ(steps[12].text, "Istwert (X)         (015)");
    EXPECT_EQ(steps[13].text, "Modul-Derivat      ");
    // The fixed row's one step weighs as much as the whole asked range, 20 - 3 + 1 = 18.
    EXPECT_EQ(steps[13].weight, 18);
    // A range that runs backwards plans nothing.
    EXPECT_TRUE(sel::PlanAdd(cat, {istwert}, 5, 4).empty());
}

// The add's duplicate test: an entry that begins with the text, any case.
TEST(CatalogueAddresses, ChosenEntryBeginningWithTheText) {
    // The test runs in one direction: the entry must begin with the text. A shorter text can match
    // a longer entry, but not the reverse.
    sel::EntryPrefixSet chosen;
    for (const char* e :
         {"ISTWERT (X)         (003)", "Istwert (X)         (005)", "Modul-Derivat      ", "nKeyQueue           (010)"})
        chosen.Insert(e);
    const struct {
        const char* text;
        bool found;
    } cases[] = {
        {"Istwert (X)         (003)", true},  // other case
        {"istwert (x)         (005)", true},  // the same
        {"Istwert (X)         (004)", false}, // sorts between two entries
        {"Istwert (X)", true},                // a plain row's text before indexed entries
        {"Modul-Derivat      ", true},
        {"Modul-Derivat       (000)", false}, // longer than the entry
        {"nKeyQueue           (01", true},
        {"nKeyQueue           (011)", false}, // after the last entry
        {"A", false},                         // before the first
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(chosen.HasEntryWithPrefix(c.text), c.found) << c.text;
    // An empty text is a prefix of whatever is in the set, so it is found above, but with no
    // entries there is nothing to match.
    EXPECT_FALSE(sel::EntryPrefixSet().HasEntryWithPrefix(""));
}

TEST(CatalogueAddresses, RowsOfAPage) {
    // The table ends with an empty name, as the real catalogue does. The results are positions in
    // this table, counted from 0.
    const S_CATALOGENTRY rows[] = {
        {"0|Scrivora Param     |XX", 0, 3, "", 0, 0, 0, 1, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, "", "", "", 0},
        {"0|Sollwert (W)       |XX", 0, 3, "", 0, 0, 0, 1, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, "", "", "", 0},
        {"6|nPassword 0-15     |XX", 0, 15, "", 0, 0, 0, 1, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, "", "", "", 1},
        {"6|nVersion           |00", 0, 0, "", 0, 0, 0, 1, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, "", "", "", 0},
        {"", 0, 0, "", 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, "", "", "", 0},
    };
    // Row 0 is of kind '0' too but is left out of the page; only "Sollwert (W)" remains.
    EXPECT_EQ(sel::PageRows(rows, '0', false), std::vector<int>{1});
    EXPECT_EQ(sel::PageRows(rows, '6', false), (std::vector<int>{2, 3}));
    // With the last argument true, row 2, the one whose last field is 1, is dropped.
    EXPECT_EQ(sel::PageRows(rows, '6', true), std::vector<int>{3});
}

// The number is scaled by two, so 3 gives 0x6. The SHORT rows first add 3 * 128: (1 + 384) * 2 =
// 770 = 0x302, and SHORT1 lies one above at 0x303. Rows without such a text return an empty
// optional.
TEST(CatalogueAddresses, EepromText) {
    struct Case {
        const char* shown;
        long n;
        const char* text;
    } cases[] = {
        {"EEPROM   FLOAT Wert", 3, "ee_float_xx(0x00000006)"},
        {"EEPROM   LONG Wert", 0, "ee_long_xx(0x00000000)"},
        {"EEPROM  2 SHORT0 W", 1, "ee_short_xx(0x00000302)"}, // (1 + 3 * 128) * 2
        {"EEPROM  2 SHORT1 W", 1, "ee_short_xx(0x00000303)"},
        {"EEPROM   BYTE Wert", 1, nullptr},
        {"Istwert (X)", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const auto t = sel::EepromText(c.shown, c.n);
        // value_or turns a missing text into an ordinary mismatch instead of reading an empty
        // optional.
        if (c.text) EXPECT_EQ(t.value_or("none"), c.text);
        else EXPECT_FALSE(t.has_value());
    }
}

TEST(InformationTexts, NamesAndCopies) {
    // The type is matched as a whole value, not bit by bit: 1 | 2 and 8192 + 4 are unknown
    // although several bits are set. With a null second argument the fallback texts are the German
    // ones.
    EXPECT_EQ(sel::DataTypeName(128, nullptr), "DATATYPE_FLOAT");
    EXPECT_EQ(sel::DataTypeName(8192 + 4, nullptr), "Unbekannter Datentyp");
    EXPECT_EQ(sel::DataTypeName(1 | 2, nullptr), "Unbekannter Datentyp");
    EXPECT_EQ(sel::AddressModeName(50, nullptr), "ADRESSMODE_SCRIVORA_SYS_VARIABLE");
    EXPECT_EQ(sel::AddressModeName(9, nullptr), "Unbekannter Adressierungsmodus");
    EXPECT_EQ(sel::AccessModeName(3, nullptr), "ACCESS_RD_WR_CONFIRMED");
    EXPECT_EQ(sel::AccessModeName(0x20, nullptr), "Unbekannter Zugriffsmodus");

    // The copy drops a closing bracketed part together with the blank before it. This also
    // shortens a real name such as "Istwert (X)". Without an opening bracket the text stays whole.
    EXPECT_EQ(sel::ClipboardText("DATATYPE_FLOAT (128)"), "DATATYPE_FLOAT");
    EXPECT_EQ(sel::ClipboardText("PARM_TYP_X (6)"), "PARM_TYP_X");
    EXPECT_EQ(sel::ClipboardText("Istwert (X)"), "Istwert");
    EXPECT_EQ(sel::ClipboardText("60000h"), "60000h");
    EXPECT_EQ(sel::ClipboardText("no open)"), "no open)");

    std::string first, last;
    // Both ends are written through the pointers. A row with one fixed index gives the same text
    // twice, as in "118..118".
    sel::IndexRangeTexts(wrex::Catalog()[Row("Istwert (X)")], &first, &last);
    EXPECT_EQ(first + ".." + last, "0..15");
    sel::IndexRangeTexts(wrex::Catalog()[Row("Eich-Datum")], &first, &last);
    EXPECT_EQ(first + ".." + last, "118..118");
}

// The columns are fixed: "1|" is 2, the name 24, the bar 1 and the type word 10, which makes 37.
// Longer names are cut at 24. An offset of 0 is left out, any other shown here follows after a
// further bar.
TEST(RamAddresses, BuiltSplitAndTakenBack) {
    const std::string plain = sel::RamAddress("speed", "Wort", 0);
    EXPECT_EQ(plain, "1|speed                   |Wort      ");
    EXPECT_EQ(plain.size(), 37u);
    EXPECT_EQ(sel::RamAddress("speed", "Wort", 2), plain + "|2");
    EXPECT_EQ(sel::RamAddress("a_very_long_symbol_name_cut_here", "Byte", 0), "1|a_very_long_symbol_name_|Byte      ");

    const std::string name24 = "speed                   ";
    const std::string chosen = sel::RamChosenText(name24, "Wort", 4, 0);
    EXPECT_EQ(chosen, name24 + " (Wort) (4) (0)");
    const sel::RamChosen c = sel::SplitRamChosen(chosen);
    EXPECT_EQ(c.name, name24);
    EXPECT_EQ(c.typeWord, "Wort");
    EXPECT_EQ(c.length, 4);
    EXPECT_EQ(c.offsetText, "0");
    // The length is shown in the chosen entry but does not go into the address, so length 4 with
    // offset 0 comes back to the plain address.
    EXPECT_EQ(sel::RamAddressFromChosen(c, nullptr), plain);
    EXPECT_EQ(sel::RamAddressFromChosen(sel::SplitRamChosen(sel::RamChosenText(name24, "Doppelw.p.", 2, 4)), nullptr),
              "1|speed                   |Doppelw.p.|4");
    // Names count characters: an umlaut keeps the columns.
    const std::string umlaut = "größe                   ";
    EXPECT_EQ(sel::SplitRamChosen(sel::RamChosenText(umlaut, "Bit", 1, 0)).typeWord, "Bit");
}

// Type words are matched without regard to case or trailing blanks, and an unknown word becomes
// "Byte" in both directions.
TEST(RamAddresses, TypeWords) {
    EXPECT_EQ(sel::RamTypeWords().size(), 11u);
    EXPECT_EQ(sel::GermanTypeWord("Wort pos.", nullptr), "Wort pos.");
    EXPECT_EQ(sel::GermanTypeWord("Quadword", nullptr), "Byte");
    EXPECT_EQ(sel::DisplayedTypeWord("DOPPELW.P.  ", nullptr), "Doppelw.p.");
    EXPECT_EQ(sel::DisplayedTypeWord("Quadword", nullptr), "Byte");
    // Through a localisation: the displayed word is the translation.
    auto english = [](int id, const char* german) -> std::string { return id == 10010 ? "Word" : german; };
    EXPECT_EQ(sel::DisplayedTypeWord("Wort", english), "Word");
    EXPECT_EQ(sel::GermanTypeWord("Word", english), "Wort");

    EXPECT_TRUE(sel::RamSymbolListable("_main"));
    // A bar separates the fields of an address, so a symbol name containing one could not be split
    // back correctly.
    EXPECT_FALSE(sel::RamSymbolListable("a|b"));
    EXPECT_FALSE(sel::RamSymbolListable("a\tb"));
}

// The fields after the type are address, bit and array size. The address is upper-case hexadecimal
// filled to four digits, so 0x12 becomes "0012".
TEST(MemoryAddresses, BuiltAndPreset) {
    EXPECT_EQ(sel::MemoryAddress("Long", 0x1A2B, 0, 4), "4|Long|1A2B|0|4");
    EXPECT_EQ(sel::MemoryAddress("Bit", 0x12, 3, 1), "4|Bit|0012|3|1");
    // The preset comes without its leading "4|", and blanks after the type are dropped.
    const auto p = sel::ParseMemoryPreset("Long  |1A2B|0|4");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, "Long");
    EXPECT_EQ(p->address, 0x1A2Bu);
    EXPECT_EQ(p->bit, 0);
    EXPECT_EQ(p->arraySize, 4);
    EXPECT_EQ(sel::ParseMemoryPreset("Byte|123456|1|2")->address, 0x1234u); // "%04X" reads four digits
    // "?" is the name ChooseStartPage hands out when a preset has none, so it has to be refused
    // here like an empty text.
    EXPECT_FALSE(sel::ParseMemoryPreset("?"));
    EXPECT_FALSE(sel::ParseMemoryPreset(""));
}

// Module and channel are written with two digits each, the form ChooseStartPage reads back. The
// last channel is the highest number counted from 0, so 31 stands for 32 channels.
TEST(IoAddresses, KindsAndFormat) {
    EXPECT_EQ(sel::IoAddress("Analog Output", 5, 14), "9|Analog Output|05.14");
    EXPECT_EQ(sel::IoAddress("Digital Output", 63, 31), "9|Digital Output|63.31");
    EXPECT_EQ(sel::IoKinds().size(), 6u);
    EXPECT_EQ(sel::IoLastChannel("Digital Input"), 31);
    EXPECT_EQ(sel::IoLastChannel("Frequency Input"), 15);
}

// BuildSelectedList hands the entries over as an array the caller owns and empties the list. Each
// text is a block of its own, separate from the array.
TEST(MultiSelectBlocks, RecordsInOrderEachFreedWithFree) {
    CDataPointList list;
    list.Append("0|Istwert (X)        |03", 1);
    list.Append("6|nKeyQueue          |04", 3);
    const std::string longAddress = "1|" + std::string(60, 'x');
    list.Append(longAddress, 7);
    S_SELECTEDDATAPOINT* records = nullptr;
    ASSERT_EQ(sel::BuildSelectedList(list, &records), 3);
    ASSERT_NE(records, nullptr);
    EXPECT_STREQ(records[0].Text, "0|Istwert (X)        |03");
    // A short text still gets 50 bytes; this one needs only 25 with its terminator. The long
    // address has 62 characters and gets exactly 63.
    EXPECT_EQ(records[0].Size, 50u);
    EXPECT_EQ(records[0].Value, 1);
    EXPECT_EQ(records[1].Value, 3);
    EXPECT_EQ(records[2].Text, longAddress); // never cut
    EXPECT_EQ(records[2].Size, longAddress.size() + 1);
    EXPECT_EQ(list.GetCount(), 0);
    // The texts go first, because their pointers are stored in the array freed after them.
    for (int i = 0; i < 3; ++i) std::free(records[i].Text);
    std::free(records);

    CDataPointList empty;
    // Starts from a pointer that is not null, so the check below proves that an empty list sets it
    // to null and does not merely leave it alone.
    records = reinterpret_cast<S_SELECTEDDATAPOINT*>(&empty);
    EXPECT_EQ(sel::BuildSelectedList(empty, &records), 0);
    EXPECT_EQ(records, nullptr);
}

} // namespace
