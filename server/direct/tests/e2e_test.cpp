// The direct link end to end: devsim plays module 3, tellmar serves it over
// CAN_VQB3 with CAN_KRAX's address strings, and tellmar_direct plays the
// programming environment with the fixture project.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/profile.h>
#include <tellmar/device_api.h>
#include <tellmar/tellmar.h>

#include "client_points.h"
#include "display_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::testing::ChildProcess;
using tellmar::testing::RawClient;
using tellmar::testing::ReadFile;
using tellmar::testing::WaitFor;
using namespace std::chrono_literals;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
const fs::path kFixture = fs::path(TANDRIX_SOURCE_DIR) / "tests/fixtures/progenv/Projekte";
// M3 of the fixture program: segment M at 0x4000, 8 bytes a marker.
constexpr const char* kM3 = "16408";

struct Answer {
    int32_t result = -1;
    std::string text;
    friend bool operator==(const Answer&, const Answer&) = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << a.result << " \"" << a.text << "\""; }

class DirectRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road_.Configure());
        projects_ = road_.Runtime().Dir() / "Projekte";
        fs::copy(kFixture, projects_, fs::copy_options::recursive);
        // The graphical program's project holds the attribute file the module runs.
        const fs::path att = projects_ / "Temp" / "Link.att";
        fs::create_directories(projects_ / "Link" / "Scrivora");
        fs::copy_file(att, projects_ / "Link" / "Scrivora" / "Link.ATT");
        auto& store = tdx::SettingsStore::Instance();
        const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
        ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("ProjectPath", projects_.string())));
        ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("CurrentDevice", "Link")));
        ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("ScrivoraProject", "Link")));
    }
    // Module 3 runs that program (`more` after the simulator's other options); its
    // time of day (parameter 127/4) is 10:20:30.4.
    void Start(std::vector<std::string> more) {
        const fs::path att = projects_ / "Temp" / "Link.att";
        std::vector<std::string> args = {"--nodes",          "M3", "--param", "3:0x7F:4=0x041E140A", "--runtime",
                                         "3:" + att.string()};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(road_.StartSimulator(args)) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
    }

    // One run of the example, started; Finish gives its result and, for a query, its answer.
    std::unique_ptr<ChildProcess> Begin(std::vector<std::string> args) {
        args.insert(args.begin(), kBin + "tellmar_direct");
        fs::remove(road_.Log("direct.out"));
        return std::make_unique<ChildProcess>(std::move(args), road_.Log("direct.out"), road_.Log("direct.err"));
    }
    Answer Finish(ChildProcess& p) {
        Answer a;
        if (p.WaitExit(120s) != std::optional<int>(0)) return a;
        const std::string text = ReadFile(road_.Log("direct.out"));
        std::sscanf(text.c_str(), "result: %d", &a.result);
        if (const size_t at = text.find("answer: "); at != std::string::npos)
            a.text = text.substr(at + 8, text.find('\n', at) - at - 8);
        return a;
    }
    Answer Run(std::vector<std::string> args) { return Finish(*Begin(std::move(args))); }
    Answer Query(const std::string& q) { return Run({q}); }
    Answer Command(const std::string& c) { return Run({"-c", c}); }
    std::vector<uint8_t> Dump(const char* name) {
        std::ifstream in(projects_ / "Temp" / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    tellmar::testing::DeviceRoad road_{kBin};
    fs::path projects_;
};

TEST_F(DirectRoad, IdentifiesReadsWritesAndDumpsModuleThreeThenClosesTheServer) {
    Start({});
    // The driver fetches the module's attribute file: the project's, whose checksums the module keeps.
    EXPECT_EQ(Command("IDENT=" + (projects_ / "Link" / "Link.prj").string()), (Answer{1, ""})) << road_.Server().Err();
    EXPECT_EQ(Command("INFOMODE=OFF"), (Answer{1, ""}));
    EXPECT_EQ(Command("COMM=ON"), (Answer{1, ""}));
    EXPECT_EQ(Query("COMM"), (Answer{1, "On"}));

    // The module may first spend one restart time in error mode.
    Answer time;
    EXPECT_TRUE(WaitFor([&] { return (time = Query("TIME")).text != "?"; }, 60s)) << road_.Server().Err();
    EXPECT_EQ(time, (Answer{1, std::to_string(10 * 3600000 + 20 * 60000 + 30 * 1000 + 4 * 100)}));
    EXPECT_EQ(Query("PTYP"), (Answer{1, "80167 V1.30"}));
    EXPECT_EQ(Query("SIZE_M"), (Answer{1, "800"}));
    EXPECT_NE(Query("DEV").text, "?");

    // M3=5 lands in the module's memory: a bit segment holds one byte per bit.
    EXPECT_EQ(Command("M3=5"), (Answer{1, ""}));
    EXPECT_EQ(Query(std::string("GETMEM ") + kM3 + ",8,m3.bin"), (Answer{1, ""}));
    EXPECT_EQ(Dump("m3.bin"), (std::vector<uint8_t>{0xFF, 0, 0xFF, 0, 0, 0, 0, 0}));

    // A variable's first read registers it; a later one has its value.
    EXPECT_EQ(Query("M3"), (Answer{1, "?"}));
    Answer m3;
    EXPECT_TRUE(WaitFor([&] { return (m3 = Query("M3")).text != "?"; }, 30s));
    EXPECT_EQ(m3.text, "5");
    EXPECT_EQ(Command("DW2=1234"), (Answer{1, ""}));
    EXPECT_EQ(Query("DW2"), (Answer{1, "?"}));
    Answer dw;
    EXPECT_TRUE(WaitFor([&] { return (dw = Query("DW2")).text != "?"; }, 30s));
    EXPECT_EQ(dw.text, "1234");

    // SETMEM, then GETMEM of the same bytes.
    EXPECT_EQ(Command("SETMEM 16416,1,2,255,-1"), (Answer{1, ""}));
    EXPECT_EQ(Query("GETMEM 16416,4,set.bin"), (Answer{1, ""}));
    EXPECT_EQ(Dump("set.bin"), (std::vector<uint8_t>{1, 2, 0xFF, 0xFF}));

    // Programs the driver refuses: LOAD answers 0.
    const fs::path scrivora = projects_ / "Link" / "Scrivora";
    std::ofstream(scrivora / "Empty.MVL", std::ios::binary);
    std::ofstream(scrivora / "Garbage.MVL", std::ios::binary) << std::string(300, '\x7F');
    fs::create_directories(scrivora / "Folder.MVL");
    for (const char* bad : {"Empty.MVL", "Garbage.MVL", "Missing.MVL", "Folder.MVL"})
        EXPECT_EQ(Command("LOAD " + (scrivora / bad).string() + ",0,0,LINK"), (Answer{0, ""})) << bad;

    // No client is logged in: CLOSE ends the server.
    EXPECT_EQ(Command("CLOSE"), (Answer{1, ""}));
    EXPECT_EQ(road_.Server().WaitExit(30s), std::optional<int>(0)) << road_.Server().Err();
}

// A module that confirms a write too late (the simulator held up, as on a busy
// machine): the write answers 0, and once the module answers again the same
// line written again goes through.
TEST_F(DirectRoad, AWriteTheModuleConfirmsTooLateAnswersZeroAndGoesThroughWhenRunAgain) {
    Start({});
    ASSERT_EQ(Command("IDENT=" + (projects_ / "Link" / "Link.prj").string()), (Answer{1, ""})) << road_.Server().Err();
    ASSERT_EQ(Command("INFOMODE=OFF"), (Answer{1, ""}));
    const pid_t module = road_.Simulator().Pid();
    ASSERT_EQ(kill(module, SIGSTOP), 0);
    const Answer late = Command("M3=5");
    ASSERT_EQ(kill(module, SIGCONT), 0);
    EXPECT_EQ(late, (Answer{0, ""}));
    // The module may first spend one restart time in error mode.
    EXPECT_TRUE(WaitFor([&] { return Command("M3=5") == Answer{1, ""}; }, 60s)) << road_.Server().Err();
    EXPECT_EQ(Query(std::string("GETMEM ") + kM3 + ",8,m3.bin"), (Answer{1, ""}));
    EXPECT_EQ(Dump("m3.bin"), (std::vector<uint8_t>{0xFF, 0, 0xFF, 0, 0, 0, 0, 0}));
}

// A module below firmware 1.24: the attribute file comes by protocol 2, and
// LOAD hands the program to the runtime's block service, load header last.
TEST_F(DirectRoad, BelowFirmware124TheAttributeFileAndTheProgramGoByProtocol2) {
    Start({"--ident", "3:2,120,120,0"});
    ASSERT_EQ(Command("IDENT=" + (projects_ / "Link" / "Link.prj").string()), (Answer{1, ""})) << road_.Server().Err();
    const fs::path program = projects_ / "Link" / "Scrivora" / "Link.MVL";
    std::string bytes = "Link        " + std::string("\x01\x00\x00\x00\x06\x00\x40\x00", 8);
    bytes += std::string(64, char(0xA5)) + std::string(4, '\0');
    std::ofstream(program, std::ios::binary) << bytes;
    EXPECT_EQ(Command("LOAD " + program.string() + ",0,0,LINK"), (Answer{1, ""})) << road_.Server().Err();
    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0));
    const std::string report = road_.Simulator().Err();
    EXPECT_NE(report.find("M3 program loaded (64 bytes, header \"KOV:LINK "), std::string::npos) << report;
}

