// Line devices over modems on pseudo-terminals: the fake modem, and a
// scripted peer for result texts the fake modem never gives.
#include <gtest/gtest.h>

#include <set>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include <platform/clock.h>
#include <platform/settings.h>
#include <test_support.h>

#include "fakemodem/fakemodem.h"
#include "fuzz.h"
#include "scripted_modem.h"
#include "skipping_clock.h"
#include "telephony/lines.h"
#include "telephony/tapisupport.h"

namespace rs232 {
namespace {

namespace fs = std::filesystem;
using tellmar::testing::WaitFor;
using testing::ScriptedModem;

// One callback as Collect stored it. For LINE_CALLSTATE the device field carries the call handle,
// p1 the state and p2 the mode that goes with it; for LINE_LINEDEVSTATE p1 is the kind of change.
struct Message {
    DWORD device, message;
    DWORD_PTR p1, p2;
};
// Guards g_messages. Both are globals because the line callback is a plain function with no
// fixture object to write into.
std::mutex g_got;
std::vector<Message> g_messages;

// Drops the callback instance and the third parameter, which no test here looks at.
void Collect(DWORD device, DWORD message, DWORD_PTR, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR) {
    std::lock_guard lock(g_got);
    g_messages.push_back({device, message, p1, p2});
}

// Returns a copy made under the lock, so a caller can loop over it while further messages are
// stored.
std::vector<Message> Messages() {
    std::lock_guard lock(g_got);
    return g_messages;
}

// The call states seen so far, with their modes.
std::vector<std::pair<DWORD, DWORD>> States() {
    // Keeps arrival order and skips other messages, so an index counts call states since
    // g_messages was last cleared.
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const Message& m : Messages())
        if (m.message == LINE_CALLSTATE) out.emplace_back(DWORD(m.p1), DWORD(m.p2));
    return out;
}

class Lines : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's settings.
        dir_ = fs::temp_directory_path() / ("lines-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("TANDRIX_REGISTRY_DIR", dir_.c_str(), 1);
        // Reset after the variable is set, so that settings held from an earlier test are not
        // carried into this one.
        tdx::SettingsStore::ResetInstance();
        {
            std::lock_guard lock(g_got);
            g_messages.clear();
        }
        tdx::SetClock(&clock_);
    }
    void TearDown() override {
        // The clock is taken out before clock_ is destroyed with the fixture; otherwise the global
        // pointer would dangle.
        tdx::SetClock(nullptr);
        unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
        fs::remove_all(dir_);
    }
    // Writes the settings entry of line n. The ASSERTs in here leave just this helper, so after a
    // failed write the calling test still runs on.
    void AddLine(int n, const std::string& device, const std::string& name = "") {
        auto& s = tdx::SettingsStore::Instance();
        std::string key = "Software\\tandrix\\Telephony\\Lines\\" + std::to_string(n);
        ASSERT_TRUE(s.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("Device", device)));
        // Without a name no value is written, and the line gets a default: entry 1 is expected as
        // "Modem 1" below.
        if (!name.empty()) {
            ASSERT_TRUE(s.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("Name", name)));
        }
        ASSERT_TRUE(s.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::Dword("Baud", 19200)));
    }
    // Serves the queue until `done` holds (a cap only for a failing test).
    template <typename F>
    bool PumpUntil(F done) {
        return WaitFor([&] {
            // Queued work runs on the test's own thread before each check, so a message it
            // delivers is seen in the same round.
            queue_.RunPending();
            return done();
        });
    }

    // Fixed pauses (the port settling, guard times) pass at once.
    testing::SkippingClock clock_;
    fs::path dir_;
    MsgQueue queue_;
};

