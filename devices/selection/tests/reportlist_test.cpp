#include "selection/ui/reportlist.h"

#include "sel_test_util.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace wrex;
using sel::CellValue;

namespace {

constexpr uint32_t kRed = win::RGB(255, 0, 0);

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
struct AppFirst {
    AppFirst() { TestApp(); }
};

class ReportListTest : public ::testing::Test, private AppFirst {
protected:
    void SetUp() override {
        TestApp();
        list.resize(300, 200);
        list.InsertColumn(0, "Name", 120);
        list.InsertColumn(1, "Wert", 80, true);
        list.AddRow(Row("#Summe#", CellValue::I4(100), kRed));
        list.AddRow(Row("Birne", CellValue::I4(20)));
        list.AddRow(Row("leer", CellValue::Null()));
        list.AddRow(Row("Äpfel", CellValue::I4(3)));
        list.AddRow(Row("Apfel", CellValue::I4(-1)));
        list.AddRow(Row("apfel", CellValue::I4(7)));
        ASSERT_TRUE(ShowActive(&list));
    }
    QStringList Names() const {
        QStringList out;
        for (int i = 0; i < list.GetRowCount(); ++i) out << list.CellText(i, 0);
        return out;
    }
    void ClickHeader(int column) {
        CSortHeaderCtrl* h = list.Header();
        const QPoint at(h->sectionViewportPosition(column) + 10, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    }
    CReportListCtrl list;
};

} // namespace

TEST_F(ReportListTest, HeaderClicksSortAndReverse) {
    ClickHeader(1);
    EXPECT_EQ(Names(), QStringList({"leer", "Apfel", "Äpfel", "apfel", "Birne", "Summe:"}));
    EXPECT_EQ(list.Header()->SortColumn(), 1);
    EXPECT_TRUE(list.Header()->SortAscending());
    ClickHeader(1);
    EXPECT_EQ(Names(), QStringList({"Birne", "apfel", "Äpfel", "Apfel", "leer", "Summe:"}));
    EXPECT_FALSE(list.Header()->SortAscending());
    Screenshot(&list, "report_list_descending");
    // Another column sorts ascending; texts in German order, case counts.
    ClickHeader(0);
    EXPECT_EQ(list.SortColumn(), 0);
    EXPECT_FALSE(list.SortDescending());
    EXPECT_EQ(Names(), QStringList({"apfel", "Apfel", "Äpfel", "Birne", "leer", "Summe:"}));
}

TEST_F(ReportListTest, ANotSortableListIgnoresClicksAndShowsNoArrow) {
    list.SetSortable(false);
    const QStringList before = Names();
    const QImage header = list.Header()->grab().toImage();
    ClickHeader(1);
    ClickHeader(0);
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(list.Header()->SortColumn(), -1);
    EXPECT_EQ(list.Header()->grab().toImage(), header);
    list.SetSortable(true);
    EXPECT_NE(list.Header()->grab().toImage(), header); // now the arrow is drawn
}

TEST_F(ReportListTest, TotalRowsKeepTheirLabelAndColoursWhenSelected) {
    list.setFocus();
    list.SetSelected(0);
    list.SetSelected(1);
    Flush();
    EXPECT_EQ(list.CellText(0, 0), "Summe:");
    const QImage image = list.viewport()->grab().toImage();
    const QRect total = list.visualItemRect(list.topLevelItem(0));
    const QRect other = list.visualItemRect(list.topLevelItem(1));
    const QColor highlight = win::ToQColor(win::GetSysColor(win::COLOR_HIGHLIGHT));
    // Far right of the first cell, away from the text.
    EXPECT_EQ(image.pixelColor(110, total.center().y()), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(110, other.center().y()), highlight);
    Screenshot(&list, "report_list_total_selected");
}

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
