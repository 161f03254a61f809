// What a user sees when something goes wrong, with the real programs of the
// staged tree: command lines, the demo script run twice, the driver's log.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::ReadFile;
using tellmar::testing::WaitFor;

const std::string kStage = TANDRIX_TEST_STAGE_DIR;
const std::string kBin = kStage + "/Bin/";
const std::string kRun = TANDRIX_SOURCE_DIR "/scripts/run";

class UserSees : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TANDRIX_REGISTRY_DIR", rt_.Dir().c_str(), 1);
        setenv("TANDRIX_DEMO_DIR", (rt_.Dir() / "demo").c_str(), 1);
        setenv("TANDRIX_TIME_SCALE", "4", 1); // the driver's start-up waits pass faster
        // The system's temporary folder of the programs and scripts: one of the
        // test's own, so that what a demo leaves there is seen.
        if (const char* tmp = std::getenv("TMPDIR")) keptTmp_ = tmp;
        fs::create_directories(File("tmp"));
        setenv("TMPDIR", File("tmp").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TANDRIX_REGISTRY_DIR");
        unsetenv("TANDRIX_DEMO_DIR");
        unsetenv("TANDRIX_TIME_SCALE");
        if (keptTmp_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", keptTmp_.c_str(), 1);
    }
    fs::path File(const std::string& name) const { return rt_.Dir() / name; }
    // The demo's files in the temporary folder (its port locks).
    std::vector<std::string> DemoFilesInTmp() const {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(File("tmp")))
            if (e.path().filename().string().rfind("tandrix-demo", 0) == 0) files.push_back(e.path().filename());
        return files;
    }
    // Settings of a new user: German texts, slot CAN_0 on the bus; no "Path".
    void WriteSettings(const fs::path& bus) const {
        std::ofstream(rt_.Dir() / "user.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                 "[Software\\tandrix\\Tellmar]\n"
                                                 "\"sLanguage\"=\"de\"\n"
                                                 "\"Language\"=hex:07\n\n"
                                                 "[Software\\tandrix\\Tellmar\\CAN_VQB3]\n"
                                                 "\"Channel0\"=\"unix:"
                                              << bus.string() << "\"\n";
    }

    tellmar::testing::RuntimeFolder rt_;
    std::string keptTmp_;
};

// Lines of the demo's client that show a value of the counting point.
size_t CountedValues(const std::string& out) {
    size_t n = 0;
    const std::string point = "|06 = ";
    for (size_t at = out.find(point); at != std::string::npos; at = out.find(point, at + 1))
        if (std::isdigit(static_cast<unsigned char>(out[at + point.size()]))) ++n;
    return n;
}

