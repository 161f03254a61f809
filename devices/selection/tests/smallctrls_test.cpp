/*
 * Exercises number edits, a combo box carrying item data and a folder dialog through the toolkit's
 * dialog classes. The control tests follow one path: build a template, create the dialog, attach
 * the control under test to an item with SubclassDlgItem, then act on it and read its state back.
 * Attaching comes after Create because the item has to exist by then, and tests that type show the
 * dialog and focus the edit first. Colour is judged on rendered pixels, and the modal folder
 * dialog is closed by a timer queued beforehand.
 */
#include "selection/ui/smallctrls.h"

#include "classlib/ui/winctrls.h"
#include "platform/msgbox.h"
#include "sel_test_util.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace win;
using namespace wrex;

namespace {

// The order of the items matters: UDS_AUTOBUDDY ties the up-down to the control just before it, so
// the edit with the given id gets it and the edit at id + 2 stays without one. With id 100 the
// three items are 100, 101 and 102.
DialogTemplate EditWithUpDown(int id) {
    DialogTemplate t;
    t.caption = "Kleine Steuerelemente";
    t.cx = 160;
    t.cy = 60;
    t.items = {
        {id, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 10, 60, 12},
        {id + 1, "msctls_updown32", "", WS_CHILD | WS_VISIBLE | UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT, 70,
         10, 10, 12},
        {id + 2, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 30, 60, 12},
    };
    return t;
}

} // namespace

// A key is judged by the number it would produce, and a refused key leaves the text as it was. The
// limits are 2047 for 11 bits, 536870911 for 29 and 4294967295 for 32. "2048" therefore stops at
// "204", because the 8 would make 2048.
TEST(C32BitEditTest, TypedKeysAgainstTheMaximum) {
    TestApp();
    struct Case {
        const char* name;
        int bits;
        int id; // 100 has an up-down control after it, 102 none
        const char* keys;
        const char* text;
    } cases[] = {
        {"11-bit: 8 after 204 is undone", 11, 100, "2048", "204"},
        {"11-bit: 2047 accepted", 11, 100, "2047", "2047"},
        {"letters and punctuation dropped", 11, 100, "1a,b-2", "12"},
        {"32-bit: 4294967295 accepted", 32, 102, "4294967295", "4294967295"},
        {"32-bit: a last digit making 4294967296 refused", 32, 102, "4294967296", "429496729"},
        {"32-bit: an eleventh digit refused", 32, 102, "12345678901", "1234567890"},
        {"29-bit: 536870912 refused at its last digit", 29, 102, "536870912", "53687091"},
    };
    const DialogTemplate t = EditWithUpDown(100);
    for (const Case& c : cases) {
        // A new dialog for each case keeps the text and maximum of one case out of the next.
        WinDialog dlg(&t);
        dlg.Create();
        auto* edit = new C32BitEdit();
        ASSERT_TRUE(edit->SubclassDlgItem(UINT(c.id), &dlg));
        if (c.bits == 11) edit->SetMaximum11Bit();
        else if (c.bits == 29) edit->SetMaximum29Bit();
        else edit->SetMaximum32Bit();
        ASSERT_TRUE(ShowActive(&dlg));
        edit->setFocus();
        Type(edit, c.keys);
        EXPECT_EQ(edit->text().toStdString(), c.text) << c.name;
    }
}

TEST(C32BitEditTest, ValueReadAndShownSelected) {
    TestApp();
    const DialogTemplate t = EditWithUpDown(100);
    WinDialog dlg(&t);
    dlg.Create();
    auto* edit = new C32BitEdit();
    ASSERT_TRUE(edit->SubclassDlgItem(100, &dlg));
    EXPECT_EQ(edit->GetValue(), 0u); // empty text
    // The largest 32-bit value would turn negative in a signed int, so it shows that the whole
    // unsigned range survives the way to text and back.
    EXPECT_TRUE(edit->SetValue(4294967295u));
    EXPECT_EQ(edit->text(), "4294967295");
    EXPECT_EQ(edit->selectedText(), "4294967295");
    EXPECT_EQ(edit->GetValue(), 4294967295u);
    Screenshot(&dlg, "c32bitedit");
}

