// The modem road. In this process: the server program's core and socket with
// an offscreen QApplication as its GUI thread, the client through
// libtellmar.so, the fake modem and devsim (on a pseudo-terminal) as
// processes; the user dials from the modem dialog that the tray icon opens and
// the client reads, writes, scans and downloads userware over the call.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/msgbox.h>
#include <platform/profile.h>
#include <platform/settings.h>
#include <tellmar/driver_api.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "intel_hex.h"
#include "tellmar_app/gui_thread.h"
#include "tellmar_app/server_app.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::app::ServerApp;
using tellmar::testing::ChildProcess;
using tellmar::testing::WaitFor;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
const char* const kDriverFile = TANDRIX_TEST_STAGE_DIR "/DRIVER/rs232.so";
constexpr const char* kDriver = "RS232";
constexpr const char* kTapiParameter = ",0|0|M0|500";
constexpr uint32_t kService5Index3 = 0x050003;
constexpr uint32_t kLong = 32;
constexpr uint16_t kReadWrite = 1 | 2;
constexpr uint8_t kHandleMode = 17;
constexpr uint32_t kChar = 1, kDownload = 7;
constexpr uint16_t kWriting = 1, kWritten = 2, kFailed = 4;
constexpr uint16_t kStateOk = 1;
constexpr const char* kNumber = "0304455";
constexpr const char* kConnected = "Modem Server (verbunden)";
constexpr const char* kDisconnected = "Modem Server (getrennt)";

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

bool HasBox(const tdx::MessageBoxRecorder& boxes, const char* text) {
    for (auto& b : boxes.Boxes())
        if (b.text.find(text) != std::string::npos) return true;
    return false;
}

// The command lines the fake modem received, without "AT".
std::vector<std::string> ModemLog(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class ModemRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // An install tree of the test's own: the driver's log and the range header of the download.
        root_ = road_.InstallTree(TANDRIX_TEST_STAGE_DIR);
        ASSERT_FALSE(root_.empty());
        ASSERT_TRUE(road_.Configure(root_));
        fs::create_directories(root_ / "RS232");
        fs::create_directories(root_ / "CAN_INC");
        std::ofstream(root_ / "CAN_INC" / "Range167.h")
            << "#define USERWARE_CODE_BEGIN 0x00010000\n#define USERWARE_CODE_LEN 0x00090000\n";
        // The pauses of the modem engine and of the download pass ten times faster.
        setenv("TANDRIX_TIME_SCALE", "10", 1);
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
        modem_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kBin + "fakemodem", "--link", modemLink_.string(), "--book",
                                     std::string(kNumber) + "=" + line_.string(), "--log", ModemLogFile().string(),
                                     "--control", Control().string()},
            fs::path(), road_.Log("fakemodem.err"));
        return WaitFor([&] { return fs::exists(Control()) || !modem_->Running(); }) && modem_->Running();
    }
    fs::path Control() const { return road_.Runtime().Dir() / "modem.ctl"; }
    fs::path ModemLogFile() const { return road_.Log("modem.log"); }
    // A control line to the fake modem ("hangup": the far end hangs up).
    void ModemControl(const char* line) { std::ofstream(Control()) << line << '\n'; }

    static uint32_t Register(const char* node, uint32_t address, uint8_t mode = 0, uint32_t type = kLong,
                             uint16_t count = 1) {
        const DATABUFFER4 zero{};
        uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, "TAPI", "wrex_QZ1", node, "", mode, address, kReadWrite,
                                                     255, 255, zero, zero, zero, zero, type, type, count, zero);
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
    // The HEX file's path written into the handle point of a download into `node`; every write state seen.
    static std::vector<uint16_t> Download(const char* node, const std::string& path) {
        const uint32_t h = Register(node, kDownload, kHandleMode, kChar, 256);
        EXPECT_NE(h, 0u) << Tellmar_GetLastError();
        if (!h || !GuiWait([&] { return Tellmar_DeviceState(kDriver, "TAPI", node) == kStateOk; })) return {0};
        char buffer[256] = {};
        snprintf(buffer, sizeof buffer, "%s", path.c_str());
        if (Tellmar_WriteDataPoint(h, buffer) != 1) return {0};
        std::vector<uint16_t> states;
        GuiWait([&] {
            const uint16_t state = Tellmar_ModeWriteDataPoint(h);
            if (states.empty() || states.back() != state) states.push_back(state);
            return state != kWriting && state != 0;
        });
        return states;
    }
    std::string DriverLog() const {
        std::string all;
        for (const auto& e : fs::directory_iterator(root_ / "RS232")) all += tellmar::testing::ReadFile(e.path());
        return all;
    }
    // Double-clicks the tray icon, types the number and clicks "&Verbinden"; then waits for the call.
    static bool Dial() {
        if (!Tray()) return false;
        emit Tray()->activated(QSystemTrayIcon::DoubleClick);
        QWidget* d = nullptr;
        if (!GuiWait([&] { return (d = TopLevel("Modem Einstellungen")) != nullptr; })) {
            ADD_FAILURE() << "no modem dialog";
            return false;
        }
        auto* number = qobject_cast<QLineEdit*>(Item(d, 1035));
        number->setFocus();
        number->selectAll();
        QTest::keyClicks(number, kNumber);
        QTest::mouseClick(Item(d, 1039), Qt::LeftButton);
        // The connection window shows while the modem dials (unless the call is up first).
        bool window = GuiWait([] { return TopLevel("Verbindungsaufbau") != nullptr || Tip() == kConnected; });
        EXPECT_TRUE(window) << "no connection window";
        return window && GuiWait([] { return Tip() == kConnected; });
    }
    // Waits until the modem has seen `times` line openings ("ATZ"): after a hang-up the fresh
    // engine opens the line again, and the dialog offers it only then.
    bool LineOpened(int times) {
        return GuiWait([&] {
            const auto log = ModemLog(ModemLogFile());
            return std::count(log.begin(), log.end(), "Z") >= times;
        });
    }
    // A scan of the modem slot through the client; its file, or nullopt when it did not start or end.
    std::optional<std::string> Scan(const char* name) {
        const fs::path file = road_.Log(name);
        if (Tellmar_StartScan(kDriver, "TAPI", file.c_str(), "SCANPARAM") != 1) return std::nullopt;
        bool ended = GuiWait([] {
            char b[129] = {};
            Tellmar_ProgressScan(b, 128);
            return std::string(b) == "End of Scan";
        });
        if (!ended) return std::nullopt;
        return tellmar::testing::ReadFile(file);
    }

    tellmar::testing::DeviceRoad road_{kBin};
    fs::path root_, line_, modemLink_;
    std::unique_ptr<ChildProcess> modem_;
};

