// Server core: registration of many data points on one slot, and one slot
// cycle (evaluation of the answers and building of the next list) with many
// activated points. Uses the test driver and test device library.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>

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

void BM_SlotCycle(benchmark::State& state) {
    const int n = int(state.range(0));
    Server server(n, true);
    // The device answers its restart telegram first.
    for (int i = 0; i < 2; ++i) {
        server.core->SetSchedulerTime(server.core->SchedulerTime() + 100);
        server.core->Slot_RunCycle(server.slot);
    }
    uint32_t t = server.core->SchedulerTime();
    for (auto _ : state) {
        t += 100;
        if (t >= tlm::kDayMs) t = 100;
        server.core->SetSchedulerTime(t);
        server.core->Slot_RunCycle(server.slot);
    }
    state.counters["list_entries"] = server.slot->CountDataPointTrans;
    state.counters["confirmed"] = server.slot->DP_RealTime_confirmed;
}
BENCHMARK(BM_SlotCycle)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