TEST_F(Lines, TheSharedApplicationStartsOnceAndOnlyWithALine) {
    CurrentQueue current(queue_);
    // With no line in the settings the start fails and leaves no application handle behind.
    EXPECT_EQ(Tapi_Initialize(nullptr), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(Tapi_GetLineApp(), 0u);
    AddLine(0, "/dev/null", "Fax");
    AddLine(1, "/nowhere/modem");
    ASSERT_EQ(Tapi_Initialize(nullptr), 0);
    EXPECT_NE(Tapi_GetLineApp(), 0u);
    // Both entries count, although /nowhere/modem does not exist: a bad device shows up at
    // lineOpen, not in the number of devices.
    EXPECT_EQ(Tapi_GetNumDevices(), 2u);
    EXPECT_EQ(Tapi_GetDeviceApiVersion(1), TAPI_VERSION_HIGH);
    // Two devices have the indexes 0 and 1, so 2 is the first one out of range and gets version 0.
    EXPECT_EQ(Tapi_GetDeviceApiVersion(2), 0u);
    // A second start is refused while the first is alive. The calls are not counted either: one
    // shutdown below ends the application and the next one fails.
    EXPECT_EQ(Tapi_Initialize(nullptr), LINEERR_OPERATIONFAILED);
    CTTapiDevCaps caps(1);
    ASSERT_EQ(caps.Update(), 0);
    EXPECT_EQ(caps.LineName(), "Modem 1");
    EXPECT_EQ(caps.BearerModes() & LINEBEARERMODE_VOICE, LINEBEARERMODE_VOICE);
    EXPECT_EQ(caps.MediaModes() & LINEMEDIAMODE_DATAMODEM, LINEMEDIAMODE_DATAMODEM);
    EXPECT_EQ(caps.LineFeatures() & LINEFEATURE_MAKECALL, LINEFEATURE_MAKECALL);
    // Must start as null, since the growing query reallocates whatever it is given. The result
    // belongs to the test, which frees it.
    LINEDEVCAPS* fax = nullptr;
    ASSERT_EQ(Tapi_GetDevCaps(Tapi_GetLineApp(), TAPI_VERSION_HIGH, 0, &fax), 0);
    EXPECT_EQ(Tapi_LineName(fax), "Fax");
    free(fax);
    // A device that cannot be opened, or does not answer "AT", opens no line.
    HLINE line = 0;
    EXPECT_NE(lineOpen(Tapi_GetLineApp(), 1, &line, TAPI_VERSION_HIGH, 0, 0, LINECALLPRIVILEGE_OWNER,
                       LINEMEDIAMODE_DATAMODEM, nullptr),
              0);
    EXPECT_EQ(Tapi_Shutdown(), 0);
    EXPECT_EQ(Tapi_Shutdown(), LINEERR_OPERATIONFAILED);
}

TEST_F(Lines, TranslationGoesThroughTheGrowingQuery) {
    CurrentQueue current(queue_);
    AddLine(0, "/dev/null");
    Location here;
    here.id = 1;
    here.name = "Hier";
    here.countryCode = 49;
    here.areaCode = "711";
    // The location is stored before the start, and the numbers below are translated as seen from
    // country 49, area 711.
    ASSERT_TRUE(WriteLocation(here));
    ASSERT_EQ(Tapi_Initialize(nullptr), 0);
    LINETRANSLATEOUTPUT* out = nullptr;
    ASSERT_EQ(Tapi_TranslateAddress(Tapi_GetLineApp(), 0, TAPI_VERSION_HIGH, "+49 (30) 4455", &out), 0);
    // Same country but another area: the country code goes and a 0 leads the area, so 0 + 30 +
    // 4455.
    EXPECT_EQ(Tapi_Displayable(out), "0304455");
    // Passes the filled buffer in again. A failing query leaves the pointer valid, so the single
    // free below still covers it.
    EXPECT_EQ(Tapi_TranslateAddress(Tapi_GetLineApp(), 3, TAPI_VERSION_HIGH, "+49 (30) 4455", &out),
              LINEERR_BADDEVICEID);
    free(out);
    CTTapiTranslateOutput holder(0, "+1 (800) 3569377");
    ASSERT_EQ(holder.Update(), 0);
    // Another country: 00 + 1 + 800 + 3569377. The holder frees its own buffer.
    EXPECT_EQ(holder.Displayable(), "0018003569377");
    // The shared application outlives the fixture; left running, it would make the next test's
    // Tapi_Initialize fail.
    Tapi_Shutdown();
}

// Adds a line application of its own, reporting to Collect, with device 0 open on it. Tests call
// Open once their modem exists, because lineOpen already talks to the device.
class Calls : public Lines {
protected:
    void Open(const std::string& device) {
        AddLine(0, device);
        DWORD n = 0;
        ASSERT_EQ(lineInitialize(&app_, nullptr, Collect, "test", &n), 0);
        ASSERT_EQ(n, 1u);
        // Owner privilege for the data modem mode is what lets incoming calls be offered to this
        // application. 77 is the callback instance, which Collect ignores.
        ASSERT_EQ(lineOpen(app_, 0, &line_, TAPI_VERSION_HIGH, 0, 77, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM,
                           nullptr),
                  0);
    }
    void TearDown() override {
        // app_ is 0 when Open never ran or the test has shut down by itself. The shutdown comes
        // before the base class takes away clock and settings.
        if (app_) lineShutdown(app_);
        Lines::TearDown();
    }
    // Makes queue_ current before Open runs. As a base class member, queue_ is built earlier and
    // destroyed later than this.
    CurrentQueue current_{queue_};
    HLINEAPP app_ = 0;
    HLINE line_ = 0;
};

TEST_F(Calls, EveryResultTextGivesItsCallState) {
    ScriptedModem modem;
    Open(modem.Path());
    // What the modem answers to the dialling, and the last state and mode expected from it. "7" is
    // the numeric form of BUSY, so both rows share a mode; a connection has mode 0.
    struct Case {
        const char* text;
        DWORD state;
        DWORD mode;
    } cases[] = {
        {"BUSY", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY},
        {"NO ANSWER", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER},
        {"NO DIALTONE", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE},
        {"NO CARRIER", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNREACHABLE},
        {"ERROR", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BADADDRESS},
        {"DELAYED", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_OTHER},
        {"7", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY},
        {"CONNECT 9600", LINECALLSTATE_CONNECTED, 0},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(g_got);
            // Cleared for each call, so that three states below means dialling, proceeding and the
            // result of this call alone.
            g_messages.clear();
        }
        modem.DialAnswer(c.text);
        HCALL call = 0;
        // The line takes the next call once the last one is down.
        ASSERT_TRUE(WaitFor([&] { return lineMakeCall(line_, &call, "+49 (711) 12-34", 0, nullptr) > 0; })) << c.text;
        ASSERT_TRUE(PumpUntil([&] { return States().size() == 3; })) << c.text;
        auto s = States();
        EXPECT_EQ(s[0].first, LINECALLSTATE_DIALING) << c.text;
        EXPECT_EQ(s[1].first, LINECALLSTATE_PROCEEDING) << c.text;
        EXPECT_EQ(s[2], std::make_pair(c.state, c.mode)) << c.text;
        // "+49 (711) 12-34" goes out as ATDT497111234: plus sign, spaces, brackets and hyphen are
        // dropped, and no prefix is added.
        EXPECT_EQ(modem.Lines().back(),
                  "ATDT49711"
                  "1234")
            << c.text;
        LINECALLSTATUS status{};
        // The caller states the size of the structure; the telephony call relies on it to know how
        // much it may fill.
        status.dwTotalSize = sizeof(status);
        ASSERT_EQ(lineGetCallStatus(call, &status), 0);
        EXPECT_EQ(status.dwCallState, c.state);
        // A positive result is the id of a request that was accepted, not yet a finished drop. A
        // call that is already disconnected accepts it too.
        ASSERT_GT(lineDrop(call, nullptr, 0), 0);
        ASSERT_EQ(lineDeallocateCall(call), 0);
    }
    // No call message after the deallocation (the drop of the connected call ends with no IDLE).
    {
        std::lock_guard lock(g_got);
        g_messages.clear();
    }
    queue_.Pump(200);
    // Other messages, such as replies to the drops, may still arrive; just call states are ruled
    // out.
    for (const Message& m : Messages()) EXPECT_NE(m.message, LINE_CALLSTATE);
}

