// The report list's header click on 10,000 rows of 8 columns (sort and rows
// written back into the control) against a bare stable sort of the same keys,
// and the definition search over 50 MB of sources against a bare read.
#include "devcommon/ctfile.h"
#include "krax_direct/search.h"
#include "krax_direct/sortlist.h"
#include "krax_direct/ui/sortlistctrl.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <unistd.h>

namespace {

using namespace krax::direct;
namespace fs = std::filesystem;

// QApplication keeps referring to argc and argv for its whole life, hence the statics. The object
// is made on the first call, shared by the benchmarks that need it and never deleted.
QApplication* App() {
    static int argc = 1;
    static char name[] = "can_krax_direct_bench";
    static char* argv[] = {name, nullptr};
    // Both variables must be set before the constructor runs, because Qt picks its platform and
    // locale there. The last argument 0 keeps a value already present in the environment, so a
    // caller can choose another platform or locale.
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("LC_ALL", "de_DE.UTF-8", 0);
        return new QApplication(argc, argv);
    }();
    return app;
}

constexpr int kRows = 10000;

// Makes one row of eight cells: text, number, number up to 255, date, two words, a file name and a
// number. Days stop at 28 so that the date exists in every month.
QStringList RandomRow(std::mt19937& rng) {
    std::uniform_int_distribution<int> n(0, 99999), day(1, 28), month(1, 12), year(0, 99);
    auto word = [&] {
        QString w;
        // Adding 32 turns an ASCII capital into its small letter: a draw of 27 gives 'A' + 1 =
        // 'B', and an odd second draw makes it 'b'.
        for (int i = 0; i < 12; ++i) w += QChar('A' + n(rng) % 26 + (n(rng) % 2 ? 32 : 0));
        return w;
    };
    char date[16];
    std::snprintf(date, sizeof date, "%02d.%02d.%02d", day(rng), month(rng), year(rng));
    return {"#define " + word(),     QString::number(n(rng)), QString::number(n(rng) % 256), date, word(), word(),
            word().toLower() + ".c", QString::number(n(rng))};
}

// Column 0 text, 1 number, 3 date.
void BM_HeaderClick(benchmark::State& state) {
    App();
    const int column = int(state.range(0));
    CSortListCtrl list;
    list.resize(800, 600);
    for (int c = 0; c < 8; ++c) list.AddColumn(QString::number(c), CSortListCtrl::Left, 100);
    // The fixed seed gives the same rows on each run, and BM_BareStableSort uses it too, so both
    // sort the same keys.
    std::mt19937 rng(7);
    std::vector<QStringList> rows;
    for (int r = 0; r < kRows; ++r) rows.push_back(RandomRow(rng));
    for (auto _ : state) {
        // Refilling stays outside the timing. Without it, each click after the first would meet
        // rows that are already sorted instead of the generated order.
        state.PauseTiming();
        list.DeleteAllRows();
        for (const QStringList& r : rows) list.AddRow(r, -1);
        state.ResumeTiming();
        list.OnColumnClick(column);
    }
}
BENCHMARK(BM_HeaderClick)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_BareStableSort(benchmark::State& state) {
    // Comes before any date is parsed, so that the locale set up in App is in place.
    App();
    const int column = int(state.range(0));
    std::mt19937 rng(7);
    std::vector<std::string> keys;
    for (int r = 0; r < kRows; ++r) keys.push_back(RandomRow(rng)[column].toStdString());
    // The first key decides the kind for the whole column, which works because RandomRow fills a
    // column with one sort of value.
    const ColumnKind kind = KindOfColumn(keys.front(), ParseLocaleDate);
    for (auto _ : state) {
        // The keys are built anew inside the loop, so the cost of parsing numbers and dates is
        // part of the result.
        std::vector<SortKey> k;
        k.reserve(keys.size());
        for (const std::string& t : keys) k.push_back(MakeSortKey(t, kind, ParseLocaleDate));
        // Row numbers are sorted instead of the keys, and equal keys keep their row order: the
        // numbers 5, 3, 5 give the order 1, 0, 2.
        std::vector<int> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return CompareKeys(k[size_t(a)], k[size_t(b)], kind) < 0; });
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_BareStableSort)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// 50 files of 1 MB: C text with a definition every `every` lines (20 or 500).
const std::vector<std::string>& SourceFiles(int every) {
    static std::map<int, std::vector<std::string>> sets;
    // An unknown spacing gets an empty list here, which marks the set as not yet written.
    // References into a std::map survive later insertions, so the returned list stays valid when
    // the other set is added.
    auto& files = sets[every];
    if (files.empty())
        files = [every] {
            // The process id keeps parallel runs apart, and the subfolder keeps the sets of
            // different spacing apart.
            const fs::path dir =
                fs::temp_directory_path() / ("kraxbench-" + std::to_string(::getpid())) / std::to_string(every);
            fs::create_directories(dir);
            std::vector<std::string> out;
            std::string text;
            for (int line = 0; text.size() < (1u << 20); ++line) {
                if (line % every == 0)
                    text += "#define TEL_VALUE_" + std::to_string(line) + " " + std::to_string(line) + "\r\n";
                else text += "    x = y + " + std::to_string(line) + "; /* computing something useful here */\r\n";
            }
            for (int i = 0; i < 50; ++i) {
                const fs::path p = dir / ("src" + std::to_string(i) + ".c");
                // The temporary stream closes at the end of this statement, so the file is
                // complete before its path is used. Binary mode keeps the line ends as written.
                std::ofstream(p, std::ios::binary) << text;
                out.push_back(p.string());
            }
            // The static registers the removal once, although this code runs for each set. The
            // handler takes no captures, as atexit needs a plain function, and so builds the
            // folder name again; the error code keeps a failed removal from throwing at exit.
            static const bool cleanUp = [] {
                std::atexit([] {
                    std::error_code ec;
                    fs::remove_all(fs::temp_directory_path() / ("kraxbench-" + std::to_string(::getpid())), ec);
                });
                return true;
            }();
            (void)cleanUp;
            return out;
        }();
    return files;
}

