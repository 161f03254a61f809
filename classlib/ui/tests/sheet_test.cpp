// Dialog bases, the house property sheet and the tab-control sheet protocols.
#include "classlib/ui/tdialog.h"
#include "ui_test_util.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <string>

using namespace win;

namespace {

// Drives dialogs, property sheets and tab-control sheets with real key presses and mouse clicks,
// and checks which page ends up active. Pages built from small templates write each protocol call
// into a shared log, so a test can compare the exact order of leave, kill and set. Two harnesses
// build a shown sheet or dialog with three pages; a test then sets the allow flags, sends input
// and reads the log and indexes. The last tests cover bitmap buttons that a dialog loads by
// itself.
enum { IDC_PAGE_EDIT = 300, IDC_PAGE_BUTTON = 301, IDC_TAB = 200 };

DialogTemplate PageTemplate(const QString& caption) {
    DialogTemplate t;
    t.caption = caption;
    t.cx = 160;
    t.cy = 80;
    // The button's "&B" repeats the letter of the "&Bus" page title, so that a test can see which
    // of the two Alt+B reaches.
    t.items = {
        {IDC_PAGE_EDIT, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 80, 12},
        {IDC_PAGE_BUTTON, "Button", "&Bus suchen", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 30, 60, 14},
    };
    return t;
}

// A page that traces the protocol calls and can refuse to be left.
template <class Base>
class TracePage : public Base {
public:
    // The log is only pointed to, so it must outlive the page. Pages of one harness share it, and
    // the name tells their entries apart.
    TracePage(const DialogTemplate* t, std::string name, std::vector<std::string>* log)
        : Base(t), name_(std::move(name)), log_(log) {}
    BOOL OnSetActive() override {
        log_->push_back(name_ + ":set");
        return TRUE;
    }
    // The entry is written before the answer is given, so a refusal shows up in the log as well.
    BOOL OnKillActive() override {
        log_->push_back(name_ + ":kill");
        return allowKill;
    }
    BOOL allowKill = TRUE;
    std::string name_;
    std::vector<std::string>* log_;
};

class TabPage : public TracePage<CTTabCtrlPropertyPage> {
public:
    using TracePage::TracePage;
    // Comes before OnKillActive in the tab-control protocol and has its own flag, so a test can
    // refuse at either stage.
    BOOL OnLeavePage(CTTabCtrlPropertySheet*) override {
        log_->push_back(name_ + ":leave");
        return allowLeave;
    }
    BOOL allowLeave = TRUE;
};

// Gives null when the page has no such edit. The callers use the result unchecked, so the page
// must come from PageTemplate and be created already.
QLineEdit* PageEdit(QWidget* page) { return qobject_cast<QLineEdit*>(win::GetDlgItem(page, IDC_PAGE_EDIT)); }

// The key goes to whichever widget has the focus, so the caller sets the focus first. A failed
// ASSERT leaves only this helper; the calling test runs on.
void AltKey(Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, Qt::AltModifier);
    Flush();
}

// A house property sheet with three pages.
struct SheetHarness {
    // Members are built in the order written here: the application before any widget, then the
    // templates and the log that the pages point to, and the sheet last.
    QApplication* app = TestApp();
    DialogTemplate t0 = PageTemplate("&Allgemein"), t1 = PageTemplate("&Bus"), t2 = PageTemplate("Seite &2 e&xtra");
    std::vector<std::string> log;
    TracePage<CTPropertyPage> p0{&t0, "A", &log}, p1{&t1, "B", &log}, p2{&t2, "C", &log};
    CTPropertySheet sheet{"Parameter"};
    SheetHarness() {
        sheet.AddPage(&p0);
        sheet.AddPage(&p1);
        sheet.AddPage(&p2);
        // The pages are added first, so that the sheet is created with all three tabs.
        sheet.Create();
        EXPECT_TRUE(ShowActive(&sheet));
        PageEdit(sheet.GetActivePage())->setFocus();
        Flush();
        // Showing the sheet has already activated page A; clearing drops that entry, and a test
        // sees only what it causes itself.
        log.clear();
    }
};

