// The serial driver's parameter sheet: both pages by real key and mouse
// events, in the process and through the client library's selection export.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <classlib/ui/winctrls.h>
#include <classlib/ui/wkit.h>
#include <platform/msgbox.h>
#include <platform/profile.h>
#include <platform/settings.h>
#include <sheet_robot.h>

#include "sheet.h"
#include "ui_fixture.h"

using sheet_robot::Script;
using sheet_robot::Sheet;
using win::IDOK;

namespace rs232 {
namespace {

// Checks the sheet as a round trip: a slot and a parameter string go in, a script reads and
// changes the controls, and the strings that come out are compared. Run calls RunSheet directly
// for this, while the last test goes through the export with its fixed buffers. Values that belong
// to the driver's settings file are checked there, as they do not travel in the strings or take
// precedence over them.
constexpr int kPage1 = 1027; // a control only page 1 has
constexpr int kPage2 = 1056; // a control only page 2 has
constexpr const char* kShots = "rs232";

class Rs232Sheet : public UiSuite {
protected:
    struct Outcome {
        int result;
        std::string slot, parameter;
    };
    // RunSheet works on the two strings in place, so they are copied into QStrings first and read
    // back afterwards. After a cancel the outcome therefore holds the input.
    static Outcome Run(const char* slot, const char* parameter, const Script& script) {
        QString s = slot, p = parameter;
        Outcome o;
        o.result = sheet_robot::Drive([&] { return RunSheet(s, p); }, script);
        o.slot = s.toStdString();
        o.parameter = p.toStdString();
        return o;
    }
    // Ids such as 1034 and 1053 occur on both pages. The page argument names a control found on
    // one page alone, which settles which of the two is meant.
    static QCheckBox* Box(const Sheet& s, int id, int page) { return qobject_cast<QCheckBox*>(s.Item(id, page)); }
    static QString Combo(const Sheet& s, int id) { return s.Combo(id)->currentText(); }
    static void ShowPage(const Sheet& s, int index) {
        // Relies on the window of the script being the property sheet itself. The click goes to
        // the middle of the tab, so the page changes the way it does for a user.
        auto* tabs = static_cast<win::WinPropertySheet*>(s.w)->GetTabControl();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetItemRect(index).center());
        sheet_robot::Flush();
    }
    // Builds the whole message, so a test compares the rejected text and both limits at once. The
    // value is quoted as it was typed, not as a corrected number.
    static std::string RangeMessage(const char* text, const char* minimum, const char* maximum) {
        return std::string("'") + text + "' ist kein gültiger Wert.\nEs sind nur Werte von " + minimum + " bis " +
               maximum + " erlaubt!\n";
    }
    static std::string Setting(const char* key) {
        char buf[128] = {0};
        tdx::GetPrivateProfileString("Modem Settings für RS232.DLL", key, "<none>", buf, sizeof(buf),
                                     SettingsFile().c_str());
        return buf;
    }
};

// Routing forces module 63, also for a string that names another module.
TEST_F(Rs232Sheet, AComPortStringShowsItsSettingsWithRoutingsModule63) {
    // The fields after the parity are routing, deactivation and module, divided by bars. With
    // routing on, M5 is shown as 63 in a disabled field and goes back as M63. The list names each
    // port a second time with a number one lower: COM_3 is COM2 on the device.
    Outcome o = Run("COM_3", "9600Baud,7Bits,2Bits,gerade,1|1|M5", [](const Sheet& s) {
        EXPECT_EQ(static_cast<win::WinPropertySheet*>(s.w)->windowTitle(), "Einstellungen RS232");
        EXPECT_EQ(Combo(s, 1027), "COM_3  (COM2 am Gerät)");
        EXPECT_EQ(Combo(s, 1028), "9600Baud");
        EXPECT_EQ(Combo(s, 1029), "7Bits");
        EXPECT_EQ(Combo(s, 1031), "2Bits");
        EXPECT_EQ(Combo(s, 1030), "gerade");
        EXPECT_TRUE(Box(s, 1033, kPage1)->isChecked());
        EXPECT_TRUE(Box(s, 1034, kPage1)->isChecked());
        EXPECT_TRUE(Box(s, 1034, kPage1)->isEnabled());
        EXPECT_EQ(s.Edit(1053, kPage1)->text(), "63");
        EXPECT_FALSE(s.Edit(1053, kPage1)->isEnabled());
        EXPECT_EQ(Box(s, 1034, kPage1)->text(), "Während  Download andere \nGeräte deaktivieren");
        s.Shot(kShots, "page1_com_port.png");
        s.Key(Qt::Key_Return);
    });
    EXPECT_EQ(o.result, IDOK);
    EXPECT_EQ(o.slot, "COM_3");
    EXPECT_EQ(o.parameter, "9600Baud,7Bits,2Bits,gerade,1|1|M63");
}

TEST_F(Rs232Sheet, StringsKeysAndClicksTable) {
    // Each row gives the strings going in, the script and the strings expected back. A script has
    // to close the sheet itself, as the plain kEnter does.
    struct Case {
        const char* name;
        const char* slot;
        const char* parameter;
        Script script;
        int result;
        const char* slotOut;
        const char* parameterOut;
    } cases[] = {
        {"the defaults", "", "", sheet_robot::kEnter, IDOK, "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"},
        {"unknown slot, data bits, stop bits and parity; a rate the list lacks kept", "COM_9",
         "77Baud,9Bits,3Bits,odd,0|0|M7",
         [](const Sheet& s) {
             // Each field falls back by itself: the unknown slot becomes COM_1 and the parity
             // "odd" becomes "keine", while the rate 77Baud and module 7 are kept. The module
             // stays because routing is off.
             EXPECT_EQ(Combo(s, 1027), "COM_1  (COM0 am Gerät)");
             EXPECT_EQ(Combo(s, 1030), "keine");
             EXPECT_EQ(s.Edit(1053, kPage1)->text(), "7");
             s.Key(Qt::Key_Return);
         },
         IDOK, "COM_1", "77Baud,8Bits,1Bits,keine,0|0|M7"},
        {"mark parity survives", "COM_2", "19200Baud,8Bits,1Bits,Marke,0|0|M0",
         [](const Sheet& s) {
             EXPECT_EQ(Combo(s, 1030), "Marke");
             s.Key(Qt::Key_Return);
         },
         IDOK, "COM_2", "19200Baud,8Bits,1Bits,Marke,0|0|M0"},
        {"routing clicked on and off", "COM_1", "9600Baud,8Bits,1Bits,keine,0|0|M4",
         [](const Sheet& s) {
             // Deactivation can be chosen while routing is on, so its box starts disabled. The
             // click on routing releases it and replaces module 4 by 63.
             EXPECT_FALSE(Box(s, 1034, kPage1)->isEnabled());
             s.Click(Box(s, 1033, kPage1));
             EXPECT_TRUE(Box(s, 1034, kPage1)->isEnabled());
             EXPECT_EQ(s.Edit(1053, kPage1)->text(), "63");
             s.Click(Box(s, 1034, kPage1));
             s.Key(Qt::Key_Return);
         },
         IDOK, "COM_1", "9600Baud,8Bits,1Bits,keine,1|1|M63"},
        {"port, rate and parity picked by keys", "COM_1", "",
         [](const Sheet& s) {
             // The empty parameter starts from the defaults. Data bits are not touched and so come
             // back as 8Bits beside the four picked values.
             s.PickCombo(1027, "COM_7  (COM6 am Gerät)");
             s.PickCombo(1028, "115200Baud");
             s.PickCombo(1030, "ungerade");
             s.PickCombo(1031, "1.5Bits");
             s.Key(Qt::Key_Return);
         },
         IDOK, "COM_7", "115200Baud,8Bits,1.5Bits,ungerade,0|0|M0"},
        {"cancel", "COM_4", "9600Baud,8Bits,1Bits,keine,0|0|M0", [](const Sheet& s) { s.Key(Qt::Key_Escape); }, 0,
         "COM_4", "9600Baud,8Bits,1Bits,keine,0|0|M0"},
        {"a modem string with a number", "TAPI", "0711 4711,0|1|M5|700",
         [](const Sheet& s) {
             // The fourth field, 700, is the wait time. The number of the string is not returned:
             // that field is filled from the driver's file, which has no number here, so the
             // result begins with a comma.
             EXPECT_TRUE(s.Item(kPage2)->isVisible());
             EXPECT_EQ(s.Edit(1066)->text(), "700");
             EXPECT_EQ(s.Edit(1053, kPage2)->text(), "5");
             EXPECT_TRUE(Box(s, 1034, kPage2)->isChecked());
             s.Key(Qt::Key_Return);
         },
         IDOK, "TAPI", ",0|1|M5|700"},
        {"a routed modem string without number reads the wait time the same, module 63", "tapi", ",1|0|M5|500",
         [](const Sheet& s) {
             // The slot is recognised in small letters and returned as TAPI. An empty number still
             // keeps its comma, so the fields behind it stay in their places.
             EXPECT_EQ(s.Edit(1066)->text(), "500");
             EXPECT_EQ(s.Edit(1053, kPage2)->text(), "63");
             s.Key(Qt::Key_Return);
         },
         IDOK, "TAPI", ",1|0|M63|500"},
        {"a COM slot closed on page 2 becomes the modem", "COM_2", "9600Baud,8Bits,1Bits,keine,0|0|M3",
         [](const Sheet& s) {
             // The page in front at OK decides the path. Module 3 belongs to the COM string and is
             // not carried over, so the modem string gets M0.
             ShowPage(s, 1);
             EXPECT_TRUE(s.Item(kPage2)->isVisible());
             s.Type(s.Edit(1066), "1200");
             s.Key(Qt::Key_Return);
         },
         IDOK, "TAPI", ",0|0|M0|1200"},
        {"a modem slot closed on page 1 becomes the COM port", "TAPI", ",0|0|M0|500",
         [](const Sheet& s) {
             // The modem string holds no port settings, so page 1 answers with its defaults.
             ShowPage(s, 0);
             s.Key(Qt::Key_Return);
         },
         IDOK, "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"},
        {"a wait time below its range is refused at OK and the minimum put in", "TAPI", ",0|0|M0|500",
         [](const Sheet& s) {
             // Takes the message in place of a real box, which would stop the script until someone
             // closed it.
             tdx::MessageBoxRecorder boxes;
             s.Type(s.Edit(1066), "9x9");
             // The letter is refused while typing, which leaves 99, one below the lower limit of
             // 100.
             EXPECT_EQ(s.Edit(1066)->text(), "99");
             s.Key(Qt::Key_Return);
             ASSERT_EQ(boxes.Boxes().size(), 1u);
             EXPECT_EQ(boxes.Boxes()[0].text, RangeMessage("99", "100", "5000"));
             EXPECT_EQ(boxes.Boxes()[0].caption, "Falscheingabe");
             EXPECT_TRUE(s.Item(kPage2)->isVisible()) << "the sheet stays open";
             EXPECT_EQ(s.Edit(1066)->text(), "100");
             // The first Return was used up by the refusal. The second finds the minimum in the
             // field and closes the sheet.
             s.Key(Qt::Key_Return);
         },
         IDOK, "TAPI", ",0|0|M0|100"},
        {"a wait time above its range leaving its field gets the maximum", "TAPI", ",0|0|M0|500",
         [](const Sheet& s) {
             tdx::MessageBoxRecorder boxes;
             s.Type(s.Edit(1066), "9999");
             // Leaving the field is enough to start the check; OK is not needed for it. 9999 is
             // above 5000, so the upper limit is put in.
             s.Key(Qt::Key_Tab);
             ASSERT_EQ(boxes.Boxes().size(), 1u);
             EXPECT_EQ(boxes.Boxes()[0].text, RangeMessage("9999", "100", "5000"));
             EXPECT_EQ(s.Edit(1066)->text(), "5000");
             s.Key(Qt::Key_Return);
         },
         IDOK, "TAPI", ",0|0|M0|5000"},
        {"the spin steps the wait time and stops at its limit", "TAPI", ",0|0|M0|4999",
         [](const Sheet& s) {
             QWidget* spin = s.Item(1068, kPage2);
             // A point near the top edge lies on the upward half of the spin. The first click goes
             // from 4999 to 5000 and the second has no further effect.
             const QPoint up(spin->width() / 2, 2);
             QTest::mouseClick(spin, Qt::LeftButton, {}, up);
             EXPECT_EQ(s.Edit(1066)->text(), "5000");
             QTest::mouseClick(spin, Qt::LeftButton, {}, up);
             EXPECT_EQ(s.Edit(1066)->text(), "5000");
             s.Key(Qt::Key_Return);
         },
         IDOK, "TAPI", ",0|0|M0|5000"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the checks below. The rows run
        // one after another within the same fixture.
        SCOPED_TRACE(c.name);
        Outcome o = Run(c.slot, c.parameter, c.script);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.slot, c.slotOut);
        EXPECT_EQ(o.parameter, c.parameterOut);
    }
}

TEST_F(Rs232Sheet, TheModemPageKeepsItsSettingsInTheDriversFile) {
    // Written before the sheet is opened, because the page loads its number and minutes from this
    // file.
    ASSERT_TRUE(tdx::WritePrivateProfileString("Modem Settings für RS232.DLL", "Tel No. Short", "0711,4711|9",
                                               SettingsFile().c_str()));
    ASSERT_TRUE(tdx::WritePrivateProfileString("Modem Settings für RS232.DLL", "Automatisches Trennen (in Minuten)",
                                               "15", SettingsFile().c_str()));
    Outcome o = Run("TAPI", "", [](const Sheet& s) {
        auto* phone = qobject_cast<QLabel*>(s.Item(1056));
        EXPECT_EQ(phone->text(), "0711,4711|9");
        // The number's field has its frame: its left edge is drawn, the space behind the number is not.
        const QImage field = phone->grab().toImage();
        EXPECT_NE(field.pixel(0, field.height() / 2), field.pixel(field.width() - 4, field.height() / 2));
        EXPECT_EQ(s.Edit(1036)->text(), "15");
        s.Shot(kShots, "page2_modem.png");
        // The minutes accept a value far above the limit that holds for the wait time, and OK
        // stores it unchanged.
        s.Type(s.Edit(1036), "99999");
        s.Key(Qt::Key_Return);
    });
    EXPECT_EQ(o.result, IDOK);
    EXPECT_EQ(o.slot, "TAPI");
    // The dial string's pause and bar would shift the fields after the number.
    EXPECT_EQ(o.parameter, "071147119,0|0|M0|500");
    // The minutes have no field in the parameter string, so the file is the place to look for
    // them.
    EXPECT_EQ(Setting("Automatisches Trennen (in Minuten)"), "99999");
}

TEST_F(Rs232Sheet, TheModemButtonWithoutTelephonyShowsTheMessageAndChangesNothing) {
    tdx::MessageBoxRecorder boxes;
    Outcome o = Run("TAPI", "0815,0|0|M0|500", [](const Sheet& s) {
        // The recorder outside the script catches the message. The sheet stays open on page 2, so
        // Return can still confirm it.
        s.Click(s.Item(1042));
        EXPECT_TRUE(s.Item(kPage2)->isVisible());
        s.Key(Qt::Key_Return);
    });
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Aufruf nicht möglich, evtl. Tapi-Schnittstelle bereits initialisiert!");
    // As with other modem strings, the number passed in, 0815, does not come back; the remaining
    // fields do.
    EXPECT_EQ(o.parameter, ",0|0|M0|500");
}

TEST_F(Rs232Sheet, TheExportCopiesBackOnlyWhatFits) {
    // This goes through the client library to the driver's export, which answers 1 after OK and
    // copies both strings back.
    sheet_robot::Result r =
        sheet_robot::Select("rs232", "COM_2", "9600Baud,8Bits,1Bits,Marke,0|0|M1", [](const Sheet& s) {
            EXPECT_EQ(Combo(s, 1030), "Marke");
            s.Key(Qt::Key_Return);
        });
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.slot, "COM_2");
    EXPECT_EQ(r.parameter, "9600Baud,8Bits,1Bits,Marke,0|0|M1");

    // 30 bytes cannot take the result: nothing is cut or copied.
    r = sheet_robot::Select("rs232", "COM_2", "9600Baud,8Bits,1Bits,keine", sheet_robot::kEnter, 30);
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.slot, "COM_2");
    EXPECT_EQ(r.parameter, "9600Baud,8Bits,1Bits,keine");

    r = sheet_robot::Select("rs232", "COM_2", "9600Baud", [](const Sheet& s) { s.Key(Qt::Key_Escape); });
    EXPECT_EQ(r.answer, 0);
    // The short string is not filled up with defaults, as it would be after OK.
    EXPECT_EQ(r.parameter, "9600Baud");
}

} // namespace
} // namespace rs232
