// The program `download` as a real process: its command line without a
// server, and the terminal front-end against the real server with the DLTEST
// driver and the DLTESTDEV device library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <driverx/files/hex_record.h>
#include <platform/clock.h>
#include <platform/msgbox.h>
#include <platform/settings.h>

#include "download/client.h"
#include "download/hexfile.h"
#include "download/machines.h"
#include "download/password.h"
#include "download/texts.h"
#include "display_support.h"
#include "test_support.h"
#include "test_util.h"
#include "with_server.h"

// Starts the staged program as a child process and judges it by its exit code, its two output
// streams, the stored settings and the driver's log. One fixture gives the program an install tree
// without a server, the other a real server whose driver follows a script that a test writes
// before the run. Each Run replaces the captured output, so assertions read the latest run. Two of
// the server tests start no program: they drive the polling machine and the transfer job in this
// process, tick by tick, on a clock of their own. Environment changes reach a child only if they
// are made before it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tellmar::testing::ChildProcess;
using tellmar::testing::ReadFile;
using tellmar::testing::RuntimeFolder;
using tellmar::testing::WaitFor;

// The path is joined at compile time, so TANDRIX_TEST_STAGE_DIR must be a string literal.
const std::string kProgram = TANDRIX_TEST_STAGE_DIR "/Bin/download";
constexpr const char* kConnection = "Software\\tandrix\\Download\\Last Connection";

// The child writes the store from another process, so this process drops its instance first;
// otherwise it could answer from values loaded before the run. A missing value becomes "(none)",
// which equals no expected text and so shows up as a plain mismatch.
std::string Setting(const char* name) {
    tdx::SettingsStore::ResetInstance();
    auto v = tdx::SettingsStore::Instance().Read(tdx::Hive::CurrentUser, kConnection, name);
    return v ? v->Text() : "(none)";
}

// The command line without a server: the install tree has no server program,
// so a valid line ends at the login with code 1.
class CommandLine : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no program starts on settings that
    // are not the test's own.
    void SetUp() override { ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), empty_.Path().string())); }
    void TearDown() override { tellmar::testing::DropTestSettings(); }

    // Takes the arguments by value, since the program path is put in front as argv[0]. The result
    // stays an optional: callers compare it with std::optional<int>(code), so a run that yields no
    // exit code within 30 s fails like a wrong code.
    std::optional<int> Run(std::vector<std::string> args) {
        args.insert(args.begin(), kProgram);
        // Output of an earlier run must not pass for this one's. Removing a file that is not there
        // is no error, so the first run needs no special case.
        fs::remove(rt_.Dir() / "out");
        fs::remove(rt_.Dir() / "err");
        ChildProcess p(args, rt_.Dir() / "out", rt_.Dir() / "err");
        auto rc = p.WaitExit(30s);
        out_ = p.Out();
        err_ = p.Err();
        return rc;
    }

    RuntimeFolder rt_;
    dltest::TempDir empty_;
    std::string out_, err_;
};

