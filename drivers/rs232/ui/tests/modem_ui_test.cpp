// The modem's windows: the modem dialog in both modes, the connection window,
// the tray icon of a modem server in this process (on the fake modem and on a
// modem that never answers) and the two telephony dialogs, by real key and
// mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <classlib/ui/wkit.h>
#include <platform/clock.h>
#include <platform/msgbox.h>
#include <platform/named_objects.h>
#include <platform/profile.h>
#include <sheet_robot.h>

#include "../../telephony/tests/scripted_modem.h"
#include "../../telephony/tests/far_end.h"
#include "../../telephony/tests/skipping_clock.h"
#include "fakemodem/fakemodem.h"
#include "modem/server.h"
#include "modem_dialog.h"
#include "rs232/ui/modem_ui.h"
#include "telephony/lines.h"
#include "ui_fixture.h"

using sheet_robot::Sheet;

namespace rs232 {
namespace {

// Puts settings into the test's own store, opens a window of the modem's interface, works it with
// typed keys and clicks, and then compares the controls, the stored settings or the state of the
// server. Modal dialogs run inside sheet_robot::Drive, which takes the call that opens them and
// the script that must end them. The tray tests instead work on windows that stay open beside a
// CTModemServer, so they wait with GuiWaitFor for each change the server causes. Lines and the
// location have to be written before a dialog or server is started, since these read them.
constexpr const char* kShots = "rs232";
using testing::FarEnd;

QWidget* Item(QWidget* w, int id) { return win::GetDlgItem(w, id); }
// The cast gives null for a missing id as well as for a control of another type, so a wrong id
// fails where the result is used.
QLineEdit* Edit(QWidget* w, int id) { return qobject_cast<QLineEdit*>(Item(w, id)); }
QComboBox* Combo(QWidget* w, int id) { return qobject_cast<QComboBox*>(Item(w, id)); }
// Label 1049 holds the dial string as the dialog has put it together from the fields, possibly
// shortened to the label's width.
QString Shown(QWidget* w) { return qobject_cast<QLabel*>(Item(w, 1049))->text(); }

template <class F>
bool GuiWaitFor(F done) {
    // Keeps the event loop running while it waits, so timers and posted calls still arrive. The
    // condition is tested again and again for up to 60000 ms, and false means that it did not come
    // true in that time.
    return QTest::qWaitFor(done, 60000);
}

// A location of our own: Stuttgart in Germany.
void Stuttgart() {
    // Written first and then made the current location. The dialogs take their first country (49)
    // and area (711) from it, so tests that expect these values call this before they open
    // anything.
    Location l;
    l.id = 3;
    l.name = "Büro";
    l.countryCode = 49;
    l.areaCode = "711";
    ASSERT_TRUE(WriteLocation(l));
    ASSERT_TRUE(SetCurrentLocationId(3));
}

class ModemDialog : public UiSuite {
protected:
    // Runs the dialog in settings mode on the shared line application; the script drives it.
    int RunSettings(const sheet_robot::Script& script) {
        EXPECT_EQ(Tapi_Initialize(nullptr), 0);
        // Needs the initialised telephony: both the line application and the number of devices are
        // asked from it. The dialog is handed a bare pointer to these flags, so the vector is
        // declared before the dialog and outlives it.
        std::vector<BOOL> usable = BuildUsableLines(Tapi_GetLineApp(), Tapi_GetNumDevices(), 0);
        CDlgModemSettings d;
        d.m_strDeviceClass = "comm/datamodem";
        // An empty vector has no element to point to, so the dialog gets a plain null pointer in
        // that case.
        d.m_pUsableLines = usable.empty() ? nullptr : usable.data();
        // DoModal blocks until the dialog ends, so each script has to finish with a key or click
        // that closes it. TRUE selects the settings mode.
        const int r = sheet_robot::Drive([&] { return d.DoModal(TRUE); }, script);
        Tapi_Shutdown();
        return r;
    }
    static std::string Setting(const char* key) {
        char buf[128] = {0};
        tdx::GetPrivateProfileString("Modem Settings für RS232.DLL", key, "<none>", buf, sizeof(buf),
                                     SettingsFile().c_str());
        return buf;
    }
};

TEST_F(ModemDialog, SettingsModeStoresTheNumberAndHidesDialAndHangUp) {
    Stuttgart();
    AddLine(0, "/dev/null", "Fax");
    AddLine(1, "/dev/null", "Modem B");
    const int r = RunSettings([](const Sheet& s) {
        QWidget* d = s.w;
        EXPECT_EQ(d->windowTitle(), "Modem Einstellungen");
        // Settings mode has no call to act on, so the buttons that dial (1039) and hang up (1038)
        // are hidden together with 1048 and 1041.
        EXPECT_FALSE(Item(d, 1039)->isVisible());
        EXPECT_FALSE(Item(d, 1038)->isVisible());
        EXPECT_FALSE(Item(d, 1048)->isVisible());
        EXPECT_FALSE(Item(d, 1041)->isVisible());
        // First start: country and area of the location, no number.
        EXPECT_EQ(Edit(d, 1043)->text(), "711");
        EXPECT_EQ(Edit(d, 1035)->text(), "");
        EXPECT_TRUE(Combo(d, 1050)->currentText().endsWith("(49)"));
        EXPECT_EQ(Combo(d, 1045)->currentText(), "Büro");
        EXPECT_EQ(Combo(d, 1047)->currentText(), "Line 1: Fax");
        EXPECT_FALSE(Item(d, 1043)->isEnabled()); // no country and area without the check box
        s.PickCombo(1047, "Line 2: Modem B");
        s.Type(Edit(d, 1035), "0304455");
        // With the check box for country and area off, the dial string is the typed number as it
        // stands, without 49 or 711.
        EXPECT_EQ(Shown(d), "0304455");
        s.Shot(kShots, "modem_dialog_settings.png");
        s.Key(Qt::Key_Return);
    });
    EXPECT_EQ(r, win::IDOK);
    // The keys are written when the dialog is confirmed. Country and area are stored although they
    // were disabled and "Build Canonical" is 0.
    EXPECT_EQ(Setting("Tel No. Short"), "0304455");
    EXPECT_EQ(Setting("Modem Line ID"), "1");
    EXPECT_EQ(Setting("Build Canonical"), "0");
    EXPECT_EQ(Setting("Country Code"), "49");
    EXPECT_EQ(Setting("Area Code"), "711");
}

TEST_F(ModemDialog, ANumberWiderThanItsLineIsCutInTheMiddleAndWholeOnThePointer) {
    Stuttgart();
    AddLine(0, "/dev/null", "Modem");
    // Together with the typed "12" this makes 122 digits. The different ending lets the test tell
    // the tail of the number from its beginning.
    const std::string number(120, '7');
    RunSettings([&](const Sheet& s) {
        QWidget* d = s.w;
        s.Type(Edit(d, 1035), QString::fromStdString(number + "12"));
        auto* shown = qobject_cast<QLabel*>(Item(d, 1049));
        EXPECT_EQ(shown->toolTip().toStdString(), number + "12");
        // The cut leaves both ends readable: the text starts with 777 and ends with 712, the last
        // three digits of the whole number. The tool tip keeps all 122.
        EXPECT_TRUE(Shown(d).startsWith("777") && Shown(d).endsWith("712")) << Shown(d).toStdString();
        EXPECT_LE(shown->fontMetrics().horizontalAdvance(Shown(d)), shown->width());
        EXPECT_LE(shown->geometry().right(), d->width());
        s.Shot(kShots, "modem_dialog_long_number.png");
        s.Key(Qt::Key_Escape);
    });
}

TEST_F(ModemDialog, CountryOneTurnsLettersIntoKeypadDigits) {
    Stuttgart();
    AddLine(0, "/dev/null", "Modem");
    RunSettings([](const Sheet& s) {
        QWidget* d = s.w;
        // Check box 1044 adds country and area to the number, and so releases their two fields.
        s.Click(Item(d, 1044));
        EXPECT_TRUE(Item(d, 1043)->isEnabled());
        EXPECT_TRUE(Item(d, 1050)->isEnabled());
        QComboBox* countries = Combo(d, 1050);
        countries->setFocus();
        // Walks down the list by key, as a user would. The count bounds the loop, so a list
        // without country 1 ends in the assertion below and not in an endless loop.
        for (int i = 0; i < countries->count() && !countries->currentText().endsWith(" (1)"); ++i)
            QTest::keyClick(countries, Qt::Key_Down);
        ASSERT_TRUE(countries->currentText().endsWith(" (1)"));
        s.Type(Edit(d, 1043), "800");
        s.Type(Edit(d, 1035), "FLOWERS");
        // Another country than the location's: international prefix, country, area, number.
        EXPECT_EQ(Shown(d), "0018003569377");
        s.Key(Qt::Key_Escape);
    });
}

TEST_F(ModemDialog, WithoutAModemLineTheDialogSaysSoAndEndsItself) {
    AddLine(0, "/dev/null", "Fax");
    tdx::MessageBoxRecorder boxes;
    ASSERT_EQ(Tapi_Initialize(nullptr), 0);
    std::vector<BOOL> none(1, FALSE);
    CDlgModemSettings d;
    d.m_pUsableLines = none.data();
    // Called without a robot script, because the dialog has to end by itself. The recorder above
    // must already exist, as it takes the message that would otherwise wait for a user.
    EXPECT_EQ(d.DoModal(TRUE), win::IDOK);
    // Shut down before the assertions, so that a failed one cannot leave telephony initialised for
    // the next test.
    Tapi_Shutdown();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "RS232");
    EXPECT_NE(boxes.Boxes()[0].text.find("Es konnten keine Modem Anschlüsse gefunden werden !"), std::string::npos);
    // It names where a line is entered on this system.
    EXPECT_NE(boxes.Boxes()[0].text.find("Software\\tandrix\\Telephony\\Lines\\0"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The connection window

class ConnectWindow : public UiSuite {};

TEST_F(ConnectWindow, TheLampSwingsThroughItsCycleAndTheNextWindowContinues) {
    // The table is written from step 1 on, so step k is found at (k + 23) % 24. Step 1 reads entry
    // 0, lamp 12, and step 0 reads entry 23, lamp 9.
    const int cycle[24] = {12, 14, 16, 18, 19, 19, 19, 17, 16, 14, 11, 9, 8, 6, 4, 2, 1, 0, 0, 0, 0, 1, 2, 9};
    for (int k = 0; k < 24; ++k) EXPECT_EQ(CDlgModemConnect::LampOfStep(k), cycle[(k + 23) % 24]) << k;

    auto first = std::make_unique<CDlgModemConnect>();
    // Before the window exists a status text shows nowhere.
    first->SetStatusText("zu früh");
    first->Create(nullptr);
    EXPECT_EQ(first->windowTitle(), "Verbindungsaufbau");
    EXPECT_EQ(qobject_cast<QLabel*>(first->GetDlgItem(1024))->text(), "Starte Verbindungsaufbau...");
    // The counter belongs to the class and not to a window, so an earlier window may have moved
    // it. The test starts from its present value and does not assume 0.
    int k = CDlgModemConnect::Counter();
    for (int i = 0; i < 30; ++i) {
        const int lamp = first->Step();
        // Step moves the counter on before it picks the lamp, with 23 followed by 0. Thirty rounds
        // are more than one cycle of 24, so the wrap is passed at least once.
        k = k < 23 ? k + 1 : 0;
        ASSERT_EQ(lamp, cycle[(k + 23) % 24]) << i;
        // Exactly one of the 20 lamps is lit after a step; the one before it must have gone out.
        for (int l = 0; l < 20; ++l) ASSERT_EQ(first->LampOn(l), l == lamp);
    }
    first->SetStatusText("Wählen...");
    EXPECT_EQ(qobject_cast<QLabel*>(first->GetDlgItem(1024))->text(), "Wählen...");
    first->show();
    sheet_robot::Flush();
    Sheet{first.get()}.Shot(kShots, "connection_window.png");
    k = CDlgModemConnect::Counter(); // its timer may have stepped meanwhile
    first.reset();

    CDlgModemConnect second;
    second.Create(nullptr);
    // Neither the end of the first window nor the creation of the second moves the counter. With k
    // = 5 the next step is 6, which reads entry 5, lamp 19.
    EXPECT_EQ(CDlgModemConnect::Counter(), k);
    EXPECT_EQ(second.Step(), cycle[((k < 23 ? k + 1 : 0) + 23) % 24]);

    // "Abbrechen" without a modem server does nothing; the window stays.
    second.show();
    QTest::mouseClick(second.GetDlgItem(1025), Qt::LeftButton);
    EXPECT_TRUE(second.isVisible());
}

// ---------------------------------------------------------------------------
// The telephony dialogs

class TelephonyDialogs : public UiSuite {};

TEST_F(TelephonyDialogs, TheLocationAndTheLineAreEditedInTheSettings) {
    Stuttgart();
    AddLine(0, "/dev/ttyS9", "Modem A");
    // The telephony dialogs have named fields in place of control ids, hence findChild. Drive
    // passes on the result of the call, which is 0 after OK.
    const long translated = sheet_robot::Drive([] { return ShowTranslateDialog(nullptr); },
                                               [](const Sheet& s) {
                                                   auto* area = s.w->findChild<QLineEdit*>("area");
                                                   EXPECT_EQ(area->text(), "711");
                                                   s.Type(area, "30");
                                                   s.Click(s.w->findChild<QCheckBox*>("pulse"));
                                                   s.Shot(kShots, "telephony_translate_dialog.png");
                                                   s.Key(Qt::Key_Return);
                                               });
    EXPECT_EQ(translated, 0);
    // Read back from the settings, where the new area replaces the 711 written at the start.
    EXPECT_EQ(CurrentLocation().areaCode, "30");
    EXPECT_TRUE(CurrentLocation().pulse);

    const long configured = sheet_robot::Drive([] { return ShowConfigDialog(0, nullptr); },
                                               [](const Sheet& s) {
                                                   auto* init = s.w->findChild<QLineEdit*>("init");
                                                   EXPECT_EQ(init->text(), "ATZ");
                                                   s.Type(init, "AT&F");
                                                   s.Shot(kShots, "telephony_config_dialog.png");
                                                   s.Key(Qt::Key_Return);
                                               });
    EXPECT_EQ(configured, 0);
    EXPECT_EQ(ReadLineDevices().at(0).init, "AT&F");
    // Changing the init string leaves the other values of the line as they were.
    EXPECT_EQ(ReadLineDevices().at(0).device, "/dev/ttyS9");

    // Cancelled: a failure, and nothing changes.
    EXPECT_NE(sheet_robot::Drive([] { return ShowConfigDialog(0, nullptr); },
                                 [](const Sheet& s) {
                                     s.Type(s.w->findChild<QLineEdit*>("init"), "ATX");
                                     s.Key(Qt::Key_Escape);
                                 }),
              0);
    EXPECT_EQ(ReadLineDevices().at(0).init, "AT&F");
    // There is one line, number 0. The call runs without a script, so for the unknown id 5 it has
    // to return its error without opening a dialog.
    EXPECT_EQ(ShowConfigDialog(5, nullptr), LINEERR_BADDEVICEID);
}

// A line as a USB adapter names it: the dialog shows its name, device and init string whole.
TEST_F(TelephonyDialogs, TheLineDialogIsWideEnoughForItsContents) {
    AddLine(0, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "Modem am USB-Adapter im Schrank");
    ASSERT_TRUE(
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Telephony\\Lines\\0",
                                             tdx::RegValue::String("Init", "AT&F E0 V1 X4 &C1 &D2 S0=0 +MS=V34")));
    sheet_robot::Drive([] { return ShowConfigDialog(0, nullptr); },
                       [](const Sheet& s) {
                           for (const char* field : {"name", "device", "init"}) {
                               auto* e = s.w->findChild<QLineEdit*>(field);
                               ASSERT_NE(e, nullptr) << field;
                               // The text and the edit's own margins and frame.
                               EXPECT_LE(e->fontMetrics().horizontalAdvance(e->text()) + 12, e->width()) << field;
                           }
                           s.Shot(kShots, "telephony_config_dialog_usb.png");
                           s.Key(Qt::Key_Escape);
                       });
}

// ---------------------------------------------------------------------------
// A modem server in this process with its tray icon and windows

class ModemTray : public UiSuite {
protected:
    // Both clocks are replaced before a server exists, as its waits are to run on them and not on
    // real time. InstallModemUi comes before the server too, so that the tray icon and windows can
    // appear from its start.
    void SetUp() override {
        UiSuite::SetUp();
        tdx::SetClock(&clock_);
        pumpClock_.SetAutoAdvance(true);
        MsgQueue::SetPumpClock(&pumpClock_);
        ASSERT_TRUE(serverProgram_.Create("Tellmar", true));
        InstallModemUi();
        Stuttgart();
    }
    void TearDown() override {
        // The clocks are members of the fixture, so the global pointers are reset before they are
        // destroyed. A server is a local of its test and is already gone by then.
        MsgQueue::SetPumpClock(nullptr);
        tdx::SetClock(nullptr);
    }
    static QSystemTrayIcon* Tray() { return ModemTrayIcon(); }
    static bool TrayIs(int icon, const QString& tip) {
        // The icon may not exist yet, so it is tested for null on every round. Icon and tip must
        // match at the same moment, because a state change alters both.
        return GuiWaitFor(
            [&] { return Tray() && Tray()->property("iconResource").toInt() == icon && Tray()->toolTip() == tip; });
    }
    // A double click on the tray, once the server has taken it and the window it asked for is there
    // (and a dialog that has ended is gone).
    static void DoubleClick(CTModemServer& server) {
        ModemTrayDoubleClicked();
        // The empty call works as a barrier: once it has run on the server, the double click
        // queued before it has been handled. The flush then lets the windows react.
        server.RunOnServer([] {});
        sheet_robot::Flush();
        // Objects given to deleteLater go when their event is delivered. Sending these events here
        // makes an ended dialog disappear before the caller asks for it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static CDlgModemSettings* OpenDialog() {
        // This dialog is not run modally: the function returns while it is still open, or returns
        // null if none appears in time. It is made the active window so that typed keys reach it.
        ModemTrayDoubleClicked();
        if (!GuiWaitFor([] { return ConnectDialog() && ConnectDialog()->isVisible(); })) return nullptr;
        QApplication::setActiveWindow(ConnectDialog());
        sheet_robot::Flush();
        return ConnectDialog();
    }

    testing::SkippingClock clock_;
    tdx::ManualClock pumpClock_;
    tdx::NamedMutex serverProgram_;
    tdx::MessageBoxRecorder boxes_;
};

TEST_F(ModemTray, TheDialogDialsTheWindowShowsTheCallAndAbbrechenHangsUp) {
    testing::ScriptedModem silent; // never answers the dial
    // An empty answer keeps the call in its dialling state, which leaves time to examine the
    // connection window and to cancel.
    silent.DialAnswer("");
    AddLine(0, silent.Path(), "Stummes Modem");
    CTModemServer server("Modem Server", getpid());
    ASSERT_TRUE(TrayIs(145, "Modem Server (getrennt)"));

    CDlgModemSettings* d = OpenDialog();
    ASSERT_NE(d, nullptr);
    const Sheet s{d};
    EXPECT_TRUE(Item(d, 1039)->isVisible());
    EXPECT_FALSE(Item(d, 1039)->isEnabled()); // no number yet
    EXPECT_FALSE(Item(d, 1038)->isEnabled());
    // A second double click brings the same dialog to the front.
    DoubleClick(server);
    EXPECT_EQ(ConnectDialog(), d);
    s.Type(Edit(d, 1035), "0304455");
    // The dial button follows the number field: it is disabled while the field is empty and comes
    // on as soon as a number is typed.
    EXPECT_TRUE(Item(d, 1039)->isEnabled());
    s.Shot(kShots, "modem_dialog_connect.png");
    s.Click(Item(d, 1039));

    ASSERT_TRUE(GuiWaitFor([] { return ModemConnectWindow() && ModemConnectWindow()->isVisible(); }));
    EXPECT_TRUE(TrayIs(144, "Modem Server (im Verbindungsaufbau)"));
    EXPECT_EQ(server.GetPhoneNumber(), "0304455");
    EXPECT_TRUE(GuiWaitFor([&] { return silent.Lines().back().substr(0, 4) == "ATDT"; }));
    // While the window is open a double click does nothing.
    DoubleClick(server);
    EXPECT_EQ(ConnectDialog(), nullptr);
    // Here a server exists, so the same button that had no effect in the window's own test ends
    // the call. The tray returns to its first state and the window closes.
    QTest::mouseClick(ModemConnectWindow()->GetDlgItem(1025), Qt::LeftButton);
    ASSERT_TRUE(TrayIs(145, "Modem Server (getrennt)"));
    EXPECT_TRUE(GuiWaitFor([] { return ModemConnectWindow() == nullptr; }));
}

TEST_F(ModemTray, ACallThroughTheFakeModemLeavesOnlyHangUpAndOkAndEndsWithTheServer) {
    FarEnd far;
    fakemodem::FakeModem modem;
    const std::string link = Tree().Root() + "/modem";
    ASSERT_TRUE(modem.Open(link));
    // Dialling this number connects the modem to the path of the far end.
    modem.AddNumber("0304455", far.path);
    modem.Start();
    // Holds references to the clock and the modem. Being declared after them, it is destroyed
    // first.
    testing::SettleWith settle(clock_, [&] { modem.TakeWaiting(); });
    AddLine(0, link, "Fake");
    {
        // The inner block ends the life of the server while the test goes on, so that the end of
        // its tray icon can be checked.
        CTModemServer server("Modem Server", getpid());
        ASSERT_TRUE(TrayIs(145, "Modem Server (getrennt)"));
        CDlgModemSettings* d = OpenDialog();
        ASSERT_NE(d, nullptr);
        Sheet{d}.Type(Edit(d, 1035), "0304455");
        Sheet{d}.Click(Item(d, 1039));
        ASSERT_TRUE(TrayIs(148, "Modem Server (verbunden)"));
        // Must be awaited before the dialog is opened again, because a double click has no effect
        // while the connection window is there.
        EXPECT_TRUE(GuiWaitFor([] { return ModemConnectWindow() == nullptr; }));

        d = OpenDialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(Edit(d, 1035)->text(), "0304455");
        // During a call neither number, line nor location may be changed, so these controls are
        // locked. Hanging up and OK remain.
        for (int id : {1039, 1042, 1040, 1043, 1050, 1047, 1045}) EXPECT_FALSE(Item(d, id)->isEnabled()) << id;
        EXPECT_TRUE(Item(d, 1038)->isEnabled());
        EXPECT_TRUE(Item(d, win::IDOK)->isEnabled());
        Sheet{d}.Shot(kShots, "modem_dialog_connected.png");
        Sheet{d}.Click(Item(d, 1038));
        ASSERT_TRUE(TrayIs(145, "Modem Server (getrennt)"));
        // The tray shows the server's view. The modem's own state is awaited separately, since it
        // may follow later.
        EXPECT_TRUE(GuiWaitFor([&] { return !modem.Connected(); }));
        // The log is kept in a local so that both iterators of the search belong to the same
        // container. H0 is the modem command for hanging up.
        const auto log = modem.Log();
        EXPECT_NE(std::find(log.begin(), log.end(), "H0"), log.end());
    }
    // The tray icon goes with the server.
    EXPECT_TRUE(GuiWaitFor([] { return Tray() == nullptr; }));
    // Stopped after the server has gone, so the server has a working modem for its whole life.
    modem.Stop();
    modem.Close();
}

} // namespace
} // namespace rs232
