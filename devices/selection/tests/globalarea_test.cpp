/*
 * Checks the bookkeeping of global data points, from the text entry in a settings file to the room
 * it takes in a bit map of 32-bit words. An entry is parsed into a point with a byte offset; the
 * area then marks, tests, finds or clears the words behind that offset. The file tests cover where
 * the area layout and the point list are read from and what a save writes back. The last test
 * covers the size limits applied to typed values.
 */
#include "selection/globalarea.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

using namespace sel;

// The offset is (segment - 81) * 1024 + word * 4, so 82|1 gives 1024 + 4 = 1028 and segment 80
// gives -1024. Without a word field the third number is already a byte offset: 12 stays 12, and
// the address rewrites it as segment 81, word 3. Blanks behind the type are cut, and an old entry
// gets "#S " before its name, which its address leaves out again.
TEST(GlobalEntry, FieldsOffsetsAndAddresses) {
    struct Case {
        const char* value;
        bool old;
        const char* name;
        const char* type;
        int64_t offset;
        int bitOrLength, arraySize;
        const char* address;
    } cases[] = {
        {"Byte4|Byte|81|0|0|4", false, "Byte4", "Byte", 0, 0, 4, "8|Byte4|Byte|81|0|0|4"},
        {"P|Long|82|1|0|1", false, "P", "Long", 1028, 0, 1, "8|P|Long|82|1|0|1"},
        {"X|Long|81|2|0", true, "#S X", "Long", 8, 0, 1, "8|X|Long|81|2|0"},
        {"T|VText  |81|10|30|2", false, "T", "VText", 40, 30, 2, "8|T|VText|81|10|30|2"},
        {"Alt|Short|12|3|5", false, "Alt", "Short", 12, 3, 5, "8|Alt|Short|81|3|3|5"}, // byte offset form
        {"Neg|Long|80|0|0|1", false, "Neg", "Long", -1024, 0, 1, nullptr},
        {"Kurz|Byte|81", false, "Kurz", "Byte", 81, 0, 1, nullptr},
    };
    for (const Case& c : cases) {
        const GlobalPoint p = ParseGlobalEntry(c.value, c.old);
        EXPECT_EQ(p.name, c.name) << c.value;
        EXPECT_EQ(p.type, c.type) << c.value;
        EXPECT_EQ(p.offset, c.offset) << c.value;
        EXPECT_EQ(p.bitOrLength, c.bitOrLength) << c.value;
        EXPECT_EQ(p.arraySize, c.arraySize) << c.value;
        // A null address means that the case makes no statement about the address text.
        if (c.address) {
            EXPECT_EQ(p.Address(), c.address);
        }
    }
}

// The text holds the byte offset divided by the unit, so 1028 in units of four bytes is 257, or
// 0101 in hex.
TEST(GlobalEntry, OffsetUnitsBothWays) {
    EXPECT_EQ(OffsetText(1028, "4 hex"), "0101");
    EXPECT_EQ(OffsetText(1028, "1"), "1028");
    EXPECT_EQ(OffsetText(1028, "2"), "514");
    EXPECT_EQ(OffsetText(1028, "1 hex"), "0404");
    EXPECT_EQ(ParseOffset("0101", "4 hex"), 1028);
    EXPECT_EQ(ParseOffset("514", "2"), 1028);
    EXPECT_EQ(ParseOffset("0404", "1 hex"), 1028);
    // 4100 is a multiple of four, so no conversion through a larger unit loses a remainder.
    for (const char* from : kOffsetUnits)
        for (const char* to : kOffsetUnits)
            EXPECT_EQ(ConvertOffset(OffsetText(4100, from), from, to), OffsetText(4100, to)) << from << " " << to;
    const GlobalPoint p = ParseGlobalEntry("P|Long|82|1|0|1", false);
    // This is the parsing formula backwards: 1028 is one full segment of 1024 bytes plus 4 bytes,
    // which is word 1 of segment 82.
    EXPECT_EQ(p.Segment(), 82);
    EXPECT_EQ(p.Word(), 1);
}