// A dialog with a tab control that carries three tab pages.
struct TabHarness {
    QApplication* app = TestApp();
    DialogTemplate dlgTemplate;
    DialogTemplate t0 = PageTemplate("&Netz"), t1 = PageTemplate("&Karte"), t2 = PageTemplate("&Kanal");
    std::vector<std::string> log;
    // Takes the template's address while the template is still empty. The constructor body fills
    // it, which has to happen before dlg.Create().
    WinDialog dlg{&dlgTemplate};
    TabPage p0{&t0, "A", &log}, p1{&t1, "B", &log}, p2{&t2, "C", &log};
    CTTabCtrlPropertySheet* tabs = new CTTabCtrlPropertySheet;
    TabHarness() {
        dlgTemplate.caption = "Treiber";
        dlgTemplate.cx = 220;
        dlgTemplate.cy = 150;
        dlgTemplate.items = {
            {IDC_TAB, "SysTabControl32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 5, 210, 110},
            {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 110, 125, 50, 14},
            {IDCANCEL, "Button", "Abbrechen", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 165, 125, 50, 14},
        };
        dlg.Create();
        tabs->AddPage(1, &p0);
        tabs->AddPage(2, &p1);
        tabs->AddPage(3, &p2);
        // The pages are in the list before the control is attached, so attaching can show the
        // first one. Its "A:set" stays in the log, unlike in SheetHarness.
        EXPECT_TRUE(tabs->SubclassDlgItem(IDC_TAB, &dlg));
        EXPECT_TRUE(ShowActive(&dlg));
        Flush();
    }
    void Click(int tab) {
        // The tab's rectangle is asked for at each click, so the click hits the right tab wherever
        // the layout put it.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetItemRect(tab).center());
        Flush();
    }
    void FocusPageEdit(int page) {
        PageEdit(tabs->GetPage(page))->setFocus();
        Flush();
    }
};

} // namespace

TEST(CTPropertySheetTest, AltMnemonicSwitchesPages) {
    SheetHarness h;
    int clicks = 0;
    auto* button = qobject_cast<QPushButton*>(win::GetDlgItem(&h.p0, IDC_PAGE_BUTTON));
    ASSERT_NE(button, nullptr);
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    EXPECT_TRUE(h.sheet.GetButton(IDOK)->isVisible());
    EXPECT_FALSE(h.sheet.GetButton(ID_APPLY_NOW)->isVisible());
    struct Case {
        Qt::Key key;
        int expected;
    };
    // The cases build on each other: the sheet starts at page 0, B leads to 1, 2 to page 2, where
    // X changes nothing, and A leads back to 0.
    const Case cases[] = {
        {Qt::Key_B, 1}, {Qt::Key_2, 2},     // "&2"
        {Qt::Key_X, 2},                     // "e&xtra": a small letter is never matched
        {Qt::Key_A, 0}, {Qt::Key_Space, 0}, // Alt+Space goes to the base handling
    };
    for (const Case& c : cases) {
        // The page may have changed in the round before, and the edit of a hidden page can't take
        // the key.
        PageEdit(h.sheet.GetActivePage())->setFocus();
        AltKey(c.key);
        EXPECT_EQ(h.sheet.GetActiveIndex(), c.expected) << c.key;
        EXPECT_EQ(h.sheet.GetTabControl()->GetCurSel(), c.expected);
        EXPECT_TRUE(h.sheet.GetActivePage()->isVisible());
    }
    EXPECT_EQ(clicks, 0); // the tab's "&B" came before the button's "&B"
}

TEST(CTPropertySheetTest, RefusedLeaveKeepsThePage) {
    SheetHarness h;
    h.p0.allowKill = FALSE;
    AltKey(Qt::Key_B);
    EXPECT_EQ(h.sheet.GetActiveIndex(), 0);
    // Page A was asked and refused, so B got no OnSetActive and the selection stayed.
    EXPECT_EQ(h.log, (std::vector<std::string>{"A:kill"}));
    h.p0.allowKill = TRUE;
    h.log.clear();
    // A click has to run the same protocol as the Alt key: first kill, then set.
    QTest::mouseClick(h.sheet.GetTabControl(), Qt::LeftButton, {}, h.sheet.GetTabControl()->GetItemRect(1).center());
    EXPECT_EQ(h.sheet.GetActiveIndex(), 1);
    EXPECT_EQ(h.log, (std::vector<std::string>{"A:kill", "B:set"}));
}

