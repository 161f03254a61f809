// The CPU-module library's selection exports as an outside program calls
// them: the plug-in loaded with dlopen, its modal dialogs driven from timers
// with key and mouse events.
#include "../../wrex_qz1/tests/test_env.h"
#include "krax_env.h"
#include "select_export_support.h"

#include <tellmar/device_api.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using seltest::BoxAnswerer;
using seltest::Control;
using seltest::WhenDialogOpens;

// Checks return codes, text buffers and numbers of three selection calls: one address, a list of
// addresses, and a module node with its map and project paths. A test first arms a handler with
// WhenDialogOpens and then makes the call, which blocks until that handler's key press closes the
// dialog. The fixture supplies the settings, the staged library and a BoxAnswerer for message
// boxes. Single and Device answer 1 for a choice and 2 for a cancel, while Multi answers 1 and 0.
const char kLibrary[] = "CAN_KRAX";

// Moves `steps` tabs to the right with the arrow key.
void NextTab(QDialog* sheet, int steps) {
    QWidget* tabs = Control(sheet, 0x3020);
    // A failed ASSERT leaves only this helper; the calling handler runs on with the tab unchanged.
    ASSERT_NE(tabs, nullptr);
    tabs->setFocus();
    for (int i = 0; i < steps; ++i) QTest::keyClick(tabs, Qt::Key_Right);
}

