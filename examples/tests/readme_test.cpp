// The README's examples for a second terminal, taken from README.md itself and
// run as written against a running demo (scripts/run with the staged tree,
// linked into an install tree of the test's own that keeps its logs):
// each through bash, after the line the demo prints for a second terminal,
// from a folder outside the checkout. An example followed by "  # TEXT" must
// print TEXT (its output lines joined by ", "; "…" for any lines) at its first
// run, as a person pasting it sees it (a variable write that answers 0 is run
// again, as the README says to on a busy machine, and the test prints that it
// did). The examples that open windows refuse in one line without a display.
// The checkout's files stay as they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "case_lines.h"
#include "display_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::ReadFile;
using tellmar::testing::WaitFor;

const fs::path kSource = TANDRIX_SOURCE_DIR;
const std::string kStage = TANDRIX_TEST_STAGE_DIR;

struct Example {
    std::string command;
    std::string expected; // empty: only the exit code counts
};

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The indented code lines of the README's section `heading`, with their
// continuation lines joined; comment lines left out.
std::vector<Example> ExamplesOf(const std::string& readme, const std::string& heading) {
    std::vector<Example> out;
    std::istringstream in(readme);
    std::string line, pending;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## " + heading;
            continue;
        }
        if (!inside || line.rfind("    ", 0) != 0) continue;
        std::string code = line.substr(4);
        if (!code.empty() && code.back() == '\\') {
            pending += code.substr(0, code.size() - 1);
            continue;
        }
        code = pending + code;
        pending.clear();
        if (Trim(code).empty() || Trim(code)[0] == '#') continue;
        Example e;
        const size_t mark = code.find("  # ");
        e.command = Trim(code.substr(0, mark));
        if (mark != std::string::npos) e.expected = Trim(code.substr(mark + 4));
        out.push_back(e);
    }
    return out;
}

// The output's lines, each trimmed, joined by ", ".
std::string Joined(const std::string& output) {
    std::string out, line;
    std::istringstream in(output);
    while (std::getline(in, line)) out += (out.empty() ? "" : ", ") + Trim(line);
    return out;
}

// `expected` with "…" for any text: its pieces in order, the first at the
// start, the last at the end.
bool Matches(const std::string& output, const std::string& expected) {
    const std::string joined = Joined(output), gap = "…";
    std::vector<std::string> pieces;
    for (size_t at = 0;;) {
        const size_t next = expected.find(gap, at);
        pieces.push_back(Trim(expected.substr(at, next == std::string::npos ? std::string::npos : next - at)));
        if (next == std::string::npos) break;
        at = next + gap.size();
    }
    if (pieces.size() == 1) return joined == pieces[0];
    if (joined.rfind(pieces.front(), 0) != 0) return false;
    size_t at = pieces.front().size();
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        at = joined.find(pieces[i], at);
        if (at == std::string::npos) return false;
        at += pieces[i].size();
    }
    const std::string& last = pieces.back();
    return joined.size() >= at + last.size() && joined.compare(joined.size() - last.size(), last.size(), last) == 0;
}

// A write of a program variable through the direct link, e.g.
// `tellmar_direct -c "M3=5"`.
bool IsVariableWrite(const std::string& command) {
    static const std::regex write(R"(^tellmar_direct -c "[A-Za-z]+[0-9]+(\.[0-9]+)?=)");
    return std::regex_search(command, write);
}

// Names, sizes and contents of the files below `dir`.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
    return files;
}

// The demo's line for a second terminal, which it prints once its first
// value has come; empty when it ended without one.
std::string ExportLineOf(ChildProcess& run, const fs::path& dir) {
    std::string exportLine;
    WaitFor(
        [&] {
            std::istringstream out(ReadFile(dir / "run.out"));
            for (std::string line; std::getline(out, line);)
                if (line.rfind("export ", 0) == 0) exportLine = line;
            return !exportLine.empty() || !run.Running();
        },
        60s);
    return exportLine;
}

// Waits until the demo prints its first value (its simulator and server are
// up); false when it ended first.
bool DemoShowsValues(ChildProcess& run, const fs::path& dir) {
    return WaitFor([&] { return ReadFile(dir / "run.out").find("|05 = ") != std::string::npos || !run.Running(); },
                   120s) &&
           run.Running();
}