TEST(CTPropertySheetTest, ConstantFontSheetKeepsApplyAndPagesStayInPlace) {
    TestApp();
    DialogTemplate t0 = PageTemplate("Eins"), t1 = PageTemplate("Zwei");
    CTPropertyPage p0(&t0), p1(&t1);
    CConstantFontPropertySheet sheet("Auswahl");
    sheet.AddPage(&p0);
    sheet.AddPage(&p1);
    sheet.Create();
    ASSERT_TRUE(ShowActive(&sheet));
    EXPECT_TRUE(sheet.GetButton(ID_APPLY_NOW)->isVisible());
    const QRect pageRect = sheet.PageRect();
    EXPECT_EQ(p0.geometry(), pageRect);
    // Moves the page off its place, so that the check below can't pass without the sheet moving it
    // back.
    p0.setGeometry(0, 0, 10, 10);
    sheet.OnCommand(ID_APPLY_NOW, 0); // the page is put back once the command has run
    Flush();
    EXPECT_EQ(p0.geometry(), pageRect);
    // No Alt-key switch in this form.
    PageEdit(&p0)->setFocus();
    AltKey(Qt::Key_Z);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
}

TEST(CTPropertySheetTest, ChangeDialogFontScalesChildren) {
    TestApp();
    QWidget w;
    QFont small = QApplication::font();
    // Pixel sizes keep the font independent of the screen's resolution.
    small.setPixelSize(10);
    w.setFont(small);
    w.resize(200, 100);
    QWidget* child = new QWidget(&w);
    child->setGeometry(20, 10, 40, 20);
    CConstantFontPropertySheet::ChangeDialogFont(&w, small, 2);
    EXPECT_EQ(child->geometry(), QRect(20, 10, 40, 20)); // same font: all factors 1

    QFont big = small;
    big.setPixelSize(20);
    // Widths scale with the average character width, heights with height plus leading. The product
    // comes before the integer division: with line heights 12 and 23, y = 10 becomes 230 / 12 =
    // 19, whereas 23 / 12 first would give only 10.
    const QFontMetrics o(small), n(big);
    CConstantFontPropertySheet::ChangeDialogFont(&w, big, 1);
    const int oh = o.height() + o.leading(), nh = n.height() + n.leading();
    EXPECT_EQ(child->x(), 20 * n.averageCharWidth() / o.averageCharWidth());
    EXPECT_EQ(child->y(), 10 * nh / oh);
    EXPECT_EQ(w.height(), 100 * nh / oh);
    EXPECT_EQ(w.font().pixelSize(), 20);
}

// A bitmap button's text only names its images: it neither grows for the
// text nor moves off the place beside its list.
TEST(CTPropertySheetTest, ChangeDialogFontLeavesBitmapButtonsBesideTheirList) {
    TestApp();
    RegisterPlaceholderButtonBitmaps("Right");
    QWidget w;
    QFont small = QApplication::font();
    small.setPixelSize(10);
    w.setFont(small);
    auto* list = new QListWidget(&w);
    // The right edge is at 109 (10 + 100 - 1), so the button at 115 starts just beside it.
    list->setGeometry(10, 10, 100, 80);
    auto* button = new WinBitmapButton(&w);
    button->setText("Very long caption: RightS");
    button->move(115, 20);
    ASSERT_TRUE(button->LoadBitmaps("RightSU", "RightSD", "RightSF", "RightSX"));
    button->SizeToContent();
    // The size comes from the small image set, not from the long caption.
    EXPECT_EQ(button->sizeHint(), QSize(72, 24));
    QFont big = small;
    big.setPixelSize(13);
    CConstantFontPropertySheet::ChangeDialogFont(&w, big, 2);
    // The list grows with the font, so the button has to move along or it would be covered.
    EXPECT_GT(button->x(), list->geometry().right());
}

