// One monitor feed of 10,000 data points into the real libtellview.so: the
// time on the feeding thread (inserts and Moni_List_EndInsert) and the time
// until the dialog's tree shows them. The feeding thread is the server's core
// loop, so its time is what every client waits for.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QTreeWidget>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "moni_host.h"

namespace {

constexpr int kPoints = 10000;
std::atomic<int> g_posts{0};

struct Records {
    S_DRIVER driver{};
    std::vector<std::unique_ptr<S_SLOT>> slotRecords;
    std::vector<std::unique_ptr<S_DEVICE>> devices;
    std::vector<std::unique_ptr<S_DATAPOINT>> points;
    DWORD table[MONI_TABLE_SIZE] = {};

    Records() {
        std::strcpy(driver.Name, "CAN_VQB3");
        for (int s = 0; s < 4; ++s) {
            slotRecords.push_back(std::make_unique<S_SLOT>());
            std::snprintf(slotRecords.back()->Name, SLOT_NAME_SIZE, "CAN_%d", s);
        }
        for (int d = 0; d < 40; ++d) {
            devices.push_back(std::make_unique<S_DEVICE>());
            std::snprintf(devices.back()->Node, DEVICE_NODE_SIZE, "M%d", d);
        }
        for (int i = 0; i < kPoints; ++i) {
            auto p = std::make_unique<S_DATAPOINT>();
            p->AddressMode = 0;
            p->Address = DWORD(i);
            p->Node = devices[size_t(i % 40)].get();
            p->OnlineDataType = p->TargetDataType = 32;
            p->Access = 1;
            points.push_back(std::move(p));
        }
    }
    // Four slotRecords of ten devices of 250 points each.
    void Feed(const moni_test::MoniExports& m) const {
        m.Data("PROCESSID", table);
        m.Data("SHAREDMEMORY", table);
        m.Data("HWNDARRAY", table);
        m.String("SchedulerTime : 0");
        m.Driver(&driver);
        for (int s = 0; s < 4; ++s) {
            m.Slot(slotRecords[size_t(s)].get());
            for (int d = 0; d < 10; ++d) {
                m.Device(devices[size_t(s * 10 + d)].get());
                for (int i = 0; i < 250; ++i) m.Point(points[size_t((s * 10 + d) * 250 + i)].get());
            }
        }
        m.EndInsert();
    }
};

QTreeWidget* Tree() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "id129" && w->isVisible()) return w->findChild<QTreeWidget*>("id1003");
    return nullptr;
}

int PointCount(QTreeWidget* t) {
    if (!t || t->topLevelItemCount() < 2) return 0;
    int n = 0;
    QTreeWidgetItem* driver = t->topLevelItem(1);
    for (int s = 1; s < driver->childCount(); ++s)
        for (int d = 1; d < driver->child(s)->childCount(); ++d) n += driver->child(s)->child(d)->childCount() - 1;
    return n;
}

void BM_MonitorFeed10000Points(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "monitor_bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    (void)app;
    moni_test::MoniExports m;
    std::string error;
    if (!m.Load(moni_test::LibraryFile(), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Records records;
    m.Start();
    while (!Tree()) QApplication::processEvents();
    double shownSeconds = 0, feedCpuSeconds = 0;
    bool first = true; // the dialog's opening began the first fill
    for (auto _ : state) {
        if (!first) Tree()->parentWidget()->findChild<QPushButton*>("id1009")->click(); // "Update"
        first = false;
        // The feed on a thread of its own, as the server's core loop runs it.
        const auto start = std::chrono::steady_clock::now();
        double cpu = 0;
        std::thread core([&] {
            timespec a{}, b{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            records.Feed(m);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            cpu = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
        });
        core.join();
        const auto fed = std::chrono::steady_clock::now();
        feedCpuSeconds += cpu;
        while (PointCount(Tree()) != kPoints) QApplication::processEvents();
        const auto shown = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(fed - start).count());
        shownSeconds += std::chrono::duration<double>(shown - start).count();
    }
    state.counters["until_shown_ms"] = benchmark::Counter(shownSeconds * 1000 / double(state.iterations()));
    // CPU time of the feeding thread: what the feed costs on an unloaded machine.
    state.counters["feed_cpu_ms"] = benchmark::Counter(feedCpuSeconds * 1000 / double(state.iterations()));
    m.End();
    QApplication::processEvents();
}
BENCHMARK(BM_MonitorFeed10000Points)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// The monitor's refill request; the benchmark runs the feed itself.
extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Host_PostMessage(DWORD, DWORD, DWORD) {
    ++g_posts;
    return 1;
}

BENCHMARK_MAIN();
