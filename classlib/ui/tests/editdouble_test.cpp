// The numeric edit on a double and its drag-stepping spin partner, offscreen
// with real key and mouse events.
#include "classlib/ui/ddx.h"
#include "classlib/ui/editchars.h"
#include "classlib/ui/winctrls.h"
#include "platform/msgbox.h"
#include "classlib/ui/editdouble.h"
#include "ui_test_util.h"

#include <QMouseEvent>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace win;
using NumEdit = CTEditDouble;

namespace {

// The id after IDC_LONE, 105, must stay free: a test below expects the edit to give it to the
// up-down it makes.
enum : int { IDC_EDIT = 100, IDC_SPIN = 101, IDC_HEDIT = 102, IDC_HSPIN = 103, IDC_LONE = 104 };

// Holds an upright pair, a horizontal pair and an edit on its own. Each up-down must stay right
// behind its edit for UDS_AUTOBUDDY to pair them, and IDC_LONE must not be followed by one, as it
// stands for the edit that has to make its own.
DialogTemplate ControlsTemplate() {
    DialogTemplate t;
    t.caption = "Zahlen";
    t.cx = 200;
    t.cy = 90;
    t.items = {
        {IDC_EDIT, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 10, 60, 14},
        {IDC_SPIN, "msctls_updown32", "", WS_CHILD | WS_VISIBLE | UDS_AUTOBUDDY | UDS_ALIGNRIGHT, 70, 10, 10, 14},
        {IDC_HEDIT, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 30, 60, 14},
        {IDC_HSPIN, "msctls_updown32", "", WS_CHILD | WS_VISIBLE | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_HORZ, 70, 30,
         20, 14},
        {IDC_LONE, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 50, 60, 14},
        {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 120, 10, 50, 14},
    };
    return t;
}

// Sends the dialog's exchange to the edit that Fixture::Edit made last; with no edit yet the
// exchange does nothing.
class NumDialog : public WinDialog {
public:
    explicit NumDialog(const DialogTemplate* t) : WinDialog(t) {}
    void DoDataExchange(CDataExchange* pDX) override {
        if (edit) edit->DoDataExchange(pDX);
    }
    NumEdit* edit = nullptr;
};

// A dialog with the edit and its spin partner on 100/101.
struct Fixture {
    explicit Fixture(char separator = '.') {
        // The separator is held for the whole process, so it is fixed before the controls exist;
        // the default '.' keeps the results independent of the machine's regional settings.
        NumEdit::SetSystemDecimalPointForTesting(separator);
        dlg.Create();
    }
    // '\0' drops the fixed separator, so the next reader takes it from the environment again and
    // no test inherits this one's choice.
    ~Fixture() { NumEdit::SetSystemDecimalPointForTesting('\0'); }
    // Attaches a new edit to a template control and makes it the target of the dialog's exchange,
    // so with several edits in one test only the last is exchanged. With lo and hi both 0 the edit
    // derives its range from digits and decimals.
    NumEdit* Edit(double initial, int digits, int decimals, double lo, double hi, int id = IDC_EDIT) {
        auto* e = new NumEdit();
        EXPECT_TRUE(e->SubclassDlgItem(UINT(id), &dlg, initial, digits, decimals, lo, hi));
        dlg.edit = e;
        return e;
    }
    // The edit's spin partner when it is the drag-stepping one.
    CTSpinButtonCtrl* Spin(NumEdit* e) {
        CTSpinButtonCtrl* s = e->GetSpinPartner();
        return s && s->GetKind() == CTSpinButtonCtrl::Kind::DragStepping ? s : nullptr;
    }
    // The order of these members matters, since they are initialised from top to bottom: the
    // application must exist before any widget, and the dialog is given the address of the
    // template.
    QApplication* app = TestApp();
    DialogTemplate t = ControlsTemplate();
    NumDialog dlg{&t};
};

// Sends a move as it looks during a drag: no button changed, but the left one is reported as held.
// Both the local and the global position are filled in, so a handler may use either.
void MoveWithButton(QWidget* w, QPoint p) {
    QMouseEvent ev(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

} // namespace

TEST(EditDoubleText, NumberTextAndNormalisingWithTheRegionalSeparator) {
    Fixture f(',');
    struct Case {
        const char* text;
        bool number;
        const char* normalised;
    } const cases[] = {
        {"", true, ""},      {"   ", true, ""},    {"12,5", true, "12.5"}, {"12.5", true, "12.5"},
        {"-3", true, "-3"},  {"+,5", true, "+.5"}, {"1,2.3", false, "0"},  {"1-2", false, "0"},
        {" 12", false, "0"}, {"1e3", false, "0"},  {"--1", false, "0"},    {",", true, "."},
    };
    // Blank text counts as a number and becomes empty, while a blank before digits does not. One
    // sign in front and one separator are allowed, with digits optional on both sides, so even a
    // lone "," passes. A comma turns into a point, and whatever is no number becomes "0".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bool(NumEdit::IsNumberText(QString::fromLatin1(c.text))), c.number);
        QString t = QString::fromLatin1(c.text);
        NumEdit::NormaliseText(t);
        EXPECT_EQ(t, QString::fromLatin1(c.normalised));
    }
    EXPECT_EQ(NumEdit::GetSystemDecimalPoint(), ',');
    NumEdit* e = f.Edit(0, 2, 1, 0, 0);
    // Both separators are in the pattern, whichever one the system uses.
    EXPECT_EQ(e->GetInputPattern(), "^([+-]?[0-9]*([.,][0-9]*)?)?$");
}

TEST(EditDoubleText, TheSeparatorComesFromTheEnvironmentOnce) {
    TestApp();
    const QByteArray saved = qgetenv("LC_ALL");
    // LC_ALL overrides the other locale variables, so the result does not depend on LANG or
    // LC_NUMERIC of the machine.
    qputenv("LC_ALL", "C");
    // Forgets any separator read earlier; without this the new environment would not be looked at.
    NumEdit::SetSystemDecimalPointForTesting('\0');
    EXPECT_EQ(NumEdit::GetSystemDecimalPoint(), '.');
    // Read once: a later change of the environment is not seen.
    qputenv("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(NumEdit::GetSystemDecimalPoint(), '.');
    // A null result from qgetenv means the variable was not set at all, which is different from
    // set but empty, so it is removed again instead of being set to nothing.
    if (saved.isNull()) qunsetenv("LC_ALL");
    else qputenv("LC_ALL", saved);
    // Comes after the environment is restored, so that the next read sees the real setting and not
    // the "C" of this test.
    NumEdit::SetSystemDecimalPointForTesting('\0');
}

TEST(EditDouble, FormatsSnapsAndKeepsZerosAsSet) {
    Fixture f;
    NumEdit* e = f.Edit(0, 2, 0, 0, 63);
    struct Case {
        int digits, decimals, keepZeros;
        double snap, lo, hi;
        const char* in;
        const char* shown;
    } const cases[] = {
        {2, 0, 1, 0, 0, 63, "12.7", "12"},       // truncated, not rounded
        {2, 0, 1, 0, 0, 63, "-", "0"},           // a lone sign is 0
        {2, 0, 1, 0, 0, 63, "", ""},             // the empty text stays empty
        {0, 0, 1, 0, 0, 1e9, "2.5", "2.500000"}, // no format: printf's default
        {2, 2, 0, 0, -99, 99, "2.50", "2.5"},    // trailing zeros go
        {2, 2, 0, 0, -99, 99, "3.00", "3"},      // and the point with them
        {2, 2, 1, 0, -99, 99, "3", "3.00"},      // kept
        {2, 1, 1, 0.5, 0, 10, "3.3", "3.5"},     // snapped up
        {2, 1, 1, 0.5, 0, 10, "9.9", "10.0"},    // to the maximum
        {2, 1, 1, 0.5, 0, 10, "10.3", "10.0"},   // 10.5 is above: one step back
        {2, 1, 1, 0.5, 0, 10, "-0.4", "0.0"},    // toward zero, without a sign
        {2, 1, 1, 0, 0, 10, "abc", "abc"},       // not a number text: set as it is
        {3, 0, 1, 0, -999, 999, "-12.9", "-12"}, // toward zero for negatives too
    };
    // One edit serves all the cases, so each sets every property anew. The text comes last,
    // because it is formatted with the settings in force at that moment.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        e->SetFormat(c.digits, c.decimals);
        e->SetRange(c.lo, c.hi);
        e->SetStep(c.snap);
        e->SetKeepZeros(c.keepZeros);
        e->SetWindowText(QString::fromLatin1(c.in));
        EXPECT_EQ(e->text(), QString::fromLatin1(c.shown));
    }
    // Keep zeros switched off formats the current text anew.
    e->SetFormat(2, 2);
    e->SetStep(0);
    e->SetKeepZeros(1);
    e->SetPos(2.5);
    EXPECT_EQ(e->text(), "2.50");
    e->SetKeepZeros(0);
    EXPECT_EQ(e->text(), "2.5");
    // A step of 0 switches off the snapping only; the spin control still needs a distance to move
    // by, and that is 1.
    EXPECT_EQ(e->GetStep(), 1.0);
    EXPECT_EQ(e->GetSnapStep(), 0.0);
}

TEST(EditDouble, RangeFromTheFormatWhenBothLimitsAreZero) {
    Fixture f;
    // Starting from 1 and 1 shows that GetRange really writes both values.
    double lo = 1, hi = 1;
    NumEdit* e = f.Edit(5, 2, 1, 0, 0);
    e->GetRange(&lo, &hi);
    // Two digits before the point and one behind it reach 99.9 at most, and the range is the same
    // on both sides of 0.
    EXPECT_DOUBLE_EQ(lo, -99.9);
    EXPECT_DOUBLE_EQ(hi, 99.9);
    EXPECT_EQ(e->text(), "5.0");
    // No format: 0 up to the overflow value, so no sign can be typed.
    NumEdit* n = f.Edit(7, 0, 0, 0, 0, IDC_HEDIT);
    n->GetRange(&lo, &hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_TRUE(std::isinf(hi));
    // The minus is missing because nothing below 0 is in range, while the plus stays for the
    // positive values. The point is allowed although the decimals are 0, since 0 and 0 together
    // mean no format.
    EXPECT_EQ(n->GetValidChars(), "0123456789.+");
    EXPECT_EQ(n->text(), "7.000000");
    int digits = -1, decimals = -1;
    n->GetFormat(&digits, &decimals);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(decimals, 0);
}

TEST(EditDouble, TypedKeysAreFilteredAndTheProgramReadsAPoint) {
    struct Case {
        char separator;
        int digits, decimals;
        double lo, hi;
        const char* keys;
        const char* shown;
        double value;
    } const cases[] = {
        {',', 2, 1, 0, 0, "12,5", "12,5", 12.5}, // the regional separator
        {',', 2, 1, 0, 0, "12.5", "12.5", 12.5}, // "." as well
        {'.', 2, 0, 0, 63, "-1", "1", 1},        // no sign below a range from 0
        {'.', 2, 0, 0, 63, "123", "12", 12},     // two digits
        {'.', 2, 0, 0, 63, "6.4", "64", 64},     // no separator without decimals
        {'.', 3, 1, -10, 10, "1-2", "12", 12},   // a sign only first
        {'.', 3, 1, -10, 10, "-7.25", "-7.2", -7.2},
        {'.', 3, 1, 1, 10, "+3", "+3", 3},
        {'.', 3, 1, -10, -1, "+3", "3", 3},
    };
    // Refused keys are dropped and typing goes on, so "6.4" ends as 64 and "1-2" as 12. In "-7.25"
    // the 5 would be a second decimal. A sign needs matching values in the range: "+" is dropped
    // for -10..-1, as "-" is for 0..63.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // A fixture for each case, because the separator belongs to the fixture and differs
        // between the cases.
        Fixture f(c.separator);
        NumEdit* e = f.Edit(0, c.digits, c.decimals, c.lo, c.hi);
        ASSERT_TRUE(ShowActive(&f.dlg));
        e->setFocus();
        // The first key then replaces the starting 0 instead of being added to it.
        e->selectAll();
        Type(e, QString::fromLatin1(c.keys));
        EXPECT_EQ(e->text(), QString::fromLatin1(c.shown));
        EXPECT_DOUBLE_EQ(e->GetValue(), c.value);
        char buf[16] = "xxxxxxxxxxxxxxx";
        // WM_GETTEXT returns the number of characters without the closing null, which gives the
        // length for the comparison.
        const int n = int(SendMessage(e, WM_GETTEXT, sizeof buf, LPARAM(buf)));
        // The field keeps the comma as typed, but a program that reads the text gets a point:
        // "12,5" on the screen arrives as "12.5".
        EXPECT_EQ(QString::fromLatin1(buf, n), QString::fromLatin1(c.shown).replace(',', '.'));
    }
}

TEST(EditDouble, GetTextBufferLimits) {
    Fixture f;
    NumEdit* e = f.Edit(12.5, 2, 1, 0, 0);
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(e->OnGetWindowText(0, buf), 0);
    EXPECT_EQ(buf[0], 'x'); // a count of 0 copies nothing
    // The count includes the closing null, so 3 leaves room for two characters of "12.5".
    EXPECT_EQ(e->OnGetWindowText(3, buf), 2);
    EXPECT_STREQ(buf, "12");
    e->SetWindowText("");
    EXPECT_EQ(e->GetValue(), 0.0); // an empty field reads as 0
}

TEST(EditDouble, LeavingOutOfRangeShowsTheMessageAndPutsTheNearerLimit) {
    struct Case {
        double lo, hi;
        const char* keys;
        const char* message;
        const char* left;
    } const cases[] = {
        {0, 63, "64", "'64' ist kein gültiger Wert.\nEs sind nur Werte von 0 bis 63 erlaubt!\n", "63"},
        {10, 20, "5", "'5' ist kein gültiger Wert.\nEs sind nur Werte von 10 bis 20 erlaubt!\n", "10"},
        {10, 20, "", "'0' ist kein gültiger Wert.\nEs sind nur Werte von 10 bis 20 erlaubt!\n", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // A recorder for each case keeps the box count at one. It is declared before the fixture
        // and so outlives the dialog, catching boxes up to the end.
        tdx::MessageBoxRecorder rec;
        Fixture f;
        // Starts at the lower limit, a valid value, so the message can only come from the keys
        // that follow.
        NumEdit* e = f.Edit(c.lo, 2, 0, c.lo, c.hi);
        ASSERT_TRUE(ShowActive(&f.dlg));
        e->setFocus();
        e->selectAll();
        // In the last case the selected text is deleted. The empty field reads as 0, which is
        // outside 10..20, so the message names '0' and the lower limit is put in.
        if (*c.keys) Type(e, QString::fromLatin1(c.keys));
        else QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClick(e, Qt::Key_Tab);
        Flush();
        ASSERT_EQ(rec.Boxes().size(), 1u);
        EXPECT_EQ(rec.Boxes()[0].text, c.message);
        EXPECT_EQ(rec.Boxes()[0].caption, "Falscheingabe");
        EXPECT_EQ(rec.Boxes()[0].type, tdx::MB_ICONINFORMATION | tdx::MB_SYSTEMMODAL | tdx::MB_TOPMOST);
        EXPECT_EQ(e->text(), QString::fromLatin1(c.left));
        EXPECT_EQ(QApplication::focusWidget(), e);
        // The corrected value is left selected, so the next key replaces it.
        EXPECT_EQ(e->selectedText(), e->text());
    }
    // In range: formatted on leaving, no message.
    tdx::MessageBoxRecorder rec;
    Fixture f(',');
    NumEdit* e = f.Edit(0, 2, 2, 0, 50);
    ASSERT_TRUE(ShowActive(&f.dlg));
    e->setFocus();
    e->selectAll();
    Type(e, "12,5");
    QTest::keyClick(e, Qt::Key_Tab);
    Flush();
    EXPECT_TRUE(rec.Boxes().empty());
    // Formatting on leaving fills up the two decimals and writes a point, even though the
    // separator here is a comma.
    EXPECT_EQ(e->text(), "12.50");
    EXPECT_NE(QApplication::focusWidget(), e);
}

TEST(EditDouble, AnInvalidTextSelectsItsBadPart) {
    Fixture f;
    NumEdit* e = f.Edit(0, 3, 1, -10, 10);
    struct Case {
        const char* text;
        int start, end;
    } const cases[] = {{"1-2", 1, 2}, {"a1b2", 0, 3}, {"1,2.3", 1, 2}, {"--", 0, 2}};
    // The end lies one behind the last marked character, as a selection expects. In "a1b2" the bad
    // letters are at 0 and 2, so 0 to 3 is marked, including the good 1 between them. In "1,2.3"
    // only the first separator is marked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // -5 is no text position, so a value that was not written would show.
        int s = -5, en = -5;
        EXPECT_FALSE(e->OnInvalidText(&s, &en, QString::fromLatin1(c.text)));
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(en, c.end);
    }
}

TEST(EditDouble, SpinStepsStayInTheRange) {
    struct Case {
        double snap, lo, hi, start;
        int delta;
        const char* shown;
    } const cases[] = {
        {0, 0, 63, 63, 1, "63"},     {0, 0, 63, 62, 1, "63"},      {0, 0, 63, 0, -1, "0"},
        {0, 0, 63, 10, -3, "7"},     {0.5, 0, 10, 9.5, 1, "10.0"}, {0.5, 0, 10, 3.5, -1, "3.0"},
        {0.5, 0, 10, 10, 1, "10.0"}, {0.5, 0, 10, 0, -1, "0.0"},
    };
    // Without a snap step the delta counts in ones, so 10 by -3 gives 7; with 0.5 it counts in
    // halves, so 3.5 by -1 gives 3.0. At a limit the value stays, and no step goes past it.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " by " << c.delta);
        Fixture f;
        NumEdit* e = f.Edit(c.start, 2, c.snap ? 1 : 0, c.lo, c.hi);
        e->SetStep(c.snap);
        // The value is set once more because the edit was made before its snap step was known.
        e->SetPos(c.start);
        e->OnSpin(c.delta, c.delta);
        EXPECT_EQ(e->text(), QString::fromLatin1(c.shown));
    }
}