// Room is counted in whole 32-bit words, and rounding comes after the elements are added up. VText
// 3 x 10 is 30 bytes and takes 8 words; rounding each text by itself would give 9. A Text element
// has a fixed size of 5 words whatever length is passed.
TEST(GlobalAreaRoom, RoomOfEachType) {
    struct Case {
        const char* type;
        int64_t n, length, words;
    } cases[] = {
        {"Bit", 1, 0, 1},   {"Bit", 32, 0, 1},  {"Bit", 33, 0, 2},   {"Byte", 4, 0, 1},
        {"UByte", 5, 0, 2}, {"Short", 3, 0, 2}, {"Long", 3, 0, 3},   {"Time", 1, 0, 1},
        {"Text", 1, 0, 5},  {"Text", 3, 0, 15}, {"VText", 3, 10, 8}, {"VText", 1000, 20, 5000},
    };
    for (const Case& c : cases) EXPECT_EQ(RoomWords(c.type, c.n, c.length), c.words) << c.type << " " << c.n;
    // An unknown type, a count of zero and a negative length have no size at all, which is kept
    // apart from a size of zero.
    EXPECT_EQ(RoomWords("Wurst", 1, 0), std::nullopt);
    EXPECT_EQ(RoomWords("Long", 0, 0), std::nullopt);
    EXPECT_EQ(RoomWords("VText", 2, -1), std::nullopt);
    // 64-bit: a huge array of long texts is just outside, never a wrapped index.
    EXPECT_EQ(RoomWords("VText", 2147483647, 2147483647), (int64_t(2147483647) * 2147483647 + 3) / 4);
}

// The steps build on one another, so a changed mark shifts the results expected further down. Only
// a single bit may share a word; anything larger needs untouched words, which is why Byte × 4
// lands at offset 4 although word 0 holds just two bits.
TEST(GlobalAreaRoom, MarksFreeTestsAndFirstFit) {
    GlobalArea a(16);
    // Two single bits share a double word.
    ASSERT_TRUE(a.MarkRange("Bit", 0, 0, 1, 0));
    auto p = a.FindFreeRange("Bit", 1, 0, 0);
    EXPECT_EQ(p->offset, 0);
    EXPECT_EQ(p->bit, 1);
    ASSERT_TRUE(a.MarkRange("Bit", 0, 1, 1, 0));
    EXPECT_FALSE(a.IsRangeFree("Bit", 0, 1, 1, 0));
    // Byte × 4 takes one double word; Bit × 33 two whole ones.
    EXPECT_EQ(a.FindFreeRange("Byte", 4, 0, 0)->offset, 4);
    ASSERT_TRUE(a.MarkRange("Byte", 4, 0, 4, 0));
    ASSERT_TRUE(a.MarkRange("Bit", 8, 0, 33, 0));
    EXPECT_EQ(a.Word(2), 0xFFFFFFFFu);
    EXPECT_EQ(a.Word(3), 0xFFFFFFFFu);
    EXPECT_EQ(a.Word(4), 0u);
    // First fit goes on behind a run that is too short.
    ASSERT_TRUE(a.MarkRange("Long", 24, 0, 1, 0));             // word 6
    EXPECT_EQ(a.FindFreeRange("VText", 3, 10, 0)->offset, 28); // 8 words: 7..14
    // Words 4 and 5, too short for the text above, are still the first fit for two Longs.
    EXPECT_EQ(a.FindFreeRange("Long", 2, 0, 0)->offset, 16);
    // The longest free run is words 7 to 15, nine in all, so ten Longs find no place.
    EXPECT_FALSE(a.FindFreeRange("Long", 10, 0, 0));
    // A single bit of a full word moves on.
    EXPECT_EQ(a.FindFreeRange("Bit", 1, 0, 2)->offset, 16);
    a.ClearRange("Bit", 8, 0, 33, 0);
    EXPECT_EQ(a.Word(2), 0u);
    // Bit 1 was marked on its own and must survive, which leaves the value 2 in word 0.
    a.ClearRange("Bit", 0, 0, 1, 0);
    EXPECT_EQ(a.Word(0), 2u);
}