TEST_F(UserSees, HelpAndUnknownOptionsOfEveryProgram) {
    const std::string scripts = TANDRIX_SOURCE_DIR "/scripts/";
    struct {
        std::string program;
        std::string unknown; // an option it does not know
        int refused = 2;     // its exit code for that
    } cases[] = {
        {kBin + "tellmar", "--verbose"},
        {kBin + "tellmar_read", "--socket"},
        {kBin + "tellmar_direct", "--frobnicate"},
        {kBin + "tellmar_download", "--frobnicate"},
        {kBin + "tellmar_select", "--frobnicate"},
        {kBin + "download", "--frobnicate"},
        {kBin + "wrex_dialogs", "--frobnicate"},
        {kBin + "fakemodem", "--frobnicate"},
        {kBin + "devsim", "--frobnicate"},
        {kBin + "setup", "--frobnicate", 5}, // its 2 says that 'infname' cannot be opened
        {kBin + "tandrix-can-up", "--frobnicate"},
        {kRun, "--forever"},
        {scripts + "setup", "--frobnicate"},
        {scripts + "test", "--frobnicate"},
        {scripts + "check-format", "--frobnicate"},
        {scripts + "check-includes", "--frobnicate"},
        {scripts + "stress", "--frobnicate"},
        {scripts + "bench", "--frobnicate"},
        {scripts + "bench-clients", "--frobnicate"},
        {scripts + "bench-hold", "--frobnicate"},
        {scripts + "bench-hold", "--sec"}, // the beginning of --seconds
        {TANDRIX_SOURCE_DIR "/.ci/run", "--frobnicate"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        for (const bool help : {true, false}) {
            const std::string arg = help ? "--help" : c.unknown;
            const fs::path out = File("out" + std::to_string(i)), err = File("err" + std::to_string(i));
            ++i;
            ChildProcess p({c.program, arg}, out, err);
            EXPECT_EQ(p.WaitExit(60s), help ? 0 : c.refused) << arg;
            const std::string o = ReadFile(out), e = ReadFile(err);
            if (help) {
                // Usage on standard output, an example with it, no error line.
                EXPECT_EQ(o.rfind("usage:", 0), 0u) << o;
                EXPECT_EQ(e, "");
                // It names itself, not the folder it was called from.
                EXPECT_EQ(o.find(kBin), std::string::npos) << o;
            } else {
                // Usage on standard error, naming what it did not take; nothing on standard output.
                EXPECT_EQ(o, "");
                EXPECT_NE(e.find("usage:"), std::string::npos) << e;
                EXPECT_NE(e.find("'" + arg + "'"), std::string::npos) << e;
            }
        }
    }
    // The programs of German windows give their example in German too.
    for (const char* program : {"download", "wrex_dialogs", "tellmar_select"}) {
        ChildProcess p({kBin + program, "--help"}, File("german.help"), fs::path());
        ASSERT_EQ(p.WaitExit(60s), 0) << program;
        const std::string text = ReadFile(File("german.help"));
        EXPECT_NE(text.find("Beispiel:"), std::string::npos) << program << "\n" << text;
        EXPECT_EQ(text.find("Example"), std::string::npos) << program << "\n" << text;
    }
    // The example's upload: only a low byte of exactly 0x80, and the area bits it takes.
    ChildProcess example({kBin + "tellmar_download", "--help"}, File("download.help"), fs::path());
    ASSERT_EQ(example.WaitExit(60s), 0);
    const std::string usage = ReadFile(File("download.help"));
    for (const char* rule : {"low byte is exactly 0x80", "0x2000 << (n - 1)", "0x81 too) is no upload"})
        EXPECT_NE(usage.find(rule), std::string::npos) << rule << "\n" << usage;
    // Every option of the simulator is explained.
    ChildProcess help({kBin + "devsim", "--help"}, File("devsim.help"), fs::path());
    ASSERT_EQ(help.WaitExit(60s), 0);
    const std::string text = ReadFile(File("devsim.help"));
    for (const char* option : {"--socket", "--nodes", "--send-base", "--recv-base", "--interm-id", "--interm-master",
                               "--param", "--count", "--ident", "--silent", "--late", "--wrong"})
        EXPECT_NE(text.find(std::string("  ") + option), std::string::npos) << option;
}

// A client started without the demo's export line says which line is missing;
// with the runtime folder set it does not.
TEST_F(UserSees, AClientWithoutTheDemosExportLineIsToldToPasteIt) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string oldXdg = xdg ? xdg : "";
    setenv("XDG_RUNTIME_DIR", rt_.Dir().c_str(), 1); // no server there
    for (const bool exported : {false, true}) {
        SCOPED_TRACE(exported ? "exported" : "not exported");
        if (exported) setenv("TANDRIX_RUNTIME_DIR", rt_.Dir().c_str(), 1);
        else unsetenv("TANDRIX_RUNTIME_DIR");
        const fs::path err = File(exported ? "direct.exported.err" : "direct.err");
        ChildProcess p({kBin + "tellmar_direct", "-t", "1000", "VERS"}, fs::path(), err);
        EXPECT_EQ(p.WaitExit(60s), 1);
        const std::string e = ReadFile(err);
        EXPECT_NE(e.find("tellmar_direct: no reply from the server\n"), std::string::npos) << e;
        EXPECT_EQ(e.find("TANDRIX_RUNTIME_DIR is not set") != std::string::npos, !exported) << e;
        EXPECT_EQ(e.find("\"export TANDRIX_DEMO_DIR=...\" that scripts/run printed") != std::string::npos, !exported)
            << e;
    }
    unsetenv("TANDRIX_RUNTIME_DIR");
    if (xdg) setenv("XDG_RUNTIME_DIR", oldXdg.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

// Without a display, or with one that does not answer, a program that opens
// windows says so in one line and ends with its failure code; the server runs
// without its tray.
TEST_F(UserSees, WithoutADisplayEveryWindowIsRefusedInOneLine) {
    setenv("TANDRIX_RUNTIME_DIR", rt_.Dir().c_str(), 1);
    WriteSettings(rt_.Dir() / "devsim.sock");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    // The leak checker's tracer cannot follow a plug-in's dynamic TLS block.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    setenv("ASAN_OPTIONS", (asanBefore + ":intercept_tls_get_addr=0").c_str(), 1);
    struct {
        std::vector<std::string> args;
        int exit;
        const char* line; // the one line on standard error
    } cases[] = {
        {{kBin + "wrex_dialogs", "multiselect"}, 1, "wrex_dialogs: no display to open a window on "},
        {{kBin + "wrex_dialogs", "select"}, 1, "wrex_dialogs: no display to open a window on "},
        {{kBin + "wrex_dialogs", "gallery"}, 1, "wrex_dialogs: no display to open a window on "},
        {{kBin + "wrex_dialogs", "device"}, 1, "wrex_dialogs: no display to open a window on "},
        {{kBin + "tellmar_select", "driver", "CAN_VQB3", "CAN_0", "x"},
         1,
         "CAN_VQB3 parameter sheet not shown: no display to open a window on "},
        {{kBin + "tellmar_select", "device", "wrex_QZ1", "N5", ""},
         1,
         "Device_SelectDevice not shown: no display to open a window on "},
    };
    const std::string silent = ":" + std::to_string(4000 + getpid() % 1000);
    for (const char* display : {static_cast<const char*>(nullptr), silent.c_str()}) {
        display ? setenv("DISPLAY", display, 1) : unsetenv("DISPLAY");
        const std::string why =
            display ? "(the X display '" + silent + "' does not answer)\n" : "(DISPLAY is not set)\n";
        int i = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + (display ? display : "no DISPLAY"));
            const fs::path err = File("nodisplay" + std::to_string(i++) + (display ? "x" : ""));
            ChildProcess p(c.args, fs::path(), err);
            EXPECT_EQ(p.WaitExit(60s), c.exit);
            EXPECT_EQ(ReadFile(err), c.line + why);
        }
        // The server serves without a tray and ends on SIGTERM.
        ChildProcess server({kBin + "tellmar"}, fs::path(), File("server.err"));
        EXPECT_TRUE(WaitFor([&] { return fs::exists(rt_.Socket()) || !server.Running(); }, 30s));
        EXPECT_TRUE(server.Running()) << ReadFile(File("server.err"));
        EXPECT_EQ(server.Stop(), 0);
        fs::remove(File("server.err"));
    }
    unsetenv("DISPLAY");
    setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
}

