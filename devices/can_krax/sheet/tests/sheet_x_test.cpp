// The CPU-module sheet on an X display of the test's own (Xvfb, no window
// manager): the keys that change the page go through the X server (XTEST), as
// a person's keyboard does, and every tab is seen without scrolling.
#include "../../direct/tests/direct_test_util.h"
#include "display_support.h"
#include "x_input.h"
#include "classlib/ui/plugin_modal.h"
#include "krax_sheet/ui/sheet.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace {

using namespace krax::sheet;
using namespace directtest;
namespace testing_ = tellmar::testing;

// Xvfb for the whole test program, its screen as wide as a desktop's; the
// tests' own folders inside its folder, so that they go with it.
testing_::ProgramDisplay& Display() {
    static testing_::ProgramDisplay own("krax-x", false, "1920x1200x24");
    static const bool inside = ::setenv("TMPDIR", own.dir.c_str(), 1) == 0;
    (void)inside;
    return own;
}

using testing_::XInput;
constexpr xcb_keysym_t kControl = testing_::kKeyControl, kShift = testing_::kKeyShift, kTab = testing_::kKeyTab,
                       kPageDown = testing_::kKeyPageDown, kPageUp = testing_::kKeyPageUp;

class CpuSheetOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (Display().name.empty()) GTEST_SKIP() << testing_::kXvfb << " is missing";
        TestApp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        project_.Write("Projekte/Demo/DEV02/modul.map",
                       TempDir::Read(std::string(TANDRIX_FIXTURES_DIR) + "/progenv/Projekte/Demo/DEV02/can_krax.map"));
    }
    // A single-select sheet with every page (the map gives the RAM page).
    std::unique_ptr<CCanKMProperty> Make() {
        auto sheet = std::make_unique<CCanKMProperty>(0);
        sheet->projectFolder = project_.Path("Projekte/Demo/DEV02");
        sheet->mapFile = project_.Path("Projekte/Demo/DEV02/modul.map");
        sheet->Prepare();
        sheet->deviceSettingsFile = project_.Path("DEVICE/CAN_KRAX.set");
        return sheet;
    }
    // The same shown and active.
    std::unique_ptr<CCanKMProperty> Open() {
        auto sheet = Make();
        sheet->Create();
        EXPECT_TRUE(uitest::ShowActive(sheet.get()));
        return sheet;
    }
    TempDir project_;
};

struct Step {
    const char* keys;
    std::initializer_list<xcb_keysym_t> press;
    int by;
};
const Step kSteps[] = {
    {"Ctrl+Tab", {kControl, kTab}, 1},
    {"Ctrl+PgDn", {kControl, kPageDown}, 1},
    {"Ctrl+Shift+Tab", {kControl, kShift, kTab}, -1},
    {"Ctrl+PgUp", {kControl, kPageUp}, -1},
};

// Runs the sheet modally and presses the keys once it is up: each moves the
// page on or back by one.
void PageWithKeys(CCanKMProperty& sheet, XInput& keys, bool clickFirst) {
    int pages = 0;
    QTimer::singleShot(0, &sheet, [&] {
        pages = sheet.GetPageCount();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        if (clickFirst)
            if (auto* list = sheet.GetActivePage()->findChild<QListWidget*>()) ClickRow(list, 0);
        int expected = sheet.GetActiveIndex();
        for (const Step& s : kSteps) {
            SCOPED_TRACE(s.keys);
            keys.Press(s.press);
            expected = (expected + s.by + pages) % pages;
            EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.GetActiveIndex() == expected; }, 10000))
                << "page " << sheet.GetActiveIndex() << ", wanted " << expected;
        }
        sheet.done(win::IDCANCEL);
    });
    sheet.DoModal();
    EXPECT_GT(pages, 2);
}

