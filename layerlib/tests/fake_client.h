// A recording stand-in for libtellmar.so: every call is noted with its
// arguments and whether the named mutex was held; results come from a script.
#pragma once

#include "client_api.h"

#include <platform/named_objects.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tellmarp::testing {

struct Call {
    std::string name;
    std::string args; // the call's arguments, as text
    bool locked;      // "TELLP_SINGLE_TELLMAR_ACCESS" held during the call
};

struct FakeClient {
    std::vector<Call> calls;
    int32_t init = 1;
    uint16_t lastError = 0;
    int32_t ok = 1;                // SetDriverParameter, ClearSlotInformation, Activate, Clear, SetPollTime, Write
    std::deque<int32_t> slotModes; // GetSlotMode answers; empty: 1
    int32_t slotModeDefault = 1;
    std::deque<uint32_t> registrations; // handles of RegisterDataPoint; empty: registerDefault
    uint32_t registerDefault = 7;
    uint32_t registerDirect = 9;
    std::deque<uint16_t> writeStates; // ModeWriteDataPoint; empty: 2
    uint16_t deviceState = 1;
    uint32_t pollTime = 250;
    // A read writes `readBytes` (when not empty) and returns readResult, setting lastError to readError on 0.
    std::vector<uint8_t> readBytes;
    std::deque<int32_t> readResults;
    int32_t readResultDefault = 1;
    uint16_t readError = 26;
    std::vector<uint8_t> lastWrite; // the first `writeSize` bytes sent by the last write
    size_t writeSize = 16;
    // The slot and parameter chosen in the driver's dialog; empty: cancelled.
    std::vector<std::string> driverPick;

    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (const Call& c : calls) n += c.name == name;
        return n;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const Call& c : calls) out.push_back(c.name);
        return out;
    }
};

FakeClient& Fake();
// Installs the fake table (and a fresh script).
void InstallFake();
void RemoveFake();

} // namespace tellmarp::testing
