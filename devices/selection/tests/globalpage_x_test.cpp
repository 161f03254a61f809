// The marker dialog of the global page on an X display of the test's own,
// first without a window manager, then under one: the name, array size and
// its arrows typed and clicked through the X server (XTEST), as a person does.
#include "classlib/ui/wkit.h"
#include "display_support.h"
#include "platform/ui/modal_windows.h"
#include "sel_test_util.h"
#include "selection/ui/globalpage.h"
#include "selection/ui/hostsheet.h"
#include "temp_folder.h"
#include "x_input.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTimer>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace wrex;

namespace {

namespace testing_ = tellmar::testing;

testing_::ProgramDisplay& Display() {
    static testing_::ProgramDisplay own("selection-x", false);
    return own;
}

class MarkerDialogOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (Display().name.empty()) GTEST_SKIP() << Display().missing;
        TestApp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        tdx::ui::KeepModalWindowsWithTheProgram(); // as the programs that show the page do
        input_ = std::make_unique<testing_::XInput>(Display().name);
        ASSERT_TRUE(input_->Usable()) << "no XTEST on " << Display().name;
    }
    // A click through the X server at `at` of a control (its middle by default).
    bool ClickOn(QWidget* control, QPoint at = {-1, -1}) {
        if (at.x() < 0) at = control->rect().center();
        const QPoint in = control->mapTo(control->window(), at);
        return input_->Click(uint32_t(control->window()->winId()), in.x(), in.y());
    }
    void Type(const char* text) {
        for (const char* c = text; *c; ++c) input_->Press({xcb_keysym_t(*c)});
    }
    // The global page of a project on a sheet; "Neu" clicked through the X
    // server, `work` run in the marker dialog once it is up.
    void OnNewMarker(std::function<void(CMerkerDialog&)> work) {
        dir_.Write("P/DEV01/datpkt.set", "[Globale Selbstdefinierte Datenpunkte]\r\nADR.0=Feld|Byte|81|0|0|4\r\n");
        sel::HostSheet sheet;
        sheet.projectFolder = dir_.Path("P/DEV01");
        sheet.deviceSettingsFile = dir_.Path("wrex_QZ1.set");
        auto* page = new CPageGlobalSingle(false);
        sheet.AddPage(page);
        ASSERT_TRUE(sheet.Create());
        ASSERT_TRUE(ShowActive(&sheet));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        bool ran = false;
        std::function<void()> poll = [&] {
            auto* d = dynamic_cast<CMerkerDialog*>(QApplication::activeModalWidget());
            if (!d) return QTimer::singleShot(10, poll);
            ran = true;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
            work(*d);
            d->reject();
        };
        QTimer::singleShot(0, poll);
        ASSERT_TRUE(ClickOn(page->GetDlgItem(CPageGlobalSingle::IDC_NEW)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 20000));
    }
    static QLineEdit* Edit(CMerkerDialog& d, int id) { return qobject_cast<QLineEdit*>(d.GetDlgItem(id)); }
    // The marker dialog: a name typed, then the array size changed by typing
    // and by its up arrow; the name stays as typed each time.
    void NameStaysThroughSizeChanges() {
        OnNewMarker([&](CMerkerDialog& d) {
            QLineEdit* name = Edit(d, CMerkerDialog::IDC_NAME);
            QLineEdit* array = Edit(d, CMerkerDialog::IDC_ARRAY);
            ASSERT_TRUE(ClickOn(name));
            ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 10000));
            Type("abc");
            ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() == "abc"; }, 10000)) << name->text().toStdString();
            ASSERT_TRUE(ClickOn(array));
            ASSERT_TRUE(QTest::qWaitFor([&] { return array->hasFocus(); }, 10000));
            Type("5");
            ASSERT_TRUE(QTest::qWaitFor([&] { return array->text().contains('5'); }, 10000));
            EXPECT_EQ(name->text(), "abc");
            // Typed over, then the size's up arrow.
            ASSERT_TRUE(ClickOn(name));
            ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 10000));
            input_->Press({testing_::kKeyControl, 'a'});
            Type("xyz");
            ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() == "xyz"; }, 10000)) << name->text().toStdString();
            const QString before = array->text();
            QWidget* spin = d.GetDlgItem(CMerkerDialog::IDC_ARRAY_SPIN);
            ASSERT_TRUE(ClickOn(spin, QPoint(spin->width() / 2, spin->height() / 4)));
            ASSERT_TRUE(QTest::qWaitFor([&] { return array->text() != before; }, 10000));
            EXPECT_EQ(array->text().toInt(), before.toInt() + 1);
            EXPECT_EQ(name->text(), "xyz");
            Screenshot(&d, "x-marker-name-kept");
        });
    }

    std::unique_ptr<testing_::XInput> input_;
    TempFolder dir_;
};

TEST_F(MarkerDialogOnX, TheTypedNameStaysWhenTheArraySizeChanges) { NameStaysThroughSizeChanges(); }

// The same under a window manager (last: the manager stays until the test
// program ends).
TEST_F(MarkerDialogOnX, TheTypedNameStaysUnderAWindowManager) {
    std::string missing;
    auto manager = testing_::StartWindowManager(Display().name, Display().dir, &missing);
    if (!manager) GTEST_SKIP() << missing;
    manager->EndAtExit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->Running() || input_->HasWindowManager(); }, 10000));
    ASSERT_TRUE(manager->Running()) << manager->Err();
    NameStaysThroughSizeChanges();
}

} // namespace
