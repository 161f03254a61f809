// The selection exports as an outside program calls them: the plug-in loaded
// with dlopen, its modal sheet driven from timers through Qt's own classes.
#include "devlib.h"
#include "devcommon/selfdefined.h"
#include "select_export_support.h"
#include "test_env.h"

#include <tellmar/device_api.h>

#include <QAbstractItemView>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using seltest::BoxAnswerer;
using seltest::Control;
using seltest::WhenDialogOpens;

const char kLibrary[] = "wrex_QZ1";

// Clears the field and types with key events, so the edit reacts as it does to a user, which
// setting the text directly would not ensure. The edit must exist; a null pointer is not checked.
void TypeInto(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// The member order matters: env_ is built before plugin_, so the install tree and its settings
// exist when the library is loaded, and they outlive it on the way down. The box answerer is made
// last and dropped first, in TearDown, while library and environment are still there.
class SelectExport : public ::testing::Test {
protected:
    void SetUp() override {
        seltest::ExportTestApp();
        env_.SetMachine("Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {0}));
        ASSERT_TRUE(plugin_.Loaded()) << ::dlerror();
        boxes_ = std::make_unique<BoxAnswerer>();
    }
    void TearDown() override { boxes_.reset(); }
    wrextest::ProgEnv env_;
    seltest::StagedPlugin plugin_{kLibrary};
    std::unique_ptr<BoxAnswerer> boxes_;
};

TEST_F(SelectExport, CancelledSingleSelectionLeavesTheCallersBuffers) {
    char address[50] = "0|Istwert (X)        |03";
    int number = 7;
    // Has to be set up before the export is called, since that call returns only when the sheet
    // has closed. The other tests keep the same order.
    WhenDialogOpens([](QDialog* sheet) {
        auto* list = Control<QListWidget>(sheet, 1006);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->currentItem()->text(), "Istwert (X)        ");
        QTest::keyClick(sheet, Qt::Key_Escape);
    });
    // Single answers 2 when nothing was chosen and 1 after a choice. Text and number are compared
    // with their presets because a cancel must write neither.
    EXPECT_EQ(plugin_.Single()(0, 0, "caller", address, int(sizeof address), &number, ""), 2);
    EXPECT_STREQ(address, "0|Istwert (X)        |03");
    EXPECT_EQ(number, 7);
}

TEST_F(SelectExport, StartAddressOfFiftyCharactersOpensNoStartPage) {
    char address[80] = {};
    std::string preset = "6|nTaskLoops         |07";
    // Blanks fill the 24 characters up to exactly 50. The same address without them opens its own
    // page, as the next test shows, so the length alone makes the difference; the zeroed 80-byte
    // buffer keeps the text terminated.
    preset.resize(50, ' ');
    std::memcpy(address, preset.data(), preset.size());
    int number = 0;
    QString shown;
    WhenDialogOpens([&](QDialog* sheet) {
        shown = Control<QListWidget>(sheet, 1006)->item(0)->text();
        QTest::keyClick(sheet, Qt::Key_Return);
    });
    // Return accepts the first row of the page that did open, so the nTaskLoops preset is replaced
    // by Eich-Datum.
    EXPECT_EQ(plugin_.Single()(0, 0, "caller", address, int(sizeof address), &number, ""), 1);
    EXPECT_EQ(shown, "Eich-Datum         "); // the firmware page, not the userware one
    EXPECT_STREQ(address, "0|Eich-Datum         |118");
    EXPECT_EQ(number, 1);
}

// Argument 5 has no meaning: whatever the caller passes there, the same pick
// comes back whole.
TEST_F(SelectExport, ArgumentFiveChangesNothing) {
    // The address has 24 characters. If the argument were taken as a buffer size, 0 and 1 would be
    // too small for it, yet the result must be the same as with 500.
    for (const int unused : {0, 1, 500}) {
        char address[256] = "6|nTaskLoops         |07";
        int number = 5;
        WhenDialogOpens([&](QDialog* sheet) { QTest::keyClick(sheet, Qt::Key_Return); });
        EXPECT_EQ(plugin_.Single()(0, 0, "caller", address, unused, &number, ""), 1) << unused;
        EXPECT_STREQ(address, "6|nTaskLoops         |07") << unused;
        EXPECT_EQ(number, 1) << unused;
    }
    // No box may complain about the length either.
    for (const auto& t : boxes_->texts) EXPECT_EQ(t.find("zu lang"), std::string::npos) << t;
}

// An address past the library's own bound (255 characters) is not copied out.
TEST_F(SelectExport, AddressPastTheLibrarysBoundIsRefused) {
    // 4 + 300 = 304 characters, past the bound of 255. The caller's buffer of 400 would hold them,
    // so the refusal cannot come from its size.
    const std::string name = "Lang" + std::string(300, 'x');
    {
        // The inner block closes the stream, so the file is complete before the library reads it.
        std::ofstream set(std::filesystem::path(env_.Project()) / "datpkt.set");
        set << "[Globale Selbstdefinierte Datenpunkte]\nADR.0=" << name << "|Long|81|0|0|1\nADR.1=#\n";
    }
    char address[400] = "8|Lang"; // opens the global page
    int number = 5;
    bool listed = false;
    WhenDialogOpens([&](QDialog* sheet) {
        auto* list = Control<QAbstractItemView>(sheet, 1261);
        // Exactly one row is expected, so the closing ADR.1=# entry must not show up as a data
        // point. The flag is checked after the call, to tell a refused name from a list that never
        // held it.
        listed = list && list->model()->rowCount() == 1;
        if (listed) list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(sheet, Qt::Key_Return);
    });
    // The part before the semicolon, the map file, is left empty; only the project folder is
    // given.
    const std::string para = ";" + env_.Project();
    EXPECT_EQ(plugin_.Single()(0, 0, "caller", address, int(sizeof address), &number, para.c_str()), 2);
    EXPECT_TRUE(listed);
    EXPECT_STREQ(address, "8|Lang");
    EXPECT_EQ(number, 5);
    ASSERT_EQ(boxes_->texts.size(), 1u); // no overlap check without a choice
    EXPECT_NE(boxes_->texts[0].find("zu lang"), std::string::npos) << boxes_->texts[0];
}

TEST_F(SelectExport, MultiSelectionGivesRecordsInOrderFreedWithFree) {
    WhenDialogOpens([](QDialog* sheet) {
        // From the graphical page to the next tab, the multiple input/output page, with the arrow key.
        QWidget* tabs = Control(sheet, 0x3020);
        ASSERT_NE(tabs, nullptr);
        tabs->setFocus();
        QTest::keyClick(tabs, Qt::Key_Right);
        auto* kinds = Control<QListWidget>(sheet, 1006);
        ASSERT_NE(kinds, nullptr);
        kinds->setCurrentRow(4); // Analog Output
        // These inputs give the records 05.00 to 05.02: 5 is the part before the dot, and 0 and 2
        // are the first and last number behind it, both included.
        TypeInto(Control<QLineEdit>(sheet, 1137), "5");
        TypeInto(Control<QLineEdit>(sheet, 1236), "2");
        TypeInto(Control<QLineEdit>(sheet, 1135), "0");
        Control<QPushButton>(sheet, 1007)->click();
        QTest::keyClick(sheet, Qt::Key_Return);
    });
    S_SELECTEDDATAPOINT* records = nullptr;
    // Starts at -1 so that the 3 must have been written by the call.
    int count = -1;
    EXPECT_EQ(plugin_.Multi()(1, "caller", "", &records, &count), 1);
    ASSERT_EQ(count, 3);
    ASSERT_NE(records, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].Text, "9|Analog Output|05.0" + std::to_string(i));
        EXPECT_EQ(records[i].Size, 50u);
        EXPECT_EQ(records[i].Value, -1);
        // The records belong to the caller: each text is a block of its own and so is the array.
        // The texts go first, because their pointers are lost with the array.
        std::free(records[i].Text);
    }
    std::free(records);
}

