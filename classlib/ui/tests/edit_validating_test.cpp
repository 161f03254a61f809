// The validating house edit, its decimal and whole-number forms and their
// spin partner, driven with real key events.
#include "classlib/ui/ddx.h"
#include "classlib/ui/tedit.h"
#include "classlib/ui/winctrls.h"
#include "platform/msgbox.h"
#include "ui_test_util.h"

#include <QClipboard>
#include <QMenu>

#include <gtest/gtest.h>

using namespace win;

namespace {

// Tests choose an id here by its properties: 100 is a plain writable edit with no up-down after
// it, 101 is the same with ES_READONLY, and 102 is followed directly by the up-down 103.
// UDS_AUTOBUDDY takes the control before it as buddy, so an item put between 102 and 103 would
// break the tests that expect 103 as the spin partner of 102.
DialogTemplate EditsTemplate() {
    DialogTemplate t;
    t.caption = "Eingaben";
    t.cx = 200;
    t.cy = 90;
    t.items = {
        {100, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 10, 60, 12},
        {101, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_READONLY, 10, 30, 60, 12},
        {102, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 50, 60, 12},
        {103, "msctls_updown32", "", WS_CHILD | WS_VISIBLE | UDS_AUTOBUDDY | UDS_ALIGNRIGHT, 70, 50, 10, 12},
        {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 120, 10, 50, 14},
    };
    return t;
}

// Passes the exchange on to one edit, so that UpdateData(TRUE) runs that edit's own check. The
// pointer stays null until the test has attached its edit, and an exchange before that does
// nothing.
class RangeDialog : public WinDialog {
public:
    explicit RangeDialog(const DialogTemplate* t) : WinDialog(t) {}
    void DoDataExchange(CDataExchange* pDX) override {
        if (edit) edit->DoDataExchange(pDX);
    }
    CTEditFloat* edit = nullptr;
};

// Forbids pasting through the IsPasteAllowed override alone; the paste test expects both Ctrl+V
// and the menu entry to obey it.
class NoPasteEdit : public CTEdit {
public:
    NoPasteEdit() : CTEdit(Kind::Validating, 0) {}
    BOOL IsPasteAllowed() override { return FALSE; }
};

} // namespace

TEST(ValidatingEditTest, UpperCaseModeConvertsUmlautsAndKeepsSharpS) {
    TestApp();
    const DialogTemplate t = EditsTemplate();
    WinDialog dlg(&t);
    dlg.Create();
    // The second argument picks the case conversion: 1 turns typed letters into capitals, and 2,
    // used further down, into small ones.
    auto* edit = new CTEdit(CTEdit::Kind::Validating, 1);
    ASSERT_TRUE(edit->SubclassDlgItem(100, &dlg));
    ASSERT_TRUE(ShowActive(&dlg));
    edit->setFocus();
    Type(edit, QString::fromUtf8("aäößü"));
    // QString::toUpper would make SS out of ß, so the edit must not use its result for this
    // letter; the text keeps its five characters.
    EXPECT_EQ(edit->text(), QString::fromUtf8("AÄÖßÜ"));
    auto* lower = new CTEdit(CTEdit::Kind::Validating, 2);
    ASSERT_TRUE(lower->SubclassDlgItem(102, &dlg));
    lower->setFocus();
    Type(lower, QString::fromUtf8("AÄx"));
    EXPECT_EQ(lower->text(), QString::fromUtf8("aäx"));
}

