// Server core: registration of many data points on one slot, and one slot
// cycle (evaluation of the answers and building of the next list) with many
// activated points. Uses the test driver and test device library.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <platform/clock.h>
#include <platform/settings.h>

#include "server_core.h"
#include "testdrv_control.h"

namespace {

// Settings store naming the test install tree, and a clock that stands still.
struct Environment {
    Environment() {
        char pattern[] = "/tmp/tlm-bench-XXXXXX";
        dir = mkdtemp(pattern);
        setenv("TANDRIX_REGISTRY_DIR", dir.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix",
                                             tdx::RegValue::String("Path", TLM_TEST_ROOT));
        tdx::SetClock(&clock);
    }
    ~Environment() {
        tdx::SetClock(nullptr);
        std::filesystem::remove_all(dir);
    }
    tdx::ManualClock clock{0, 36000000};
    std::string dir;
};

Environment& Env() {
    static Environment env;
    return env;
}

std::string Address(unsigned a, unsigned type) {
    char text[40];
    std::snprintf(text, sizeof text, "0|%X|%u|1", a, type);
    return text;
}

struct Server {
    explicit Server(int points, bool activate) {
        Env();
        tlm::ServerOptions options;
        options.startThreads = false;
        core = std::make_unique<tlm::CServerCore>(options);
        core->SetSchedulerTime(36000000);
        S_DRIVER* d = core->Server_LoadDriver(1, "TestDrv");
        auto control = reinterpret_cast<PFN_TestDrv_Control>(dlsym(d->hLib, "TestDrv_Control"));
        ctl = control();
        ctl->Reset();
        ctl->record = false;
        ctl->sizeDataList = DWORD(std::max(points, 20)); // a list that takes every point
        core->Server_InitSlot(1, "TestDrv", "CAN_0", "");
        slot = core->FindSlot(d, "CAN_0");
        addresses.reserve(size_t(points));
        for (int i = 0; i < points; ++i) addresses.push_back(Address(0x1000 + unsigned(i), 32));
        if (activate) {
            Register();
            for (uint32_t h : handles) {
                core->Server_SetPollTime(1, h, 1000);
                core->Server_ActivateDataPoint(1, h, 1);
            }
        }
    }
    void Register() {
        handles.reserve(addresses.size());
        for (std::string& a : addresses)
            handles.push_back(core->Server_RegisterDataPoint(1, "TestDrv", "CAN_0", "TestDev", "M1", "", a.data(),
                                                             ACCESS_RD, {}, 0, 1));
    }
    std::unique_ptr<tlm::CServerCore> core;
    TestDrvControl* ctl = nullptr;
    S_SLOT* slot = nullptr;
    std::vector<std::string> addresses;
    std::vector<uint32_t> handles;
};

size_t Chunk(void* p) { return p ? malloc_usable_size(p) + sizeof(size_t) : 0; }

void BM_RegisterDataPoints(benchmark::State& state) {
    const int n = int(state.range(0));
    double perPoint = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto server = std::make_unique<Server>(n, false);
        size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        server->Register();
        state.PauseTiming();
        size_t after = mallinfo2().uordblks;
        size_t buffers = 0;
        for (uint32_t h : server->handles) {
            S_DATAPOINT* p = server->core->Server_IsValidDataPoint(h);
            buffers += Chunk(p->DataBufferRead) + Chunk(p->DataBufferReadCopy) + Chunk(p->DataBufferWrite);
        }
        perPoint = double(after - before - buffers) / n;
        server.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["bytes_per_point"] = perPoint;
}
BENCHMARK(BM_RegisterDataPoints)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Poll times of the activation benchmarks: real-time, non-real-time and read-once points mixed.
LONG MixedPollTime(size_t i) {
    static const LONG kTimes[] = {1000, 200, -5000, 500, 0, 2000, -1000, 1000, 60000, -200, 400, 300};
    return kTimes[(i * 7919u) % (sizeof kTimes / sizeof kTimes[0])];
}

// A registered, not yet activated server with mixed poll times.
std::unique_ptr<Server> MixedServer(int n) {
    auto server = std::make_unique<Server>(n, false);
    server->Register();
    for (size_t i = 0; i < server->handles.size(); ++i)
        server->core->Server_SetPollTime(1, server->handles[i], MixedPollTime(i));
    return server;
}

// Activation of n points: each joins its slot's poll list.
void BM_ActivateDataPoints(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto server = MixedServer(n);
        state.ResumeTiming();
        for (uint32_t h : server->handles) server->core->Server_ActivateDataPoint(1, h, 1);
        state.PauseTiming();
        if (server->slot->DP_RealTime_activated + server->slot->DP_NonRealTime_activated != DWORD(n))
            state.SkipWithError("not every point joined a poll list");
        server.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
    state.counters["ns_per_point"] = benchmark::Counter(double(n) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ActivateDataPoints)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// Deactivation of n activated points, in registration order or shuffled. The
// shuffled order meets each record cold: its cost at 100,000 points is the
// memory's, not the lists'.
void DeactivateDataPoints(benchmark::State& state, bool shuffled) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto server = MixedServer(n);
        for (uint32_t h : server->handles) server->core->Server_ActivateDataPoint(1, h, 1);
        std::vector<uint32_t> order = server->handles;
        if (shuffled)
            for (size_t i = 0; i < order.size(); ++i) std::swap(order[i], order[(i * 104729u) % order.size()]);
        state.ResumeTiming();
        for (uint32_t h : order) server->core->Server_ActivateDataPoint(1, h, 0);
        state.PauseTiming();
        if (server->slot->RealTimeList || server->slot->NonRealTimeList)
            state.SkipWithError("a point stayed in a poll list");
        server.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
void BM_DeactivateDataPoints(benchmark::State& state) { DeactivateDataPoints(state, false); }
void BM_DeactivateShuffled(benchmark::State& state) { DeactivateDataPoints(state, true); }
BENCHMARK(BM_DeactivateDataPoints)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_DeactivateShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// A new poll time for each of n activated points: each leaves its list and joins again.
void BM_ChangePollTimes(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto server = MixedServer(n);
        for (uint32_t h : server->handles) server->core->Server_ActivateDataPoint(1, h, 1);
        state.ResumeTiming();
        for (size_t i = 0; i < server->handles.size(); ++i)
            server->core->Server_SetPollTime(1, server->handles[i], MixedPollTime(i + 5));
        state.PauseTiming();
        server.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_ChangePollTimes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// One cycle that evaluates the answers to every point and asks for every
// point again: the scheduler time moves on by the poll time each cycle.
void BM_SlotCycle(benchmark::State& state) {
    const int n = int(state.range(0));
    Server server(n, true);
    // The device answers its restart telegram first.
    for (int i = 0; i < 2; ++i) {
        server.core->SetSchedulerTime(server.core->SchedulerTime() + 100);
        server.core->Slot_RunCycle(server.slot);
    }
    uint32_t t = server.core->SchedulerTime();
    LONG polled = n; // the fewest entries a cycle asked for
    for (auto _ : state) {
        t += 1000;
        if (t >= tlm::kDayMs) t = 1000;
        server.core->SetSchedulerTime(t);
        server.core->Slot_RunCycle(server.slot);
        polled = std::min(polled, server.slot->CountDataPointTrans);
    }
    if (polled != n) state.SkipWithError("a cycle did not ask for every point");
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["list_entries"] = polled;
}
BENCHMARK(BM_SlotCycle)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// From a confirmed write to every point of its address reading the written
// value valid, in cycles of the slot: a writer and readers of every kind
// (real-time, non-real-time, read-once) of several clients at one address.
void BM_ConfirmedWriteReadByEveryPoint(benchmark::State& state) {
    Server server(0, false);
    server.ctl->writesChangeValues = true;
    server.ctl->values[TestDrvControl::Key(0, 0x15)] = std::vector<BYTE>(8, 0);
    // Poll times of a second: without a read asked for at the confirmation,
    // the written value would wait for the next period.
    const LONG polls[] = {-1000, 1000, -1000, 0, 2000, 0};
    std::vector<std::pair<int, uint32_t>> points;
    for (int i = 0; i < int(std::size(polls)); ++i) {
        std::string address = "0|15|32|3";
        const int client = 2 + i;
        const uint32_t h = server.core->Server_RegisterDataPoint(
            client, "TestDrv", "CAN_0", "TestDev", "M1", "", address.data(), ACCESS_RD | ACCESS_WR_CONFIRMED, {}, 0, 1);
        server.core->Server_SetPollTime(client, h, polls[i]);
        server.core->Server_ActivateDataPoint(client, h, 1);
        points.emplace_back(client, h);
    }
    auto cycle = [&] {
        server.core->SetSchedulerTime(server.core->SchedulerTime() + server.slot->CycleTime);
        server.core->Slot_RunCycle(server.slot);
    };
    for (int i = 0; i < 20; ++i) cycle();
    auto everyPointReads = [&](int32_t want) {
        for (auto [client, h] : points) {
            server.core->Errors().Clear(client);
            int32_t value[2] = {};
            LONG length = 0;
            if (server.core->Server_ReadDataPoint(client, h, reinterpret_cast<BYTE*>(value), sizeof value, &length) !=
                    1 ||
                server.core->Errors().Get(client) != 0 || value[0] != want)
                return false;
        }
        return true;
    };
    const auto [writer, writerHandle] = points.front();
    int32_t value = 0;
    int worst = 0, confirmed = 0;
    for (auto _ : state) {
        ++value;
        server.core->Server_WriteDataPoint(writer, writerHandle, reinterpret_cast<BYTE*>(&value), sizeof value);
        int i = 0;
        for (; i < 10 && server.core->Server_ModeWriteDataPoint(writerHandle) != FLAGWRITE_DONE; ++i) cycle();
        confirmed = std::max(confirmed, i);
        int cycles = 0;
        while (cycles < 50 && !everyPointReads(value)) {
            cycle();
            ++cycles;
        }
        worst = std::max(worst, cycles);
    }
    if (worst >= 50) state.SkipWithError("a point never read the written value valid");
    state.counters["cycles_to_read"] = worst;
    state.counters["cycles_to_confirm"] = confirmed;
}
BENCHMARK(BM_ConfirmedWriteReadByEveryPoint)->Iterations(500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