// Random result texts of a modem, a known result last: every call ends in
// one of the table's states, whatever came before it.
TEST_F(Calls, RandomResultTextsEndInAStateOfTheTable) {
    ScriptedModem modem;
    Open(modem.Path());
    const std::string results[] = {"BUSY", "CONNECT 9600", "NO CARRIER", "ERROR", "DELAYED", "3"};
    tellmar::testing::Mutator m(83, {"\r", "\n", "OK", "RING", "AT", "CONNECT", "NO ", "+++", "\0"});
    // The modes of the table above, with 0 for a connection. LINEDISCONNECTMODE_UNKNOWN is left
    // out on purpose: a call that ended by the dial time-out would fail here.
    const std::set<DWORD> modes = {0,
                                   LINEDISCONNECTMODE_BUSY,
                                   LINEDISCONNECTMODE_NOANSWER,
                                   LINEDISCONNECTMODE_NODIALTONE,
                                   LINEDISCONNECTMODE_UNREACHABLE,
                                   LINEDISCONNECTMODE_NORMAL,
                                   LINEDISCONNECTMODE_BADADDRESS,
                                   LINEDISCONNECTMODE_OTHER};
    for (size_t i = 0, n = tellmar::testing::FuzzRuns(120); i < n; ++i) {
        {
            std::lock_guard lock(g_got);
            g_messages.clear();
        }
        // The noise is cut to 200 characters and closed by a line break, so the untouched result
        // after it stands on its own line and ends the call even if the noise meant nothing.
        // Below(6) must match the number of entries in results.
        modem.DialAnswer(m.Mutate(results[m.Below(6)]).substr(0, 200) + "\r\n" + results[m.Below(6)]);
        HCALL call = 0;
        ASSERT_TRUE(WaitFor([&] { return lineMakeCall(line_, &call, "5", 0, nullptr) > 0; }));
        // Waits for the kind of the last state instead of a number of states, since the noise
        // itself may already hold a result.
        ASSERT_TRUE(PumpUntil([&] {
            auto s = States();
            return !s.empty() &&
                   (s.back().first == LINECALLSTATE_DISCONNECTED || s.back().first == LINECALLSTATE_CONNECTED);
        }));
        const auto end = States().back();
        EXPECT_TRUE(modes.count(end.second)) << end.second;
        // Mode 0 and a connection go together in both directions: no disconnect without a reason,
        // no connection with one.
        EXPECT_EQ(end.first == LINECALLSTATE_CONNECTED, end.second == 0);
        lineDrop(call, nullptr, 0);
        ASSERT_EQ(lineDeallocateCall(call), 0);
    }
}

