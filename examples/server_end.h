#pragma once
// An example client whose server has ended says so in one line and ends with
// exit code 3, whatever it was doing.
#include "tellmar/client_block.h"

#include <cstdint>
#include <cstdio>
#include <string>

// The client library's error once its connection to the server is gone.
constexpr uint16_t kNoConnection = tellmar::ERR_INIT_NO_SHAREDMEM;

// The line for a server that ended under `call`; the exit code.
inline int ServerEnded(const char* program, const char* call) {
    const std::string text(tellmar::ErrorText(kNoConnection));
    std::fprintf(stderr, "%s: the server has ended (%s error %u (%s))\n", program, call, unsigned(kNoConnection),
                 text.c_str());
    return 3;
}