TEST(CTPropertyPageTest, SetTitleBeforeAndInTheSheet) {
    TestApp();
    DialogTemplate t0 = PageTemplate("Alt"), t1 = PageTemplate("Zwei");
    CTPropertyPage p0(&t0), p1(&t1), stranger(&t1);
    // No sheet exists yet, so the page has to keep the title until its tab is made.
    p0.SetTitle("Neu");
    CTPropertySheet sheet("Titel");
    sheet.AddPage(&p0);
    sheet.AddPage(&p1);
    sheet.Create();
    EXPECT_EQ(sheet.GetTabControl()->GetItemText(0), "Neu");
    p1.SetTitle("Anders");
    EXPECT_EQ(sheet.GetTabControl()->GetItemText(1), "Anders");
    // This page is built from the same template as p1, so only membership in the page list can
    // tell them apart.
    stranger.setParent(&sheet); // in the sheet's window but not among its pages
    stranger.SetTitle("Fremd");
    EXPECT_EQ(sheet.GetTabControl()->GetItemText(0), "Neu");
    EXPECT_EQ(sheet.GetTabControl()->GetItemText(1), "Anders");
    // A parent widget deletes its children, and the sheet is destroyed before this stack object,
    // so the page must be detached first.
    stranger.setParent(nullptr);
    // Called on a page, but acts on the sheet around it: the buttons and the tab control are
    // locked together.
    p1.DisableSheetButtons(TRUE);
    EXPECT_FALSE(sheet.GetButton(IDOK)->isEnabled());
    EXPECT_FALSE(sheet.GetTabControl()->isEnabled());
    p1.DisableSheetButtons(FALSE);
    EXPECT_TRUE(sheet.GetButton(IDCANCEL)->isEnabled());
}

TEST(CTTabCtrlPropertySheetTest, ClickTracesLeaveAndActivate) {
    TabHarness h;
    EXPECT_EQ(h.log, (std::vector<std::string>{"A:set"}));
    EXPECT_TRUE(h.p0.IsActive());
    EXPECT_TRUE(h.p0.isVisible());
    EXPECT_FALSE(h.p1.isVisible());
    h.log.clear();
    h.Click(1);
    // Asked once by the click's selection change and once by SetActivePage.
    EXPECT_EQ(h.log, (std::vector<std::string>{"A:leave", "A:leave", "A:kill", "B:set"}));
    EXPECT_EQ(h.tabs->GetActiveIndex(), 1);
    EXPECT_TRUE(h.p1.isVisible());
    EXPECT_FALSE(h.p0.isVisible());
    EXPECT_FALSE(h.p0.IsActive());
    EXPECT_TRUE(h.p1.IsActive());
}

TEST(CTTabCtrlPropertySheetTest, OkButtonEndsTheDialog) {
    TabHarness h;
    QTest::mouseClick(h.dlg.GetDlgItem(IDOK), Qt::LeftButton);
    EXPECT_EQ(h.dlg.result(), IDOK);
    EXPECT_FALSE(h.dlg.isVisible());
}

TEST(CTTabCtrlPropertySheetTest, RefusedLeaveKeepsThePage) {
    TabHarness h;
    h.p0.allowLeave = FALSE;
    h.log.clear();
    h.Click(2);
    // One entry only: the refusal ends the change at the selection step, before SetActivePage
    // could ask again.
    EXPECT_EQ(h.log, (std::vector<std::string>{"A:leave"}));
    EXPECT_EQ(h.tabs->GetCurSel(), 0);
    EXPECT_TRUE(h.p0.isVisible());
    EXPECT_FALSE(h.p0.IsActive()); // asked, so no longer active until shown again

    h.p0.allowLeave = TRUE;
    // Now the page agrees to leave but fails in OnKillActive, at a point where the click has
    // already moved the selection. Both indexes must return to 0.
    h.p0.allowKill = FALSE; // a failing data exchange
    h.log.clear();
    h.Click(2);
    EXPECT_EQ(h.tabs->GetActiveIndex(), 0);
    EXPECT_EQ(h.tabs->GetCurSel(), 0);
    EXPECT_TRUE(h.p0.isVisible());
    EXPECT_FALSE(h.p2.isVisible());
}

