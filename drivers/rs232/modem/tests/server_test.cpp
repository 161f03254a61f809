// The modem server in this process, headless: its thread, its engine on the
// fake modem, its tray state, its clients and its idle disconnect.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <vector>
#include <unistd.h>

#include <platform/clock.h>
#include <platform/msgbox.h>
#include <platform/named_objects.h>
#include <platform/profile.h>
#include <platform/settings.h>

#include <driverx/com_port.h>
#include <test_support.h>

#include "../../telephony/tests/far_end.h"
#include "../../telephony/tests/skipping_clock.h"
#include "fakemodem/fakemodem.h"
#include "modem/server.h"

namespace rs232 {
namespace {

namespace fs = std::filesystem;
using tellmar::testing::ChildProcess;
using tellmar::testing::RuntimeFolder;
using tellmar::testing::WaitFor;
using testing::FarEnd;

class ModemServer : public ::testing::Test {
protected:
    void SetUp() override {
        tdx::SetClock(&clock_);
        pumpClock_.SetAutoAdvance(true);
        MsgQueue::SetPumpClock(&pumpClock_);
        ASSERT_TRUE(tellmar::testing::UseTestSettings(runtime_.Dir(), runtime_.Dir().string()));
        fs::create_directories(runtime_.Dir() / "DRIVER");
        link_ = (runtime_.Dir() / "modem").string();
        ASSERT_TRUE(modem_.Open(link_));
        modem_.AddNumber("07114711", far_.path);
        modem_.Start();
        clock_.SetSettle([this] { modem_.TakeWaiting(); });
        AddLine(0, link_);
        ASSERT_TRUE(serverProgram_.Create("Tellmar", true));
    }
    void TearDown() override {
        clock_.SetSettle(nullptr);
        modem_.Stop();
        modem_.Close();
        tellmar::testing::DropTestSettings();
        MsgQueue::SetPumpClock(nullptr);
        tdx::SetClock(nullptr);
    }
    void AddLine(int n, const std::string& device) {
        std::string key = "Software\\tandrix\\Telephony\\Lines\\" + std::to_string(n);
        ASSERT_TRUE(
            tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("Device", device)));
    }
    std::string SettingsFile() const { return (runtime_.Dir() / "DRIVER" / "RS232.set").string(); }
    bool Box(const std::string& part) {
        return WaitFor([&] {
            for (auto& b : boxes_.Boxes())
                if (b.text.find(part) != std::string::npos) return true;
            return false;
        });
    }
    bool TrayIs(CTModemServer& s, int icon) {
        return WaitFor([&] { return s.Tray().icon == icon; });
    }
    // Dials and waits for the connection.
    void Call(CTModemServer& s) {
        s.PostDial("0711 4711");
        ASSERT_TRUE(TrayIs(s, kTrayConnected));
        EXPECT_EQ(s.Tray().tip, "Modem Server (verbunden)");
        EXPECT_TRUE(s.IsConnected());
        EXPECT_GE(s.GetProperty("HCOMM"), 3);
    }