// The staged tree carries the settings its installer writes: a server started
// by hand with a new user's settings raises no "not valid" message; a settings
// folder without them still does.
TEST_F(UserSees, TheStagedTreeIsAValidInstall) {
    if (fs::exists("/etc/tandrix/system.reg")) GTEST_SKIP() << "this machine has an installed suite";
    ASSERT_TRUE(fs::is_regular_file(kStage + "/settings/system.reg"));
    setenv("TANDRIX_RUNTIME_DIR", rt_.Dir().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (rt_.Dir() / "config").c_str(), 1);
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "the stage's settings" : "an empty settings folder");
        if (own) unsetenv("TANDRIX_REGISTRY_DIR");
        else setenv("TANDRIX_REGISTRY_DIR", (rt_.Dir() / "empty").c_str(), 1);
        const fs::path err = File(own ? "own.err" : "empty.err");
        ChildProcess server({kBin + "tellmar"}, fs::path(), err);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(rt_.Socket()) || !server.Running(); }, 30s));
        // A client loads the CAN driver (its slot has no bus: the call fails, the driver is loaded).
        ChildProcess client({kBin + "tellmar_read", "CAN_VQB3", "CAN_0", "1000KBAUD,0,PCI,0|1,11BIT,200,240,64",
                             "CAN_KRAX", "M3", "", "0|Modulmerker Long   |05@32", "-n", "1", "-t", "100"},
                            fs::path(), File(own ? "own.client" : "empty.client"));
        EXPECT_TRUE(client.WaitExit(60s).has_value());
        EXPECT_EQ(server.WaitExit(60s), 0);
        const std::string lines = ReadFile(err);
        EXPECT_EQ(lines.find("not valid") == std::string::npos, own) << lines;
    }
    unsetenv("XDG_CONFIG_HOME");
}

// Every program, plug-in and library of the staged tree finds the tree's
// libraries relative to itself: a copied tree loads its own, never the build's.
TEST_F(UserSees, TheStagedTreesFilesFindTheirLibrariesRelativeToThemselves) {
    int withPath = 0;
    for (const auto& e : fs::recursive_directory_iterator(kStage)) {
        if (!e.is_regular_file() || ReadFile(e.path()).rfind("\x7f"
                                                             "ELF",
                                                             0) != 0)
            continue;
        SCOPED_TRACE(e.path().string());
        const fs::path out = File("readelf");
        ChildProcess readelf({"/usr/bin/readelf", "-d", e.path().string()}, out, fs::path());
        ASSERT_EQ(readelf.WaitExit(60s), 0);
        std::istringstream lines(ReadFile(out));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos) continue;
            ++withPath;
            const std::string list = line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1);
            std::istringstream entries(list);
            for (std::string entry; std::getline(entries, entry, ':');)
                EXPECT_EQ(entry.rfind("$ORIGIN", 0), 0u) << entry;
        }
    }
    EXPECT_GT(withPath, 0);
}