void BM_DefinitionSearch(benchmark::State& state) {
    // The files are written on the first request, before the timed loop begins.
    const auto& files = SourceFiles(int(state.range(0)));
    size_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    for (auto _ : state) {
        const auto hits = SearchDefinitions(files, "tel", nullptr);
        benchmark::DoNotOptimize(hits.data());
    }
    // One pass reads the whole set, so the throughput is iterations times the size of all files.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
// Both sets have nearly the same size but differ in the density of definitions, so comparing them
// shows what the hits cost.
BENCHMARK(BM_DefinitionSearch)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

// The search handing its hits on as they are met, without a vector of copies.
void BM_DefinitionSearchStreamed(benchmark::State& state) {
    const auto& files = SourceFiles(int(state.range(0)));
    size_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    for (auto _ : state) {
        size_t found = 0;
        SearchDefinitions(files, "tel", nullptr, [&](std::string_view line, const std::string&, unsigned number) {
            // Adds up line lengths and numbers so that each hit is used without storing it.
            found += line.size() + number;
        });
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_DefinitionSearchStreamed)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_BareRead(benchmark::State& state) {
    const auto& files = SourceFiles(20);
    size_t bytes = 0;
    // Shared by all files and passes, so memory is allocated only when a file is larger than those
    // before.
    std::vector<char> buffer;
    for (auto _ : state) {
        // Starts again with each pass, so that after the loop it holds the size of one pass, which
        // is then multiplied by the iterations.
        bytes = 0;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            buffer.resize(fs::file_size(f));
            in.read(buffer.data(), std::streamsize(buffer.size()));
            bytes += buffer.size();
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond);

// The search's own read: each file whole through CTFile.
void BM_FileReadAll(benchmark::State& state) {
    const auto& files = SourceFiles(20);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& f : files) {
            // Each file gets a new object, unlike the buffer reused in BM_BareRead, so the cost of
            // its own buffer is included.
            CTFile file;
            file.Open(f, CTFile::modeRead);
            file.ReadAll();
            bytes += file.FileBuffer().size();
            benchmark::DoNotOptimize(file.FileBuffer().data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_FileReadAll)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
