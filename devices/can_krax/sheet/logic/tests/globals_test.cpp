// The CPU-module global data points: entries, places and the area.
#include "krax_sheet/globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace krax::sheet;

GlobalEntry Entry(const char* type, int segment, int word, int bit = 0, int size = 1) {
    GlobalEntry e;
    e.name = "P";
    e.type = type;
    e.segment = segment;
    e.word = word;
    e.bit = bit;
    e.arraySize = size;
    return e;
}

TEST(GlobalEntries, TextParseAndOffset) {
    const GlobalEntry e = ParseGlobalEntry("X|Long|111|2|0|1");
    EXPECT_EQ(e.Address(), "8|X|Long|111|2|0|1");
    EXPECT_EQ(ParseGlobalEntry("Temp|Float  |118|255|0|16").Text(), "Temp|Float|118|255|0|16");
    struct {
        int segment, word;
        const char* offset;
        int index; // -1: outside
    } places[] = {{112, 3, "0x040C", 259},
                  {111, 0, "0x0000", 0},
                  {118, 255, "0x1FFC", 2047},
                  {110, 3, "0x000C", -1},
                  {119, 0, "0x2000", -1},
                  {112, 256, "0x0800", -1},
                  {112, -1, "0x3FFFFFFFFFFFFFFFFFC", -1}};
    for (const auto& p : places) {
        SCOPED_TRACE(testing::Message() << p.segment << "/" << p.word);
        const GlobalEntry g = Entry("Long", p.segment, p.word);
        if (p.word >= 0) {
            EXPECT_EQ(g.OffsetText(), p.offset);
        }
        EXPECT_EQ(g.Index().value_or(-1), p.index);
    }
}

TEST(GlobalArea, PlacesAreFoundFirstFitAndMarked) {
    GlobalPoints area;
    // A bit placed after bit 0 of word 0 goes to bit 1 of word 0.
    ASSERT_TRUE(area.Mark(Entry("Bit", 111, 0, 0)));
    auto place = area.FindFreeRange("Bit", 1);
    ASSERT_TRUE(place);
    EXPECT_EQ((std::array{place->segment, place->word, place->bit}), (std::array{111, 0, 1}));
    // Other types skip a word with bits in it.
    place = area.FindFreeRange("Long", 2);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->word, 1);
    EXPECT_FALSE(area.IsRangeFree(Entry("Byte", 111, 0)));
    EXPECT_TRUE(area.IsRangeFree(Entry("Bit", 111, 0, 5)));
    // Deleting the only entry starts again at the first place.
    area.Clear(Entry("Bit", 111, 0, 0));
    place = area.FindFreeRange("Text", 3);
    ASSERT_TRUE(place);
    EXPECT_EQ((std::array{place->segment, place->word, place->bit}), (std::array{111, 0, 0}));
    // A run across a segment's end is one run of the area.
    ASSERT_TRUE(area.Mark(Entry("Long", 111, 0, 0, 16)));
    ASSERT_TRUE(area.Mark(Entry("Long", 111, 20, 0, 16)));
    place = area.FindFreeRange("Long", 5);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->word, 36);
}

TEST(GlobalArea, AFullAreaHasNoPlace) {
    GlobalPoints area;
    std::vector<std::string> entries;
    for (int s = 111; s <= 118; ++s)
        for (int w = 0; w < 256; w += 16) entries.push_back(Entry("Long", s, w, 0, 16).Text());
    EXPECT_EQ(area.Rebuild(entries), 0);
    EXPECT_FALSE(area.FindFreeRange("Bit", 1));
    EXPECT_FALSE(area.FindFreeRange("Byte", 1));
    EXPECT_FALSE(area.IsRangeFree(Entry("Byte", 118, 255)));
}

