/*
 * Checks how report values become text, how numbers are grouped, how rows are ordered and how
 * total rows are labelled. The functions under test are called with plain values and keep nothing
 * between the calls shown, so most tests are tables of input and expected result. The formatting
 * tests go from valid formats through short texts to formats that do not fit the value; the
 * ordering tests cover single values as well as whole rows.
 */
#include "selection/reportcell.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sel;

TEST(ReportCellFormat, TableOfKindsAndFormats) {
    struct Case {
        CellValue value;
        const char* format;
        const char* text;
    } cases[] = {
        {CellValue::I4(135), "MINUTEN_ZU_STUNDEN", "02:15"},
        {CellValue::I4(6000), "MINUTEN_ZU_STUNDEN3", "100:00"},
        {CellValue::Int(CellKind::UI1, 59), "minuten_zu_stunden3", "  0:59"},
        {CellValue::Text("20240307"), "DATE1", "07.03.2024"},
        {CellValue::Text("20240307"), "DATE1_SHORT", "07.03.24"},
        {CellValue::Text("202413"), "MONAT", "unbekannt"},
        {CellValue::Text("202403"), "MONAT", "März"},
        {CellValue::Text("202412"), "MONAT_SHORT", "Dez"},
        {CellValue::Text("20240307"), "JAHR", "2024"},
        {CellValue::Int(CellKind::I2, 3), "MONAT_SHORT", "Mrz"},
        {CellValue::Int(CellKind::I2, 1), "MONAT", "Januar"},
        {CellValue::Int(CellKind::I2, 12), "Monat", "Dezember"},
        {CellValue::Int(CellKind::I2, 0), "MONAT", "unbekannt"},
        {CellValue::Int(CellKind::I2, 13), "MONAT_SHORT", "unbekannt"},
        {CellValue::Int(CellKind::UI2, 12345), "%d", "12.345"},
        {CellValue::Int(CellKind::I2, -12345), "%d", "- 12.345"},
        {CellValue::Int(CellKind::UI4, 4000000000), "%u", "4.000.000.000"},
        {CellValue::I4(1234567), "%d", "1234567"}, // I4 is not grouped
        {CellValue::I4(42), "%s", "42"},
        {CellValue::Int(CellKind::UI4, 4000000000), "Wert %s", "4000000000"},
        {CellValue::Real(CellKind::R8, 1234.5), "%f,2", "1.234,50"},
        {CellValue::Real(CellKind::R8, 1234567.891), "%,3f", "1.234.567,891"},
        {CellValue::Real(CellKind::R8, 1234.5), "%f", "1.235"}, // no "," : no decimals
        {CellValue::Real(CellKind::R4, -0.25), "%f,1", "- 0,3"},
        {CellValue::Real(CellKind::Decimal, 99.126), "%.2f", "99,13"},
        {CellValue::Bool(true), "%d", "1"},
        {CellValue::Bool(false), "Aus=%d", "Aus=0"},
        {CellValue::Date(2024, 3, 7, 3600 * 13 + 60 * 5), "%d.%m.%Y %H:%M", "07.03.2024 13:05"},
        {CellValue::Text("abc"), "<%s>", "<abc>"},
        {CellValue::Null(), "%d", ""},
        {CellValue{}, "%d", ""}, // a kind the table does not know
    };
    // The format and the wanted text go into the failure message because the cases have no names.
    for (const Case& c : cases) EXPECT_EQ(FormatCell(c.value, c.format), c.text) << c.format << " -> " << c.text;
}

// These texts are too short for their keyword: DATE1_SHORT needs eight digits and "2024030" has
// seven. They come back unchanged and not as "unbekannt", which is for a month outside 1 to 12.
TEST(ReportCellFormat, ShortTextsForKeywordsStayAsTheyAre) {
    EXPECT_EQ(FormatCell(CellValue::Text("2024"), "DATE1"), "2024");
    EXPECT_EQ(FormatCell(CellValue::Text("2024030"), "DATE1_SHORT"), "2024030");
    EXPECT_EQ(FormatCell(CellValue::Text("3"), "MONAT"), "3");
    EXPECT_EQ(FormatCell(CellValue::Text("202"), "JAHR"), "202");
    EXPECT_EQ(FormatCell(CellValue::Text(""), "MONAT_SHORT"), "");
}