TEST(ValidatingEditTest, FloatMakesItsOwnUpDownOnlyWhenWritableAndReturnsTheId) {
    TestApp();
    const DialogTemplate t = EditsTemplate();
    WinDialog dlg(&t);
    dlg.Create();
    auto* edit = new CTEditFloat(CTEdit::Kind::Validating);
    // The value starts at 2 in a range of 1 to 10; the two zeros between them are the digits and
    // decimals, left without a format.
    ASSERT_TRUE(edit->SubclassDlgItem(100, &dlg, 2.0f, 0, 0, 1.0f, 10.0f));
    QWidget* ud = edit->CreatedUpDown();
    ASSERT_TRUE(ud);
    const UINT id = edit->AttachedId();
    // Ids from the pool start far above the template's own 100 to 103, so a made up-down cannot
    // share an id with a dialog control.
    EXPECT_GE(id, 40960u);
    EXPECT_EQ(GetDlgCtrlID(ud), int(id));
    // QRect::right() is the last column inside the edit, hence the + 1 for the first column beside
    // it.
    EXPECT_EQ(ud->geometry().left(), edit->geometry().right() + 1); // at the edit's right edge
    auto* ro = new CTEditFloat(CTEdit::Kind::Validating);
    ASSERT_TRUE(ro->SubclassDlgItem(101, &dlg, 2.0f, 0, 0, 1.0f, 10.0f));
    EXPECT_EQ(ro->CreatedUpDown(), nullptr);
    // The dialog's own up-down control is used when there is one.
    auto* bound = new CTEditFloat(CTEdit::Kind::Validating);
    ASSERT_TRUE(bound->SubclassDlgItem(102, &dlg, 2.0f, 0, 0, 1.0f, 10.0f));
    EXPECT_EQ(bound->CreatedUpDown(), nullptr);
    EXPECT_EQ(bound->GetSpinPartner(), dlg.GetDlgItem(103));
    Screenshot(&dlg, "validating_edits");
    // Keeps the address under which the id is filed; after the delete it serves only as a key for
    // the lookup and is not dereferenced.
    const void* handle = edit;
    // A generator made only now still finds the edit's id, so the ids are shared between generator
    // objects and not held in each one.
    CTCustomIdGenerator pool;
    EXPECT_EQ(pool.GetID(handle), id);
    // Deleting the edit has to release its id: the lookup then gives 0, meaning none, and a second
    // release reports FALSE.
    delete edit;
    EXPECT_EQ(pool.GetID(handle), 0u); // the id went back to the pool
    EXPECT_FALSE(pool.ReleaseID(handle));
}

TEST(ValidatingEditTest, LeavingOutOfRangeShowsTheMessageHoldsTheEndAndKeepsFocus) {
    TestApp();
    // Has to be in place before the Tab key, because the box count below is taken from it.
    tdx::MessageBoxRecorder rec;
    const DialogTemplate t = EditsTemplate();
    WinDialog dlg(&t);
    dlg.Create();
    auto* edit = new CTEditFloat(CTEdit::Kind::Validating);
    ASSERT_TRUE(edit->SubclassDlgItem(100, &dlg, 5.0f, 0, 0, 1.0f, 10.0f));
    ASSERT_TRUE(ShowActive(&dlg));
    edit->setFocus();
    edit->selectAll();
    // 12 lies above the maximum of 10 but may be typed; the range is checked on leaving, since a
    // number can pass through values outside the range while it is being entered.
    Type(edit, "12");
    EXPECT_EQ(edit->text(), "12");
    QTest::keyClick(edit, Qt::Key_Tab);
    Flush();
    ASSERT_EQ(rec.Boxes().size(), 1u);
    EXPECT_EQ(rec.Boxes()[0].text, "'12' ist kein gültiger Wert.\nEs sind nur Werte von 1 bis 10 erlaubt!\n");
    EXPECT_EQ(rec.Boxes()[0].caption, "Falscheingabe");
    // The nearer end of the range replaces the rejected value: 12 is above 10, so 10 is put in.
    EXPECT_EQ(edit->text(), "10");
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(CTEdit::GetErrorControl(), edit);
}

