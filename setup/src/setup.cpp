/*
 * Installs or removes systemd units named by an INF file beside the program, and stops and starts
 * the service that INF names. RunSetup drives it: it checks for administrator rights, picks the
 * INF, changes the units through InstallUnits or RemoveUnits, and returns an exit code for the
 * process. Its work on the service manager goes through ctx.manager; SystemctlManager implements
 * queries by running a child process with RunProgram and reading its output. Names read from the
 * INF files pass the plain-name checks before they become paths or arguments. Messages go to
 * message boxes, which ConsoleQuestions can answer on a terminal, and progress lines to the
 * context's streams.
 */
#include "setup.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <platform/file_util.h>
#include <platform/msgbox.h>
#include <platform/profile.h>
#include <platform/unique_fd.h>

// POSIX leaves this declaration to the program; RunProgram passes it on so that the child inherits
// the environment.
extern char** environ;

namespace tdxsetup {

namespace {

constexpr const char* kCaption = "Setup";
constexpr const char* kInstallSection = "DefaultInstall";

// Each format takes at most one number; a format without a placeholder simply ignores code. The
// cast to unsigned matches %x, so a negative code prints as its two's complement.
void Line(SetupContext& ctx, const char* fmt, int code = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, unsigned(code));
    if (ctx.out) *ctx.out << buf << std::flush;
}

void Why(SetupContext& ctx, const std::string& text) {
    if (ctx.err) *ctx.err << "setup: " << text << "\n";
}

// Stop service: the unit must be known to the manager.
void StopService(SetupContext& ctx, const std::string& unit) {
    int status = 0;
    if (ctx.manager->Query(unit, &status) == UnitState::Unknown) {
        Line(ctx, "failure: OpenService (0x%02x)\n", status);
        return;
    }
    const int r = ctx.manager->Stop(unit);
    if (r == 0) Line(ctx, "ControlService SUCCESS\n");
    else Line(ctx, "failure: ControlService (0x%02x)\n", r);
}

void StartService(SetupContext& ctx, const std::string& unit) {
    int status = 0;
    const UnitState state = ctx.manager->Query(unit, &status);
    if (state == UnitState::Unknown) {
        Line(ctx, "failure: OpenService (0x%02x)\n", status);
        return;
    }
    // A unit that already runs is reported and left alone, which is why RunSetup calls StopService
    // first to get a restart.
    if (state == UnitState::Active) {
        Line(ctx, "failure: StartService, ERROR_SERVICE_ALREADY_RUNNING\n");
        return;
    }
    const int r = ctx.manager->Start(unit);
    if (r == 0) Line(ctx, "StartService SUCCESS\n");
    else Line(ctx, "failure: StartService (0x%02x)\n", r);
}

// The units an INF names in its install section under `key`, separated by
// blanks and commas.
bool UnitsOf(const fs::path& inf, const char* key, std::vector<std::string>* units, std::string* why) {
    std::error_code ec;
    if (!fs::is_regular_file(inf, ec) || access(inf.c_str(), R_OK) != 0) {
        *why = "cannot read " + inf.string();
        return false;
    }
    tdx::ProfileFile file(inf.string());
    const std::string value = file.Read(kInstallSection, key).value_or("");
    std::string word;
    std::istringstream in(value);
    units->clear();
    // Commas split first, then blanks within each piece, so "a.service, b.service c.service" gives
    // three units and an empty piece between two commas gives none.
    while (std::getline(in, word, ',')) {
        std::istringstream words(word);
        for (std::string w; words >> w;) units->push_back(w);
    }
    if (units->empty()) {
        *why = inf.filename().string() + " names no unit under [" + kInstallSection + "] " + key;
        return false;
    }
    // All names are checked before the caller uses the first one: they are joined to folder paths
    // and handed to the service manager as arguments, so one bad name refuses the whole list.
    for (const std::string& u : *units)
        if (!PlainFileName(u) || !PlainUnitName(u)) {
            *why = "refused unit name '" + u + "'";
            return false;
        }
    return true;
}

bool ReadWhole(const fs::path& p, std::string* text) {
    auto read = tdx::ReadRegularFile(p);
    if (!read) return false;
    *text = std::move(*read);
    return true;
}

// Copies every unit (with "@BINDIR@" set to the program folder) or none.
bool InstallUnits(SetupContext& ctx, const fs::path& inf, std::string* why) {
    std::vector<std::string> units;
    if (!UnitsOf(inf, "CopyUnits", &units, why)) return false;
    // All texts are read and filled in before the first write, so an unreadable source leaves the
    // unit folder untouched.
    std::vector<std::string> texts;
    for (const std::string& u : units) {
        std::string text;
        if (!ReadWhole(ctx.programDir / u, &text)) {
            *why = "cannot read " + (ctx.programDir / u).string();
            return false;
        }
        // The 8 is the length of "@BINDIR@". With the program in /opt/x, "ExecStart=@BINDIR@/run"
        // becomes "ExecStart=/opt/x/run".
        for (size_t at; (at = text.find("@BINDIR@")) != std::string::npos;)
            text.replace(at, 8, ctx.programDir.string());
        texts.push_back(std::move(text));
    }
    std::vector<fs::path> written;
    auto undo = [&] {
        std::error_code ec;
        for (const fs::path& p : written) fs::remove(p, ec);
    };
    for (size_t i = 0; i < units.size(); ++i) {
        const fs::path target = ctx.unitDir / units[i];
        // The temporary file lies in the unit folder itself, so the rename stays on one file
        // system and swaps the target in as a whole; the manager can't see a half-written unit
        // under its real name.
        const fs::path temp = ctx.unitDir / ("." + units[i] + ".new");
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f << texts[i];
        f.close();
        std::error_code ec;
        // The stream is tested after close, since buffered text may fail to reach the disk only
        // then. The rename runs only if the stream is good, and the comma expression then yields
        // its error code as the condition.
        if (!f || (fs::rename(temp, target, ec), ec)) {
            fs::remove(temp, ec);
            undo();
            *why = "cannot write " + target.string();
            return false;
        }
        written.push_back(target);
    }
    // The manager must read the new files before Enable can refer to them.
    if (int r = ctx.manager->Reload(); r != 0) {
        undo();
        *why = "the service manager could not reload (" + std::to_string(r) + ")";
        return false;
    }
    for (const std::string& u : units)
        if (int r = ctx.manager->Enable(u); r != 0) {
            // Disable goes to all units, including those not yet enabled, and its results are
            // ignored. It runs while the files still exist; the second reload then makes the
            // manager forget them.
            for (const std::string& d : units) ctx.manager->Disable(d);
            undo();
            ctx.manager->Reload();
            *why = "the service manager could not enable " + u + " (" + std::to_string(r) + ")";
            return false;
        }
    return true;
}

bool RemoveUnits(SetupContext& ctx, const fs::path& inf, std::string* why) {
    std::vector<std::string> units;
    if (!UnitsOf(inf, "DelUnits", &units, why)) return false;
    // Units are disabled while their files are still there. Failures don't stop the removal, so a
    // unit that was never enabled can still be deleted.
    for (const std::string& u : units) ctx.manager->Disable(u);
    for (const std::string& u : units) {
        std::error_code ec;
        // A file that is already gone is no error here, so a removal that broke off halfway can be
        // run again.
        fs::remove(ctx.unitDir / u, ec);
        if (ec) {
            *why = "cannot remove " + (ctx.unitDir / u).string();
            return false;
        }
    }
    ctx.manager->Reload();
    return true;
}

} // namespace

