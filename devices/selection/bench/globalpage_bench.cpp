// Opening the global data point page on a datpkt.set with 5,000 global
// entries (load, sort, occupancy rebuild), beside the profile layer alone
// reading the same section.
#include "devcommon/datapointlist.h"
#include "platform/profile.h"
#include "selection/ui/globalpage.h"
#include "selection/ui/hostsheet.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "removed_at_exit.h"

namespace {

namespace fs = std::filesystem;

// Built on the first call and shared by both benchmarks; the process id in the name keeps parallel
// runs apart.
const fs::path& Project() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("globalpage-bench-" + std::to_string(::getpid()));
        static const tdx_bench::RemovedAtExit removed{d};
        fs::create_directories(d / "hardware");
        std::ofstream(d / "hardware/hardware.set") << "[config]\r\nGlobalDPSize=0x10000\r\n";
        // Binary mode keeps the line ends as written. The stream closes when the lambda returns,
        // so the file is complete before a benchmark reads it.
        std::ofstream out(d / "datpkt.set", std::ios::binary);
        // 256 indexes of 4 bytes fill a block of 1024, so no two points share bytes: entry 4999 is
        // P95000 in block 81 + 19 = 100 at index 135.
        out << "[Globale Selbstdefinierte Datenpunkte]\r\n";
        // Long points, one double word each, names in reverse order for the sort.
        for (int i = 0; i < 5000; ++i)
            out << "ADR." << i << "=P" << (99999 - i) << "|Long|" << 81 + i / 256 << "|" << i % 256 << "|0|1\r\n";
        return d;
    }();
    return dir;
}

QApplication& App() {
    // QApplication keeps references to argc and argv, so they have to live as long as it does; the
    // object itself is not deleted.
    static int argc = 1;
    static char name[] = "globalpage_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void BM_ProfileLayerReadsTheSection(benchmark::State& state) {
    const std::string file = (Project() / "datpkt.set").string();
    for (auto _ : state) {
        // Constructed inside the loop, so that opening the file counts in each round.
        const tdx::ProfileFile f(file);
        auto section = f.Section("Globale Selbstdefinierte Datenpunkte");
        benchmark::DoNotOptimize(section);
    }
}
BENCHMARK(BM_ProfileLayerReadsTheSection)->Unit(benchmark::kMillisecond);

void BM_OpenGlobalPage(benchmark::State& state) {
    App();
    for (auto _ : state) {
        sel::HostSheet sheet;
        sheet.projectFolder = Project().string();
        sheet.multi = true;
        auto* page = new wrex::CPageGlobalSingle(true);
        sheet.AddPage(page);
        sheet.Create();
        // A page that loaded only part of the rows would look fast, so a wrong count is reported
        // as an error.
        if (page->List()->GetRowCount() != 5000) state.SkipWithError("not every row was loaded");
    }
}
BENCHMARK(BM_OpenGlobalPage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
