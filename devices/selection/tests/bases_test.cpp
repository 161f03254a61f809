/*
 * Checks the dialog and property page base classes: which bitmap set a button loads for a font
 * height, how a page's title and locks reach its sheet, how far a sheet widens for its tabs, and
 * how a button face is shaded. The bitmap tests register sets whose width depends on the set's
 * name, so a button's size tells which set it took. The bitmap registry outlives a single dialog,
 * so those tests empty it before they register their own set.
 */
#include "selection/ui/bases.h"

#include "classlib/ui/winctrls.h"
#include "sel_test_util.h"
#include "selection/ui/hostsheet.h"
#include "selection/ui/pageutil.h"

#include <QScreen>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace win;
using namespace wrex;

namespace {

// Button 12 has a caption with a backslash part and is the one to become a bitmap button; button
// 13 has a plain caption and must stay as it is, so the count expected later is 1.
DialogTemplate OpenButtonTemplate(int pixelSize) {
    DialogTemplate t;
    t.caption = "Basis";
    t.pixelSize = pixelSize;
    t.items = {
        {12, "Button", "Open\\AutoLoad", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 50, 14},
        {13, "Button", "Plain", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 70, 10, 50, 14},
    };
    return t;
}

void RegisterSet(const QString& name) {
    for (const char* s : {"U", "D", "F", "X"}) {
        // The width carries the length of the set's name: "OPENS" gives 35 pixels, "OPEN" 34.
        QImage img(30 + int(name.size()), 20, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        RegisterBitmap(name + s, img);
    }
}

} // namespace

TEST(CAutoProcessDialogTest, SmallFontPicksTheSSetAndKeepsOneSetOnReinit) {
    TestApp();
    UnregisterAllBitmaps();
    RegisterSet("OPENS");
    // Where no pixel size gives a height of 16, the test goes on with 12.
    const int px = PixelSizeWithHeight(16) ? PixelSizeWithHeight(16) : 12;
    const DialogTemplate t = OpenButtonTemplate(px);
    CAutoProcessDialog dlg(&t);
    dlg.Create();
    ASSERT_EQ(dlg.GetBitmapButtonCount(), 1);
    EXPECT_EQ(DefGetWindowText(dlg.GetDlgItem(12)), "OpenS");
    EXPECT_EQ(dlg.GetDlgItem(12), dlg.GetBitmapButton(0));
    EXPECT_EQ(dlg.GetDlgItem(12)->size(), QSize(35, 20)); // OPENSU was loaded
    // A second initialisation leaves exactly one set.
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.GetBitmapButtonCount(), 1);
    int buttons = 0;
    for (QWidget* w : ChildrenInOrder(&dlg))
        if (dynamic_cast<WinBitmapButton*>(w)) ++buttons;
    EXPECT_EQ(buttons, 1);
    // The disabled image is the X one.
    QImage x;
    ASSERT_TRUE(FindBitmap("OPENSX", &x));
    dlg.GetDlgItem(12)->setEnabled(false);
    Screenshot(&dlg, "cautoprocessdialog_small");
}

TEST(CAutoProcessDialogTest, TwentyPixelFontTriesTheLargeSetThenB) {
    TestApp();
    const int px = PixelSizeWithHeight(20);
    // There is no fallback here: without a font of height 20 the rest would test another branch,
    // so the test stops.
    ASSERT_GT(px, 0);
    const DialogTemplate t = OpenButtonTemplate(px);
    UnregisterAllBitmaps();
    RegisterSet("OPEN");
    {
        // The first dialog is gone at the end of this block, before its bitmaps are unregistered
        // for the second half.
        CAutoProcessDialog dlg(&t);
        dlg.Create();
        EXPECT_EQ(DefGetWindowText(dlg.GetDlgItem(12)), "Open");
        EXPECT_EQ(dlg.GetDlgItem(12)->size(), QSize(34, 20));
    }
    UnregisterAllBitmaps();
    RegisterSet("OPENB");
    CAutoProcessDialog dlg(&t);
    dlg.Create();
    EXPECT_EQ(DefGetWindowText(dlg.GetDlgItem(12)), "OpenB");
    EXPECT_EQ(dlg.GetDlgItem(12)->size(), QSize(35, 20));
}