TEST(CTTabCtrlPropertySheetTest, DisabledTabsAndWrapAround) {
    TabHarness h;
    h.tabs->SetActivePage(1);
    // Disabling the current tab succeeds only because another enabled one can take over, here tab
    // 2.
    ASSERT_TRUE(h.tabs->EnablePage(1, FALSE)); // the selected tab: the selection moves on
    EXPECT_EQ(h.tabs->GetActiveIndex(), 2);
    EXPECT_FALSE(h.tabs->IsPageEnabled(1));
    h.Click(1);
    EXPECT_EQ(h.tabs->GetActiveIndex(), 2);
    EXPECT_FALSE(h.tabs->SetActivePage(1));

    // Right arrow on the last tab: the first enabled tab from the start.
    ASSERT_TRUE(h.tabs->EnablePage(0, FALSE));
    h.tabs->setFocus();
    Flush();
    QTest::keyClick(h.tabs, Qt::Key_Right);
    EXPECT_EQ(h.tabs->GetActiveIndex(), 2);     // only tab 2 is enabled
    EXPECT_FALSE(h.tabs->EnablePage(2, FALSE)); // the only enabled tab
    ASSERT_TRUE(h.tabs->EnablePage(0, TRUE));
    // From tab 2 the search wraps to the start and finds tab 0.
    QTest::keyClick(h.tabs, Qt::Key_Right);
    EXPECT_EQ(h.tabs->GetActiveIndex(), 0);
    QTest::keyClick(h.tabs, Qt::Key_Left); // wraps to the last tab
    EXPECT_EQ(h.tabs->GetActiveIndex(), 2);
    QTest::keyClick(h.tabs, Qt::Key_Left); // tab 1 is disabled: the search goes on backward
    EXPECT_EQ(h.tabs->GetActiveIndex(), 0);

    struct FindCase {
        int start;
        BOOL forward;
        int expected;
    };
    // Tab 1 is disabled here, tabs 0 and 2 are enabled. Starting at 2 forward gives 2 and not 0,
    // so this call does not wrap as the arrow keys do.
    const FindCase finds[] = {{1, TRUE, 2}, {1, FALSE, 0}, {2, TRUE, 2}};
    for (const FindCase& f : finds) EXPECT_EQ(h.tabs->FindNextEnabledPage(f.start, f.forward), f.expected);
}

TEST(CTTabCtrlPropertySheetTest, AltMnemonicFromAPage) {
    TabHarness h;
    h.FocusPageEdit(0);
    AltKey(Qt::Key_K); // "&Karte" and "&Kanal": the first one
    EXPECT_EQ(h.tabs->GetActiveIndex(), 1);
    h.FocusPageEdit(1);
    AltKey(Qt::Key_N);
    EXPECT_EQ(h.tabs->GetActiveIndex(), 0);
    // Disabled tab: Alt on its letter does not select it.
    h.tabs->EnablePage(1, FALSE);
    h.FocusPageEdit(0);
    AltKey(Qt::Key_K);
    // "&Kanal" has the same letter, so the test rules out tab 1 without fixing which tab is
    // active.
    EXPECT_NE(h.tabs->GetActiveIndex(), 1);
}

TEST(CTSheetTabCtrlTest, TakesOverTheSheetsTabs) {
    TestApp();
    DialogTemplate t0 = PageTemplate("Eins"), t1 = PageTemplate("Zwei"), t2 = PageTemplate("Drei");
    std::vector<std::string> log;
    TracePage<CTPropertyPage> p0(&t0, "A", &log), p1(&t1, "B", &log), p2(&t2, "C", &log);
    CTPropertySheet sheet("Blatt");
    sheet.AddPage(&p0);
    sheet.AddPage(&p1);
    sheet.AddPage(&p2);
    sheet.Create();
    auto* tabs = new CTSheetTabCtrl;
    // Attached after Create, since the control takes over tabs that must already exist; the sheet
    // then answers GetTabControl with this object.
    ASSERT_TRUE(tabs->AttachToSheet(&sheet));
    EXPECT_EQ(sheet.GetTabControl(), tabs);
    EXPECT_EQ(tabs->GetItemCount(), 3);
    ASSERT_TRUE(ShowActive(&sheet));
    // Disabling happens in the control alone, yet a click on that tab must leave the sheet's page
    // unchanged.
    tabs->EnablePage(1, FALSE);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetItemRect(1).center());
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    log.clear();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetItemRect(2).center());
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_EQ(log, (std::vector<std::string>{"A:kill", "C:set"}));
    // The refusal of a sheet page must also hold back a change started from the replaced control.
    p2.allowKill = FALSE;
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetItemRect(0).center());
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
}

