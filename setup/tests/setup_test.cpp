// The setup tool against a recording service manager, a temporary program
// folder and a temporary unit folder; the program itself with a fake systemctl.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <platform/msgbox.h>

#include "setup.h"

namespace {

namespace fs = std::filesystem;
using namespace tdxsetup;

// Exercises the setup logic twice: in-process, where RunSetup talks to this manager and to a
// message box recorder, and as a child process, where a shell script stands in for systemctl. The
// manager logs each request in order, so tests compare the full sequence of calls as well as
// files, output lines and boxes. Its active set follows successful starts and stops, which lets
// the second query of an install see what the preceding stop did. The known set is changed by the
// tests alone. A last test runs the tandrix-can-up program against a scripted ip command.
class FakeManager : public ServiceManager {
public:
    // The call is logged before the lookup, so a query for an unknown unit shows up too. Status 4
    // for an unknown unit is the number that comes back in the progress line as "OpenService
    // (0x04)".
    UnitState Query(const std::string& unit, int* status) override {
        calls.push_back("query " + unit);
        if (!known.count(unit)) {
            *status = 4;
            return UnitState::Unknown;
        }
        *status = 0;
        return active.count(unit) ? UnitState::Active : UnitState::Inactive;
    }
    // The attempt is logged even when it fails, but the unit becomes active only on result 0, so a
    // later query agrees with the reported outcome.
    int Start(const std::string& unit) override {
        calls.push_back("start " + unit);
        if (startResult == 0) active.insert(unit);
        return startResult;
    }
    // With a nonzero stopResult the unit stays active; the "running, stop fails" case depends on
    // that to reach the already-running line.
    int Stop(const std::string& unit) override {
        calls.push_back("stop " + unit);
        if (stopResult == 0) active.erase(unit);
        return stopResult;
    }
    int Enable(const std::string& unit) override {
        calls.push_back("enable " + unit);
        return enableResult;
    }
    int Disable(const std::string& unit) override {
        calls.push_back("disable " + unit);
        return 0;
    }
    int Reload() override {
        calls.push_back("reload");
        return 0;
    }
    // Grows across runs until a test clears it, so a test that makes several runs and compares
    // sequences must clear it before each one.
    std::vector<std::string> calls;
    // Holds service names as given by the INF's Name key, without ".service"; Enable and Disable
    // get the unit file name instead and do not consult these sets.
    std::set<std::string> known, active;
    int startResult = 0, stopResult = 0, enableResult = 0;
};

// Replaces an existing file. Binary mode keeps "\r\n" as written, and the temporary stream is
// closed at the end of the statement, so the text is on disk when the next step reads it.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// Returns the bytes unchanged, line ends included. A file that cannot be opened reads as an empty
// string, so a comparison with expected text fails instead of throwing.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Setup : public ::testing::Test {
protected:
    // Builds a complete, installable program folder, so each test changes just the one thing it is
    // about. The exit code test also calls this by hand, which is why the manager and admin_ are
    // reset here; out_, err_ and boxes_ are not reset and keep their content.
    void SetUp() override {
        manager_ = FakeManager();
        admin_ = true;
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/setup-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        program_ = root_ / "Bin";
        units_ = root_ / "units";
        fs::create_directories(program_);
        fs::create_directories(units_);
        Write(program_ / "infname", "tandrix-can.inf\n");
        // The INF names two different things: Name is the service that is queried, stopped and
        // started, CopyUnits the file that is copied and enabled.
        Write(program_ / "tandrix-can.inf",
              "[ServiceName]\r\nName=tandrix-can\r\n[DefaultInstall]\r\nCopyUnits=tandrix-can.service\r\n");
        Write(program_ / "UNINSTALL.INF",
              "[ServiceName]\r\nName=tandrix-can\r\n[DefaultInstall]\r\nDelUnits=tandrix-can.service\r\n");
        // @BINDIR@ is replaced by the program folder during the install; with a program folder of
        // /tmp/x/Bin the installed line reads ExecStart=/tmp/x/Bin/tandrix-can-up start.
        Write(program_ / "tandrix-can.service", "[Service]\nExecStart=@BINDIR@/tandrix-can-up start\n");
        manager_.known = {"tandrix-can"};
        ctx_.programDir = program_;
        ctx_.unitDir = units_;
        // Stays valid when SetUp runs again, because manager_ is assigned in place and keeps its
        // address.
        ctx_.manager = &manager_;
        // Reads admin_ at the time of the call, so a test can withdraw the rights after SetUp.
        ctx_.isAdmin = [this] { return admin_; };
        ctx_.out = &out_;
        ctx_.err = &err_;
    }
    void TearDown() override { fs::remove_all(root_); }

