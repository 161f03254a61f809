// The cost of waking the other side, with nothing else in the way: a bare
// round trip of a read's sizes (20 bytes there, 12 back) over a SOCK_SEQPACKET
// socket pair between two processes,
// - each pinned to a CPU of its own (every packet wakes a thread on another CPU),
// - both pinned to the same CPU (the woken side runs where the sender sleeps),
// - not pinned (where the scheduler puts them).
// A client read is such a round trip plus the server's work; when a read runs
// several times slower than the bare echo, compare it with these figures.
// The CPUs are the first two the process may use, or those named in
// TANDRIX_BENCH_CPUS ("3,5").
#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kRequestBytes = 20;
constexpr size_t kReplyBytes = 12;

enum Placement { kTwoCpus = 0, kOneCpu = 1, kUnpinned = 2 };

// The two CPUs to pin to; false when the process may use fewer than two.
bool TwoCpus(int& a, int& b) {
    if (const char* env = std::getenv("TANDRIX_BENCH_CPUS"); env && std::sscanf(env, "%d,%d", &a, &b) == 2)
        return a >= 0 && b >= 0 && a != b;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    a = b = -1;
    for (int c = 0; c < CPU_SETSIZE && b < 0; ++c)
        if (CPU_ISSET(c, &set)) (a < 0 ? a : b) = c;
    return b >= 0;
}

bool Pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// The echo: one process that answers every packet until the pair closes.
pid_t StartEcho(int fd, int other, int cpu) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    close(other); // the pair ends when the parent closes its end
    if (cpu >= 0 && !Pin(cpu)) _exit(1);
    char buf[64];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) _exit(0);
        if (send(fd, buf, kReplyBytes, MSG_NOSIGNAL) != ssize_t(kReplyBytes)) _exit(0);
    }
}

double Percentile(std::vector<double> v, double q) {
    const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

void BM_WakeUpRoundTrip(benchmark::State& state) {
    const auto placement = Placement(state.range(0));
    int a = -1, b = -1;
    if (placement != kUnpinned && !TwoCpus(a, b)) {
        state.SkipWithError("fewer than two CPUs to pin to");
        return;
    }
    const int mine = placement == kUnpinned ? -1 : a;
    const int theirs = placement == kTwoCpus ? b : mine;
    cpu_set_t before;
    sched_getaffinity(0, sizeof before, &before);
    if (mine >= 0 && !Pin(mine)) {
        state.SkipWithError("cannot pin");
        return;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    const pid_t echo = StartEcho(sv[1], sv[0], theirs);
    close(sv[1]);
    char request[kRequestBytes] = {};
    char reply[64];
    // A few round trips first: the echo is pinned and waiting.
    for (int i = 0; i < 100; ++i) {
        send(sv[0], request, sizeof request, MSG_NOSIGNAL);
        recv(sv[0], reply, sizeof reply, 0);
    }
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        send(sv[0], request, sizeof request, MSG_NOSIGNAL);
        benchmark::DoNotOptimize(recv(sv[0], reply, sizeof reply, 0));
        const double t = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(t / 1e6);
        us.push_back(t);
    }
    close(sv[0]); // the echo ends
    waitpid(echo, nullptr, 0);
    sched_setaffinity(0, sizeof before, &before);
    if (us.empty()) return;
    state.counters["median_us"] = Percentile(us, 0.5);
    state.counters["p10_us"] = Percentile(us, 0.1);
    state.counters["p90_us"] = Percentile(us, 0.9);
    state.counters["cpu_a"] = mine;
    state.counters["cpu_b"] = theirs;
    static const char* const kLabels[] = {"two CPUs", "one CPU", "unpinned"};
    state.SetLabel(kLabels[placement]);
}
BENCHMARK(BM_WakeUpRoundTrip)
    ->ArgName("placement")
    ->Arg(kTwoCpus)
    ->Arg(kOneCpu)
    ->Arg(kUnpinned)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
