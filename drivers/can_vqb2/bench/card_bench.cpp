// Confirmed requests through the card layer, the simulated card, the virtual
// bus and the simulator: rate, port requests per telegram, CPU per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <devsim/simulator.h>
#include <devsim/vbus.h>
#include <driverx/driver.h>
#include <platform/clock.h>
#include <platform/settings.h>

#include "vqb2/card.h"
#include "vqb2/kovdev.h"

namespace {

// A runtime folder and a settings store of the benchmark's own.
struct Folders {
    std::filesystem::path dir;
    Folders() {
        char tmpl[] = "/tmp/vqb2-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "reg");
        // Both variables have to be set before the settings store is next made; ResetInstance then
        // drops a store that may already exist for another folder.
        setenv("TANDRIX_RUNTIME_DIR", dir.c_str(), 1);
        setenv("TANDRIX_REGISTRY_DIR", (dir / "reg").c_str(), 1);
        tdx::SettingsStore::ResetInstance();
    }
    ~Folders() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
    }
};

struct Road {
    // The order of the members matters: the folders come first, so that the driver and the
    // simulator start with the benchmark's own settings, and they are removed last.
    Folders folders;
    drvx::Driver driver;
    drvx::UseDriver use{driver};
    devsim::Simulator sim;
    devsim::VirtualBusServer server{sim};
    std::atomic<bool> stop{false};
    std::thread thread;
    bool up = false;
    Road() {
        sim.AddModule(3);
        sim.SetParameter(3, 0x05, 3, 1);
        std::string path = (folders.dir / "bus.sock").string();
        server.Open(path);
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, vqb2::kovdev::kSettingsKey,
                                             tdx::RegValue::String("Channel0", "unix:" + path));
        // The server has to be running before CanCard_Init, whose start-up goes over this bus.
        thread = std::thread([this] { server.Run(&stop); });
        tdx::ManualClock fast; // the card's start-up waits
        // Waits in the start-up then pass without real time. The clock is taken out again before
        // the measuring, and before this local object ends.
        fast.SetAutoAdvance(true);
        tdx::SetClock(&fast);
        up = vqb2::CanCard_Init(0, 0x300, 1000, 1);
        tdx::SetClock(nullptr);
    }
    ~Road() {
        // The thread uses stop, server and sim, so it has to end before these members are
        // destroyed.
        stop = true;
        thread.join();
        vqb2::ResetCardLayer();
        vqb2::kovdev::Shutdown();
    }
};

double ProcessCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One confirmed parameter request of module 3 and its answer per iteration.
void BM_ConfirmedRequestThroughTheCard(benchmark::State& state) {
    Road road;
    if (!road.up) {
        state.SkipWithError("the card did not start");
        return;
    }
    uint64_t frames = 0, failed = 0;
    uint64_t requests0 = vqb2::kovdev::Requests();
    double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        // Filled anew each time because the call takes the telegram by writable pointer and may
        // put the answer there.
        BYTE t[8] = {3, 0x85, 0, 0, 0, 0, 0, 0}; // read service 5, index 3
        if (vqb2::CanCard_ReqConfirmed(0, 0x203, 0x243, 6, t)) frames += 2;
        else ++failed;
    }
    double cpu = ProcessCpuSeconds() - cpu0;
    uint64_t requests = vqb2::kovdev::Requests() - requests0;
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["requests_per_s"] = benchmark::Counter(double(frames / 2), benchmark::Counter::kIsRate);
    // Two frames make one exchange: 1000 frames and 2000 port requests give 4.
    state.counters["port_requests_per_exchange"] = frames ? double(requests) / double(frames / 2) : 0;
    state.counters["cpu_us_per_frame_all_threads"] = frames ? cpu * 1e6 / double(frames) : 0;
    state.counters["failed"] = double(failed);
}
// Wall-clock time, as the exchange also waits for the server's thread, whose work the benchmark
// thread's CPU time would leave out.
BENCHMARK(BM_ConfirmedRequestThroughTheCard)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