// LOAD's own transmit holds the slot for as long as the module takes: here
// the loaded program never starts, and the driver waits for it. Another
// client's registration on the module is answered meanwhile; the question
// whether a telegram carries its point does not wait for that transmit.
TEST_F(DirectRoad, AClientsRegistrationIsAnsweredWhileLoadsTransmitRuns) {
    // The driver's wait for the program (15 s) on the real clock: time enough for the registration.
    setenv("TANDRIX_TIME_SCALE", "1", 1);
    Start({"--ident", "3:2,120,120,0", "--runtime-fault", "3:state6"});
    ASSERT_EQ(Command("IDENT=" + (projects_ / "Link" / "Link.prj").string()), (Answer{1, ""})) << road_.Server().Err();
    const fs::path program = projects_ / "Link" / "Scrivora" / "Link.MVL";
    std::string bytes = "Link        " + std::string("\x01\x00\x00\x00\x06\x00\x40\x00", 8);
    bytes += std::string(64, char(0xA5)) + std::string(4, '\0');
    std::ofstream(program, std::ios::binary) << bytes;
    auto load = Begin({"-c", "LOAD " + program.string() + ",1,2,LINK"});
    // The program is in the module (the driver's progress "window,message,value"
    // has reached 96); the driver now waits for it to run.
    RawClient watch(road_.Runtime().Socket());
    auto progress = [&] {
        std::string text;
        if (watch.Request(tellmar::DIRECTLINK_BUSY, 0, 0, "", &text) != std::optional<int32_t>(1)) return -1;
        const size_t comma = text.rfind(',');
        return comma == std::string::npos ? -1 : std::atoi(text.c_str() + comma + 1);
    };
    ASSERT_TRUE(WaitFor([&] { return progress() >= 96 || load->Exited(); }, 120s)) << road_.Server().Err();
    ASSERT_FALSE(load->Exited()) << road_.Server().Err();
    ASSERT_EQ(Tellmar_Init(), 1);
    const DATABUFFER4 zero{};
    const uint32_t h =
        Tellmar_RegisterDataPointDirect("CAN_VQB3", "CAN_0", "CAN_KRAX", "M3", "", 0, 0x150005, 1, 255, 255, zero, zero,
                                        zero, zero, DATATYPE_LONG, DATATYPE_LONG, 1, zero);
    EXPECT_EQ(watch.Request(tellmar::DIRECTLINK_BUSY, 0, 0), std::optional<int32_t>(1))
        << "the registration was answered only once LOAD's transmit had ended";
    EXPECT_NE(h, 0u) << Tellmar_GetLastError();
    Finish(*load);
    EXPECT_EQ(Tellmar_DeInit(), 1);
}

