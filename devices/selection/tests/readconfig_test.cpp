/*
 * Drives the configuration engine tick by tick with a manual clock, a fake terminal in place of
 * the client library and a view that records messages and questions. Reading goes from the
 * terminal's types through the names in hardware.set into device.cfg; saving compares the rack
 * with the wanted names, asks if they differ and writes to the terminal. The fixture holds clock,
 * folder, terminal and view for one engine at a time, so tests with several engines replace the
 * terminal and the view between them. Run gives 1 for success and 2 for a failure, a refusal or a
 * cancel.
 */
#include "selection/readconfig.h"

#include "platform/clock.h"
#include "platform/profile.h"

#include <fake_client_calls.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using namespace sel;
namespace fs = std::filesystem;

namespace {

// A terminal behind the client library calls: types and identifiers per
// position, positions that answer late or never, refused or failing writes.
class FakeTerminal : public tdxtest::FakeClient {
public:
    std::array<uint8_t, 64> types{};
    std::array<uint32_t, 64> ouis{};
    // Each failed read uses up one count, whether it asked for the type or the identifier of the
    // position.
    std::map<int, int> lateReads; // position -> reads that still give code 26
    std::set<int> silent;         // positions that never answer
    bool driverOk = true;
    bool refuseWrites = false;
    // The answer to each question about a write's state. The tests use 2 as confirmed, 3 as still
    // open and 4 as failed.
    uint16_t writeState = 2;
    std::map<std::string, uint32_t> written; // address -> value
    // Registering adds a handle and clearing removes it, so an empty map after a run proves that
    // the engine cleared each handle it got.
    std::map<uint32_t, std::string> live;    // handle -> address
    std::set<std::string> refused;           // addresses whose registration fails
    std::vector<std::string> log;
    // Starts at 1 because 0 is the answer for a failed registration.
    uint32_t next = 1;