TEST_F(ModemRoad, ACallFromTheModemDialogCarriesTheSlotUntilTheFarEndHangsUp) {
    // A CPU module whose first program end goes unanswered; its flash is written out when devsim stops.
    ASSERT_TRUE(road_.StartSimulatorOnLine(
        line_, {"--nodes", "M3", "--param", "3:0x05:3=500", "--ident", "3:2,130,120,0", "--userware-base", "3:10000",
                "--silent-ends", "3:1", "--flash-out", "3:" + road_.Log("flash.out").string()}))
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
    tdx::MessageBoxRecorder boxes;

    ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, "TAPI", kTapiParameter), 1) << Tellmar_GetLastError();
    ASSERT_TRUE(GuiWait([] { return Tip() == kDisconnected; })) << Tip().toStdString();
    {
        // The server's copy of the driver: 10 entries for a modem slot, halved while the modem server exists.
        void* lib = dlopen(kDriverFile, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto size = reinterpret_cast<PFN_Driver_SizeDataList>(dlsym(lib, DRIVER_EXPORT_SIZEDATALIST));
        ASSERT_NE(size, nullptr);
        S_SLOT slot{};
        std::strcpy(slot.Name, "TAPI");
        EXPECT_EQ(size(DRIVER_SIZEDATALIST_ARG, &slot), 5u);
        dlclose(lib);
    }
    // No scan of the modem slot before the call.
    EXPECT_EQ(Tellmar_StartScan(kDriver, "TAPI", road_.Log("refused.txt").c_str(), ""), 0);
    EXPECT_TRUE(GuiWait([&] { return HasBox(boxes, "Bitte stellen Sie zuerst eine Verbindung via TAPI her"); }));
    EXPECT_FALSE(fs::exists(road_.Log("refused.txt")));

    ASSERT_TRUE(Dial()) << Tip().toStdString();
    const uint32_t h = Register("M3", kService5Index3);
    ASSERT_NE(h, 0u) << Tellmar_GetLastError();
    ASSERT_TRUE(PointIs(h, 500)) << road_.Simulator().Err();
    int32_t value = 4321;
    ASSERT_EQ(Tellmar_WriteDataPoint(h, &value), 1);
    EXPECT_TRUE(PointIs(h, 4321, tellmar::testing::PointCount(h)));

    // During the call the scan runs over it and finds the module on the far side.
    const auto scan = Scan("scan.txt");
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->rfind("   Scanning Slot : ", 0), 0u) << *scan;
    EXPECT_NE(scan->find("[M0]\n"), std::string::npos) << *scan;

    // Userware into the module over the call. Its first block's end goes unanswered: from the sixth
    // wait on, each wait reconnects with a flash read that the module answers over the call, and
    // after the eleventh the download fails with 10065. The next download writes the image.
    std::vector<uint8_t> bytes(0x400);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 256);
    bytes[0] = 0x00, bytes[1] = 0x00, bytes[2] = 0x01, bytes[3] = 0x00; // the base word
    const std::string hex = tellmar::testing::WriteHexFile(road_.Log("user.hex"), bytes, 0x10000);
    boxes.Clear();
    EXPECT_EQ(Download("M3", hex), (std::vector<uint16_t>{kWriting, kFailed})) << DriverLog();
    // The download failed by itself, nobody stopped it: its box is the person's only word of why,
    // so it shows, also when it reaches the screen after the download's end.
    EXPECT_TRUE(GuiWait([&] { return HasBox(boxes, "Echtzeitverletzung: konnte den Zwischenspeicher nicht laden."); }));
    const std::string log = DriverLog();
    size_t reconnects = 0;
    for (size_t at = 0; (at = log.find("Reconnect correct response", at)) != std::string::npos; ++at) ++reconnects;
    EXPECT_EQ(reconnects, 6u) << log;
    EXPECT_EQ(log.find("Reconnect timeout"), std::string::npos) << log;
    EXPECT_EQ(Download("M3", hex), (std::vector<uint16_t>{kWriting, kWritten})) << DriverLog();

    // The far end hangs up: 10089, the tray back to "(getrennt)", and a fresh engine
    // opens the line again and takes the next call, which carries the same point.
    boxes.Clear();
    ModemControl("hangup");
    ASSERT_TRUE(GuiWait([] { return Tip() == kDisconnected; })) << Tip().toStdString();
    EXPECT_TRUE(GuiWait([&] { return HasBox(boxes, "Die Verbindung wurde abgebrochen !"); }));
    ASSERT_TRUE(LineOpened(2));
    ASSERT_TRUE(Dial()) << Tip().toStdString();
    EXPECT_TRUE(PointIs(h, 4321, tellmar::testing::PointCount(h)));

    // "@DISCONNECT@" hangs up: "ATH0" goes to the modem, and no 10089 (the user ended the call).
    boxes.Clear();
    EXPECT_EQ(Tellmar_SetDriverParameter(kDriver, "TAPI", "@DISCONNECT@"), 1);
    ASSERT_TRUE(GuiWait([] { return Tip() == kDisconnected; })) << Tip().toStdString();
    EXPECT_TRUE(GuiWait([&] {
        const auto log = ModemLog(ModemLogFile());
        return !log.empty() && log.back() == "H0";
    }));
    int dials = 0;
    for (const auto& l : ModemLog(ModemLogFile())) dials += l == std::string("DT") + kNumber;
    EXPECT_EQ(dials, 2);
    EXPECT_TRUE(LineOpened(3));
    EXPECT_FALSE(HasBox(boxes, "Die Verbindung wurde abgebrochen !"));

    Tellmar_DeInit();
    app.RequestShutdown();
    // The GUI thread serves the windows' last queued calls while the core ends.
    GuiWait([&] { return app.Closing(); }, 5000);
    app.Wait();

    EXPECT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    const std::string flash = tellmar::testing::ReadFile(road_.Log("flash.out"));
    ASSERT_GE(flash.size(), 0x10000 + bytes.size());
    EXPECT_TRUE(flash.substr(0x10000, bytes.size()) == std::string(bytes.begin(), bytes.end()));
}

} // namespace