// The demo's install tree: one of the test's own in `dir` (its drivers' logs
// the test's alone); the stage when it cannot be made.
std::string DemoTree(const fs::path& dir) {
    const fs::path root = tellmar::testing::OwnInstallTree(dir, kStage);
    return root.empty() ? kStage : root.string();
}

// What says why an example failed: the drivers' logs of the test's own tree
// and the demo's output, its server's standard error among it.
std::string WhyLines(const fs::path& root, const fs::path& dir) {
    std::string out = "\n" + tellmar::testing::DriverLogs(root);
    for (const char* file : {"run.out", "run.err"})
        if (fs::exists(dir / file)) out += "\n--- the demo's " + std::string(file) + ":\n" + ReadFile(dir / file);
    return out;
}

// The lines of section [name] of a profile file.
std::string SectionOf(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    std::string out;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') inside = line == "[" + name + "]";
        else if (inside && !line.empty()) out += line + "\n";
    }
    return out;
}

TEST(Readme, EverySecondTerminalExampleWorksAsWrittenAgainstTheDemo) {
    const std::string readme = ReadFile(kSource / "README.md");
    const std::vector<Example> examples = ExamplesOf(readme, "Second terminal");
    ASSERT_GE(examples.size(), 5u) << "the README lost its section \"Second terminal\"";
    EXPECT_NE(
        readme.find("the write then prints `result: 0` (the module may\nstill take the value); run the line again."),
        std::string::npos)
        << "the README no longer says what a write on a busy machine may print";
    const auto fixtures = Snapshot(kSource / "tests/fixtures");

    tellmar::testing::RuntimeFolder rt;
    const fs::path demo = rt.Dir() / "demo";
    const std::string root = DemoTree(rt.Dir());
    setenv("TANDRIX_DEMO_DIR", demo.c_str(), 1);
    // Its standard output and error in one, as on a terminal.
    ChildProcess run({"/bin/bash", "-c", "exec \"$0\" \"$1\" 2>&1", (kSource / "scripts/run").string(), root},
                     rt.Dir() / "run.out", rt.Dir() / "run.err");
    unsetenv("TANDRIX_DEMO_DIR");
    const std::string exportLine = ExportLineOf(run, rt.Dir());
    ASSERT_FALSE(exportLine.empty()) << ReadFile(rt.Dir() / "run.out") << ReadFile(rt.Dir() / "run.err");
    // A person pastes it and the first example the moment it appears: the
    // demo's server serves by then, and neither pushes the other out.

    // A fresh shell of its own for every example, as a person pastes them.
    const fs::path elsewhere = rt.Dir() / "elsewhere";
    fs::create_directories(elsewhere);
    int n = 0;
    for (const Example& e : examples) {
        SCOPED_TRACE(e.command);
        tellmar::testing::CaseStep(e.command);
        std::string output, errors;
        std::optional<int> code;
        auto once = [&] {
            const fs::path out = rt.Dir() / ("ex" + std::to_string(n) + ".out");
            const fs::path err = rt.Dir() / ("ex" + std::to_string(n) + ".err");
            ++n;
            const std::string script = "cd '" + elsewhere.string() + "' && " + exportLine + "\n" + e.command + "\n";
            ChildProcess shell({"/bin/bash", "-c", script}, out, err);
            code = shell.WaitExit(180s);
            output = ReadFile(out);
            errors = ReadFile(err);
            return code == 0 && (e.expected.empty() || Matches(output, e.expected));
        };
        // As printed: at its first run, as a person pasting it sees it. A
        // write the simulated module confirmed too late (a busy machine)
        // prints "result: 0", and the README says to run it again: so does
        // the person, and so does the test.
        bool first = once();
        for (int again = 0;
             !first && again < 2 && code == 0 && IsVariableWrite(e.command) && Joined(output) == "result: 0"; ++again) {
            std::printf("readme: \"result: 0\", run again (%d of 2): %s\n", again + 1, e.command.c_str());
            std::fflush(stdout);
            first = once();
        }
        EXPECT_TRUE(first) << "at the first run: exit " << (code ? std::to_string(*code) : "none")
                           << "\noutput: " << output << "\nerrors: " << errors << "\nexpected: " << e.expected
                           << WhyLines(root, rt.Dir());
        const bool ok = first || WaitFor(once, 60s);
        EXPECT_TRUE(ok) << "exit " << (code ? std::to_string(*code) : "none") << "\noutput: " << output
                        << "\nerrors: " << errors << "\nexpected: " << e.expected << WhyLines(root, rt.Dir());
        EXPECT_TRUE(run.Running()) << ReadFile(rt.Dir() / "run.out");
    }
    EXPECT_TRUE(DemoShowsValues(run, rt.Dir())) << ReadFile(rt.Dir() / "run.out");
    EXPECT_EQ(ReadFile(rt.Dir() / "run.out").find("mehrfach"), std::string::npos) << ReadFile(rt.Dir() / "run.out");

    // Without a display: one line, the failure code, never an abort. (The leak
    // checker's tracer cannot follow a plug-in's dynamic TLS block.)
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":intercept_tls_get_addr=0").c_str(), 1);
    const std::vector<Example> windows = ExamplesOf(ReadFile(kSource / "README.md"), "With a display");
    EXPECT_GE(windows.size(), 2u) << "the README lost its section \"With a display\"";
    for (const Example& e : windows) {
        SCOPED_TRACE(e.command);
        const fs::path err = rt.Dir() / ("window" + std::to_string(n++) + ".err");
        const std::string script = "cd '" + elsewhere.string() + "' && " + exportLine +
                                   "\nunset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM\n" + e.command + "\n";
        ChildProcess shell({"/bin/bash", "-c", script}, fs::path(), err);
        EXPECT_EQ(shell.WaitExit(60s), 1);
        const std::string lines = ReadFile(err);
        EXPECT_NE(lines.find("no display to open a window on (DISPLAY is not set)\n"), std::string::npos) << lines;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    }

    kill(run.Pid(), SIGINT);
    EXPECT_TRUE(run.WaitExit(60s).has_value());
    EXPECT_EQ(Snapshot(kSource / "tests/fixtures"), fixtures) << "an example changed the checkout's files";
}