// A format is used only if its one placeholder fits the kind of the value. In printf "%n" would
// write through a pointer, and "%*d" or a second "%d" would take an argument that was not passed,
// so the plain value is shown instead. Plain reals still get the decimal comma, and dates the form
// day.month.year.
TEST(ReportCellFormat, BadFormatsShowThePlainValue) {
    struct Case {
        CellValue value;
        const char* format;
        const char* text;
    } cases[] = {
        {CellValue::I4(7), "%n", "7"},
        {CellValue::I4(7), "%*d", "7"},
        {CellValue::I4(7), "%d %d", "7"},
        {CellValue::I4(7), "%s%d", "7"}, // a "%s" shows the plain number
        {CellValue::I4(7), "%f", "7"},
        {CellValue::I4(7), "%", "7"},
        {CellValue::I4(7), "kein Format", "7"},
        {CellValue::Int(CellKind::UI2, 7), "%s %n", "7"},
        {CellValue::Text("abc"), "%d", "abc"},
        {CellValue::Text("abc"), "%s %s", "abc"},
        {CellValue::Real(CellKind::R8, 2.5), "%d", "2,5"},
        {CellValue::Real(CellKind::R8, 2.5), "%n", "2,5"},
        {CellValue::Bool(true), "%s", "1"},
        {CellValue::Date(2024, 3, 7), "%Q", "07.03.2024"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatCell(c.value, c.format), c.text) << c.format;
}

TEST(ReportCellFormat, GroupedNumbersBeyondTwentyCharactersStayUngrouped) {
    // Fifteen digits and four dots make 19 characters and fit; sixteen digits need five dots, 21
    // characters, and are refused.
    EXPECT_EQ(GroupNumber("123456789012345", 0), "123.456.789.012.345"); // 19 characters
    EXPECT_EQ(GroupNumber("1234567890123456", 0), std::nullopt);
    // 1e15 has sixteen digits, so grouping is refused and the value appears with a decimal point
    // and six decimals; the ",2" has no effect.
    EXPECT_EQ(FormatCell(CellValue::Real(CellKind::R8, 1e15), "%f,2"), "1000000000000000.000000");
    // Rounding carries over into a new digit before the comma.
    EXPECT_EQ(GroupNumber("9.995", 2), "10,00");
    // A value that rounds to zero loses its minus sign.
    EXPECT_EQ(GroupNumber("-0.001", 1), "0,0");
    EXPECT_EQ(GroupNumber("12a", 0), std::nullopt);
}

namespace {

ReportRow Row(std::initializer_list<CellValue> values) {
    ReportRow r;
    for (const CellValue& v : values) r.push_back(ReportCell{v});
    return r;
}

// Takes the rows by value, so the sort leaves the caller's order as it was. Each row needs a first
// cell with text, since that names it in the result.
std::vector<std::string> SortedNames(std::vector<ReportRow> rows, int column, bool descending) {
    // The stable sort keeps rows that compare as equal in their input order, which makes the
    // expected lists definite.
    std::stable_sort(rows.begin(), rows.end(), [&](const ReportRow& a, const ReportRow& b) {
        // A row goes first only if the comparison is below zero; counting equal rows as well would
        // break the strict order the sort requires.
        return CompareRows(a, b, column, descending, nullptr) < 0;
    });
    std::vector<std::string> names;
    for (const ReportRow& r : rows) names.push_back(r.front().value.text);
    return names;
}

} // namespace

TEST(ReportRowOrder, NullsFirstAscendingLastDescendingTotalsAlwaysLast) {
    const std::vector<ReportRow> rows = {
        Row({CellValue::Text("#Summe#"), CellValue::I4(100)}), Row({CellValue::Text("b"), CellValue::I4(20)}),
        Row({CellValue::Text("n"), CellValue::Null()}),        Row({CellValue::Text("a"), CellValue::I4(3)}),
        Row({CellValue::Text("#p.jahr#"), CellValue::Null()}), Row({CellValue::Text("c"), CellValue::I4(-1)}),
    };
    // Column 1 holds null, -1, 3 and 20 for n, c, a and b. The totals come after them whatever
    // their value: 100 would be last anyway, but the null in "#p.jahr#" would otherwise be first.
    EXPECT_EQ(SortedNames(rows, 1, false), (std::vector<std::string>{"n", "c", "a", "b", "#Summe#", "#p.jahr#"}));
    // Descending reverses the ordinary rows, so the null moves behind them, but the two totals
    // keep both their place and their order.
    EXPECT_EQ(SortedNames(rows, 1, true), (std::vector<std::string>{"b", "a", "c", "n", "#Summe#", "#p.jahr#"}));
}

TEST(ReportRowOrder, KindsAgainstEachOther) {
    struct Case {
        CellValue a, b;
        int result;
    } cases[] = {
        {CellValue::I4(2), CellValue::Real(CellKind::R8, 2.5), -1},
        {CellValue::Int(CellKind::UI4, 4000000000), CellValue::I4(-5), 1},
        {CellValue::Date(2024, 1, 1), CellValue::Date(2023, 12, 31), 1},
        {CellValue::Real(CellKind::R8, 3), CellValue::Text("1"), -1}, // a number before a text
        {CellValue::Text("x"), CellValue::I4(9), 1},
        {CellValue::Bool(true), CellValue::Bool(false), -1}, // true is -1 as a variant
        {CellValue::Null(), CellValue{}, -1},
        {CellValue{}, CellValue::I4(0), -1},
        {CellValue::Null(), CellValue::Null(), 0},
    };
    // Numbers of different kinds compare by value: 4000000000 unsigned is greater than -5. A null
    // comes before an unknown kind, and an unknown kind before a number.
    for (const Case& c : cases) EXPECT_EQ(CompareValues(c.a, c.b, nullptr), c.result);
}

// A total row is known by a first cell whose text stands between two # signs. "#Summe#" and
// "#GESAMT#" have labels of their own, the others keep the inner text and get a colon. Text
// without the signs, or a number, gives no label.
TEST(ReportRowOrder, TotalRowLabels) {
    EXPECT_EQ(TotalRowLabel(Row({CellValue::Text("#Summe#")})), "Summe:");
    EXPECT_EQ(TotalRowLabel(Row({CellValue::Text("#GESAMT#")})), "Summe Gesamt:");
    EXPECT_EQ(TotalRowLabel(Row({CellValue::Text("#p.Monat#")})), "p.Monat:");
    EXPECT_EQ(TotalRowLabel(Row({CellValue::Text("#p.Jahr#")})), "p.Jahr:");
    EXPECT_EQ(TotalRowLabel(Row({CellValue::Text("Summe")})), std::nullopt);
    EXPECT_EQ(TotalRowLabel(Row({CellValue::I4(1)})), std::nullopt);
}
