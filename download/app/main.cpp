// download: userware and firmware transfers through the server.
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "download/app.h"
#include "platform/lang.h"
#include "terminal.h"
#ifdef TANDRIX_DOWNLOAD_WINDOWS
#include <platform/display.h>
#include <platform/gui_check.h>

#include "windows.h"
#endif

namespace {

// Reads a line from standard input without echo on a terminal.
std::string ReadPasswordFromStdin() {
    termios old{};
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        std::fputs("Password: ", stderr);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

#ifdef TANDRIX_DOWNLOAD_WINDOWS
// DISPLAY or WAYLAND_DISPLAY names a display.
bool NamedDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}
#endif

bool IsPasswordToken(const char* arg) {
    if (*arg == '/' || *arg == '-') ++arg;
    return strncasecmp(arg, "PASSWORD", 8) == 0;
}

} // namespace

// The language number as the localisation library holds it.
extern "C" __attribute__((visibility("default"))) int __Kovlingo_GetCurrentLanguage() {
    return Lang_GetCurrentLanguage();
}

int main(int argc, char** argv) {
    std::vector<std::string> tokens;
    for (int i = 1; i < argc; ++i) {
        tokens.emplace_back(argv[i]);
        // An inline password leaves the argument memory at once.
        if (IsPasswordToken(argv[i])) {
            if (char* eq = std::strchr(argv[i], '=')) std::memset(eq + 1, 0, std::strlen(eq + 1));
        }
    }
    dl::CDownloadApp app;
    app.LoadSettings();

    for (const std::string& t : tokens) {
        if (t == "--help" || t == "-h") {
            std::fputs(dl::UsageText(app.s.LanguageCode).c_str(), stdout);
            return 0;
        }
        if (t.rfind("--", 0) != 0) continue;
        std::fprintf(stderr, "download: unknown option '%s'\n", t.c_str());
        std::fputs(dl::UsageText(app.s.LanguageCode).c_str(), stderr);
        return 2;
    }
    const bool valid = app.ParseCommandLine(tokens, ReadPasswordFromStdin);
    for (std::string& t : tokens) std::fill(t.begin(), t.end(), '\0');
#ifdef TANDRIX_DOWNLOAD_WINDOWS
    // With a display the program is the main dialog; without one it runs on the
    // terminal, and says so when a display was named but does not answer.
    if (tdx::DisplayAvailable()) {
        const int rc = dl::RunWindows(app, argc, argv, valid);
        app.SaveConnection();
        return rc;
    }
    if (NamedDisplay()) tdx::CheckDisplay("download");
#endif
    if (!valid) {
        std::fputs(dl::HelpText(app.s.LanguageCode).c_str(), stderr);
        app.SaveConnection();
        return 2;
    }
    const int rc = dl::RunTerminal(app);
    app.SaveConnection();
    return rc;
}