// Another client keeps a slot at 20 kBd busy, whose cycle and answer window
// last 1000 ms: with a point on a module that never answers (its restart
// telegram waits for it), or with a point of 256 units on a module that
// answers each unit late, so that their dialogue holds the slot for seconds in
// every cycle as on a 20 kBd line. IDENT and GETMEM get their turn between two
// cycles and are served within three: the one under way, the one that reads
// their points and the one that takes the answers. The cycles are counted by a
// point of the client's on module 3 that the slot reads once in each, from when
// the link has the call to its answer; reading the count waits for the slot's
// lock as a client's read does, which may cost a cycle or two more. A
// variable polled every 200 ms, whose every answer comes past its period on
// such a slot, has its value within as many cycles of its first query.
TEST_F(DirectRoad, OnASlowBusySlotIdentGetmemAndAVariableAreServedWithinAFewCycles) {
    constexpr const char* kDriver = "CAN_VQB3";
    constexpr const char* kSlot = "CAN_0";
    const struct Case {
        const char* name;
        std::vector<std::string> module; // module 4 of devsim
        uint32_t type;                   // of the busy point: a parameter on module 4
    } cases[] = {{"silent module", {"--nodes", "M4", "--silent", "4"}, DATATYPE_LONG},
                 {"256 units", {"--nodes", "M4", "--late", "4:8"}, DATATYPE_N_BYTES + 1024}};
    // The driver's waits for a module's answer at twice the real clock, not four
    // times: on a loaded machine IDENT's search for M3 ran out of them (the case
    // counts cycles, not time).
    setenv("TANDRIX_TIME_SCALE", "2", 1);
    ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Scrivora",
                                                     tdx::RegValue::Dword("Polltime", 200)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        road_.Stop();
        Start(c.module);
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "20KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1)
            << Tellmar_GetLastError();
        const DATABUFFER4 zero{};
        // A parameter point (service, first index) read every `poll` ms. A call
        // that meets the slot in a long cycle answers 48 after its wait: made again.
        auto point = [&](const char* node, uint32_t address, uint32_t type, uint32_t poll) {
            uint32_t h = 0;
            EXPECT_TRUE(tellmar::testing::UnlessSlotBusy([&] {
                h = Tellmar_RegisterDataPointDirect(kDriver, kSlot, "CAN_KRAX", node, "", 0, address, 1, 255, 255, zero,
                                                    zero, zero, zero, type, type, 1, zero);
                return h ? 1 : 0;
            })) << node
                << " " << Tellmar_GetLastError();
            EXPECT_TRUE(tellmar::testing::UnlessSlotBusy([&] { return Tellmar_SetPollTime(h, poll); }))
                << Tellmar_GetLastError();
            EXPECT_TRUE(tellmar::testing::UnlessSlotBusy([&] { return Tellmar_ActivateDataPoint(h, 1); }))
                << Tellmar_GetLastError();
            return h;
        };
        point("M4", 0x050000, c.type, 500);
        const uint32_t counter = point("M3", 0x150005, DATATYPE_LONG, 100);
        // The counter's reads so far (known under the slot's lock: asked again until it was had).
        auto cycles = [&] {
            int32_t count = 0;
            uint32_t stamp = 0;
            uint8_t value[20480] = {};
            EXPECT_TRUE(WaitFor(
                [&] { return Tellmar_ReadDataPointTimestamp(counter, value, &stamp, &count) == 1 && count > 0; }, 60s))
                << Tellmar_GetLastError();
            return count;
        };
        // A run of the example and the cycles from when the link has its call (busy) to the answer.
        auto counted = [&](std::vector<std::string> args, int32_t& used) {
            auto run = Begin(std::move(args));
            RawClient watch(road_.Runtime().Socket());
            EXPECT_TRUE(WaitFor(
                [&] {
                    return watch.Request(tellmar::DIRECTLINK_BUSY, 0, 0) == std::optional<int32_t>(1) || run->Exited();
                },
                60s));
            const int32_t before = cycles();
            const Answer a = Finish(*run);
            used = cycles() - before;
            return a;
        };
        int32_t ident = 0, getmem = 0;
        EXPECT_EQ(counted({"-c", "IDENT=" + (projects_ / "Link" / "Link.prj").string()}, ident), (Answer{1, ""}))
            << road_.Server().Err();
        EXPECT_EQ(Command("INFOMODE=OFF"), (Answer{1, ""}));
        EXPECT_EQ(counted({std::string("GETMEM ") + kM3 + ",8,m3.bin"}, getmem), (Answer{1, ""}));
        EXPECT_EQ(Dump("m3.bin").size(), 8u);
        EXPECT_EQ(Query("M3"), (Answer{1, "?"})); // its first query sets the variable up
        const int32_t before = cycles();
        Answer m3;
        EXPECT_TRUE(WaitFor([&] { return (m3 = Query("M3")).text != "?"; }, 60s)) << "the variable never had a value";
        const int32_t variable = cycles() - before;
        EXPECT_EQ(m3, (Answer{1, "0"}));
        EXPECT_LE(ident, 3 + 3);
        EXPECT_LE(getmem, 3 + 3);
        EXPECT_LE(variable, 3 + 3);
        EXPECT_EQ(Tellmar_DeInit(), 1);
    }
}

