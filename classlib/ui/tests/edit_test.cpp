// The house edits driven by real key and mouse events.
#include "classlib/ui/tedit.h"
#include "ui_test_util.h"

#include <QClipboard>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace win;

namespace {

enum { IDC_EDIT = 100, IDC_SPIN = 101, IDC_OTHER = 102, IDC_PLAIN = 103, IDC_PLAINSPIN = 104 };

const DWORD kBorderedEdit = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER;
// UDS_AUTOBUDDY takes the control just before the up-down as its buddy, so in the template each
// spin must directly follow its edit.
const DWORD kBuddySpin = WS_CHILD | WS_VISIBLE | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_ARROWKEYS;

// Both spins get the same style, so a test can add UDS_SETBUDDYINT without a template of its own.
DialogTemplate EditTemplate(DWORD spinStyle = kBuddySpin) {
    DialogTemplate t;
    t.caption = "Edit";
    t.cx = 200;
    t.cy = 100;
    t.items = {
        {IDC_EDIT, "Edit", "", kBorderedEdit, 10, 10, 80, 12},
        {IDC_SPIN, "msctls_updown32", "", spinStyle, 90, 10, 10, 12},
        {IDC_OTHER, "Edit", "", kBorderedEdit, 10, 30, 80, 12},
        {IDC_PLAIN, "Edit", "", kBorderedEdit, 10, 50, 80, 12},
        {IDC_PLAINSPIN, "msctls_updown32", "", spinStyle, 90, 50, 10, 12},
    };
    return t;
}

// A dialog with one house edit in place of control IDC_EDIT.
template <class Edit>
struct Harness {
    // The order matters: Create makes the placeholder controls, and SubclassDlgItem then puts the
    // house edit in place of one of them. Focus can move only once the dialog is shown and active,
    // and Flush lets pending events finish before the test sends keys.
    explicit Harness(DWORD spinStyle = kBuddySpin) : tmpl(EditTemplate(spinStyle)), dlg(&tmpl) {
        dlg.Create();
        edit = new Edit();
        edit->SubclassDlgItem(IDC_EDIT, &dlg);
        other = qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_OTHER));
        EXPECT_TRUE(ShowActive(&dlg));
        edit->setFocus();
        Flush();
    }
    // Moves the focus to the other edit and lets queued focus changes run.
    void Leave() {
        other->setFocus(Qt::TabFocusReason);
        Flush();
    }
    // Members are initialised in the order of declaration. The application must exist before the
    // first widget, and tmpl before dlg, which receives a pointer to it.
    QApplication* app = TestApp();
    DialogTemplate tmpl;
    WinDialog dlg;
    Edit* edit = nullptr;
    QLineEdit* other = nullptr;
};

// Records the spin steps and offers the hooks the tests need.
class ProbeEdit : public CTEdit {
public:
    explicit ProbeEdit(int mode = 4) : CTEdit(mode) {}
    QString input, value, excluded;
    // With 0 the validity test accepts any text; a test raises it to make a deletion fail.
    int minLength = 0;
    std::vector<std::pair<int, int>> spins;
    QString GetInputPattern() override { return input; }
    QString GetValuePattern() override { return value; }
    QString GetExcludedChars() override { return excluded; }
    BOOL IsValidText(const QString& t, int, int) override { return t.size() >= minLength; }
    // Records the step and leaves the text alone, so the tests see the bare sequence of
    // notifications.
    BOOL OnSpin(int d, int p) override {
        spins.emplace_back(d, p);
        return TRUE;
    }
};

// An edit of our own that is not a CTEdit: it gets the steps as WM_USER+1.
class MessageEdit : public QLineEdit, public WinWndHooks {
public:
    std::vector<std::pair<int, int>> received;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        // The step travels in the unsigned WPARAM; going through intptr_t brings back the sign of
        // a downward step.
        if (msg == WM_USER + 1) received.emplace_back(int(intptr_t(w)), int(l));
        return 0;
    }
};

// Sends a key event that carries just text, for characters outside ASCII that keyClick with a char
// cannot express.
void KeyText(QWidget* w, const QString& text) { QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, text, {}); }

} // namespace