// Even a refused line stores its connection: DRIVER=can_vqb3 alone ends with code 2, yet CAN_VQB3
// and the defaults for the rest are expected in the settings.
TEST_F(CommandLine, ExitCodesHelpAndTheStoredConnection) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* driver;
        const char* slot;
        const char* parameter;
        const char* node;
    };
    // The fifth line shows the parsing rules together: names match in any case and may follow "-"
    // or "/", driver and slot are stored in upper case, the parameter string keeps its case, and a
    // bare NODE yields the text NODE. In the sixth, SLOTX still sets the slot, and the device
    // turns the default node from M0 to N0. DOWNLOAD alone gives 2, but with a firmware file named
    // it is a valid line and gets as far as code 1.
    const Case cases[] = {
        {{"DRIVER=can_vqb3"}, 2, "CAN_VQB3", "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0", "M0"},
        {{"DRIVER"}, 2, "RS232", "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0", "M0"},
        {{"DOWNLOAD"}, 2, "RS232", "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0", "M0"},
        {{"USERNAME=twenty_characters_xy"}, 1, "RS232", "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0", "M0"},
        {{"driver=can_vqb3", "-slot=can_0", "/PARASTRING=1000KBaud,x", "NODE"},
         1,
         "CAN_VQB3",
         "CAN_0",
         "1000KBaud,x",
         "NODE"},
        {{"SLOTX=COM_2", "DEVICE=WREX_QZ1"}, 1, "RS232", "COM_2", "38400Baud,8Bits,1Bits,keine,0|0|M0", "N0"},
        {{"DOWNLOAD", "FWFILE=/nonexistent.hex"}, 1, "RS232", "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0", "M0"},
    };
    for (const Case& c : cases) {
        // Every case starts without a stored connection, so a default such as COM_1 is the
        // program's own and not the value of the case before.
        tdx::SettingsStore::ResetInstance();
        tdx::SettingsStore::Instance().DeleteKey(tdx::Hive::CurrentUser, kConnection);
        EXPECT_EQ(Run(c.args), std::optional<int>(c.code)) << c.args[0] << "\n" << err_;
        // An invalid line: the help on standard error, nothing on standard output.
        const bool help = err_.find("download [Parameter]") != std::string::npos;
        // Checked in both directions: code 2 must bring the help, and code 1 must not.
        EXPECT_EQ(help, c.code == 2) << c.args[0] << err_;
        if (c.code == 2) {
            EXPECT_EQ(out_, "") << c.args[0];
        }
        EXPECT_EQ(Setting("Driver"), c.driver) << c.args[0];
        EXPECT_EQ(Setting("Slot"), c.slot) << c.args[0];
        EXPECT_EQ(Setting("Parameter"), c.parameter) << c.args[0];
        EXPECT_EQ(Setting("Node"), c.node) << c.args[0];
    }
}

// The display goes between the program's own check and Qt's connection: the
// program runs on the terminal, as without a display, and never aborts.
TEST_F(CommandLine, ADisplayThatGoesAfterTheCheckLeavesTheProgramOnTheTerminal) {
    tellmar::testing::VanishingDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "no X socket of the test's own";
    // Copied into a string because the pointer from getenv need not survive the unsetenv below.
    // Unset and empty both become "", and then nothing is put back.
    const std::string platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    // Either variable could lead Qt past DISPLAY to another platform, and the vanishing X display
    // would not be tried.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", display.Name().c_str(), 1);
    const std::optional<int> rc = Run({"DRIVER"});
    unsetenv("DISPLAY");
    if (!platform.empty()) setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    EXPECT_EQ(rc, std::optional<int>(2)) << err_;
    EXPECT_NE(err_.find("download [Parameter]"), std::string::npos) << err_; // the help on the terminal
    // A single connection would mean that the display was gone before the check or that Qt did not
    // try it; the gap between the two would then be untested.
    EXPECT_GE(display.Connections(), 2);                                     // the check's, then Qt's
}

TEST_F(CommandLine, HelpOptionAndUnknownOptions) {
    // Usage without the sentence about an invalid line.
    EXPECT_EQ(Run({"--help"}), std::optional<int>(0));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // nothing may come before the usage line.
    EXPECT_EQ(out_.rfind("usage: download [Parameter]", 0), 0u) << out_;
    EXPECT_NE(out_.find("DRIVER="), std::string::npos);
    // What the README tells of the firmware password.
    EXPECT_NE(out_.find("PASSWORD=-"), std::string::npos) << out_;
    EXPECT_NE(out_.find("download --password-hash"), std::string::npos) << out_;
    EXPECT_EQ(out_.find("ungültig"), std::string::npos) << out_;
    EXPECT_NE(out_.find("\nBeispiel:\n"), std::string::npos) << out_; // German to its end
    EXPECT_EQ(out_.find("Example"), std::string::npos) << out_;
    EXPECT_EQ(err_, "");
    EXPECT_EQ(Run({"--verbose"}), std::optional<int>(2));
    EXPECT_EQ(out_, "");
    EXPECT_NE(err_.find("DRIVER="), std::string::npos);
    // English when the language code says so.
    ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Download",
                                                     tdx::RegValue::String("sLanguage", "en")));
    // The language code is read by the new process, so it has to be in the store before this run.
    EXPECT_EQ(Run({"BOGUS"}), std::optional<int>(2));
    EXPECT_NE(err_.find("At least one of the command line parameters is invalid!"), std::string::npos);
}

