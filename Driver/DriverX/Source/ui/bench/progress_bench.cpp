// Progress_SetPos from a worker thread while the instance's window is open on
// the GUI thread: time per call and the updates that wait for the GUI thread.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMetaObject>
#include <cstdlib>
#include <thread>

#include "driverx/progress.h"
#include "driverx/ui/progress_window.h"

namespace {

namespace progress = drvx::progress;

// A download loop that reports every piece: positions 0..99 over and over.
void BM_ProgressSetPosWindowOpen(benchmark::State& state) {
    Progress_Start(0, nullptr, nullptr, "CAN_VQB3.DLL V2.80.0", "Download", nullptr);
    Progress_SetRange(0, 0, 1000);
    const uint64_t postsBefore = progress::PostCount();
    int maxPending = 0;
    LONG position = 0;
    const bool withText = state.range(0) != 0;
    for (auto _ : state) {
        Progress_SetPos(0, position, withText ? "Block 12 von 100" : nullptr);
        position = (position + 1) % 999; // never the end: the window stays open
        if ((position & 63) == 0) maxPending = std::max(maxPending, progress::PendingCount());
    }
    const double posts = double(progress::PostCount() - postsBefore);
    state.counters["posts_per_call"] = benchmark::Counter(posts / double(state.iterations()));
    state.counters["max_pending"] = maxPending;
    Progress_SetPos(0, 1000, nullptr); // closes the window
}
BENCHMARK(BM_ProgressSetPosWindowOpen)->Arg(0)->Arg(1)->ArgName("text")->UseRealTime();

// The same without any window side (a headless server).
void BM_ProgressSetPosHeadless(benchmark::State& state) {
    progress::Window* window = progress::CurrentWindow();
    progress::SetWindow(nullptr);
    Progress_Start(1, nullptr, nullptr, "t", "x", nullptr);
    LONG position = 0;
    for (auto _ : state) {
        Progress_SetPos(1, position, nullptr);
        position = (position + 1) % 99;
    }
    Progress_SetPos(1, 100, nullptr);
    progress::SetWindow(window);
}
BENCHMARK(BM_ProgressSetPosHeadless);

} // namespace

// The GUI thread runs its event loop (it applies the updates and shows the
// window); the benchmarks run on a worker.
int main(int argc, char** argv) {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    drvx::ui::InstallProgressWindows();
    std::thread worker([&] {
        benchmark::RunSpecifiedBenchmarks();
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    drvx::ui::RemoveProgressWindows();
    benchmark::Shutdown();
    return 0;
}
