/*
 * Checks the rules behind the device selection without opening a dialog: reading node numbers,
 * splitting IP addresses, matching file patterns and keeping the history. The history tests work
 * in two stages. TakeOver is given the entries currently shown and decides from them whether a
 * text is new, and DeviceHistory then loads and saves such lists in a settings file.
 */
#include "selection/seldevice.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

using namespace sel;

TEST(SelectDeviceLogic, NodeTexts) {
    struct Case {
        const char* text;
        int node;
    } cases[] = {
        {"N012", 12}, {"N", -1},     {"", -1}, {"N007", 7}, {"Nabc", 0}, {"N1234", 999}, {"N99999999999999999999", 999},
        {"N-5", -5},  {"N 42x", 42},
    };
    // The number is read after the first character and stops at the first non-digit, so "N 42x"
    // gives 42. Nothing after the letter gives -1, but letters give 0. Only the upper end is
    // limited here; "N-5" stays -5.
    for (const Case& c : cases) EXPECT_EQ(NodeFromText(c.text), c.node) << c.text;
    struct Edit {
        const char* text;
        int node;
    } edits[] = {{"1234", 999}, {"999", 999}, {"", 0}, {"12", 12}, {"-3", 0}, {"5000", 999}};
    // Text from the edit field is limited at both ends: "-3" and an empty text give 0.
    for (const Edit& e : edits) EXPECT_EQ(NodeFromEdit(e.text), e.node) << e.text;
}

TEST(SelectDeviceLogic, IpAddressFields) {
    using F = std::array<std::optional<int>, 4>;
    EXPECT_EQ(SplitIpAddress("192.168.0.7"), (F{192, 168, 0, 7}));
    EXPECT_EQ(SplitIpAddress("10.300.1.2"), (F{10, std::nullopt, 1, 2})); // not 44
    EXPECT_EQ(SplitIpAddress("1.2"), (F{1, 2, std::nullopt, std::nullopt}));
    // A fifth part is not simply cut off; it leaves the fourth field empty.
    EXPECT_EQ(SplitIpAddress("1.2.3.4.5"), (F{1, 2, 3, std::nullopt}));
    // "0255" is refused although its value would fit a byte, and the empty third part counts as a
    // field.
    EXPECT_EQ(SplitIpAddress("a.-1..0255"), (F{}));
    EXPECT_EQ(SplitIpAddress(""), (F{}));
}

TEST(SelectDeviceLogic, ChooserPatternsIgnoreCase) {
    EXPECT_TRUE(MatchesPattern("DEMO.M66", "*.M66"));
    EXPECT_TRUE(MatchesPattern("demo.m66", "*.M66"));
    EXPECT_FALSE(MatchesPattern("demo.map", "*.M66"));
    EXPECT_FALSE(MatchesPattern("demo.m661", "*.M66"));
    // The dot in "*.*" must really be present, unlike in Windows file patterns.
    EXPECT_TRUE(MatchesPattern("x", "*.*") == false);
    EXPECT_TRUE(MatchesPattern("a.b", "*.*"));
    EXPECT_TRUE(MatchesPattern("ab.m6x", "a?.M6?"));
}

TEST(SelectDeviceLogic, TakeOverKeepsKnownEntriesAndDropsTheNinth) {
    std::array<std::string, kHistorySize> h;
    auto all = [](const std::string&) { return true; };
    for (int i = 1; i <= 9; ++i) {
        const std::string f = "/p/map" + std::to_string(i) + ".m66";
        // The shown entries are worked out again for each call, because the call before has
        // changed the history.
        EXPECT_TRUE(TakeOver(h, f, ShownEntries(h, all)));
    }
    // Each new entry goes in at the top, so slot k holds map 9-k: map9 in 0, map5 in 4, map2 in 7.
    EXPECT_EQ(h[0], "/p/map9.m66");
    EXPECT_EQ(h[7], "/p/map2.m66"); // the first has left the history
    // An entry the list holds (case ignored) does not move.
    EXPECT_FALSE(TakeOver(h, "/P/MAP5.M66", ShownEntries(h, all)));
    EXPECT_EQ(h[4], "/p/map5.m66");
    EXPECT_FALSE(TakeOver(h, "", ShownEntries(h, all)));
    // An entry that names nothing is not in the list: it moves to the top.
    auto none = [](const std::string&) { return false; };
    EXPECT_TRUE(ShownEntries(h, none).empty());
    // map5 is still in slot 4, but the decision rests on the shown entries, and here there are
    // none.
    EXPECT_TRUE(TakeOver(h, "/p/map5.m66", ShownEntries(h, none)));
    EXPECT_EQ(h[0], "/p/map5.m66");
}

TEST(SelectDeviceLogic, HistoryKeysInTheSettingsFile) {
    TempFolder dir;
    dir.Write("wrex_QZ1.set",
              "[Parameter für den SelectDevice Dialog]\r\nMap File 0=/a.m66\r\nProject Path 3=/p\r\n"
              "[Other]\r\nK=V\r\n");
    DeviceHistory h;
    h.Load(dir.Path("wrex_QZ1.set"));
    EXPECT_EQ(h.maps[0], "/a.m66");
    EXPECT_EQ(h.projects[3], "/p");
    EXPECT_EQ(h.maps[1], "");
    h.maps[1] = "/b.m66";
    ASSERT_TRUE(h.Save(dir.Path("wrex_QZ1.set")));
    const std::string text = dir.Read("wrex_QZ1.set");
    // Saving writes all the numbered keys of both lists, including the empty ones, and leaves
    // other sections as they were.
    for (int i = 0; i < kHistorySize; ++i) {
        EXPECT_NE(text.find("Map File " + std::to_string(i) + "="), std::string::npos) << i;
        EXPECT_NE(text.find("Project Path " + std::to_string(i) + "="), std::string::npos) << i;
    }
    EXPECT_NE(text.find("Map File 1=/b.m66"), std::string::npos);
    EXPECT_NE(text.find("[Other]\r\nK=V"), std::string::npos);
    DeviceHistory missing;
    // A missing file is no error; it gives an empty history.
    missing.Load(dir.Path("none.set"));
    EXPECT_EQ(missing.maps[0], "");
}
