// Column kinds, the sort order, column widths, the row search and the ellipsis.
#include "krax_direct/sortlist.h"

#include <gtest/gtest.h>

namespace {

using namespace krax::direct;

// Dates as "dd.mm.yyyy" only: enough to tell the kinds apart.
std::optional<double> FakeDate(std::string_view t) {
    int d, m, y;
    char end;
    if (std::sscanf(std::string(t).c_str(), "%d.%d.%d%c", &d, &m, &y, &end) != 3) return std::nullopt;
    return double(y * 400 + m * 32 + d);
}

std::vector<std::string> Sorted(const std::vector<std::string>& texts, bool ascending = true) {
    std::vector<std::string> out;
    for (int i : SortOrder(texts, ascending, FakeDate)) out.push_back(texts[size_t(i)]);
    return out;
}

TEST(SortList, ColumnKindFromTheFirstRow) {
    struct Case {
        const char* first;
        ColumnKind kind;
    };
    for (const Case& c : {Case{"01.02.2003", ColumnKind::Date}, Case{"0", ColumnKind::Number},
                          Case{"12", ColumnKind::Number}, Case{"-1.5", ColumnKind::Number},
                          Case{"0.0", ColumnKind::Text}, Case{"abc", ColumnKind::Text}, Case{"", ColumnKind::Text}}) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(KindOfColumn(c.first, FakeDate), c.kind);
    }
    // Digits alone are never a date, whatever the parser says.
    EXPECT_EQ(KindOfColumn("2003", [](std::string_view) { return std::optional<double>(1.0); }), ColumnKind::Number);
}

TEST(SortList, OrdersOfTheExamples) {
    EXPECT_EQ(Sorted({"b", "A", "c"}), (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_EQ(Sorted({"Zeit", "Anfang"}), (std::vector<std::string>{"Anfang", "Zeit"}));
    EXPECT_EQ(Sorted({"b", "A", "c"}, false), (std::vector<std::string>{"c", "b", "A"}));
    // Numbers by value, a text column with numbers by text.
    EXPECT_EQ(Sorted({"0", "10", "9", "-1"}), (std::vector<std::string>{"-1", "0", "9", "10"}));
    EXPECT_EQ(Sorted({"abc", "10", "9"}), (std::vector<std::string>{"10", "9", "abc"}));
    // A date column: a non-date row counts as day 0 and comes first.
    EXPECT_EQ(Sorted({"02.01.2000", "keins", "01.01.2000"}),
              (std::vector<std::string>{"keins", "01.01.2000", "02.01.2000"}));
    // "nan" is no number that breaks the order.
    EXPECT_EQ(Sorted({"2", "nan", "1"}), (std::vector<std::string>{"nan", "1", "2"}));
}

TEST(SortList, EqualKeysKeepTheirOrderBothWays) {
    // Row indices tell equal keys apart.
    const std::vector<std::string> keys = {"b", "a", "B", "A", "b"};
    EXPECT_EQ(SortOrder(keys, true, FakeDate), (std::vector<int>{1, 3, 0, 2, 4}));
    EXPECT_EQ(SortOrder(keys, false, FakeDate), (std::vector<int>{0, 2, 4, 1, 3}));
}

TEST(SortList, ColumnWidthsByWeight) {
    const auto w = ColumnWidths(320, {5, 1, 1, 1, 2, 2, 2, 1}, 8);
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, (std::vector<int>{100, 20, 20, 20, 40, 40, 40, 20}));
    EXPECT_EQ(*ColumnWidths(45, {1, 2}, 2), (std::vector<int>{8, 16}));
    EXPECT_FALSE(ColumnWidths(19, {1}, 1));
    EXPECT_FALSE(ColumnWidths(320, {0, 0}, 2));
    EXPECT_FALSE(ColumnWidths(320, {3, -3}, 2));
    EXPECT_FALSE(ColumnWidths(320, {1, 1}, 3));
    EXPECT_FALSE(ColumnWidths(320, {1, 1, 1}, 2));
}

TEST(SortList, FindNextWrapsAfterTheFirstSelectedRow) {
    const std::vector<std::vector<std::string>> rows = {
        {"alpha", "x"}, {"beta", "motor"}, {"gamma", "x"}, {"Motor", "y"}, {"al", "pha"}};
    EXPECT_EQ(FindNextRow(rows, -1, "motor"), 1);
    EXPECT_EQ(FindNextRow(rows, 1, "motor"), 3);
    EXPECT_EQ(FindNextRow(rows, 3, "motor"), 1); // wraps
    EXPECT_EQ(FindNextRow(rows, 1, "beta"), 1);  // the selected row itself, last
    EXPECT_EQ(FindNextRow(rows, -1, "xy"), -1);
    // The columns are joined with code 1: no match across them.
    EXPECT_EQ(FindNextRow(rows, -1, "alpha"), 0);
    EXPECT_EQ(FindNextRow(rows, 0, "alpha"), 0);
    EXPECT_EQ(FindNextRow(rows, -1, std::string("x\x01")), 0);
    EXPECT_EQ(FindNextRow(rows, -1, ""), -1);
}

TEST(SortList, EllipsisFit) {
    // Every character is 10 wide.
    auto measure = [](std::string_view s) {
        int n = 0;
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80) ++n;
        return n * 10;
    };
    struct Case {
        const char* text;
        int width;
        const char* shown;
    };
    for (const Case& c :
         {Case{"Motor", 50, "Motor"}, Case{"Motorwert", 60, "Mot..."}, Case{"Motorwert", 89, "Motor..."},
          Case{"Motorwert", 40, "M..."}, Case{"Motorwert", 39, ""}, Case{"Größe", 40, "G..."},
          Case{"Größe", 50, "Größe"}, Case{"Größer", 50, "Gr..."}, Case{"", 0, ""}}) {
        SCOPED_TRACE(c.text + std::string(" ") + std::to_string(c.width));
        EXPECT_EQ(FitWithEllipsis(c.text, c.width, measure), c.shown);
    }
}

} // namespace