TEST_F(Calls, NoResultWithinTheDialTimeOutIsUnknown) {
    ScriptedModem modem;
    tdx::ManualClock manual;
    Open(modem.Path());
    // Swapped in after Open, whose pauses need the skipping clock. From here time moves by Advance
    // alone, so the time-out cannot pass early.
    tdx::SetClock(&manual);
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(line_, &call, "5", 0, nullptr), 0);
    ASSERT_TRUE(PumpUntil([&] { return States().size() == 2; }));
    // One short of the limit: 59999 must leave the call proceeding, and the 1 added below makes
    // the full 60000 that ends it.
    manual.Advance(59999);
    queue_.Pump(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(States().size(), 2u);
    manual.Advance(1);
    ASSERT_TRUE(PumpUntil([&] { return States().size() == 3; }));
    EXPECT_EQ(States()[2], std::make_pair(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN));
    // manual dies with this test body, so the fixture's clock goes back in first.
    tdx::SetClock(&clock_);
}

TEST_F(Calls, ACallThroughTheFakeModemCarriesBytesAndHangsUpWithTheEscape) {
    fakemodem::FakeModem modem;
    std::string link = (dir_ / "modem").string();
    ASSERT_TRUE(modem.Open(link));
    int far = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(far);
    unlockpt(far);
    modem.AddNumber("0711 4711", ptsname(far));
    // Holds the terminal side open for the whole test. Without any opener, reads on the master
    // side would fail instead of waiting for data.
    int farKeep = open(ptsname(far), O_RDWR | O_NOCTTY);
    modem.Start();
    testing::SettleWith settle(clock_, [&] { modem.TakeWaiting(); });
    Open(link);
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(line_, &call, "0711 4711", 0, nullptr), 0);
    ASSERT_TRUE(PumpUntil([&] { return States().size() == 3; }));
    ASSERT_EQ(States()[2].first, LINECALLSTATE_CONNECTED);
    // The data channel.
    alignas(8) char buf[1048] = {};
    auto* id = reinterpret_cast<VARSTRING*>(buf);
    id->dwTotalSize = sizeof(buf);
    ASSERT_EQ(lineGetID(line_, 0, call, LINECALLSELECT_CALL, id, "comm/datamodem"), 0);
    int32_t fd = -1;
    // The descriptor lies in the variable part, at an offset the call filled in, and is copied out
    // as bytes.
    memcpy(&fd, buf + id->dwStringOffset, sizeof(fd));
    // Rules out the initial -1 as well as the three standard streams.
    ASSERT_GE(fd, 3);
    ASSERT_EQ(write(fd, "ping", 4), 4);
    // A read with nothing there must return at once, or the wait below would hang inside its check
    // and never reach its cap.
    fcntl(far, F_SETFL, O_NONBLOCK);
    std::string got;
    ASSERT_TRUE(WaitFor([&] {
        char b[8];
        ssize_t n = read(far, b, sizeof(b));
        // The four bytes may come in pieces, so they are gathered over several reads.
        if (n > 0) got.append(b, size_t(n));
        return got.size() >= 4;
    }));
    EXPECT_EQ(got, "ping");
    // The test closes the descriptor it was given; the call itself stays up until lineDrop.
    close(fd);
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(PumpUntil([&] { return States().size() == 4; }));
    // Dropping a live call that is not deallocated yet ends in IDLE, the fourth state after
    // dialling, proceeding and connected.
    EXPECT_EQ(States()[3].first, LINECALLSTATE_IDLE);
    EXPECT_FALSE(modem.Connected());
    auto log = modem.Log();
    ASSERT_GE(log.size(), 3u);
    // The log holds commands without their "AT". The hang-up directly follows the dialling, so no
    // other command was sent during the call.
    EXPECT_EQ(log[log.size() - 2], "DT07114711");
    EXPECT_EQ(log.back(), "H0");
    lineDeallocateCall(call);
    lineShutdown(app_);
    // Shut down here, while the modem still runs; the 0 keeps TearDown from doing it a second
    // time.
    app_ = 0;
    modem.Stop();
    close(farKeep);
    close(far);
}