TEST(CTEditTest, ControlIdsAndPlaceholderSwap) {
    Harness<ProbeEdit> h;
    EXPECT_EQ(h.dlg.GetDlgItem(IDC_EDIT), h.edit);
    EXPECT_EQ(h.edit->objectName(), "id100");
    EXPECT_EQ(GetWinClassName(h.edit), "Edit");
    ASSERT_NE(h.edit->GetSpinPartner(), nullptr);
    // The house edit must take over the placeholder's place among its siblings as well as its id,
    // because the spin is found as the next one.
    EXPECT_EQ(GetNextSibling(h.edit), h.edit->GetSpinPartner());
    EXPECT_EQ(h.edit->GetSpinPartner()->GetBuddyWnd(), h.edit);
    EXPECT_EQ(h.edit->GetSpinPartner()->GetBuddy(), h.edit); // the auto-buddy moved over too
}

TEST(CTEditTest, UpDownMadeAtRunTimeSitsAtTheEditsRightEdge) {
    Harness<ProbeEdit> h;
    QWidget* plain = h.dlg.GetDlgItem(IDC_OTHER);
    const QRect before = plain->geometry();
    auto* ud = dynamic_cast<WinUpDown*>(CreateWindowControl(&h.dlg, "msctls_updown32", "",
                                                            WS_CHILD | WS_VISIBLE | UDS_ALIGNRIGHT | UDS_ARROWKEYS,
                                                            QRect(0, 0, 10, 10), 500));
    ASSERT_NE(ud, nullptr);
    EXPECT_EQ(h.dlg.GetDlgItem(500), ud);
    // A control made at run time goes behind the template's last item, so it follows the second
    // spin.
    EXPECT_EQ(GetNextSibling(h.dlg.GetDlgItem(IDC_PLAINSPIN)), ud); // last in the order
    ud->SetBuddy(plain);
    EXPECT_EQ(ud->geometry().right(), before.right());
    // The buddy gives up as much width as the up-down takes, so the pair still ends at the edit's
    // former right edge.
    EXPECT_EQ(plain->geometry().right(), before.right() - ud->width());
    EXPECT_EQ(ud->height(), before.height());
}

TEST(CTEditTest, CaseModes) {
    struct Case {
        int mode;
        const char* typed;
        QString expected;
    };
    const Case cases[] = {
        {1, "abZ", "ABZ"},
        {2, "AbZ", "abz"},
        {4, "aBz", "aBz"},
        {1, "\xE4", QString::fromUtf8("\xC3\xA4")}, // the C library's toupper leaves ä alone
    };
    for (const Case& c : cases) {
        Harness<ProbeEdit> h;
        h.edit->SetCaseMode(c.mode);
        for (const char* p = c.typed; *p; ++p) {
            // char may be signed, and 0xE4 would then be negative and pass as ASCII; the cast
            // compares it as 228.
            if (uint8_t(*p) < 0x80) QTest::keyClick(h.edit, *p);
            else KeyText(h.edit, QString::fromLatin1(p, 1));
        }
        EXPECT_EQ(h.edit->text(), c.expected) << "mode " << c.mode;
    }
}

TEST(CTEditTest, FilteredCharactersAreDroppedEvenWhenPatternsAccept) {
    Harness<ProbeEdit> h;
    h.edit->excluded = "x";
    // The pattern accepts any text, so a missing character can only have been dropped by the
    // filter that runs apart from it.
    h.edit->input = "^.*$";
    Type(h.edit, "axbx");
    EXPECT_EQ(h.edit->text(), "ab");
    KeyText(h.edit, QString::fromUtf8("\xCE\xA9")); // Ω has no Windows-1252 code
    EXPECT_EQ(h.edit->text(), "ab");
    KeyText(h.edit, QString::fromUtf8("\xE2\x82\xAC")); // € has one
    EXPECT_EQ(h.edit->text(), QString::fromUtf8("ab\xE2\x82\xAC"));
}