bool PlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool PlainUnitName(const std::string& name) {
    // A leading '-' would be taken for an option on the service manager's command line.
    if (name.empty() || name[0] == '-' || name.size() > 255) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr(":_.@-", c))) return false;
    return true;
}

std::string ServiceNameOf(const fs::path& inf, size_t maxLength) {
    std::string value = tdx::ProfileFile(inf.string()).Read("ServiceName", "Name").value_or("");
    // The cut comes before trimming, so leading blanks count towards maxLength.
    if (value.size() > maxLength) value.resize(maxLength);
    const size_t start = value.find_first_not_of(" ;");
    // Blanks and semicolons end the name, which drops a trailing INF comment: " a.service;x" has
    // start 1 and end 10 and gives "a.service". A value of nothing else gives an empty name, and
    // RunSetup then skips the service steps.
    if (start == std::string::npos) return {};
    const size_t end = value.find_first_of(" ;", start);
    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int ConsoleQuestions::Show(const tdx::MessageBoxRequest& request) {
    out_ << "[" << request.caption << "] " << request.text << "\n" << std::flush;
    const int fallback = tdx::DefaultAnswer(request.type);
    // The low four bits of type hold the button set; the icon and default-button flags lie above
    // them.
    if ((request.type & 0xF) != tdx::MB_OKCANCEL) return fallback; // setup asks nothing else
    for (;;) {
        out_ << "OK/Cancel? " << std::flush;
        std::string line;
        // End of input and a blank line both take the default answer, so an unattended run can't
        // hang here; any other unknown word asks again.
        if (!std::getline(in_, line)) return fallback;
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos) return fallback;
        const std::string word = line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
        if (strcasecmp(word.c_str(), "OK") == 0 || strcasecmp(word.c_str(), "O") == 0) return tdx::IDOK;
        if (strcasecmp(word.c_str(), "Cancel") == 0 || strcasecmp(word.c_str(), "C") == 0) return tdx::IDCANCEL;
    }
}