    int Run(const std::string& commandLine) { return RunSetup(commandLine, ctx_); }
    // Gives the box texts in the recorder's order and checks on the way that each caption is
    // "Setup", so every test using it covers the caption too.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes_.Boxes()) {
            EXPECT_EQ(b.caption, "Setup");
            t.push_back(b.text);
        }
        return t;
    }
    // Looks at the unit file alone; whether the unit was enabled or started has to be read from
    // manager_.calls.
    bool Installed() const { return fs::exists(units_ / "tandrix-can.service"); }

    fs::path root_, program_, units_;
    FakeManager manager_;
    SetupContext ctx_;
    std::ostringstream out_, err_;
    tdx::MessageBoxRecorder boxes_;
    bool admin_ = true;
};

TEST_F(Setup, CommandLineChoosesRemovalOnlyForSlashUAlone) {
    // The match is on the whole line: a leading blank or a second word turns removal into an
    // install. The last case installs, which leaves the unit file in place for the content check
    // after the loop.
    struct Case {
        const char* line;
        bool removes;
    } cases[] = {{"/u", true}, {"/U", true}, {" /U", false}, {"", false}, {"/U x", false}, {"/x", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove(units_ / "tandrix-can.service");
        // An old unit file gives the removal something to delete and makes the install replace
        // existing content.
        Write(units_ / "tandrix-can.service", "old");
        manager_.calls.clear();
        boxes_.Clear();
        // No answer is queued for the removal question, so this also relies on the recorder's
        // default answer letting the removal go on.
        EXPECT_EQ(Run(c.line), EXIT_DONE);
        EXPECT_EQ(Installed(), !c.removes);
        EXPECT_EQ(BoxTexts(), c.removes ? std::vector<std::string>{"This will uninstall the Service!"}
                                        : std::vector<std::string>{});
        // The stop is sent although the query reports the unit inactive; the same holds for an
        // install.
        const std::vector<std::string> removal = {"query tandrix-can", "stop tandrix-can",
                                                  "disable tandrix-can.service", "reload"};
        // The manager is reloaded before the enable, so it has read the new unit file by then.
        // Stop and start each make their own query, hence the two query entries.
        const std::vector<std::string> install = {
            "reload",           "enable tandrix-can.service", "query tandrix-can",
            "stop tandrix-can", "query tandrix-can",          "start tandrix-can"};
        EXPECT_EQ(manager_.calls, c.removes ? removal : install);
    }
    // The unit lies in the unit folder with the program folder filled in.
    EXPECT_EQ(Read(units_ / "tandrix-can.service"),
              "[Service]\nExecStart=" + program_.string() + "/tandrix-can-up start\n");
}

TEST_F(Setup, ServiceLinesFollowTheServiceState) {
    // The first expected line comes from the stop step, the second from the start step. In
    // "running, stop fails" the stop returns 1, printed as 0x01, the unit stays active, and the
    // second query therefore yields the already-running line instead of a start. An unknown unit
    // gives the OpenService line in both steps.
    struct Case {
        const char* what;
        bool known, active;
        int stopResult, startResult;
        const char* lines;
    } cases[] = {
        {"stopped", true, false, 0, 0, "ControlService SUCCESS\nStartService SUCCESS\n"},
        {"already running", true, true, 0, 0, "ControlService SUCCESS\nStartService SUCCESS\n"},
        {"running, stop fails", true, true, 1, 0,
         "failure: ControlService (0x01)\nfailure: StartService, ERROR_SERVICE_ALREADY_RUNNING\n"},
        {"start fails", true, false, 0, 5, "ControlService SUCCESS\nfailure: StartService (0x05)\n"},
        {"unknown to the manager", false, false, 0, 0, "failure: OpenService (0x04)\nfailure: OpenService (0x04)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sets are rebuilt for each case, since a successful start in the previous one leaves
        // the unit active.
        manager_.known = c.known ? std::set<std::string>{"tandrix-can"} : std::set<std::string>{};
        manager_.active = c.active ? std::set<std::string>{"tandrix-can"} : std::set<std::string>{};
        manager_.stopResult = c.stopResult;
        manager_.startResult = c.startResult;
        // The stream collects text across runs; without emptying it the comparison would also see
        // the lines of earlier cases.
        out_.str("");
        EXPECT_EQ(Run(""), EXIT_DONE); // service failures keep the exit code
        EXPECT_EQ(out_.str(), c.lines);
    }
}

TEST_F(Setup, InfNameLineEndAndServiceNameWords) {
    // The first line alone counts, and its "\r" must not end up in the file name.
    Write(program_ / "infname", "PORT.INF\r\nignored.inf\r\n");
    Write(program_ / "PORT.INF",
          "[ServiceName]\r\nName=PortDrv ; comment\r\n[DefaultInstall]\r\nCopyUnits=tandrix-can.service\r\n");
    // The name now differs from the unit file's, so the expected calls show which steps use the
    // INF's Name and which use the copied file.
    manager_.known = {"PortDrv"};
    EXPECT_EQ(Run(""), EXIT_DONE);
    EXPECT_TRUE(Installed());
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{"reload", "enable tandrix-can.service", "query PortDrv",
                                                        "stop PortDrv", "query PortDrv", "start PortDrv"}));
    // Leading separators are skipped and the word ends at the next one: ";  PortDrv" gives
    // "PortDrv" and "a;b c" gives "a". A value of separators alone gives an empty name, just like
    // an empty value.
    struct Case {
        const char* value;
        const char* name;
    } names[] = {{"PortDrv ; comment", "PortDrv"}, {";  PortDrv", "PortDrv"}, {"a;b c", "a"}, {"", ""}, {" ; ", ""}};
    for (const Case& c : names) {
        // Plain "\n" line ends here, against "\r\n" in the fixture's INF files, so both forms are
        // covered.
        Write(root_ / "n.inf", std::string("[ServiceName]\nName=") + c.value + "\n");
        // 99 is longer than any name in the table, so the length limit plays no part in these
        // results.
        EXPECT_EQ(ServiceNameOf(root_ / "n.inf", 99), c.name) << c.value;
    }
    // A missing name skips stopping and starting.
    Write(program_ / "PORT.INF", "[DefaultInstall]\r\nCopyUnits=tandrix-can.service\r\n");
    manager_.calls.clear();
    EXPECT_EQ(Run(""), EXIT_DONE);
    // The unit is still copied and enabled; only the steps that need a service name are left out.
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{"reload", "enable tandrix-can.service"}));
}