#ifdef SELECT_ROBOT_PLUGINS
// Every window the README opens, on a display of the test's own under the
// window manager the tests use (matchbox), against the demo and its data,
// worked by the test's Qt input-device plug-in: every page of each sheet, the
// source files of the special telegrams, the terminal's rack read through the
// hardware window's menu, the download program's main window with its
// history; no message box on the way, and what a window prints as the README
// says.
TEST(Readme, EveryWindowWorksOnTheDemosDataWithoutABox) {
    tellmar::testing::RuntimeFolder rt;
    tellmar::testing::VirtualDisplay display(rt.Dir());
    if (display.Name().empty()) GTEST_SKIP() << "no Xvfb to show the windows on";
    std::string missing;
    const auto manager = tellmar::testing::StartWindowManager(display.Name(), rt.Dir(), &missing);
    if (!manager) GTEST_SKIP() << missing;
    const std::string root = DemoTree(rt.Dir());
    setenv("TANDRIX_DEMO_DIR", (rt.Dir() / "demo").c_str(), 1);
    ChildProcess run({kSource / "scripts/run", root}, rt.Dir() / "run.out", rt.Dir() / "run.err");
    unsetenv("TANDRIX_DEMO_DIR");
    const std::string exportLine = ExportLineOf(run, rt.Dir());
    ASSERT_FALSE(exportLine.empty()) << ReadFile(rt.Dir() / "run.err");
    ASSERT_TRUE(DemoShowsValues(run, rt.Dir())) << ReadFile(rt.Dir() / "run.out") << ReadFile(rt.Dir() / "run.err");
    const fs::path elsewhere = rt.Dir() / "elsewhere";
    fs::create_directories(elsewhere);
    int n = 0;
    // The robot's log and the program's errors; its output in `output`.
    auto shell = [&](const std::string& command, const std::string& script, std::string& output) {
        const fs::path dir = rt.Dir() / ("window" + std::to_string(n++));
        fs::create_directories(dir);
        std::ofstream(dir / "script", std::ios::binary) << script;
        std::optional<int> code;
        {
            tellmar::testing::RobotOnDisplay robot(display.Name(), SELECT_ROBOT_PLUGINS, dir / "script");
            ChildProcess p({"/bin/bash", "-c", "cd '" + elsewhere.string() + "' && " + exportLine + "\n" + command},
                           dir / "out", dir / "err");
            code = p.WaitExit(300s);
        }
        EXPECT_TRUE(code.has_value()) << command;
        output = ReadFile(dir / "out");
        return ReadFile(dir / "script.log") + ReadFile(dir / "err");
    };

    // How each window of the README is worked, by its program and verb.
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {"tellmar_select driver", "pages\n"},
        {"tellmar_select pick", "accept\npages\nlist\n"},
        {"wrex_dialogs multiselect", "pages\n"},
        // "Konfiguration" -> "Einlesen"; the reading's window ends by itself.
        {"wrex_dialogs hardware", "menu\t1045\tEinlesen\nleave\n"},
        {"wrex_dialogs device", "accept\n"},
    };
    struct Window {
        std::string command, script, expected;
    };
    std::vector<Window> windows;
    for (const Example& e : ExamplesOf(ReadFile(kSource / "README.md"), "With a display")) {
        std::string script;
        for (const auto& [prefix, s] : scripts)
            if (e.command.rfind(prefix, 0) == 0) script = s;
        EXPECT_FALSE(script.empty()) << "no script for the README's window " << e.command;
        if (!script.empty()) windows.push_back({e.command, script, e.expected});
    }
    const std::string slot =
        "DRIVER=CAN_VQB3 SLOT=CAN_0 PARASTRING=\"1000KBAUD,0,PCI,0|1,11BIT,200,240,64\" "
        "DEVICE=CAN_KRAX NODE=M4";
    // The README's other windows: the download program's with its history (after
    // the README's download), the terminal project's configuration and the CPU
    // module project's source files.
    windows.push_back({"DISPLAY= download " + slot +
                           " HEXFILE=\"$TANDRIX_DEMO_DIR/userware.hex\" USERNAME=demo DOWNLOAD " + "&& download " +
                           slot,
                       "click\t1016\nlist\n", ""});
    // The configuration reads the simulated terminal's rack to its end into device.cfg.
    windows.push_back(
        {"wrex_dialogs config --project \"$TANDRIX_DEMO_DIR/Projekte/Terminal\" --node N3", "leave\n", ""});
    // The check list prints the files ticked on OK: the device's own sources.
    windows.push_back({"wrex_dialogs checklist \"$TANDRIX_DEMO_DIR/Projekte/Demo/DEV02/can_krax.map\"", "choose\n",
                       "…/DEV02/MAIN.C, …/DEV02/MOTOR.H"});

    const fs::path terminalCfg = rt.Dir() / "demo/Projekte/Terminal/device.cfg";
    auto cutRackToTheCpu = [&] {
        // What the rack lists then comes from the terminal: the project's list cut to the CPU first.
        std::string cfg = ReadFile(terminalCfg);
        const size_t from = cfg.find("[Modules]\r\n"), to = cfg.find('[', from + 1);
        ASSERT_NE(from, std::string::npos) << cfg;
        cfg.replace(from, to - from, "[Modules]\r\n0=CPU\r\n");
        std::ofstream(terminalCfg, std::ios::binary | std::ios::trunc) << cfg;
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.command);
        // Every window needs the demo: when it has ended, the rest would only wait.
        ASSERT_TRUE(run.Running()) << ReadFile(rt.Dir() / "run.out") << ReadFile(rt.Dir() / "run.err");
        ASSERT_TRUE(manager->Running()) << manager->Err();
        const bool reads =
            w.script.find("Einlesen") != std::string::npos || w.command.rfind("wrex_dialogs config", 0) == 0;
        if (reads) cutRackToTheCpu();
        std::string output;
        const std::string log = shell(w.command, w.script, output);
        EXPECT_EQ(log.find("box "), std::string::npos) << log;
        EXPECT_EQ(log.find("unexpected "), std::string::npos) << log;
        EXPECT_EQ(log.find("disabled "), std::string::npos) << log;
        EXPECT_EQ(log.find("rows 0"), std::string::npos) << log; // a list with something in it
        EXPECT_EQ(log.find("no display"), std::string::npos) << log;
        if (w.script.find("pages") != std::string::npos) {
            EXPECT_NE(log.find("page "), std::string::npos) << log;
        }
        if (w.script.find("list") != std::string::npos || w.script.find("choose") != std::string::npos) {
            EXPECT_NE(log.find("rows "), std::string::npos) << log;
        }
        if (w.script.find("menu") != std::string::npos) {
            EXPECT_NE(log.find("chose Einlesen\nleave Konfiguration einlesen\n"), std::string::npos) << log;
        }
        if (!w.expected.empty()) {
            EXPECT_TRUE(Matches(output, w.expected)) << output << "\nexpected: " << w.expected << "\n" << log;
        }
        // A reading brings back the rack the terminal carries, the one its project describes.
        if (reads) {
            EXPECT_EQ(SectionOf(ReadFile(terminalCfg), "Modules"), "0=CPU\n1=DI8\n2=DO8\n3=DIO4\n4=AI4\n");
        }
    }
    kill(run.Pid(), SIGINT);
    EXPECT_TRUE(run.WaitExit(60s).has_value());
}

