// The graphical-program page (CPage3) of the multi-select sheet: "add all" of
// every Scrivora row over indices 0..255, each row within its own range.
// Compare with a plain QListWidget taking the same entries at once, without
// the duplicate check and the event pump.
#include "krax_sheet/ui/sheet.h"
#include "selection/ui/pageutil.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>

#include <benchmark/benchmark.h>

namespace {

using Page3 = sel::CCatalogPage;

QApplication* App() {
    static int argc = 1;
    static char name[] = "can_krax_sheet_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// The multi-select sheet shown on its graphical-program page, range 0..255.
struct Sheet {
    krax::sheet::CCanKMProperty sheet{1};
    Sheet() {
        sheet.Prepare();
        sheet.Create();
        sheet.show();
        sheet.SetActivePage(&sheet.m_page3);
        for (auto [id, text] : {std::pair{int(Page3::IDC_TO), "255"}, std::pair{int(Page3::IDC_FROM), "0"}})
            if (auto* edit = qobject_cast<QLineEdit*>(win::GetDlgItem(&sheet.m_page3, id))) edit->setText(text);
        QApplication::processEvents();
    }
    QListWidget* Chosen() { return sel::ListBoxItem(&sheet.m_page3, Page3::IDC_G_CHOSEN); }
};

void BM_GraphicalPageAddAll(benchmark::State& state) {
    App();
    Sheet s;
    int added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.sheet.m_page3.OnButtonRemoveAll();
        state.ResumeTiming();
        s.sheet.m_page3.OnButtonAddAll();
        added = s.Chosen()->count();
    }
    state.counters["entries"] = added;
}
BENCHMARK(BM_GraphicalPageAddAll)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainListOfTheSameEntries(benchmark::State& state) {
    App();
    QStringList texts;
    {
        Sheet s;
        s.sheet.m_page3.OnButtonAddAll();
        for (int i = 0; i < s.Chosen()->count(); ++i) texts << s.Chosen()->item(i)->text();
    }
    for (auto _ : state) {
        QListWidget list;
        list.addItems(texts);
        benchmark::DoNotOptimize(list.count());
    }
    state.counters["entries"] = double(texts.size());
}
BENCHMARK(BM_PlainListOfTheSameEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