// No dialog handler is set up here, so a sheet that opened all the same would have nobody to close
// it. Multi reports 0 for a missing pointer and Single reports 2.
TEST_F(SelectExport, NullOutPointersGiveNothingWithoutADialog) {
    int count = 0;
    S_SELECTEDDATAPOINT* records = nullptr;
    EXPECT_EQ(plugin_.Multi()(1, "caller", "", nullptr, &count), 0);
    EXPECT_EQ(plugin_.Multi()(1, "caller", "", &records, nullptr), 0);
    EXPECT_EQ(plugin_.Single()(0, 0, "caller", nullptr, 50, &count, ""), 2);
}

TEST_F(SelectExport, OverlapWarningAfterASelection) {
    const std::string para = env_.Project() + "/demo.m51;" + env_.Project();
    const std::string report = wrex::OverlapReport(env_.Project());
    // An empty report would make the ends_with check below true for any text.
    ASSERT_FALSE(report.empty());
    char address[50] = "9||01.02";
    int number = 0;
    WhenDialogOpens([&](QDialog* sheet) { QTest::keyClick(sheet, Qt::Key_Return); });
    EXPECT_EQ(plugin_.Single()(0, 0, "caller", address, int(sizeof address), &number, para.c_str()), 1);
    // The preset names only page and address; the name between the bars is filled in on the way
    // back.
    EXPECT_STREQ(address, "9|Digital Input|01.02");
    EXPECT_EQ(number, -1);
    // The global page, initialised as the sheet opens, tells of the project's marker without room first.
    ASSERT_EQ(boxes_->texts.size(), 2u);
    EXPECT_EQ(boxes_->texts[0], "Datenpunkt liegt außerhalb des gültigen Bereichs!");
    // The warning puts its own words in front, so only the end is compared with the report worked
    // out beforehand for the same project.
    EXPECT_TRUE(boxes_->texts[1].ends_with(report)) << boxes_->texts[1];
}

