// The serial driver against devsim on pseudo-terminals: confirmed
// request/answer exchanges per second and the driver's CPU time per exchange,
// unpaced and with devsim pacing the line at the slot's bit rate. Three
// exchanges: a protocol-1.0 service read (6 characters out, 14 back), a routed
// protocol-2.1 read (14 and 14) and a gateway telegram (13 and 30). Next to
// each, in random turns with it, the same bytes over a pseudo-terminal of
// its own without the driver (write, wait on the descriptor, read): the
// floor of the driver's CPU time and the line use a reader can reach here.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// The far end of a line without the driver: the pseudo-terminal's slave,
// raw, read without waiting, as the driver sets its port.
struct BarePort {
    int fd = -1;
    uint32_t baud = 0;
    ~BarePort() { Close(); }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
        baud = 0;
    }
    bool Open(const std::string& path, uint32_t rate) {
        if (fd >= 0 && baud == rate) return true;
        Close();
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        if (fd < 0 || tcgetattr(fd, &t) != 0) return false;
        cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetspeed(&t, rate == 9600 ? B9600 : B115200);
        if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
        baud = rate;
        return true;
    }
};

// Settings in a folder of their own; module 3 on COM1, a radio gateway on COM2;
// each has a twin for the bare exchanges.
struct Road {
    std::filesystem::path dir;
    Line modules, gateway, bareModules, bareGateway;
    BarePort bare[2];
    drvx::Driver driver;
    bool ready = false;
    uint32_t baud[2] = {0, 0};

