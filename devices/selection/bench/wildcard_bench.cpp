// The multi-select wildcard search over 100,000 list entries (the RAM page's
// list on a large map), beside a plain case-insensitive substring scan over
// the same texts.
#include "selection/blocks.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Built on the first call, which both benchmarks make before their loops, so the cost stays out of
// the measured time.
const std::vector<std::string>& Entries() {
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> v;
        v.reserve(100000);
        char name[64];
        for (int i = 0; i < 100000; ++i) {
            std::snprintf(name, sizeof name, "g_symbol_%06d_modul%s", i, (i % 97) ? "" : "_maxi");
            std::string e = name;
            // Brings each entry to 24 characters, filled with blanks or cut; index 1 has 21
            // characters and gets three blanks.
            e.resize(24, ' ');
            v.push_back(e);
        }
        return v;
    }();
    return entries;
}

void BM_WildcardMultiSelect(benchmark::State& state) {
    const auto& entries = Entries();
    for (auto _ : state) {
        // Compiled once per pass, so its cost spreads over all entries. By the rules in blocks.h
        // the pattern becomes "(.*)MODUL_MAX.(.*)", which wants one more character behind MAX.
        sel::WildcardMatcher m("*MODUL_MAX?*");
        int selected = 0;
        for (const auto& e : entries) selected += m.Matches(e);
        benchmark::DoNotOptimize(selected);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(entries.size()));
}
BENCHMARK(BM_WildcardMultiSelect)->Unit(benchmark::kMillisecond);

void BM_SubstringScan(benchmark::State& state) {
    const auto& entries = Entries();
    for (auto _ : state) {
        const std::string needle = "MODUL_MAX";
        int selected = 0;
        // The needle is in upper case already, so only the entry is converted, into a new string
        // each time.
        for (const auto& e : entries) selected += sel::UpperCp1252(e).find(needle) != std::string::npos;
        benchmark::DoNotOptimize(selected);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(entries.size()));
}
BENCHMARK(BM_SubstringScan)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
