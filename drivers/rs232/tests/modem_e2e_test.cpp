// The modem road: the server program's core and socket in this process with
// an offscreen QApplication as its GUI thread, the client through
// libtellmar.so, the fake modem and devsim (on a pseudo-terminal) as
// processes. The user dials from the modem dialog that the tray icon opens;
// the client then reads and writes a module over the call.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <filesystem>
#include <string>

#include <platform/msgbox.h>
#include <platform/profile.h>
#include <platform/settings.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "tellmar_app/gui_thread.h"
#include "tellmar_app/server_app.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::app::ServerApp;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "RS232";
constexpr uint32_t kService5Index3 = 0x050003;
constexpr uint32_t kLong = 32;
constexpr uint16_t kReadWrite = 1 | 2;
constexpr const char* kNumber = "0304455";

// Waits while the GUI thread serves its events.
template <class F>
bool GuiWait(F done, int ms = 20000) {
    return QTest::qWaitFor(done, ms);
}

QSystemTrayIcon* Tray() { return qobject_cast<QSystemTrayIcon*>(qApp->property("rs232ModemTray").value<QObject*>()); }

QString Tip() { return Tray() ? Tray()->toolTip() : QString(); }

QWidget* TopLevel(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

QWidget* Item(QWidget* w, int id) { return w->findChild<QWidget*>(QString("id%1").arg(id)); }

class ModemRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road_.Configure());
        line_ = road_.Runtime().Dir() / "ttyM3";
        modemLink_ = road_.Runtime().Dir() / "modem";
        auto& store = tdx::SettingsStore::Instance();
        ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Telephony\\Lines\\0",
                                tdx::RegValue::String("Device", modemLink_.string())));
        ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Telephony\\Lines\\0",
                                tdx::RegValue::String("Name", "Fake")));
        const std::string set = TANDRIX_TEST_STAGE_DIR "/DRIVER/RS232.set";
        for (auto [key, value] : {std::pair{"Automatisches Trennen (in Minuten)", "0"},
                                  {"Modem Line ID", "-1"},
                                  {"Tel No. Short", ""},
                                  {"Build Canonical", "0"}})
            tdx::WritePrivateProfileString("Modem Settings für RS232.DLL", key, value, set.c_str());
    }
    void TearDown() override {
        Tellmar_DeInit();
        modem_.reset();
        road_.Stop();
    }
    bool StartModem() {
        modem_ = std::make_unique<tellmar::testing::ChildProcess>(
            std::vector<std::string>{kBin + "fakemodem", "--link", modemLink_.string(), "--book",
                                     std::string(kNumber) + "=" + line_.string(), "--log",
                                     road_.Log("modem.log").string()},
            fs::path(), road_.Log("fakemodem.err"));
        return tellmar::testing::WaitFor([&] { return fs::is_symlink(modemLink_) || !modem_->Running(); }) &&
               modem_->Running();
    }
    static uint32_t Register(const char* node, uint32_t address) {
        const DATABUFFER4 zero{};
        uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, "TAPI", "wrex_QZ1", node, "", 0, address, kReadWrite, 255,
                                                     255, zero, zero, zero, zero, kLong, kLong, 1, zero);
        if (h) {
            Tellmar_SetPollTime(h, 100);
            Tellmar_ActivateDataPoint(h, 1);
        }
        return h;
    }
    // The point read again after `after` reads with `value`, while the GUI thread serves its events.
    static bool PointIs(uint32_t h, int32_t value, int32_t after = 0) {
        return GuiWait([&] {
            auto r = tellmar::testing::ReadPoint(h);
            return r && r->second > after && r->first == value;
        });
    }
    // Double-clicks the tray icon, types the number and clicks "&Verbinden".
    static bool Dial() {
        if (!Tray()) return false;
        emit Tray()->activated(QSystemTrayIcon::DoubleClick);
        QWidget* d = nullptr;
        if (!GuiWait([&] { return (d = TopLevel("Modem Einstellungen")) != nullptr; })) return false;
        auto* number = qobject_cast<QLineEdit*>(Item(d, 1035));
        number->setFocus();
        number->selectAll();
        QTest::keyClicks(number, kNumber);
        QTest::mouseClick(Item(d, 1039), Qt::LeftButton);
        return true;
    }

    tellmar::testing::DeviceRoad road_{kBin};
    fs::path line_, modemLink_;
    std::unique_ptr<tellmar::testing::ChildProcess> modem_;
};

TEST_F(ModemRoad, ACallFromTheModemDialogCarriesTheSlotUntilTheFarEndHangsUp) {
    ASSERT_TRUE(road_.StartSimulatorOnLine(line_, {"--nodes", "M3", "--param", "3:0x05:3=500"}))
        << road_.Simulator().Err();
    ASSERT_TRUE(StartModem()) << modem_->Err();
    int argc = 1;
    char name[] = "tellmar";
    char* argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    ServerApp app;
    app.OnDialog(tellmar::app::RunOnGuiThread);
    ASSERT_EQ(app.Start(60000), 0);
    ASSERT_EQ(Tellmar_Init(), 1);

    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "TAPI", ",0|0|M0|500"), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(GuiWait([] { return Tip() == "Modem Server (getrennt)"; })) << Tip().toStdString();
    // No scan of the modem slot before the call.
    tdx::MessageBoxRecorder boxes;
    EXPECT_EQ(Tellmar_StartScan(kDriver, "TAPI", (road_.Runtime().Dir() / "scan.txt").c_str(), ""), 0);
    EXPECT_TRUE(GuiWait([&] {
        for (auto& b : boxes.Boxes())
            if (b.text.find("Bitte stellen Sie zuerst eine Verbindung via TAPI her") != std::string::npos) return true;
        return false;
    }));

    ASSERT_TRUE(Dial());
    EXPECT_TRUE(GuiWait([] { return TopLevel("Verbindungsaufbau") != nullptr || Tip().endsWith("(verbunden)"); }));
    ASSERT_TRUE(GuiWait([] { return Tip() == "Modem Server (verbunden)"; })) << Tip().toStdString();

    const uint32_t h = Register("M3", kService5Index3);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_TRUE(PointIs(h, 500)) << road_.Simulator().Err();
    int32_t value = 4321;
    ASSERT_EQ(Tellmar_WriteDataPoint(h, &value), 1);
    EXPECT_TRUE(PointIs(h, 4321, tellmar::testing::PointCount(h)));

    Tellmar_DeInit();
    app.RequestShutdown();
    // The GUI thread serves the windows' last queued calls while the core ends.
    GuiWait([&] { return app.Closing(); }, 5000);
    app.Wait();
}

} // namespace