    Road() {
        char tmpl[] = "/tmp/rs232-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("TANDRIX_REGISTRY_DIR", dir.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        for (Line* l : {&modules, &bareModules}) {
            l->sim.AddModule(3);
            l->sim.SetParameter(3, 0x05, 3, 500);
        }
        for (Line* l : {&gateway, &bareGateway}) {
            l->pty.SetRadioGateway(1003);
            l->sim.SetRadioRegister(1003, 0x0100, {0, 0, 0x12, 0x34});
        }
        if (!modules.pty.Open("") || !gateway.pty.Open("") || !bareModules.pty.Open("") || !bareGateway.pty.Open(""))
            return;
        auto& store = tdx::SettingsStore::Instance();
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\ComPorts",
                    tdx::RegValue::String("COM1", modules.pty.DevicePath()));
        store.Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\ComPorts",
                    tdx::RegValue::String("COM2", gateway.pty.DevicePath()));
        drvx::SetDescription(&rs232::Description());
        ready = true;
    }
    ~Road() {
        for (Line* l : {&modules, &gateway, &bareModules, &bareGateway}) l->Halt();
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

// The slot set up for an exchange of `kind` at `rate`; null when it cannot be.
S_DRIVERSLOT* SlotFor(Road& road, Exchange kind, uint32_t rate) {
    const bool gateway = kind == Exchange::Gateway;
    S_DRIVERSLOT* slot = road.ready ? road.Slot(gateway ? 2 : 1, rate) : nullptr;
    if (!slot) return nullptr;
    drvx::UseDriver use(road.driver);
    S_DRIVERSLOT& c = *slot;
    c.Modul = 3;
    c.AnswerTimeout = 200;
    c.Routing = kind == Exchange::Routed21 ? 1 : 0;
    c.FirmwareVersion = c.RoutedFirmwareVersion = kind == Exchange::Routed21 ? 126 : 0;
    c.ProcessorType = 5;
    L7_Drv_SelectIdentifiers(&c, ADRESSMODE_DIRECT, 0x050003, 0);
    return slot;
}

// One exchange through the driver (its thread's driver in use).
bool DriverExchange(S_DRIVERSLOT& c, Exchange kind) {
    if (kind == Exchange::Gateway) {
        BYTE t[8] = {0xEB, 0x03, 0xE1, 0x00, 0, 0, 0, 0};
        return rs232::Serial_ExchangeGatewayTelegram(c.ComPort, t) && t[6] == 0x12 && t[7] == 0x34;
    }
    DWORD v = 0;
    return L7_RequestService(&c, 0x85, 3, &v, 1, 0) && v == 500; // a read of parameter 5/3
}

// Argument: the line's bit rate with devsim pacing it; 0 unpaced (the slot at 115,200).
void Run(benchmark::State& state, Exchange kind) {
    Road& road = TheRoad();
    const uint32_t paced = uint32_t(state.range(0));
    S_DRIVERSLOT* slot = SlotFor(road, kind, paced ? paced : 115200);
    if (!slot) {
        state.SkipWithError("no slot");
        return;
    }
    Line& line = kind == Exchange::Gateway ? road.gateway : road.modules;
    line.Serve(paced != 0 ? devsim::kPaceByLine : 0);
    drvx::UseDriver use(road.driver);
    int64_t failed = 0;
    double cpu = 0;
    for (auto _ : state) {
        double before = CpuMicros(CLOCK_THREAD_CPUTIME_ID);
        bool ok = DriverExchange(*slot, kind);
        cpu += CpuMicros(CLOCK_THREAD_CPUTIME_ID) - before;
        if (!ok) ++failed;
    }
    line.Serve(0);
    const double lineCount = paced ? paced / 10.0 / Characters(kind) : 0;
    state.counters["exchanges_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["driver_cpu_us"] = cpu / double(state.iterations());
    state.counters["line_count_per_s"] = lineCount;
    state.counters["failed"] = double(failed);
}

// The request bytes the driver puts on the line for `kind` (as devsim took them).
std::string RequestOnTheLine(Road& road, S_DRIVERSLOT& c, Exchange kind) {
    if (kind == Exchange::Gateway) return "E10000000000\r"; // bytes 2..7 of the telegram above, and CR
    std::vector<devsim::PtyRequest> log;
    road.modules.Halt();
    road.modules.pty.SetRequestLog(&log);
    road.modules.Serve(0);
    drvx::UseDriver use(road.driver);
    bool ok = DriverExchange(c, kind);
    road.modules.Halt();
    road.modules.pty.SetRequestLog(nullptr);
    return ok && !log.empty() ? log.back().frame : std::string();
}

// One exchange without the driver, with the driver's waits: what waits from
// before read away, the request written, the answer awaited on the
// descriptor; once it comes in, the line time of the rest but its last
// character is slept (from 200 µs) before the next read.
bool BareExchange(int fd, const std::string& request, size_t answer, uint32_t paced) {
    char in[64];
    while (read(fd, in, sizeof in) > 0) {}
    if (write(fd, request.data(), request.size()) != ssize_t(request.size())) return false;
    size_t got = 0;
    while (got < answer) {
        const uint64_t restUs = paced ? (answer - got - 1) * 10'000'000ull / paced : 0;
        if (got > 0 && restUs >= 200) {
            std::this_thread::sleep_for(std::chrono::microseconds(restUs));
        } else {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) return false;
        }
        ssize_t r = read(fd, in, std::min(sizeof in, answer - got));
        if (r < 0) return false;
        got += size_t(r);
    }
    return true;
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The driver's exchange and the bare one in random turns. Line use from the
// median time of each (its characters' line time over it), CPU time as means.
void RunAgainstBare(benchmark::State& state, Exchange kind) {
    Road& road = TheRoad();
    const uint32_t paced = uint32_t(state.range(0));
    const uint32_t rate = paced ? paced : 115200;
    const bool gateway = kind == Exchange::Gateway;
    S_DRIVERSLOT* slot = SlotFor(road, kind, rate);
    Line& line = gateway ? road.gateway : road.modules;
    Line& bareLine = gateway ? road.bareGateway : road.bareModules;
    BarePort& bare = road.bare[gateway ? 1 : 0];
    const std::string request = slot ? RequestOnTheLine(road, *slot, kind) : std::string();
    if (!slot || request.empty() || !bare.Open(bareLine.pty.DevicePath(), rate)) {
        state.SkipWithError("no slot");
        return;
    }
    const size_t answer = size_t(Characters(kind)) - request.size();
    line.Serve(paced != 0 ? devsim::kPaceByLine : 0);
    bareLine.Serve(paced != 0 ? devsim::kPaceByLine : 0);
    drvx::UseDriver use(road.driver);
    std::vector<double> wall[2];
    double cpu[2] = {0, 0};
    int64_t failed = 0;
    std::mt19937 rng(20261216);
    std::bernoulli_distribution coin;
    auto timed = [&](int side) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = CpuMicros(CLOCK_THREAD_CPUTIME_ID);
        bool ok = side == 0 ? DriverExchange(*slot, kind) : BareExchange(bare.fd, request, answer, paced);
        cpu[side] += CpuMicros(CLOCK_THREAD_CPUTIME_ID) - c0;
        wall[side].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (!ok) ++failed;
    };
    for (auto _ : state) {
        const int first = coin(rng) ? 1 : 0;
        timed(first);
        timed(1 - first);
    }
    line.Serve(0);
    bareLine.Serve(0);
    const double n = double(state.iterations());
    const double lineUs = paced ? Characters(kind) * 10 * 1e6 / paced : 0;
    state.counters["driver_cpu_us"] = cpu[0] / n;
    state.counters["bare_cpu_us"] = cpu[1] / n;
    state.counters["driver_median_us"] = Median(wall[0]);
    state.counters["bare_median_us"] = Median(wall[1]);
    state.counters["driver_line_use_pct"] = lineUs ? 100 * lineUs / Median(wall[0]) : 0;
    state.counters["bare_line_use_pct"] = lineUs ? 100 * lineUs / Median(wall[1]) : 0;
    state.counters["failed"] = double(failed);
}

void BM_Protocol10Read(benchmark::State& state) { Run(state, Exchange::Protocol10); }
void BM_Routed21Read(benchmark::State& state) { Run(state, Exchange::Routed21); }
void BM_GatewayTelegram(benchmark::State& state) { Run(state, Exchange::Gateway); }
void BM_Protocol10ReadAgainstBare(benchmark::State& state) { RunAgainstBare(state, Exchange::Protocol10); }
void BM_Routed21ReadAgainstBare(benchmark::State& state) { RunAgainstBare(state, Exchange::Routed21); }
void BM_GatewayTelegramAgainstBare(benchmark::State& state) { RunAgainstBare(state, Exchange::Gateway); }

BENCHMARK(BM_Protocol10Read)->Arg(0)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Routed21Read)->Arg(0)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GatewayTelegram)->Arg(0)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Protocol10ReadAgainstBare)->Arg(0)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Routed21ReadAgainstBare)->Arg(0)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GatewayTelegramAgainstBare)->Arg(0)->Arg(9600)->Arg(115200)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