TEST_F(Setup, ExitCodesWithTheirMessagesAndNothingHalfInstalled) {
    struct Case {
        const char* what;
        // Runs after the folders have been rebuilt, so a file it removes or empties is the one the
        // following run will look for.
        std::function<void()> arrange;
        const char* line;
        int code;
        const char* box; // the last box
    } cases[] = {
        {"not an administrator", [this] { admin_ = false; }, "", EXIT_NOT_ADMIN,
         "You have no Admin rigths! Please login as Administrator and restart the installation of this driver!"},
        {"no infname", [this] { fs::remove(program_ / "infname"); }, "", EXIT_NO_INFNAME,
         "Installation failed\r\nCouldn't find the file 'infname'"},
        // Found but naming no INF: the install itself fails.
        {"empty infname", [this] { Write(program_ / "infname", ""); }, "", EXIT_INSTALL_FAILED,
         "Installation failed\r\nusage: setup [/u]"},
        {"removal cancelled", [this] { boxes_.QueueAnswer(tdx::IDCANCEL); }, "/u", EXIT_CANCELLED,
         "This will uninstall the Service!"},
        {"INF missing", [this] { fs::remove(program_ / "tandrix-can.inf"); }, "", EXIT_INSTALL_FAILED,
         "Installation failed\r\nusage: setup [/u]"},
        {"unit file missing", [this] { fs::remove(program_ / "tandrix-can.service"); }, "", EXIT_INSTALL_FAILED,
         "Installation failed\r\nusage: setup [/u]"},
        {"manager refuses to enable", [this] { manager_.enableResult = 1; }, "", EXIT_INSTALL_FAILED,
         "Installation failed\r\nusage: setup [/u]"},
        {"UNINSTALL.INF missing", [this] { fs::remove(program_ / "UNINSTALL.INF"); }, "/u", EXIT_INSTALL_FAILED,
         "Installation failed\r\nusage: setup [/u]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has already called SetUp once, so the folder in use is removed before a
        // new one is made; the folder of the last case is left to the framework's own TearDown.
        TearDown();
        SetUp();
        // Cleared ahead of arrange, because the cancel case queues its answer there and that
        // answer must still be waiting when Run asks.
        boxes_.Clear();
        c.arrange();
        EXPECT_EQ(Run(c.line), c.code);
        // Stops the test here if no box appeared, since back() on an empty vector is undefined.
        ASSERT_FALSE(BoxTexts().empty());
        // A failing removal shows the question first and the error after it, so the last box is
        // the one that explains the exit code.
        EXPECT_EQ(BoxTexts().back(), c.box);
        EXPECT_FALSE(Installed());
        // Stricter than the check above: no file under any other name may remain either, including
        // after the manager has refused to enable the unit.
        EXPECT_TRUE(fs::is_empty(units_));
        admin_ = true;
    }
}

// Without a display a box is a line and a question is answered on the input.
TEST_F(Setup, QuestionsAreAnsweredOnTheInputAsAConsoleProgramsAre) {
    // An answer that names no button leads to another prompt: "maybe" then "c" takes two prompts
    // and cancels. With "maybe" alone the second prompt meets the end of the input and takes the
    // default, OK. Surrounding blanks and a "\r" are ignored.
    struct Case {
        const char* input;
        int answer;
        int prompts;
    } cases[] = {
        {"Cancel\n", tdx::IDCANCEL, 1},
        {"c\n", tdx::IDCANCEL, 1},
        {" ok \r\n", tdx::IDOK, 1},
        {"O\n", tdx::IDOK, 1},
        {"\n", tdx::IDOK, 1},
        {"", tdx::IDOK, 1},
        {"maybe\nc\n", tdx::IDCANCEL, 2},
        {"maybe\n", tdx::IDOK, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::ostringstream shown;
        ConsoleQuestions console(in, shown);
        EXPECT_EQ(console.Show({"This will uninstall the Service!", "Setup", tdx::MB_OKCANCEL}), c.answer);
        std::string expected = "[Setup] This will uninstall the Service!\n";
        // No line break follows a prompt, so repeated prompts stand side by side on one line.
        for (int i = 0; i < c.prompts; ++i) expected += "OK/Cancel? ";
        EXPECT_EQ(shown.str(), expected);
    }
    // A box without a choice reads nothing.
    std::istringstream in("c\n");
    std::ostringstream shown;
    ConsoleQuestions console(in, shown);
    // The icon flag must not be mistaken for a choice of buttons: the box still counts as a plain
    // OK box.
    EXPECT_EQ(console.Show({"Installation failed", "Setup", tdx::MB_OK | tdx::MB_ICONERROR}), tdx::IDOK);
    EXPECT_EQ(shown.str(), "[Setup] Installation failed\n");
    // The read position is still at the start, so the waiting "c" was left for whoever reads next.
    EXPECT_EQ(in.tellg(), 0);

    // The removal cancelled on the input: exit 3, the service stays.
    ASSERT_EQ(Run(""), EXIT_DONE);
    // The cancel check below proves something only if there is an installed unit to keep.
    ASSERT_TRUE(Installed());
    std::istringstream cancel("cancel\n");
    ConsoleQuestions asked(cancel, shown);
    // The handler is shared by the whole process and asked is local to this test, so boxes_ has to
    // be put back before the test ends.
    tdx::SetMessageBoxHandler(&asked);
    // An EXPECT, because a failing ASSERT would leave the test before the handler is restored.
    EXPECT_EQ(Run("/u"), EXIT_CANCELLED);
    tdx::SetMessageBoxHandler(&boxes_);
    EXPECT_TRUE(Installed());
}

TEST_F(Setup, RefusesNamesThatLeaveTheProgramFolderOrAreNoPlainUnits) {
    // A valid INF that really exists one folder up, so the refusal must come from the path in its
    // name and not from a missing file.
    Write(root_ / "evil.inf",
          "[ServiceName]\r\nName=tandrix-can\r\n[DefaultInstall]\r\nCopyUnits=tandrix-can.service\r\n");
    // The cases with a null inf stand first because tandrix-can.inf is not restored between cases.
    // In the last case the first unit of the list is fine and the second is not: the whole list is
    // refused, with nothing copied for the good one.
    struct Case {
        const char* what;
        const char* infname;
        const char* inf; // content of tandrix-can.inf, or null for the default
    } cases[] = {
        {"INF in the parent folder", "../evil.inf\n", nullptr},
        {"INF by absolute path", "/etc/passwd\n", nullptr},
        {"INF named ..", "..\n", nullptr},
        {"unit in the parent folder", "tandrix-can.inf\n",
         "[ServiceName]\r\nName=tandrix-can\r\n[DefaultInstall]\r\nCopyUnits=../x.service\r\n"},
        {"unit with a Windows path", "tandrix-can.inf\n",
         "[ServiceName]\r\nName=tandrix-can\r\n[DefaultInstall]\r\nCopyUnits=tandrix-can.service, ..\\x.service\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(program_ / "infname", c.infname);
        if (c.inf) Write(program_ / "tandrix-can.inf", c.inf);
        manager_.calls.clear();
        EXPECT_EQ(Run(""), EXIT_INSTALL_FAILED);
        // The refusal comes before the first manager call, so not even a reload is sent.
        EXPECT_TRUE(manager_.calls.empty());
        EXPECT_TRUE(fs::is_empty(units_));
        EXPECT_NE(err_.str().find("refused"), std::string::npos);
    }
    // A service name that is no plain unit name is never handed to the manager.
    for (const char* name : {"-H", "a/b", "x$(id)"}) {
        SCOPED_TRACE(name);
        Write(program_ / "infname", "tandrix-can.inf\n");
        Write(program_ / "tandrix-can.inf", std::string("[ServiceName]\r\nName=") + name +
                                                "\r\n[DefaultInstall]\r\nCopyUnits=tandrix-can.service\r\n");
        manager_.calls.clear();
        EXPECT_EQ(Run(""), EXIT_DONE);
        EXPECT_EQ(manager_.calls, (std::vector<std::string>{"reload", "enable tandrix-can.service"}));
    }
}

// ---- the program

std::string Program() { return std::string(TANDRIX_TEST_STAGE_DIR) + "/Bin/setup"; }

// code is the exit status, or -1 when the shell that ran the command did not exit normally.
struct Result {
    int code;
    std::string out, err;
};

// Standard input is `input` (empty: at its end at once).
Result RunProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& input = "") {
    // Gives each run its own folder for the three redirected streams, so output and error text can
    // be checked separately.
    char tmpl[] = "/tmp/setup-out-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    Write(dir / "in", input);
    // env -i drops the test's own environment, display settings included, so the program sees just
    // the variables named here and in env.
    std::string cmd = "env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen";
    for (const auto& e : env) cmd += " '" + e + "'";
    cmd += " '" + Program() + "'";
    // The single quotes keep an empty argument as an argument of its own, which the "" case needs.
    // A value containing a single quote would break the command line.
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " <'" + (dir / "in").string() + "' >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    const int status = std::system(cmd.c_str());
    // Both output files are read here, before the folder is removed.
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(dir / "out"), Read(dir / "err")};
    fs::remove_all(dir);
    return r;
}

// A unit folder and a `systemctl` of the test's own: it knows tandrix-can once
// its unit is in the folder, and records its arguments.
struct FakeSystem {
    // The members are filled in the order of the constructor body: env and the script text are
    // built from units and log, so those paths must be set first.
    fs::path dir, units, log, fake;
    std::vector<std::string> env;
    FakeSystem() {
        char tmpl[] = "/tmp/setup-units-XXXXXX";
        dir = mkdtemp(tmpl);
        units = dir / "units";
        log = dir / "systemctl.log";
        fake = dir / "systemctl";
        fs::create_directories(units);
        // The script exits 0 for an unknown unit as well, so the program has to tell it from
        // LoadState=not-found. ActiveState is inactive in both answers, so a start is not held
        // back by a unit that seems to be running.
        Write(fake, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nif [ \"$1\" = show ]; then\n  if [ -f '" +
                        units.string() +
                        "/tandrix-can.service' ]; then echo LoadState=loaded; echo ActiveState=inactive;\n"
                        "  else echo LoadState=not-found; echo ActiveState=inactive; fi\nfi\nexit 0\n");
        // The program runs this file directly, so it needs the execute permission.
        fs::permissions(fake, fs::perms::owner_all);
        env = {"TANDRIX_UNIT_DIR=" + units.string(), "TANDRIX_SYSTEMCTL=" + fake.string()};
    }
    ~FakeSystem() { fs::remove_all(dir); }
};

// Help prints the usage; any argument but "/u" (in any case) prints it on
// standard error and exits 5 (2 says that 'infname' cannot be opened) before
// anything is touched, for root too.
TEST(SetupProgram, HelpPrintsTheUsageAndAnyOtherArgumentChangesNothing) {
    for (const char* arg : {"--help", "-h"}) {
        SCOPED_TRACE(arg);
        const Result help = RunProcess({arg}, {});
        EXPECT_EQ(help.code, 0);
        // rfind with position 0 can match only at the start, so this tests for a prefix and lets
        // more help text follow.
        EXPECT_EQ(help.out.rfind("usage: setup [/u]", 0), 0u);
        EXPECT_EQ(help.err, "");
    }
    const std::vector<std::vector<std::string>> others = {{"--version"}, {"/uu"},     {"-help"}, {"-u"},
                                                          {"--bogus"},   {"/u", "x"}, {""},      {"/U", "/U"}};
    for (const auto& args : others) {
        SCOPED_TRACE(testing::PrintToString(args));
        FakeSystem system;
        const Result other = RunProcess(args, system.env);
        EXPECT_EQ(other.code, 5);
        EXPECT_EQ(other.out, "");
        // With two arguments the second is the one reported, even in the case of "/U" given twice:
        // removal is accepted only as the sole argument.
        const std::string unknown = args.size() > 1 ? args[1] : args[0];
        EXPECT_EQ(other.err.rfind("setup: unknown argument '" + unknown + "'\nusage: setup [/u]", 0), 0u) << other.err;
        EXPECT_TRUE(fs::is_empty(system.units));
        // The script creates the log on its first call, so a missing log means systemctl was not
        // run at all.
        EXPECT_FALSE(fs::exists(system.log)) << Read(system.log);
    }
}

TEST(SetupProgram, InstallsAndRemovesWithTheShippedFilesAndAFakeSystemctl) {
    char tmpl[] = "/tmp/setup-units-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path units = dir / "units", log = dir / "systemctl.log", fake = dir / "systemctl";
    fs::create_directories(units);
    // Knows tandrix-can once it is in the unit folder; records its arguments.
    Write(fake, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nif [ \"$1\" = show ]; then\n  if [ -f '" +
                    units.string() +
                    "/tandrix-can.service' ]; then echo LoadState=loaded; echo ActiveState=inactive;\n"
                    "  else echo LoadState=not-found; echo ActiveState=inactive; fi\nfi\nexit 0\n");
    fs::permissions(fake, fs::perms::owner_all);
    const std::vector<std::string> env = {"TANDRIX_UNIT_DIR=" + units.string(), "TANDRIX_SYSTEMCTL=" + fake.string()};

    const Result install = RunProcess({}, env);
    // The expected result depends on who runs the test: without root the refusal is checked and
    // the rest is skipped, as root the full install and removal follow.
    if (geteuid() != 0) {
        // Not allowed to set up services: the box goes to standard error.
        EXPECT_EQ(install.code, 1);
        EXPECT_NE(install.err.find("[Setup] You have no Admin rigths!"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(units));
        fs::remove_all(dir);
        return;
    }
    EXPECT_EQ(install.code, 0) << install.err;
    EXPECT_EQ(install.out, "ControlService SUCCESS\nStartService SUCCESS\n");
    EXPECT_NE(Read(units / "tandrix-can.service")
                  .find("ExecStart=" + fs::path(Program()).parent_path().string() + "/tandrix-can-up start"),
              std::string::npos);
    // Standard input is empty, so the removal question takes its default, OK, and the removal goes
    // on unattended.
    const Result remove = RunProcess({"/U"}, env);
    EXPECT_EQ(remove.code, 0) << remove.err;
    EXPECT_NE(remove.err.find("[Setup] This will uninstall the Service!"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(units));
    // The log covers both runs: the first six commands belong to the install, the last four to the
    // removal. The removal's show must still find the unit file, or no stop would follow it.
    EXPECT_EQ(Read(log),
              "daemon-reload\nenable tandrix-can.service\n"
              "show --property=LoadState,ActiveState tandrix-can\nstop tandrix-can\n"
              "show --property=LoadState,ActiveState tandrix-can\nstart tandrix-can\n"
              "show --property=LoadState,ActiveState tandrix-can\nstop tandrix-can\n"
              "disable tandrix-can.service\ndaemon-reload\n");
    fs::remove_all(dir);
}

// Without a display the removal question is asked on standard input.
TEST(SetupProgram, WithoutADisplayTheRemovalIsCancelledOnStandardInput) {
    FakeSystem system;
    if (geteuid() != 0) GTEST_SKIP() << "only an administrator reaches the question";
    // Both removal runs below need this installed unit; without it the checks would say nothing
    // about cancelling.
    ASSERT_EQ(RunProcess({}, system.env).code, 0);
    const Result cancelled = RunProcess({"/u"}, system.env, "Cancel\n");
    EXPECT_EQ(cancelled.code, 3) << cancelled.err;
    // Compared in full: one box line and one prompt, and no error text after a cancel.
    EXPECT_EQ(cancelled.err, "[Setup] This will uninstall the Service!\nOK/Cancel? ");
    EXPECT_TRUE(fs::exists(system.units / "tandrix-can.service"));
    // Uses the same unit folder as the cancelled run, which shows that cancelling leaves the
    // service removable.
    const Result removed = RunProcess({"/u"}, system.env, "ok\n");
    EXPECT_EQ(removed.code, 0) << removed.err;
    EXPECT_FALSE(fs::exists(system.units / "tandrix-can.service"));
}

TEST(CanUp, BringsTheConfiguredInterfacesUpAndDown) {
    char tmpl[] = "/tmp/can-up-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path log = dir / "ip.log", fake = dir / "ip", conf = dir / "can.conf";
    Write(fake, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nexit 0\n");
    fs::permissions(fake, fs::perms::owner_all);
    // can1 has bit rate 0 and is left out by start and stop alike, so the expected logs go
    // straight from can0 to can3.
    Write(conf, "[CAN]\ncan0=500000\ncan1=0\ncan3=125000\n");
    const std::string prog = std::string(TANDRIX_TEST_STAGE_DIR) + "/Bin/tandrix-can-up";
    // Without -i, unlike RunProcess: the two variables are added to the environment the test
    // already has.
    const std::string env =
        "env TANDRIX_IP='" + fake.string() + "' TANDRIX_CAN_CONF='" + conf.string() + "' '" + prog + "'";
    ASSERT_EQ(std::system((env + " start").c_str()), 0);
    // Each interface is taken down before its bit rate is set, because Linux does not accept a new
    // CAN bit rate while the interface is up.
    EXPECT_EQ(Read(log),
              "link set can0 down\nlink set can0 type can bitrate 500000\nlink set can0 up\n"
              "link set can3 down\nlink set can3 type can bitrate 125000\nlink set can3 up\n");
    // The script appends, so the start commands are removed first to leave the log with those of
    // stop alone.
    fs::remove(log);
    ASSERT_EQ(std::system((env + " stop").c_str()), 0);
    EXPECT_EQ(Read(log), "link set can0 down\nlink set can3 down\n");
    // A word other than start or stop must end in a nonzero status; its error text is discarded to
    // keep the test output readable.
    EXPECT_NE(std::system((env + " sideways 2>/dev/null").c_str()), 0);
    fs::remove_all(dir);
}

} // namespace
