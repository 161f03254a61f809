// setup [/u]: installs (or with /u removes) the CAN interface service
// described by the INF file named in "infname" beside the program.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <QApplication>

#include <platform/msgbox_qt.h>
#include <platform/ui/modal_windows.h>
#include <platform/ui/qt_language.h>

#include "setup.h"
#include "platform/display.h"

namespace {

constexpr const char* kUsage =
    "usage: setup [/u]\n"
    "  (no argument)  install the service named by the file 'infname' beside the program\n"
    "  /u             stop and remove the service (UNINSTALL.INF; /U as well)\n"
    "  --help, -h     print this text\n"
    "Any other argument prints this text and changes nothing (exit code 5).\n"
    "Exit codes: 0 done, 1 not an administrator, 2 'infname' cannot be opened,\n"
    "            3 removal cancelled, 4 the INF file could not be run, 5 bad usage\n"
    "Without a display the messages go to standard error and the removal question\n"
    "is answered on standard input: OK or Cancel (empty or end of input: OK).\n"
    "Environment: TANDRIX_UNIT_DIR (unit folder, default /etc/systemd/system),\n"
    "             TANDRIX_SYSTEMCTL (service manager program, default systemctl)\n"
    "Example:\n"
    "  sudo setup\n";

std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

} // namespace

int main(int argc, char** argv) {
    // One argument at most: "/u" in any case removes, none installs; a
    // mistyped option never installs or restarts the service.
    const std::string arg = argc == 2 ? argv[1] : "";
    if (arg == "--help" || arg == "-h") {
        std::cout << kUsage;
        return 0;
    }
    if (argc > 2 || (argc == 2 && strcasecmp(argv[1], "/u") != 0)) {
        const char* unknown = strcasecmp(argv[1], "/u") == 0 ? argv[2] : argv[1];
        std::cerr << "setup: unknown argument '" << unknown << "'\n" << kUsage;
        return tdxsetup::EXIT_BAD_USAGE;
    }
    const std::string commandLine = arg;

    // Boxes on the screen when there is one; else on standard error, with
    // the question answered on standard input, as a console program's.
    std::unique_ptr<QApplication> app;
    std::unique_ptr<tdx::QtMessageBoxHandler> boxes;
    tdxsetup::ConsoleQuestions console(std::cin, std::cerr);
    if (tdx::DisplayAvailable()) {
        tdx::ui::PrepareQtDates();
        app = std::make_unique<QApplication>(argc, argv);
        tdx::ui::UseProgramLanguageInQt();
        tdx::ui::KeepModalWindowsWithTheProgram();
        boxes = std::make_unique<tdx::QtMessageBoxHandler>();
    }

    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::cerr << "setup: cannot find its own folder\n";
        return 4;
    }
    self[n] = '\0';

    tdxsetup::SystemctlManager manager(Env("TANDRIX_SYSTEMCTL", "systemctl"));
    tdxsetup::SetupContext ctx;
    ctx.programDir = std::filesystem::path(self).parent_path();
    ctx.unitDir = Env("TANDRIX_UNIT_DIR", "/etc/systemd/system");
    ctx.manager = &manager;
    ctx.isAdmin = [&] { return tdxsetup::IsServiceAdmin(ctx.unitDir); };
    ctx.out = &std::cout;
    ctx.err = &std::cerr;
    if (!boxes) tdx::SetMessageBoxHandler(&console);
    const int code = tdxsetup::RunSetup(commandLine, ctx);
    if (!boxes) tdx::SetMessageBoxHandler(nullptr);
    return code;
}