TEST(C32BitEditTest, UpDownTakesTheElevenBitRangeAndFollowsTyping) {
    TestApp();
    const DialogTemplate t = EditWithUpDown(100);
    WinDialog dlg(&t);
    dlg.Create();
    auto* edit = new C32BitEdit();
    ASSERT_TRUE(edit->SubclassDlgItem(100, &dlg));
    edit->SetMaximum11Bit();
    auto* ud = dynamic_cast<WinUpDown*>(dlg.GetDlgItem(101));
    ASSERT_TRUE(ud);
    // Both start at -1, so a GetRange that wrote nothing would fail the checks below.
    int lo = -1, hi = -1;
    ud->GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 2047);
    ASSERT_TRUE(ShowActive(&dlg));
    edit->setFocus();
    Type(edit, "1234");
    // Only the low 16 bits are compared, so whatever GetPos may carry above them does not affect
    // the result.
    EXPECT_EQ(int(ud->GetPos() & 0xFFFF), 1234);
}

TEST(CNumEditTest, PositionsSaturateAt32767) {
    TestApp();
    const DialogTemplate t = EditWithUpDown(200);
    WinDialog dlg(&t);
    dlg.Create();
    auto* edit = new CNumEdit();
    ASSERT_TRUE(edit->SubclassDlgItem(200, &dlg));
    int lo, hi;
    edit->GetRange(lo, hi);
    // The upper limit in force before any SetRange call.
    EXPECT_EQ(hi, 999);
    edit->SetRange(0, 32767);
    // 40000 lies above the new upper limit and is cut to it, not refused.
    edit->SetPos(40000);
    EXPECT_EQ(edit->GetPos(), 32767);
    // A typed number far beyond 32 bits saturates; it never wraps to a small value.
    ASSERT_TRUE(ShowActive(&dlg));
    // Typing adds to the text already there, so the edit has to be emptied first.
    edit->setText("");
    edit->setFocus();
    // This is 2 to the power of 32, which would become 0 if cut to 32 bits, so a result of 32767
    // tells saturation from wrapping.
    Type(edit, "4294967296");
    EXPECT_EQ(edit->GetPos(), 32767);
    edit->setText("");
    Type(edit, "1x2");
    EXPECT_EQ(edit->text(), "12");
    EXPECT_EQ(edit->GetPos(), 12);
}

namespace {

// Pixels of a widget whose colour is close to pure red.
int RedPixels(QWidget* w) {
    const QImage img = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Limits instead of an exact colour also count smoothed glyph edges: (200, 40, 40)
            // counts, the paler (255, 120, 120) does not.
            if (c.red() > 180 && c.green() < 80 && c.blue() < 80) ++n;
        }
    return n;
}

} // namespace

TEST(CColorNumEditTest, RedBelowFiftyOnTheRenderedPixels) {
    TestApp();
    const DialogTemplate t = EditWithUpDown(200);
    WinDialog dlg(&t);
    dlg.Create();
    auto* edit = new CColorNumEdit();
    ASSERT_TRUE(edit->SubclassDlgItem(200, &dlg));
    ASSERT_TRUE(ShowActive(&dlg));
    edit->setFocus();
    Type(edit, "49");
    EXPECT_EQ(edit->GetPos(), 49);
    Flush();
    // How many pixels the digits cover depends on font and rendering, so the test asks for a lower
    // bound and not an exact count.
    EXPECT_GT(RedPixels(edit), 5);
    Screenshot(&dlg, "ccolornumedit_49");
    // Two Backspaces remove "49", so the same control has to go from red back to its normal
    // colour.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Backspace);
    Type(edit, "50");
    EXPECT_EQ(edit->GetPos(), 50);
    Flush();
    // 50 is the first value that is not red, hence exactly zero.
    EXPECT_EQ(RedPixels(edit), 0);
    Screenshot(&dlg, "ccolornumedit_50");
}

namespace {

// One DoDataExchange serves both directions: UpdateData(FALSE) carries the two fields into the
// combo boxes, and UpdateData(TRUE) carries the selected items' data back into the fields.
class ComboDialog : public WinDialog {
public:
    explicit ComboDialog(const DialogTemplate* t) : WinDialog(t) {}
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_CBItemDataString(pDX, 300, text);
        DDX_CBItemData(pDX, 301, number);
    }
    QString text;
    DWORD number = 0;
};