// Both lines are refused, one for an unknown word and one for an unknown option, because an error
// text is where arguments are easily echoed.
TEST_F(CommandLine, APasswordIsNeverPrinted) {
    Run({"PASSWORD=s3cr3t-pw", "BOGUS"});
    EXPECT_EQ(out_.find("s3cr3t-pw"), std::string::npos);
    EXPECT_EQ(err_.find("s3cr3t-pw"), std::string::npos);
    Run({"PASSWORD=s3cr3t-pw", "--nope"});
    EXPECT_EQ(err_.find("s3cr3t-pw"), std::string::npos);
}

// An inline password leaves the process's argument list before anything else
// runs: /proc/<pid>/cmdline shows the other arguments and neither the password
// nor its length. A server socket that never answers holds the program at its login.
TEST_F(CommandLine, AnInlinePasswordLeavesTheArgumentListWithItsLength) {
    // This socket takes the server's place at the path where the program looks for it. It is
    // non-blocking so that accept returns at once when nobody has connected, and the wait below
    // can also notice that the child has ended.
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socketPath = rt_.Socket().string();
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::vector<std::string> shown;
    // The two passwords have 9 and 23 characters; anything left of the length, such as padding,
    // would make the two argument lists differ.
    for (const char* password : {"s3cr3t-pw", "a-much-longer-s3cr3t-pw"}) {
        ChildProcess p({kProgram, "DRIVER=CAN_VQB3", "SLOT=CAN_0", std::string("PASSWORD=") + password, "PARASTRING=x"},
                       rt_.Dir() / "out", rt_.Dir() / "err");
        int conn = -1;
        // An accepted connection proves that the program has reached its login, after the point
        // where the password must be gone. If the child ends first, conn stays -1 and the next
        // assertion fails at once with the child's error output.
        ASSERT_TRUE(WaitFor([&] { return (conn = accept(listener, nullptr, nullptr)) >= 0 || p.Exited(); }, 60s));
        ASSERT_GE(conn, 0) << ReadFile(rt_.Dir() / "err");
        // Read while the child is held at its login: once it is killed, its cmdline reads as
        // empty.
        const std::string cmdline = ReadFile("/proc/" + std::to_string(p.Pid()) + "/cmdline");
        close(conn);
        kill(p.Pid(), SIGKILL);
        EXPECT_EQ(cmdline.find(password), std::string::npos) << cmdline;
        // The arguments are expected as one string with spaces between them and a single null at
        // the end, not with a null after each. The null is built as std::string(1, '\0') because
        // appending the literal "\0" would add nothing.
        EXPECT_EQ(cmdline, kProgram + " DRIVER=CAN_VQB3 SLOT=CAN_0 PASSWORD= PARASTRING=x" + std::string(1, '\0'));
        shown.push_back(cmdline);
    }
    close(listener);
    EXPECT_EQ(shown[0], shown[1]) << "the length of the password shows nowhere";
}

// The program keeps no plain firmware password of its own, and makes the
// stored form of one from standard input.
TEST_F(CommandLine, ThePasswordHashComesFromStandardInput) {
    const std::string binary = ReadFile(kProgram);
    // An unreadable file would come back empty and let the search below succeed without having
    // looked at anything.
    ASSERT_FALSE(binary.empty());
    EXPECT_EQ(binary.find("vomzip"), std::string::npos);
    const fs::path in = rt_.Dir() / "in";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell opens it.
    std::ofstream(in) << "n3w-pw\n";
    const std::string cmd = kProgram + " --password-hash < " + in.string() + " > " + (rt_.Dir() / "hash").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string line = ReadFile(rt_.Dir() / "hash");
    const std::string head = "\"FirmwarePasswordHash\"=\"";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    // The head is 24 characters long, and the 2 taken off besides are the closing quote and the
    // newline; what remains is the bare hash.
    const auto lock = dl::FirmwareLock::FromHash(line.substr(head.size(), line.size() - head.size() - 2));
    ASSERT_TRUE(lock) << line;
    EXPECT_TRUE(lock->Matches("n3w-pw"));
    // The newline that ended the input line must not have been hashed as part of the password.
    EXPECT_FALSE(lock->Matches("n3w-pw\n"));
}