// As a client program shows the plug-in's dialogs: each call makes an
// application object of its own and ends it; the device dialog comes first.
// Runs before any test makes the program's application object.
TEST(CpuSheetOnXOwnApplication, CtrlTabAndCtrlPageKeysChangeThePageInALaterDialog) {
    if (Display().name.empty()) GTEST_SKIP() << testing_::kXvfb << " is missing";
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "run this test first";
    XInput keys(Display().name);
    ASSERT_TRUE(keys.Usable()) << "no XTEST on " << Display().name;
    TempDir project;
    win::PluginModalPolicy policy;
    policy.ownApplication = win::PluginModalPolicy::OwnApplication::PlatformSet;
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call == 0 ? "first dialog" : "second dialog");
        const auto result = win::RunPluginModal(policy, [&] {
            CCanKMProperty sheet(0);
            sheet.projectFolder = project.Path("Projekte/Demo/DEV02");
            sheet.Prepare();
            sheet.deviceSettingsFile = project.Path("DEVICE/CAN_KRAX.set");
            PageWithKeys(sheet, keys, call == 1);
            return 1;
        });
        EXPECT_EQ(result, std::optional<int>(1));
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
}

TEST_F(CpuSheetOnX, CtrlTabAndCtrlPageKeysFromTheXServerChangeThePage) {
    XInput keys(Display().name);
    ASSERT_TRUE(keys.Usable()) << "no XTEST on " << Display().name;
    for (const bool clickFirst : {false, true}) {
        SCOPED_TRACE(clickFirst ? "after a click into the page's list" : "as the sheet opens");
        auto sheet = Make();
        PageWithKeys(*sheet, keys, clickFirst);
    }
}

TEST_F(CpuSheetOnX, EveryTabIsSeenWithoutScrollArrows) {
    auto sheet = Open();
    win::WinTabCtrl* tabs = sheet->GetTabControl();
    EXPECT_TRUE(tabs->ScrollArrows().isEmpty());
    for (int i = 0; i < tabs->GetItemCount(); ++i) {
        SCOPED_TRACE(tabs->GetItemText(i).toStdString());
        const QRect r = tabs->GetItemRect(i);
        EXPECT_GE(r.left(), 0);
        EXPECT_LE(r.right(), tabs->width() - 1);
        // The caption fits its tab.
        QString caption = tabs->GetItemText(i);
        caption.remove('&');
        EXPECT_LE(QFontMetrics(tabs->font()).horizontalAdvance(caption), r.width());
    }
    // The sheet fits the screen.
    EXPECT_TRUE(sheet->screen()->availableGeometry().contains(sheet->frameGeometry())) << sheet->width();
    // A picture from the X server itself.
    const QPixmap shot = sheet->screen()->grabWindow(sheet->winId());
    shot.save(QString(TANDRIX_TEST_BIN_DIR) + "/../screenshots/can_krax/x-sheet-tabs.png");
}

// The same with a window manager on the display, which activates the windows
// (last: the manager stays until the test ends).
TEST_F(CpuSheetOnX, CtrlTabAndCtrlPageKeysChangeThePageUnderAWindowManager) {
    const char* kManager = "/usr/bin/matchbox-window-manager";
    if (::access(kManager, X_OK) != 0) GTEST_SKIP() << kManager << " is missing (scripts/setup installs it)";
    XInput keys(Display().name);
    ASSERT_TRUE(keys.Usable()) << "no XTEST on " << Display().name;
    testing_::ChildProcess manager({kManager, "-display", Display().name, "-use_titlebar", "yes"},
                                   Display().dir / "wm.out", Display().dir / "wm.err");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.Running() || keys.HasWindowManager(); }, 10000));
    ASSERT_TRUE(manager.Running()) << manager.Err();
    for (const bool clickFirst : {false, true}) {
        SCOPED_TRACE(clickFirst ? "after a click into the page's list" : "as the sheet opens");
        auto sheet = Make();
        PageWithKeys(*sheet, keys, clickFirst);
    }
}

} // namespace