    int32_t SetDriverParameter(const char*, const char*, const char*) override { return driverOk; }
    uint32_t RegisterDataPoint(const char*, const char*, const char*, const char*, const char*, const char* address,
                               uint16_t, DATABUFFER4, DATABUFFER4, DATABUFFER4, DATABUFFER4, uint32_t,
                               int32_t) override {
        // A refused address gets no entry in live, so there is nothing for the engine to clear.
        if (refused.count(address)) return 0;
        live[next] = address;
        return next++;
    }
    int32_t ActivateDataPoint(uint32_t, int32_t) override { return 1; }
    // Reads the digits after the last bar: "0|TypeOfSlave        |05" gives 5.
    static int Position(const std::string& a) { return std::atoi(a.substr(a.rfind('|') + 1).c_str()); }
    int32_t ReadDataPoint(uint32_t h, void* buf) override {
        // at() throws for a handle that was never given out or is already cleared, so using a
        // stale handle fails the test.
        const std::string& a = live.at(h);
        const int p = Position(a);
        // The count check keeps operator[] from adding entries. With 5 stored, five reads fail and
        // the sixth answers.
        if (silent.count(p) || (lateReads.count(p) && lateReads[p]-- > 0)) {
            lastError = 26;
            return 0;
        }
        // Both kinds are returned as four bytes; an 8-bit type is widened first, so the upper
        // bytes are zero.
        const uint32_t v = a.find("TypeOfSlave") != std::string::npos ? types[size_t(p)] : ouis[size_t(p)];
        std::memcpy(buf, &v, 4);
        return 1;
    }
    int32_t WriteDataPoint(uint32_t h, const void* value) override {
        // Refused before anything is recorded, so written holds accepted values only.
        if (refuseWrites) return 0;
        const std::string& a = live.at(h);
        uint32_t v = 0;
        // The width follows the address: four bytes for an identifier, two for the semaphore, one
        // for a type. Copying more would read past the caller's value.
        const size_t size = a.find("OUI") != std::string::npos ? 4 : a.find("Sema") != std::string::npos ? 2 : 1;
        std::memcpy(&v, value, size);
        written[a] = v;
        return 1;
    }
    uint16_t ModeWriteDataPoint(uint32_t) override { return writeState; }
    // erase gives the number of entries removed, so clearing a handle twice returns 0 the second
    // time.
    int32_t ClearDataPoint(uint32_t h) override { return live.erase(h) ? 1 : 0; }
};

class RecordingView : public IReadConfigView {
public:
    std::vector<std::string> messages;
    int questions = 0;
    bool answer = true;
    int result = 0;
    // Needed only with tickDuringBox; without it the view never calls back into the engine.
    ReadConfigEngine* engine = nullptr;
    bool tickDuringBox = false;
    void Message(const std::string& t) override {
        messages.push_back(t);
        if (tickDuringBox && engine) engine->Tick(); // a timer tick in the box's loop
    }
    bool AskYesNo(const std::string&) override {
        ++questions;
        // The tick comes before the answer is returned, while the engine is still inside the step
        // that asked.
        if (tickDuringBox && engine) engine->Tick();
        return answer;
    }
    void SetProgressText(const std::string&) override {}
    void End(int r) override { result = r; }
};

class ReadConfigTest : public ::testing::Test {
protected:
    // Some tests call this again for each case. That works because the folder is deleted and built
    // anew; params.saveMode and params.wanted are not reset here.
    void SetUp() override {
        tdx::SetClock(&clock);
        // Process id and test name keep tests that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("readconfig_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "hardware");
        std::ofstream(dir / "hardware" / "hardware.set") << "[Module Types]\r\n0=Terminal QZ1\r\n3=DIO 16/16\r\n"
                                                            "7=AIO 4\r\n9=Ein sehr langer Modulname mit Ü\r\n";
        std::ofstream(dir / "device.cfg") << "[Connection]\r\nNetwork=NONE\r\n[Modules]\r\n0=alt\r\n5=alt\r\n";
        params.deviceFolder = dir.string();
        params.driver = "NONE";
        params.slot = "1";
    }
    void TearDown() override {
        // The clock is a member of the fixture, so it is withdrawn before the fixture is
        // destroyed.
        tdx::SetClock(nullptr);
        fs::remove_all(dir);
    }
    // Ticks every 500 ms until the engine ends (at most n ticks).
    int Run(ReadConfigEngine& e, int n = 200) {
        // Start comes before the first tick and can be called again for another run of the same
        // engine.
        e.Start();
        // The limit ends a run that never finishes: 200 ticks of 500 ms are 100 s on the manual
        // clock, while no real time is waited.
        for (int i = 0; i < n && !e.Ended(); ++i) {
            e.Tick();
            clock.Advance(500);
        }
        return e.Result();
    }
    std::string Cfg(const char* key) {
        return tdx::ProfileFile((dir / "device.cfg").string()).Read("Modules", key).value_or("<none>");
    }
    std::vector<std::string> CfgKeys() { return tdx::ProfileFile((dir / "device.cfg").string()).Keys("Modules"); }

    tdx::ManualClock clock{1000};
    fs::path dir;
    ReadConfigParams params;
    FakeTerminal term;
    RecordingView view;
};

} // namespace

