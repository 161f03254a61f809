#pragma once
// Deterministic random input for the tests of the parsers: a fixed seed and a
// bounded number of runs, so that each test takes seconds under the
// sanitizers. By hand: TANDRIX_FUZZ_RUNS=<runs> runs longer, TANDRIX_FUZZ_SEED
// another seed (e.g. TANDRIX_FUZZ_RUNS=5000000 TANDRIX_FUZZ_SEED=7 ctest -R hex).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tellmar::testing {

// `normal`, or TANDRIX_FUZZ_RUNS when it holds a positive number.
inline size_t FuzzRuns(size_t normal) {
    if (const char* env = std::getenv("TANDRIX_FUZZ_RUNS"); env && *env) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(env, &end, 10);
        if (*end == '\0' && v > 0) return size_t(v);
    }
    return normal;
}

// The test's own seed, or TANDRIX_FUZZ_SEED.
inline uint32_t FuzzSeed(uint32_t normal) {
    if (const char* env = std::getenv("TANDRIX_FUZZ_SEED"); env && *env)
        return uint32_t(std::strtoul(env, nullptr, 10));
    return normal;
}

class Mutator {
public:
    // `tokens`: pieces the format is made of (separators, keywords, numbers
    // at their limits), inserted now and then so that mutations reach past
    // the first check of a parser.
    explicit Mutator(uint32_t seed, std::vector<std::string> tokens = {})
        : rng_(FuzzSeed(seed)), tokens_(std::move(tokens)) {}

    uint32_t Below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
    uint8_t Byte() {
        // Bytes at the edges of their classes come more often than others.
        static constexpr uint8_t kEdges[] = {0, 1, 0x7F, 0x80, 0xFF, '\r', '\n', ' ', '0', '9', 'A', 'F', ':', ','};
        return OneIn(3) ? kEdges[Below(sizeof kEdges)] : uint8_t(rng_());
    }

    // A copy of `seed` with one to `maxEdits` edits.
    std::string Mutate(std::string s, int maxEdits = 4) {
        const int edits = 1 + int(Below(uint32_t(maxEdits)));
        for (int e = 0; e < edits; ++e) {
            const size_t at = Below(uint32_t(s.size() + 1));
            switch (Below(tokens_.empty() ? 7 : 8)) {
            case 0:
                if (!s.empty()) s[Below(uint32_t(s.size()))] = char(Byte());
                break;
            case 1: s.insert(at, 1, char(Byte())); break;
            case 2:
                if (!s.empty()) s.erase(Below(uint32_t(s.size())), 1 + Below(8));
                break;
            case 3: s.resize(at); break;
            case 4: { // a piece of itself again
                if (s.empty()) break;
                const size_t from = Below(uint32_t(s.size())), n = 1 + Below(uint32_t(s.size() - from));
                s.insert(at, s.substr(from, n));
                break;
            }
            case 5: // a long run of one byte
                s.insert(at, 1 + Below(OneIn(8) ? 4096 : 64), char(Byte()));
                break;
            case 6: // a digit run: numbers far past their field
                s.insert(at, std::to_string(rng_()) + std::to_string(rng_()));
                break;
            default: s.insert(at, tokens_[Below(uint32_t(tokens_.size()))]); break;
            }
            if (s.size() > kMaxSize) s.resize(kMaxSize);
        }
        return s;
    }
    std::vector<uint8_t> Mutate(const std::vector<uint8_t>& seed, int maxEdits = 4) {
        const std::string s = Mutate(std::string(seed.begin(), seed.end()), maxEdits);
        return {s.begin(), s.end()};
    }
    // Up to `maxLength` random bytes, or made of `alphabet` when given.
    std::string Random(size_t maxLength, std::string_view alphabet = {}) {
        std::string s(Below(uint32_t(maxLength + 1)), '\0');
        for (char& c : s) c = alphabet.empty() ? char(Byte()) : alphabet[Below(uint32_t(alphabet.size()))];
        return s;
    }
    // One of the seeds, mutated; now and then random bytes instead.
    template <typename Seeds>
    auto Next(const Seeds& seeds) {
        auto s = seeds[Below(uint32_t(std::size(seeds)))];
        return Mutate(s);
    }
    std::mt19937& Rng() { return rng_; }

private:
    static constexpr size_t kMaxSize = 1 << 20;
    std::mt19937 rng_;
    std::vector<std::string> tokens_;
};

} // namespace tellmar::testing