TEST(CAutoProcessPropertyPageTest, TitleBeforeAndAfterTheSheetAndSheetLocks) {
    TestApp();
    DialogTemplate t;
    t.caption = "Seite";
    t.cx = 150;
    t.cy = 80;
    // Declared before the sheet, so the pages outlive it.
    CAutoProcessPropertyPage a(&t), b(&t);
    a.SetTitle("Vorher"); // not in a sheet yet: becomes the caption
    EXPECT_EQ(a.Caption(), "Vorher");
    sel::HostSheet sheet;
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.Create();
    WinTabCtrl* tabs = sheet.GetTabControl();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->GetItemText(0), "Vorher");
    // With the tab in place, the title has to reach the tab itself and not just the caption.
    a.SetTitle("Nachher");
    EXPECT_EQ(tabs->GetItemText(0), "Nachher");

    a.DisableSheetButtons(TRUE);
    EXPECT_FALSE(tabs->isEnabled());
    EXPECT_FALSE(sheet.GetButton(IDOK)->isEnabled());
    EXPECT_FALSE(sheet.GetButton(IDCANCEL)->isEnabled());
    Screenshot(&sheet, "cautoprocesspropertypage_locked");
    a.DisableSheetButtons(FALSE);
    EXPECT_TRUE(tabs->isEnabled());
    EXPECT_TRUE(sheet.GetButton(IDOK)->isEnabled());
    EXPECT_TRUE(sheet.GetButton(IDCANCEL)->isEnabled());
    // This call greys the tabs alone; OK and Cancel stay usable, unlike with DisableSheetButtons.
    a.EnableSheetTabs(FALSE);
    EXPECT_FALSE(tabs->isEnabled());
    EXPECT_TRUE(sheet.GetButton(IDOK)->isEnabled());
    // The context's lock is the same lock.
    sheet.LockSheet(true);
    EXPECT_FALSE(sheet.GetButton(IDCANCEL)->isEnabled());
    sheet.LockSheet(false);
    EXPECT_TRUE(sheet.GetButton(IDCANCEL)->isEnabled());
}

// The sheet widens until every tab shows; where the screen is too narrow for
// that, as far as the screen allows.
TEST(FitSheetToTabsTest, WidensAsFarAsTheScreenAllows) {
    TestApp();
    DialogTemplate t;
    t.caption = "Seite";
    t.cx = 150;
    t.cy = 80;
    // One tab fits as it is, four need a wider sheet, forty are more than the screen can show.
    for (const int count : {1, 4, 40}) {
        SCOPED_TRACE(count);
        // The vector stands before the sheet, so the sheet is destroyed first and never holds
        // pages that are gone.
        std::vector<std::unique_ptr<CAutoProcessPropertyPage>> pages;
        sel::HostSheet sheet;
        for (int i = 0; i < count; ++i) {
            pages.push_back(std::make_unique<CAutoProcessPropertyPage>(&t));
            pages.back()->SetTitle(QStringLiteral("Seite mit langem Titel %1").arg(i));
            sheet.AddPage(pages.back().get());
        }
        ASSERT_TRUE(sheet.Create());
        WinTabCtrl* tabs = sheet.GetTabControl();
        const int before = sheet.width();
        // Taken before the sheet is widened, to prove afterwards that Cancel moved along with the
        // right edge.
        const int margin = before - sheet.GetButton(IDCANCEL)->geometry().right();
        // The widest sheet allowed stays 16 pixels below the width of the screen's work area.
        const int screen = sheet.screen()->availableGeometry().width() - 16;
        sel::FitSheetToTabs(&sheet);
        // The right edge of the last tab plus 3 pixels is the tab control width at which every tab
        // shows.
        const int needed = tabs->GetItemRect(count - 1).right() + 3;
        if (count == 1) {
            EXPECT_EQ(sheet.width(), before);
        } else if (count == 4) {
            EXPECT_GT(sheet.width(), before);
            EXPECT_LE(needed, tabs->width());
            Screenshot(&sheet, "sheet_widened_to_its_tabs");
        } else {
            EXPECT_GT(needed, tabs->width());
            EXPECT_EQ(sheet.width(), screen);
            Screenshot(&sheet, "sheet_widened_to_the_screen");
        }
        // The buttons keep to the right edge.
        EXPECT_EQ(sheet.width() - sheet.GetButton(IDCANCEL)->geometry().right(), margin);
    }
}

// There is no result to compare: the test passes when both calls return although the page has no
// sheet to lock.
TEST(CAutoProcessPropertyPageTest, PageWithoutSheetIgnoresLocks) {
    TestApp();
    CAutoProcessPropertyPage page;
    page.DisableSheetButtons(TRUE);
    page.EnableSheetTabs(FALSE);
    SUCCEED();
}

TEST(BevelButtonFaceTest, StatesRaiseSinkFocusAndGreyTheFace) {
    TestApp();
    // Face and shadow are handed to the function, the grey is not: for state 'X' the function
    // itself must replace the face colour.
    const QColor face(236, 233, 216), shadow(96, 96, 96), grey(212, 208, 200);
    struct Case {
        char state;
        bool raised;
        QColor fill;
        bool focusDots;
    } cases[] = {
        {'U', true, face, false},
        {'D', false, face, false},
        {'F', true, face, true},
        {'X', true, grey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const QImage img = sel::BevelButtonFace(26, 20, c.state, face, shadow);
        ASSERT_EQ(img.size(), QSize(26, 20));
        const int fill = c.fill.lightness();
        EXPECT_EQ(img.pixelColor(12, 10), c.fill);
        // Light top and left edges over a dark right and bottom, or the other way round.
        for (QPoint lit : {QPoint(5, 0), QPoint(0, 5)}) EXPECT_EQ(img.pixelColor(lit).lightness() > fill, c.raised);
        // Both sides are compared with the raised flag, so for 'D' these edges must not be darker
        // than the fill, just as the top and left ones must not be lighter.
        for (QPoint dark : {QPoint(25, 5), QPoint(5, 19)}) EXPECT_EQ(img.pixelColor(dark).lightness() < fill, c.raised);
        // The dotted focus rectangle runs two pixels inside the frame.
        EXPECT_EQ(img.pixelColor(2, 2).lightness() < fill, c.focusDots);
    }
}
