#pragma once
// The line an example client adds to a failure when the demo's environment is
// missing: without TANDRIX_RUNTIME_DIR it talks to a server of its own
// settings, not to the one scripts/run started.
#include <cstdio>
#include <cstdlib>

inline void DemoHint(const char* program) {
    static bool said = false;
    const char* dir = std::getenv("TANDRIX_RUNTIME_DIR");
    if (said || (dir && *dir)) return;
    said = true;
    std::fprintf(stderr,
                 "%s: TANDRIX_RUNTIME_DIR is not set, so this is not the demo's server: paste the line "
                 "\"export TANDRIX_DEMO_DIR=...\" that scripts/run printed first into this terminal\n",
                 program);
}
