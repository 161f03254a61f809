// Reads through the client library and the tellmar program (test driver and
// test device library, the point cached and active) against bare
// SOCK_SEQPACKET echoes of the same sizes, each pair measured in random turns
// inside one run so that both meet the same load of the machine:
// - one read against one echo round trip (ratio of the medians);
// - 38 client processes reading at once against 38 clients of an echo that
//   serves them all on one thread (median of the rounds' ratios of reads per second).
#include "tellmar/tellmar.h"
#include "tellmar/wire.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "echo.h"
#include "interleaved.h"
#include "test_support.h"

using namespace tellmar;

namespace {

namespace fs = std::filesystem;
using tdx_bench::EchoOnce;
using tdx_bench::EchoProcess;
using tellmar::testing::ChildProcess;
using tellmar::testing::WaitFor;

// The tellmar program in a runtime folder and settings of its own, and a
// client process that sets up the slot and stays logged in, so that the
// server does not end with the last logout of a benchmark.
struct Server {
    tellmar::testing::RuntimeFolder rt;
    std::unique_ptr<ChildProcess> process;
    pid_t holder = -1;
    bool ready = false;

    Server() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        tellmar::testing::UseTestSettings(rt.Dir(), TLM_TEST_ROOT);
        process = tellmar::testing::StartTellmar(TANDRIX_TEST_STAGE_DIR "/Bin/", rt.Socket(), rt.Dir() / "tellmar.err");
        ready = process->Running();
        int logged[2];
        if (!ready || pipe(logged) != 0) return;
        holder = fork();
        if (holder == 0) {
            const char in = Tellmar_Init() == 1 && Tellmar_SetDriverParameter("TestDrv", "CAN_0", "p") == 1 ? 1 : 0;
            (void)!write(logged[1], &in, 1);
            for (;;) pause();
        }
        close(logged[1]);
        char in = 0;
        ready = holder > 0 && read(logged[0], &in, 1) == 1 && in == 1;
        close(logged[0]);
    }
    ~Server() {
        if (holder <= 0) return;
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
};

Server& TheServer() {
    static Server server;
    return server;
}

// Registers and activates the benchmark's point and waits for its first value; 0 when none came.
uint32_t ActivePoint() {
    const DATABUFFER4 zero{};
    const uint32_t h = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "", "0|10|32|1", 1, zero, zero,
                                                 zero, zero, 0, 1);
    if (h == 0) return 0;
    Tellmar_ActivateDataPoint(h, 1);
    uint8_t value[64];
    return WaitFor([&] { return Tellmar_ReadDataPoint(h, value) == 1; }) ? h : 0;
}

void BM_ReadAgainstBareEcho(benchmark::State& state) {
    if (!TheServer().ready || Tellmar_Init() != 1) {
        state.SkipWithError(("no server: " + TheServer().process->Err()).c_str());
        return;
    }
    const uint32_t h = ActivePoint();
    if (h == 0) {
        state.SkipWithError("no value");
        Tellmar_DeInit();
        return;
    }
    int sv[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv);
    {
        EchoProcess echo(sv[1], false);
        close(sv[1]);
        tdx_bench::Interleaved turns;
        uint8_t value[64];
        for (auto _ : state)
            turns.Once([&] { benchmark::DoNotOptimize(Tellmar_ReadDataPoint(h, value)); }, [&] { EchoOnce(sv[0]); });
        turns.Report(state, "read", "echo");
        close(sv[0]); // the echo ends
    }
    Tellmar_ClearDataPoint(h);
    Tellmar_DeInit();
}
BENCHMARK(BM_ReadAgainstBareEcho)->UseRealTime();

int ConnectTo(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// `clients` processes get ready (a read of the server's point, or a connection
// to the echo), then all start at once and count their round trips for `ms`;
// the sum of the counts, -1 when a client failed.
long RunClients(int clients, int ms, const fs::path* echoSocket) {
    int go[2], ready[2];
    if (pipe(go) != 0 || pipe(ready) != 0) return -1;
    std::vector<std::pair<pid_t, int>> kids;
    for (int i = 0; i < clients; ++i) {
        int result[2];
        if (pipe(result) != 0) break;
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            close(result[0]);
            long count = -1;
            int fd = -1;
            uint32_t h = 0;
            int in = -5;
            if (echoSocket) fd = ConnectTo(*echoSocket);
            else if ((in = Tellmar_Init()) == 1) h = ActivePoint();
            char byte = (fd >= 0 || h != 0) ? 1 : 0;
            (void)!write(ready[1], &byte, 1);
            char wait;
            (void)!read(go[0], &wait, 1); // ends when the parent closes its end
            if (byte) {
                count = 0;
                uint8_t value[64];
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                while (std::chrono::steady_clock::now() < end)
                    for (int k = 0; k < 16; ++k) {
                        if (fd >= 0) EchoOnce(fd);
                        else Tellmar_ReadDataPoint(h, value);
                        ++count;
                    }
            }
            (void)!write(result[1], &count, sizeof count);
            // Logged out, so that the client's place is free for the next round.
            if (in == 1) Tellmar_DeInit();
            _exit(0);
        }
        close(result[1]);
        kids.emplace_back(pid, result[0]);
    }
    close(go[0]);
    close(ready[1]);
    bool failed = int(kids.size()) != clients;
    for (size_t i = 0; i < kids.size(); ++i) {
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1 || byte != 1) failed = true;
    }
    close(ready[0]);
    close(go[1]); // all start
    long total = 0;
    for (auto [pid, fd] : kids) {
        long c = -1;
        if (read(fd, &c, sizeof c) != sizeof c || c < 0) failed = true;
        else total += c;
        close(fd);
        waitpid(pid, nullptr, 0);
    }
    return failed ? -1 : total;
}

// Rounds of 38 server clients and of 38 echo clients in random order.
void BM_38ClientsAgainstBareEcho(benchmark::State& state) {
    constexpr int kClients = 38;
    constexpr int kMs = 300;
    if (!TheServer().ready) {
        state.SkipWithError("no server");
        return;
    }
    const fs::path echoSocket = TheServer().rt.Dir() / "echo.sock";
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, echoSocket.c_str(), sizeof a.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 64) != 0) {
        state.SkipWithError("no echo socket");
        close(listener);
        return;
    }
    EchoProcess echo(listener, true);
    std::mt19937 rng(7);
    long server = 0, bare = 0;
    std::vector<double> ratios; // one per pair of rounds
    for (auto _ : state) {
        const bool serverFirst = rng() & 1;
        const long first = RunClients(kClients, kMs, serverFirst ? nullptr : &echoSocket);
        const long second = RunClients(kClients, kMs, serverFirst ? &echoSocket : nullptr);
        if (first < 0 || second < 0) {
            state.SkipWithError("a client failed");
            break;
        }
        const long reads = serverFirst ? first : second, echoes = serverFirst ? second : first;
        server += reads;
        bare += echoes;
        if (echoes > 0) ratios.push_back(double(reads) / double(echoes));
    }
    close(listener);
    const double seconds = double(state.iterations()) * kMs / 1000.0;
    state.counters["server_reads_per_s"] = double(server) / seconds;
    state.counters["echo_round_trips_per_s"] = double(bare) / seconds;
    // The median of the pairs: a round that meets a burst of other work
    // moves it less than it moves the sums.
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_38ClientsAgainstBareEcho)->Iterations(9)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
