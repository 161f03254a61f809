// The report list: header clicks sort rows with their colours, icons and
// data while the selection stays at its rows; cells end in "..." when cut.
#include "direct_test_util.h"
#include "krax_direct/ui/sortlistctrl.h"

#include <QHeaderView>
#include <QDateTime>
#include <QLocale>

namespace {

using namespace krax::direct;
using namespace directtest;

// Each test builds its own list through this helper, fills it with AddRow, acts on it by mouse or
// by method, and reads the result back through Column or the list's getters. The rows' data
// numbers, images and colours serve as markers that show whether a whole row moved or just its
// text. The three columns of 120 fill 360 of the 400 pixels, so the header sections and the
// painted cells lie within the window.
struct List {
    List() {
        list.resize(400, 200);
        for (const char* h : {"Name", "Wert", "Datum"}) list.AddColumn(h, CSortListCtrl::Left, 120);
    }
    QStringList Column(int c) const {
        QStringList t;
        for (int r = 0; r < list.GetItemCount(); ++r) t << list.GetItemText(r, c);
        return t;
    }
    void ClickHeader(int column) {
        QHeaderView* h = list.header();
        // The header is a scroll area, so the click has to go to its viewport. Qt takes a press
        // close to a section border as the start of a resize, so the point lies a few pixels
        // inside the section.
        QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(h->sectionViewportPosition(column) + 5, h->height() / 2));
    }
    // Declared before the list because members are built in this order and Qt needs the
    // application to exist before a widget is made.
    QApplication* app = TestApp();
    CSortListCtrl list;
};

