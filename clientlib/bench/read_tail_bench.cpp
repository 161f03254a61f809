// The tail of a client read while the point's slot cycles: reads through the
// client library and the tellmar program with the CAN drivers, on the
// line-less slot NONE (the module simulated in the driver) and on CAN_0 with
// devsim on the virtual bus, of points of one and of two units, each read in
// random turns with a bare SOCK_SEQPACKET echo of the same sizes. A run lasts
// until the point was answered several times and enough reads were made; it
// reports the median, the 99.9th percentile and the longest of both sides.
#include "tellmar/tellmar.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <platform/settings.h>

#include "echo.h"
#include "interleaved.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::testing::ChildProcess;
using tellmar::testing::WaitFor;

constexpr const char* kDriver = "CAN_VQB3";
// NONE shares CAN_VQB3's slot 0 with CAN_0: the line-less slot of the other CAN driver, the same frame.
constexpr const char* kNoneDriver = "CAN_VQB2";
constexpr const char* kCanParameter = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr long kReads = 100000;                     // at least this many reads in a run
constexpr int32_t kAnswers = 5;                     // while the point was answered at least this often
constexpr auto kLongest = std::chrono::seconds(30); // a run that cannot get there ends here

// tellmar with the stage's plug-ins, devsim's module M3 on the virtual bus,
// and a client process that sets up both slots and stays logged in, so that
// the server does not end with the last logout of a benchmark.
struct Road {
    tellmar::testing::RuntimeFolder rt;
    std::unique_ptr<ChildProcess> sim, server;
    pid_t holder = -1;
    std::string error;

    Road() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string bin = TANDRIX_TEST_STAGE_DIR "/Bin/";
        const fs::path bus = rt.Dir() / "bus.sock";
        if (!tellmar::testing::UseTestSettings(rt.Dir(), TANDRIX_TEST_STAGE_DIR) ||
            !tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\CAN_VQB3",
                                                  tdx::RegValue::String("Channel0", "unix:" + bus.string()))) {
            error = "no settings";
            return;
        }
        sim = tellmar::testing::StartDevsim(
            bin, bus, {"--nodes", "M3", "--param", "3:0x05:3=500", "--param", "3:0x05:4=600"}, rt.Dir() / "devsim.err");
        if (!sim->Running()) {
            error = "no devsim: " + sim->Err();
            return;
        }
        server = tellmar::testing::StartTellmar(bin, rt.Socket(), rt.Dir() / "tellmar.err");
        int logged[2];
        if (!server->Running() || pipe(logged) != 0) {
            error = "no server: " + server->Err();
            return;
        }
        holder = fork();
        if (holder == 0) {
            // 0 when both slots are set up, else the step that failed and its error.
            int out = Tellmar_Init() == 1 ? 0 : 1000;
            if (!out && Tellmar_SetDriverParameter(kNoneDriver, "NONE", "") != 1) out = 2000 + Tellmar_GetLastError();
            if (!out && Tellmar_SetDriverParameter(kDriver, "CAN_0", kCanParameter) != 1)
                out = 3000 + Tellmar_GetLastError();
            (void)!write(logged[1], &out, sizeof out);
            for (;;) pause();
        }
        close(logged[1]);
        int out = -1;
        if (holder <= 0 || read(logged[0], &out, sizeof out) != sizeof out || out != 0)
            error = "no slot set-up (" + std::to_string(out) + "): " + server->Err();
        close(logged[0]);
    }
    ~Road() {
        if (holder <= 0) return;
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
};

Road& TheRoad() {
    static Road road;
    return road;
}

// How often the point was answered so far; -1 when it cannot be read.
int32_t Answers(uint32_t h) {
    uint8_t value[64];
    uint32_t stamp = 0;
    int32_t count = 0;
    return Tellmar_ReadDataPointTimestamp(h, value, &stamp, &count) == 1 ? count : -1;
}

// Arguments: the slot (0 NONE, 1 CAN_0) and the point's units of 4 bytes.
void BM_ReadTailWhileTheSlotCycles(benchmark::State& state) {
    const char* driver = state.range(0) ? kDriver : kNoneDriver;
    const char* slot = state.range(0) ? "CAN_0" : "NONE";
    const auto units = static_cast<int32_t>(state.range(1));
    if (!TheRoad().error.empty() || Tellmar_Init() != 1) {
        state.SkipWithError(TheRoad().error.empty() ? "no login" : TheRoad().error.c_str());
        return;
    }
    const DATABUFFER4 zero{};
    // A LONG parameter of service 5 from index 3 on, read every 200 ms.
    const uint32_t h = Tellmar_RegisterDataPointDirect(driver, slot, "wrex_QZ1", "M3", "", 0, 0x050003, 1, 255, 255,
                                                       zero, zero, zero, zero, 32, 32, units, zero);
    if (h == 0 || Tellmar_SetPollTime(h, 200) != 1 || Tellmar_ActivateDataPoint(h, 1) != 1 ||
        !WaitFor([&] { return Answers(h) > 0; }, std::chrono::seconds(30))) {
        state.SkipWithError("no value");
        Tellmar_DeInit();
        return;
    }
    int sv[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv);
    {
        tdx_bench::EchoProcess echo(sv[1], false);
        close(sv[1]);
        tdx_bench::Interleaved turns;
        uint8_t value[64];
        int32_t answers = 0;
        for (auto _ : state) {
            const int32_t first = Answers(h);
            const auto end = std::chrono::steady_clock::now() + kLongest;
            long reads = 0;
            while ((reads < kReads || answers < kAnswers) && std::chrono::steady_clock::now() < end) {
                for (int k = 0; k < 100; ++k, ++reads)
                    turns.Once([&] { benchmark::DoNotOptimize(Tellmar_ReadDataPoint(h, value)); },
                               [&] { tdx_bench::EchoOnce(sv[0]); });
                answers = Answers(h) - first;
            }
        }
        turns.Report(state, "read", "echo");
        turns.ReportTail(state, "read", "echo");
        state.counters["reads"] = double(turns.Count());
        state.counters["answers"] = answers;
        close(sv[0]); // the echo ends
    }
    Tellmar_ClearDataPoint(h);
    Tellmar_DeInit();
}
BENCHMARK(BM_ReadTailWhileTheSlotCycles)
    ->ArgNames({"slot", "units"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
