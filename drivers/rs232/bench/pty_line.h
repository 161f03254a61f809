// Shared pieces of the serial benches: devsim on a pseudo-terminal served on a
// thread of its own, and CPU clocks in microseconds.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include <devsim/pty.h>
#include <devsim/simulator.h>

namespace rs232_bench {

inline double CpuMicros(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

struct PtyLine {
    devsim::Simulator sim;
    devsim::PtyServer pty{sim, 3};
    std::atomic<bool> stop{false};
    std::thread server;

    ~PtyLine() { Halt(); }
    void Halt() {
        stop = true;
        if (server.joinable()) server.join();
    }
    // Characters at `pacing` bits per second (devsim::kPaceByLine: the rate
    // the driver set; 0: as fast as the pseudo-terminal goes).
    void Serve(uint32_t pacing) {
        Halt();
        pty.SetPacing(pacing);
        stop = false;
        server = std::thread([this] { pty.Run(&stop); });
    }
};

} // namespace rs232_bench
