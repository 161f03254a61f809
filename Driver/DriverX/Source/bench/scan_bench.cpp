// The network scan's module phase and a graphical program's archive read,
// over the virtual bus on the real clock.
// Targets: 127 answering modules at 125 kbit/s found within 1.1 x 127 x 5 ms
// (the pause after each request is 5 ms there); a 64 KiB archive at 15 KiB/s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <devsim/archive.h>

#include "bus_fixture.h"
#include "driverx/scan.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Progress() {
    char b[129] = {};
    drvx::ProgressScan(b, 128);
    return b;
}

// Send 0x400 and receive 0x500: the 127 identifiers of each direction stay
// apart (0x200/0x240 would overlap from module 64 on).
void BM_ScanModulePhase127(benchmark::State& state) {
    constexpr int kModules = 127;
    drvx_bench::Bus bus(
        {0x400, 0x500, kModules, 0x280, 0},
        [](devsim::Simulator& sim) {
            for (uint32_t n = 0; n < kModules; ++n) sim.AddModule(n);
        },
        "125KBAUD,0,PCI,0|1,11BIT,400,500,127");
    const fs::path file = fs::path(bus.settings.Dir()) / "scan.dat";
    double phaseMs = 0, found = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!drvx::StartScan("CAN_0", file.c_str(), "P")) {
            state.SkipWithError("scan not started");
            break;
        }
        // The module phase ends where the first find is written.
        while (Progress().find("gefunden") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(ms / 1000);
        phaseMs += ms;
        while (std::atomic_ref<BYTE>(drvx::Slot(0).ScanRunning).load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        drvx::ScanShutdown();
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        const std::string text = s.str();
        int sections = 0;
        for (size_t at = text.find("\n[M"); at != std::string::npos; at = text.find("\n[M", at + 1)) ++sections;
        found += sections;
    }
    const double n = double(state.iterations());
    state.counters["phase_ms"] = phaseMs / n;
    state.counters["target_ms"] = 1.1 * kModules * 5;
    state.counters["ms_per_module"] = phaseMs / n / kModules;
    state.counters["found"] = found / n;
}
BENCHMARK(BM_ScanModulePhase127)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The whole archive of a graphical program (four LONG channels, 3,277 records
// of 20 bytes: 64 KiB) read through the slot cycle into value files.
void BM_ArchiveRead64KiB(benchmark::State& state) {
    devsim::Archive a;
    a.notation = 2;
    a.logger = "Bench";
    a.longNames = {"A", "B", "C", "D"};
    a.maxIndex = a.actualIndex = 3277;
    for (uint32_t i = 0; i < a.maxIndex; ++i)
        a.records.push_back({i, {}, {}, {int32_t(i), int32_t(2 * i), int32_t(3 * i), int32_t(4 * i)}, {}});
    const uint32_t dataBytes = a.maxIndex * a.RecordSize();
    drvx_bench::Bus bus(
        {},
        [&](devsim::Simulator& sim) {
            sim.AddModule(3);
            sim.WriteMemory(3, devsim::kArchiveDefaultAddress, a.Build(devsim::kArchiveDefaultAddress));
        },
        "1000KBAUD,0,PCI,0|1,11BIT,200,240,64");
    const std::string root = bus.settings.Dir();
    const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
    bus.settings.Set(key, tdx::RegValue::String("ProjectPath", root + "/Projekte"));
    bus.settings.Set(key, tdx::RegValue::String("CurrentDevice", "Anlage1"));
    bus.settings.Set(key, tdx::RegValue::String("ScrivoraProject", "Kessel"));
    fs::create_directories(root + "/Projekte/Anlage1/Scrivora");
    fs::create_directories(root + "/OFFLINE");
    drvx_test::Harness h("CAN_0");
    S_DATAPOINT* r = h.Restart("M3");
    r->Receive = 1;
    L7_Drv_SlotTransmitData(h.Slot(), &r, 1);
    L7_Drv_SlotReceiveData(h.Slot(), &r, 1);
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_GESAMT_SCHREIBER, 0, DATATYPE_CHAR, 200, ACCESS_RD);
    uint64_t bytes = 0, failed = 0;
    for (auto _ : state) {
        p->Receive = 1;
        L7_Drv_SlotTransmitData(h.Slot(), &p, 1);
        L7_Drv_SlotReceiveData(h.Slot(), &p, 1);
        if (p->Receive || fs::file_size(root + "/OFFLINE/0M3003.OFF") != 40 + 4 * a.maxIndex) ++failed;
        else bytes += dataBytes;
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["archive_bytes"] = dataBytes;
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_ArchiveRead64KiB)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