TEST(ValidatingEditTest, FormattedSetTextAndDigitLimits) {
    TestApp();
    const DialogTemplate t = EditsTemplate();
    WinDialog dlg(&t);
    dlg.Create();
    auto* f = new CTEditFloat(CTEdit::Kind::Validating);
    // Both limits 0 mean no limits of the caller's own, not a range that holds only 0; that is why
    // 100 is accepted below.
    ASSERT_TRUE(f->SubclassDlgItem(100, &dlg, 0.0f, 0, 0, 0.0f, 0.0f));
    f->SetWindowText("2.50");
    EXPECT_EQ(f->text(), "2.5");
    f->SetWindowText("100");
    EXPECT_EQ(f->text(), "100");
    // A sign without digits has no value of its own and is shown as 0.
    f->SetWindowText("-");
    EXPECT_EQ(f->text(), "0");
    auto* i = new CTEditInt();
    ASSERT_TRUE(i->SubclassDlgItem(102, &dlg, 0, -100, 50));
    // The digit count comes from the range: of -100 and 50 the longer number is 100, which has
    // three digits.
    EXPECT_EQ(i->GetDigits(), 3);
    ASSERT_TRUE(ShowActive(&dlg));
    i->setFocus();
    i->selectAll();
    Type(i, "-1234.5");
    // The sign does not count as a digit. After -123 the 4 would be a fourth digit, the point is
    // refused in a whole number, and the 5 fails like the 4. The result is below the minimum of
    // -100, which again only matters on leaving.
    EXPECT_EQ(i->text(), "-123"); // three digits, no point
    EXPECT_EQ(i->GetPos(), -123);
    int lo, hi;
    i->GetRange(&lo, &hi);
    EXPECT_EQ(lo, -100);
    EXPECT_EQ(hi, 50);
    auto* big = new CTEditInt();
    ASSERT_TRUE(big->SubclassDlgItem(101, &dlg, 7, 0, 0));
    big->GetRange(&lo, &hi);
    EXPECT_EQ(lo, INT_MIN); // ±3.4E+38 held in the int range
    EXPECT_EQ(hi, INT_MAX);
}

