// CAN_VQB2's parameter sheet: its card page with the frame's pages, in the
// process and through the client library's selection export, driven with
// real key and mouse events.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>

#include <filesystem>

#include <classlib/ui/wkit.h>
#include <driverx/progress.h>
#include <driverx/ui/progress_window.h>
#include <sheet_robot.h>

#include "catalogue.h"
#include "sheet.h"
#include "vqb2/description.h"

using sheet_robot::Script;
using sheet_robot::Sheet;
using win::IDOK;

namespace {

// Suite for the parameter sheet. A test opens a sheet either through Run, which calls RunSheet in
// this process, or through sheet_robot::Select, which goes by the library name CAN_VQB2 and the
// export. Both take a script that acts on the open sheet and must end it with Return or Escape.
// The install tree is shared by the whole suite, so files one sheet writes there are still present
// for the next.
class Vqb2Sheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The Qt application comes first, since no widget can exist without it.
        sheet_robot::App("can_vqb2_sheet_tests");
        // This library's catalogue for the sheet run in the process (before the tree's settings).
        vqb2_test::BindCatalogue();
        drvx::SetDescription(&vqb2::Description());
        // tree_ is set before the assertion on its root, so a failed setup still leaves an object
        // for TearDownTestSuite to delete.
        tree_ = new sheet_robot::InstallTree("CAN_VQB2.so");
        ASSERT_FALSE(tree_->Root().empty());
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    // What the caller of RunSheet holds afterwards: the returned code and both strings. The
    // strings are kept on cancel too, so that a test can check that they were left alone.
    struct Outcome {
        int result;
        std::string slot, parameter;
    };
    // The sheet's own DoModal, as the driver runs it.
    static Outcome Run(const char* slot, const char* parameter, const Script& script) {
        // The sheet works on these two copies. They are converted back only after Drive has
        // returned, that is once the sheet is closed.
        QString s = slot, p = parameter;
        Outcome o;
        o.result = sheet_robot::Drive([&] { return vqb2::RunSheet(s, p); }, script);
        o.slot = s.toStdString();
        o.parameter = p.toStdString();
        return o;
    }
    // The cast gives null when item 1063 is not a check box, and the callers dereference the
    // result without a test.
    static QCheckBox* Box(const Sheet& s) { return qobject_cast<QCheckBox*>(s.Item(1063)); }
    // The texts in list order, so comparing them with a QStringList checks the order and the count
    // as well as the texts.
    static QStringList Items(QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
        return items;
    }
    // Used with 1021 for 11 bit (index 0 in the string) and 1022 for 29 bit (index 1). For another
    // width neither is checked.
    static QRadioButton* Radio(const Sheet& s, int id) { return qobject_cast<QRadioButton*>(s.Item(id)); }
    static inline sheet_robot::InstallTree* tree_ = nullptr;
};

constexpr const char* kShots = "can_vqb2";

} // namespace