TEST_F(UserSees, TheServersDebugLinesCarryTimeAndModuleAndAreOffWithZero) {
    setenv("TANDRIX_RUNTIME_DIR", rt_.Dir().c_str(), 1);
    WriteSettings(rt_.Dir() / "devsim.sock");
    for (const char* debug : {"1", "0"}) {
        setenv("TANDRIX_DEBUG", debug, 1);
        const fs::path err = File(std::string("tellmar-") + debug + ".err");
        ChildProcess server({kBin + "tellmar"}, fs::path(), err);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(rt_.Socket()) || !server.Running(); }, 20s));
        // A client that logs in, fails on an unknown driver and logs out: the last logout ends the server.
        ChildProcess client(
            {kBin + "tellmar_read", "NO_SUCH", "S_0", "", "wrex_QZ1", "M3", "", "direct:0:1", "-n", "1"}, fs::path(),
            File("client.err"));
        EXPECT_TRUE(client.WaitExit(60s).has_value());
        EXPECT_EQ(server.WaitExit(60s), 0) << ReadFile(err);
        const std::string lines = ReadFile(err);
        if (std::string(debug) == "0") {
            EXPECT_EQ(lines, "");
            continue;
        }
        for (const char* want : {"[tellmar] Tellmar: starting, install tree ", "[tellmar] Tellmar: serving ",
                                 "[tellmar] Tellmar: client 1 logged in", "[tellmar] Tellmar: client 1 logged out",
                                 "[tellmar] Tellmar: shutting down", "[tellmar] Tellmar: stopped"}) {
            const size_t at = lines.find(want);
            ASSERT_NE(at, std::string::npos) << want << "\n" << lines;
            // "HH:MM:SS.mmm " before the module
            ASSERT_GE(at, 13u);
            const std::string stamp = lines.substr(at - 13, 13);
            EXPECT_TRUE(stamp[2] == ':' && stamp[5] == ':' && stamp[8] == '.' && stamp[12] == ' ' &&
                        std::isdigit(static_cast<unsigned char>(stamp[11])))
                << stamp;
        }
    }
    unsetenv("TANDRIX_DEBUG");
}

TEST_F(UserSees, ASecondDemoStopsWithAMessageAndTheFirstKeepsPrintingValues) {
    ChildProcess first({kRun, "--seconds", "120", kStage}, File("first.out"), File("first.err"));
    ASSERT_TRUE(WaitFor([&] { return CountedValues(ReadFile(File("first.out"))) >= 1 || !first.Running(); }, 60s))
        << ReadFile(File("first.err"));
    ASSERT_TRUE(first.Running()) << ReadFile(File("first.err"));
    const fs::path settings = rt_.Dir() / "demo" / "settings" / "user.reg";
    const auto written = fs::last_write_time(settings);

    ChildProcess second({kRun, "--seconds", "5", kStage}, File("second.out"), File("second.err"));
    EXPECT_EQ(second.WaitExit(60s), 1);
    EXPECT_NE(ReadFile(File("second.err")).find("a demo is already running"), std::string::npos)
        << ReadFile(File("second.err"));
    EXPECT_EQ(ReadFile(File("second.out")), "");
    EXPECT_EQ(fs::last_write_time(settings), written); // the first demo's files untouched

    // The first demo goes on: more values of the counting point come.
    const size_t seen = CountedValues(ReadFile(File("first.out")));
    EXPECT_TRUE(WaitFor([&] { return CountedValues(ReadFile(File("first.out"))) >= seen + 2; }, 30s))
        << ReadFile(File("first.out"));
    EXPECT_NE(ReadFile(File("first.out")).find("|05 = 500"), std::string::npos);
    kill(first.Pid(), SIGINT);
    EXPECT_TRUE(first.WaitExit(60s).has_value());
    // Its processes ended and took their sockets with them; the port's lock
    // went with the demo, and the second left none.
    EXPECT_FALSE(fs::exists(rt_.Dir() / "demo" / "run" / "devsim.sock"));
    EXPECT_EQ(DemoFilesInTmp(), std::vector<std::string>{});
}

// The process the demo script `parent` started from `program`, with `arg`
// among its arguments when given; 0 when there is none.
pid_t ChildOf(pid_t parent, const std::string& program, const std::string& arg) {
    // A process that ends while its files are read (the script's short-lived
    // helpers) reads as nothing.
    auto ReadFile = [](const fs::path& p) {
        try {
            return tellmar::testing::ReadFile(p);
        } catch (const std::exception&) {
            return std::string();
        }
    };
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid != parent) continue;
        std::vector<std::string> args;
        const std::string cmdline = ReadFile(e.path() / "cmdline");
        for (size_t at = 0; at < cmdline.size(); at = cmdline.find('\0', at) + 1) args.push_back(cmdline.c_str() + at);
        if (args.empty() || args[0] != program) continue;
        if (arg.empty() || std::find(args.begin(), args.end(), arg) != args.end()) return pid_t(std::stoi(name));
    }
    return 0;
}

