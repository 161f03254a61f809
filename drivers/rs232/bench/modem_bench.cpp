// The modem path against the direct COM slot: the same protocol-1.0 read of
// module 3 (6 characters out, 14 back), once on COM_1 and once on the "TAPI"
// slot over a call through the fake modem, which relays to a second devsim
// line. devsim paces both lines at the same bit rate. Exchanges per second,
// the driver thread's CPU per exchange, and the whole process's CPU per
// exchange (the fake modem's relay and devsim run in this process too), so
// the difference of the last is what the modem path adds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <devsim/pty.h>
#include <devsim/simulator.h>
#include <fakemodem/fakemodem.h>
#include <platform/named_objects.h>
#include <platform/settings.h>

#include <driverx/description.h>
#include <driverx/driver.h>
#include <driverx/frame.h>

#include "modem.h"
#include "pty_line.h"
#include "modem/server.h"
#include "rs232.h"

namespace {

using rs232_bench::CpuMicros;
using Line = rs232_bench::PtyLine;

constexpr const char* kNumber = "4711";

// Settings, runtime folder and install tree of their own; COM_1 on one line,
// the fake modem's phone book leading to the other.
struct Road {
    std::filesystem::path dir;
    Line direct, far;
    fakemodem::FakeModem modem;
    tdx::NamedMutex serverProgram; // the server program's presence, which the modem server asks for
    drvx::Driver driver;
    bool ready = false, comReady = false, called = false;
    std::string error;

    Road() {
        char tmpl[] = "/tmp/rs232-modem-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("TANDRIX_REGISTRY_DIR", dir.c_str(), 1);
        setenv("TANDRIX_RUNTIME_DIR", dir.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        std::filesystem::create_directories(dir / "DRIVER");
        const std::string link = (dir / "modem").string();
        for (Line* line : {&direct, &far}) {
            line->sim.AddModule(3);
            line->sim.SetParameter(3, 0x05, 3, 500);
        }
        if (!direct.pty.Open("") || !far.pty.Open("") || !modem.Open(link)) {
            error = "terminals";
            return;
        }
        modem.AddNumber(kNumber, far.pty.DevicePath());
        modem.Start();
        auto& store = tdx::SettingsStore::Instance();
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix", tdx::RegValue::String("Path", dir.string()));
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\ComPorts",
                    tdx::RegValue::String("COM1", direct.pty.DevicePath()));
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Telephony\\Lines\\0",
                    tdx::RegValue::String("Device", link));
        serverProgram.Create("Tellmar", true);
        drvx::SetDescription(&rs232::Description());
        rs232::SetModemFactory(&rs232::MakeModemServer);
        rs232::SetClientPidSource([] { return LONG(getpid()); });
        ready = true;
    }
    ~Road() {
        rs232::DeleteModem();
        modem.Stop();
        modem.Close();
        direct.Halt();
        far.Halt();
        std::filesystem::remove_all(dir);
    }
    // Slot 0 (COM_1 and "TAPI" share it) made ready for the read of parameter 5/3.
    S_DRIVERSLOT* Ready() {
        S_DRIVERSLOT& c = driver.Slot(0);
        c.Modul = 3;
        c.AnswerTimeout = 200;
        c.Routing = 0;
        c.FirmwareVersion = c.RoutedFirmwareVersion = 0;
        c.ProcessorType = 5;
        L7_Drv_SelectIdentifiers(&c, ADRESSMODE_DIRECT, 0x050003, 0);
        return &c;
    }
    // COM_1 at 115,200 Bd, set up once (the port settles 2 s); before any call.
    S_DRIVERSLOT* Com() {
        drvx::UseDriver use(driver);
        if (!comReady && !called)
            comReady = rs232::InitDriverSlot(driver, "COM_1", "115200Baud,8Bits,1Bits,keine,0|0|M0") == 1;
        return comReady && !called ? Ready() : nullptr;
    }
    // The "TAPI" slot with a call up, made once; from then on every byte goes over the call.
    S_DRIVERSLOT* Tapi() {
        drvx::UseDriver use(driver);
        if (!called) {
            called = true;
            if (rs232::InitDriverSlot(driver, "TAPI", ",0|0|M0|100") != 1 || !rs232::ModemServer_Get()) {
                error = "modem server";
                return nullptr;
            }
            rs232::ModemServer_Get()->PostDial(kNumber);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!rs232::ModemServer_IsConnected() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!rs232::ModemServer_IsConnected()) error = "no call";
        }
        return error.empty() ? Ready() : nullptr;
    }
};

Road& TheRoad() {
    static Road road;
    return road;
}

// Argument: the bit rate at which devsim paces the line.
void Run(benchmark::State& state, bool overModem) {
    Road& road = TheRoad();
    S_DRIVERSLOT* slot = !road.ready ? nullptr : overModem ? road.Tapi() : road.Com();
    if (!slot) {
        state.SkipWithError((road.error.empty() ? std::string("no slot") : road.error).c_str());
        return;
    }
    const uint32_t rate = uint32_t(state.range(0));
    Line& line = overModem ? road.far : road.direct;
    line.Serve(rate);
    drvx::UseDriver use(road.driver);
    int64_t failed = 0;
    double thread = 0;
    const double process0 = CpuMicros(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) {
        const double before = CpuMicros(CLOCK_THREAD_CPUTIME_ID);
        DWORD v = 0;
        const bool ok = L7_RequestService(slot, 0x85, 3, &v, 1, 0) && v == 500;
        thread += CpuMicros(CLOCK_THREAD_CPUTIME_ID) - before;
        if (!ok) ++failed;
    }
    const double process = CpuMicros(CLOCK_PROCESS_CPUTIME_ID) - process0;
    line.Serve(0);
    const double n = double(state.iterations());
    state.counters["exchanges_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["driver_cpu_us"] = thread / n;
    state.counters["process_cpu_us"] = process / n;
    state.counters["line_count_per_s"] = rate / 10.0 / 20;
    state.counters["failed"] = double(failed);
}

void BM_DirectComRead(benchmark::State& state) { Run(state, false); }
void BM_ModemRead(benchmark::State& state) { Run(state, true); }

// The direct slot first: once the call is up every byte of the driver goes over it.
BENCHMARK(BM_DirectComRead)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ModemRead)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