// Follows each field of one complete string to its control. Before the bar: address 300, rate
// 125kBaud, flag 1 as the check box, distance 20ms. After it, width index 0 selects 11 bit and 200
// is the first identifier field. OK must then build the same string again from the controls.
TEST_F(Vqb2Sheet, ShowsTheStringAndGivesItBackOnOk) {
    Outcome o = Run("CAN_2", "300,125kBaud,1,20ms|1,0,200,240,64", [](const Sheet& s) {
        EXPECT_EQ(s.Combo(1008)->currentText(), "CAN_2");
        EXPECT_EQ(s.Edit(65535)->text(), "300");
        EXPECT_EQ(s.Combo(1010)->currentText(), "125kBaud");
        // The complete fixed list of eight rates. The table below relies on this count when a
        // foreign rate is added as a ninth item.
        EXPECT_EQ(Items(s.Combo(1010)), QStringList({"10kBaud", "20kBaud", "50kBaud", "100kBaud", "123kBaud",
                                                     "125kBaud", "250kBaud", "500kBaud"}));
        EXPECT_TRUE(Box(s)->isChecked());
        // The field shows the bare number; the unit ms is taken off here and put back in the
        // result.
        EXPECT_EQ(s.Edit(1066)->text(), "20");
        s.Shot(kShots, "page1_parameter.png");
        // Alt+S and Alt+C are the access keys of the second and third page. A control of the page
        // is checked for visibility before the picture, so a key that did not switch pages is
        // noticed.
        s.Key(Qt::Key_S, Qt::AltModifier);
        EXPECT_TRUE(s.Item(1078)->isVisible());
        s.Shot(kShots, "page2_blocked_ranges.png");
        s.Key(Qt::Key_C, Qt::AltModifier);
        EXPECT_TRUE(s.Item(1061)->isVisible());
        EXPECT_TRUE(Radio(s, 1021)->isChecked());
        EXPECT_EQ(s.Edit(1023, 1080)->text(), "200");
        s.Shot(kShots, "page3_pc_ids_protocol1.png");
        s.ClickTab(1);
        s.Shot(kShots, "page3_pc_ids_protocol2.png");
        s.ClickTab(0);
        s.Key(Qt::Key_Return);
    });
    EXPECT_EQ(o.result, IDOK);
    EXPECT_EQ(o.slot, "CAN_2");
    EXPECT_EQ(o.parameter, "300,125kBaud,1,20ms|1,0,200,240,64");
    // The blocked ranges are the driver's file in its folder, where the slots read them.
    EXPECT_TRUE(std::filesystem::exists(tree_->Root() + "/DRIVER/canvqb2.set"));
}