TEST_F(ReadConfigTest, ReadingWritesTheModulesOfTheRack) {
    struct Case {
        const char* name;
        std::map<int, uint8_t> types;
        std::map<int, int> late;
        std::vector<std::string> keys;
    } cases[] = {
        {"no modules: only key 0", {}, {}, {"0"}},
        {"modules by position", {{1, 3}, {2, 7}, {4, 3}}, {}, {"0", "1", "2", "4"}},
        {"a late position stays pending without error", {{1, 7}}, {{1, 5}}, {"0", "1"}},
    };
    for (const Case& c : cases) {
        // Restores the device.cfg with "alt" at 0 and 5. Without it a case would find the keys
        // written by the one before.
        SetUp();
        for (auto [p, t] : c.types) term.types[size_t(p)] = t;
        term.lateReads = c.late;
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), 1) << c.name;
        // Comparing all keys shows both the modules found and that the old key 5 is gone.
        EXPECT_EQ(CfgKeys(), c.keys) << c.name;
        EXPECT_EQ(Cfg("0"), "Terminal QZ1") << c.name;
        EXPECT_TRUE(view.messages.empty()) << c.name;
        EXPECT_TRUE(term.live.empty()) << c.name; // every handle cleared
        TearDown();
        // A fresh terminal also drops types and late counts that would reach into the next case.
        term = FakeTerminal();
        view = RecordingView();
    }
    // The last case has taken the folder away, so it is built once more; the framework's own
    // TearDown removes it at the end.
    SetUp();
    term.types[1] = 9;
    ReadConfigEngine e(term, view, params);
    EXPECT_EQ(Run(e), 1);
    EXPECT_EQ(Cfg("1"), "Ein sehr langer Mod"); // 19 characters
    term.types[2] = 9;
    // The text up to the last blank has 16 characters, so ÄäÖ are numbers 17 to 19 and only the x
    // is cut. In UTF-8 each umlaut takes two bytes, so a cut at 19 bytes would end inside the text
    // wanted here.
    std::ofstream(dir / "hardware" / "hardware.set") << "[Module Types]\r\n9=Ein sehr langer ÄäÖx\r\n";
    // The second run of the same engine has to read the changed hardware.set again.
    EXPECT_EQ(Run(e), 1);
    EXPECT_EQ(Cfg("2"), "Ein sehr langer ÄäÖ"); // 19 whole characters
}

TEST_F(ReadConfigTest, ReadingFailures) {
    {
        // One silent position is enough to give up the whole reading, so no partial rack reaches
        // device.cfg.
        term.silent = {4};
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), 2);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0], "Konfiguration konnte nicht vollständig eingelesen werden!");
        EXPECT_EQ(Cfg("5"), "alt"); // device.cfg untouched
        EXPECT_TRUE(term.live.empty());
    }
    {
        // A position the server does not register is no empty position.
        view = RecordingView();
        term = FakeTerminal();
        // A module really sits at the refused position. Taking it for empty would write a
        // configuration without it.
        term.types[3] = 7;
        term.refused = {ReadConfigEngine::Address("TypeOfSlave", 3)};
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), 2);
        EXPECT_EQ(view.messages, std::vector<std::string>{"Konfiguration konnte nicht vollständig eingelesen werden!"});
        EXPECT_EQ(Cfg("5"), "alt");
        EXPECT_TRUE(term.live.empty());
    }
    {
        view = RecordingView();
        term = FakeTerminal();
        term.driverOk = false;
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), 2);
        EXPECT_EQ(view.messages, std::vector<std::string>{"Netzwerk konnte nicht initialisiert werden!"});
        EXPECT_TRUE(term.live.empty());
    }
    {
        // A device.cfg that cannot be written (here a folder of that name,
        // which stops root as well): a message naming it, result 2.
        view = RecordingView();
        term = FakeTerminal();
        fs::remove(dir / "device.cfg");
        fs::create_directory(dir / "device.cfg");
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), 2);
        EXPECT_EQ(view.messages, std::vector<std::string>{"Die Datei \"" + (dir / "device.cfg").string() +
                                                          "\" konnte nicht geschrieben werden!"});
        // The folder has to go before a file of that name can be written; the blocks below look
        // for "alt" at key 5 again.
        fs::remove(dir / "device.cfg");
        std::ofstream(dir / "device.cfg") << "[Modules]\r\n5=alt\r\n";
    }
    {
        view = RecordingView();
        term = FakeTerminal();
        // The table the types are named from cannot be read: it was to be opened, not written.
        fs::remove(dir / "hardware" / "hardware.set");
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), 2);
        EXPECT_EQ(view.messages, std::vector<std::string>{"Die Datei '" + (dir / "hardware" / "hardware.set").string() +
                                                          "' konnte nicht geöffnet werden!"});
        EXPECT_EQ(Cfg("5"), "alt");
    }
    {
        view = RecordingView();
        term = FakeTerminal();
        term.silent = {2};
        ReadConfigEngine e(term, view, params);
        // Ticked by hand without moving the clock, so position 2 is still waiting and has not run
        // into a time limit when the cancel comes.
        e.Start();
        e.Tick();
        e.Tick();
        e.Tick();
        e.Tick(); // step 40: position 2 pending
        e.Cancel();
        // The end may come with a later tick, so a few more are allowed.
        for (int i = 0; i < 5 && !e.Ended(); ++i) e.Tick();
        EXPECT_EQ(e.Result(), 2);
        // The reading is incomplete here too, but a cancel ends it without the message.
        EXPECT_TRUE(view.messages.empty());
        EXPECT_EQ(Cfg("5"), "alt");
    }
}