TEST(EditDouble, DataExchangeFailsOutOfRangeAndHoldsTheLimit) {
    tdx::MessageBoxRecorder rec;
    Fixture f;
    NumEdit* e = f.Edit(5, 2, 0, 0, 63);
    // Text set by the program may be out of range; 70 stands in the field until the exchange
    // checks it against 63.
    e->SetWindowText("70");
    EXPECT_FALSE(f.dlg.UpdateData(TRUE));
    ASSERT_EQ(rec.Boxes().size(), 1u);
    EXPECT_EQ(e->text(), "63");
    EXPECT_EQ(CTEdit::GetErrorControl(), e);
    // The mark for a running check must be cleared on the failing path too, not just after a
    // success.
    EXPECT_FALSE(e->IsValidating());
    e->SetWindowText("30");
    EXPECT_TRUE(f.dlg.UpdateData(TRUE));
    // Still the one box from before: a successful exchange shows nothing.
    EXPECT_EQ(rec.Boxes().size(), 1u);
    // The error control is remembered outside the edit, so it is cleared here to keep a later test
    // from finding this one's edit.
    CTEdit::ClearErrorControl();
}

TEST(DragSpin, PairsWithTheEditAndMakesAnUpDownWithoutThePool) {
    Fixture f;
    NumEdit* e = f.Edit(1, 2, 0, 0, 63);
    CTSpinButtonCtrl* spin = f.Spin(e);
    ASSERT_TRUE(spin);
    EXPECT_EQ(GetDlgCtrlID(spin), IDC_SPIN);
    EXPECT_EQ(spin->GetBuddy(), e);
    int lo = 0, hi = 0;
    // The spin partner's range is wide and has nothing to do with the edit's 0 to 63; the edit
    // itself holds the value within its limits.
    spin->GetRange(lo, hi);
    EXPECT_EQ(lo, -32767);
    EXPECT_EQ(hi, 32767);
    EXPECT_FALSE(spin->IsHorizontal());
    EXPECT_TRUE(f.Spin(f.Edit(1, 2, 0, 0, 63, IDC_HEDIT))->IsHorizontal());
    // No up-down after it: the edit makes one with an id the dialog does not use.
    NumEdit* lone = f.Edit(1, 2, 0, 0, 63, IDC_LONE);
    CTSpinButtonCtrl* made = f.Spin(lone);
    ASSERT_TRUE(made);
    EXPECT_EQ(lone->CreatedUpDown(), made);
    // The made up-down gets the edit's id plus one, 104 + 1 = 105. The id does not come from the
    // pool, so AttachedId stays 0.
    EXPECT_EQ(GetDlgCtrlID(made), IDC_LONE + 1);
    EXPECT_EQ(lone->AttachedId(), 0u);
    EXPECT_EQ(spin->SetPixelsPerStep(0), 1);
    EXPECT_EQ(spin->GetPixelsPerStep(), 1); // at least one pixel
}

