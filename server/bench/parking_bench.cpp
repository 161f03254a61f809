// Client 2's read round trip on slot B through the socket, with slot A idle
// and with slot A held in a long transmit call while client 1 keeps a
// request waiting for it at all times. Real clock; the test driver and test
// device library. Counters: median and 99th percentile in microseconds.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <platform/settings.h>

#include "server_core.h"
#include "tellmar_ipc/core_adapter.h"
#include "test_support.h"
#include "testdrv_control.h"

namespace {

using namespace tellmar;
using tellmar::testing::RawClient;

// Builds a server core with one activated point on each of two slots and serves it on a socket in
// a temporary directory. The caller's threads run the slot cycles, so a cycle can be held up on
// purpose.
struct Setup {
    Setup() {
        char pattern[] = "/tmp/tlm-parkbench-XXXXXX";
        dir = mkdtemp(pattern);
        setenv("TANDRIX_REGISTRY_DIR", dir.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix",
                                             tdx::RegValue::String("Path", TLM_TEST_ROOT));
        tlm::ServerOptions options;
        options.startThreads = false; // the cycles are run here
        core = std::make_unique<tlm::CServerCore>(options);
        core->SetSchedulerTime(36000000);
        S_DRIVER* d = core->Server_LoadDriver(1, "TestDrv");
        ctl = reinterpret_cast<PFN_TestDrv_Control>(dlsym(d->hLib, "TestDrv_Control"))();
        ctl->Reset();
        ctl->record = false;
        // Same cell as the point address "0|10|32|1" below, whose second field is hexadecimal.
        ctl->values[TestDrvControl::Key(0, 0x10)] = {7, 0, 0, 0};
        for (const char* s : {"CAN_0", "CAN_1"}) core->Server_InitSlot(1, "TestDrv", s, "");
        slotA = core->FindSlot(d, "CAN_0");
        slotB = core->FindSlot(d, "CAN_1");
        for (S_SLOT* s : {slotA, slotB}) {
            // Made anew for each slot, since registration takes a writable char pointer.
            std::string address = "0|10|32|1";
            const uint32_t h = core->Server_RegisterDataPoint(1, "TestDrv", s->Name, "TestDev", "M1", "",
                                                              address.data(), ACCESS_RD, {}, 0, 1);
            core->Server_SetPollTime(1, h, -1000);
            core->Server_ActivateDataPoint(1, h, 1);
            (s == slotA ? pointA : pointB) = h;
        }
        // Run before the socket opens, so that the points have been polled when the first client
        // reads.
        for (int i = 0; i < 3; ++i) Cycle();
        handler = std::make_unique<ipc::CoreRequestHandler>(*core);
        server = std::make_unique<ipc::IpcServer>(*handler);
        handler->Attach(*server);
        socket = dir / "Tellmar.sock";
        server->Start(socket);
    }
    ~Setup() {
        // Teardown runs against construction: the server uses the handler and the handler uses the
        // core, so the server must have stopped before any of them goes.
        server->Stop();
        server->Wait();
        server.reset();
        handler.reset();
        core.reset();
        std::filesystem::remove_all(dir);
    }
    void Cycle() {
        // 1100 is more than the poll time's 1000, so both points are due again in every cycle.
        core->SetSchedulerTime(core->SchedulerTime() + 1100);
        core->Slot_RunCycle(slotA);
        core->Slot_RunCycle(slotB);
    }
    std::filesystem::path dir, socket;
    std::unique_ptr<tlm::CServerCore> core;
    std::unique_ptr<ipc::CoreRequestHandler> handler;
    std::unique_ptr<ipc::IpcServer> server;
    // Borrowed pointers: the driver library and the core own what they point to.
    TestDrvControl* ctl = nullptr;
    S_SLOT* slotA = nullptr;
    S_SLOT* slotB = nullptr;
    uint32_t pointA = 0, pointB = 0;
};

// Arg 0: slot A idle; 1: slot A held, client 1 always waiting on it.
void BM_ReadRoundTripBesideAParkedRequest(benchmark::State& state) {
    Setup s;
    const bool parked = state.range(0) != 0;
    std::thread cycle;
    std::thread waiter;
    std::atomic<bool> stop{false};
    std::atomic<int> waits{0};
    if (parked) {
        // The hold must be in place before the cycle thread starts, or the transmit could pass
        // without stopping.
        s.ctl->Hold("CAN_0");
        s.core->SetSchedulerTime(s.core->SchedulerTime() + 1100); // point A is due
        cycle = std::thread([&] { s.core->Slot_RunCycle(s.slotA); });
        waiter = std::thread([&] {
            RawClient c1(s.socket);
            c1.Login();
            // Each read waits its 2000 ms, then the next one waits again.
            while (!stop) {
                c1.Block().Put(blk::Point::Handle, s.pointA);
                c1.Op(REQUEST_READ_DATAPOINT);
                ++waits;
            }
        });
        // Timing starts only once client 1's request is parked. The loop reads n right after Call,
        // so it relies on the lambda having run by then.
        for (size_t n = 0; n == 0; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
            s.server->Call([&] { n = s.handler->ParkedCount(); });
    }
    RawClient c2(s.socket);
    c2.Login();
    c2.Block().Put(blk::Point::Handle, s.pointB);
    std::vector<double> us;
    // Up to 100000 samples need no reallocation; later growth falls outside the t0 to t1 span
    // anyway.
    us.reserve(100000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = c2.Op(REQUEST_READ_DATAPOINT);
        const auto t1 = std::chrono::steady_clock::now();
        if (!r || *r != 1) state.SkipWithError("read failed");
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    if (parked) {
        // The flag is set before the release, so client 1 sends no further read after the one in
        // progress. Both threads use s by reference and must be joined before it is destroyed.
        stop = true;
        s.ctl->LetGo("CAN_0");
        cycle.join();
        waiter.join();
    }
    std::sort(us.begin(), us.end());
    // With no samples, size() - 1 would wrap around. For 1000 sorted samples the median is element
    // 500 and the 99th percentile element 990.
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    // Counts finished reads whatever their result; stays 0 when slot A is idle.
    state.counters["client1_answers"] = waits.load();
}
// The library counts the 3 seconds in CPU time, so the wall time is at least as long and outlasts
// one 2000 ms wait of client 1.
BENCHMARK(BM_ReadRoundTripBesideAParkedRequest)->Arg(0)->Arg(1)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
