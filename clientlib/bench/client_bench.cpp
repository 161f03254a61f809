// Round trip of a read through the client library and the server's socket
// layer, against a bare SOCK_SEQPACKET echo; and requests per second with
// 39 client processes reading at once.
#include "tellmar/tellmar.h"
#include "tellmar/wire.h"
#include "tellmar_ipc/ipc_server.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace tellmar;

namespace {

// Answers reads of any handle with a four-byte value.
class ReadHandler : public ipc::RequestHandler {
public:
    bool Login(uint32_t, const ipc::LoginInfo&) override { return true; }
    void Logout(uint32_t, uint32_t) override {}
    void Disconnect(uint32_t index) override { server->ReleaseClient(index); }
    ipc::RequestOutcome Request(uint32_t op, uint32_t wParam, uint32_t, ClientBlock b) override {
        switch (op) {
        case REQUEST_REGISTER_DATAPOINT: return {static_cast<int32_t>(++next), 0};
        case REQUEST_GET_DATAPOINT_SIZE: return {wParam ? 4 : 0, 0};
        case REQUEST_READ_DATAPOINT:
            b.WriteU32(4, b.ReadU32(0) * 3);
            b.WriteI32(kOffReturnLength, 4);
            return {1, 0};
        default: return {1, 0};
        }
    }
    ipc::IpcServer* server = nullptr;
    uint32_t next = 0;
};

pid_t g_server = -1;
std::filesystem::path g_runtime;

void StartServer() {
    if (g_server > 0) return;
    char tmpl[] = "/tmp/tellmar-bench-XXXXXX";
    g_runtime = mkdtemp(tmpl);
    setenv("TANDRIX_RUNTIME_DIR", g_runtime.c_str(), 1);
    const auto socketPath = g_runtime / "Tellmar.sock";
    g_server = fork();
    if (g_server == 0) {
        ReadHandler handler;
        ipc::IpcServer server(handler);
        handler.server = &server;
        if (!server.Listen(socketPath)) _exit(1);
        server.Run();
        _exit(0);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(socketPath); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void StopServer() {
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
        g_server = -1;
        std::filesystem::remove_all(g_runtime);
    }
}

uint32_t RegisterPoint() {
    const DATABUFFER4 z{};
    return Tellmar_RegisterDataPoint("CAN_VQB3", "CAN_0", "wrex_QZ1", "N001", "", "F|x", 1, z, z, z, z, 32, 1);
}

void BM_BareSeqpacketEcho(benchmark::State& state) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv);
    const pid_t echo = fork();
    if (echo == 0) {
        close(sv[0]);
        uint8_t buf[2048];
        for (;;) {
            const ssize_t n = recv(sv[1], buf, sizeof buf, 0);
            if (n <= 0) _exit(0);
            // Same sizes as a request (20 bytes) and its reply (12 bytes).
            send(sv[1], buf, 12, MSG_NOSIGNAL);
        }
    }
    close(sv[1]);
    const auto packet = *EncodeRequest({RequestMessage(REQUEST_READ_DATAPOINT), 0, 1, {}});
    uint8_t reply[64];
    for (auto _ : state) {
        send(sv[0], packet.data(), packet.size(), MSG_NOSIGNAL);
        benchmark::DoNotOptimize(recv(sv[0], reply, sizeof reply, 0));
    }
    close(sv[0]);
    waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_BareSeqpacketEcho);

void BM_ReadDataPoint(benchmark::State& state) {
    StartServer();
    if (Tellmar_Init() != 1) {
        state.SkipWithError("no server");
        return;
    }
    const uint32_t h = RegisterPoint();
    uint32_t value = 0;
    Tellmar_ReadDataPoint(h, &value); // the size is asked once
    for (auto _ : state) {
        Tellmar_ReadDataPoint(h, &value);
        benchmark::DoNotOptimize(value);
    }
    Tellmar_DeInit();
}
BENCHMARK(BM_ReadDataPoint);

// 39 client processes read as fast as they can for the given time.
void BM_ReadDataPoint39Clients(benchmark::State& state) {
    StartServer();
    constexpr int kClients = 39;
    const int ms = 1000;
    for (auto _ : state) {
        std::vector<std::pair<pid_t, int>> kids;
        for (int i = 0; i < kClients; ++i) {
            int fds[2];
            if (pipe(fds) != 0) break;
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                long count = -1;
                if (Tellmar_Init() == 1) {
                    const uint32_t h = RegisterPoint();
                    uint32_t v = 0;
                    Tellmar_ReadDataPoint(h, &v);
                    count = 0;
                    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                    while (std::chrono::steady_clock::now() < end)
                        for (int k = 0; k < 64; ++k) count += Tellmar_ReadDataPoint(h, &v);
                    Tellmar_DeInit();
                }
                (void)!write(fds[1], &count, sizeof count);
                _exit(0);
            }
            close(fds[1]);
            kids.emplace_back(pid, fds[0]);
        }
        long total = 0;
        bool failed = false;
        for (auto [pid, fd] : kids) {
            long c = -1;
            if (read(fd, &c, sizeof c) != sizeof c || c < 0) failed = true;
            else total += c;
            close(fd);
            waitpid(pid, nullptr, 0);
        }
        if (failed) state.SkipWithError("a client failed");
        state.counters["requests_per_s"] = static_cast<double>(total) * 1000.0 / ms;
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_ReadDataPoint39Clients)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopServer();
    return 0;
}