#ifdef SELECT_ROBOT_PLUGINS
// INSTALL's dialogs run on the server's GUI thread, here on an X display of the
// test's own, worked by the test's Qt input-device plug-in: the driver's
// parameter sheet is cancelled, a node is chosen in the device dialog and
// written into the project.
TEST_F(DirectRoad, InstallsDialogsRunOnTheServersDisplay) {
    tellmar::testing::VirtualDisplay display(road_.Runtime().Dir());
    if (display.Name().empty()) GTEST_SKIP() << tellmar::testing::kXvfb << " is missing (scripts/setup installs it)";
    const fs::path script = road_.Runtime().Dir() / "robot";
    // The device parameter buffer of INSTALL holds 50 characters: short names.
    std::ofstream(script) << "cancel\ndevice\t5\tkrax.map\tDEV02\n";
    {
        tellmar::testing::RobotOnDisplay robot(display.Name(), SELECT_ROBOT_PLUGINS, script);
        Start({});
    }
    const fs::path project = projects_ / "Link" / "Link.prj";
    EXPECT_EQ(Command("INSTALL=" + project.string()), (Answer{1, ""}))
        << road_.Server().Err() << ReadFile(road_.Log("direct.err"));
    EXPECT_EQ(tdx::ProfileFile(project.string()).Read("CAN_VQB3", "Node"), "M5");
    EXPECT_EQ(tdx::ProfileFile(project.string()).Read("CAN_VQB3", "Slot"), "CAN_0") << "the sheet was cancelled";
    const std::string worked = ReadFile(script.string() + ".log");
    EXPECT_NE(worked.find("\ncancel "), std::string::npos) << worked;
    EXPECT_NE(worked.find("\ndevice "), std::string::npos) << worked;
}
#endif

} // namespace
