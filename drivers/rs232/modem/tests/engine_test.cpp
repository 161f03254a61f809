// The call engine against the fake modem (and a scripted modem for result
// texts the fake one never gives), on a window served by the test's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <platform/clock.h>
#include <platform/settings.h>
#include <test_support.h>

#include "../../telephony/tests/scripted_modem.h"
#include "../../telephony/tests/far_end.h"
#include "../../telephony/tests/skipping_clock.h"
#include "fakemodem/fakemodem.h"
#include "modem/engine.h"

namespace rs232 {
namespace {

namespace fs = std::filesystem;
using tellmar::testing::WaitFor;
using testing::FarEnd;

// Drives the call engine, CTTapiConnection, through dialling, answering, hanging up and opening
// lines, and checks what its window gets to see. The window records the messages it is served, and
// the fixture serves its queue on the test's own thread, so the records need no lock. A line has
// to be in the settings before OpenLine can find it, and each test attaches the engine to the
// window before opening the line and opens the line before a call can start. Results are read from
// three places: the recorded messages, the window's properties and the status texts.
class TestWindow : public ModemWindow {
public:
    intptr_t OnMessage(uint32_t message, uintptr_t w, intptr_t l) override {
        got.push_back({message, w, l});
        // The text is fetched from the engine at the moment the message is served, so a text that
        // was replaced before then is not recorded. A test that leaves `engine` null collects no
        // texts.
        if (message == kStatusText && engine) texts.push_back(engine->StatusText());
        return 1;
    }
    bool Seen(uint32_t message) const {
        return std::any_of(got.begin(), got.end(), [&](const Got& g) { return g.message == message; });
    }
    struct Got {
        uint32_t message;
        uintptr_t w;
        intptr_t l;
    };
    std::vector<Got> got;
    std::vector<std::string> texts;
    CTTapiConnection* engine = nullptr;
};

class Engine : public ::testing::Test {
protected:
    // The folder carries the process id, so test processes running side by side do not share
    // settings or the modem link. The variable is set before the store is reset, so that the store
    // used afterwards belongs to this folder.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("engine-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("TANDRIX_REGISTRY_DIR", dir_.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        tdx::SetClock(&clock_);
        pumpClock_.SetAutoAdvance(true);
        MsgQueue::SetPumpClock(&pumpClock_);
        link_ = (dir_ / "modem").string();
        ASSERT_TRUE(modem_.Open(link_));
        // The tests dial "0711 4711" with a blank; the call connects only if the blank is gone by
        // the time the modem looks the number up.
        modem_.AddNumber("07114711", far_.path);
        modem_.SetNoAnswer("0815");
        modem_.Start();
        clock_.SetSettle([this] { modem_.TakeWaiting(); });
    }
    // The settle hook goes first because it calls into the modem that is stopped next. Both clocks
    // are members of the fixture, so they are taken out here, before they are destroyed.
    void TearDown() override {
        clock_.SetSettle(nullptr);
        modem_.Stop();
        modem_.Close();
        MsgQueue::SetPumpClock(nullptr);
        tdx::SetClock(nullptr);
        unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
        fs::remove_all(dir_);
    }
    void AddLine(int n, const std::string& device) {
        std::string key = "Software\\tandrix\\Telephony\\Lines\\" + std::to_string(n);
        ASSERT_TRUE(
            tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("Device", device)));
    }
    // Posted messages reach OnMessage only when the queue is served, so each round serves it
    // before asking `done`. False means the condition did not come true in WaitFor's time.
    template <typename F>
    bool PumpUntil(F done) {
        return WaitFor([&] {
            window_.Queue().RunPending();
            return done();
        });
    }
    // Leaves out status texts, line replies and hang-up messages, whose number and place may vary,
    // so that the call's steps can be compared as one exact list.
    std::vector<uint32_t> CallMessages() const {
        std::vector<uint32_t> out;
        for (auto& g : window_.got)
            if (g.message == kCallStarted || g.message == kCallDialing || g.message == kCallProceeding ||
                g.message == kCallConnected || g.message == kIncomingCall)
                out.push_back(g.message);
        return out;
    }

    // Fixed pauses (the port settling, guard times) pass at once, after the modem has taken in what was sent.
    testing::SkippingClock clock_;
    // The engine's own waits (status texts, the pauses before a hang-up) pass at once.
    tdx::ManualClock pumpClock_;
    fs::path dir_;
    std::string link_;
    FarEnd far_;
    fakemodem::FakeModem modem_;
    // Must stay declared before `current_`, which is built from its queue and has to be destroyed
    // first.
    TestWindow window_;
    CurrentQueue current_{window_.Queue()};
};

