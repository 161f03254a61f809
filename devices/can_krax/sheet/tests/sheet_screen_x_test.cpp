// The CPU-module sheet on an X display of the test's own as large as a common
// office screen (1280 x 1024), first without a window manager, then under
// one: the tab strip as the sheet opens, and the search of the firmware page
// typed and clicked through the X server (XTEST), as a person does.
#include "../../direct/tests/direct_test_util.h"
#include "display_support.h"
#include "x_input.h"
#include "classlib/ui/listbox.h"
#include "classlib/ui/winctrls.h"
#include "krax_sheet/ui/catalogpages.h"
#include "krax_sheet/ui/sheet.h"

#include <QGuiApplication>
#include <QScreen>

#include <memory>

namespace {

using namespace krax::sheet;
using namespace directtest;
namespace testing_ = tellmar::testing;

testing_::ProgramDisplay& Display() {
    static testing_::ProgramDisplay own("krax-screen-x", false, "1280x1024x24");
    static const bool inside = ::setenv("TMPDIR", own.dir.c_str(), 1) == 0;
    (void)inside;
    return own;
}

class CpuSheetOnAnOfficeScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (Display().name.empty()) GTEST_SKIP() << testing_::kXvfb << " is missing";
        TestApp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        input_ = std::make_unique<testing_::XInput>(Display().name);
        ASSERT_TRUE(input_->Usable()) << "no XTEST on " << Display().name;
        project_.Write("Projekte/Demo/DEV02/modul.map",
                       TempDir::Read(std::string(TANDRIX_FIXTURES_DIR) + "/progenv/Projekte/Demo/DEV02/can_krax.map"));
    }
    // A sheet with all nine pages (the map gives the RAM page), shown and active.
    std::unique_ptr<CCanKMProperty> Open(int multi) {
        auto sheet = std::make_unique<CCanKMProperty>(multi);
        sheet->projectFolder = project_.Path("Projekte/Demo/DEV02");
        sheet->mapFile = project_.Path("Projekte/Demo/DEV02/modul.map");
        sheet->Prepare();
        sheet->deviceSettingsFile = project_.Path("DEVICE/CAN_KRAX.set");
        sheet->Create();
        EXPECT_TRUE(uitest::ShowActive(sheet.get()));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return sheet;
    }
    // A click through the X server on the middle of a control.
    bool ClickOn(QWidget* control) {
        const QPoint at = control->mapTo(control->window(), control->rect().center());
        return input_->Click(uint32_t(control->window()->winId()), at.x(), at.y());
    }
    // The sheet as it opens: its first tab and the chosen one wholly in view,
    // and the window on the screen.
    void OpensWithItsFirstTabs(const char* picture) {
        for (const int multi : {0, 1}) {
            SCOPED_TRACE(multi ? "multi-select" : "single-select");
            auto sheet = Open(multi);
            EXPECT_EQ(sheet->GetPageCount(), 9);
            // The start page of the selection: the firmware page, or the first.
            EXPECT_EQ(sheet->GetActiveIndex(), multi ? 0 : 3);
            win::WinTabCtrl* tabs = sheet->GetTabControl();
            EXPECT_EQ(tabs->FirstShown(), 0);
            const QRect arrows = tabs->ScrollArrows();
            const int limit = arrows.isEmpty() ? tabs->width() - 2 : arrows.left();
            for (const int i : {0, 1, sheet->GetActiveIndex()}) {
                SCOPED_TRACE(tabs->GetItemText(i).toStdString());
                EXPECT_GE(tabs->GetItemRect(i).left(), 0);
                EXPECT_LT(tabs->GetItemRect(i).right(), limit);
            }
            EXPECT_TRUE(sheet->screen()->availableGeometry().contains(sheet->frameGeometry()))
                << sheet->frameGeometry().width() << " x " << sheet->frameGeometry().height();
            if (!multi)
                sheet->screen()->grabWindow(0).save(QString(TANDRIX_TEST_BIN_DIR) + "/../screenshots/can_krax/" +
                                                    picture + ".png");
        }
    }

    std::unique_ptr<testing_::XInput> input_;
    TempDir project_;
};

TEST_F(CpuSheetOnAnOfficeScreen, OpensWithItsFirstTabsInViewAndFitsTheScreen) {
    QDir().mkpath(QString(TANDRIX_TEST_BIN_DIR) + "/../screenshots/can_krax");
    OpensWithItsFirstTabs("x-sheet-1280");
}

// A search text that holds characters of the expressions: "a|b" chooses no
// entry that does not hold it, "*" still stands for any text.
TEST_F(CpuSheetOnAnOfficeScreen, TheFirmwareSearchFindsOnlyEntriesThatHoldTheText) {
    auto sheet = Open(0);
    auto* page = dynamic_cast<CPage1Single*>(sheet->GetActivePage());
    ASSERT_NE(page, nullptr);
    win::WinListBox* list = ListOf(page, CPage1Single::IDC_AVAILABLE);
    ASSERT_GT(list->GetCount(), 2);
    for (int i = 0; i < list->GetCount(); ++i) ASSERT_FALSE(list->GetText(i).contains('|'));
    list->SetCurSel(0);
    auto* text = dynamic_cast<QLineEdit*>(win::GetDlgItem(page, CPage1Single::IDC_SEARCH_TEXT));
    ASSERT_TRUE(ClickOn(text));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }, 10000));
    constexpr xcb_keysym_t kA = 'a', kB = 'b', kBar = '|', kStar = '*';
    input_->Press({kA});
    input_->Press({testing_::kKeyShift, kBar});
    input_->Press({kB});
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->text() == "a|b"; }, 10000)) << text->text().toStdString();
    QWidget* search = win::GetDlgItem(page, CPage1Single::IDC_SEARCH);
    bool clicked = false;
    QObject::connect(qobject_cast<QAbstractButton*>(search), &QAbstractButton::clicked, [&] { clicked = true; });
    ASSERT_TRUE(ClickOn(search));
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicked; }, 10000));
    EXPECT_EQ(list->GetCurSel(), 0) << list->GetText(list->GetCurSel()).toStdString();
    // "a*" finds the next entry that holds an A.
    ASSERT_TRUE(ClickOn(text));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }, 10000));
    text->selectAll();
    input_->Press({kA});
    input_->Press({testing_::kKeyShift, kStar});
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->text() == "a*"; }, 10000)) << text->text().toStdString();
    clicked = false;
    ASSERT_TRUE(ClickOn(search));
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicked; }, 10000));
    int next = 1;
    while (next < list->GetCount() && !list->GetText(next).contains('a', Qt::CaseInsensitive)) ++next;
    EXPECT_EQ(list->GetCurSel(), next);
}

// The same under a window manager, which frames the windows (last: the
// manager stays until the test program ends).
TEST_F(CpuSheetOnAnOfficeScreen, UnderAWindowManagerToo) {
    std::string missing;
    auto manager = testing_::StartWindowManager(Display().name, Display().dir, &missing);
    if (!manager) GTEST_SKIP() << missing;
    manager->EndAtExit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->Running() || input_->HasWindowManager(); }, 10000));
    ASSERT_TRUE(manager->Running()) << manager->Err();
    OpensWithItsFirstTabs("x-sheet-1280-matchbox");
}

} // namespace