namespace {

// Tries pixel sizes 6 to 59 and returns the first whose line height matches exactly. A font may
// skip a height, and then the result is 0, which callers have to handle.
int PixelSizeWithHeight(int height) {
    for (int px = 6; px < 60; ++px) {
        QFont f = QApplication::font();
        f.setPixelSize(px);
        if (QFontMetrics(f).height() == height) return px;
    }
    return 0;
}

} // namespace

TEST(CTDialogTest, AutoLoadButtonsBySizeOfTheFont) {
    TestApp();
    // Sets registered by other tests would stay known in this process; the "Open" case below
    // relies on there being no plain "OPENU".
    UnregisterAllBitmaps();
    RegisterPlaceholderButtonBitmaps("Search");
    RegisterPlaceholderButtonBitmaps("OpenB");
    // The string has the same id as the first button, which is how that button gets its tooltip.
    RegisterString(11, "Sucht den Knoten");
    DialogTemplate t;
    t.caption = "Suche";
    t.items = {
        {11, "Button", "Search\\AutoLoad", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 50, 14},
        {12, "Button", "Open\\AutoLoad", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 70, 10, 50, 14},
        {13, "Button", "\\AutoLoad", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 30, 50, 14},
        {14, "Button", "Plain", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 70, 30, 50, 14},
    };
    // Height 15 calls for the small images. If no size gives exactly 15, 11 pixels is used
    // instead.
    t.pixelSize = PixelSizeWithHeight(15) ? PixelSizeWithHeight(15) : 11;
    {
        CTDialog dlg(&t);
        dlg.Create();
        // Counts the three "\\AutoLoad" buttons; "Plain" stays an ordinary button.
        EXPECT_EQ(dlg.GetButtonCount(), 3);
        EXPECT_EQ(DefGetWindowText(dlg.GetDlgItem(11)), "SearchS");
        EXPECT_EQ(dlg.GetDlgItem(11)->size(), QSize(72, 24)); // the small set was loaded
        EXPECT_EQ(DefGetWindowText(dlg.GetDlgItem(13)), "S"); // empty base name
        EXPECT_EQ(dlg.GetDlgItem(11)->toolTip(), "Sucht den Knoten");
        EXPECT_EQ(dlg.GetDlgItem(14)->toolTip(), "");
        EXPECT_EQ(dlg.GetDlgItem(11), dlg.GetButton(0));
    }
    const int px = PixelSizeWithHeight(20);
    // There is no substitute here: 0 would not be a usable font size, so the test stops.
    ASSERT_GT(px, 0);
    t.pixelSize = px;
    CTDialog dlg(&t);
    dlg.Create();
    EXPECT_EQ(DefGetWindowText(dlg.GetDlgItem(11)), "Search");
    EXPECT_EQ(dlg.GetDlgItem(11)->size(), QSize(88, 30));
    EXPECT_EQ(DefGetWindowText(dlg.GetDlgItem(12)), "OpenB"); // "OPENU" missing: the B set
    EXPECT_EQ(dlg.GetDlgItem(12)->size(), QSize(88, 30));
}

TEST(CTDialogTest, NoMoreThanAHundredBitmapButtons) {
    TestApp();
    DialogTemplate t;
    // The ids run from 1000 to 1104, five more buttons than the test's limit of a hundred.
    for (int i = 0; i < 105; ++i)
        t.items.push_back({1000 + i, "Button", "B\\AutoLoad", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10});
    CTDialog dlg(&t);
    dlg.Create();
    EXPECT_EQ(dlg.GetButtonCount(), CTParent::kMaxButtons);
    // The last button is past the limit, so it keeps its full text, suffix included, instead of
    // being turned into a bitmap button.
    EXPECT_EQ(DefGetWindowText(dlg.GetDlgItem(1104)), "B\\AutoLoad");
}
