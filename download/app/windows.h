#pragma once
// The window front-end: the help dialog for a bad command line, else the
// main dialog until it ends.

namespace dl {

class CDownloadApp;

// The display went before Qt could take it: run on the terminal.
constexpr int kNoWindows = -1;

// The exit code (0 ended normally, 1 no server, 2 bad command line), or kNoWindows.
int RunWindows(CDownloadApp& app, int& argc, char** argv, bool validCommandLine);

} // namespace dl
