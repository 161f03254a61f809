// Routing codec on one core: bytes per second built and parsed. A 115,200-baud
// line carries 11,520 bytes/s; the codec should manage a hundred times that.
#include <benchmark/benchmark.h>

#include <vector>

#include "driverx/route.h"

namespace {

using namespace drvx::route;

// Measures the routing codec alone, without a line or a simulator. One benchmark builds the same
// eight-byte telegram again and again, the other feeds ready-made frames byte by byte to a
// receiver. Both run for protocols 10, 11, 20 and 21 and report bytes per second.
void BM_RouteEncode(benchmark::State& state) {
    const uint8_t t[8] = {0, 0x3F, 3, 0x05, 0x78, 0x56, 0x34, 0x12};
    const uint8_t protocol = uint8_t(state.range(0));
    uint8_t f[32];
    size_t bytes = 0;
    for (auto _ : state) {
        size_t n = BuildFrame(protocol, false, 3, t, f, 63);
        benchmark::DoNotOptimize(f);
        bytes += n;
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_RouteEncode)->Arg(10)->Arg(11)->Arg(20)->Arg(21);

void BM_RouteDecode(benchmark::State& state) {
    const uint8_t t[8] = {0, 0x3F, 3, 0x05, 0x78, 0x56, 0x34, 0x12};
    const uint8_t protocol = uint8_t(state.range(0));
    // The 256 frames are built before the timed loop, so the figure holds parsing alone.
    std::vector<uint8_t> stream;
    for (int i = 0; i < 256; ++i) {
        uint8_t f[32];
        size_t n = BuildFrame(protocol, false, 3, t, f, 63);
        stream.insert(stream.end(), f, f + n);
    }
    // The receiver lives across iterations, as on a line that never pauses between frames.
    Receiver rx;
    Received out;
    size_t frames = 0;
    for (auto _ : state) {
        for (uint8_t b : stream)
            if (rx.ParseByte(b, 0, protocol, 3, 63, out)) ++frames;
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
}
BENCHMARK(BM_RouteDecode)->Arg(10)->Arg(11)->Arg(20)->Arg(21);

} // namespace

BENCHMARK_MAIN();
