// Example client: logs in to the server, registers the data points given on
// the command line, activates them and prints their values.
//
//   tellmar_read DRIVER SLOT SLOTPARAMETER DEVICELIB NODE DEVICEPARAMETER ADDRESS...
//                [-n ROUNDS] [-t MS] [-p POLLMS]
//
// Each ADDRESS may end in "@TYPE" with a data type number (default 32, LONG).
// "direct:MODE:ADDRESS" registers without an address string (address mode and
// 32-bit address as numbers, no conversion). -n 0 reads until SIGINT/SIGTERM;
// -p sets a poll time so that the values are read cyclically.
//
// A set-up, registration, poll time or activation that finds the slot busy
// (48) is made again for up to 10 s; a call that fails is printed with its
// error code and text. Until a point's
// first value comes it shows "(waiting for the first value)"; when a read
// fails after that, or the device is in error mode, the device state tells
// why (1 answers, 2 error mode, 3 not known yet or no such device). When the
// server ends, the reader says so in one line and ends (exit code 3). A signal
// ends it at once: its logout clears the points. Exit
// code 0 when every call worked and every point gave a value, 1 otherwise, 2
// for a wrong command line.
#include "busy_retry.h"
#include "demo_hint.h"
#include "server_end.h"
#include "tellmar/client_block.h"
#include "tellmar/tellmar.h"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

struct Point {
    std::string address;
    uint32_t type = 32;
    uint32_t handle = 0;
    bool gotValue = false;
};

// The error of a read before the first value: the server has no value yet.
constexpr uint16_t kNoValidData = 26;

void PrintValue(const Point& p, const uint8_t* v) {
    int32_t l;
    std::memcpy(&l, v, 4);
    switch (p.type) {
    case 1: std::printf("%d", static_cast<int8_t>(v[0])); break;
    case 2:
    case 4: std::printf("%u", v[0]); break;
    case 8: std::printf("%d", static_cast<int16_t>(v[0] | v[1] << 8)); break;
    case 16: std::printf("%u", static_cast<uint16_t>(v[0] | v[1] << 8)); break;
    case 64: std::printf("%u", static_cast<uint32_t>(l)); break;
    case 128: {
        float f;
        std::memcpy(&f, v, 4);
        std::printf("%g", f);
        break;
    }
    case 256: std::printf("\"%.*s\"", 255, reinterpret_cast<const char*>(v)); break;
    default: std::printf("%d", l); break;
    }
}

// "error 10 (Fehler: Fehler bei der Initialisierung eines Slots)"
std::string ErrorDescription(uint16_t code) {
    return "error " + std::to_string(code) + " (" + std::string(tellmar::ErrorText(code)) + ")";
}

void Failed(const std::string& call) {
    std::fprintf(stderr, "%s failed: %s\n", call.c_str(), ErrorDescription(Tellmar_GetLastError()).c_str());
    DemoHint("tellmar_read");
}

const char* DeviceStateText(uint16_t state) {
    switch (state) {
    case 1: return "answers";
    case 2: return "error mode: the device does not answer";
    case 3: return "not known yet: no answer so far, or no such device on this slot";
    default: return "?";
    }
}

void Usage(FILE* out, const char* program) {
    std::fprintf(out,
                 "usage: %s DRIVER SLOT SLOTPARAMETER DEVICELIB NODE DEVICEPARAMETER ADDRESS[@TYPE]...\n"
                 "          [-n ROUNDS] [-t MS] [-p POLLMS]\n"
                 "Logs in to the server, registers the data points and prints their values.\n"
                 "  ADDRESS     address string of the device library, or direct:MODE:ADDRESS\n"
                 "  @TYPE       data type number (default 32, LONG)\n"
                 "  -n ROUNDS   rounds to print (default 10, 0 = until SIGINT/SIGTERM or the\n"
                 "              server's end, which ends the reader with exit code 3)\n"
                 "  -t MS       time between rounds (default 1000)\n"
                 "  -p POLLMS   poll time, so that the values are read cyclically\n"
                 "Example:\n"
                 "  %s CAN_VQB3 CAN_0 \"1000KBAUD,0,PCI,0|1,11BIT,200,240,64\" wrex_QZ1 M3 \"\" \\\n"
                 "      direct:0:0x050003 -n 0 -t 1000 -p 500\n",
                 program, program);
}

} // namespace

