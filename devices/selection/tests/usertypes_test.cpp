/*
 * Checks the table of occupied data point slots and the file that stores the entries. Entries are
 * parsed from bar-separated text and marked in the table, whose slots are then read directly or
 * through the place FindFree proposes. The file tests write a settings file into a temporary
 * folder and compare what is read back, down to the bytes.
 */
#include "selection/usertypes.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

using namespace sel;

namespace {

UserTypeEntry E(const char* text) { return UserTypeEntry::Parse(text); }

} // namespace

TEST(UserTypeTable, EmptyTableProposesArea126Number0ForEveryType) {
    UserTypeTable t;
    for (const auto& k : kUserTypeKeywords) {
        const auto p = t.FindFree(k.keyword);
        ASSERT_TRUE(p) << k.keyword;
        EXPECT_EQ(p->area, 126);
        EXPECT_EQ(p->number, 0);
        EXPECT_EQ(p->bit, 0);
    }
    EXPECT_EQ(UserTypePhysicalAddress(126, 0), "0x7E0000");
    // The area forms the upper byte and the number the lower 16 bits: 50 is 0x32 and 255 is 0xFF.
    EXPECT_EQ(UserTypePhysicalAddress(50, 255), "0x3200FF");
    EXPECT_FALSE(t.FindFree("Wurst"));
}

TEST(UserTypeTable, ProposalsFollowTheMarks) {
    UserTypeTable t;
    t.Mark(E("a|Byte|126|0|0"));
    // A Byte fills its whole slot, while a Bit takes one bit of it, so later bits can share a slot
    // but a Byte cannot join them.
    EXPECT_EQ(t.FindFree("Byte")->number, 1);
    const auto bit = t.FindFree("Bit");
    EXPECT_EQ(bit->number, 1); // slot 0 is all ones
    EXPECT_EQ(bit->bit, 0);
    t.Mark(E("b|Bit|126|1|0"));
    EXPECT_EQ(t.FindFree("Bit")->number, 1);
    EXPECT_EQ(t.FindFree("Bit")->bit, 1);
    EXPECT_EQ(t.FindFree("Byte")->number, 2); // slot 1 holds a bit
    t.Unmark(E("b|Bit|126|1|0"));
    EXPECT_EQ(t.Slot(126, 1), 0u);
}

TEST(UserTypeTable, TextNeedsFiveFreeSlotsInsideTheArea) {
    UserTypeTable t;
    t.Mark(E("x|Long|126|3|0"));
    EXPECT_EQ(t.FindFree("Text")->number, 4); // 0..2 are too few
    // Area 126 free only at 252..255: no text there, area 125 instead.
    for (int n = 0; n < 252; ++n) t.Mark(UserTypeEntry{"n", "Byte", 126, n, 0});
    const auto p = t.FindFree("Text");
    EXPECT_EQ(p->area, 125);
    EXPECT_EQ(p->number, 0);
    // A text starting at 252 would need 252..256, one slot past the end; a Byte needs just the
    // one.
    EXPECT_FALSE(t.IsFree("Text", 126, 252, 0));
    EXPECT_TRUE(t.IsFree("Byte", 126, 252, 0));
}

TEST(UserTypeTable, EntriesOutsideTheLimitsMarkAndClearNothing) {
    UserTypeTable t;
    // Areas run from 50 to 126 and numbers from 0 to 255, so 49, 127, -1 and 256 fall just
    // outside. A text can start at 251 at the latest.
    const char* outside[] = {"t|Text|126|253|0", "t|Text|126|252|0", "l|Long|127|0|0", "l|Long|49|0|0",
                             "l|Long|126|256|0", "l|Long|126|-1|0",  "w|Wurst|126|0|0"};
    for (const char* text : outside) t.Mark(E(text));
    for (int n = 0; n < 256; ++n) ASSERT_EQ(t.Slot(126, n), 0u) << n;
    // A text at 251 takes 251..255, not a slot of area 125.
    t.Mark(E("t|Text|125|251|0"));
    EXPECT_EQ(t.Slot(125, 255), 0xFFFFFFFFu);
    EXPECT_EQ(t.Slot(126, 0), 0u);
}

TEST(UserTypeTable, GermanTypeWordsAndTheEntryText) {
    // The blank after "Wort" is ignored in finding the type.
    const UserTypeEntry e = E("Temp|Wort |119|3|7");
    EXPECT_EQ(e.type, "Short");
    EXPECT_EQ(e.Text(), "Temp|Short|119|3|0"); // the bit only for Bit
    EXPECT_EQ(E("S|Bit|118|10|5").Text(), "S|Bit|118|10|5");
    EXPECT_EQ(E("D|Datum|120|0|0").type, "Date");
    // Text without bars is taken as the name alone.
    EXPECT_EQ(E("kurz").name, "kurz");
}

TEST(UserTypeFile, ReadingStopsAtTheFirstGapAndWritingEndsWithTheMark) {
    TempFolder dir;
    // ADR.1 is missing, so the entry under ADR.2 is not reached.
    dir.Write("datpkt.set",
              "[Selbstdefinierte Datenpunkte]\r\nADR.0=a|Byte|126|0|0\r\nADR.2=c|Byte|126|2|0\r\n"
              "[Andere]\r\nX=1\r\n");
    const std::string file = dir.Path("datpkt.set");
    EXPECT_EQ(ReadUserTypeEntries(file), (std::vector<std::string>{"a|Byte|126|0|0"}));
    // Two entries put the "#" mark at ADR.2, over the old entry there, and the other section stays
    // untouched.
    ASSERT_TRUE(WriteUserTypeEntries(file, {"n|Long|126|4|0", "m|Bit|126|5|1"}));
    EXPECT_EQ(dir.Read("datpkt.set"),
              "[Selbstdefinierte Datenpunkte]\r\nADR.0=n|Long|126|4|0\r\nADR.1=m|Bit|126|5|1\r\nADR.2=#\r\n"
              "[Andere]\r\nX=1\r\n");
    // A shorter list leaves later keys, which are never read.
    ASSERT_TRUE(WriteUserTypeEntries(file, {}));
    EXPECT_TRUE(ReadUserTypeEntries(file).empty());
    EXPECT_NE(dir.Read("datpkt.set").find("ADR.1=m|Bit|126|5|1"), std::string::npos);
}

TEST(UserTypeFile, AFileThatCannotBeWrittenIsReported) {
    TempFolder dir;
    // The missing folders are not created for the caller.
    EXPECT_FALSE(WriteUserTypeEntries(dir.Path("missing/folder/datpkt.set"), {"a|Byte|126|0|0"}));
    EXPECT_FALSE(WriteUserTypeEntries("", {"a|Byte|126|0|0"}));
}
