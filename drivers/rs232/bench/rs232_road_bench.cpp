// The serial driver end to end: tellmar with rs232.so, devsim pacing a
// pseudo-terminal at the slot's 115,200 Bd, and this process as the client.
// A full list (20 single-value points of module 3 on COM_2): new reads per
// point and poll period, and the time the list takes on the line within its
// cycle; and the time of a client read of a COM_2 point
// against the same read on the NONE slot. (COM_1 and NONE share the driver's
// first slot context, so they cannot both be in use.)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <tellmar/tellmar.h>

#include "client_points.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kDriver = "RS232";
constexpr const char* kSlot = "COM_2";
constexpr int kPoints = 20;           // the list size at 115,200 Bd
constexpr double kCycleMs = 100;      // the scheduler cycle at 38,400 Bd and more
constexpr uint32_t kPollMs = 200;     // the server's shortest poll time: a point is due every second cycle
constexpr double kExchangeChars = 20; // a protocol-1.0 read: 6 characters out, 14 back

uint32_t Register(const char* slot, uint32_t address) {
    const DATABUFFER4 zero{};
    uint32_t h = Tellmar_RegisterDataPointDirect(kDriver, slot, "wrex_QZ1", "M3", "", 0, address, 1 | 2, 255, 255, zero,
                                                 zero, zero, zero, 32, 32, 1, zero);
    if (h != 0) {
        Tellmar_SetPollTime(h, kPollMs);
        Tellmar_ActivateDataPoint(h, 1);
    }
    return h;
}

// The processes and the points, set up once.
struct Road {
    tellmar::testing::DeviceRoad road{TANDRIX_TEST_STAGE_DIR "/Bin/"};
    std::vector<uint32_t> com;
    uint32_t none = 0;
    std::string error;

    Road() {
        std::vector<std::string> args{"--nodes", "M3", "--pace", "line"};
        for (int i = 0; i < kPoints; ++i) {
            args.push_back("--param");
            args.push_back("3:0x05:" + std::to_string(3 + i) + "=" + std::to_string(500 + i));
        }
        if (!road.Configure()) {
            error = "settings";
            return;
        }
        setenv("TANDRIX_TIME_SCALE", "1", 1); // real time: the line's own pace
        std::filesystem::path line = road.ConfigureComPort(2, "ttyM3");
        if (line.empty() || !road.StartSimulatorOnLine(line, args) || !road.StartServer() || Tellmar_Init() != 1) {
            error = "processes";
            return;
        }
        if (Tellmar_SetDriverParameter(kDriver, kSlot, "115200Baud,8Bits,1Bits,keine,0|0|M0") != 1 ||
            Tellmar_SetDriverParameter(kDriver, "NONE", "") != 1) {
            error = "slots";
            return;
        }
        for (int i = 0; i < kPoints; ++i) com.push_back(Register(kSlot, 0x050003u + uint32_t(i)));
        none = Register("NONE", 0x050003);
        if (std::count(com.begin(), com.end(), 0u) || none == 0) {
            error = "registration";
            return;
        }
        for (uint32_t h : com)
            if (!tellmar::testing::WaitForPoint(
                    h, [](int32_t) { return true; }, 0, 10s)) {
                error = "no values: " + road.Server().Err() + road.Simulator().Err();
                return;
            }
    }
    ~Road() { Tellmar_DeInit(); }
};

Road& TheRoad() {
    static Road road;
    return road;
}

uint32_t Stamp(uint32_t h) {
    int32_t value = 0, count = 0;
    uint32_t stamp = 0;
    Tellmar_ReadDataPointTimestamp(h, &value, &stamp, &count);
    return stamp;
}

// One iteration: a window of 2 s. Counters: new reads per point and poll
// period (least and mean; 1 is every period), and the longest time from the
// first to the last stamp of one round of the list (it must fit the cycle).
void BM_FullListEveryCycle(benchmark::State& state) {
    Road& r = TheRoad();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    double least = 1e9, sum = 0, longestRound = 0;
    int windows = 0, rounds = 0;
    for (auto _ : state) {
        std::vector<int32_t> before;
        for (uint32_t h : r.com) before.push_back(tellmar::testing::PointCount(h));
        auto start = Clock::now();
        // Rounds: every stamp new since the round before.
        std::vector<uint32_t> last;
        for (uint32_t h : r.com) last.push_back(Stamp(h));
        while (Clock::now() - start < 2s) {
            std::this_thread::sleep_for(1ms);
            std::vector<uint32_t> now;
            for (uint32_t h : r.com) now.push_back(Stamp(h));
            bool complete = true;
            for (size_t i = 0; i < now.size(); ++i) complete = complete && now[i] != last[i];
            if (!complete) continue;
            auto [lo, hi] = std::minmax_element(now.begin(), now.end());
            longestRound = std::max(longestRound, double(*hi - *lo));
            ++rounds;
            last = now;
        }
        std::vector<int32_t> after;
        for (uint32_t h : r.com) after.push_back(tellmar::testing::PointCount(h));
        double periods = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kPollMs;
        for (size_t i = 0; i < after.size(); ++i) {
            double perPeriod = double(after[i] - before[i]) / periods;
            least = std::min(least, perPeriod);
            sum += perPeriod;
        }
        ++windows;
    }
    state.counters["least_reads_per_poll"] = least;
    state.counters["mean_reads_per_poll"] = sum / double(windows * kPoints);
    state.counters["longest_round_ms"] = longestRound;
    state.counters["rounds"] = rounds;
    state.counters["cycle_ms"] = kCycleMs;
    state.counters["list_line_ms"] = kPoints * kExchangeChars * 10 * 1000 / 115200;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Reads of a COM_2 point and of the NONE slot's point, one after the other.
void BM_ClientReadComAgainstNone(benchmark::State& state) {
    Road& r = TheRoad();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    std::vector<double> com, none;
    int32_t failed = 0;
    for (auto _ : state) {
        int32_t v = 0;
        auto t0 = Clock::now();
        if (Tellmar_ReadDataPoint(r.com[0], &v) != 1) ++failed;
        auto t1 = Clock::now();
        if (Tellmar_ReadDataPoint(r.none, &v) != 1) ++failed;
        auto t2 = Clock::now();
        com.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        none.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    state.counters["com_median_us"] = Percentile(com, 0.5);
    state.counters["none_median_us"] = Percentile(none, 0.5);
    state.counters["median_ratio"] = Percentile(com, 0.5) / Percentile(none, 0.5);
    state.counters["com_p99_us"] = Percentile(com, 0.99);
    state.counters["list_line_us"] = kPoints * kExchangeChars * 10 * 1e6 / 115200;
    state.counters["failed"] = failed;
}

BENCHMARK(BM_FullListEveryCycle)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientReadComAgainstNone)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