TEST_F(Engine, ACallPostsItsStepsInOrderAndHangUpClearsTheHandles) {
    AddLine(0, link_);
    CTTapiConnection engine;
    window_.engine = &engine;
    engine.Attach(&window_);
    // In a 64-bit intptr_t this is 4294967295, not -1; the cast makes both sides the same value.
    EXPECT_EQ(window_.GetProp("HLINE"), intptr_t(0xFFFFFFFF));
    ASSERT_EQ(engine.OpenLine(0xFFFFFFFF), 0);
    EXPECT_NE(window_.GetProp("HLINEAPP"), 0);
    EXPECT_EQ(window_.GetProp("DWLINES"), 1);
    EXPECT_EQ(window_.GetProp("APIVERSION"), intptr_t(TAPI_VERSION_HIGH));
    EXPECT_EQ(engine.GetOpenedDevice(), 0u);
    // A positive result only says that the call is under way. Its outcome arrives as messages,
    // hence the pumping below.
    ASSERT_GT(engine.MakeCall("0711 4711", 49), 0);
    ASSERT_TRUE(PumpUntil([&] { return window_.Seen(kCallConnected); }));
    EXPECT_EQ(CallMessages(), (std::vector<uint32_t>{kCallStarted, kCallDialing, kCallProceeding, kCallConnected}));
    const intptr_t comm = window_.GetProp("HCOMM");
    ASSERT_GT(comm, 0);
    auto connected = std::find_if(window_.got.begin(), window_.got.end(),
                                  [](const TestWindow::Got& g) { return g.message == kCallConnected; });
    EXPECT_EQ(connected->w, 1029u);
    // The message hands over the same descriptor that "HCOMM" holds, and a plain write to it comes
    // out at the far end.
    EXPECT_EQ(connected->l, comm);
    EXPECT_NE(window_.GetProp("HCALL"), 0);
    EXPECT_NE(std::find(window_.texts.begin(), window_.texts.end(), "Verbindung etabliert !"), window_.texts.end());
    ASSERT_EQ(write(int(comm), "<data>", 6), 6);
    ASSERT_TRUE(WaitFor([&] { return far_.Read() == "<data>"; }));

    window_.got.clear();
    // Nothing is pumped before the next checks: when HangUp returns, both handles must be 0 and
    // kHangUpDone must already have been served.
    engine.HangUp();
    EXPECT_EQ(window_.GetProp("HCOMM"), 0);
    EXPECT_EQ(window_.GetProp("HCALL"), 0);
    EXPECT_TRUE(window_.Seen(kHangUpDone));
    ASSERT_TRUE(WaitFor([&] { return !modem_.Connected(); }));
    // The escape worked: "ATH0" reached the modem as a command, not the far end as data.
    EXPECT_EQ(modem_.Log().back(), "H0");
    EXPECT_EQ(far_.Read(), "<data>");
    // The dropped call sends no IDLE (the line answers the drop after the IDLE it would send).
    ASSERT_TRUE(PumpUntil([&] { return window_.Seen(kLineReply); }));
    EXPECT_FALSE(window_.Seen(kCallIdle));
}

TEST_F(Engine, EveryResultCodeShowsItsStatusText) {
    testing::ScriptedModem scripted;
    AddLine(0, scripted.Path());
    struct Case {
        const char* result;
        const char* text;
    } cases[] = {
        {"BUSY", "Abbruch : Belegt..."},
        {"NO ANSWER", "Abbruch : keine Antwort..."},
        {"NO DIALTONE", "Abbruch : kein Freizeichen..."},
        {"NO CARRIER", "Abbruch : Gesprächspartner kann nicht erreicht werden..."},
        {"ERROR", "Abbruch : falsche Adresse..."},
        {"RINGING", "Abbruch : unbekannte Fehlermeldung..."},
    };
    // The result comes once the engine has served the call's first messages: a text the
    // window has not read yet would give way to a later one.
    scripted.DialAnswer("");
    // Each result gets a new engine and emptied records, so the text of one case cannot satisfy
    // the next.
    for (const Case& c : cases) {
        window_.got.clear();
        window_.texts.clear();
        CTTapiConnection engine;
        window_.engine = &engine;
        engine.Attach(&window_);
        ASSERT_EQ(engine.OpenLine(0), 0) << c.result;
        ASSERT_GT(engine.MakeCall("123", 49), 0) << c.result;
        ASSERT_TRUE(PumpUntil([&] { return window_.Seen(kCallProceeding) && window_.Seen(kLineReply); })) << c.result;
        scripted.Send(std::string("\r\n") + c.result + "\r\n");
        // The test never calls HangUp here; the engine has to end the failed call by itself.
        ASSERT_TRUE(PumpUntil([&] { return window_.Seen(kHangUpDone); })) << c.result;
        EXPECT_NE(std::find(window_.texts.begin(), window_.texts.end(), c.text), window_.texts.end()) << c.result;
        EXPECT_FALSE(window_.Seen(kCallConnected)) << c.result;
        EXPECT_EQ(window_.GetProp("HCALL"), 0) << c.result;
        // The engine dies at the end of this round, so the window must not keep a pointer to it.
        window_.engine = nullptr;
    }
}