// When its server or one of its simulators ends, the demo says which and
// stops, instead of printing failed reads until Ctrl-C.
TEST_F(UserSees, TheDemoStopsWithAMessageWhenItsServerOrASimulatorEnds) {
    struct {
        std::string program, arg, says;
    } cases[] = {
        {kBin + "tellmar", "", "run: the server tellmar was killed (signal 9); the demo stops"},
        {kBin + "devsim", "--socket", "run: the simulator devsim ended (see its message above); the demo stops"},
        {kBin + "devsim", "--udp", "run: the Ethernet terminal's simulator devsim ended"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.arg);
        const fs::path out = File("ended" + std::to_string(n) + ".out"),
                       err = File("ended" + std::to_string(n) + ".err");
        ++n;
        ChildProcess run({kRun, kStage}, out, err);
        ASSERT_TRUE(WaitFor([&] { return CountedValues(ReadFile(out)) >= 1 || !run.Running(); }, 60s)) << ReadFile(err);
        ASSERT_TRUE(run.Running()) << ReadFile(err);
        const pid_t victim = ChildOf(run.Pid(), c.program, c.arg);
        ASSERT_NE(victim, 0);
        std::vector<pid_t> rest;
        for (const auto& [program, arg] : {std::pair<std::string, std::string>{kBin + "tellmar", ""},
                                           {kBin + "devsim", "--socket"},
                                           {kBin + "devsim", "--udp"}})
            if (pid_t p = ChildOf(run.Pid(), program, arg); p != victim) rest.push_back(p);
        ASSERT_EQ(std::count(rest.begin(), rest.end(), 0), 0);
        kill(victim, SIGKILL);
        EXPECT_EQ(run.WaitExit(60s), 1);
        EXPECT_NE(ReadFile(err).find(c.says), std::string::npos) << ReadFile(err);
        // The rest of the demo went with it, its port's lock too.
        for (pid_t p : rest) EXPECT_TRUE(WaitFor([&] { return kill(p, 0) != 0; }, 30s)) << p;
        EXPECT_EQ(DemoFilesInTmp(), std::vector<std::string>{});
    }
}

// The demo's client sees its server's end ("Ende" in the tray, answered late)
// before the server's process is gone: the demo still says that the server
// was ended, and the client's last value line comes before its line on the
// server's end, as the client wrote them. Stand-ins of the three programs
// make that order sure.
TEST_F(UserSees, TheDemoSaysItsServerWasEndedWhenItsClientSawTheEndFirst) {
    const fs::path stage = File("stage");
    fs::create_directories(stage / "Bin");
    auto program = [&](const char* name, const std::string& text) {
        std::ofstream(stage / "Bin" / name) << "#!/bin/sh\n" << text;
        fs::permissions(stage / "Bin" / name, fs::perms::owner_all);
    };
    const std::string bind =
        "exec python3 -c 'import socket, sys, time; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); "
        "time.sleep(600)' ";
    program("devsim",
            "case \" $* \" in *\" --udp \"*) echo '1 module(s) on port' >&2; exec sleep 600;; esac\n"
            "while [ \"$1\" != --socket ]; do shift; done\n" +
                bind + "\"$2\"\n");
    // The server ends (with success) a moment after its client has gone.
    program("tellmar",
            "R=$TANDRIX_RUNTIME_DIR\n"
            "python3 -c 'import socket, sys, time; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); "
            "time.sleep(600)' \"$R/Tellmar.sock\" &\n"
            "until [ -f \"$R/client.pid\" ] && ! kill -0 \"$(cat \"$R/client.pid\")\" 2>/dev/null; do "
            "sleep 0.1; done\n"
            "sleep 2; kill $!; exit 0\n");
    // The client prints a round, then, once told, the server's end.
    program("tellmar_read",
            "R=$TANDRIX_RUNTIME_DIR\n"
            "echo \"0|Modulmerker Long   |05 = 500\"; echo \"0|Modulmerker Long   |06 = 1\"\n"
            "until [ -f \"$R/end\" ]; do sleep 0.1; done\n"
            "echo $$ > \"$R/client.pid\"\n"
            "echo \"0|Modulmerker Long   |05 = 501\"\n"
            "echo 'tellmar_read: the server has ended' >&2; exit 3\n");
    // Both streams in one file, as in a terminal.
    const fs::path out = File("sawfirst.out"), err = out;
    ChildProcess run({kRun, stage.string()}, out, err);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("export ") != std::string::npos || !run.Running(); }, 60s))
        << ReadFile(err);
    std::ofstream(File("demo/run/end"));
    EXPECT_EQ(run.WaitExit(60s), 1) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find(
                  "run: the server tellmar was ended (from its tray menu, by a client or by a signal); the demo "
                  "stops"),
              std::string::npos)
        << ReadFile(err);
    const std::string shown = ReadFile(out);
    EXPECT_LT(shown.find("|05 = 501"), shown.find("tellmar_read: the server has ended")) << shown;
    EXPECT_EQ(DemoFilesInTmp(), std::vector<std::string>{});
}