TEST(CTEditTest, RefusedKeystrokeRestoresTextAndSelection) {
    Harness<ProbeEdit> h;
    h.edit->input = "^[0-9]*$";
    h.edit->setText("12345");
    // Selects two characters from index 1, "23". The refused "x" must bring back this selection,
    // so that the accepted "9" replaces it and gives "1945".
    h.edit->setSelection(1, 2);
    QTest::keyClick(h.edit, 'x');
    EXPECT_EQ(h.edit->text(), "12345");
    EXPECT_EQ(h.edit->selectionStart(), 1);
    EXPECT_EQ(h.edit->selectedText(), "23");
    QTest::keyClick(h.edit, '9');
    EXPECT_EQ(h.edit->text(), "1945");
}

TEST(CTEditTest, ControlKeysSkipThePatternButNotTheValidityTest) {
    Harness<ProbeEdit> h;
    h.edit->input = "^[0-9]+$";
    // setText is not held to the input pattern, which gives the test a start value that typing
    // could not produce.
    h.edit->setText("ab1");
    QTest::keyClick(h.edit, Qt::Key_Backspace);
    EXPECT_EQ(h.edit->text(), "ab"); // the pattern would refuse "ab"
    // From now on texts shorter than two characters are invalid, so the next Backspace, which
    // would leave "a", is undone together with its cursor move.
    h.edit->minLength = 2;
    QTest::keyClick(h.edit, Qt::Key_Backspace);
    EXPECT_EQ(h.edit->text(), "ab"); // "a" fails the validity test
    EXPECT_EQ(h.edit->cursorPosition(), 2);
}

TEST(CTEditTest, PasteIsTestedOnlyByTheValidityTest) {
    Harness<CTEditFloat> h;
    QApplication::clipboard()->setText("123456");
    QTest::keyClick(h.edit, Qt::Key_V, Qt::ControlModifier);
    // A paste is accepted or refused as a whole; it is not cut down to the digits that would still
    // fit.
    EXPECT_EQ(h.edit->text(), ""); // above the default maximum 9999
    QApplication::clipboard()->setText("12.5");
    QTest::keyClick(h.edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(h.edit->text(), "12.5");
}

TEST(CTEditTest, ValuePatternKeepsTheFocusOnLeaving) {
    Harness<ProbeEdit> h;
    // The value pattern is consulted on leaving and not while typing, so "12a" can be entered and
    // then holds the focus. Removing the "a" makes the text match and lets the focus go.
    h.edit->value = "^[0-9]+$";
    Type(h.edit, "12a");
    h.Leave();
    EXPECT_TRUE(h.edit->hasFocus());
    EXPECT_EQ(h.edit->text(), "12a");
    QTest::keyClick(h.edit, Qt::Key_Backspace);
    h.Leave();
    EXPECT_TRUE(h.other->hasFocus());
    EXPECT_EQ(h.edit->text(), "12");
}

TEST(CTEditTest, SpinStepsGiveDeltasSinceTheLastNotificationOfAPress) {
    Harness<ProbeEdit> h;
    // Presses without a release in between act like a held key.
    QTest::keyPress(h.edit, Qt::Key_Up);
    QTest::keyPress(h.edit, Qt::Key_Up);
    QTest::keyPress(h.edit, Qt::Key_Up);
    QTest::keyRelease(h.edit, Qt::Key_Up); // the end notification
    QTest::keyClick(h.edit, Qt::Key_Down);
    // Each pair is the step since the previous notification and the total since the press. The
    // three held steps give totals 1, 2 and 3; the release resets the count, so the Down click
    // starts again with -1, -1.
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 2}, {1, 3}, {-1, -1}};
    EXPECT_EQ(h.edit->spins, expected);
    EXPECT_EQ(h.edit->GetSpinPartner()->IsTracking(), 0);

    // A click on the up arrow is one step counted from 0.
    h.edit->spins.clear();
    WinUpDown* spin = h.edit->GetSpinPartner();
    // y = 1 lies in the upper half of the control, which is the up arrow.
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, 1));
    EXPECT_EQ(h.edit->spins, (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST(CTEditTest, SpinPartnerOfAnEditThatIsNoCTEditSendsMessages) {
    Harness<ProbeEdit> h;
    auto* plain = new MessageEdit;
    // The edit is replaced before the spin, so the new spin finds the MessageEdit as its buddy and
    // not the placeholder.
    ASSERT_TRUE(win::SubclassDlgItem(plain, IDC_PLAIN, &h.dlg));
    auto* spin = new CTSpinButtonCtrl;
    ASSERT_TRUE(spin->SubclassDlgItem(IDC_PLAINSPIN, &h.dlg));
    EXPECT_EQ(spin->GetBuddyWnd(), plain);
    QTest::keyPress(plain, Qt::Key_Up);
    QTest::keyPress(plain, Qt::Key_Up);
    QTest::keyRelease(plain, Qt::Key_Up);
    // Two steps arrive for two presses; the release brings no message of its own.
    EXPECT_EQ(plain->received, (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}}));
}

