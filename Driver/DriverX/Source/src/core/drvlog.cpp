#include "driverx/drvlog.h"
#include "driverx/drvtext.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <mutex>
#include <thread>

#include <platform/debug.h>
#include <platform/msgbox.h>
#include <platform/paths.h>
#include <platform/settings.h>
#include <tellmar/host_api.h>

namespace drvx {

namespace {
// Set from the driver's description; without one there is no log.
std::atomic<const char*> g_caption{""};
std::atomic<const char*> g_logFolder{""};
std::atomic<bool> g_showing{false};

std::string Format(const char* format, va_list args) {
    char buf[512]; // texts are cut at 511 characters
    vsnprintf(buf, sizeof(buf), format, args);
    return buf;
}
} // namespace

void SetDriverIdentity(const char* caption, const char* logFolder) {
    g_caption = caption;
    g_logFolder = logFolder;
}

const char* DriverCaption() { return g_caption; }

std::filesystem::path LogFileName(const std::filesystem::path& root, int year, int month) {
    char name[32];
    snprintf(name, sizeof(name), "%04d_%02d.Log", year, month);
    return root / g_logFolder.load() / name;
}

void LogPrintAt(const std::filesystem::path& root, const std::tm& t, const std::string& message) {
    if (!*g_logFolder.load()) return;
    int year = t.tm_year + 1900, month = t.tm_mon + 1;
    // The folder is never created: without it the line is lost.
    if (FILE* f = fopen(LogFileName(root, year, month).c_str(), "a")) {
        fprintf(f, "%2d:%02d:%4d %02d:%02d:%02d : %s\n", t.tm_mday, month, year, t.tm_hour, t.tm_min, t.tm_sec,
                message.c_str());
        fclose(f);
    }
    int oldMonth = month - 2, oldYear = year;
    if (oldMonth < 1) {
        oldMonth += 12;
        --oldYear;
    }
    std::error_code ec;
    std::filesystem::remove(LogFileName(root, oldYear, oldMonth), ec);
}

bool MessageShowing() { return g_showing; }

} // namespace drvx

void Drv_DebugPrint(const char* format, ...) {
    if (!tdx::DebugEnabled()) return;
    va_list args;
    va_start(args, format);
    std::string line = drvx::Format(format, args);
    va_end(args);
    tdx::DebugString(line);
}

void Drv_LogPrint(const char* format, ...) {
    // The platform's install root (stored "Path", else the staged tree);
    // without a usable one nothing is written or deleted.
    auto root = tdx::UsableInstallRoot();
    if (!root) return;
    va_list args;
    va_start(args, format);
    std::string message = drvx::Format(format, args);
    va_end(args);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    drvx::LogPrintAt(*root, local, message);
}

namespace {

// The thread of the driver's message box. It runs code of this library, so
// it is joined before the library goes away, never left detached.
struct BoxThread {
    std::mutex mutex;
    std::thread thread;
    ~BoxThread() {
        std::lock_guard lock(mutex);
        if (thread.joinable()) thread.join();
    }
};
BoxThread g_boxThread;

} // namespace

void Drv_ShowMessageAsync(const char* text) {
    bool expected = false;
    std::string copy = text ? text : "";
    std::string caption = drvx::g_caption.load();
    // Test and set in one step: at most one box of the driver at a time. The
    // text that finds one open goes where a box without a display goes.
    if (!drvx::g_showing.compare_exchange_strong(expected, true)) {
        std::fprintf(stderr, "[%s] %s\n", caption.c_str(), copy.c_str());
        return;
    }
    // The box belongs to the caller's work (a download): a stopped one takes it along.
    const uint64_t scope = tdx::MessageBoxScope::Current();
    std::lock_guard lock(g_boxThread.mutex);
    if (g_boxThread.thread.joinable()) g_boxThread.thread.join(); // the last box has closed already
    g_boxThread.thread = std::thread([copy = std::move(copy), caption = std::move(caption), scope] {
        tdx::MessageBoxScope joined(scope);
        tdx::MessageBox(copy, caption, tdx::MB_OK | tdx::MB_ICONINFORMATION | tdx::MB_SETFOREGROUND | tdx::MB_TOPMOST);
        drvx::g_showing = false;
    });
}

bool Drv_ServerEnds() { return tellmar::host::ShuttingDown(); }

void Drv_LogInterrupted(const char* byUser, const char* what) {
    if (Drv_ServerEnds()) Drv_LogPrint("ATTENTION %s interrupted: the server ends", what);
    else if (byUser) Drv_LogPrint("%s", byUser);
}

void Drv_ShowLocalMessage(int id, const char* defaultText, bool log) {
    const char* shown = Drv_LocalString(id, defaultText);
    if (log) Drv_LogPrint("%s", shown);
    Drv_ShowMessageAsync(shown);
}
