// The selection pages on large inputs, each beside a plain QListWidget filled
// with the same texts: the RAM page opening on a map of 100,000 symbols, and
// "add all" of the firmware page with From 0 and To 999 over the catalogue.
#include "catalog.h"
#include "selection/datapoints.h"
#include "selection/ui/catalogpages.h"
#include "selection/ui/hostsheet.h"
#include "selection/ui/rampages.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "removed_at_exit.h"

namespace {

namespace fs = std::filesystem;

// The platform variable must be set before the QApplication exists, as the plugin is chosen when
// it is constructed; "offscreen" lets the pages run without a display.
QApplication* App() {
    static int argc = 1;
    static char name[] = "selection_pages_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A host sheet whose pages may go before it does.
struct Host : sel::HostSheet {
    // This body runs before the base destructor, which then finds no pointers to pages that were
    // declared after the host and are already destroyed.
    ~Host() override { pages_.clear(); }
};

// Static, because SetCurrentLibrary is given its address. Only the catalogue, its row count and
// its text function are set; the null localText means the German default texts.
const sel::LibraryContext& Library() {
    static const sel::LibraryContext lib = [] {
        sel::LibraryContext c;
        c.catalog = wrex::Catalog();
        c.catalogRows = wrex::CatalogRowCount();
        c.catalogTexts = DevLib_GetCatalogTexts;
        return c;
    }();
    return lib;
}

constexpr int kSymbols = 100000;

// 7919 and 100000 have no common factor, so each number comes up once, in scattered order: i = 13
// gives 102947 % 100000, "g_symbol_002947_n". The largest product, 99999 * 7919, still fits an
// int; a changed kSymbols has to keep both.
std::string SymbolName(int i) {
    char name[40];
    std::snprintf(name, sizeof name, "g_symbol_%06d_%c", (i * 7919) % kSymbols, 'a' + i % 26);
    return name;
}

const std::string& MapFile() {
    static const std::string path = [] {
        const fs::path p = fs::temp_directory_path() / ("pages-bench-" + std::to_string(::getpid()) + ".m66");
        static const tdx_bench::RemovedAtExit removed{p};
        std::ofstream out(p);
        out << "Linker listing\n\n";
        char line[96];
        for (int i = 0; i < kSymbols; ++i) {
            // Addresses rise by 2 from 0x10000 to 0x40D3E, while the names come unsorted.
            std::snprintf(line, sizeof line, "  XROMDST<motor.c>_%s: 0x%06X\n", SymbolName(i).c_str(), 0x10000 + i * 2);
            out << line;
        }
        return p.string();
    }();
    return path;
}

void BM_RamPageOpensOnALargeMap(benchmark::State& state) {
    App();
    sel::SetCurrentLibrary(&Library());
    for (auto _ : state) {
        // Declared before the page: locals are destroyed in reverse order, so the page goes first,
        // which Host allows for.
        Host host;
        host.mapFile = MapFile();
        sel::CPage2 page;
        host.AddPage(&page);
        host.Create();
        benchmark::DoNotOptimize(sel::ListBoxItem(&page, sel::CRamPageBase::IDC_SYMBOLS)->count());
    }
    state.counters["symbols"] = kSymbols;
}
// The fixed count replaces the library's own choice of iterations, so all four benchmarks here run
// the same number of rounds.
BENCHMARK(BM_RamPageOpensOnALargeMap)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainListOfTheSameSymbols(benchmark::State& state) {
    App();
    std::vector<QString> names;
    for (int i = 0; i < kSymbols; ++i) names.push_back(QString::fromStdString(SymbolName(i)).leftJustified(24));
    for (auto _ : state) {
        QListWidget list;
        // Switched on before the first item, so that each insertion has to find its sorted place.
        list.setSortingEnabled(true);
        for (int i = 0; i < kSymbols; ++i) {
            auto* item = new QListWidgetItem(names[size_t(i)]);
            item->setData(Qt::UserRole, 0x10000 + i * 2);
            list.addItem(item);
        }
        benchmark::DoNotOptimize(list.count());
    }
}
BENCHMARK(BM_PlainListOfTheSameSymbols)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirmwarePageAddAll(benchmark::State& state) {
    App();
    sel::SetCurrentLibrary(&Library());
    Host host;
    sel::CPage1 page;
    host.AddPage(&page);
    host.Create();
    auto* to = qobject_cast<QLineEdit*>(win::GetDlgItem(&page, sel::CCatalogPage::IDC_TO));
    to->setText("999");
    int added = 0;
    for (auto _ : state) {
        // Emptied first, so that adding starts from the same state in each round; the measured
        // time includes the removal.
        page.OnButtonRemoveAll();
        page.OnButtonAddAll();
        added = sel::ListBoxItem(&page, sel::CCatalogPage::IDC_CHOSEN)->count();
    }
    state.counters["entries"] = added;
}
BENCHMARK(BM_FirmwarePageAddAll)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainListOfTheSameEntries(benchmark::State& state) {
    App();
    std::vector<int> rows = sel::PageRows(wrex::Catalog(), '0', true);
    // Planned outside the loop, so the time covers the list widget alone and not the choice of
    // rows or the making of texts.
    const std::vector<sel::AddStep> steps = sel::PlanAdd(wrex::Catalog(), rows, 0, 999);
    QStringList texts;
    for (const auto& s : steps) texts << QString::fromStdString(s.text);
    for (auto _ : state) {
        QListWidget list;
        list.addItems(texts);
        benchmark::DoNotOptimize(list.count());
    }
    // Reported under the same name as the page's count, so that the two runs can be checked for
    // equal size.
    state.counters["entries"] = double(texts.size());
}
BENCHMARK(BM_PlainListOfTheSameEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