TEST(GlobalArea, EntriesOutsideTheAreaTakeNoRoomAndAreCounted) {
    GlobalPoints area;
    const std::vector<std::string> entries = {
        "A|Long|110|0|0|1",          // below the first segment
        "B|Long|118|250|0|16",       // runs past the end
        "C|Bit|111|0|40|1",          // no such bit
        "D|Byte|111|-3|0|1",         // negative word
        "E|Long|2147483647|255|0|1", // segment at the int limit
        "F|Long|111|0|0|2147483647", // size at the int limit
        "G|Word|111|0|0|1",          // no such type
        "H|Short|111|4|0|3",         // inside
    };
    EXPECT_EQ(area.Rebuild(entries), 7);
    EXPECT_TRUE(area.IsRangeFree(Entry("Long", 111, 0)));
    EXPECT_FALSE(area.IsRangeFree(Entry("Byte", 111, 5)));
    EXPECT_TRUE(area.IsOutside(ParseGlobalEntry(entries[4])));
    EXPECT_FALSE(area.Mark(ParseGlobalEntry(entries[5])));
    area.Clear(ParseGlobalEntry(entries[5])); // changes nothing, reads nothing outside
    EXPECT_FALSE(area.IsRangeFree(Entry("Byte", 111, 5)));
}

TEST(GlobalFile, TheParentFolderOfTheProject) {
    EXPECT_EQ(GlobalFile("/p/Projekte/Demo/DEV02", "/i/DEVICE/datpkt.set"), "/p/Projekte/Demo/datpkt.set");
    // A trailing separator is the last one: the cut keeps the folder itself.
    EXPECT_EQ(GlobalFile("/p/Projekte/Demo/DEV02/", "/i/DEVICE/datpkt.set"), "/p/Projekte/Demo/DEV02/datpkt.set");
    EXPECT_EQ(GlobalFile("/DEV02", "/d"), "/datpkt.set");
    EXPECT_EQ(GlobalFile("", "/i/DEVICE/datpkt.set"), "/i/DEVICE/datpkt.set");
    // A relative folder is taken from the working folder, never as "../datpkt.set".
    EXPECT_EQ(GlobalFile("DEV02", "/d"), (std::filesystem::current_path() / "datpkt.set").string());
    // Windows form: backslashes, with or without a drive letter.
    EXPECT_EQ(GlobalFile("\\p\\Projekte\\Demo\\DEV02", "/d"), "/p/Projekte/Demo/datpkt.set");
    EXPECT_EQ(GlobalFile("C:\\Kov\\Projekte\\Demo\\DEV02\\", "/d"), "/Kov/Projekte/Demo/DEV02/datpkt.set");
}

// The page reads the project's file whichever form the folder comes in.
TEST(GlobalFile, WindowsFormFoldersReachTheProjectsFile) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/krax-globals-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    fs::create_directories(dir / "Projekte" / "Demo" / "DEV02");
    std::ofstream(dir / "Projekte" / "Demo" / "datpkt.set")
        << "[Globale Selbstdefinierte Datenpunkte]\nADR.0=Kessel|Long|111|2|0|1\n";
    std::string windows = (dir / "Projekte" / "Demo" / "DEV02").string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    for (const std::string& folder : {windows, "C:" + windows}) {
        SCOPED_TRACE(folder);
        const std::string file = GlobalFile(folder, "/d");
        EXPECT_EQ(file, (dir / "Projekte" / "Demo" / "datpkt.set").string());
        EXPECT_EQ(ReadGlobalEntries(file), std::vector<std::string>{"Kessel|Long|111|2|0|1"});
    }
    fs::remove_all(dir);
}

TEST(GlobalEntries, NamesTheEditAccepts) {
    EXPECT_TRUE(IsGlobalNameAllowed("Temperatur_Kessel"));
    EXPECT_FALSE(IsGlobalNameAllowed("Temperatur_Kessel1")); // 18
    EXPECT_FALSE(IsGlobalNameAllowed(""));
    EXPECT_FALSE(IsGlobalNameAllowed("A|B"));
}

} // namespace