TEST(ValidatingEditTest, CtrlVPastesUnfilteredUnlessPasteIsForbidden) {
    TestApp();
    const DialogTemplate t = EditsTemplate();
    WinDialog dlg(&t);
    dlg.Create();
    auto* f = new CTEditFloat(CTEdit::Kind::Validating);
    ASSERT_TRUE(f->SubclassDlgItem(100, &dlg, 0.0f, 0, 0, 1.0f, 10.0f));
    auto* np = new NoPasteEdit();
    ASSERT_TRUE(np->SubclassDlgItem(102, &dlg));
    ASSERT_TRUE(ShowActive(&dlg));
    // Letters cannot be typed into the number edit, so this text shows whether pasting passes
    // through the key filter.
    QApplication::clipboard()->setText("abc");
    f->setFocus();
    f->selectAll();
    QTest::keyClick(f, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f->text(), "abc"); // no character filter on pasting
    np->setFocus();
    np->setText("x");
    // Puts the cursor behind the x without selecting it, so a paste that got through would show as
    // "xabc".
    np->end(false);
    QTest::keyClick(np, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(np->text(), "x");
    // The context menu's paste entry goes the same way.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(2, 2), np->mapToGlobal(QPoint(2, 2)));
    // The call has to return with the menu still open, otherwise the lines below could not look
    // for it; a menu run in its own event loop would hold the test here.
    QApplication::sendEvent(np, &ev);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    QAction* paste = nullptr;
    for (QAction* a : menu->actions())
        if (a->objectName() == "edit-paste") paste = a;
    ASSERT_TRUE(paste);
    // QAction::trigger does nothing on a disabled action. Enabling the entry by hand makes sure
    // its handler runs, so the refusal is tested there and not just in the greyed entry.
    paste->setEnabled(true);
    paste->trigger();
    EXPECT_EQ(np->text(), "x");
    menu->close();
    Flush();
}

TEST(ValidatingEditTest, FailedValidationFailsTheDataExchangeWithFocusInTheEdit) {
    TestApp();
    tdx::MessageBoxRecorder rec;
    const DialogTemplate t = EditsTemplate();
    RangeDialog dlg(&t);
    dlg.Create();
    auto* edit = new CTEditFloat(CTEdit::Kind::Validating);
    ASSERT_TRUE(edit->SubclassDlgItem(102, &dlg, 5.0f, 0, 0, 1.0f, 10.0f));
    dlg.edit = edit;
    ASSERT_TRUE(ShowActive(&dlg));
    // Moves the focus away first, so that finding it in the edit afterwards proves that the failed
    // check put it there.
    dlg.GetDlgItem(IDOK)->setFocus();
    DefSetWindowText(edit, "0.5");
    // The call reaches the edit through RangeDialog::DoDataExchange; the failure comes back as
    // FALSE and does not leave UpdateData as an exception.
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    EXPECT_EQ(rec.Boxes().size(), 1u);
    EXPECT_EQ(edit->text(), "1"); // below the range: the minimum
    EXPECT_EQ(QApplication::focusWidget(), edit);
    // FailDataExchange points any exchange at the edit that failed last.
    dlg.GetDlgItem(IDOK)->setFocus();
    // This exchange has not touched a control yet, so the edit found in m_hWndLastControl can only
    // come from the remembered error control.
    CDataExchange dx(&dlg, TRUE);
    EXPECT_THROW(CTEdit::FailDataExchange(&dx), DataExchangeFailed);
    EXPECT_EQ(dx.m_hWndLastControl, edit);
    EXPECT_EQ(QApplication::focusWidget(), edit);
    edit->setText("7");
    // A remembered error does not block later exchanges: 7 is in range, so this one succeeds.
    EXPECT_TRUE(dlg.UpdateData(TRUE));
}

namespace {

// An edit with an up-down control after it, and an up-down control after that.
DialogTemplate SpinTemplate() {
    DialogTemplate t;
    t.caption = "Bausteine";
    t.cx = 220;
    t.cy = 120;
    // Neither up-down has UDS_AUTOBUDDY, so both start without a buddy and the partner has to be
    // found by order: 104 comes right after an edit, 105 right after another up-down.
    t.items = {
        {100, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 10, 120, 12},
        {103, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 70, 40, 12},
        {104, "msctls_updown32", "", WS_CHILD | WS_VISIBLE, 50, 70, 10, 12},
        {105, "msctls_updown32", "", WS_CHILD | WS_VISIBLE, 70, 70, 10, 12},
    };
    return t;
}

} // namespace

// The validating edit's spin partner takes the up-down control's buddy, else
// the edit before it.
TEST(ValidatingEditTest, SpinPartnerRules) {
    TestApp();
    const DialogTemplate t = SpinTemplate();
    WinDialog dlg(&t);
    dlg.Create();
    // 104 follows the edit 103: the edit becomes its partner.
    auto* spin = new CTSpinButtonCtrl(CTSpinButtonCtrl::Kind::UpDownBuddy);
    ASSERT_TRUE(spin->SubclassDlgItem(104, &dlg));
    EXPECT_EQ(spin->GetBuddyWnd(), dlg.GetDlgItem(103));
    int lo, hi;
    // Finding a partner also widens the range from the up-down's default to -32767..32767, with
    // the position in its middle at 0.
    spin->GetRange(lo, hi);
    EXPECT_EQ(lo, -32767);
    EXPECT_EQ(hi, 32767);
    // The up-down control returns its position in the low word and an error flag in the high word,
    // so only the low word is compared.
    EXPECT_EQ(spin->GetPos() & 0xFFFF, 0);
    // 105 follows an up-down control and has no buddy: no partner, range untouched.
    auto* lone = new CTSpinButtonCtrl(CTSpinButtonCtrl::Kind::UpDownBuddy);
    ASSERT_TRUE(lone->SubclassDlgItem(105, &dlg));
    EXPECT_EQ(lone->GetBuddyWnd(), nullptr);
    lone->GetRange(lo, hi);
    EXPECT_EQ(lo, 100); // the Windows default 100..0
}

TEST(ValidatingEditTest, SpinPartnerIsTheBuddyWhenThereIsOne) {
    TestApp();
    const DialogTemplate t = SpinTemplate();
    WinDialog dlg(&t);
    dlg.Create();
    auto* up = dynamic_cast<WinUpDown*>(dlg.GetDlgItem(104));
    ASSERT_TRUE(up);
    // The buddy must be set before SubclassDlgItem, which settles the partner. It is 100 on
    // purpose: the order rule alone would give 103, so the two rules cannot be confused.
    up->SetBuddy(dlg.GetDlgItem(100)); // not the edit before it
    auto* spin = new CTSpinButtonCtrl(CTSpinButtonCtrl::Kind::UpDownBuddy);
    ASSERT_TRUE(spin->SubclassDlgItem(104, &dlg));
    EXPECT_EQ(spin->GetBuddyWnd(), dlg.GetDlgItem(100));
}
