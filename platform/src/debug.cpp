/*
 * Writes debug lines to standard error when an environment variable turns them on. DebugString and
 * DebugLine take their own return address, from which Write finds the calling module's name to put
 * behind the time stamp.
 */
#include "platform/debug.h"
#include "platform/paths.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tdx {

namespace {

void Write(const void* caller, std::string_view text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    std::string line = FormatDebugLine(local, int(now.tv_nsec / 1000000), ModuleNameOf(caller), text);
    // One write per line, so that lines of several threads and processes do not mix.
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
}

} // namespace

bool DebugValueOn(const char* value) {
    if (!value) return false;
    std::string v;
    for (const char* p = value; *p; ++p)
        if (*p != ' ' && *p != '\t') v += *p;
    // Blanks are already dropped, so " 0 " is off too; any other text, even "no", means on.
    return !(v.empty() || v == "0" || EqualNoCase(v, "false") || EqualNoCase(v, "off"));
}

bool DebugEnabled() { return DebugValueOn(std::getenv("TANDRIX_DEBUG")); }

std::string ModuleNameOf(const void* code) {
    Dl_info info{};
    if (!code || !dladdr(code, &info) || !info.dli_fname || !*info.dli_fname) return "?";
    std::string name = info.dli_fname;
    if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    // Cuts at ".so" before the prefix goes: "libfoo.so.2" becomes "libfoo", then "foo". A bare
    // "lib" is kept.
    if (size_t so = name.find(".so"); so != std::string::npos && so > 0) name.resize(so);
    if (name.size() > 3 && name.compare(0, 3, "lib") == 0) name.erase(0, 3);
    return name.empty() ? "?" : name;
}

std::string FormatDebugLine(const std::tm& local, int milliseconds, std::string_view module, std::string_view text) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d [", local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    std::string line = stamp;
    line += module;
    line += "] ";
    line += text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    line += '\n';
    return line;
}

// Must not be inlined: the return address would then be that of the caller's caller, and the line
// could name the wrong module.
__attribute__((noinline)) void DebugString(std::string_view line) {
    if (!DebugEnabled()) return;
    Write(__builtin_return_address(0), line);
}

__attribute__((noinline)) void DebugLine(const char* format, ...) {
    if (!DebugEnabled()) return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // Cuts a longer message to 2047 characters and the closing null.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Write(__builtin_return_address(0), buffer);
}

} // namespace tdx
