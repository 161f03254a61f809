/*
 * Drives data exchange through real controls and logs which hooks a property sheet calls on OK. In
 * the first test, creating the dialog copies members into the edits, and a click on OK runs the
 * same exchange backwards, validating as it goes; a refusal leaves the dialog open, shows a
 * message and puts the focus in the offending control. In the second, the pages share one log
 * vector, so the order of apply and ok calls across pages can be compared as a whole.
 */
#include "classlib/ui/ddx.h"

#include "platform/msgbox.h"
#include "ui_test_util.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace win;

namespace {

DialogTemplate TwoEdits() {
    DialogTemplate t;
    t.caption = "Daten";
    t.items = {
        {100, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 60, 12},
        {101, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 30, 60, 12},
        {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 50, 40, 14},
    };
    return t;
}

class NumberDialog : public WinDialog {
public:
    explicit NumberDialog(const DialogTemplate* t) : WinDialog(t) {}
    // One routine serves both directions, and each DDV check follows the DDX_Text of its own
    // member because it tests the value that call has just transferred. "12" therefore passes as a
    // whole number and is refused by the range check after it.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, 100, name);
        DDV_MaxChars(pDX, name, 5);
        DDX_Text(pDX, 101, count);
        DDV_MinMaxInt(pDX, count, 1, 10);
    }
    QString name = "abc";
    int count = 3;
};

} // namespace

TEST(DataExchangeTest, LoadsSavesAndRefusesWithFocusInTheControl) {
    TestApp();
    tdx::MessageBoxRecorder rec;
    const DialogTemplate t = TwoEdits();
    NumberDialog dlg(&t);
    dlg.Create(); // OnInitDialog loads the members
    auto* name = qobject_cast<QLineEdit*>(dlg.GetDlgItem(100));
    auto* count = qobject_cast<QLineEdit*>(dlg.GetDlgItem(101));
    EXPECT_EQ(name->text(), "abc");
    EXPECT_EQ(count->text(), "3");
    ASSERT_TRUE(ShowActive(&dlg));
    name->setFocus();

    // focusId and message count only for refused input, so the accepted row leaves them at 0 and
    // nullptr.
    struct Case {
        const char* name;
        const char* count;
        bool ok;
        int focusId;
        const char* message;
    } cases[] = {
        {"ok", "7", true, 0, nullptr},
        {"ok", "x7", false, 101, "Geben Sie eine ganze Zahl ein."},
        {"ok", "12", false, 101, "Geben Sie eine ganze Zahl zwischen 1 und 10 ein."},
        {"toolong", "5", false, 100, "Geben Sie nicht mehr als 5 Zeichen ein."},
    };
    for (const Case& c : cases) {
        name->setText(c.name);
        count->setText(c.count);
        QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton); // OnOK: UpdateData(TRUE)
        Flush();
        EXPECT_EQ(dlg.isVisible(), !c.ok) << c.count;
        if (c.ok) {
            EXPECT_EQ(dlg.count, 7);
            EXPECT_EQ(dlg.result(), IDOK);
            // A successful OK hides the dialog, so it has to be shown and active again before the
            // next rows can test clicks and focus.
            ASSERT_TRUE(ShowActive(&dlg));
            continue;
        }
        ASSERT_FALSE(rec.Boxes().empty());
        // The recorder lives across all rows and collects their boxes, hence the look at the last
        // one.
        EXPECT_EQ(rec.Boxes().back().text, c.message);
        EXPECT_EQ(QApplication::focusWidget(), dlg.GetDlgItem(c.focusId)) << c.count;
    }
}

namespace {

class LoggingPage : public WinPropertyPage {
public:
    LoggingPage(const DialogTemplate* t, std::string n, std::vector<std::string>* log)
        : WinPropertyPage(t, QString::fromStdString(n)), name(std::move(n)), log_(log) {}
    void OnOK() override { log_->push_back(name + ":ok"); }
    // The call is logged before accept is tested, so a refused attempt still leaves an ":apply"
    // entry.
    BOOL OnApply() override {
        log_->push_back(name + ":apply");
        if (!accept) return FALSE;
        return WinPropertyPage::OnApply();
    }
    std::string name;
    bool accept = true;
    std::vector<std::string>* log_;
};

} // namespace

TEST(DataExchangeTest, SheetOkAppliesEveryCreatedPageAndARefusingPageBecomesActive) {
    TestApp();
    DialogTemplate t;
    t.caption = "Seite";
    std::vector<std::string> log;
    LoggingPage a(&t, "A", &log), b(&t, "B", &log), c(&t, "C", &log);
    WinPropertySheet sheet("Blatt");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
    sheet.Create();
    sheet.show();
    sheet.SetActivePage(2); // A and C are created, B never was
    sheet.SetActivePage(0);
    c.accept = false;
    sheet.OnCommand(IDOK, 0);
    // Each page is applied and confirmed before the next one is asked. A is through when C
    // refuses, so "C:ok" is missing, the sheet stays open and index 2 becomes active although page
    // 0 was showing.
    EXPECT_EQ(log, (std::vector<std::string>{"A:apply", "A:ok", "C:apply"}));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    // Without the clear, the entries of the refused attempt would precede those of the second one,
    // which starts again from A.
    log.clear();
    c.accept = true;
    sheet.OnCommand(IDOK, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"A:apply", "A:ok", "C:apply", "C:ok"}));
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), IDOK);
}
