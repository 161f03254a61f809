// The CPU-module sheet's page sets and where a preset opens it.
#include "krax_sheet/presets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace krax::sheet;

// The vectors compare in order as well as content. That order matters to callers, since
// ChooseStart gives its start page as an index into the set for the same mode and map.
TEST(SheetPages, PageSetsByModeAndMapFile) {
    EXPECT_EQ(PageSet(false, true), (std::vector<Page>{Page::UserTypen, Page::GlobalSingle, Page::Page2Single,
                                                       Page::Page1Single, Page::Page8Single, Page::Page3Single,
                                                       Page::Page5Single, Page::Page6Single, Page::Page7Single}));
    // The RAM page Page2 is missing because the map flag is false. GlobalSingle stands in both
    // sets, since that page serves single and multiple selection alike.
    EXPECT_EQ(PageSet(true, false),
              (std::vector<Page>{Page::UserTypenMulti, Page::GlobalSingle, Page::Page1, Page::Page8, Page::Page3,
                                 Page::Page5, Page::Page6, Page::Page7Multi}));
    // Only the ending ".map" counts, in either letter case and behind either kind of separator.
    // "MAP" without the dot is not a map file.
    struct {
        const char* map;
        bool ram;
    } maps[] = {{"C:\\PROJ\\DEV02\\MODUL.MAP", true},
                {"/p/dev02/modul.map", true},
                {"modul.Map", true},
                {"MODUL.M66", false},
                {"modul.m66", false},
                {"", false},
                {"MAP", false}};
    for (const auto& m : maps) EXPECT_EQ(IsMapFile(m.map), m.ram) << m.map;
}

TEST(SheetPages, CodesOfTheSingleSelectPagesOnly) {
    EXPECT_EQ(PageCode(Page::Page1Single), 1);
    EXPECT_EQ(PageCode(Page::Page7Single), 7);
    EXPECT_EQ(PageCode(Page::UserTypenMulti), 9);
    EXPECT_EQ(PageCode(Page::GlobalSingle), 10);
    // The multi-select pages listed here have no code and give an empty optional. UserTypenMulti
    // is the exception, with the code 9 checked above.
    for (Page p : {Page::Page1, Page::Page2, Page::Page3, Page::Page5, Page::Page6, Page::Page8, Page::Page7Multi})
        EXPECT_FALSE(PageCode(p).has_value()) << int(p);
}

TEST(SheetPresets, StartPageAndPresetByTheFirstCharacter) {
    // Two characters and 48 more make 50, the first length that is refused. Such a preset counts
    // as none, so the first page opens with an empty preset.
    const std::string longPreset = "0|" + std::string(48, 'x'); // 50 characters
    struct Case {
        std::string preset;
        const char* map;
        Page start;
        std::string startPreset; // what the start page is given
    } cases[] = {
        {"0|Sollwert (W)       |03", "m.MAP", Page::Page1Single, "Sollwert (W)       "},
        {"0|==MOTOR            |Byte|3|7|1|R", "m.MAP", Page::Page6Single, "==MOTOR            "},
        {"0|Scrivora PW        |07", "m.MAP", Page::Page3Single, "Scrivora PW        "},
        {"1|Adr=0000FA00            |Wort      |4", "m.MAP", Page::Page5Single, "Adr=0000FA00            "},
        {"1|nCounter                |Doppelw.p.|4", "m.map", Page::Page2Single, "nCounter                "},
        {"3|Scrivora PT        |01", "m.MAP", Page::Page3Single, "Scrivora PT        "},
        {"5|ID=1A|11|Byte|3|Read", "m.MAP", Page::Page7Single, "5|ID=1A|11|Byte|3|Read"},
        {"6|nTaskLoops         |03", "m.MAP", Page::Page8Single, "nTaskLoops         "},
        {"7|Meins|Short|50|3|0", "m.MAP", Page::UserTypen, "Meins|Short|50|3|0"},
        {"8|X|Long|111|2|0|1", "m.MAP", Page::GlobalSingle, "X|Long|111|2|0|1"},
        {"9|Digital Input|01.02", "m.MAP", Page::Page1Single, "?"},
        {"", "m.MAP", Page::Page1Single, ""},
        {longPreset, "m.MAP", Page::Page1Single, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        // The first character picks the start page, and that page is handed its own part of the
        // text. "0|==MOTOR            |Byte|3|7|1|R" opens Page6Single with the padded name alone,
        // while '5', '7' and '8' keep the fields behind the name. An unknown '9' falls back to
        // Page1Single with "?".
        const SheetStart s = ChooseStart(false, c.map, c.preset);
        const auto pages = PageSet(false, IsMapFile(c.map));
        ASSERT_TRUE(s.start.has_value());
        // The start is a position and not a Page value, so it is looked up in a set built from the
        // same mode and map.
        EXPECT_EQ(pages[*s.start], c.start);
        EXPECT_EQ(s.Preset(c.start), c.startPreset);
        // The other preset members are "?" when a preset was taken, else empty.
        const bool taken = !c.preset.empty() && c.preset.size() < 50;
        for (Page p : {Page::Page1Single, Page::Page2Single, Page::Page3Single, Page::Page5Single, Page::Page6Single,
                       Page::Page7Single, Page::Page8Single, Page::UserTypen})
            if (p != c.start) {
                EXPECT_EQ(s.Preset(p), taken ? "?" : "") << int(p);
            }
        // The global page is the odd one out: its preset stays empty even when another page has
        // taken one, where the others get "?".
        if (c.start != Page::GlobalSingle) {
            EXPECT_EQ(s.Preset(Page::GlobalSingle), "");
        }
    }
}

TEST(SheetPresets, AStartPageTheSheetLacksLeavesTheFirstPage) {
    // A kind-1 symbol without a ".MAP" map: no RAM page.
    const SheetStart s = ChooseStart(false, "modul.m66", "1|nCounter                |Byte      ");
    // The preset is still stored for Page2Single although the set has no such page. Callers must
    // therefore test the start for a value before they use it as an index.
    EXPECT_FALSE(s.start.has_value());
    EXPECT_EQ(s.Preset(Page::Page2Single), "nCounter                ");
}

TEST(SheetPresets, AMultiSelectSheetTakesNoPreset) {
    const SheetStart s = ChooseStart(true, "m.MAP", "6|nTaskLoops         |03");
    EXPECT_FALSE(s.start.has_value());
    for (const std::string& p : s.presets) EXPECT_EQ(p, "");
}

} // namespace
