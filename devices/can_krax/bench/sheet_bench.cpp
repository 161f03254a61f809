// The single-select sheet through the plug-in's export, as a client program
// opens it: from the call to the first shown page, the RAM page over a map of
// 100,000 symbols (each opening reads the map: two copies alternate). Compare
// with BM_SymbolMapLoad, the map load alone.
#include "bench_plugin.h"

#include <tellmar/device_api.h>

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

QApplication* App() {
    static int argc = 1;
    static char name[] = "can_krax_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// The visible symbol list of the shown page (id 1006), or null.
QListWidget* ShownSymbols(QWidget* sheet) {
    for (auto* list : sheet->findChildren<QListWidget*>(QStringLiteral("id1006")))
        if (list->isVisible()) return list;
    return nullptr;
}

void BM_SingleSheetOpensOnTheRamPage(benchmark::State& state) {
    App();
    auto single = reinterpret_cast<PFN_Device_WindowSelectDataPoint>(
        kraxbench::Library() ? ::dlsym(kraxbench::Library(), "Device_WindowSelectDataPoint") : nullptr);
    if (!single) {
        state.SkipWithError("CAN_KRAX.so or its export not found");
        return;
    }
    int copy = 0, symbols = 0;
    std::string error;
    for (auto _ : state) {
        copy ^= 1;
        const std::string para = kraxbench::MapPath(copy) + ";" + kraxbench::BenchFolder();
        char address[50] = "1|g_symbol_050000         |Doppelwort|0";
        int number = 0;
        Clock::time_point shown{};
        // The first turn of the sheet's loop: the page is shown (and painted).
        std::function<void()> look = [&] {
            QWidget* top = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(top)) {
                error = "message box: " + box->text().toStdString();
                box->reject();
                QTimer::singleShot(0, look);
                return;
            }
            if (!top) return;
            if (shown == Clock::time_point{}) shown = Clock::now();
            QListWidget* list = ShownSymbols(top);
            symbols = list ? list->count() : -1;
            QTest::keyClick(top, Qt::Key_Escape);
        };
        QTimer::singleShot(0, look);
        const auto start = Clock::now();
        single(0, 0, "bench", address, int(sizeof address), &number, para.c_str());
        state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
    }
    if (!error.empty()) state.SkipWithError(error.c_str());
    if (symbols < kraxbench::kSymbols) state.SkipWithError("the RAM page was not the first shown");
    state.counters["symbols"] = symbols;
}
BENCHMARK(BM_SingleSheetOpensOnTheRamPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