TEST_F(CommandLine, OnlyTheLanguageQueryIsExported) {
    // The program's dynamic symbol table, read as the loader would.
    const std::string cmd = "nm -D --defined-only " + kProgram + " > " + (rt_.Dir() / "syms").string();
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "nm not available";
    const std::string syms = ReadFile(rt_.Dir() / "syms");
    // In nm's output T marks a global symbol in the code section. The spaces around it keep a T
    // inside a symbol name from matching.
    EXPECT_NE(syms.find(" T __Kovlingo_GetCurrentLanguage"), std::string::npos) << syms;
    size_t functions = 0;
    // Counts the T entries, leaving out _init and _fini, which the C toolchain adds. The name
    // starts 3 characters after the match, behind " T ". A count of 1 together with the search
    // above means that the language query is the only one left.
    for (size_t at = syms.find(" T "); at != std::string::npos; at = syms.find(" T ", at + 1))
        if (syms.compare(at + 3, 5, "_init") != 0 && syms.compare(at + 3, 5, "_fini") != 0) ++functions;
    EXPECT_EQ(functions, 1u) << syms;
}

// The install tree still has no server, so each run ends with code 1; the probe has written its
// answer to the file by then.
TEST_F(CommandLine, TheLanguageExportGivesTheLibrarysNumber) {
    // The localisation library in the install tree; a probe preloaded into the
    // program asks it with dlsym at the login.
    fs::create_directories(empty_.Path() / "Bin");
    fs::copy_file(TANDRIX_TEST_STAGE_DIR "/Bin/libkovlingo.so", empty_.Path() / "Bin" / "libkovlingo.so");
    const fs::path answer = rt_.Dir() / "language";
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The text is copied before the variable is changed. Afterwards the old pointer serves only to
    // tell unset from empty, so that the restoring at the end can do the right one of the two.
    const std::string asanBefore = asan ? asan : "";
    setenv("DLTEST_LANGUAGE_OUT", answer.c_str(), 1);
    // Preloading takes effect when a program is started, so this process is untouched, but every
    // child from here on gets the probe until the variable is removed below.
    setenv("LD_PRELOAD", DLTEST_LANGUAGE_PROBE, 1);
    // The probe comes before the sanitizer's runtime in the load order.
    setenv("ASAN_OPTIONS", (asanBefore + ":verify_asan_link_order=0").c_str(), 1);
    const char* key = "Software\\tandrix\\Download";
    // The cases fix the order of precedence: a language code beats the stored number, so "FR" with
    // a 7 beside it gives 12, and case does not matter. The number counts only without a code, and
    // with neither the answer is 0.
    struct Case {
        std::vector<tdx::RegValue> values;
        std::string number;
    } const cases[] = {
        {{tdx::RegValue::String("sLanguage", "en")}, "9"},
        {{tdx::RegValue::String("sLanguage", "FR"), tdx::RegValue::Binary("Language", {7})}, "12"},
        {{tdx::RegValue::Binary("Language", {7})}, "7"},
        {{}, "0"},
    };
    for (const Case& c : cases) {
        tdx::SettingsStore::ResetInstance();
        auto& store = tdx::SettingsStore::Instance();
        // Both values go before each case. With "FR" left over from the second case, the third
        // would answer 12 instead of 7.
        store.DeleteValue(tdx::Hive::CurrentUser, key, "sLanguage");
        store.DeleteValue(tdx::Hive::CurrentUser, key, "Language");
        for (const auto& v : c.values) ASSERT_TRUE(store.Write(tdx::Hive::CurrentUser, key, v));
        // A probe that writes nothing must not pass on the answer of the case before.
        fs::remove(answer);
        EXPECT_EQ(Run({"DRIVER=CAN_VQB3", "SLOT=CAN_0", "PARASTRING=x"}), std::optional<int>(1)) << err_;
        EXPECT_EQ(ReadFile(answer), c.number) << c.number;
    }
    unsetenv("LD_PRELOAD");
    unsetenv("DLTEST_LANGUAGE_OUT");
    if (asan) {
        setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

// With the real server, DLTEST and DLTESTDEV.
class WithServer : public dltest::WithServer {
protected:
    // Puts the program and a complete connection to the test device in front, so a test names only
    // the arguments that matter to it. Otherwise it works as the other fixture's Run, with 60 s to
    // finish.
    std::optional<int> Run(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {kProgram, "DRIVER=DLTEST", "SLOT=CAN_0", "PARASTRING=none", "DEVICE=DLTESTDEV", "NODE=M3"});
        fs::remove(rt_.Dir() / "out");
        fs::remove(rt_.Dir() / "err");
        ChildProcess p(args, rt_.Dir() / "out", rt_.Dir() / "err");
        auto rc = p.WaitExit(60s);
        out_ = p.Out();
        err_ = p.Err();
        return rc;
    }

    std::string out_, err_;
};

TEST_F(WithServer, ModuleInformationAndTheCrcStatus) {
    uint32_t sum = 0;
    const std::string hex = MakeHex(&sum);
    // The script makes the device report the checksum that MakeHex returned for the file, so the
    // two agree.
    WriteScript("crc=" + std::to_string(sum) + "\n");
    EXPECT_EQ(Run({"HEXFILE=" + hex}), std::optional<int>(0)) << err_;
    EXPECT_NE(out_.find("Derivat: C167CR"), std::string::npos) << out_;
    EXPECT_NE(out_.find("Seriennummer: 4711"), std::string::npos) << out_;
    EXPECT_NE(out_.find("Firmware: 1.30"), std::string::npos) << out_;
    EXPECT_NE(out_.find("Userware: Demo 07.03.2005 14:05:09"), std::string::npos) << out_;
    EXPECT_NE(out_.find("Die UW auf dem Gerät entspricht der ausgewählten Datei. (CRC OK)"), std::string::npos) << out_;

    // One more is different for any sum, even the largest, which wraps to 0. A mismatch is a
    // status and not a failure, so the exit code stays 0.
    WriteScript("crc=" + std::to_string(sum + 1) + "\n");
    EXPECT_EQ(Run({"HEXFILE=" + hex}), std::optional<int>(0)) << err_;
    EXPECT_NE(out_.find("Die UW auf dem Gerät entspricht nicht der ausgewählten Datei."), std::string::npos) << out_;
}

TEST_F(WithServer, UserwareDownloadThroughTheHandlePoint) {
    uint32_t sum = 0;
    const std::string hex = MakeHex(&sum);
    WriteScript("busy=5\n");
    EXPECT_EQ(Run({"HEXFILE=" + hex, "USERNAME=test", "COMMENT=first", "DOWNLOAD"}), std::optional<int>(0))
        << out_ << err_;
    // The exit code cannot tell what the driver was given; its log shows the flag word and the
    // path of the very file named on the command line.
    const std::string log = ReadFile(Log());
    EXPECT_NE(log.find("flags=00000007 path=" + hex + " ddf"), std::string::npos) << log;
    EXPECT_NE(out_.find("Historie wird gelesen..."), std::string::npos) << out_;
    EXPECT_NE(out_.find("32/32"), std::string::npos) << out_;
    EXPECT_NE(out_.find("Schreibzustand"), std::string::npos) << out_;
    EXPECT_FALSE(fs::exists(rt_.Dir() / "user.DDF")); // extended information: removed after the transfer
}

// The polling machine's clock in this process: its sleeps are the fixture's
// (four times shorter than real), while its read budgets (5000 and 1000 ms)
// count twenty times slower than real time. They run out only when the
// server has stopped answering, never because this machine is loaded.
class PatientClock : public tdx::Clock {
public:
    // A budget of 5000 ms lasts 100 s of real time and one of 1000 ms lasts 20 s. The division
    // drops the remainder, so 19 real ms still count as 0.
    uint32_t TickCount() override {
        return uint32_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count() /
            20);
    }
    // Everything except TickCount goes to the scaled clock, which keeps the pauses short while the
    // budgets stretch.
    uint32_t TimeOfDayMs() override { return sleeps_.TimeOfDayMs(); }
    void Sleep(uint32_t ms) override { sleeps_.Sleep(ms); }
    void SleepUs(uint32_t us) override { sleeps_.SleepUs(us); }
    bool WaitReady(int fd, short events, uint32_t ms) override { return sleeps_.WaitReady(fd, events, ms); }
    uint32_t RealMs(uint32_t ms) override { return sleeps_.RealMs(ms); }

private:
    // A steady clock is not moved by changes to the system time, so the tick count does not jump.
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    tdx::SystemClock sleeps_{std::atof(dltest::kTimeScale)};
};