    // Fixed pauses (the port settling, guard times) pass at once, after the modem has taken in what was sent.
    testing::SkippingClock clock_;
    // The engine's own waits (status texts, the pauses before a hang-up) pass at once.
    tdx::ManualClock pumpClock_;
    RuntimeFolder runtime_;
    // A test's own clock outlives the server of the test.
    std::unique_ptr<tdx::ManualClock> manual_;
    tdx::MessageBoxRecorder boxes_;
    tdx::NamedMutex serverProgram_;
    std::string link_;
    FarEnd far_;
    fakemodem::FakeModem modem_;
};

TEST_F(ModemServer, AServerWithALineWaitsIdleAndASecondOneIsRefused) {
    CTModemServer server("Modem Server", getpid());
    EXPECT_EQ(ModemServer_Get(), &server);
    EXPECT_EQ(server.Tray().icon, kTrayIdle);
    EXPECT_EQ(server.Tray().tip, "Modem Server (getrennt)");
    EXPECT_NE(server.GetProperty("HLINEAPP"), 0);
    EXPECT_NE(server.GetProperty("HLINE"), -1);
    EXPECT_EQ(server.GetProperty("HCOMM"), -1);
    EXPECT_EQ(server.GetLineId(), 0u);
    EXPECT_FALSE(server.IsConnected());
    EXPECT_TRUE(tdx::NamedMutex::IsHeld("Modem Server"));
    EXPECT_TRUE(tdx::NamedMutex::IsHeld("MODEM_DLL : CTModemServer constructed"));
    // The settings it read are written back with their defaults.
    EXPECT_EQ(tdx::GetPrivateProfileInt("Modem Settings für RS232.DLL", "Automatisches Trennen (in Minuten)", 7,
                                        SettingsFile().c_str()),
              0u);
    EXPECT_EQ(
        int32_t(tdx::GetPrivateProfileInt("Modem Settings für RS232.DLL", "Modem Line ID", 7, SettingsFile().c_str())),
        -1);

    CTModemServer second("Modem Server", getpid());
    ASSERT_TRUE(Box("KovServe kann nicht mehrfach gestartet werden !"));
    EXPECT_EQ(boxes_.Boxes().back().caption, "Modem Server");
    EXPECT_EQ(second.GetProperty("HLINEAPP"), 0);
    EXPECT_EQ(second.Tray().icon, 0);
}

TEST_F(ModemServer, CallsConnectHangUpAndTheNextCallGetsAFreshEngine) {
    CTModemServer server("Modem Server", getpid());
    Call(server);
    ASSERT_EQ(write(int(server.GetProperty("HCOMM")), "<x>", 3), 3);
    ASSERT_TRUE(WaitFor([&] { return far_.Read() == "<x>"; }));
    EXPECT_FALSE(server.SelectLine(0)); // not while connected

    intptr_t line = server.GetProperty("HLINE");
    server.RequestHangUp();
    ASSERT_TRUE(TrayIs(server, kTrayIdle));
    EXPECT_FALSE(server.IsConnected());
    EXPECT_EQ(server.GetProperty("HCOMM"), -1);
    // A fresh engine opens the line again once the modem has hung up.
    ASSERT_TRUE(WaitFor([&] { return server.GetProperty("HLINE") != -1 && server.GetProperty("HLINE") != line; }));
    // The fresh engine's set-up commands may already follow the hang-up.
    const auto log = modem_.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "H0"), log.end());
    EXPECT_EQ(far_.Read(), "<x>"); // "ATH0" went to the modem, not to the far end

    // The far end hangs up: a pseudo-terminal hangs up under the line.
    Call(server);
    line = server.GetProperty("HLINE");
    boxes_.Clear();
    modem_.HangUpFarEnd();
    ASSERT_TRUE(TrayIs(server, kTrayIdle));
    ASSERT_TRUE(Box("Die Verbindung wurde abgebrochen !"));
    ASSERT_TRUE(WaitFor([&] { return server.GetProperty("HLINE") != -1 && server.GetProperty("HLINE") != line; }));
    Call(server);
    EXPECT_EQ(server.GetPhoneNumber(), "0711 4711");
}

TEST_F(ModemServer, ADialThatCannotStartShowsTheFailureAndHangsUp) {
    AddLine(0, (runtime_.Dir() / "no-modem").string());
    CTModemServer server("Modem Server", getpid());
    EXPECT_EQ(server.GetProperty("HLINE"), -1);
    server.PostDial("0711 4711");
    ASSERT_TRUE(Box("Der Verbindungsversuch schlug fehl"));
    EXPECT_FALSE(server.IsConnected());
}