#ifdef TRAY_HOST
// The demo started on a desktop (a display with a system tray): its server
// shows its tray icon there, and the README's download and verify run to
// their end; the one window of the server's on the way is the file dialog the
// README names for the verify, answered as it says.
TEST(Readme, OnADesktopTheDemosServerShowsItsTrayIconAndTheVerifyAsksWhatTheReadmeSays) {
    tellmar::testing::RuntimeFolder rt;
    tellmar::testing::VirtualDisplay display(rt.Dir());
    if (display.Name().empty()) GTEST_SKIP() << "no Xvfb to show the windows on";
    tellmar::testing::SystemTray tray(TRAY_HOST, display.Name(), rt.Dir());
    ASSERT_TRUE(tray.Ready()) << tray.Err();
    const fs::path robotScript = rt.Dir() / "server-robot";
    std::ofstream(robotScript) << "cancel\n";
    const std::string readme = ReadFile(kSource / "README.md");
    const std::string dialog = "Bitte eine Datei auswählen !";
    EXPECT_NE(readme.find("\"Bitte eine Datei\nauswählen !\" on its display. \"Abbrechen\" keeps nothing"),
              std::string::npos)
        << "the README no longer says what the verify's dialog is and what to answer";
    const std::string root = DemoTree(rt.Dir());
    setenv("TANDRIX_DEMO_DIR", (rt.Dir() / "demo").c_str(), 1);
    std::unique_ptr<ChildProcess> run;
    {
        tellmar::testing::RobotOnDisplay robot(display.Name(), SELECT_ROBOT_PLUGINS, robotScript);
        run = std::make_unique<ChildProcess>(std::vector<std::string>{(kSource / "scripts/run").string(), root},
                                             rt.Dir() / "run.out", rt.Dir() / "run.err");
    }
    unsetenv("TANDRIX_DEMO_DIR");
    const std::string exportLine = ExportLineOf(*run, rt.Dir());
    ASSERT_FALSE(exportLine.empty()) << ReadFile(rt.Dir() / "run.err");
    ASSERT_TRUE(DemoShowsValues(*run, rt.Dir())) << ReadFile(rt.Dir() / "run.out") << ReadFile(rt.Dir() / "run.err");
    EXPECT_TRUE(WaitFor([&] { return tray.Docked().find("docked ") != std::string::npos; }, 60s))
        << "the server's tray icon did not come: " << ReadFile(rt.Dir() / "run.err");

    int n = 0;
    for (const Example& e : ExamplesOf(ReadFile(kSource / "README.md"), "Second terminal")) {
        if (e.command.rfind("tellmar_download ", 0) != 0) continue;
        SCOPED_TRACE(e.command);
        const fs::path out = rt.Dir() / ("download" + std::to_string(n) + ".out");
        const fs::path err = rt.Dir() / ("download" + std::to_string(n++) + ".err");
        tellmar::testing::CaseStep(e.command);
        ChildProcess shell({"/bin/bash", "-c", exportLine + "\n" + e.command + "\n"}, out, err);
        EXPECT_EQ(shell.WaitExit(300s), std::optional<int>(0)) << ReadFile(err) << WhyLines(root, rt.Dir());
        EXPECT_TRUE(Matches(ReadFile(out), e.expected)) << ReadFile(out) << ReadFile(err) << WhyLines(root, rt.Dir());
    }
    EXPECT_EQ(n, 2) << "the README's download and verify";
    const std::string log = ReadFile(robotScript.string() + ".log");
    EXPECT_NE(log.find(dialog), std::string::npos) << log;
    EXPECT_EQ(log.find("unexpected "), std::string::npos) << log;
    EXPECT_EQ(log.find("box "), std::string::npos) << log;
    EXPECT_TRUE(run->Running()) << ReadFile(rt.Dir() / "run.err");
    kill(run->Pid(), SIGINT);
    EXPECT_TRUE(run->WaitExit(60s).has_value());
}

