// download: userware and firmware transfers through the server.
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "download/app.h"
#include "download/password.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "terminal.h"
#ifdef TANDRIX_DOWNLOAD_WINDOWS
#include <platform/display.h>
#include <platform/gui_check.h>

#include "windows.h"
#endif

namespace {

// The prompt's language: the program's.
bool g_english = false;

// Reads a line from standard input without echo on a terminal.
std::string ReadPasswordFromStdin() {
    termios old{};
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        std::fputs(g_english ? "Password: " : "Passwort: ", stderr);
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

// The value of an inline password ("PASSWORD=x", not "PASSWORD=-"), else null.
char* InlinePassword(char* arg) {
    if (!IsPasswordToken(arg)) return nullptr;
    char* eq = std::strchr(arg, '=');
    if (!eq || eq[1] == 0 || std::strcmp(eq + 1, "-") == 0) return nullptr;
    return eq + 1;
}

// Runs before anything else of the process (the libraries' initialisers
// included): an inline password leaves the argument memory, the only place
// /proc/<pid>/cmdline shows. The arguments move to memory of our own (argv
// points there), and the argument memory holds them joined by blanks without
// the password's value, its rest blanks up to its last byte: the system then
// shows that text only, so neither the password nor its length can be read.
__attribute__((no_sanitize("address", "undefined"))) void HideInlinePassword(int argc, char** argv, char**) {
    if (argc < 2 || !argv || !argv[0]) return;
    bool inline_ = false;
    size_t length = 0;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != argv[0] + length) return; // not the system's layout: left as it is
        length += std::strlen(argv[i]) + 1;
        inline_ = inline_ || (i > 0 && InlinePassword(argv[i]));
    }
    if (!inline_) return;
    char* area = argv[0];
    char* copy = static_cast<char*>(std::malloc(length));
    if (!copy) {
        for (int i = 1; i < argc; ++i)
            if (char* value = InlinePassword(argv[i])) std::memset(value, 'x', std::strlen(value));
        return;
    }
    std::memcpy(copy, area, length);
    size_t at = 0;
    for (int i = 0; i < argc; ++i) {
        argv[i] = copy + (argv[i] - area);
        const char* value = i > 0 ? InlinePassword(argv[i]) : nullptr;
        const size_t shown = value ? size_t(value - argv[i]) : std::strlen(argv[i]);
        if (i > 0) area[at++] = ' ';
        std::memcpy(area + at, argv[i], shown);
        at += shown;
    }
    area[at++] = 0;
    std::memset(area + at, ' ', length - at);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const g_hidePassword)(int, char**, char**) = HideInlinePassword;

} // namespace

// The language number as the localisation library holds it.
extern "C" __attribute__((visibility("default"))) int __Kovlingo_GetCurrentLanguage() {
    return Lang_GetCurrentLanguage();
}

int main(int argc, char** argv) {
    std::vector<std::string> tokens;
    for (int i = 1; i < argc; ++i) {
        tokens.emplace_back(argv[i]);
        // The copy of an inline password goes too (the argument memory no longer holds it).
        if (char* value = InlinePassword(argv[i])) std::memset(value, 0, std::strlen(value));
    }
    dl::CDownloadApp app;
    app.LoadSettings();

    for (const std::string& t : tokens) {
        if (t == "--help" || t == "-h") {
            std::fputs(dl::UsageText(app.s.LanguageCode).c_str(), stdout);
            return 0;
        }
        if (t == "--password-hash") {
            // The stored form of a firmware password read from standard input.
            std::string password = ReadPasswordFromStdin();
            const auto hash = password.empty() ? std::nullopt : dl::FirmwareLock::MakeHash(password);
            std::fill(password.begin(), password.end(), '\0');
            if (!hash) return 1;
            std::printf("\"FirmwarePasswordHash\"=\"%s\"\n", hash->c_str());
            return 0;
        }
        if (t.rfind("--", 0) != 0) continue;
        std::fprintf(stderr, "download: unknown option '%s'\n", t.c_str());
        std::fputs(dl::UsageText(app.s.LanguageCode).c_str(), stderr);
        return 2;
    }
    g_english = tdx::EqualNoCase(app.s.LanguageCode, "en");
    const bool valid = app.ParseCommandLine(tokens, ReadPasswordFromStdin);
    for (std::string& t : tokens) std::fill(t.begin(), t.end(), '\0');
#ifdef TANDRIX_DOWNLOAD_WINDOWS
    // With a display the program is the main dialog; without one it runs on the
    // terminal, and says so when a display was named but does not answer.
    const int windows = tdx::DisplayAvailable() ? dl::RunWindows(app, argc, argv, valid) : dl::kNoWindows;
    if (windows != dl::kNoWindows) {
        app.SaveConnection();
        return windows;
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
