#pragma once
// setup: installs or removes the CAN interface service described by a small
// INF file lying beside the program, and stops and starts it. On Linux the
// service is a systemd unit; the service manager sits behind ServiceManager.
#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <platform/msgbox.h>

namespace tdxsetup {

namespace fs = std::filesystem;

enum : int {
    EXIT_DONE = 0,
    EXIT_NOT_ADMIN = 1,
    EXIT_NO_INFNAME = 2,
    EXIT_CANCELLED = 3,
    EXIT_INSTALL_FAILED = 4,
    EXIT_BAD_USAGE = 5, // not 2, which a script must tell apart from a missing 'infname'
};

enum class UnitState { Unknown, Inactive, Active };

// The service manager (systemd); every call gives the manager's exit status.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // Unknown when the manager does not know the unit; status: the query's exit status.
    virtual UnitState Query(const std::string& unit, int* status) = 0;
    virtual int Start(const std::string& unit) = 0;
    virtual int Stop(const std::string& unit) = 0;
    virtual int Enable(const std::string& unit) = 0;
    virtual int Disable(const std::string& unit) = 0;
    virtual int Reload() = 0;
};

// systemctl, run with an argument vector (never through a shell).
class SystemctlManager : public ServiceManager {
public:
    explicit SystemctlManager(std::string program = "systemctl") : program_(std::move(program)) {}
    UnitState Query(const std::string& unit, int* status) override;
    int Start(const std::string& unit) override { return Run({"start", unit}); }
    int Stop(const std::string& unit) override { return Run({"stop", unit}); }
    int Enable(const std::string& unit) override { return Run({"enable", unit}); }
    int Disable(const std::string& unit) override { return Run({"disable", unit}); }
    int Reload() override { return Run({"daemon-reload"}); }

private:
    int Run(const std::vector<std::string>& args, std::string* output = nullptr);
    std::string program_;
};

// Runs a program found on PATH with its arguments; its exit status (127
// when it cannot be run), its standard output into `output` when given.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output = nullptr);

struct SetupContext {
    fs::path programDir; // the folder of the program and its files
    fs::path unitDir;    // /etc/systemd/system, or $TANDRIX_UNIT_DIR
    ServiceManager* manager = nullptr;
    std::function<bool()> isAdmin;
    std::ostream* out = nullptr; // the progress lines
    std::ostream* err = nullptr; // why an install failed
};

// The whole program after its options: the command line is the arguments
// joined by blanks ("/U" removes, anything else installs).
int RunSetup(const std::string& commandLine, SetupContext& ctx);

// The service name of an INF: section "ServiceName", key "Name", its first
// word (words separated by blanks and ";"); empty when there is none.
std::string ServiceNameOf(const fs::path& inf, size_t maxLength);
// A plain file name of the program folder: no folder part, not "." or "..".
bool PlainFileName(const std::string& name);
// A unit name systemd takes as it stands: letters, digits, ":_.@-", not
// beginning with "-".
bool PlainUnitName(const std::string& name);

// The boxes of a console program: each is written as "[caption] text"; an
// OK/Cancel box then asks "OK/Cancel? " until a button is named (or its first
// letter, case ignored). An empty answer or the end of the input takes the
// default button.
class ConsoleQuestions : public tdx::MessageBoxHandler {
public:
    ConsoleQuestions(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
    int Show(const tdx::MessageBoxRequest& request) override;

private:
    std::istream& in_;
    std::ostream& out_;
};

// The effective user may set up the service: root, or CAP_NET_ADMIN and the
// unit folder writable.
bool IsServiceAdmin(const fs::path& unitDir);

} // namespace tdxsetup