TEST(SortListCtrl, HeaderClickSortsAscendingEachTimeAndRowsMoveWhole) {
    List l;
    l.list.AddRow({"b", "10", "24.12.03"}, 11, 7);
    l.list.AddRow({"A", "9", "kein Datum"}, 12, -1);
    l.list.AddRow({"c", "-1", "01.01.03 10:00"}, 13, 8);
    l.list.SetRowTextColour(1, win::RGB(255, 0, 0));
    l.list.SetRowBackColour(2, win::RGB(0, 0, 255));
    l.list.SelectRow(0);
    l.list.show();

    l.ClickHeader(0);
    EXPECT_EQ(l.Column(0), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(l.Column(1), (QStringList{"9", "10", "-1"}));
    EXPECT_EQ(l.list.GetItemData(0), 12u);
    // The images passed as 7 and 8 read back as 0 and 1, while -1 stays -1: RowImage does not
    // return the number given to AddRow.
    EXPECT_EQ(l.list.RowImage(0), -1);
    EXPECT_EQ(l.list.RowImage(1), 0);
    EXPECT_EQ(l.list.RowImage(2), 1);
    // The selection stays on row 0; the colours moved with their rows.
    std::vector<unsigned> selected;
    l.list.GetSelectedIndices(selected);
    EXPECT_EQ(selected, std::vector<unsigned>{0});
    l.list.DeselectAll();
    QImage image(l.list.viewport()->size(), QImage::Format_RGB32);
    l.list.viewport()->render(&image);
    const int row2y = l.list.visualItemRect(l.list.topLevelItem(2)).center().y();
    // With columns 120 wide, x = 300 falls in the third one (240 to 359), so the fill must reach
    // past the first cell.
    EXPECT_EQ(QColor(image.pixel(300, row2y)), QColor(0, 0, 255));

    // A second click on the same header: ascending again.
    l.ClickHeader(0);
    EXPECT_EQ(l.Column(0), (QStringList{"A", "b", "c"}));
    // Numbers by value.
    l.ClickHeader(1);
    // Compared as text, "10" would come before "9".
    EXPECT_EQ(l.Column(1), (QStringList{"-1", "9", "10"}));
    // Dates of the pinned locale; the non-date counts as 30.12.1899.
    l.ClickHeader(2);
    // As text, "kein Datum" would come last; as day 0 it comes before both dates.
    EXPECT_EQ(l.Column(2), (QStringList{"kein Datum", "01.01.03 10:00", "24.12.03"}));
    // Not while sorting is off.
    l.list.DisableSort();
    l.ClickHeader(0);
    // This is the order the date sort left: A without a date, c in January, b in December. A sort
    // by name would have given A, b, c.
    EXPECT_EQ(l.Column(0), (QStringList{"A", "c", "b"}));
}

TEST(SortListCtrl, WaitCursorWhileItLivesAndTheMouseCapturedForItsWindow) {
    List l;
    l.list.show();
    {
        // The inner block sets the lifetime: cursor and mouse capture must both be released by the
        // destructor at its end.
        CSortWaitCursor wait(&l.list);
        ASSERT_TRUE(QApplication::overrideCursor());
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        EXPECT_EQ(QWidget::mouseGrabber(), &l.list);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST(SortListCtrl, LocaleDatesAndColumnWidths) {
    TestApp();
    // The date strings below are German, so under another locale the remaining checks would mean
    // nothing; the test stops here instead.
    ASSERT_EQ(QLocale::system().name(), "de_DE");
    EXPECT_TRUE(ParseLocaleDate("24.12.03"));
    EXPECT_TRUE(ParseLocaleDate("24.12.03 13:45"));
    EXPECT_TRUE(ParseLocaleDate("13:45"));
    // The value counts days: neighbouring dates differ by 1.0 and noon adds 0.5.
    EXPECT_DOUBLE_EQ(*ParseLocaleDate("25.12.03") - *ParseLocaleDate("24.12.03"), 1.0);
    EXPECT_DOUBLE_EQ(*ParseLocaleDate("24.12.03 12:00") - *ParseLocaleDate("24.12.03"), 0.5);
    EXPECT_FALSE(ParseLocaleDate("2003"));
    // The same answers as the locale's own parser.
    const QLocale de = QLocale::system();
    const QString shortDate = de.dateFormat(QLocale::ShortFormat);
    const QString withTime = shortDate + " " + de.timeFormat(QLocale::ShortFormat);
    // The samples mix valid texts with an impossible day (31.02.), an impossible hour (25:00), a
    // one-digit hour and a trailing letter. Qt's parser decides which of them count as valid, so
    // no expected answers are listed here.
    for (const char* t : {"24.12.03", "1.2.03", "01.02.03", "31.02.03", "24.12.2003", "24.12.03 13:45",
                          "24.12.03 25:00", "24.12.03 9:05", "24.12.03x"}) {
        SCOPED_TRACE(t);
        QDateTime dt = de.toDateTime(t, shortDate);
        if (!dt.isValid()) dt = de.toDateTime(t, withTime);
        const auto mine = ParseLocaleDate(t);
        if (!dt.isValid()) {
            // Only the long formats may still read it.
            EXPECT_EQ(mine.has_value(), de.toDateTime(t, de.dateFormat(QLocale::LongFormat)).isValid());
            continue;
        }
        ASSERT_TRUE(mine);
        // Whole days since 30.12.1899 plus the part of the day gone by: 13:45 is 49500000 ms,
        // which adds about 0.573.
        EXPECT_DOUBLE_EQ(*mine, QDate(1899, 12, 30).daysTo(dt.date()) + dt.time().msecsSinceStartOfDay() / 86400000.0);
    }
    EXPECT_FALSE(ParseLocaleDate("abc"));

    List l;
    for (int i = 3; i < 8; ++i) l.list.AddColumn(QString::number(i), CSortListCtrl::Centre, 100);
    l.list.resize(320, 100);
    // The numbers are shares, one for each of the eight columns. They add up to 15; a share of 5
    // gives 100 and a share of 2 gives 40, so one share is 20 pixels and the columns take 300 of
    // the 320.
    ASSERT_TRUE(l.list.SetColumnWidths({5, 1, 1, 1, 2, 2, 2, 1}));
    EXPECT_EQ(l.list.columnWidth(0), 100);
    EXPECT_EQ(l.list.columnWidth(4), 40);
    // Shares that add up to zero and a list of the wrong length are refused, and the widths set
    // before stay.
    EXPECT_FALSE(l.list.SetColumnWidths({0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(l.list.SetColumnWidths({1, 1}));
    EXPECT_EQ(l.list.columnWidth(0), 100);
}

TEST(SortListCtrl, CutCellsEndInAnEllipsisInsideTheirColumn) {
    List l;
    l.list.AddRow({"Ein sehr langer Name einer Definition", "", "1"}, -1);
    l.list.setColumnWidth(0, 80);
    l.list.show();
    const QString shown = l.list.ShownCellText(0, 0);
    EXPECT_TRUE(shown.endsWith("...")) << shown.toStdString();
    // The cell is measured with a space on each side of its text, so the shortened text and both
    // spaces must fit into the 80 pixels.
    EXPECT_LE(QFontMetrics(l.list.font()).horizontalAdvance(" " + shown + " "), 80);
    EXPECT_EQ(l.list.ShownCellText(0, 2), "1");
    // No text is drawn right of the first column's edge.
    l.list.DeselectAll();
    QImage image(l.list.viewport()->size(), QImage::Format_RGB32);
    l.list.viewport()->render(&image);
    const QRect row = l.list.visualItemRect(l.list.topLevelItem(0));
    const QColor back = win::ToQColor(win::GetSysColor(win::COLOR_WINDOW));
    // These 40 pixels belong to the second column, whose cell is empty, so any other colour would
    // be text running over from the first. The selection was cleared above because its highlight
    // would change the background too.
    for (int x = 80; x < 80 + 120 / 3; ++x)
        for (int y = row.top(); y <= row.bottom(); ++y) ASSERT_EQ(QColor(image.pixel(x, y)), back) << x << "," << y;
}

TEST(SortListCtrl, FindNextDeleteAndSelection) {
    List l;
    for (const char* n : {"alpha", "beta", "Motor", "gamma"}) l.list.AddRow({n, "x", ""}, 0, -1);
    EXPECT_EQ(l.list.FindNext("MOT"), 2);
    // Row 2 is selected by now, so the search passes over "alpha" and "beta" and finds "gamma".
    // The earlier hit stays selected, which is why two rows are counted and deleted below.
    EXPECT_EQ(l.list.FindNext("a"), 3); // after the first selected row
    std::vector<unsigned> rows;
    EXPECT_EQ(l.list.GetSelectedIndices(rows), 2);
    l.list.DeleteSelected();
    EXPECT_EQ(l.list.GetItemCount(), 2);
    EXPECT_EQ(l.list.GetFirstSelected(), -1);
    EXPECT_EQ(l.list.InsertRow(0, {}, 0, -1), -1);
    EXPECT_EQ(l.list.SetRowTexts(5, {"x"}), -1);
    EXPECT_EQ(l.list.FindAndSelect("BETA"), 1);
}

// Rows that carry objects: the selected rows' objects in row order, the whole
// pointer kept through a sort.
TEST(SortListCtrl, SelectedObjects) {
    List l;
    // The vector starts with a leftover entry to show that the call empties it even when no row is
    // selected.
    std::vector<void*> objects{reinterpret_cast<void*>(1)};
    EXPECT_EQ(l.list.GetSelectedObjects(objects), 0);
    EXPECT_TRUE(objects.empty());
    struct Item {
        QString name;
    } items[] = {{"c"}, {"a"}, {"b"}};
    for (Item& item : items) {
        const int row = l.list.AddRow({item.name, "", ""}, -1);
        l.list.SetItemData(row, reinterpret_cast<quintptr>(&item));
    }
    l.list.SortByColumn(0, true);
    l.list.SelectRow(2);
    l.list.SelectRow(0);
    EXPECT_EQ(l.list.GetSelectedObjects(objects), 2);
    // The sort gives a, b, c, so row 0 holds items[1] and row 2 holds items[0]. Row 2 was selected
    // first, yet the objects come in row order.
    EXPECT_EQ(objects, (std::vector<void*>{&items[1], &items[0]}));
}

} // namespace
