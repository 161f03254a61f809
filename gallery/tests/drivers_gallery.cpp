// The drivers' windows: every parameter sheet through the client library, the
// dialogs a sheet opens (the Ethernet address, the modem settings with the two
// telephony dialogs), the connection window of the modem server, the progress
// window and the save-file question of the download service, the Ethernet
// password dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <dlfcn.h>
#include <string>
#include <thread>

#include <classlib/ui/wkit.h>
#include <driverx/progress.h>
#include <driverx/ui/progress_window.h>
#include <driverx/ui/save_file.h>
#include <platform/settings.h>
#include <tellmar/monitor_api.h>

#include "gallery.h"
#include "ethernet/login_dialog.h"
#include "rs232/ui/modem_ui.h"

using gallery::Open;
using gallery::OpenFrom;
using gallery::Sheet;
using gallery::Shoot;
using gallery::ShootSheet;

namespace {

// Shoots the drivers' windows under fixed names. SelectDriver opens a parameter sheet through the
// client library, copying slot and parameter into local buffers because the call takes writable
// text with its size. Modal windows go through Open or, when a button opens them, OpenFrom, whose
// handler shoots and sends Escape. The connection, progress and monitor windows are not modal, so
// their tests show or start them, shoot them directly and end them by other means. The modem lines
// and the progress windows are shared state that must be in place before the windows that use
// them.
int SelectDriver(const char* driver, const char* slot, const char* parameter) {
    char s[20], para[64];
    snprintf(s, sizeof s, "%s", slot);
    snprintf(para, sizeof para, "%s", parameter);
    return Tellmar_SelectDriverParameter(nullptr, 0, driver, s, 20, para, 50);
}

void AddModemLine(int n, const std::string& name) {
    const std::string key = "Software\\tandrix\\Telephony\\Lines\\" + std::to_string(n);
    auto& store = tdx::SettingsStore::Instance();
    store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("Device", "/dev/null"));
    store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("Name", name));
}

class DriverWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gallery::InstallRoot(); }
};

TEST_F(DriverWindows, ParameterSheets) {
    struct Case {
        const char* driver;
        const char* slot;
        const char* parameter;
        const char* name;
    } cases[] = {
        {"CAN_VQB3", "CAN_0", "1000KBAUD,0,PCI,0|1,11BIT,200,240,64", "can_vqb3_sheet"},
        {"CAN_VQB3", "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,4,3", "can_vqb3_sheet_protocol2"},
        {"CAN_VQB2", "CAN_0", "300,125kBaud,1,20ms|1,11BIT,200,240,64", "can_vqb2_sheet"},
        {"rs232", "COM_1", "38400Baud,8Bits,1Bits,keine,1|0|M63", "rs232_sheet"},
        {"rs232", "COM_2", "9600Baud,7Bits,2Bits,gerade,0|1|M5", "rs232_sheet_routing"},
    };
    for (const Case& c : cases) {
        // The row's name marks a failure with its case and also names the shots, so it must differ
        // even where driver and slot are the same, as in the first two rows.
        SCOPED_TRACE(c.name);
        Open([&] { return SelectDriver(c.driver, c.slot, c.parameter); },
             [&](const Sheet& s) { ShootSheet(s, c.name); });
    }
}

// The modem page's "..." opens the modem settings; its two "Eigenschaften"
// open the line's and the location's telephony dialogs.
TEST_F(DriverWindows, ModemDialogs) {
    // Both lines are stored before the sheet opens, so that the dialogs it leads to can find them.
    AddModemLine(0, "Modem A");
    AddModemLine(1, "Modem B");
    Open(
        [&] { return SelectDriver("rs232", "TAPI", ",0|0|M0|500"); },
        [&](const Sheet& s) {
            ShootSheet(s, "rs232_sheet_modem", [](const Sheet& sheet, int page) {
                // The lookup also finds a button on a page that is not showing, hence the
                // visibility test beside the page number. On other pages the callback returns and
                // only the page itself is shot.
                QWidget* more = sheet.w->findChild<QPushButton*>("id1042");
                if (page != 1 || !more || !more->isVisible()) return;
                OpenFrom(
                    [&] { sheet.Click(more); }, "rs232_modem_settings",
                    [](const Sheet& modem) {
                        Shoot(modem.w, "rs232_modem_settings");
                        // Number 1042 appears again here, but the search starts at the settings
                        // window, so it finds that window's own button and not the sheet's "...".
                        // The two dialogs open in turn.
                        for (const auto& [id, name] : {std::pair{1042, "telephony_line"}, {1040, "telephony_location"}})
                            OpenFrom([&] { modem.Click(modem.w->findChild<QPushButton*>(QString("id%1").arg(id))); },
                                     name);
                        // Comes last, because both telephony dialogs are opened from this window.
                        modem.Key(Qt::Key_Escape);
                    });
            });
        });
}

