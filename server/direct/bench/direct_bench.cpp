// The direct link against the tellmar program with the test driver (one
// slot cycle every 100 ms) and the test device library, real clock:
// - a 2024 query of a cached variable that has data, beside a plain
//   Tellmar_ReadDataPoint round trip and a bare SOCK_SEQPACKET echo;
// - IDENT with the driver answering in the next cycle (wall time);
// - a variable write confirmed in the next cycle, timed from the transmit
//   that sends it (the test driver stamps it) to the answer; the counter
//   "from_request_ms" adds the wait for that cycle to start. Beside it a
//   client library write of a registered point, timed the same way.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <driverx/files/att_layout.h>
#include <tellmar/client_block.h>
#include <tellmar/client_connection.h>
#include <tellmar/records.h>
#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::client::Connection;
using tellmar::testing::ChildProcess;
using tellmar::testing::RawClient;
using tellmar::testing::WaitFor;

struct Road {
    Road() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TESTDRV_ATT", (rt.Dir() / "fixture.att").c_str(), 1);
        setenv("TESTDRV_WRITE_SENT", WriteSentFile().c_str(), 1);
        tellmar::testing::UseTestSettings(rt.Dir(), TLM_TEST_ROOT);
        drvx::files::AttHeader h;
        h.fileName = "DEMO.ATT";
        h.processorName = "80167";
        h.comment = 0x7000;
        h.addressingMode = 4;
        const std::vector<drvx::files::AttSignalEntry> segments = {{"M", 0x4000, 0, 100, 8, 0}};
        const auto bytes = drvx::files::BuildAttFile(h, {}, segments, false);
        std::ofstream(rt.Dir() / "fixture.att", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        fs::create_directories(rt.Dir() / "Projekte" / "Demo");
        fs::create_directories(rt.Dir() / "Projekte" / "Temp");
        project = (rt.Dir() / "Projekte" / "Demo" / "Demo.prj").string();
        std::ofstream(project) << "[dir]\ntemp=..\\Temp\n[target]\nAtt=Demo.att\n[Tellmar]\nDriver=TestDrv.dll\n"
                                  "Device=TestDev.dll\n[TestDrv]\nSlot=CAN_0\nNode=M3\nDevicePara=\nParameter=p\n";
        server = std::make_unique<ChildProcess>(std::vector<std::string>{TANDRIX_TEST_STAGE_DIR "/Bin/tellmar"},
                                                fs::path(), rt.Dir() / "tellmar.err");
        WaitFor([&] { return RawClient(rt.Socket()).Connected(); });
    }
    ~Road() {
        Connection::Instance().DeInit();
        server.reset();
    }
    int32_t Message(uint32_t msg, const std::string& text, std::string* answer = nullptr) {
        return Connection::Instance().Message(msg, text, answer, 90000).value_or(-1);
    }

    fs::path WriteSentFile() const { return rt.Dir() / "write_sent.txt"; }

    // The newest transmit that sent a write, in monotonic nanoseconds (0: none).
    int64_t LastWriteSent() const {
        std::ifstream in(WriteSentFile());
        int64_t t = 0, last = 0;
        while (in >> t) last = t;
        return last;
    }

    tellmar::testing::RuntimeFolder rt;
    std::string project;
    std::unique_ptr<ChildProcess> server;
};

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Times one write: the iteration runs from the transmit that sent it to the
// confirmation; the counter keeps the time from the request.
template <typename WriteFn>
void TimeWrites(benchmark::State& state, Road& road, WriteFn write) {
    double fromRequest = 0;
    for (auto _ : state) {
        const int64_t asked = MonotonicNs();
        if (!write()) {
            state.SkipWithError("write");
            break;
        }
        const int64_t done = MonotonicNs();
        const int64_t sent = road.LastWriteSent();
        if (sent < asked) {
            state.SkipWithError("no transmit stamp");
            break;
        }
        state.SetIterationTime(double(done - sent) / 1e9);
        fromRequest += double(done - asked) / 1e6;
    }
    state.counters["from_request_ms"] = benchmark::Counter(fromRequest, benchmark::Counter::kAvgIterations);
}