TEST_F(ModemServer, SelectLineKeepsReopensOrClosesTheLine) {
    CTModemServer server("Modem Server", getpid());
    const intptr_t line = server.GetProperty("HLINE");
    EXPECT_TRUE(server.SelectLine(0));
    EXPECT_EQ(server.GetProperty("HLINE"), line);
    EXPECT_FALSE(server.SelectLine(0xFFFFFFFF));
    EXPECT_EQ(server.GetProperty("HLINE"), -1);
    EXPECT_TRUE(server.SelectLine(0));
    EXPECT_NE(server.GetProperty("HLINE"), -1);
    EXPECT_FALSE(server.SelectLine(5));
    ASSERT_TRUE(Box("Line konnte nicht geöffnet werden !"));
    EXPECT_EQ(boxes_.Boxes().back().caption, "RS232");
}

TEST_F(ModemServer, WhenItsLastClientHasEndedTheServerEndsItself) {
    ChildProcess client({"/bin/sleep", "60"}, {}, {});
    std::atomic<bool> ended{false};
    auto* server = new CTModemServer("Modem Server", client.Pid(), {});
    server->AddProcess(getpid());
    EXPECT_FALSE(server->IsOnlyProcess(getpid()));
    // Ends from its own thread, as the driver's modem path deletes it.
    delete server;
    server = new CTModemServer("Modem Server", client.Pid(), [&] {
        delete server;
        ended = true;
    });
    EXPECT_TRUE(server->IsOnlyProcess(client.Pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ended);
    client.Stop();
    ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
    EXPECT_EQ(ModemServer_Get(), nullptr);
    EXPECT_FALSE(tdx::NamedMutex::IsHeld("Modem Server"));
    EXPECT_FALSE(tdx::NamedMutex::IsHeld("MODEM_DLL : CTModemServer constructed"));
}

// A tray that is double-clicked the moment its icon takes a given form, and a
// modem dialog that notes the handles it finds when it opens.
class ClickingTray : public ModemServerUi {
public:
    struct Seen {
        intptr_t lines, app, line;
    };
    std::atomic<int> clickAt{0};
    // The click as the GUI side makes it: to the server it finds registered.
    std::atomic<bool> asTheGuiDoes{false};
    std::atomic<bool> lost{false}; // a click that found no server
    void TrayChanged(CTModemServer& s, const TrayState& t) override {
        int want = clickAt;
        if (want == 0 || t.icon != want || !clickAt.compare_exchange_strong(want, 0)) return;
        if (!asTheGuiDoes) s.Post(kTrayNotify);
        else if (!WithModemServer([](CTModemServer& server) { server.Post(kTrayNotify); })) lost = true;
    }
    void TrayRemoved(CTModemServer&) override {}
    void OpenConnectionWindow(CTModemServer&) override {}
    void CloseConnectionWindow(CTModemServer&) override {}
    void ConnectionText(CTModemServer&, const std::string&) override {}
    bool ConnectionWindowOpen(CTModemServer&) override { return false; }
    void OpenModemDialog(CTModemServer& s) override {
        std::lock_guard lock(mutex_);
        seen_.push_back({s.GetProp("DWLINES"), s.GetProperty("HLINEAPP"), s.GetProperty("HLINE")});
    }
    std::vector<Seen> Opened() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// A hang-up replaces the engine; a double click meanwhile opens the dialog
// once the new engine has its line (without lines the dialog says there is no modem).
TEST_F(ModemServer, ATrayDoubleClickWhileAHangUpSettlesOpensTheDialogOnTheNewLine) {
    for (int icon : {kTrayHangingUp, kTrayIdle}) {
        SCOPED_TRACE(icon);
        ClickingTray tray;
        SetModemServerUi(&tray);
        {
            CTModemServer server("Modem Server", getpid());
            const intptr_t line = server.GetProperty("HLINE");
            ASSERT_NE(line, -1);
            tray.clickAt = icon;
            server.RequestHangUp();
            ASSERT_TRUE(WaitFor([&] { return !tray.Opened().empty(); }));
            ClickingTray::Seen seen = tray.Opened()[0];
            EXPECT_GT(seen.lines, 0);
            EXPECT_NE(seen.app, 0);
            EXPECT_NE(seen.line, -1);
            EXPECT_NE(seen.line, line) << "the line of the engine that hung up";
            EXPECT_EQ(server.GetProperty("HLINE"), seen.line);
            EXPECT_EQ(tray.Opened().size(), 1u);
        }
        SetModemServerUi(nullptr);
    }
}

// The icon shows only once its clicks reach the server: a double click the
// moment it first shows opens the dialog on the server's line.
TEST_F(ModemServer, ADoubleClickTheMomentTheTrayIconShowsOpensTheDialog) {
    ClickingTray tray;
    tray.asTheGuiDoes = true;
    tray.clickAt = kTrayIdle;
    SetModemServerUi(&tray);
    {
        CTModemServer server("Modem Server", getpid());
        EXPECT_EQ(tray.clickAt, 0) << "the icon was not shown";
        EXPECT_FALSE(tray.lost) << "the click found no server";
        // No ASSERT here: the UI is taken back below whatever happened.
        EXPECT_TRUE(WaitFor([&] { return !tray.Opened().empty(); }));
        for (const ClickingTray::Seen& seen : tray.Opened()) {
            EXPECT_NE(seen.line, -1);
            EXPECT_EQ(seen.line, server.GetProperty("HLINE"));
        }
    }
    SetModemServerUi(nullptr);
}

TEST(IdleTime, ElapsedTimeIsCountedModuloTheTickAndComparedIn64Bits) {
    struct Case {
        uint32_t now, last;
        int minutes;
        bool up;
    } cases[] = {
        {60000, 0, 1, false},
        {60001, 0, 1, true},
        {0x00000100, 0xFFFFFF00, 1, false},     // the tick wrapped: 512 ms
        {60001 - 0x100, 0xFFFFFF00, 1, true},   // wrapped, a minute gone
        {0xFFFFFFFF, 0, 99999, false},          // 99999 minutes do not fit 32 bits
        {0x7FFFFFFF, 0x80000000, 99999, false}, // the sum of the Part would wrap
        {123456, 0, 0, false},                  // no auto-disconnect
    };
    for (const Case& c : cases) EXPECT_EQ(IdleTimeUp(c.now, c.last, c.minutes), c.up) << c.now << " " << c.last;
}

TEST_F(ModemServer, AfterAMinuteWithoutTrafficTheCallIsHungUp) {
    ASSERT_TRUE(tdx::WritePrivateProfileString("Modem Settings für RS232.DLL", "Automatisches Trennen (in Minuten)",
                                               "1", SettingsFile().c_str()));
    CTModemServer server("Modem Server", getpid());
    EXPECT_EQ(server.AutoDisconnectMinutes(), 1);
    Call(server);
    // From here the clock moves only when the test moves it.
    manual_ = std::make_unique<tdx::ManualClock>(tdx::TickCount());
    tdx::ManualClock& manual = *manual_;
    tdx::SetClock(&manual);
    // Before the server goes, however the test ends: its threads on the fixture's clock again.
    struct Back {
        testing::SkippingClock& clock;
        tdx::ManualClock& manual;
        ~Back() {
            tdx::SetClock(&clock);
            manual.SetAutoAdvance(true);
        }
    } back{clock_, manual};
    Com_SetLastActivityTime();
    manual.Advance(59000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.IsConnected());
    // Past the minute and past the next idle check.
    manual.Advance(2100);
    ASSERT_TRUE(Box("seit 1 Minute(n)"));
    const intptr_t line = server.GetProperty("HLINE");
    // The modem hangs up (its guard times run on this clock too) and a fresh engine takes the line. The
    // time moves only while the line's thread sleeps, once the modem has taken in what was sent.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (manual.WaitBlocked(1, std::chrono::milliseconds(1))) {
                modem_.TakeWaiting();
                manual.AdvanceToNextWake(1, std::chrono::milliseconds(0));
            }
            return server.Tray().icon == kTrayIdle && server.GetProperty("HLINE") != -1 &&
                   server.GetProperty("HLINE") != line;
        },
        std::chrono::seconds(60)));
    EXPECT_FALSE(server.IsConnected());
    EXPECT_EQ(server.Tray().tip, "Modem Server (getrennt)");
}

} // namespace
} // namespace rs232