TEST_F(ReadConfigTest, SavingCompareAndWrite) {
    params.saveMode = true;
    struct Case {
        const char* name;
        std::map<int, uint8_t> current;
        std::map<int, std::string> wanted;
        bool answer;
        int questions;
        std::vector<std::string> messages;
        int result;
        // Left empty for the cases in which nothing at all may be written.
        std::map<int, int> eeTypes; // expected EE types (positions 1..5) when written
    } cases[] = {
        {"equal: stored without the question", {{1, 3}}, {{1, "dio 16/16"}}, true, 0, {}, 1, {{1, 3}, {2, 0}}},
        {"changed: asked, Yes stores", {{1, 3}}, {{1, "AIO 4"}, {2, "DIO 16/16"}}, true, 1, {}, 1, {{1, 7}, {2, 3}}},
        {"No ends with 2 and writes nothing", {{1, 3}}, {{1, "AIO 4"}}, false, 1, {}, 2, {}},
        {"an unknown wanted name keeps the type", {{1, 3}}, {{1, "Gibt es nicht"}}, true, 1, {}, 1, {{1, 3}}},
        {"a module with an empty wanted name asks",
         {{1, 3}, {2, 7}},
         {{1, "DIO 16/16"}},
         true,
         1,
         {},
         1,
         {{1, 3}, {2, 7}}},
        {"gaps 1, 2, 4 with 3 empty: one message",
         {},
         {{1, "AIO 4"}, {2, "AIO 4"}, {4, "AIO 4"}},
         true,
         1,
         {"Lücken in der Konfiguration sind nicht zulässig!"},
         2,
         {}},
        {"gaps 1, 3 with 2 and 4 empty: one message",
         {},
         {{1, "AIO 4"}, {3, "AIO 4"}},
         true,
         1,
         {"Lücken in der Konfiguration sind nicht zulässig!"},
         2,
         {}},
    };
    for (const Case& c : cases) {
        SetUp();
        params.saveMode = true;
        for (auto [p, t] : c.current) term.types[size_t(p)] = t;
        // A different identifier for each position, so one stored at the wrong place shows up:
        // position 5 must get 0x1005.
        for (int p = 0; p < 64; ++p) term.ouis[size_t(p)] = 0x1000u + uint32_t(p);
        for (auto& [p, n] : c.wanted) params.wanted[size_t(p)] = n;
        view.answer = c.answer;
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), c.result) << c.name;
        // The gap cases also count one question: the difference is asked about first, and the gap
        // is refused after the Yes.
        EXPECT_EQ(view.questions, c.questions) << c.name;
        EXPECT_EQ(view.messages, c.messages) << c.name;
        EXPECT_TRUE(term.live.empty()) << c.name; // the save road clears every handle
        if (c.eeTypes.empty()) {
            EXPECT_TRUE(term.written.empty()) << c.name;
        } else {
            for (auto [p, t] : c.eeTypes)
                EXPECT_EQ(term.written[ReadConfigEngine::Address("EE nTypeOfSlave", p)], uint32_t(t)) << c.name;
            // Position 5 has no module in these cases, yet its identifier is stored as well.
            EXPECT_EQ(term.written[ReadConfigEngine::Address("EE OUIOfSlave", 5)], 0x1005u) << c.name;
            EXPECT_EQ(term.written[ReadConfigEngine::Address("nSemaCheckEEPROM", 0)], 1u) << c.name;
        }
        EXPECT_EQ(Cfg("5"), "alt") << c.name; // saving leaves device.cfg alone
        TearDown();
        term = FakeTerminal();
        view = RecordingView();
        // SetUp leaves the wanted names alone, so they would otherwise carry over into the next
        // case.
        params.wanted = {};
    }
}