// The polling machine through the client library and the real server: DLTEST's
// module answers, falls silent, comes back; touching the file repeats the CRC check once.
TEST_F(WithServer, PollingAModuleThatFallsSilentAndReturns) {
    // The machine waits for the server's answers however long the server takes.
    PatientClock patient;
    // The order of the locals matters: they are destroyed in reverse, so app goes first, then the
    // fixture's clock is put back, and only then does patient end.
    tdx::SetClock(&patient);
    // A destructor does the restoring because a failed ASSERT returns from the middle of the test.
    struct Restore {
        tdx::Clock* clock;
        ~Restore() { tdx::SetClock(clock); }
    } restore{&clock_};
    uint32_t sum = 0;
    const std::string hex = MakeHex(&sum);
    const std::string answering = "crc=" + std::to_string(sum) + "\n";
    WriteScript(answering);
    dl::CDownloadApp app;
    dl::DownloadState& s = app.s;
    // No command line is parsed here, so the test itself fills in the connection and the userware
    // range, which runs from 0x10000 up to 0x30000.
    s.Driver = "DLTEST";
    s.Slot = "CAN_0";
    s.DriverParameter = "none";
    s.Device = "DLTESTDEV";
    s.Node = "M3";
    s.UserwareBegin = 0x10000;
    s.UserwareLength = 0x20000;
    dl::Ui ui;
    {
        dl::PollingMachine m(app, dl::TellmarClient(), ui);
        m.SetUserwareFile(hex);
        // The state before the first tick is recorded too, so three ticks give four entries.
        std::vector<int> states{m.State()};
        for (int i = 0; i < 3; ++i) {
            m.Tick();
            states.push_back(m.State());
        }
        EXPECT_EQ(states, (std::vector<int>{5, 10, 20, 30}));
        // Ticks until the condition holds, 400 times at most; a pause of 500 ms takes about 125 ms
        // of real time on the fixture's scale. The condition is tested before each tick and once
        // more at the end, so the last tick counts as well.
        auto tickUntil = [&](auto done) {
            for (int i = 0; i < 400 && !done(); ++i) {
                m.Tick();
                tdx::SleepMs(500);
            }
            return done();
        };
        ASSERT_TRUE(tickUntil([&] { return m.AnsweredBefore() == 1; }));
        // Bound once and read through all the phases below: v follows the machine's current view
        // and is not a snapshot.
        const dl::ViewModel& v = m.View();
        EXPECT_EQ(v.icon, 131);
        EXPECT_EQ(v.derivative, "C167CR");
        EXPECT_EQ(v.serial, "4711");
        EXPECT_EQ(v.firmwareVersion, "1.30");
        EXPECT_EQ(v.userwareLabel, "Demo");
        EXPECT_TRUE(v.Enabled(dl::IDC_HISTORY));
        EXPECT_EQ(v.statusTextId, dl::T_CRC_OK);
        // The counter runs on through the whole block: 1 here, 2 after the return, 3 after the
        // file is touched.
        EXPECT_EQ(m.CrcChecks(), 1);

        // The script is rewritten while the server runs. The checksum line stays, so silence is
        // the only change.
        WriteScript(answering + "silent=1\n");
        ASSERT_TRUE(tickUntil([&] { return !m.Answered(); }));
        EXPECT_EQ(v.icon, 130);
        EXPECT_EQ(v.statusTextId, 103);
        EXPECT_EQ(v.derivative, "");
        EXPECT_EQ(v.serial, "");
        EXPECT_FALSE(v.Enabled(dl::IDC_DOWNLOAD));

        // Back again: read anew, with one more CRC check.
        WriteScript(answering);
        // The wait has meaning only because AnsweredBefore leaves 1 during the silence; otherwise
        // it would end at once, with the view still empty.
        ASSERT_TRUE(tickUntil([&] { return m.AnsweredBefore() == 1; }));
        EXPECT_EQ(v.derivative, "C167CR");
        EXPECT_EQ(m.CrcChecks(), 2);

        // A touched file is checked once more.
        struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
        // UTIME_OMIT leaves the access time alone, and the modification time becomes 12345 s after
        // the epoch, which a file just written cannot have. The content is unchanged, so the new
        // time alone must cause the check.
        ASSERT_EQ(utimensat(AT_FDCWD, hex.c_str(), times, 0), 0);
        m.Tick();
        m.Tick();
        EXPECT_EQ(m.CrcChecks(), 3);
        m.ClearHandles();
    }
    {
        // Another history tag leaves the history off.
        WriteScript(answering + "tag=HistoryX\n");
        // A new machine on the same app, whose state carries over from the block before, where the
        // history was enabled.
        dl::PollingMachine m(app, dl::TellmarClient(), ui);
        for (int i = 0; i < 400 && m.AnsweredBefore() != 1; ++i) {
            m.Tick();
            tdx::SleepMs(500);
        }
        // The loop also ends after 400 ticks, so this tells an answer from a timeout.
        ASSERT_EQ(m.AnsweredBefore(), 1);
        EXPECT_FALSE(s.HistorySupported);
        EXPECT_FALSE(m.View().Enabled(dl::IDC_HISTORY));
        EXPECT_TRUE(m.View().Enabled(dl::IDC_DOWNLOAD));
        m.ClearHandles();
    }
}

