// Kind 1 resolution against a linker map of 100,000 symbols: the first
// resolution loads the map, later ones find the symbol in the cached table.
#include "mapfile.h"
#include "resolve.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "removed_at_exit.h"

namespace {

constexpr int kSymbols = 100000;

std::string MapPath() {
    // The static's initialiser runs once, so the first call writes the file and later calls just
    // return its path.
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / ("wrex-bench-" + std::to_string(::getpid()) + ".m51");
        static const tdx_bench::RemovedAtExit removed{p};
        std::ofstream out(p, std::ios::binary);
        out << "BL51 BANKED LINKER/LOCATER\r\n\r\nSYMBOL TABLE OF MODULE:  BENCH (MAIN)\r\n\r\n";
        char line[96];
        for (int i = 0; i < kSymbols; ++i) {
            // Addresses have four hex digits and start again at 0000 with symbol 65536, while the
            // names stay distinct.
            std::snprintf(line, sizeof line, "X:%04XH         PUBLIC        g_symbol_%06d\r\n", i & 0xFFFF, i);
            out << line;
        }
        return p.string();
    }();
    return path;
}

// The name is padded with blanks to 24 characters: "g_symbol_077777" has 15 and gets 9 more.
std::string Address(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "g_symbol_%06d", i);
    std::string n = name;
    n.resize(24, ' ');
    return "1|" + n + "|Doppelwort|4";
}

void BM_LoadMap(benchmark::State& state) {
    // Calling this before the loop keeps the writing of the map out of the measured time.
    std::string path = MapPath();
    for (auto _ : state) {
        auto table = wrex::ReadMapFile(path);
        benchmark::DoNotOptimize(table);
        if (!table || table->Count() != size_t(kSymbols)) state.SkipWithError("map not read");
    }
}
BENCHMARK(BM_LoadMap)->Unit(benchmark::kMillisecond);

void BM_FirstResolution(benchmark::State& state) {
    std::string path = MapPath();
    for (auto _ : state) {
        // The cache is emptied before each round so that the map is loaded again; the pause keeps
        // the clearing itself out of the result.
        state.PauseTiming();
        wrex::ResolverMapCache().Clear();
        state.ResumeTiming();
        std::string address = Address(77777);
        wrex::DataPointInfo info;
        info.Count = 1;
        if (!wrex::ResolveAddress(address, path, true, info)) state.SkipWithError("not resolved");
    }
}
BENCHMARK(BM_FirstResolution)->Unit(benchmark::kMillisecond);

void BM_LaterResolution(benchmark::State& state) {
    std::string path = MapPath();
    std::string warm = Address(0);
    wrex::DataPointInfo w;
    // Loads the map into the cache before timing starts, so the loop measures lookups alone.
    wrex::ResolveAddress(warm, path, true, w);
    int i = 0;
    for (auto _ : state) {
        std::string address = Address(i);
        // 7919 shares no factor with 100000, so the index jumps through the table (0, 7919, ...,
        // 95028, 2947) and meets every symbol once before repeating.
        i = (i + 7919) % kSymbols;
        wrex::DataPointInfo info;
        info.Count = 1;
        if (!wrex::ResolveAddress(address, path, true, info)) state.SkipWithError("not resolved");
        benchmark::DoNotOptimize(info.Adress);
    }
}
BENCHMARK(BM_LaterResolution)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove(MapPath());
    benchmark::Shutdown();
    return 0;
}
