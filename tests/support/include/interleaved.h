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
    // Counters of the tail: "<side>_p999_us", "<side>_max_us", "p999_ratio" and "max_ratio".
    void ReportTail(benchmark::State& state, const std::string& measured, const std::string& reference) const {
        if (measured_.empty()) return;
        const double mp = Quantile(measured_, 0.999), rp = Quantile(reference_, 0.999);
        const double mm = *std::max_element(measured_.begin(), measured_.end());
        const double rm = *std::max_element(reference_.begin(), reference_.end());
        state.counters[measured + "_p999_us"] = mp;
        state.counters[reference + "_p999_us"] = rp;
        state.counters[measured + "_max_us"] = mm;
        state.counters[reference + "_max_us"] = rm;
        state.counters["p999_ratio"] = rp > 0 ? mp / rp : 0;
        state.counters["max_ratio"] = rm > 0 ? mm / rm : 0;
    }
    size_t Count() const { return measured_.size(); }

private:
    template <typename Fn>
    static double Time(Fn& fn) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    static double Median(std::vector<double> v) { return Quantile(std::move(v), 0.5); }
    // The value below which the share q of the samples lies (nearest rank).
    static double Quantile(std::vector<double> v, double q) {
        const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * double(v.size())));
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
        return v[k];
    }
    std::mt19937 rng_{20240611};
    std::bernoulli_distribution coin_;
    std::vector<double> measured_, reference_;
};

} // namespace tdx_bench
