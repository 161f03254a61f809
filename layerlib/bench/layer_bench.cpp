// A read through a data point layer against the bare client-library read of
// the same point, on the same server, in the same process.
#include <benchmark/benchmark.h>

#include <tellmarp/tellmarp.h>

#include <platform/settings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "install_tree.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tellmar::testing::ChildProcess;

struct Road {
    tellmar::testing::RuntimeFolder rt;
    std::unique_ptr<ChildProcess> server;
    CTLayer* root = nullptr;
    CTLayer* point = nullptr;
    uint32_t handle = 0;

    // Each step relies on the ones before it: the install path is in the settings store before the
    // server process starts, and the layers are made only once the server answers.
    bool Start() {
        setenv("TANDRIX_REGISTRY_DIR", rt.Dir().c_str(), 1);
        const fs::path install = tellmarp::testing::MakeInstallTree(rt.Dir(), TANDRIX_TEST_STAGE_DIR, TLM_TEST_ROOT);
        tdx::SettingsStore::ResetInstance();
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix",
                                             tdx::RegValue::String("Path", install.string()));
        server = std::make_unique<ChildProcess>(std::vector<std::string>{TANDRIX_TEST_STAGE_DIR "/Bin/tellmar"},
                                                fs::path(), rt.Dir() / "tellmar.err");
        // Each try opens a fresh client on the socket, so a try made too early does not spoil the
        // next one.
        if (!tellmar::testing::WaitFor([&] { return tellmar::testing::RawClient(rt.Socket()).Connected(); }))
            return false;
        CTLayerFactory* f = CTLayerSingleton::GetInstance()->GetFactory();
        CTLayer *net = nullptr, *dev = nullptr;
        DATABUFFER4 z;
        std::memset(&z, 0, sizeof z);
        if (!f->CreateRoot("Bench", root, nullptr) || !root->IsConnected()) return false;
        if (!f->CreateNetwork("TST", root, "TestDrv", net, "T0", "", nullptr)) return false;
        if (!f->CreateDevice("Dev", net, "TestDev", dev, "M1", "", nullptr)) return false;
        if (!f->CreateDatapoint("P", dev, 0, 0x10, 3, 255, 255, z, z, z, z, 32, 32, 1, z, point, nullptr)) return false;
        // Connect comes first because a data point without a handle refuses both a poll time and
        // activation.
        if (!root->Connect(1, 1, nullptr, 0) || !root->SetPollTime(100, 1) || !root->Activate(1, 1)) return false;
        DATABUFFER4 v;
        // Waits up to 20 seconds for a first value, so that neither loop times a point still
        // waiting for its data.
        if (!point->GetNewValue(&v, 20000)) return false;
        void* h = nullptr;
        point->GetParameter("HANDLE", h);
        // The layer returns its 32-bit handle as a pointer; narrowing it back gives the number the
        // bare read needs.
        handle = uint32_t(reinterpret_cast<uintptr_t>(h));
        return true;
    }
    ~Road() {
        // The layers go before the server, because a connected data point still deactivates and
        // clears its registration in its destructor.
        delete root;
        server.reset();
    }
};

Road& TheRoad() {
    // A static pointer runs no destructor at process exit, so main has to delete the object
    // itself.
    static Road* road = [] {
        auto* r = new Road();
        if (!r->Start()) std::fprintf(stderr, "layer bench: set-up failed\n");
        return r;
    }();
    return *road;
}

void BM_LayerGetValue(benchmark::State& state) {
    Road& r = TheRoad();
    DATABUFFER4 v;
    for (auto _ : state) benchmark::DoNotOptimize(r.point->GetValue(&v));
}
BENCHMARK(BM_LayerGetValue);

void BM_BareReadDataPoint(benchmark::State& state) {
    Road& r = TheRoad();
    DATABUFFER4 v;
    for (auto _ : state) benchmark::DoNotOptimize(Tellmar_ReadDataPoint(r.handle, &v));
}
BENCHMARK(BM_BareReadDataPoint);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Built here so that set-up time falls outside both benchmarks.
    TheRoad();
    benchmark::RunSpecifiedBenchmarks();
    delete &TheRoad();
    benchmark::Shutdown();
    return 0;
}