TEST_F(DriverWindows, ConnectionWindow) {
    // Showing the window returns at once, so no Open is needed. The text is set before the window
    // is shown and shot, and the window goes away with the end of the test.
    rs232::CDlgModemConnect window;
    window.Create(nullptr);
    window.SetStatusText("Wählen...");
    window.show();
    Shoot(&window, "rs232_connection");
}

TEST_F(DriverWindows, EthernetDialogs) {
    Open([&] { return SelectDriver("ethernet", "<201A8C0>", "192.168.1.2"); },
         [&](const Sheet& s) {
             // Shot first, while the address dialog does not yet lie over it.
             Shoot(s.w, "ethernet_adapter");
             // "..." opens the address dialog over it.
             OpenFrom([&] { s.Click(s.w->findChild<QPushButton*>("id1080")); }, "ethernet_ip_address");
             s.Key(Qt::Key_Escape);
         });
    eth::CLoginDialog login;
    Open([&] { return login.DoModal(); },
         [](const Sheet& s) {
             Shoot(s.w, "ethernet_password");
             s.Key(Qt::Key_Escape);
         });
}

// The download service's progress window, as its worker thread starts it.
TEST_F(DriverWindows, ProgressWindow) {
    // Must come before the first Progress_Start and is paired with the removal after the loop.
    drvx::ui::InstallProgressWindows();
    for (const auto& [title, text, name] :
         {std::tuple{"CAN_VQB3.DLL V2.80.0", "Initialisiere", "driver_progress"},
          {"1.Verify 80515", "Vergleiche Speicherinhalt", "driver_progress_verify"},
          {"Verify M3  (Prot=4)", "1234 Bytes/sec,Diff     0 Bytes", "driver_progress_verify_module"}}) {
        // Joining at once keeps the loop's variables alive for the lambda, which holds them by
        // reference, and makes sure both calls have returned before the lookup. This thread is
        // blocked meanwhile, so neither call may wait for it.
        std::thread([&] {
            Progress_Start(0, nullptr, nullptr, title, text, "PROGRESS_AVI");
            Progress_SetPos(0, 40, nullptr);
        }).join();
        sheet_robot::Flush();
        QWidget* w = drvx::ui::ProgressWindow(0);
        ASSERT_NE(w, nullptr);
        Shoot(w, name);
        // Every round uses window number 0: it is shot at 40 and taken to 100 before the next
        // round starts it again.
        std::thread([] { Progress_SetPos(0, 100, nullptr); }).join();
        sheet_robot::Flush();
    }
    drvx::ui::RemoveProgressWindows();
}

// The save-file question after a comparison with differences.
TEST_F(DriverWindows, SaveFileQuestion) {
    // The suggested name has no extension; the filter offers three label and pattern pairs, for
    // .HEX, .RES and .BIN.
    std::string path = gallery::InstallRoot() + "/Projekte/Demo/DEV02/Mimrax";
    Open(
        [&] {
            return drvx::ui::AskSaveFileName(path, "Hex-Datei|*.HEX|Ressource-Datei|*.RES|Binär-Datei|*.BIN||",
                                             "Bitte eine Datei auswählen !");
        },
        [](const Sheet& s) {
            Shoot(s.w, "driver_save_file", {.resizable = true, .ours = false});
            s.Key(Qt::Key_Escape);
        });
}

} // namespace

namespace {

// The server's monitor, from the library the tray opens it with (an empty
// fill: no server behind it).
TEST_F(DriverWindows, Monitor) {
    const std::string file = std::string(TANDRIX_TEST_STAGE_DIR) + "/Bin/libtellview.so";
    // Resolving all symbols at once makes a missing one fail here, with its reason in dlerror, and
    // not at a later call.
    void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto start = reinterpret_cast<PFN_Moni_StartDialogThread>(dlsym(lib, "Moni_StartDialogThread"));
    auto end = reinterpret_cast<PFN_Moni_EndDialogThread>(dlsym(lib, "Moni_EndDialogThread"));
    ASSERT_TRUE(start && end);
    ASSERT_EQ(start(), 1);
    QWidget* monitor = nullptr;
    // A successful start does not mean the window is up yet. The wait keeps handling events while
    // it looks for a visible top-level window with this object name.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "id129" && top->isVisible()) monitor = top;
        return monitor != nullptr;
    }));
    // A window that never came up is a failure but does not end the test, so the monitor is still
    // shut down below.
    if (monitor) Shoot(monitor, "monitor", {.resizable = true});
    // The server's core loop ends it.
    std::atomic<long> ended{-1};
    // The end call runs on a thread of its own so that this one can go on handling events until it
    // returns. The value -1 stands for "not returned yet"; joining straight away would stop event
    // handling here.
    std::thread core([&] { ended = end(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended != -1; }));
    core.join();
}

} // namespace