// The transfer kinds through the client library and the real server: DLTEST logs
// the flag word of each handle entry it is given.
TEST_F(WithServer, TransferKindsReachTheDriverWithTheirFlagWords) {
    tdx::SystemClock fast(10.0); // the program's fixed pauses run faster still
    tdx::SetClock(&fast);
    dl::CDownloadApp app;
    dl::DownloadState& s = app.s;
    s.Driver = "DLTEST";
    s.Slot = "CAN_0";
    s.DriverParameter = "none";
    s.Device = "DLTESTDEV";
    s.Node = "M3";
    s.IecCodeBegin = 0xA0000;
    s.IecCodeLength = 0x10000;
    s.IecDataBegin = 0xC0000;
    s.IecDataLength = 0x10000;
    s.ResourceBegin = 0xD0000;
    s.ResourceLength = 0x20000;
    // The driver's parameter has to reach the server before the first transfer; no command line
    // does it in this test.
    ASSERT_EQ(dl::TellmarClient().SetDriverParameter("DLTEST", "CAN_0", "none"), 1);
    const std::string firmware = (rt_.Dir() / "fw.hex").string();
    // One data record of two bytes and the end record make the file that the firmware and compare
    // cases read.
    dltest::WriteText(firmware, dltest::HexLine(0, 0, "\x01\x02") + dltest::HexLine(1, 0, ""));

    // One flag word is expected for each handle entry, in the order of the log, so the upload of
    // three areas lists three.
    struct Case {
        const char* name;
        dl::TransferKind kind;
        uint32_t begin, length;
        const char* script;
        int result;
        std::vector<uint32_t> flags;
    };
    // In the upload words 0x80 is common and the higher bits name the blocks. From 0x4000 for
    // 0x8000 these are the 16 KB blocks 1 and 2, bits 9 and 10, so 0x680. Ranges on 64 KB bounds
    // count from bit 12: blocks 0 and 1 give 0x3080, blocks 2 and 3 give 0xC080. The areas follow
    // the same rule: 0xA0000 is block 10, bit 22, and the resource at 0xD0000 covers blocks 13 and
    // 14, bits 25 and 26.
    const Case cases[] = {
        {"firmware", dl::TransferKind::FirmwareDownload, 0, 0, "", tdx::IDOK, {0x27}},
        {"compare", dl::TransferKind::Compare, 0, 0, "", tdx::IDOK, {0x08}},
        {"upload 16 KB", dl::TransferKind::UserwareUpload, 0x4000, 0x8000, "", tdx::IDOK, {0x680}},
        {"upload from 0", dl::TransferKind::UserwareUpload, 0, 0x20000, "", tdx::IDOK, {0x3080}},
        {"upload, no file",
         dl::TransferKind::UserwareUpload,
         0x20000,
         0x20000,
         "noupload=1\n",
         tdx::IDCANCEL,
         {0xC080}},
        {"areas", dl::TransferKind::AreaUpload, 0, 0, "", tdx::IDOK, {0x400080, 0x1000080, 0x6000080}},
    };
    for (const Case& c : cases) {
        // An empty script also clears noupload=1 from the case before. That case ends in IDCANCEL
        // and still logs its flag word, so it fails only after the driver has its entry.
        WriteScript(c.script);
        // The driver's log is cleared so that it holds the entries of this job alone.
        fs::remove(Log());
        s.UserwareBegin = c.begin;
        s.UserwareLength = c.length;
        dl::TransferRequest r;
        r.kind = c.kind;
        const bool upload = c.kind == dl::TransferKind::UserwareUpload || c.kind == dl::TransferKind::AreaUpload;
        // An upload writes its file, so it gets a name of its own; the other kinds read the
        // firmware file, which must last through the table.
        r.file = upload ? (rt_.Dir() / "up.hex").string() : firmware;
        // The areas are set for every kind, but only the area upload may act on them: a userware
        // upload is expected to log a single word.
        r.areas = {true, true, true};
        r.areaFiles = {(rt_.Dir() / "iec_code.bin").string(), (rt_.Dir() / "iec_data.bin").string(),
                       (rt_.Dir() / "resource.res").string()};
        dl::Ui ui;
        dl::TransferJob job(app, dl::TellmarClient(), ui, r);
        ASSERT_TRUE(job.Start()) << c.name;
        // With the clock ten times faster, 400 pauses take about 20 s. A job that does not finish
        // leaves the loop and is caught by the result check.
        for (int ticks = 0; !job.Finished() && ticks < 400; ++ticks) {
            job.Tick();
            if (!job.Finished()) tdx::SleepMs(500);
        }
        EXPECT_EQ(job.Result(), c.result) << c.name;
        std::vector<uint32_t> logged;
        std::istringstream log(ReadFile(Log()));
        // Only lines that start with "flags=" count. The 8 hexadecimal digits after these 6
        // characters are the word, so flags=00000680 is read as 0x680.
        for (std::string line; std::getline(log, line);)
            if (line.rfind("flags=", 0) == 0) logged.push_back(uint32_t(std::stoul(line.substr(6, 8), nullptr, 16)));
        EXPECT_EQ(logged, c.flags) << c.name;
        // The next upload must not find a file written by this one. A case that wrote none is no
        // problem, as removing a missing file is allowed.
        fs::remove(rt_.Dir() / "up.hex");
        for (const auto& f : r.areaFiles) fs::remove(f);
    }
    tdx::SetClock(nullptr);
}

