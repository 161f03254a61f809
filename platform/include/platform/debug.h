#pragma once
// Debug lines (the old debugger output): to stderr when TANDRIX_DEBUG is set, else nowhere.
#include <string_view>

namespace tdx {

bool DebugEnabled();
void DebugString(std::string_view line);
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace tdx
