// The serial driver against devsim on pseudo-terminals: confirmed
// request/answer exchanges per second and the driver's CPU time per exchange,
// unpaced and with devsim pacing the line at the slot's bit rate. Three
// exchanges: a protocol-1.0 service read (6 characters out, 14 back), a routed
// protocol-2.1 read (14 and 14) and a gateway telegram (13 and 30).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <devsim/pty.h>
#include <devsim/simulator.h>
#include <platform/settings.h>

#include <driverx/description.h>
#include <driverx/driver.h>
#include <driverx/frame.h>

#include "pty_line.h"
#include "rs232.h"
#include "telegrams.h"

namespace {

using rs232_bench::CpuMicros;
using Line = rs232_bench::PtyLine;

// Settings in a folder of their own; module 3 on COM1, a radio gateway on COM2.
struct Road {
    std::filesystem::path dir;
    Line modules, gateway;
    drvx::Driver driver;
    bool ready = false;
    uint32_t baud[2] = {0, 0};

    Road() {
        char tmpl[] = "/tmp/rs232-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("TANDRIX_REGISTRY_DIR", dir.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        modules.sim.AddModule(3);
        modules.sim.SetParameter(3, 0x05, 3, 500);
        gateway.pty.SetRadioGateway(1003);
        gateway.sim.SetRadioRegister(1003, 0x0100, {0, 0, 0x12, 0x34});
        if (!modules.pty.Open("") || !gateway.pty.Open("")) return;
        auto& store = tdx::SettingsStore::Instance();
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\ComPorts",
                    tdx::RegValue::String("COM1", modules.pty.DevicePath()));
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\ComPorts",
                    tdx::RegValue::String("COM2", gateway.pty.DevicePath()));
        drvx::SetDescription(&rs232::Description());
        ready = true;
    }
    ~Road() {
        modules.Halt();
        gateway.Halt();
        std::filesystem::remove_all(dir);
    }
    // Slot COM_<n> at `rate` (set up again only when it changes: the port settles 2 s).
    S_DRIVERSLOT* Slot(int n, uint32_t rate) {
        drvx::UseDriver use(driver);
        std::string parameter = std::to_string(rate) + "Baud,8Bits,1Bits,keine,0|0|M0";
        std::string slot = "COM_" + std::to_string(n);
        if (baud[n - 1] != rate && rs232::InitDriverSlot(driver, slot.c_str(), parameter.c_str()) != 1) return nullptr;
        baud[n - 1] = rate;
        return &driver.Slot(n - 1);
    }
};

Road& TheRoad() {
    static Road road;
    return road;
}

enum class Exchange { Protocol10, Routed21, Gateway };

// Characters of one exchange on the line, both ways.
int Characters(Exchange e) { return e == Exchange::Protocol10 ? 6 + 14 : e == Exchange::Routed21 ? 14 + 14 : 13 + 30; }

// Argument: the line's bit rate with devsim pacing it; 0 unpaced (the slot at 115,200).
void Run(benchmark::State& state, Exchange kind) {
    Road& road = TheRoad();
    const uint32_t paced = uint32_t(state.range(0));
    const uint32_t rate = paced ? paced : 115200;
    const bool gateway = kind == Exchange::Gateway;
    S_DRIVERSLOT* slot = road.ready ? road.Slot(gateway ? 2 : 1, rate) : nullptr;
    if (!slot) {
        state.SkipWithError("no slot");
        return;
    }
    (gateway ? road.gateway : road.modules).Serve(paced != 0 ? devsim::kPaceByLine : 0);
    drvx::UseDriver use(road.driver);
    S_DRIVERSLOT& c = *slot;
    c.Modul = 3;
    c.AnswerTimeout = 200;
    c.Routing = kind == Exchange::Routed21 ? 1 : 0;
    c.FirmwareVersion = c.RoutedFirmwareVersion = kind == Exchange::Routed21 ? 126 : 0;
    c.ProcessorType = 5;
    L7_Drv_SelectIdentifiers(&c, ADRESSMODE_DIRECT, 0x050003, 0);
    int64_t failed = 0;
    double cpu = 0;
    for (auto _ : state) {
        double before = CpuMicros(CLOCK_THREAD_CPUTIME_ID);
        bool ok;
        if (gateway) {
            BYTE t[8] = {0xEB, 0x03, 0xE1, 0x00, 0, 0, 0, 0};
            ok = rs232::Serial_ExchangeGatewayTelegram(c.ComPort, t) && t[6] == 0x12 && t[7] == 0x34;
        } else {
            DWORD v = 0;
            ok = L7_RequestService(&c, 0x85, 3, &v, 1, 0) && v == 500; // a read of parameter 5/3
        }
        cpu += CpuMicros(CLOCK_THREAD_CPUTIME_ID) - before;
        if (!ok) ++failed;
    }
    (gateway ? road.gateway : road.modules).Serve(0);
    const double lineCount = paced ? paced / 10.0 / Characters(kind) : 0;
    state.counters["exchanges_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["driver_cpu_us"] = cpu / double(state.iterations());
    state.counters["line_count_per_s"] = lineCount;
    state.counters["failed"] = double(failed);
}

void BM_Protocol10Read(benchmark::State& state) { Run(state, Exchange::Protocol10); }
void BM_Routed21Read(benchmark::State& state) { Run(state, Exchange::Routed21); }
void BM_GatewayTelegram(benchmark::State& state) { Run(state, Exchange::Gateway); }

BENCHMARK(BM_Protocol10Read)->Arg(0)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Routed21Read)->Arg(0)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GatewayTelegram)->Arg(0)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
