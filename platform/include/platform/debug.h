#pragma once
// Debug lines (the old debugger output): to stderr when TANDRIX_DEBUG is on,
// else nowhere. Each line starts with the local time (milliseconds) and the
// module (program or plug-in) whose code wrote it:
//   "17:04:31.052 [CAN_VQB3] text"
#include <ctime>
#include <string>
#include <string_view>

namespace tdx {

// True unless TANDRIX_DEBUG is unset, empty, "0", "false" or "off" (any case).
bool DebugEnabled();
bool DebugValueOn(const char* value);

void DebugString(std::string_view line);
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The name of the module that holds `code`: the file name of the program or
// shared object without folder, "lib" prefix and ".so" suffix ("?" if none).
std::string ModuleNameOf(const void* code);

// One finished debug line: "HH:MM:SS.mmm [module] text\n" (one line break at the end).
std::string FormatDebugLine(const std::tm& local, int milliseconds, std::string_view module, std::string_view text);

} // namespace tdx