TEST(CTEditFloatTest, DigitLimitsAndRangeWhileTyping) {
    struct Case {
        int digits, decimals;
        const char* typed;
        const char* expected;
    };
    // Limits work key by key: a character that would break one is dropped and the typing goes on.
    // With 3 digits and 1 decimal, "12.34" loses its last digit. With 0, 0 the range decides: the
    // fifth 9 of "99999" would give a value above 9999.
    const Case cases[] = {
        {3, 1, "123.4", "123.4"}, {3, 1, "1234", "123"},
        {3, 1, "12.34", "12.3"},  {0, 0, "99999", "9999"}, // the default range -9999..9999
        {0, 0, "-9999", "-9999"}, {0, 0, "1-2", "12"},     // the input pattern admits a sign only in front
        {0, 0, "1a.5", "1.5"},
    };
    for (const Case& c : cases) {
        Harness<CTEditFloat> h;
        h.edit->SetDigits(c.digits, c.decimals);
        Type(h.edit, c.typed);
        EXPECT_EQ(h.edit->text(), c.expected) << c.typed;
    }
}

TEST(CTEditFloatTest, FormattingOnLeaving) {
    struct Case {
        int decimals;
        const char* typed;
        const char* expected;
    };
    const Case cases[] = {
        {0, "12.5", "12.500000"},
        {2, "12.5", "12.50"},
        {0, "-", "0.000000"},
        {2, "", "0.00"},
    };
    for (const Case& c : cases) {
        Harness<CTEditFloat> h;
        // 0 in the table means that SetDigits is not called, so the edit's default of six decimals
        // shows. A lone "-" and an empty text both count as zero when the edit is left.
        if (c.decimals) h.edit->SetDigits(4, c.decimals);
        Type(h.edit, c.typed);
        h.Leave();
        EXPECT_EQ(h.edit->text(), c.expected) << c.typed;
        EXPECT_TRUE(h.other->hasFocus());
    }
}

TEST(CTEditFloatTest, SpinStepsHalfAUnitAndStopsAtTheRangeEnds) {
    Harness<CTEditFloat> h;
    h.edit->SetPos(1.0f);
    QTest::keyClick(h.edit, Qt::Key_Up);
    EXPECT_EQ(h.edit->text(), "1.500000");
    h.edit->SetPos(9999.0f);
    QTest::keyClick(h.edit, Qt::Key_Up);
    // Half a unit more would be 9999.5, outside the range, so the step has no effect; the lower
    // end behaves the same way.
    EXPECT_EQ(h.edit->text(), "9999.000000");
    h.edit->SetPos(-9999.0f);
    QTest::keyClick(h.edit, Qt::Key_Down);
    EXPECT_EQ(h.edit->text(), "-9999.000000");
    // SetPos with a value that fails the test keeps the text.
    h.edit->SetPos(12345.0f);
    EXPECT_EQ(h.edit->text(), "-9999.000000");
}

