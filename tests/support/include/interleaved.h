// Two operations timed in random turns inside one benchmark run, so that both
// meet the same load of the machine; their ratio is that of the medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace tdx_bench {

class Interleaved {
public:
    // Runs `measured` and `reference` once each, in a random order.
    template <typename Measured, typename Reference>
    void Once(Measured&& measured, Reference&& reference) {
        if (coin_(rng_)) {
            measured_.push_back(Time(measured));
            reference_.push_back(Time(reference));
        } else {
            reference_.push_back(Time(reference));
            measured_.push_back(Time(measured));
        }
    }
    // Counters "<measured>_median_us", "<reference>_median_us" and "median_ratio".
    void Report(benchmark::State& state, const std::string& measured, const std::string& reference) const {
        if (measured_.empty()) return;
        const double m = Median(measured_), r = Median(reference_);
        state.counters[measured + "_median_us"] = m;
        state.counters[reference + "_median_us"] = r;
        state.counters["median_ratio"] = r > 0 ? m / r : 0;
    }

private:
    template <typename Fn>
    static double Time(Fn& fn) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    static double Median(std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    }
    std::mt19937 rng_{20240611};
    std::bernoulli_distribution coin_;
    std::vector<double> measured_, reference_;
};

} // namespace tdx_bench