TEST_F(Engine, AnOfferedCallIsNotAnsweredWhileACallIsDialled) {
    testing::ScriptedModem scripted;
    AddLine(0, scripted.Path());
    CTTapiConnection engine;
    engine.Attach(&window_);
    ASSERT_EQ(engine.OpenLine(0), 0);
    scripted.DialAnswer(""); // the dialled number does not answer within the test
    ASSERT_GT(engine.MakeCall("5", 49), 0);
    // The offer below tests the right rule only while the dial is still under way, so that is made
    // sure of first.
    ASSERT_TRUE(engine.Dialing());
    window_.got.clear();
    CTTapiConnection::LineCallback(0x7777, LINE_CALLSTATE, 0, LINECALLSTATE_OFFERING, 0, 0);
    EXPECT_FALSE(window_.Seen(kIncomingCall));
    EXPECT_NE(window_.GetProp("HCALL"), 0x7777);
}

TEST_F(Engine, IncomingCallsAreAnsweredOnlyWhileNoCallIsStored) {
    AddLine(0, link_);
    CTTapiConnection engine;
    window_.engine = &engine;
    engine.Attach(&window_);
    ASSERT_EQ(engine.OpenLine(0), 0);
    // No MakeCall here: the engine answers the ring itself and ends at the same kCallConnected as
    // a dialled call.
    modem_.Ring(far_.path);
    ASSERT_TRUE(PumpUntil([&] { return window_.Seen(kCallConnected); }));
    EXPECT_TRUE(window_.Seen(kIncomingCall));
    const intptr_t call = window_.GetProp("HCALL");
    ASSERT_NE(call, 0);
    EXPECT_TRUE(modem_.Connected());
    // A call-state message of another call changes nothing.
    size_t before = window_.got.size();
    // 0x7777 is not the stored call's handle. Taken for the stored call, this busy disconnect
    // would end a connection that is up.
    CTTapiConnection::LineCallback(0x7777, LINE_CALLSTATE, 0, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY, 0);
    CTTapiConnection::LineCallback(0x7777, LINE_CALLSTATE, 0, LINECALLSTATE_OFFERING, 0, 0);
    EXPECT_EQ(window_.GetProp("HCALL"), call);
    EXPECT_GT(window_.GetProp("HCOMM"), 0);
    EXPECT_EQ(window_.got.size(), before);
    engine.HangUp();
}

TEST_F(Engine, MakeCallWithoutANumberOrLineIsRefusedAndPostsNothing) {
    AddLine(0, link_);
    CTTapiConnection engine;
    engine.Attach(&window_);
    EXPECT_EQ(engine.MakeCall("0711", 49), -1); // no line yet
    ASSERT_EQ(engine.OpenLine(0), 0);
    // Whatever opening the line posted is served and dropped, so the empty queue below speaks for
    // the two refused calls alone.
    window_.Queue().RunPending();
    window_.got.clear();
    EXPECT_EQ(engine.MakeCall("", 49), -1);
    EXPECT_EQ(engine.MakeCall(nullptr, 49), -1);
    EXPECT_EQ(window_.Queue().Size(), 0u);
    EXPECT_FALSE(engine.Dialing());
}

TEST_F(Engine, AStartDevicePastTheLastWrapsToTheFirst) {
    AddLine(0, link_);
    AddLine(1, (dir_ / "no-modem").string());
    struct Case {
        DWORD start;
        DWORD opened;
    } cases[] = {{0xFFFFFFFF, 0}, {1, 0}, {7, 0}, {0, 0}};
    for (const Case& c : cases) {
        CTTapiConnection engine;
        engine.Attach(&window_);
        ASSERT_EQ(engine.OpenLine(c.start), 0) << c.start;
        EXPECT_EQ(engine.GetOpenedDevice(), c.opened) << c.start;
    }
    // No line at all: -1, "HLINE" stays empty.
    AddLine(0, (dir_ / "no-modem").string());
    CTTapiConnection engine;
    engine.Attach(&window_);
    // With both devices missing the search must end with -1 instead of going round again.
    // "HLINEAPP" is set all the same, as it does not depend on a line being open.
    EXPECT_EQ(engine.OpenLine(0), -1);
    EXPECT_EQ(window_.GetProp("HLINE"), intptr_t(0xFFFFFFFF));
    EXPECT_NE(window_.GetProp("HLINEAPP"), 0);
}

} // namespace
} // namespace rs232