// Whether process `pid` has ended (gone, or a zombie nobody has reaped yet).
bool Gone(pid_t pid) {
    std::string stat;
    try {
        stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
        return true;
    }
    const size_t close = stat.rfind(')');
    return stat.empty() || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
           stat[close + 2] == 'X';
}

// Runs a command line in the shell; its standard output.
std::string Shell(const std::string& line) {
    std::string out;
    if (FILE* p = popen(line.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The last `count` lines of `text`.
std::string LastLines(const std::string& text, size_t count) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string out;
    for (size_t k = lines.size() > count ? lines.size() - count : 0; k < lines.size(); ++k) out += lines[k] + "\n";
    return out;
}

// Process `pid` and its children as `ps` shows them: state, where each waits, command line.
std::string Described(pid_t pid) {
    const std::string n = std::to_string(pid);
    return n + " and its children:\n" + Shell("ps -o pid=,ppid=,stat=,wchan:16=,args= -p " + n + " --ppid " + n);
}

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The demo in a terminal (a tmux pane with an interactive shell, as a person
// starts it) whose terminal is closed, or whose script is killed: nothing of
// it is left running in the way, and the next demo starts and shows values.
// A process that is no program of the demo and has its lock file open (a
// pager reading it) is named and left.
TEST_F(UserSees, ADemoWhoseTerminalClosedOrWhoseScriptWasKilledLeavesNothingInTheWayOfTheNext) {
    if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "/usr/bin/tmux is missing";
    struct {
        const char* name;
        bool closeTerminal;  // else the script is killed, its processes left
        const char* says;    // what the next demo says on its standard error
        bool reader = false; // a process of another program has the lock file open
    } cases[] = {
        {"terminal closed", true, ""},
        {"script killed", false, "run: an earlier demo from "},
        {"script killed, a reader of the lock file beside", false, "are no programs of this demo", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tmux =
            "/usr/bin/tmux -S " + Quoted(File("tmux" + std::to_string(n)).string()) + " -f /dev/null ";
        const fs::path next = File("next" + std::to_string(n) + ".out"),
                       nextErr = File("next" + std::to_string(n) + ".err");
        ++n;
        Shell(tmux + "new-session -d -s demo -x 160 -y 50 'exec bash --norc --noprofile -i'");
        struct EndTmux {
            std::string tmux;
            ~EndTmux() { Shell(tmux + "kill-server 2>/dev/null"); }
        } endTmux{tmux};
        const std::string shellPid = Shell(tmux + "display-message -p -t demo '#{pane_pid}'");
        ASSERT_FALSE(shellPid.empty());
        const pid_t shell = pid_t(std::stoi(shellPid));
        // The script's steps go to a file of the test's (bash's trace on descriptor 7).
        const fs::path trace = File("trace" + std::to_string(n) + ".txt");
        Shell(
            tmux + "send-keys -t demo " +
            Quoted("BASH_XTRACEFD=7 bash -x " + Quoted(kRun) + " " + Quoted(kStage) + " 7>>" + Quoted(trace.string())) +
            " Enter");
        auto pane = [&] { return Shell(tmux + "capture-pane -p -t demo -S -100"); };
        ASSERT_TRUE(WaitFor([&] { return CountedValues(pane()) >= 1; }, 90s)) << pane();
        const pid_t script = ChildOf(shell, "bash", kRun);
        ASSERT_NE(script, 0) << pane();
        std::vector<pid_t> demo = {script};
        for (const auto& [program, arg] : {std::pair<std::string, std::string>{kBin + "tellmar", ""},
                                           {kBin + "devsim", "--socket"},
                                           {kBin + "devsim", "--udp"},
                                           {kBin + "tellmar_read", ""}})
            demo.push_back(ChildOf(script, program, arg));
        ASSERT_EQ(std::count(demo.begin(), demo.end(), 0), 0) << pane();

        if (c.closeTerminal) {
            Shell(tmux + "kill-pane -t demo");
            std::string left;
            for (pid_t p : demo)
                if (!WaitFor([&] { return Gone(p); }, 60s)) left += Described(p);
            EXPECT_EQ(left, "") << "the script's last steps:\n" << LastLines(ReadFile(trace), 60);
        } else {
            kill(script, SIGKILL);
            ASSERT_TRUE(WaitFor([&] { return Gone(script); }, 30s));
        }
        std::optional<ChildProcess> reader;
        if (c.reader) {
            const fs::path opened = File("reader-opened");
            reader.emplace(std::vector<std::string>{"/usr/bin/python3", "-c",
                                                    "import sys, time; f = open(sys.argv[1]); open(sys.argv[2], 'w'); "
                                                    "time.sleep(600)",
                                                    File("demo/demo.lock").string(), opened.string()},
                           "", "");
            ASSERT_TRUE(WaitFor([&] { return fs::exists(opened); }, 30s));
        }

        ChildProcess second({kRun, "--seconds", "2", kStage}, next, nextErr);
        EXPECT_EQ(second.WaitExit(120s), 0) << ReadFile(nextErr);
        EXPECT_GE(CountedValues(ReadFile(next)), 1u) << ReadFile(next);
        EXPECT_NE(ReadFile(nextErr).find(c.says), std::string::npos) << ReadFile(nextErr);
        if (reader) {
            EXPECT_TRUE(reader->Running()) << "the reader of the lock file was ended";
            EXPECT_NE(ReadFile(nextErr).find(std::to_string(reader->Pid()) + " (python3, user "), std::string::npos)
                << ReadFile(nextErr);
        }
        for (pid_t p : demo) EXPECT_TRUE(Gone(p)) << p;
        if (c.closeTerminal) {
            EXPECT_EQ(DemoFilesInTmp(), std::vector<std::string>{});
        }
    }
}

// A client of an earlier run's export line started a server in the demo's
// folder before the demo starts its own: the demo serves with that one, and
// neither pushes the other out.
TEST_F(UserSees, AServerAClientStartedInTheDemosFolderServesTheDemo) {
    {
        ChildProcess first({kRun, "--seconds", "1", kStage}, File("first.out"), File("first.err"));
        ASSERT_EQ(first.WaitExit(120s), 0) << ReadFile(File("first.err"));
    }
    const fs::path demo = File("demo");
    fs::remove(demo / "run" / "Tellmar.sock");
    setenv("TANDRIX_REGISTRY_DIR", (demo / "settings").c_str(), 1);
    setenv("TANDRIX_RUNTIME_DIR", (demo / "run").c_str(), 1);
    ChildProcess server({kBin + "tellmar"}, File("server.out"), File("server.err"));
    setenv("TANDRIX_REGISTRY_DIR", rt_.Dir().c_str(), 1);
    unsetenv("TANDRIX_RUNTIME_DIR");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(demo / "run" / "Tellmar.sock") || !server.Running(); }, 60s));
    ASSERT_TRUE(server.Running()) << ReadFile(File("server.err"));

    ChildProcess run({kRun, "--seconds", "2", kStage}, File("adopt.out"), File("adopt.err"));
    EXPECT_EQ(run.WaitExit(120s), 0) << ReadFile(File("adopt.err"));
    const std::string err = ReadFile(File("adopt.err"));
    EXPECT_NE(err.find("already serves this demo's folder (process " + std::to_string(server.Pid()) + ")"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("mehrfach"), std::string::npos) << err;
    const std::string out = ReadFile(File("adopt.out"));
    EXPECT_GE(CountedValues(out), 1u) << out;
    EXPECT_NE(out.find("\nexport TANDRIX_DEMO_DIR="), std::string::npos) << out;
    // That server went with its last client, the demo's.
    EXPECT_TRUE(server.WaitExit(60s).has_value());
}

TEST_F(UserSees, TheDriverLogsIntoTheStagedTreeOutOfTheBox) {
    // No "Path" in the settings: the staged tree serves, its log folder is there.
    const fs::path folder = kStage + "/CAN_QLX";
    ASSERT_TRUE(fs::is_directory(folder));
    setenv("TANDRIX_RUNTIME_DIR", rt_.Dir().c_str(), 1);
    const fs::path bus = rt_.Dir() / "devsim.sock";
    WriteSettings(bus);

    // A simulator killed: its socket stays behind, nobody reads it.
    {
        ChildProcess sim({kBin + "devsim", "--socket", bus.string()}, fs::path(), File("devsim.err"));
        ASSERT_TRUE(WaitFor([&] { return fs::exists(bus) || !sim.Running(); }, 10s));
        kill(sim.Pid(), SIGKILL);
        ASSERT_TRUE(WaitFor([&] { return sim.Exited(); }));
    }
    ChildProcess server({kBin + "tellmar"}, fs::path(), File("tellmar.err"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(rt_.Socket()) || !server.Running(); }, 20s));
    ChildProcess client({kBin + "tellmar_read", "CAN_VQB3", "CAN_0", "1000KBAUD,0,PCI,0|1,11BIT,200,240,64", "wrex_QZ1",
                         "M3", "", "direct:0:0x050003", "-n", "1", "-t", "100"},
                        File("client.out"), File("client.err"));
    EXPECT_TRUE(client.WaitExit(60s).has_value());
    // The example names the failing call with its code and text.
    EXPECT_NE(ReadFile(File("client.err"))
                  .find("Tellmar_SetDriverParameter(CAN_VQB3, CAN_0, \"1000KBAUD,0,PCI,0|1,11BIT,200,240,64\") failed: "
                        "error 10 (Fehler: Fehler bei der Initialisierung eines Slots)"),
              std::string::npos)
        << ReadFile(File("client.err"));
    // No value came: the client says so at the end, with the device's state, and fails.
    EXPECT_NE(ReadFile(File("client.out")).find("(waiting for the first value)"), std::string::npos)
        << ReadFile(File("client.out"));
    EXPECT_NE(ReadFile(File("client.err")).find("no value came; device M3 state 3"), std::string::npos)
        << ReadFile(File("client.err"));
    EXPECT_EQ(client.WaitExit(0s), 1);

    // The month's file holds the line in the driver log's format: "d:mm:yyyy hh:mm:ss : text".
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%04d_%02d.Log", local.tm_year + 1900, local.tm_mon + 1);
    const std::string log = ReadFile(folder / name);
    const std::string text = " : CAN_VQB3[0]::virtual bus '" + bus.string() + "' not reachable";
    const size_t at = log.find(text);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    const std::string stamp = log.substr(start, at - start);
    ASSERT_EQ(stamp.size(), 19u) << stamp;
    const std::string separators = {stamp[2], stamp[5], stamp[10], stamp[13], stamp[16]};
    EXPECT_EQ(separators, ":: ::") << stamp;
    EXPECT_EQ(stamp.substr(6, 4), std::to_string(local.tm_year + 1900)) << stamp;
}

// The demo's export line comes behind its first value, not behind its first
// round: with the module's simulator held until the client has printed a round
// without a value, the export line still follows a value line.
TEST_F(UserSees, TheDemosExportLineFollowsItsFirstValue) {
    const fs::path out = File("held.out"), err = File("held.err");
    const fs::path bus = File("demo") / "run" / "devsim.sock";
    ChildProcess run({kRun, kStage}, out, err);
    // Held once its bus is there: the server, and with it the client, starts only after that.
    pid_t sim = 0;
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         !sim && run.Running() && std::chrono::steady_clock::now() < end;) {
        if (fs::is_socket(bus)) sim = ChildOf(run.Pid(), kBin + "devsim", "--socket");
        if (!sim) std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(sim, 0) << ReadFile(err);
    ASSERT_EQ(kill(sim, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{sim};
    // The demo's lines: its title, then the client's, two a round.
    auto lines = [&] {
        std::vector<std::string> all;
        std::istringstream in(ReadFile(out));
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    };
    auto isValue = [](const std::string& line) {
        const size_t at = line.find(" = ");
        return at != std::string::npos && at + 3 < line.size() &&
               (std::isdigit(static_cast<unsigned char>(line[at + 3])) || line[at + 3] == '-');
    };
    auto isExport = [](const std::string& line) { return line.rfind("export TANDRIX_DEMO_DIR=", 0) == 0; };
    ASSERT_TRUE(WaitFor([&] { return lines().size() >= 1 + 2 || !run.Running(); }, 60s)) << ReadFile(err);
    ASSERT_TRUE(run.Running()) << ReadFile(err);
    for (const std::string& line : lines()) {
        EXPECT_FALSE(isValue(line)) << "a value came before the simulator was held: " << line;
        EXPECT_FALSE(isExport(line)) << "the export line came before any value";
    }
    kill(sim, SIGCONT);
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto all = lines();
            return std::any_of(all.begin(), all.end(), isExport) || !run.Running();
        },
        60s))
        << ReadFile(out) << ReadFile(err);
    const auto all = lines();
    const auto exported = std::find_if(all.begin(), all.end(), isExport);
    ASSERT_NE(exported, all.end()) << ReadFile(out) << ReadFile(err);
    EXPECT_TRUE(std::any_of(all.begin(), exported, isValue)) << ReadFile(out);
    kill(run.Pid(), SIGINT);
    EXPECT_TRUE(run.WaitExit(60s).has_value());
}

} // namespace