// Only combo box 300 has CBS_SORT, so its rows can move as items are added.
DialogTemplate Combos() {
    DialogTemplate t;
    t.items = {
        {300, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_SORT, 10, 10, 80, 60},
        {301, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 30, 80, 60},
    };
    return t;
}

} // namespace

TEST(CItemDataComboBoxTest, ItemDataSurvivesSortingAndDataExchange) {
    TestApp();
    const DialogTemplate t = Combos();
    ComboDialog dlg(&t);
    dlg.Create();
    auto* texts = new CItemDataComboBox();
    auto* numbers = new CItemDataComboBox();
    ASSERT_TRUE(texts->SubclassDlgItem(300, &dlg));
    ASSERT_TRUE(numbers->SubclassDlgItem(301, &dlg));
    // AddItem returns the row the item got. "zwei" starts at 0, "Eins" is put before it at 0, and
    // "fünf" lands between them at 1.
    EXPECT_EQ(texts->AddItem("zwei", QStringLiteral("b")), 0);
    EXPECT_EQ(texts->AddItem("Eins", QStringLiteral("a")), 0); // sorted without regard to case
    EXPECT_EQ(texts->AddItem("fünf", QStringLiteral("c")), 1);
    numbers->AddItem("500 kBit/s", 500);
    numbers->AddItem("125 kBit/s", 125);

    // "c" was added last but sits in row 1, so finding it there shows that the data moved along
    // with its text.
    dlg.text = "c";
    dlg.number = 125;
    ASSERT_TRUE(dlg.UpdateData(FALSE));
    QString shown, data;
    EXPECT_EQ(texts->GetSelection(shown, data), 1);
    EXPECT_EQ(shown, QString::fromUtf8("fünf"));
    EXPECT_EQ(data, "c");
    EXPECT_EQ(numbers->currentText(), "125 kBit/s");

    // A value no item carries leaves no selection; saving then gives "" and
    // leaves the number as it was.
    dlg.text = "x";
    dlg.number = 7;
    ASSERT_TRUE(dlg.UpdateData(FALSE));
    EXPECT_EQ(texts->currentIndex(), -1);
    EXPECT_EQ(numbers->currentIndex(), -1);
    // A marker that saving has to overwrite: with no selection the text becomes "", while the
    // number keeps its 7.
    dlg.text = "unchanged?";
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.text, "");
    EXPECT_EQ(dlg.number, 7u);
    DWORD n = 0;
    EXPECT_EQ(numbers->GetSelection(shown, n), CItemDataComboBox::CB_ERR);
}

TEST(CFolderDialogTest, StartsFromTheFirst259CharactersAndCancelKeepsTheText) {
    TestApp();
    // One slash and 299 letters make 300 characters, 41 more than the dialog takes as its start
    // folder.
    QString folder = "/" + QString(299, QChar('a'));
    const QString before = folder;
    CFolderDialog dlg;
    EXPECT_EQ(dlg.Title(), QString::fromUtf8("Ordner wählen"));
    QString seenTitle;
    // DoModal does not return until the dialog closes, so the timer is queued before it and fires
    // inside its event loop. Rejecting the dialog there is what yields IDCANCEL.
    QTimer::singleShot(0, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            seenTitle = d->windowTitle();
            Screenshot(d, "cfolderdialog");
            d->reject();
        }
    });
    EXPECT_EQ(dlg.DoModal(folder), IDCANCEL);
    EXPECT_EQ(folder, before);
    EXPECT_EQ(dlg.StartFolder(), before.left(259));
    EXPECT_EQ(seenTitle, dlg.Title());
}

TEST(CFolderDialogTest, CutKeepsWholeCharacters) {
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // two UTF-16 units
    // 258 letters and the two-unit clef make 260 units. A cut at 259 would split the clef, so it
    // is dropped whole and 258 remain. With 257 letters the total is exactly 259 and nothing is
    // cut.
    EXPECT_EQ(CFolderDialog::CutWhole(QString(258, 'x') + clef, 259), QString(258, 'x'));
    EXPECT_EQ(CFolderDialog::CutWhole(QString(257, 'x') + clef, 259), QString(257, 'x') + clef);
    EXPECT_EQ(CFolderDialog::CutWhole("short", 259), "short");
}