Road& TheRoad() {
    static Road road;
    return road;
}

void Identified(benchmark::State& state, Road& road) {
    if (road.Message(tellmar::DIRECTLINK_COMMAND, "IDENT=" + road.project) != 1 ||
        road.Message(tellmar::DIRECTLINK_COMMAND, "INFOMODE=OFF") != 1)
        state.SkipWithError("IDENT failed");
}

void BM_BareEcho(benchmark::State& state) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv);
    std::thread echo([fd = sv[1]] {
        char buf[1100];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) send(fd, buf, size_t(n), 0);
    });
    char buf[1100] = {};
    for (auto _ : state) {
        send(sv[0], buf, 20, 0);
        benchmark::DoNotOptimize(recv(sv[0], buf, sizeof buf, 0));
    }
    shutdown(sv[0], SHUT_RDWR);
    echo.join();
    close(sv[0]);
    close(sv[1]);
}
BENCHMARK(BM_BareEcho)->UseRealTime();

void BM_PlainRead(benchmark::State& state) {
    Road& road = TheRoad();
    (void)road;
    Tellmar_Init();
    Tellmar_SetDriverParameter("TestDrv", "CAN_0", "p");
    const DATABUFFER4 zero{};
    const uint32_t h = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "", "0|10|32|1", 1, zero, zero,
                                                 zero, zero, 0, 1);
    Tellmar_ActivateDataPoint(h, 1);
    uint8_t value[20480];
    if (!WaitFor([&] { return Tellmar_ReadDataPoint(h, value) == 1; })) state.SkipWithError("no data");
    for (auto _ : state) benchmark::DoNotOptimize(Tellmar_ReadDataPoint(h, value));
    Tellmar_ClearDataPoint(h);
}
BENCHMARK(BM_PlainRead)->UseRealTime();

// A registered point written through the client library until its write state is "done".
void BM_PlainWrite(benchmark::State& state) {
    Road& road = TheRoad();
    Tellmar_Init();
    Tellmar_SetDriverParameter("TestDrv", "CAN_0", "p");
    const DATABUFFER4 zero{};
    const uint32_t h = Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M1", "", "0|20|32|3", 3, zero, zero,
                                                 zero, zero, 0, 1);
    Tellmar_ActivateDataPoint(h, 1);
    const int32_t v = 5;
    TimeWrites(state, road, [&] {
        Tellmar_WriteDataPoint(h, &v);
        while (Tellmar_ModeWriteDataPoint(h) == FLAGWRITE_PENDING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Tellmar_ModeWriteDataPoint(h) == FLAGWRITE_DONE;
    });
    Tellmar_ClearDataPoint(h);
}
BENCHMARK(BM_PlainWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_QueryCachedVariable(benchmark::State& state) {
    Road& road = TheRoad();
    Identified(state, road);
    std::string answer;
    road.Message(tellmar::DIRECTLINK_QUERY, "M3", &answer);
    if (!WaitFor([&] { return road.Message(tellmar::DIRECTLINK_QUERY, "M3", &answer) == 1 && answer != "?"; }))
        state.SkipWithError("no value");
    for (auto _ : state) benchmark::DoNotOptimize(road.Message(tellmar::DIRECTLINK_QUERY, "M3", &answer));
}
BENCHMARK(BM_QueryCachedVariable)->UseRealTime();

void BM_Ident(benchmark::State& state) {
    Road& road = TheRoad();
    for (auto _ : state)
        if (road.Message(tellmar::DIRECTLINK_COMMAND, "IDENT=" + road.project) != 1) state.SkipWithError("IDENT");
}
BENCHMARK(BM_Ident)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WriteVariable(benchmark::State& state) {
    Road& road = TheRoad();
    Identified(state, road);
    TimeWrites(state, road, [&] { return road.Message(tellmar::DIRECTLINK_COMMAND, "M3=5") == 1; });
}
BENCHMARK(BM_WriteVariable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