TEST_F(Calls, TheFarEndsHangUpDisconnectsNormallyAndRingsOfferACall) {
    fakemodem::FakeModem modem;
    std::string link = (dir_ / "modem").string();
    ASSERT_TRUE(modem.Open(link));
    int far = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(far);
    unlockpt(far);
    int farKeep = open(ptsname(far), O_RDWR | O_NOCTTY);
    modem.Start();
    testing::SettleWith settle(clock_, [&] { modem.TakeWaiting(); });
    Open(link);
    modem.Ring(ptsname(far));
    ASSERT_TRUE(PumpUntil([&] { return States().size() == 1; }));
    EXPECT_EQ(States()[0].first, LINECALLSTATE_OFFERING);
    HCALL offered = 0;
    bool ringing = false;
    for (const Message& m : Messages()) {
        // An incoming call has no lineMakeCall to return its handle, so the test takes it from the
        // message that offers the call.
        if (m.message == LINE_CALLSTATE) offered = m.device;
        if (m.message == LINE_LINEDEVSTATE && m.p1 == LINEDEVSTATE_RINGING) ringing = true;
    }
    EXPECT_TRUE(ringing);
    LINECALLSTATUS status{};
    status.dwTotalSize = sizeof(status);
    ASSERT_EQ(lineGetCallStatus(offered, &status), 0);
    // An offered call must say that it can be answered before lineAnswer is tried.
    EXPECT_TRUE(status.dwCallFeatures & LINECALLFEATURE_ANSWER);
    ASSERT_GT(lineAnswer(offered, nullptr, 0), 0);
    ASSERT_TRUE(PumpUntil([&] { return States().size() == 2; }));
    EXPECT_EQ(States()[1].first, LINECALLSTATE_CONNECTED);
    modem.HangUpFarEnd();
    ASSERT_TRUE(PumpUntil([&] { return States().size() == 3; }));
    // Losing a connection that was up counts as a normal end, whereas NO CARRIER in answer to
    // dialling gives UNREACHABLE in the table above.
    EXPECT_EQ(States()[2], std::make_pair(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL));
    lineShutdown(app_);
    app_ = 0;
    modem.Stop();
    close(farKeep);
    close(far);
}

} // namespace
} // namespace rs232