class CpuSelectExport : public ::testing::Test {
protected:
    void SetUp() override {
        seltest::ExportTestApp();
        // The members are already constructed here, but the library reads its settings at the
        // first call that needs them, so the language value is still in time. Without it a box
        // would report the missing language.
        env_.SetMachine("Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {0}));
        ASSERT_NE(plugin_.Handle(), nullptr) << ::dlerror();
        boxes_ = std::make_unique<BoxAnswerer>();
    }
    // The answerer goes before the members are destroyed, while the library and its settings still
    // exist.
    void TearDown() override { boxes_.reset(); }
    std::string Para() const {
        // The library splits this at the first semicolon: map file before it, project folder after
        // it.
        return env_.Path("Projekte/Demo/DEV02/can_krax.map") + ";" + env_.Path("Projekte/Demo/DEV02");
    }
    // Declared before the plug-in, so it is built first and destroyed last.
    wrextest::ProgEnv env_;
    seltest::StagedPlugin plugin_{kLibrary};
    std::unique_ptr<BoxAnswerer> boxes_;
};

TEST_F(CpuSelectExport, EveryPresetComesBackUnchangedAndResolves) {
    const std::string para = Para();
    struct Case {
        std::string preset;
        int valueIn, valueOut;
    } cases[] = {
        {kraxtest::Row('0', "Sollwert (W)", "03"), 0, 1},
        {kraxtest::Row('0', "Scrivora PW", "07"), 0, 1},
        {kraxtest::Row('6', "nTaskLoops", "03"), 0, 1},
        {"7|Drehzahl|Short|126|0|0", 0, -1},
        {"8|Alt|Long|118|255|0|1", 0, -1},
        {"1|g_lZaehler              |Doppelw.p.|4", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        char address[50] = {};
        // Copies no terminator; the zeroed array supplies it, so a preset must stay shorter than
        // 50 characters.
        std::memcpy(address, c.preset.data(), c.preset.size());
        int number = c.valueIn;
        // Must be armed before the call, since Single does not return while its dialog is open.
        WhenDialogOpens([](QDialog* sheet) { QTest::keyClick(sheet, Qt::Key_Return); });
        EXPECT_EQ(plugin_.Single()(0, 0, "caller", address, int(sizeof address), &number, para.c_str()), 1);
        EXPECT_EQ(std::string(address), c.preset);
        EXPECT_EQ(number, c.valueOut);
        EXPECT_TRUE(kraxtest::Register(plugin_.Handle(), address, para).ok);
    }
}

// Argument 5 has no meaning: a cancel changes nothing and a choice comes back
// whole, whatever the caller passes there.
TEST_F(CpuSelectExport, ArgumentFiveChangesNothing) {
    const std::string para = Para();
    std::string chosen;
    // The real buffer has 256 bytes, so 0 and 12 understate it and 500 overstates it.
    for (const int unused : {0, 12, 500})
        for (bool cancel : {true, false}) {
            SCOPED_TRACE(unused);
            SCOPED_TRACE(cancel);
            char address[256] = "";
            int number = 5;
            WhenDialogOpens(
                [cancel](QDialog* sheet) { QTest::keyClick(sheet, cancel ? Qt::Key_Escape : Qt::Key_Return); });
            EXPECT_EQ(plugin_.Single()(0, 0, "caller", address, unused, &number, para.c_str()), cancel ? 2 : 1);
            if (cancel) {
                EXPECT_STREQ(address, "");
                EXPECT_EQ(number, 5);
                continue;
            }
            EXPECT_GT(std::strlen(address), 12u); // longer than the smallest size passed
            // The choice made with 0 becomes the reference that the choices with 12 and 500 must
            // match.
            if (chosen.empty()) chosen = address;
            EXPECT_EQ(address, chosen);
        }
}

TEST_F(CpuSelectExport, MultiSelectionGivesRecordsOfTwoPagesInListOrder) {
    WhenDialogOpens([](QDialog* sheet) {
        // Self-defined, global, RAM variables, then the firmware page.
        NextTab(sheet, 3);
        auto* firmware = Control<QListWidget>(sheet, 1006);
        ASSERT_NE(firmware, nullptr);
        QTest::mouseClick(firmware->viewport(), Qt::LeftButton, Qt::NoModifier,
                          firmware->visualItemRect(firmware->item(0)).center());
        QTest::mouseClick(Control<QPushButton>(sheet, 1007), Qt::LeftButton);
        NextTab(sheet, 1);
        // Both pages use id 1006 for their list, so it is looked up again after the tab change.
        auto* userware = Control<QListWidget>(sheet, 1006);
        ASSERT_NE(userware, nullptr);
        const QPoint row = userware->visualItemRect(userware->item(1)).center();
        QTest::mouseClick(userware->viewport(), Qt::LeftButton, Qt::NoModifier, row);
        QTest::mouseDClick(userware->viewport(), Qt::LeftButton, Qt::NoModifier, row);
        QTest::keyClick(sheet, Qt::Key_Return);
    });
    S_SELECTEDDATAPOINT* records = nullptr;
    int count = -1;
    EXPECT_EQ(plugin_.Multi()(1, "caller", Para().c_str(), &records, &count), 1);
    ASSERT_EQ(count, 2);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(std::string(records[0].Text).substr(0, 2), "0|");
    EXPECT_EQ(std::string(records[1].Text).substr(0, 2), "6|");
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(records[i].Size, 50u);
        // The caller owns the array and each text. The texts go first, because their pointers are
        // stored in the array.
        std::free(records[i].Text);
    }
    std::free(records);

    WhenDialogOpens([](QDialog* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); });
    // A non-null pointer and a count of 7 go in, so the checks below prove that a cancel
    // overwrites both.
    records = reinterpret_cast<S_SELECTEDDATAPOINT*>(&count);
    count = 7;
    EXPECT_EQ(plugin_.Multi()(1, "caller", Para().c_str(), &records, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(records, nullptr); // nothing allocated
}

TEST_F(CpuSelectExport, DeviceDialogGivesAModuleNodeAndTwoParts) {
    const std::string map = env_.Path("Projekte/Demo/DEV02/can_krax.map");
    const std::string project = env_.Path("Projekte/Demo/DEV02");
    char node[20] = "M7";
    char para[300] = {};
    std::snprintf(para, sizeof para, "%s", map.c_str());
    WhenDialogOpens([&](QDialog* dialog) {
        auto* edit = Control<QLineEdit>(dialog, 1191);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), "7");
        EXPECT_EQ(Control<QComboBox>(dialog, 1042)->currentText().toStdString(), map);
        // The parameter holds no semicolon yet, so the project field starts empty.
        EXPECT_EQ(Control<QComboBox>(dialog, 1227)->currentText(), "");
        Control<QComboBox>(dialog, 1227)->setEditText(QString::fromStdString(project));
        // With the old 7 selected, typing replaces it; otherwise the digits would be added to it.
        edit->selectAll();
        QTest::keyClicks(edit, "12");
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    EXPECT_EQ(plugin_.Device()(nullptr, 0, node, int(sizeof node), para, int(sizeof para)), 1);
    EXPECT_STREQ(node, "M12");
    EXPECT_EQ(std::string(para), map + ";" + project);

    // A result that does not fit the caller's buffer: the dialog says so and stays; cancelled.
    char small[12] = "abcdefg.MAP"; // fits; with its ";" it would not
    WhenDialogOpens([](QDialog* dialog) {
        QTest::keyClick(dialog, Qt::Key_Return);
        // Escape is scheduled only once the Return key press has been handled, so it meets the
        // dialog that stayed open.
        QTimer::singleShot(50, [dialog] { QTest::keyClick(dialog, Qt::Key_Escape); });
    });
    EXPECT_EQ(plugin_.Device()(nullptr, 0, node, int(sizeof node), small, int(sizeof small)), 2);
    EXPECT_STREQ(small, "abcdefg.MAP");
    EXPECT_STREQ(node, "M12");
}

TEST_F(CpuSelectExport, ACallFromAnotherThreadIsRefusedAtOnce) {
    char address[50] = "0|Sollwert (W)       |03";
    int number = 4;
    int answer = 0;
    // No dialog handler is armed, so a dialog opened here would keep join waiting. After join, the
    // answer can be read without a race.
    std::thread([&] { answer = plugin_.Single()(0, 0, "caller", address, int(sizeof address), &number, ""); }).join();
    EXPECT_EQ(answer, 2);
    EXPECT_STREQ(address, "0|Sollwert (W)       |03");
    EXPECT_EQ(number, 4);
}

TEST_F(CpuSelectExport, TheLibraryOpensItsSheetAgainAfterBeingUnloaded) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Lives for one round only, so its destructor runs before the next round loads the library
        // again.
        seltest::StagedPlugin again(kLibrary);
        char address[50] = "";
        int number = 0;
        WhenDialogOpens([](QDialog* sheet) { QTest::keyClick(sheet, Qt::Key_Return); });
        EXPECT_EQ(again.Single()(0, 0, "caller", address, int(sizeof address), &number, ""), 1);
        EXPECT_EQ(std::string(address).substr(0, 2), "0|");
    }
    // Works off pending events first, so that only windows really left behind are counted.
    QApplication::processEvents();
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

// Without a platform nothing is shown: both answer "nothing chosen" at once.
TEST(CpuSelectExportHost, NoPlatformGivesNothingAtOnce) {
    // The calls run in a separate host program, so this test needs neither the fixture nor its
    // application object. The codes 2 and 0 equal those of a cancelled dialog.
    const seltest::HostRun r = seltest::RunHostWithoutPlatform(SELECT_HOST, seltest::StagedPluginPath(kLibrary));
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "single=2\naddress=0|Istwert (X)        |03\nnumber=7\nmulti=0\nunchanged=1\ncount=5\n");
}

} // namespace