TEST(CTEditNumTest, DigitsGoToTheUpDownControl) {
    // UDS_SETBUDDYINT makes the up-down write its position into the edit as a number, which the
    // arrow key step below depends on.
    const DWORD buddyInt = kBuddySpin | UDS_SETBUDDYINT;
    Harness<CTEditNum> h(buddyInt);
    ASSERT_NE(h.edit->GetUpDown(), nullptr);
    int lo, hi;
    h.edit->GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 999);
    QTest::keyClick(h.edit, '1');
    EXPECT_EQ(h.edit->GetPos(), 1);
    QTest::keyClick(h.edit, '2');
    // Each accepted digit sets the position from the whole text, and the cursor has to stay behind
    // the last digit or the next one would land in the wrong place.
    EXPECT_EQ(h.edit->GetPos(), 12);
    EXPECT_EQ(h.edit->cursorPosition(), 2);
    QTest::keyClick(h.edit, 'x');
    EXPECT_EQ(h.edit->text(), "12");
    QTest::keyClick(h.edit, Qt::Key_Up); // the arrows go through the buddy integer
    EXPECT_EQ(h.edit->text(), "13");

    h.edit->SetRange(-32767, 32767);
    h.edit->SetPos(40000);
    // A position beyond the range is clamped to its end, here from 40000 to 32767, and not
    // refused.
    EXPECT_EQ(h.edit->GetPos(), 32767);
    h.edit->SetPos(-5);
    // -5 in a 16-bit word is 0xFFFB, which reads as 65531 unless the word is taken as signed.
    EXPECT_EQ(int16_t(h.edit->GetPos()), -5); // UDM_GETPOS: the position in the low word
    EXPECT_EQ(h.edit->text(), "-5");
}

