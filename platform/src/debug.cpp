#include "platform/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tdx {

bool DebugEnabled() {
    const char* value = std::getenv("TANDRIX_DEBUG");
    return value && *value;
}

void DebugString(std::string_view line) {
    if (!DebugEnabled()) return;
    std::string text(line);
    if (text.empty() || text.back() != '\n') text += '\n';
    std::fputs(text.c_str(), stderr);
}

void DebugLine(const char* format, ...) {
    if (!DebugEnabled()) return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    DebugString(buffer);
}

} // namespace tdx