// "Ende" in the demo's tray menu, its box about the client still logged in
// answered only after the demo's client has gone on reading for a while: the
// demo ends with its own line about the server's end.
TEST(Readme, TheDemoSaysItsServerWasEndedWhenEndeIsAnsweredLate) {
    tellmar::testing::RuntimeFolder rt;
    tellmar::testing::VirtualDisplay display(rt.Dir());
    if (display.Name().empty()) GTEST_SKIP() << "no Xvfb to show the windows on";
    tellmar::testing::SystemTray tray(TRAY_HOST, display.Name(), rt.Dir());
    ASSERT_TRUE(tray.Ready()) << tray.Err();
    const fs::path script = rt.Dir() / "server-robot", go = rt.Dir() / "go", answer = rt.Dir() / "answer";
    std::ofstream(script) << "wait\t" << go.string() << "\nend\tTellmar\nwait\t" << answer.string() << "\n";
    const std::string root = DemoTree(rt.Dir());
    setenv("TANDRIX_DEMO_DIR", (rt.Dir() / "demo").c_str(), 1);
    std::unique_ptr<ChildProcess> run;
    {
        tellmar::testing::RobotOnDisplay robot(display.Name(), SELECT_ROBOT_PLUGINS, script);
        run = std::make_unique<ChildProcess>(std::vector<std::string>{(kSource / "scripts/run").string(), root},
                                             rt.Dir() / "run.out", rt.Dir() / "run.err");
    }
    unsetenv("TANDRIX_DEMO_DIR");
    ASSERT_TRUE(DemoShowsValues(*run, rt.Dir())) << ReadFile(rt.Dir() / "run.err");
    std::ofstream(go).close();
    const std::string log = script.string() + ".log";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("\nend Tellmar\n") != std::string::npos; }, 60s))
        << ReadFile(log) << ReadFile(rt.Dir() / "run.err");
    // The box waits for the robot: the client reads ten rounds more meanwhile.
    const auto rounds = [&] {
        const std::string out = ReadFile(rt.Dir() / "run.out");
        size_t n = 0;
        for (size_t at = out.find("|06 = "); at != std::string::npos; at = out.find("|06 = ", at + 1)) ++n;
        return n;
    };
    const size_t before = rounds();
    EXPECT_TRUE(WaitFor([&] { return rounds() >= before + 10 || !run->Running(); }, 120s));
    EXPECT_TRUE(run->Running()) << ReadFile(rt.Dir() / "run.err");
    std::ofstream(answer).close();
    EXPECT_EQ(run->WaitExit(60s), std::optional<int>(1));
    EXPECT_NE(
        ReadFile(rt.Dir() / "run.err")
            .find("run: the server tellmar was ended (from its tray menu, by a client or by a signal); the demo stops"),
        std::string::npos)
        << ReadFile(rt.Dir() / "run.err") << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("\nbox Tellmar wird beendet."), std::string::npos) << ReadFile(log);
}
#endif
#endif

} // namespace
