/*
 * Drives the small selection controls in a real dialog: the two filtering edits, the list box
 * helpers and the wildcard search. The edits are attached to plain template controls and then get
 * key events, so their filters run as they do for a user. The list box test builds on one pair of
 * lists from start to end, and its later checks depend on the selection the earlier steps left
 * behind.
 */
#include "selection/ui/blocks.h"

#include "classlib/ui/winctrls.h"
#include "sel_test_util.h"

#include <QToolTip>
#include <gtest/gtest.h>

using namespace win;
using namespace wrex;

namespace {

// List 106 is sorted and allows extended selection, 107 is sorted with single selection; the
// search behaves differently on the two.
DialogTemplate Edits() {
    DialogTemplate t;
    t.caption = "Bausteine";
    t.cx = 220;
    t.cy = 120;
    t.items = {
        {100, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 10, 120, 12},
        {101, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 30, 120, 12},
        {102, "Static", "", WS_CHILD | WS_VISIBLE, 10, 50, 90, 10},
        {103, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 70, 40, 12},
        {104, "msctls_updown32", "", WS_CHILD | WS_VISIBLE, 50, 70, 10, 12},
        {105, "msctls_updown32", "", WS_CHILD | WS_VISIBLE, 70, 70, 10, 12},
        {106, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LBS_SORT | LBS_EXTENDEDSEL, 130, 10, 80, 60},
        {107, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LBS_SORT, 130, 75, 80, 40},
    };
    return t;
}

} // namespace

TEST(SelectionBlocksTest, SondertelegrammEditByTypedKeys) {
    TestApp();
    const DialogTemplate t = Edits();
    WinDialog dlg(&t);
    dlg.Create();
    auto* edit = new CSondertelegrammEdit();
    ASSERT_TRUE(edit->SubclassDlgItem(100, &dlg, 0));
    // The window has to be active before the edit can take the focus and the typed keys.
    ASSERT_TRUE(ShowActive(&dlg));
    edit->setFocus();
    Type(edit, "1"); // a leading digit: nothing, and a word why
    EXPECT_EQ(edit->GetText(), "");
    EXPECT_TRUE(QToolTip::isVisible());
    QToolTip::hideText();
    // Qt hides a tool tip with a delay. Without the wait, the old tip could still be up when the
    // test checks that "ab" brings none.
    ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
    Type(edit, "ab");
    EXPECT_FALSE(QToolTip::isVisible()); // taken as typed: no word
    Type(edit, QString::fromUtf8(" cä-1"));
    EXPECT_EQ(edit->GetText(), "AB_C_1"); // blank and "-" give "_", the umlaut nothing
    EXPECT_TRUE(QToolTip::isVisible());
    // The umlaut refused above raises the tip, and its text must name the limit of 17 characters.
    EXPECT_NE(QToolTip::text().indexOf(QString::fromUtf8("höchstens 17 Zeichen")), -1)
        << QToolTip::text().toStdString();
    QToolTip::hideText();
    Type(edit, "defghijklmnop"); // 19 characters offered, 17 fit
    EXPECT_EQ(edit->GetText(), "AB_C_1DEFGHIJKLMN");
    Type(edit, "Q");
    EXPECT_EQ(edit->GetText().size(), 17);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->GetText(), "AB_C_1DEFGHIJKLM");
    // Deleting the leading letters would leave a leading digit: refused.
    edit->setText("A1");
    // The cursor stands behind the "A", so Backspace would leave just "1".
    edit->setCursorPosition(1);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->GetText(), "A1");
}

TEST(SelectionBlocksTest, KommentarEditDropsEqualsAndBar) {
    TestApp();
    const DialogTemplate t = Edits();
    WinDialog dlg(&t);
    dlg.Create();
    auto* edit = new CKommentarEdit();
    ASSERT_TRUE(edit->SubclassDlgItem(101, &dlg));
    ASSERT_TRUE(ShowActive(&dlg));
    edit->setFocus();
    // The round brackets go as well, the blank stays.
    Type(edit, QString::fromUtf8("a=b|c (ä)"));
    EXPECT_EQ(edit->GetText(), QString::fromUtf8("abc ä"));
}

