#pragma once
// A CAN slot on the virtual bus with the simulator answering in a thread of
// its own, on the real clock: the benchmarks' road.
#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include <devsim/vbus.h>

#include "../tests/can_driver.h"
#include "harness.h"

namespace drvx_bench {

struct Bus {
    drvx_test::TempSettings settings;
    drvx::Driver driver; // a fresh instance for each benchmark
    drvx::UseDriver useDriver{driver};
    devsim::Simulator sim;
    devsim::VirtualBusServer server{sim};
    std::atomic<bool> stop{false};
    std::thread thread;
    // `modules` fills the simulator before it serves; slot CAN_0 gets `parameter`.
    Bus(devsim::Plan plan, const std::function<void(devsim::Simulator&)>& modules, const char* parameter) : sim(plan) {
        drvx_test::UseCanDriver();
        modules(sim);
        std::string path = settings.Dir() + "/bus.sock";
        server.Open(path);
        settings.Set(drvx::kCanChannelKey, tdx::RegValue::String("Channel0", "unix:" + path));
        thread = std::thread([this] { server.Run(&stop); });
        tdx::ManualClock fast; // the card's start-up waits
        fast.SetAutoAdvance(true);
        tdx::SetClock(&fast);
        L7_Drv_InitDriverSlot("CAN_0", parameter);
        tdx::SetClock(nullptr);
    }
    ~Bus() {
        stop = true;
        thread.join();
        drvx::CanAccessShutdown();
    }
};

inline double CpuSeconds(clockid_t which) {
    timespec ts;
    clock_gettime(which, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
inline double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

} // namespace drvx_bench
