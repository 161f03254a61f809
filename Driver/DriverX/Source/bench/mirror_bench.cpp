// Received-frame mirror of the simulation queues: every received frame is put
// into each module receive queue that exists and into the PC receive queue.
// Targets: 1,000 frames/s with 64 module queues, 7,800 frames/s with none.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driverx/sim_queue.h"

namespace {

struct Runtime {
    Runtime() {
        char dir[] = "/tmp/mirror-bench-XXXXXX";
        path = mkdtemp(dir);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        setenv("TANDRIX_RUNTIME_DIR", path.c_str(), 1);
    }
    ~Runtime() { std::filesystem::remove_all(path); }
    std::string path;
};

void BM_MirrorReceived(benchmark::State& state) {
    Runtime rt;
    std::vector<drvx::SimQueue*> queues;
    for (int n = 0; n < state.range(0); ++n)
        queues.push_back(SimCreateSharedMemory(drvx::ModuleReceiveQueueName(n).c_str()));
    const BYTE data[8] = {0, 0x3F, 3, 0x85, 1, 2, 3, 4};
    BYTE record[drvx::kSimRecordSize];
    for (auto _ : state) {
        drvx::MirrorReceived(0x2BF, 8, data);
        state.PauseTiming(); // the simulator's side takes the records
        for (auto* q : queues) SimQueueGet(q, record);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    for (auto* q : queues) SimDestroySharedMemory(q);
}
BENCHMARK(BM_MirrorReceived)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