TEST_F(ReadConfigTest, SavingFailuresAndTheStepZeroGuard) {
    params.saveMode = true;
    // The rack is empty, so this name is a difference; the view answers Yes by default and the
    // engine goes on to the writes.
    params.wanted[1] = "AIO 4";
    {
        term.refuseWrites = true;
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), 2);
        EXPECT_TRUE(term.live.empty());
    }
    {
        term = FakeTerminal();
        view = RecordingView();
        // The write call itself succeeds here and the failure comes from the state asked for
        // afterwards.
        term.writeState = 4;
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), 2);
        EXPECT_TRUE(term.live.empty());
    }
    {
        term = FakeTerminal();
        view = RecordingView();
        term.writeState = 3; // never confirmed: the 10 s wait runs out
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), 2);
        EXPECT_TRUE(e.ErrorFlag());
        EXPECT_TRUE(term.live.empty());
    }
    // One address belongs to the reading part and three to the writing part. Each refusal must
    // leave written empty, so registration has to be complete before the first write.
    for (const std::string& refused :
         {ReadConfigEngine::Address("OUIOfSlave", 2), ReadConfigEngine::Address("EE nTypeOfSlave", 5),
          ReadConfigEngine::Address("EE OUIOfSlave", 0), ReadConfigEngine::Address("nSemaCheckEEPROM", 0)}) {
        // A point that cannot be registered: nothing is written, result 2.
        SCOPED_TRACE(refused);
        term = FakeTerminal();
        view = RecordingView();
        term.refused = {refused};
        ReadConfigEngine e(term, view, params);
        EXPECT_EQ(Run(e), 2);
        EXPECT_TRUE(term.written.empty());
        EXPECT_TRUE(term.live.empty());
    }
    {
        // Timer ticks during the question run no step.
        term = FakeTerminal();
        view = RecordingView();
        ReadConfigEngine e(term, view, params);
        view.engine = &e;
        view.tickDuringBox = true;
        EXPECT_EQ(Run(e), 1);
        // If a tick inside the box ran a step, the question could come up a second time.
        EXPECT_EQ(view.questions, 1);
        // Type 7 is "AIO 4": the save still finishes after the ticks that were ignored.
        EXPECT_EQ(term.written[ReadConfigEngine::Address("EE nTypeOfSlave", 1)], 7u);
    }
}

TEST(ReadConfigAddress, CatalogueForms) {
    // The name is filled with blanks to 19 characters and the position has two digits. TypeOfSlave
    // has 11 letters and gets 8 blanks.
    EXPECT_EQ(ReadConfigEngine::Address("TypeOfSlave", 5), "0|TypeOfSlave        |05");
    EXPECT_EQ(ReadConfigEngine::Address("nSemaCheckEEPROM", 0), "0|nSemaCheckEEPROM   |00");
    // The limit counts characters, not bytes: in UTF-8 these four characters take five bytes.
    EXPECT_EQ(ReadConfigEngine::CutChars("abcÜdef", 4), "abcÜ");
    EXPECT_EQ(ReadConfigEngine::CutChars("abc", 19), "abc");
}