TEST(GlobalAreaRoom, WhatLeavesTheAreaMarksNothing) {
    // Four words are 16 bytes. Long × 3 at offset 8 would need words 2 to 4, and a text of 17
    // bytes needs a fifth word, so both are refused as a whole instead of being marked in part.
    GlobalArea a(4);
    struct Case {
        const char* type;
        int64_t offset;
        int bit;
        int64_t n, length;
    } cases[] = {
        {"Long", -4, 0, 1, 0},  {"Long", 16, 0, 1, 0},
        {"Long", 8, 0, 3, 0},   {"Bit", 0, 32, 1, 0},
        {"Bit", 0, -1, 1, 0},   {"Text", 0, 0, 1, 0},
        {"VText", 0, 0, 1, 17}, {"Byte", 0, 0, 0, 0},
        {"Wurst", 0, 0, 1, 0},  {"VText", 0, 0, 2147483647, 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(a.Test(c.type, c.offset, c.bit, c.n, c.length), GlobalArea::Room::Outside) << c.type << c.offset;
        EXPECT_FALSE(a.MarkRange(c.type, c.offset, c.bit, c.n, c.length));
        a.ClearRange(c.type, c.offset, c.bit, c.n, c.length);
    }
    for (int w = 0; w < 4; ++w) EXPECT_EQ(a.Word(w), 0u);
    // Exactly 16 bytes fill the area to its last word and still count as inside.
    EXPECT_EQ(a.Test("VText", 0, 0, 1, 16), GlobalArea::Room::Free);
}

// N lies at (79 - 81) * 1024 = -2048. B starts inside the area, but bit 40 does not exist in a
// 32-bit word.
TEST(GlobalAreaRoom, RebuildSkipsOldEntriesAndGivesBackTheOutsideOnes) {
    std::vector<GlobalPoint> rows = {
        ParseGlobalEntry("A|Long|81|0|0|1", false), ParseGlobalEntry("X|Long|81|1|0", true),
        ParseGlobalEntry("N|Long|79|0|0|1", false), ParseGlobalEntry("B|Bit|81|2|40|1", false),
        ParseGlobalEntry("C|Bit|81|2|3|1", false),
    };
    GlobalArea a(8);
    const auto outside = a.Rebuild(rows);
    ASSERT_EQ(outside.size(), 2u);
    EXPECT_EQ(outside[0]->name, "N");
    EXPECT_EQ(outside[1]->name, "B");
    EXPECT_EQ(a.Word(0), 0xFFFFFFFFu);
    EXPECT_EQ(a.Word(1), 0u); // the old entry takes no room
    // Only bit 3 of C is set, so the refused bit 40 of B was not wrapped round into the same word.
    EXPECT_EQ(a.Word(2), 8u);
}

// The size is given in bytes and kept in words, so 0x100 becomes 0x40. A size written without 0x
// or above 16 MiB falls back to the default of 0x2E00 words and is not cut to the limit.
TEST(GlobalAreaFiles, LayoutFromHardwareSet) {
    TempFolder dir;
    struct Case {
        const char* config;
        uint32_t start;
        int words;
    } cases[] = {
        {"", kDefaultAreaStart, 0x2E00},
        {"GlobalDPStartAddress=4096\r\nGlobalDPSize=0x100\r\n", 4096, 0x40},
        {"GlobalDPSize=256\r\n", kDefaultAreaStart, 0x2E00},
        {"GlobalDPSize=0x1000000\r\n", kDefaultAreaStart, 0x400000}, // 16 MiB is still taken
        {"GlobalDPSize=0x1000004\r\n", kDefaultAreaStart, 0x2E00},
        {"GlobalDPSize=0xFFFFFFFFFFFFFFFFFF\r\n", kDefaultAreaStart, 0x2E00},
    };
    for (const Case& c : cases) {
        dir.Write("P/hardware/hardware.set", std::string("[config]\r\n") + c.config);
        const AreaLayout l = ReadAreaLayout(dir.Path("P"));
        EXPECT_EQ(l.start, c.start) << c.config;
        EXPECT_EQ(l.words, c.words) << c.config;
    }
    EXPECT_EQ(ReadAreaLayout("").words, 0x2E00);
}

TEST(GlobalAreaFiles, TheFileIsAElseTheParentsBElseA) {
    TempFolder dir;
    const std::string p = dir.Path("Proj/DEV01");
    // The chosen file and the points read with it.
    auto chosen = [&](const std::string& project) {
        // The path and the points come from one snapshot, so both describe the same reading of the
        // file.
        const tdx::ProfileSnapshot file = ReadGlobalDataPointFile(project, "default");
        std::string names;
        for (const GlobalPoint& point : LoadGlobalPoints(file)) names += point.name + ";";
        return std::pair{file.Path(), names};
    };
    // The project's own file has only the older section, but with no file in the parent folder it
    // is still the one chosen.
    dir.Write("Proj/DEV01/datpkt.set", "[Selbstdefinierte Datenpunkte]\r\nADR.0=s|Byte|126|0|0\r\n");
    EXPECT_EQ(chosen(p), std::pair(dir.Path("Proj/DEV01/datpkt.set"), std::string("#S s;")));
    // The parent's file has the global section and now wins, although the project's own file is
    // still there.
    dir.Write("Proj/datpkt.set", "[Globale Selbstdefinierte Datenpunkte]\r\nADR.0=g|Byte|81|0|0|1\r\n");
    EXPECT_EQ(chosen(p), std::pair(dir.Path("Proj/datpkt.set"), std::string("g;")));
    // Once the project's own file has a global section too, it comes before the parent's.
    dir.Write("Proj/DEV01/datpkt.set", "[Globale Selbstdefinierte Datenpunkte]\r\nADR.0=h|Byte|81|0|0|1\r\n");
    EXPECT_EQ(chosen(p), std::pair(dir.Path("Proj/DEV01/datpkt.set"), std::string("h;")));
    EXPECT_EQ(chosen(""), std::pair(std::string("default"), std::string()));
}

TEST(GlobalAreaFiles, LoadAndSaveBothSections) {
    TempFolder dir;
    dir.Write("datpkt.set",
              "[Globale Selbstdefinierte Datenpunkte]\r\n"
              "ADR.0=A|Long|81|0|0|2\r\nADR.1=B|Bit|81|2|5|1\r\nADR.2=A|Byte|81|9|0|1\r\nADR.4=Z|Byte|81|9|0|1\r\n"
              "[Selbstdefinierte Datenpunkte]\r\nADR.0=X|Long|81|2|0\r\n"
              "[Other]\r\nK=V\r\n");
    const std::string file = dir.Path("datpkt.set");
    std::vector<GlobalPoint> rows = LoadGlobalPoints(file);
    // The second A is dropped as a duplicate name, and the gap at ADR.3 ends the list before Z.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "A");
    EXPECT_EQ(rows[1].name, "B");
    EXPECT_EQ(rows[2].name, "#S X");
    rows.erase(rows.begin());
    // C stands behind the old row X here, yet it is saved in the global section: the kind of row
    // decides the section, not its place in the list.
    rows.push_back(ParseGlobalEntry("C|VText|81|20|12|3", false));
    ASSERT_TRUE(SaveGlobalPoints(file, rows));
    // Keys are numbered afresh from 0, so B moves from ADR.1 to ADR.0. X loses its "#S " mark on
    // the way back, and the unrelated section is kept.
    EXPECT_EQ(dir.Read("datpkt.set"),
              "[Globale Selbstdefinierte Datenpunkte]\r\n"
              "ADR.0=B|Bit|81|2|5|1\r\nADR.1=C|VText|81|20|12|3\r\n"
              "[Selbstdefinierte Datenpunkte]\r\nADR.0=X|Long|81|2|0\r\n"
              "[Other]\r\nK=V\r\n");
    // A save does not create missing folders; it reports failure.
    EXPECT_FALSE(SaveGlobalPoints(dir.Path("no/such/datpkt.set"), rows));
}

// "#" ends each section: nothing behind it is listed, and a save writes
// neither the mark nor what stood behind it.
TEST(GlobalAreaFiles, EndMarkStopsEachSection) {
    const std::string global = "[Globale Selbstdefinierte Datenpunkte]\r\n";
    const std::string older = "[Selbstdefinierte Datenpunkte]\r\n";
    // In the last case both lists are empty, and the save still keeps the two section headings.
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> names;
        std::string saved;
    } cases[] = {
        {"global section",
         global + "ADR.0=A|Long|81|0|0|2\r\nADR.1=#\r\nADR.2=B|Long|81|1|0|1\r\n" + older + "ADR.0=X|Long|81|2|0\r\n",
         {"A", "#S X"},
         global + "ADR.0=A|Long|81|0|0|2\r\n" + older + "ADR.0=X|Long|81|2|0\r\n"},
        {"older section",
         global + "ADR.0=A|Long|81|0|0|2\r\n" + older + "ADR.0=X|Long|81|2|0\r\nADR.1=#\r\nADR.2=Y|Long|81|3|0\r\n",
         {"A", "#S X"},
         global + "ADR.0=A|Long|81|0|0|2\r\n" + older + "ADR.0=X|Long|81|2|0\r\n"},
        {"first keys",
         global + "ADR.0=#\r\nADR.1=A|Long|81|0|0|2\r\n" + older + "ADR.0=#\r\nADR.1=X|Long|81|2|0\r\n",
         {},
         global + older},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        dir.Write("datpkt.set", c.file);
        const std::string file = dir.Path("datpkt.set");
        const std::vector<GlobalPoint> rows = LoadGlobalPoints(file);
        std::vector<std::string> names;
        for (const GlobalPoint& p : rows) names.push_back(p.name);
        EXPECT_EQ(names, c.names);
        // The rows go back unchanged, so whatever differs in the file comes from the end mark
        // alone.
        ASSERT_TRUE(SaveGlobalPoints(file, rows));
        EXPECT_EQ(dir.Read("datpkt.set"), c.saved);
    }
}

// The value just typed is kept and the other one gives way. 500 x 100 is over the budget for
// VText, and 204 is the largest array that fits with length 100, using 20400.
TEST(MarkerLimits, ClampsAndTheVTextBudget) {
    EXPECT_EQ(ClampArraySize(0), 1);
    EXPECT_EQ(ClampArraySize(5000), 1000);
    EXPECT_EQ(ClampTextLength(0), 1);
    EXPECT_EQ(ClampTextLength(300), 256);
    // Length 100 typed with array 500: the array goes down to 204.
    EXPECT_EQ(TextLengthChanged(500, 100).arraySize, 204);
    // Array 100 typed with length 256: the length goes down to 204.
    const MarkerSizes s = ArraySizeChanged("VText", 100, 256);
    EXPECT_EQ(s.textLength, 204);
    EXPECT_EQ(s.arraySize, 100);
    // The budget applies to VText, so the same numbers with Byte leave the length alone.
    EXPECT_EQ(ArraySizeChanged("Byte", 100, 256).textLength, 256);
    EXPECT_EQ(TextLengthChanged(5, 256).arraySize, 5);
}