TEST(SelectionBlocksTest, ListBoxKitAndWildcardSearch) {
    TestApp();
    const DialogTemplate t = Edits();
    WinDialog dlg(&t);
    dlg.Create();
    WinListBox* multi = ListBoxOf(&dlg, 106);
    WinListBox* single = ListBoxOf(&dlg, 107);
    ASSERT_TRUE(multi && single);
    const char* words[] = {"Byte",       "Byte pos.",  "Bit",        "Datum", "Wort", "Wort pos.",
                           "Doppelwort", "Doppelw.p.", "Gleitkomma", "Text",  "Zeit"};
    quintptr data = 1;
    // The data counts up in the order of adding, while the list sorts itself, so the checks below
    // prove that the data moves with its text.
    for (const char* w : words) multi->SetItemData(multi->AddString(w), data++);
    QStringList order;
    for (int i = 0; i < multi->count(); ++i) order << multi->GetText(i);
    // The point sorts before letters, which puts "Doppelw.p." ahead of "Doppelwort".
    EXPECT_EQ(order.join(","), "Bit,Byte,Byte pos.,Datum,Doppelw.p.,Doppelwort,Gleitkomma,Text,Wort,Wort pos.,Zeit");
    EXPECT_EQ(multi->GetItemData(0), 3u); // Bit was added third
    EXPECT_EQ(multi->GetItemData(4), 8u);
    // No selection: entry 0's data.
    EXPECT_EQ(ListBox_GetFirstSelectedData(multi), 3u);
    // Prefix search from an index, wrapping around.
    EXPECT_EQ(multi->FindString(-1, "by"), 1);
    // The search starts behind the given index: from 1 it finds entry 2, and from 2 it wraps round
    // to entry 1.
    EXPECT_EQ(multi->FindString(1, "BY"), 2);
    EXPECT_EQ(multi->FindString(2, "by"), 1);
    EXPECT_EQ(multi->FindString(-1, "q"), LB_ERR);

    // Extended selection by Ctrl and Shift clicks.
    ASSERT_TRUE(ShowActive(&dlg));
    // Sends the click to the viewport, since the rows' rectangles are in its coordinates.
    auto click = [&](int row, Qt::KeyboardModifiers mods) {
        const QRect r = multi->visualItemRect(multi->item(row));
        QTest::mouseClick(multi->viewport(), Qt::LeftButton, mods, r.center());
    };
    multi->scrollToItem(multi->item(0));
    click(0, {});
    // Shift extends from the row clicked before, giving 0 to 3; the Ctrl click that follows takes
    // row 1 out again.
    click(3, Qt::ShiftModifier);
    EXPECT_EQ(multi->GetSelItems(), (std::vector<int>{0, 1, 2, 3}));
    click(1, Qt::ControlModifier);
    EXPECT_EQ(multi->GetSelItems(), (std::vector<int>{0, 2, 3}));
    click(0, Qt::ControlModifier);
    EXPECT_EQ(ListBox_GetFirstSelectedData(multi), 2u); // entry 2 (Byte pos.)
    click(6, {});
    EXPECT_EQ(multi->GetSelItems(), (std::vector<int>{6}));

    // Sorted, the list reads Antrieb, modul maxi, modul maxi 2, Modul mini. "M*X?" fits the two
    // middle ones, so three searches give the first, the second and the first again.
    for (const char* w : {"modul maxi", "Antrieb", "Modul mini", "modul maxi 2"}) single->AddString(w);
    CTWilcardSearch search;
    // The pattern needs a w, later an s and one more character. "Wort" has no s, so only "Wort
    // pos." fits.
    EXPECT_TRUE(search.SearchMultiSelectListBox("W*s?", multi)); // Wort pos.
    EXPECT_EQ(multi->GetSelItems(), (std::vector<int>{9}));
    EXPECT_FALSE(search.SearchMultiSelectListBox("nix", multi));
    // A search without a match also clears the selection that the last one made.
    EXPECT_TRUE(multi->GetSelItems().empty());
    // Single selection: the next match after the current entry, wrapping around.
    EXPECT_TRUE(search.SearchMultiSelectListBox("M*X?", single));
    EXPECT_EQ(single->GetText(single->GetCurSel()), "modul maxi");
    EXPECT_TRUE(search.SearchMultiSelectListBox("M*X?", single));
    EXPECT_EQ(single->GetText(single->GetCurSel()), "modul maxi 2");
    EXPECT_TRUE(search.SearchMultiSelectListBox("M*X?", single));
    EXPECT_EQ(single->GetText(single->GetCurSel()), "modul maxi");
    EXPECT_FALSE(search.SearchMultiSelectListBox("zzz", single));
    // A missing list counts as no match.
    EXPECT_FALSE(search.SearchMultiSelectListBox("x", nullptr));

    ListBox_FitHorizontalExtent(&dlg, 107);
    // The scroll width is that of the longest entry plus 4 pixels.
    EXPECT_EQ(single->GetHorizontalExtent(), QFontMetrics(single->font()).horizontalAdvance("modul maxi 2") + 4);
    Screenshot(&dlg, "selection_blocks");
}
