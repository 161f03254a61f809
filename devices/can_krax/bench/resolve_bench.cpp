// Resolution through the exported Device_DataPointInfo of the plug-in, as the
// server calls it: every address kind, the catalogue at both ends, a symbol
// of a 100,000-symbol map (load and later lookups), the whole enumeration.
#include "bench_plugin.h"

#include <tellmar/device_api.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

using kraxbench::kSymbols;
using kraxbench::Library;
using kraxbench::MapPath;

PFN_Device_DataPointInfo Info() {
    return reinterpret_cast<PFN_Device_DataPointInfo>(::dlsym(Library(), "Device_DataPointInfo"));
}

// The export is looked up once, on the first call, and the pointer is kept in a static, so later
// measurements hold the call itself without the symbol search. Only the success flag is handed
// back; the mode, address, type, limits and unit filled in by the call are dropped.
bool Resolve(const std::string& address, const std::string& para = "") {
    static const PFN_Device_DataPointInfo info = Info();
    char driver[256] = "CAN_VQB3";
    char field[256];
    // Cuts an address longer than 255 characters and still terminates it, so field never
    // overflows.
    std::snprintf(field, sizeof field, "%s", address.c_str());
    BYTE mode, lim[5][4] = {};
    DWORD adr, type = DATATYPE_LONG, target, count = 1;
    WORD access;
    PFN_CONVERTREAD rd = nullptr;
    PFN_CONVERTWRITE wr = nullptr;
    char unit[4];
    return info(driver, "CAN_KRAX", "M3", para.c_str(), field, &mode, &adr, &type, &target, &access, &rd, &wr, lim[0],
                lim[1], lim[2], lim[3], unit, sizeof unit, lim[4], &count, TRUE);
}

// An error reported before the loop leaves it no iterations, so without the library nothing is
// resolved.
void BM_Address(benchmark::State& state, const char* address) {
    if (!Library()) state.SkipWithError("CAN_KRAX.so not found");
    for (auto _ : state)
        if (!Resolve(address)) state.SkipWithError("not resolved");
}
// The name between the bars is padded with blanks to 19 characters: "Sollwert (W)" has 12 and
// takes 7 more, "ELUW_nEventKeyLast" has 18 and takes one.
BENCHMARK_CAPTURE(BM_Address, catalogue_first_row, "0|Sollwert (W)       |00")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Address, catalogue_last_row, "6|ELUW_nEventKeyLast |00")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Address, kind0_calibration, "0|Eich.MaxDig. PT1000|15")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Address, special_telegram, "0|==Tel|Doppelw.p.|3|4|0|RW")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Address, kind1_absolute, "1|Adr=00001000|Wort")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Address, kind2_direct_link, "2|CheckKey")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Address, kind3_download, "3|")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Address, kind5_can_id, "5|ID=1F0|11|Gleitkomma|2|Read/Write")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Address, kind8_self_defined, "8|Zaehler|Text|1|16|0|3")->Unit(benchmark::kMicrosecond);

void BM_SymbolMapLoad(benchmark::State& state) {
    int copy = 0;
    for (auto _ : state) {
        copy ^= 1; // another file: the cache reads it
        // The map lists this symbol as _g_symbol_077777, the address names it without the leading
        // underscore.
        if (!Resolve("1|g_symbol_077777|Doppelwort", MapPath(copy))) state.SkipWithError("not resolved");
    }
}
BENCHMARK(BM_SymbolMapLoad)->Unit(benchmark::kMillisecond);

void BM_SymbolLaterResolution(benchmark::State& state) {
    std::string path = MapPath(0);
    // Has the map read before the timing starts, so the loop measures lookups in a map already
    // loaded.
    Resolve("1|g_symbol_000000|Doppelwort", path);
    int i = 0;
    char address[64];
    for (auto _ : state) {
        std::snprintf(address, sizeof address, "1|g_symbol_%06d|Doppelwort|4", i);
        // 7919 shares no factor with 100,000, so the walk meets every symbol once before it
        // repeats, in scattered order: 0, 7919, ... 95028, then 102947 - 100000 = 2947.
        i = (i + 7919) % kSymbols;
        if (!Resolve(address, path)) state.SkipWithError("not resolved");
    }
}
BENCHMARK(BM_SymbolLaterResolution)->Unit(benchmark::kMicrosecond);

void BM_WholeEnumeration(benchmark::State& state) {
    auto infoEx = reinterpret_cast<PFN_Device_DataPointInfoEx>(::dlsym(Library(), "Device_DataPointInfoEx"));
    for (auto _ : state) {
        S_DATAPOINTINFO rec{};
        rec.Size = sizeof rec;
        // The first record counts as 1 and each successful ENUMNEXT adds one, with the same record
        // passed to every call.
        long n = infoEx("ENUMFIRST", "", &rec) ? 1 : 0;
        while (infoEx("ENUMNEXT", "", &rec)) ++n;
        // The count must match exactly, so a change in the number of enumerated data points needs
        // this number changed too.
        if (n != 13745) state.SkipWithError("enumeration incomplete");
    }
}
BENCHMARK(BM_WholeEnumeration)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
