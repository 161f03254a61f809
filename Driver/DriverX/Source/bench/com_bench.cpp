// One confirmed service request over a serial line: slot COM_1 on a
// pseudo-terminal, the simulator's line front-end answering in a thread.
// Target: the driver's CPU per exchange, every COM call's named mutex
// included, at most 10 % of the exchange's line time at 115,200 baud
// (protocol 2.0: 10 + 10 bytes = 1.74 ms, so 174 us).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include <devsim/pty.h>

#include "bus_fixture.h"

namespace {

void BM_ServiceRequestOverPty(benchmark::State& state) {
    drvx_test::TempSettings settings;
    drvx::Driver driver;
    drvx::UseDriver use(driver);
    drvx_test::UseCanDriver();
    devsim::Simulator sim;
    sim.AddModule(3);
    sim.SetParameter(3, 0x05, 3, 1);
    devsim::PtyServer line(sim, 3);
    const std::string link = settings.Dir() + "/com1";
    if (!line.Open(link)) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    settings.Set("Software\\tandrix\\Tellmar\\ComPorts", tdx::RegValue::String("COM1", link));
    std::atomic<bool> stop{false};
    std::thread serve([&] { line.Run(&stop); });
    {
        tdx::ManualClock fast; // the port's settling wait
        fast.SetAutoAdvance(true);
        tdx::SetClock(&fast);
        const BOOL open = L7_Drv_InitDriverSlot("COM_1", "115200|0,11BIT,280,0,3F");
        tdx::SetClock(nullptr);
        if (!open) {
            stop = true;
            serve.join();
            state.SkipWithError("slot COM_1 not opened");
            return;
        }
    }
    S_DRIVERSLOT* c = &drvx::Slot(int(Drv_GetSlotNumber("COM_1")));
    c->Modul = 3;
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0);
    uint64_t exchanges = 0, failed = 0;
    const double cpu0 = drvx_bench::ThreadCpuSeconds();
    for (auto _ : state) {
        DWORD value = 0;
        if (L7_RequestService(c, 0x85, 3, &value, 1, 0)) ++exchanges;
        else ++failed;
    }
    const double cpu = drvx_bench::ThreadCpuSeconds() - cpu0;
    stop = true;
    serve.join();
    state.counters["driver_cpu_us_per_exchange"] = exchanges ? cpu * 1e6 / double(exchanges) : 0;
    state.counters["target_us"] = 174;
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_ServiceRequestOverPty)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