int RunSetup(const std::string& commandLine, SetupContext& ctx) {
    // A missing isAdmin callback counts as no rights.
    if (!ctx.isAdmin || !ctx.isAdmin()) {
        tdx::MessageBox(
            "You have no Admin rigths! Please login as Administrator and restart the installation of "
            "this driver!",
            kCaption, tdx::MB_OK | tdx::MB_ICONERROR);
        return EXIT_NOT_ADMIN;
    }
    const bool remove = strcasecmp(commandLine.c_str(), "/U") == 0;
    fs::path inf;
    if (!remove) {
        std::string whole;
        if (!ReadWhole(ctx.programDir / "infname", &whole)) {
            tdx::MessageBox("Installation failed\r\nCouldn't find the file 'infname'", kCaption,
                            tdx::MB_OK | tdx::MB_ICONERROR);
            return EXIT_NO_INFNAME;
        }
        // An empty file names no INF: the install fails at the next step.
        std::istringstream in(whole);
        std::string first;
        std::getline(in, first);
        // getline leaves the carriage return of a file with Windows line ends, which would
        // otherwise become part of the name.
        if (!first.empty() && first.back() == '\r') first.pop_back();
        if (first.size() > 99) first.resize(99);
        if (!PlainFileName(first)) {
            Why(ctx, "refused INF name '" + first + "' in infname");
            tdx::MessageBox("Installation failed\r\nusage: setup [/u]", kCaption, tdx::MB_OK | tdx::MB_ICONERROR);
            return EXIT_INSTALL_FAILED;
        }
        inf = ctx.programDir / first;
    } else {
        if (tdx::MessageBox("This will uninstall the Service!", kCaption, tdx::MB_OKCANCEL | tdx::MB_ICONINFORMATION) ==
            tdx::IDCANCEL)
            return EXIT_CANCELLED;
        inf = ctx.programDir / "UNINSTALL.INF";
        // The service is stopped before RemoveUnits deletes its file, because StopService needs a
        // unit the manager still knows. A missing name or a failed stop doesn't prevent the
        // removal.
        const std::string name = ServiceNameOf(inf, 1023);
        if (!name.empty() && PlainUnitName(name)) StopService(ctx, name);
        else if (!name.empty()) Why(ctx, "refused service name '" + name + "'");
    }

    std::string why;
    if (!(remove ? RemoveUnits(ctx, inf, &why) : InstallUnits(ctx, inf, &why))) {
        Why(ctx, why);
        tdx::MessageBox("Installation failed\r\nusage: setup [/u]", kCaption, tdx::MB_OK | tdx::MB_ICONERROR);
        return EXIT_INSTALL_FAILED;
    }
    if (remove) return EXIT_DONE;

    const std::string name = ServiceNameOf(inf, 99);
    if (!name.empty() && PlainUnitName(name)) {
        // Stopping first makes a running service start again with the new unit. Both outcomes are
        // only printed; the exit code stays EXIT_DONE once the units are installed.
        StopService(ctx, name);
        StartService(ctx, name);
    } else if (!name.empty()) {
        Why(ctx, "refused service name '" + name + "'");
    }
    return EXIT_DONE;
}

// Runs the program found through PATH without a shell, so arguments arrive literally. Returns its
// exit status, 127 if the pipe or the start fails, or 128 plus the signal number: a child killed
// by signal 9 gives 137. Without output the child writes to this process's standard output.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    tdx::UniqueFd readEnd, writeEnd;
    if (output) {
        int ends[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child; the duplicate made on
        // standard output doesn't carry that flag and survives.
        if (pipe2(ends, O_CLOEXEC) != 0) return 127;
        readEnd.Reset(ends[0]);
        writeEnd.Reset(ends[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        writeEnd.Reset(); // the child's copy is the only writer left
        if (rc == 0) {
            char buf[4096];
            // The pipe is drained before waitpid: a child that fills it would block on its write
            // and never exit.
            for (ssize_t n; (n = read(readEnd.Get(), buf, sizeof buf)) > 0;) output->append(buf, size_t(n));
        }
    }
    if (rc != 0) return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int SystemctlManager::Run(const std::vector<std::string>& args, std::string* output) {
    return RunProgram(program_, args, output);
}

UnitState SystemctlManager::Query(const std::string& unit, int* status) {
    std::string out;
    *status = Run({"show", "--property=LoadState,ActiveState", unit}, &out);
    if (*status != 0) return UnitState::Unknown;
    if (out.find("LoadState=loaded") == std::string::npos) {
        *status = 4; // systemctl's "no such unit"
        return UnitState::Unknown;
    }
    // "activating" doesn't contain "active", so it needs its own search. States such as
    // "deactivating" or "failed" count as inactive.
    const bool active = out.find("ActiveState=active") != std::string::npos ||
                        out.find("ActiveState=activating") != std::string::npos ||
                        out.find("ActiveState=reloading") != std::string::npos;
    return active ? UnitState::Active : UnitState::Inactive;
}

bool IsServiceAdmin(const fs::path& unitDir) {
    if (geteuid() == 0) return true;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0) {
            // CapEff is a hexadecimal mask and the 7 skips its label. Bit 12 is CAP_NET_ADMIN: a
            // mask of 0x1000 shifted right by 12 leaves 1. Without root, this capability and write
            // access to the unit folder are both needed.
            const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            constexpr unsigned kCapNetAdmin = 12;
            return (caps >> kCapNetAdmin & 1) && access(unitDir.c_str(), W_OK) == 0;
        }
    return false;
}

} // namespace tdxsetup