TEST(CTEditStep10HexTest, SpinAndLeaving) {
    Harness<CTEditStep10Hex> h;
    // Steps are 0x10 wide and stop at the ends. 0x100 goes up to 0x110, 0x7F0 stays, and 0x105
    // ends at 0x100, since a full step down would be 0xF5, below the minimum.
    h.edit->SetRange(0x100, 0x7F0);
    struct Case {
        DWORD start;
        Qt::Key key;
        const char* expected;
    };
    const Case cases[] = {
        {0x7F0, Qt::Key_Up, "7F0"},
        {0x105, Qt::Key_Down, "100"},
        {0x100, Qt::Key_Up, "110"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(h.edit->SetPos(c.start));
        QTest::keyClick(h.edit, c.key);
        EXPECT_EQ(h.edit->text(), c.expected);
    }
    // SetPos reports a value above the maximum as refused; it does not clamp it.
    EXPECT_FALSE(h.edit->SetPos(0x800));

    h.edit->setText("");
    Type(h.edit, "1ag5");
    EXPECT_EQ(h.edit->text(), "1A5");
    h.Leave();
    // 1A5 is in range but not a multiple of 0x10, so leaving is refused and the text is selected
    // for retyping. 1A0 is a multiple and lets the focus go.
    EXPECT_TRUE(h.edit->hasFocus());
    EXPECT_EQ(h.edit->selectedText(), "1A5");
    h.edit->setText("1A0");
    h.Leave();
    EXPECT_TRUE(h.other->hasFocus());
}

TEST(CTEditHexTest, TypingInRange) {
    struct Case {
        DWORD max;
        const char* start;
        const char* typed;
        int cursor;
        const char* expected;
    };
    // The typed digit is judged by the value it would produce: "80" and "8" give 0x808, above
    // 0x7FF, while "7F" and "7" give 0x7F7, which fits. At the full 32-bit maximum a ninth digit
    // has no room. A cursor of -1 means the end of the text.
    const Case cases[] = {
        {0x7FF, "80", "8", -1, "80"},
        {0x7FF, "7F", "7", -1, "7F7"},
        {0x7FF, "100", "0", -1, "100"}, // a fourth digit never fits a three-digit maximum
        {0xFFFFFFFF, "12345678", "9", -1, "12345678"},
        {0xFFFFFFFF, "1A", "g ", -1, "1A"},
        {0xFFFFFFFF, "1A", "0", 0, "1A"}, // leading zeros go
        {0xFFFFFFFF, "", "abc", -1, "ABC"},
    };
    for (const Case& c : cases) {
        Harness<CTEditHex> h;
        h.edit->SetRange(0, c.max);
        h.edit->SetPos(DWORD(CTHex::ParseHex(c.start)));
        // An empty start cannot be set as a number, so the text is cleared after SetPos.
        if (!*c.start) h.edit->setText("");
        h.edit->setCursorPosition(c.cursor < 0 ? int(h.edit->text().size()) : c.cursor);
        Type(h.edit, c.typed);
        // The raw text is compared because the window text of this edit does not show its value.
        EXPECT_EQ(h.edit->GetRawText(), c.expected) << c.start << " + " << c.typed;
        EXPECT_EQ(h.edit->GetPos(), CTHex::ParseHex(c.expected));
    }
}

TEST(CTEditHexTest, WindowTextIsGuarded) {
    Harness<CTEditHex> h;
    h.edit->SetPos(DWORD(0x2A));
    // Readers of the window text get "0" whatever the value is, and a plain text set from outside
    // is ignored. A leading ">" lets a text through, and its leading zeros are removed: ">0012"
    // becomes "12".
    EXPECT_EQ(win::GetWindowText(h.edit), "0");
    win::SetWindowText(h.edit, "12");
    EXPECT_EQ(h.edit->GetRawText(), "2A");
    win::SetWindowText(h.edit, ">0012");
    EXPECT_EQ(h.edit->GetRawText(), "12");
}

TEST(CTEditHexTest, SpinArithmeticIs32BitAndStopsAtTheEnds) {
    Harness<CTEditHex> h(kBuddySpin | UDS_SETBUDDYINT);
    CTSpinButtonCtrlHex* spin = h.edit->GetPartner();
    ASSERT_NE(spin, nullptr);
    int lo, hi;
    // The qualified call asks the underlying up-down for its own small range, which is separate
    // from the 32-bit range that the hex control keeps.
    spin->win::WinUpDown::GetRange(lo, hi);
    EXPECT_EQ(lo, -100);
    EXPECT_EQ(hi, 100);

    // Held arrow: the buddy integer reads "0" each time, the remembered step keeps going.
    h.edit->SetPos(DWORD(5));
    QTest::keyPress(h.edit, Qt::Key_Up);
    QTest::keyPress(h.edit, Qt::Key_Up);
    QTest::keyPress(h.edit, Qt::Key_Up);
    QTest::keyRelease(h.edit, Qt::Key_Up);
    // Three steps of one press add up: 5 + 3 = 8.
    EXPECT_EQ(h.edit->GetRawText(), "8");

    h.edit->SetPos(DWORD(0xFFFFFFFF));
    QTest::keyPress(h.edit, Qt::Key_Up);
    QTest::keyPress(h.edit, Qt::Key_Up);
    QTest::keyRelease(h.edit, Qt::Key_Up);
    // One more would wrap to 0 in 32 bits; the value has to stay at the top. Likewise 0 must not
    // step down to 0xFFFFFFFF below.
    EXPECT_EQ(h.edit->GetPos(), 0xFFFFFFFFu);

    h.edit->SetPos(DWORD(0));
    QTest::keyClick(h.edit, Qt::Key_Down);
    EXPECT_EQ(h.edit->GetPos(), 0u);
    EXPECT_EQ(h.edit->GetRawText(), "0");

    h.edit->SetRange(0x100, 0x7FF);
    h.edit->SetPos(DWORD(0x100));
    QTest::keyClick(h.edit, Qt::Key_Down); // would pass the minimum: ignored
    EXPECT_EQ(h.edit->GetPos(), 0x100u);
    h.edit->SetPos(DWORD(0x7FE));
    // The first step reaches the maximum 0x7FF, and the second, to 0x800, is not taken.
    QTest::keyPress(h.edit, Qt::Key_Up);
    QTest::keyPress(h.edit, Qt::Key_Up);
    QTest::keyRelease(h.edit, Qt::Key_Up);
    EXPECT_EQ(h.edit->GetRawText(), "7FF");
}

TEST(CTEditHexTest, RangeIsPutInOrder) {
    Harness<CTEditHex> h;
    CTSpinButtonCtrlHex* spin = h.edit->GetPartner();
    ASSERT_NE(spin, nullptr);
    // The ends are given in reverse. The call returns false, yet it takes effect with the ends
    // swapped, and the value is then raised to the new minimum.
    EXPECT_FALSE(spin->SetRange(CTHex(uint32_t(0x100)), CTHex(uint32_t(0x10))));
    DWORD lo, hi;
    spin->GetRange(&lo, &hi);
    EXPECT_EQ(lo, 0x10u);
    EXPECT_EQ(hi, 0x100u);
    EXPECT_EQ(spin->GetPos().GetValue(), 0x10u); // the value was below the new minimum
}