int main(int argc, char** argv) {
    // The program's name, not the path it was called by.
    const char* const name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    std::vector<std::string> args;
    int rounds = 10, interval = 1000, poll = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-n") && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-t") && i + 1 < argc) interval = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-p") && i + 1 < argc) poll = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout, name);
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            std::fprintf(stderr, "%s: unknown option '%s'\n", name, argv[i]);
            Usage(stderr, name);
            return 2;
        } else args.push_back(argv[i]);
    }
    if (args.size() < 7) {
        Usage(stderr, name);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    const char* driver = args[0].c_str();
    const char* slot = args[1].c_str();
    const char* node = args[4].c_str();
    if (!Tellmar_Init()) {
        Failed("Tellmar_Init (is the server tellmar running?)");
        return 1;
    }
    int rc = 0;
    const BusyRetry retry{name};
    const std::string setUp =
        std::string("Tellmar_SetDriverParameter(") + driver + ", " + slot + ", \"" + args[2] + "\")";
    if (!retry(setUp, [&] { return Tellmar_SetDriverParameter(driver, slot, args[2].c_str()); })) {
        Failed(setUp);
        rc = 1;
    }

    std::vector<Point> points;
    const DATABUFFER4 zero{};
    for (size_t i = 6; i < args.size(); ++i) {
        Point p;
        p.address = args[i];
        if (auto at = p.address.rfind('@'); at != std::string::npos) {
            p.type = static_cast<uint32_t>(std::strtoul(p.address.c_str() + at + 1, nullptr, 0));
            p.address.resize(at);
        }
        unsigned mode = 0;
        unsigned long address = 0;
        const bool direct = std::sscanf(p.address.c_str(), "direct:%u:%li", &mode, &address) == 2;
        const std::string registration =
            std::string(direct ? "Tellmar_RegisterDataPointDirect(" : "Tellmar_RegisterDataPoint(") + p.address + ")";
        p.handle = retry(registration, [&] {
            if (direct)
                return Tellmar_RegisterDataPointDirect(driver, slot, args[3].c_str(), args[4].c_str(), args[5].c_str(),
                                                       uint8_t(mode), uint32_t(address), 1 | 2, 255, 255, zero, zero,
                                                       zero, zero, p.type, p.type, 1, zero);
            return Tellmar_RegisterDataPoint(driver, slot, args[3].c_str(), args[4].c_str(), args[5].c_str(),
                                             p.address.c_str(), 1, zero, zero, zero, zero, p.type, 1);
        });
        if (!p.handle) {
            Failed(registration);
            rc = 1;
            continue;
        }
        const std::string pollTime = "Tellmar_SetPollTime(" + p.address + ", " + std::to_string(poll) + ")";
        if (poll > 0 && !retry(pollTime, [&] { return Tellmar_SetPollTime(p.handle, uint32_t(poll)); })) {
            Failed(pollTime);
            rc = 1;
        }
        const std::string activation = "Tellmar_ActivateDataPoint(" + p.address + ")";
        if (!retry(activation, [&] { return Tellmar_ActivateDataPoint(p.handle, 1); })) {
            Failed(activation);
            rc = 1;
            continue;
        }
        points.push_back(p);
    }
    for (int r = 0; (rounds == 0 || r < rounds) && !points.empty() && !g_stop; ++r) {
        for (int waited = 0; waited < interval && !g_stop; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, interval - waited)));
        if (g_stop) break;
        for (Point& p : points) {
            std::vector<uint8_t> value(20480, 0);
            const bool read = Tellmar_ReadDataPoint(p.handle, value.data()) != 0;
            // The library lost the server: it has ended, and this reader ends with
            // it in one line (the round's line is not begun).
            if (!read && Tellmar_GetLastError() == kNoConnection) {
                std::fflush(stdout);
                return ServerEnded(name, "Tellmar_ReadDataPoint");
            }
            std::printf("%s = ", p.address.c_str());
            if (read) {
                PrintValue(p, value.data());
                p.gotValue = true;
            } else {
                // Why no value comes: the read's error and the state of the device.
                const uint16_t error = Tellmar_GetLastError();
                const uint16_t state = Tellmar_DeviceState(driver, slot, node);
                if (!p.gotValue && error == kNoValidData && state != 2) std::printf("(waiting for the first value)");
                else
                    std::printf("(no value: Tellmar_ReadDataPoint %s; device %s state %u, %s)",
                                ErrorDescription(error).c_str(), node, state, DeviceStateText(state));
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    for (const Point& p : points) {
        if (p.gotValue) continue;
        // Said once at the end: the point never had a value, and why.
        const uint16_t state = Tellmar_DeviceState(driver, slot, node);
        std::fprintf(stderr, "%s: no value came; device %s state %u, %s\n", p.address.c_str(), node, state,
                     DeviceStateText(state));
        rc = 1;
    }
    // Stopped by a signal, it ends at once: the logout clears the points
    // without waiting for a slot that another client's transfer holds.
    if (!g_stop)
        for (const Point& p : points) Tellmar_ClearDataPoint(p.handle);
    Tellmar_DeInit();
    return rc;
}
