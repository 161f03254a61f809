/*
 * Clicks, paints and reads a report list as a user would see it. The fixture fills a two-column
 * list with six rows and shows it. ClickHeader then sorts it through the real header, and Names
 * reads column 0 back from top to bottom, so sort order is checked as a list of names. Colours and
 * the sort arrow are checked on grabbed images. The sort key test needs no widget: it compares the
 * static key function with the static text comparison.
 */
#include "selection/ui/reportlist.h"

#include "sel_test_util.h"

#include <QImage>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace wrex;
using sel::CellValue;

namespace {

constexpr uint32_t kRed = win::RGB(255, 0, 0);

// The name cell keeps the default format and alignment. Only the name cell takes the background,
// so a coloured row is recognised by its first column.
sel::ReportRow Row(const char* name, CellValue value, uint32_t background = 0xFFFFFF) {
    sel::ReportRow r(2);
    r[0].value = CellValue::Text(name);
    r[0].background = background;
    r[1].value = value;
    r[1].format = "%d";
    r[1].drawFlags = sel::kCellRight;
    return r;
}

// The application object before any widget member.
class ReportListTest : public ::testing::Test, private AppFirst {
protected:
    void SetUp() override {
        TestApp();
        list.resize(300, 200);
        list.InsertColumn(0, "Name", 120);
        list.InsertColumn(1, "Wert", 80, true);
        // The text between the two # signs is shown as "Summe:". The row stays last in either sort
        // direction, although its 100 is the largest number and would come first in a descending
        // sort.
        list.AddRow(Row("#Summe#", CellValue::I4(100), kRed));
        list.AddRow(Row("Birne", CellValue::I4(20)));
        // A null value sorts below every number here, even below the -1 of "Apfel".
        list.AddRow(Row("leer", CellValue::Null()));
        list.AddRow(Row("Äpfel", CellValue::I4(3)));
        list.AddRow(Row("Apfel", CellValue::I4(-1)));
        list.AddRow(Row("apfel", CellValue::I4(7)));
        // A fatal failure in SetUp keeps the test body from running, so no test clicks on a list
        // that is not shown.
        ASSERT_TRUE(ShowActive(&list));
    }
    QStringList Names() const {
        QStringList out;
        for (int i = 0; i < list.GetRowCount(); ++i) out << list.CellText(i, 0);
        return out;
    }
    void ClickHeader(int column) {
        CSortHeaderCtrl* h = list.Header();
        // Ten pixels inside the section keeps the click off its edge, where a header view may take
        // a press as the start of a resize. The position is in viewport coordinates, so the click
        // goes to the viewport and not to the header itself.
        const QPoint at(h->sectionViewportPosition(column) + 10, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    }
    // Base classes are built before members, so AppFirst has made the application by the time this
    // widget is constructed; Qt allows no widget without one.
    CReportListCtrl list;
};

} // namespace

TEST_F(ReportListTest, HeaderClicksSortAndReverse) {
    ClickHeader(1);
    // By value: null, -1, 3, 7, 20, and then the total.
    EXPECT_EQ(Names(), QStringList({"leer", "Apfel", "Äpfel", "apfel", "Birne", "Summe:"}));
    EXPECT_EQ(list.Header()->SortColumn(), 1);
    EXPECT_TRUE(list.Header()->SortAscending());
    ClickHeader(1);
    // Only the five ordinary rows turn round; the total does not move to the top.
    EXPECT_EQ(Names(), QStringList({"Birne", "apfel", "Äpfel", "Apfel", "leer", "Summe:"}));
    EXPECT_FALSE(list.Header()->SortAscending());
    Screenshot(&list, "report_list_descending");
    // Another column sorts ascending; texts in German order, case counts.
    ClickHeader(0);
    // The list was descending on column 1 before this click. A change of column starts ascending
    // again instead of carrying the direction over.
    EXPECT_EQ(list.SortColumn(), 0);
    EXPECT_FALSE(list.SortDescending());
    EXPECT_EQ(Names(), QStringList({"apfel", "Apfel", "Äpfel", "Birne", "leer", "Summe:"}));
}

TEST_F(ReportListTest, ANotSortableListIgnoresClicksAndShowsNoArrow) {
    list.SetSortable(false);
    const QStringList before = Names();
    // Taken before the clicks, so a header that reacts in any visible way differs from it
    // afterwards.
    const QImage header = list.Header()->grab().toImage();
    ClickHeader(1);
    ClickHeader(0);
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(list.Header()->SortColumn(), -1);
    EXPECT_EQ(list.Header()->grab().toImage(), header);
    list.SetSortable(true);
    // No click comes between, so the switch alone must change the picture.
    EXPECT_NE(list.Header()->grab().toImage(), header); // now the arrow is drawn
}

TEST_F(ReportListTest, TotalRowsKeepTheirLabelAndColoursWhenSelected) {
    list.setFocus();
    list.SetSelected(0);
    list.SetSelected(1);
    Flush();
    EXPECT_EQ(list.CellText(0, 0), "Summe:");
    // The viewport is grabbed, not the whole list, so the rectangles from RowRect fit the image
    // without allowing for the header.
    const QImage image = list.viewport()->grab().toImage();
    const QRect total = list.RowRect(0);
    const QRect other = list.RowRect(1);
    const QColor highlight = win::ToQColor(win::GetSysColor(win::COLOR_HIGHLIGHT));
    // Far right of the first cell, away from the text.
    EXPECT_EQ(image.pixelColor(110, total.center().y()), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(110, other.center().y()), highlight);
    Screenshot(&list, "report_list_total_selected");
}

// The format is applied to an integer, so only a conversion that suits one may be used. In printf
// terms %n and %s both expect a pointer; such formats fall back to the bare digits, without the
// thousands point that "%d" gives.
TEST_F(ReportListTest, ABadFormatShowsThePlainValue) {
    sel::ReportRow r = Row("x", CellValue::Int(sel::CellKind::UI2, 12345));
    const int i = list.AddRow(r);
    EXPECT_EQ(list.CellText(i, 1), "12.345");
    r[1].format = "%n";
    list.SetRow(i, r);
    EXPECT_EQ(list.CellText(i, 1), "12345");
    r[1].format = "%s %d";
    list.SetRow(i, r);
    EXPECT_EQ(list.CellText(i, 1), "12345");
}

TEST_F(ReportListTest, SelectionAndFocusStayWithTheirRowsWhenSorted) {
    list.SetMultiSelect(true);
    // Looks the row up anew at each call, so the expected indexes follow every sort. The search
    // minds case and keeps "Apfel" and "apfel" apart.
    auto row = [&](const char* name) { return int(Names().indexOf(name)); };
    list.SetSelected(row("Birne"));
    list.SetSelected(row("leer"));
    list.SetCurrentRow(row("Apfel"));
    // Column 1 ascending, column 1 descending, then column 0 ascending.
    for (int column : {1, 1, 0}) {
        ClickHeader(column);
        // Selected rows come back in ascending order, whichever was selected first. After the
        // first click "leer" is row 0 and "Birne" row 4, giving {0, 4}; after the second they have
        // changed places and the result is the same.
        EXPECT_EQ(list.SelectedRows(),
                  (std::vector<int>{std::min(row("Birne"), row("leer")), std::max(row("Birne"), row("leer"))}));
        EXPECT_EQ(list.CurrentRow(), row("Apfel"));
    }
    // "Birne" is row 3 and "leer" row 4 by now. The deletion moves "leer" up to 3, and its
    // selection has to move with it.
    list.DeleteRow(row("Birne"));
    EXPECT_EQ(list.SelectedRows(), std::vector<int>{row("leer")});
}

// The byte keys of plain ASCII texts order them as the German collation does,
// for every pair of a set of texts that differ in case, punctuation, digits
// and length.
TEST(ReportListSortKey, AsciiKeysOrderTextsAsTheCollation) {
    std::vector<std::string> texts = {"",    "a",    "A",  "b",   "B",  "ab", "aB", "Ab", "AB",     "a b",   "a-b",
                                      "a_b", "a.b",  "a1", "a10", "a2", "A1", "1",  "10", "9",      " ",     "_",
                                      "-",   "#S X", "~",  "Zz",  "zZ", "z",  "{",  "@",  "P99999", "P10000"};
    // The fixed seed gives the same texts in every run, so a failing pair can be reproduced.
    std::mt19937 random(7);
    const std::string alphabet = " !#-._09AZaz~[]@";
    for (int i = 0; i < 200; ++i) {
        std::string t;
        // Lengths run from 0 to 5, so empty and repeated texts can occur; equal texts must have
        // equal keys.
        const int length = int(random() % 6);
        for (int k = 0; k < length; ++k) t += alphabet[random() % alphabet.size()];
        texts.push_back(t);
    }
    std::vector<std::string> keys;
    for (const std::string& t : texts) {
        std::string key;
        ASSERT_TRUE(CReportListCtrl::AsciiSortKey(t, key)) << t;
        keys.push_back(key);
    }
    // A comparison may return any positive or negative number, so only the signs can be matched.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = 0; j < texts.size(); ++j)
            ASSERT_EQ(sign(keys[i].compare(keys[j])), sign(CReportListCtrl::CompareTexts(texts[i], texts[j])))
                << '"' << texts[i] << "\" \"" << texts[j] << '"';
    // Other texts have no such key and leave the key as it was.
    for (const char* other : {"Äpfel", "tab\there", "\x7f"}) {
        std::string key = "x";
        EXPECT_FALSE(CReportListCtrl::AsciiSortKey(other, key)) << other;
        EXPECT_EQ(key, "x");
    }
}

// A width given for a heading that needs more (the font is not the one the
// widths were measured in) gives way to the whole heading; 0 hides the column.
TEST_F(ReportListTest, AColumnIsAtLeastAsWideAsItsHeading) {
    list.InsertColumn(2, "Bit/Länge", 20, true);
    CSortHeaderCtrl* h = list.Header();
    const int need = h->fontMetrics().horizontalAdvance("Bit/Länge");
    EXPECT_GT(h->sectionSize(2), need);
    // Zero is exempt from the minimum that the heading sets, while 10 below is raised to it.
    list.SetColumnWidth(2, 0);
    EXPECT_EQ(h->sectionSize(2), 0);
    list.SetColumnWidth(2, 10);
    EXPECT_GT(h->sectionSize(2), need);
    list.SetColumnWidth(0, 200);
    EXPECT_EQ(h->sectionSize(0), 200);
}

TEST_F(ReportListTest, AZoomAboveOneGivesTheHeaderItsOwnFont) {
    CSortHeaderCtrl* header = list.Header();
    const QFont before = header->font();
    header->SetZoom(1);
    EXPECT_EQ(header->font(), before);
    header->SetZoom(2);
    // pointSizeF returns -1 for a font sized in pixels, so this also shows that the zoomed font is
    // set in points.
    EXPECT_DOUBLE_EQ(header->font().pointSizeF(), 19.0);
    EXPECT_EQ(header->font().styleHint(), QFont::Serif);
    EXPECT_GT(header->CaptionWidth("Wert"), 0);
}
