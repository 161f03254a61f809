#pragma once
// A call the server answered with 48 did not get its slot within the
// server's wait (another client's set-up, a cycle, a download): the example
// clients make it again for a while before they give up, and say so on
// standard error.
#include "tellmar/tellmar.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

// The error of a call that did not get the slot within the server's wait.
constexpr uint16_t kSlotBusy = 48;

struct BusyRetry {
    using Clock = std::chrono::steady_clock;
    const char* program;
    // How long a busy slot is tried again, counted from the first answer 48.
    std::chrono::milliseconds patience{10000};
    // The client library's last error, the time and the pause between tries
    // (a test gives its own).
    std::function<uint16_t()> lastError = [] { return Tellmar_GetLastError(); };
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds ms) {
        std::this_thread::sleep_for(ms);
    };
    FILE* out = stderr;

    // Makes `call` (a Tellmar_ function: 0 for failure) until it works, fails
    // otherwise, or the slot stayed busy for `patience`; its last result.
    template <class Call>
    auto operator()(const std::string& what, Call call) const -> decltype(call()) {
        std::chrono::milliseconds pause{50};
        Clock::time_point first{};
        for (bool busyBefore = false;; busyBefore = true) {
            const auto result = call();
            if (result || lastError() != kSlotBusy) return result;
            if (!busyBefore) {
                first = now();
                std::fprintf(out, "%s: %s: the slot is busy (error 48); trying again for up to %lld s\n", program,
                             what.c_str(), static_cast<long long>(patience.count() / 1000));
            } else if (now() - first >= patience) {
                std::fprintf(out, "%s: %s: the slot stayed busy (error 48) for %lld s; giving up\n", program,
                             what.c_str(), static_cast<long long>(patience.count() / 1000));
                return result;
            }
            sleep(pause);
            // Clients that started together spread out.
            pause = std::min(pause * 2, std::chrono::milliseconds(800));
        }
    }
};