TEST_F(WithServer, FailuresEndWithCodeOne) {
    uint32_t sum = 0;
    const std::string hex = MakeHex(&sum);
    WriteScript("result=fail\n");
    EXPECT_EQ(Run({"HEXFILE=" + hex, "DOWNLOAD"}), std::optional<int>(1)) << out_ << err_;
    // The flag word in the log shows that this transfer failed in the driver and not on the way to
    // it.
    EXPECT_NE(ReadFile(Log()).find("flags=00000007"), std::string::npos);

    WriteScript("");
    // The script no longer asks for a failure, so the missing file alone must give code 1.
    EXPECT_EQ(Run({"HEXFILE=" + (rt_.Dir() / "missing.hex").string(), "DOWNLOAD"}), std::optional<int>(1));
    EXPECT_NE(err_.find("Die ausgewählte Datei kann nicht geöffnet werden!"), std::string::npos) << err_;

    WriteScript("silent=1\n");
    ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Download",
                                                     tdx::RegValue::Dword("AutoDownloadWait", 3000)));
    // The waiting time was stored before the start, and the message must quote that same number.
    EXPECT_EQ(Run({"HEXFILE=" + hex, "DOWNLOAD"}), std::optional<int>(1));
    EXPECT_NE(err_.find("Das Gerät hat nicht innerhalb von 3000 ms geantwortet!"), std::string::npos) << err_;
    const std::string log = ReadFile(Log());
    // The log is kept over all three runs, so a single line proves that neither the missing file
    // nor the silent device led to a transfer.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log; // only the failed transfer
}

} // namespace
