#pragma once
// A CAN slot on the virtual bus with the simulator answering in a thread of
// its own, or apart in a child process as in production (then the process's
// CPU time is the driver's alone), on the real clock: the benchmarks' road.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    pid_t child = -1;
    // `modules` fills the simulator before it serves; slot CAN_0 gets `parameter`.
    // `apart`: the simulator serves from a child process (`sim` stays unused).
    Bus(devsim::Plan plan, const std::function<void(devsim::Simulator&)>& modules, const char* parameter,
        bool apart = false)
        : sim(plan) {
        drvx_test::UseCanDriver();
        std::string path = settings.Dir() + "/bus.sock";
        if (apart) {
            int ready[2];
            if (pipe(ready) != 0) abort();
            child = fork();
            if (child == 0) {
                close(ready[0]);
                devsim::Simulator own(plan);
                modules(own);
                devsim::VirtualBusServer served(own);
                served.Open(path);
                if (write(ready[1], "r", 1) != 1) _exit(1);
                served.Run();
                _exit(0);
            }
            close(ready[1]);
            char r;
            if (child < 0 || read(ready[0], &r, 1) != 1) abort();
            close(ready[0]);
        } else {
            modules(sim);
            server.Open(path);
            thread = std::thread([this] { server.Run(&stop); });
        }
        settings.Set(can_vqb3::kSettingsKey, tdx::RegValue::String("Channel0", "unix:" + path));
        tdx::ManualClock fast; // the card's start-up waits
        fast.SetAutoAdvance(true);
        tdx::SetClock(&fast);
        L7_Drv_InitDriverSlot("CAN_0", parameter);
        tdx::SetClock(nullptr);
    }
    ~Bus() {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        } else {
            stop = true;
            thread.join();
        }
        can_vqb3::CanAccessShutdown();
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