TEST_F(SelectExport, DialogOpensAgainAfterTheLibraryWasUnloaded) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Lives for one round only, so the second round loads the library anew and must not
        // stumble over anything the first left behind in Qt.
        seltest::StagedPlugin again(kLibrary);
        char address[50] = "";
        int number = 0;
        WhenDialogOpens([](QDialog* sheet) { QTest::keyClick(sheet, Qt::Key_Return); });
        EXPECT_EQ(again.Single()(0, 0, "caller", address, int(sizeof address), &number, ""), 1);
        EXPECT_STREQ(address, "0|Eich-Datum         |118");
    }
}

// The parameter is map file, project folder and further parts, split at semicolons, with outer
// blanks dropped. Map and folder are checked one by one: a path that does not exist comes back
// empty and leaves the other as it is.
TEST(SelectExportParameters, DeviceParameterSplit) {
    wrextest::ProgEnv env;
    const std::string map = env.Project() + "/demo.m51", project = env.Project();
    struct Case {
        std::string para, map, project;
    } cases[] = {
        {map, map, ""},
        {map + ";" + project + ";10.0.0.1", map, project},
        {"  " + map + ";" + project + "  ", map, project},
        {env.Path("missing.m66") + ";" + project, "", project},
        {map + ";" + env.Path("no/folder"), map, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.para);
        const wrex::DevicePara p = wrex::SplitDeviceParaChecked(c.para);
        EXPECT_EQ(p.MapFile, c.map);
        EXPECT_EQ(p.ProjectFolder, c.project);
    }
}

// Without a platform nothing is shown: both answer "nothing chosen" at once.
TEST(SelectExportHost, NoPlatformGivesNothingAtOnce) {
    // Runs in a process of its own because this one already has a Qt application. Exit code 0 also
    // shows that the host loaded the library and found both exports, as it ends with 2, 3 or 4
    // otherwise. The printed values are the host's presets, so neither export wrote anything.
    const seltest::HostRun r = seltest::RunHostWithoutPlatform(WREX_SELECT_HOST, seltest::StagedPluginPath(kLibrary));
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "single=2\naddress=0|Istwert (X)        |03\nnumber=7\nmulti=0\nunchanged=1\ncount=5\n");
}

} // namespace