TEST(DragSpin, ArrowClicksStepByOneAndKeepTheSelection) {
    Fixture f;
    NumEdit* e = f.Edit(12, 3, 0, 0, 999);
    CTSpinButtonCtrl* spin = f.Spin(e);
    ASSERT_TRUE(ShowActive(&f.dlg));
    e->setFocus();
    // Selects only the "1" of "12". A step rewrites the whole text, so the selection survives only
    // if the edit restores it.
    e->setSelection(0, 1);
    // Both points stay near the outer edges, because a press on the middle line would start a drag
    // instead of a step.
    const QPoint up(spin->width() / 2, 2), down(spin->width() / 2, spin->height() - 3);
    QTest::mouseClick(spin, Qt::LeftButton, {}, up);
    EXPECT_EQ(e->text(), "13");
    EXPECT_EQ(e->selectionStart(), 0);
    EXPECT_EQ(e->selectedText(), "1");
    QTest::mouseClick(spin, Qt::LeftButton, {}, down);
    QTest::mouseClick(spin, Qt::LeftButton, {}, down);
    EXPECT_EQ(e->text(), "11");
    EXPECT_EQ(e->selectedText(), "1");
    EXPECT_FALSE(spin->IsDragging());
    // Another kind of buddy gets message 1025 with the delta.
    struct Recorder : QWidget, WinWndHooks {
        LRESULT WindowProc(UINT msg, WPARAM w, LPARAM) override {
            // The delta travels in the unsigned WPARAM; going through intptr_t brings back the
            // sign, so a step down arrives as -1.
            if (msg == WM_USER + 1) deltas.push_back(int(intptr_t(w)));
            return 0;
        }
        std::vector<int> deltas;
    } other;
    spin->SetBuddy(&other);
    QTest::mouseClick(spin, Qt::LeftButton, {}, up);
    QTest::mouseClick(spin, Qt::LeftButton, {}, down);
    EXPECT_EQ(other.deltas, (std::vector<int>{1, -1}));
    // The recorder is a local declared after the fixture and is destroyed before it, so the spin
    // control must let go of it first.
    spin->SetBuddy(e);
}

