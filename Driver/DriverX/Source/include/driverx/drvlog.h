#pragma once
// Driver reports: debug lines, the monthly log file and message boxes that
// never block the caller.
#include <ctime>
#include <filesystem>
#include <string>

void Drv_DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Drv_LogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Drv_ShowMessageAsync(const char* text);
// Text `id` in the user's language (else `defaultText`) in a message box, and
// also in the log when `log`.
void Drv_ShowLocalMessage(int id, const char* defaultText, bool log = false);
// The log line of an operation ended at its window's Cancel: "ATTENTION
// <what> interrupted: the server ends" when the server's shutdown ended it,
// else the operation's own line `byUser` (none when null).
void Drv_LogInterrupted(const char* byUser, const char* what);
// True once the host shuts down: a long operation ends at its next step.
bool Drv_ServerEnds();

namespace drvx {
// Caption of the driver's message boxes and folder of its log below the
// install root (from its description; no folder: no log).
void SetDriverIdentity(const char* caption, const char* logFolder);
const char* DriverCaption();
// The log file for a year and month under an install root.
std::filesystem::path LogFileName(const std::filesystem::path& installRoot, int year, int month);
// Writes the line for `when` (local time) and deletes the file of two months back.
void LogPrintAt(const std::filesystem::path& installRoot, const std::tm& when, const std::string& message);
// True while a message box of the driver is showing.
bool MessageShowing();
} // namespace drvx
