#pragma once
// The terminal front-end: the engine without windows.
#include <string>
#include <vector>

namespace dl {

class CDownloadApp;

// Runs the program on a terminal; the exit code (0 success, 1 failure).
int RunTerminal(CDownloadApp& app);

} // namespace dl