TEST(DragSpin, DragOnTheDividingLineStepsPerPixel) {
    Fixture f;
    NumEdit* e = f.Edit(50, 3, 0, 0, 999);
    CTSpinButtonCtrl* spin = f.Spin(e);
    ASSERT_TRUE(ShowActive(&f.dlg));
    const QPoint mid(spin->width() / 2, spin->height() / 2);
    // The middle is the line between the two arrows; a press there starts a drag and moves the
    // focus to the edit.
    QTest::mousePress(spin, Qt::LeftButton, {}, mid);
    EXPECT_TRUE(spin->IsDragging());
    EXPECT_EQ(QApplication::focusWidget(), e);
    EXPECT_EQ(e->text(), "50"); // the press itself steps nothing
    // Ten pixels down with a detour up and back: ten steps down in total.
    for (int dy : {3, 1, 7, 4, 12, 10}) MoveWithButton(spin, mid + QPoint(0, dy));
    EXPECT_EQ(e->text(), "40");
    QTest::mouseRelease(spin, Qt::LeftButton, {}, mid + QPoint(0, 10));
    EXPECT_FALSE(spin->IsDragging());
    // Upward with two pixels per step.
    spin->SetPixelsPerStep(2);
    QTest::mousePress(spin, Qt::LeftButton, {}, mid);
    MoveWithButton(spin, mid + QPoint(0, -5));
    // Five pixels at two per step make two whole steps, 40 to 42; the odd pixel does not step.
    EXPECT_EQ(e->text(), "42");
    QTest::mouseRelease(spin, Qt::LeftButton, {}, mid + QPoint(0, -5));
    // A horizontal control: right steps down.
    NumEdit* h = f.Edit(20, 3, 0, 0, 999, IDC_HEDIT);
    CTSpinButtonCtrl* hs = f.Spin(h);
    const QPoint hmid(hs->width() / 2, hs->height() / 2);
    QTest::mousePress(hs, Qt::LeftButton, {}, hmid);
    MoveWithButton(hs, hmid + QPoint(4, 0));
    QTest::mouseRelease(hs, Qt::LeftButton, {}, hmid + QPoint(4, 0));
    // Four pixels to the right are four steps down, 20 to 16, as this control has its own one
    // pixel per step and not the two set above.
    EXPECT_EQ(h->text(), "16");
}

TEST(DragSpin, ADisabledBuddyGetsNoDrag) {
    Fixture f;
    NumEdit* e = f.Edit(50, 3, 0, 0, 999);
    CTSpinButtonCtrl* spin = f.Spin(e);
    ASSERT_TRUE(ShowActive(&f.dlg));
    e->setEnabled(false);
    const QPoint mid(spin->width() / 2, spin->height() / 2);
    QTest::mousePress(spin, Qt::LeftButton, {}, mid);
    EXPECT_FALSE(spin->IsDragging());
    // Eight pixels down would take the value eight steps lower if a drag were running, so 49 below
    // shows that the moves were ignored.
    MoveWithButton(spin, mid + QPoint(0, 8));
    QTest::mouseRelease(spin, Qt::LeftButton, {}, mid + QPoint(0, 8));
    // The press was an arrow press (the lower one at the middle), nothing more.
    EXPECT_EQ(e->text(), "49");
}
