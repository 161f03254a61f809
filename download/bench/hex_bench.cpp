// Reading a HEX file of 1 MiB of data and the CRC check over ten 64 KB
// blocks, against a bare read of the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <driverx/files/hex_record.h>

#include "download/hexfile.h"
#include "removed_at_exit.h"

namespace {

// Builds the file on the first call and returns the same path afterwards; the process id in the
// name keeps parallel runs apart.
const std::string& HexFile() {
    static const std::string path = [] {
        std::string p = "/tmp/dlbench-" + std::to_string(getpid()) + ".hex";
        static const tdx_bench::RemovedAtExit removed{p};
        std::ofstream out(p, std::ios::binary);
        // The fixed seed gives the same data in each run, so timings can be compared.
        std::mt19937 rng(7);
        static const char* digits = "0123456789ABCDEF";
        auto line = [&](uint8_t type, uint16_t offset, const uint8_t* data, unsigned n) {
            std::string l = ":";
            unsigned sum = 0;
            auto put = [&](uint8_t b) {
                l += digits[b >> 4];
                l += digits[b & 15];
                sum += b;
            };
            put(uint8_t(n));
            put(uint8_t(offset >> 8));
            put(uint8_t(offset));
            put(type);
            for (unsigned i = 0; i < n; ++i) put(data[i]);
            // The checksum makes all bytes of the record add up to 0 modulo 256: the end record
            // sums to 1 and gets FF, giving ":00000001FF".
            put(uint8_t(-sum));
            out << l << "\r\n";
        };
        uint8_t buf[32];
        for (unsigned block = 1; block <= 16; ++block) {
            // Blocks 1 to 16 put the data at 0x10000 to 0x10FFFF, which is 1 MiB in lines of 32
            // bytes.
            const uint8_t ela[2] = {0, uint8_t(block)};
            line(4, 0, ela, 2);
            for (unsigned off = 0; off < 0x10000; off += 32) {
                for (uint8_t& b : buf) b = uint8_t(rng());
                line(0, uint16_t(off), buf, 32);
            }
        }
        line(1, 0, nullptr, 0);
        // The stream closes as the lambda returns, so the file is complete before a benchmark
        // opens it.
        return p;
    }();
    return path;
}

void BareRead(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(HexFile(), std::ios::binary);
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) n += line.size();
        // Using the count keeps the compiler from dropping the loop.
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BareRead)->Unit(benchmark::kMillisecond);

void HexReadAndCrc(benchmark::State& state) {
    // One image serves all iterations, so its allocation is not timed.
    drvx::files::HexImage image(dl::kImageBlocks);
    for (auto _ : state) {
        dl::HexFile_Read(HexFile(), image);
        benchmark::DoNotOptimize(dl::UserwareCrcSum(image, 0x10000, 0xA0000));
    }
}
BENCHMARK(HexReadAndCrc)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::remove(HexFile().c_str());
    return 0;
}