TEST_F(Vqb2Sheet, StringsAndKeysTable) {
    // One row is one sheet: the strings it opens with, the script, and the code and strings
    // expected afterwards. The checks inside a script run while the sheet is open, those on the
    // last three members after it has closed.
    struct Case {
        const char* name;
        const char* slot;
        const char* parameter;
        Script script;
        int result;
        const char* slotOut;
        const char* parameterOut;
    } cases[] = {
        {"no bar: page 3 at its defaults", "CAN_0", "300,125kBaud,1,20ms",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             EXPECT_TRUE(Radio(s, 1021)->isChecked());
             // 240 is a default here, as the given string ends before the bar. OK writes the
             // defaults out in full: |1,0,200,240,64.
             EXPECT_EQ(s.Edit(1024, 1081)->text(), "240");
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_0", "300,125kBaud,1,20ms|1,0,200,240,64"},
        {"a rate the list lacks (1000) is an item of its own", "CAN_0", "300,1000kBaud,0,0ms|1,0,200,240,64",
         [](const Sheet& s) {
             EXPECT_EQ(s.Combo(1010)->currentText(), "1000kBaud");
             // Eight listed rates and the added 1000kBaud make nine.
             EXPECT_EQ(s.Combo(1010)->count(), 9);
             EXPECT_EQ(s.Edit(65535)->text(), "300");
             EXPECT_FALSE(Box(s)->isChecked());
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_0", "300,1000kBaud,0,0ms|1,0,200,240,64"},
        {"no flag: 1", "CAN_1", "300,125kBaud|1,0,200,240,64",
         [](const Sheet& s) {
             EXPECT_TRUE(Box(s)->isChecked());
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_1", "300,125kBaud,1,0ms|1,0,200,240,64"},
        {"a flag other than 0 or 1 is none, and the distance behind it is not read", "CAN_1",
         "300,125kBaud,2,20ms|1,0,200,240,64", sheet_robot::kEnter, IDOK, "CAN_1", "300,125kBaud,1,0ms|1,0,200,240,64"},
        {"no rate: every card field and the slot at the defaults", "CAN_2", "2A0,0,5ms|1,0,200,240,64",
         [](const Sheet& s) {
             // In 2A0,0,5ms the second field is no rate, and this discards the whole card part:
             // address 2A0 falls back to 300, the 5 ms to 0, and even the slot changes from CAN_2
             // to CAN_0. The part after the bar is still used.
             EXPECT_EQ(s.Combo(1008)->currentText(), "CAN_0");
             EXPECT_EQ(s.Edit(65535)->text(), "300");
             EXPECT_EQ(s.Combo(1010)->currentText(), "123kBaud");
             EXPECT_TRUE(Box(s)->isChecked());
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_0", "300,123kBaud,1,0ms|1,0,200,240,64"},
        {"a width that is no number reads as 0: 11 bit, and goes back as it came", "CAN_1",
         "300,125kBaud,1,20ms|1,X,200,240,64",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             // The X only decides which button is shown. As no button is clicked, OK returns the X
             // itself and not the index 0.
             EXPECT_TRUE(Radio(s, 1021)->isChecked());
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_1", "300,125kBaud,1,20ms|1,X,200,240,64"},
        {"a rate is chosen by its text's beginning: 0125kBaud is none of the list's", "CAN_0",
         "300,0125kBaud,0,0ms|1,0,200,240,64", sheet_robot::kEnter, IDOK, "CAN_0",
         "300,0125kBaud,0,0ms|1,0,200,240,64"},
        {"a bit rate not in the list is kept", "CAN_0", "300,777kBaud,0,0ms|1,0,200,240,64",
         [](const Sheet& s) {
             EXPECT_EQ(s.Combo(1010)->currentText(), "777kBaud");
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_0", "300,777kBaud,0,0ms|1,0,200,240,64"},
        {"11BIT is read as its number, 11: neither button, and OK gives it back", "CAN_1",
         "300,125kBaud,1,20ms|1,11BIT,200,240,64",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             EXPECT_FALSE(Radio(s, 1021)->isChecked());
             EXPECT_FALSE(Radio(s, 1022)->isChecked());
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_1", "300,125kBaud,1,20ms|1,11BIT,200,240,64"},
        {"11BIT switched to 11 bit: the index", "CAN_1", "300,125kBaud,1,20ms|1,11BIT,200,240,64",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             // Clicking a button is what replaces the text: 11BIT becomes index 0 here, and index
             // 1 in the next row.
             s.Click(Radio(s, 1021));
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_1", "300,125kBaud,1,20ms|1,0,200,240,64"},
        {"11BIT switched to 29 bit", "CAN_1", "300,125kBaud,1,20ms|1,11BIT,200,240,64",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             s.Click(Radio(s, 1022));
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_1", "300,125kBaud,1,20ms|1,1,200,240,64"},
        {"a width neither index nor text checks neither button, and goes back as it came", "CAN_1",
         "300,125kBaud,1,20ms|1,7,200,240,64",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             EXPECT_FALSE(Radio(s, 1021)->isChecked());
             EXPECT_FALSE(Radio(s, 1022)->isChecked());
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_1", "300,125kBaud,1,20ms|1,7,200,240,64"},
        {"29 bit, no value range", "CAN_1", "300,125kBaud,1,20ms|0,1,1FFFF,0,5",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             // This string does not come back unchanged: its fourth value is 0 and the last one,
             // 5, returns as 3F. Compare 0,1,400,4,2 in UntouchedSheetGivesTheStringBack, where
             // the fourth value is 4 and the last one stays 2.
             EXPECT_TRUE(Radio(s, 1022)->isChecked());
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_1", "300,125kBaud,1,20ms|0,1,1FFFF,0,3F"},
        {"Standardparameter by Alt+T", "CAN_1", "2A0,250kBaud,0,9ms|1,0,300,340,10",
         [](const Sheet& s) {
             // The button resets the slot and the card fields only. The values after the bar,
             // 300,340,10, must survive and appear in the expected result.
             s.Key(Qt::Key_T, Qt::AltModifier);
             // A button's access key clicks it when its press animation ends.
             EXPECT_TRUE(QTest::qWaitFor([&] { return s.Combo(1010)->currentText() == "123kBaud"; }));
             EXPECT_EQ(s.Combo(1008)->currentText(), "CAN_0");
             EXPECT_EQ(s.Edit(65535)->text(), "300");
             EXPECT_TRUE(Box(s)->isChecked());
             EXPECT_EQ(s.Edit(1066)->text(), "0");
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_0", "300,123kBaud,1,0ms|1,0,300,340,10"},
        {"typed address, rate and distance", "CAN_0", "300,125kBaud,1,0ms|1,0,200,240,64",
         [](const Sheet& s) {
             s.Type(s.Edit(65535), "2A0");
             s.PickCombo(1010, "500kBaud");
             // The flag starts as 1, so one click clears it. The distance typed next is still
             // written although the flag is 0, giving 0,12ms.
             s.Click(Box(s));
             s.Type(s.Edit(1066), "12");
             s.PickCombo(1008, "CAN_3");
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_3", "2A0,500kBaud,0,12ms|1,0,200,240,64"},
        {"unreadable card part: the defaults", "CAN_9", "XYZ|1,0,200,240,64",
         [](const Sheet& s) {
             // Neither CAN_9 nor XYZ can be used, so slot and card fields take their defaults,
             // while the part after the bar is read as usual.
             EXPECT_EQ(s.Combo(1008)->currentText(), "CAN_0");
             EXPECT_EQ(s.Combo(1010)->currentText(), "123kBaud");
             s.Key(Qt::Key_Return);
         },
         IDOK, "CAN_0", "300,123kBaud,1,0ms|1,0,200,240,64"},
        {"cancel", "CAN_1", "300,125kBaud,1,20ms|1,0,200,240,64", [](const Sheet& s) { s.Key(Qt::Key_Escape); }, 0,
         "CAN_1", "300,125kBaud,1,20ms|1,0,200,240,64"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as all rows share the same checks.
        SCOPED_TRACE(c.name);
        Outcome o = Run(c.slot, c.parameter, c.script);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.slot, c.slotOut);
        EXPECT_EQ(o.parameter, c.parameterOut);
    }
}

// Opened and confirmed at once, the sheet gives back the string it was given.
TEST_F(Vqb2Sheet, UntouchedSheetGivesTheStringBack) {
    // The strings mix widths given as index and as text, in upper and lower case, a leading 1 and
    // 0 after the bar, and a rate outside the list. Any tidying of a value, such as 11bit to 11BIT
    // or to 0, would show up as a difference.
    for (const char* parameter : {
             "300,125kBaud,1,20ms|1,11BIT,200,240,64",
             "300,125kBaud,1,20ms|1,11bit,200,240,64",
             "300,125kBaud,1,20ms|1,29BIT,200,240,64",
             "300,125kBaud,1,20ms|1,0,200,240,64",
             "300,125kBaud,1,20ms|1,1,1FFFF,1FFF0,5",
             "2A0,250kBaud,0,0ms|0,11BIT,280,0,3F",
             "300,1000kBaud,0,9ms|0,1,400,4,2",
         }) {
        SCOPED_TRACE(parameter);
        // Run once without opening page 3 and once with it: a page never shown must still keep its
        // values, and showing it must not rewrite them.
        for (bool visitPage3 : {false, true}) {
            Outcome o = Run("CAN_1", parameter, [&](const Sheet& s) {
                if (visitPage3) s.Key(Qt::Key_C, Qt::AltModifier);
                s.Key(Qt::Key_Return);
            });
            EXPECT_EQ(o.result, IDOK);
            EXPECT_EQ(o.slot, "CAN_1");
            EXPECT_EQ(o.parameter, parameter);
        }
    }
    // Through the export, which upper-cases the string for the sheet and shortens the defaults.
    sheet_robot::Result r =
        sheet_robot::Select("CAN_VQB2", "CAN_0", "300,125kBaud,1,20ms|1,11BIT,200,240,64", sheet_robot::kEnter);
    EXPECT_EQ(r.answer, 1);
    // The last three values equal the defaults 200,240,64 and are left empty, while 11BIT stays
    // written out.
    EXPECT_EQ(r.parameter, "300,125kBaud,1,20ms|1,11BIT,,,");
}

TEST_F(Vqb2Sheet, ExportUpperCasesForTheSheetAndShortensTheDefaults) {
    sheet_robot::Result r =
        sheet_robot::Select("CAN_VQB2", "CAN_2", "300,125kBaud,1,20ms|1,0,200,240,64", [](const Sheet& s) {
            // The sheet is handed the rate in upper case, yet must select the list's own item. The
            // result therefore carries the spelling 125kBaud again.
            EXPECT_EQ(s.Combo(1010)->currentText(), "125kBaud");
            EXPECT_EQ(s.Edit(1066)->text(), "20");
            s.Key(Qt::Key_Return);
        });
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.slot, "CAN_2");
    EXPECT_EQ(r.parameter, "300,125kBaud,1,20ms|1,0,,,");

    // A result that does not fit the caller's 26 bytes: nothing is cut.
    r = sheet_robot::Select(
        "CAN_VQB2", "CAN_1", "300,125kBaud,1,0ms|1,0,,,",
        [](const Sheet& s) {
            // The string passed in has 25 characters and fills the 26 bytes exactly with its
            // terminator. Changing 0ms to 255ms adds two characters, so 28 bytes would be needed.
            s.Type(s.Edit(1066), "255");
            s.Key(Qt::Key_Return);
        },
        26);
    // Answer 0 reports the failure, and slot and parameter must still hold what the caller passed
    // in.
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.slot, "CAN_1");
    EXPECT_EQ(r.parameter, "300,125kBaud,1,0ms|1,0,,,");
}

// The frame's page and progress window show this library's texts, by its
// own ids from its catalogue section.
TEST_F(Vqb2Sheet, FramePagesAndProgressWindowShowThisLibrarysTexts) {
    Run("CAN_0", "300,125kBaud,1,20ms|1,0,200,240,64", [](const Sheet& s) {
        s.Key(Qt::Key_C, Qt::AltModifier);
        auto* info = qobject_cast<QPlainTextEdit*>(s.Item(1069));
        ASSERT_NE(info, nullptr);
        // Two catalogue texts directly after one another, with no separator expected. The 200h and
        // 240h match the identifiers in the string given to the sheet.
        EXPECT_EQ(info->toPlainText().toStdString(), "vqb2 protocol 1.0vqb2 200h request 240h");
        s.ClickTab(1);
        // The same info field is read again after the tab change, so its text must follow the
        // selected tab. 280h to 2BFh spans 64 identifiers.
        EXPECT_EQ(info->toPlainText().toStdString(), "vqb2 single mastervqb2 280h single request 2BFh");
        s.Key(Qt::Key_Escape);
    });

    // Progress state belongs to the process, not to this fixture, so it is reset before use and
    // again at the end.
    drvx::progress::Reset();
    // Installed before Progress_Start, so that the start has a window to bring up; Flush then lets
    // pending events run before the window is looked for.
    drvx::ui::InstallProgressWindows();
    Progress_Start(0, nullptr, nullptr, "CAN_VQB2.DLL V2.80.0", "Initialisiere", nullptr);
    sheet_robot::Flush();
    QWidget* window = drvx::ui::ProgressWindow(0);
    ASSERT_NE(window, nullptr);
    // Progress_Start was given no text for this button, so the label can only come from the
    // catalogue.
    EXPECT_EQ(win::GetWindowText(win::GetDlgItem(window, win::IDCANCEL)).toStdString(), "vqb2 cancel");
    Progress_SetPos(0, 100, nullptr);
    sheet_robot::Flush();
    drvx::ui::RemoveProgressWindows();
    drvx::progress::Reset();
}
