// The serial driver against devsim's module on a pseudo-terminal: confirmed
// request/answer exchanges per second and the driver's CPU time per exchange
// (protocol 1.0 service read: 6 characters out, 14 back).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <devsim/pty.h>
#include <devsim/simulator.h>
#include <platform/settings.h>

#include <driverx/description.h>
#include <driverx/driver.h>
#include <driverx/frame.h>

#include "rs232.h"

namespace {

double ThreadCpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Settings in a folder of their own, devsim's module 3 on a pseudo-terminal
// served on a thread, slot COM_1 set up: once per process.
struct Road {
    std::filesystem::path dir;
    devsim::Simulator sim;
    devsim::PtyServer pty{sim, 3};
    std::atomic<bool> stop{false};
    std::thread server;
    drvx::Driver driver;
    bool ready = false;

    Road() {
        char tmpl[] = "/tmp/rs232-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("TANDRIX_REGISTRY_DIR", dir.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        sim.AddModule(3);
        sim.SetParameter(3, 0x05, 3, 500);
        if (!pty.Open("")) return;
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\ComPorts",
                                             tdx::RegValue::String("COM1", pty.DevicePath()));
        server = std::thread([this] { pty.Run(&stop); });
        drvx::SetDescription(&rs232::Description());
        drvx::UseDriver use(driver);
        ready = rs232::InitDriverSlot(driver, "COM_1", "115200Baud,8Bits,1Bits,keine,0|0|M0") == 1;
    }
    ~Road() {
        stop = true;
        if (server.joinable()) server.join();
        std::filesystem::remove_all(dir);
    }
};

Road& TheRoad() {
    static Road road;
    return road;
}

void BM_ConfirmedServiceExchange(benchmark::State& state) {
    Road& road = TheRoad();
    if (!road.ready) {
        state.SkipWithError("no slot");
        return;
    }
    drvx::UseDriver use(road.driver);
    S_DRIVERSLOT& c = road.driver.Slot(0);
    c.Modul = 3;
    c.AnswerTimeout = 200;
    L7_Drv_SelectIdentifiers(&c, ADRESSMODE_DIRECT, 0x050003, 0);
    int64_t failed = 0;
    double cpu = 0;
    for (auto _ : state) {
        DWORD v = 0;
        double before = ThreadCpuMicros();
        if (!L7_RequestService(&c, 0x05, 3, &v, 1, 0) || v != 500) ++failed;
        cpu += ThreadCpuMicros() - before;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["exchanges_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["driver_cpu_us"] = cpu / double(state.iterations());
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_ConfirmedServiceExchange)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
