// The example clients' second try of a call the server answered with 48
// (slot busy): on a time of the test's own, each answer taking the server's
// wait of 2 s.
#include "busy_retry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Outcome {
    uint32_t result = 0;
    int calls = 0;
    std::chrono::milliseconds elapsed{0};
    std::string said;
};

// `answers`: the error of each call in turn (0: the call works); the last one repeats.
Outcome Retried(const std::vector<uint16_t>& answers) {
    Outcome o;
    BusyRetry::Clock::time_point now{};
    uint16_t last = 0;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    BusyRetry retry{"client"};
    retry.lastError = [&] { return last; };
    retry.now = [&] { return now; };
    retry.sleep = [&](std::chrono::milliseconds ms) { now += ms; };
    retry.out = out;
    const auto start = now;
    o.result = retry("Tellmar_RegisterDataPoint(M3)", [&]() -> uint32_t {
        last = answers[std::min<size_t>(size_t(o.calls), answers.size() - 1)];
        ++o.calls;
        now += 2s; // the server's wait for the slot
        return last == 0 ? 7 : 0;
    });
    o.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    std::fclose(out);
    o.said = text ? text : "";
    std::free(text);
    return o;
}

TEST(BusyRetry, ABusySlotIsTriedAgainForAWhileAndSaidSo) {
    const std::string trying =
        "client: Tellmar_RegisterDataPoint(M3): the slot is busy (error 48); trying again for "
        "up to 10 s\n";
    const std::string givingUp =
        "client: Tellmar_RegisterDataPoint(M3): the slot stayed busy (error 48) for 10 s; "
        "giving up\n";
    struct Case {
        const char* name;
        std::vector<uint16_t> answers;
        uint32_t result;
        int calls;
        std::string said;
    } cases[] = {
        {"works at once", {0}, 7, 1, ""},
        {"busy twice, then works", {48, 48, 0}, 7, 3, trying},
        {"another error is not tried again", {19}, 0, 1, ""},
        {"busy, then another error", {48, 19}, 0, 2, trying},
        {"always busy", {48}, 0, 6, trying + givingUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Retried(c.answers);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.calls, c.calls);
        EXPECT_EQ(o.said, c.said);
    }
    // It gives up after the patience, counted with the server's waits, not much later.
    const Outcome busy = Retried({48});
    EXPECT_GE(busy.elapsed, 10s);
    EXPECT_LT(busy.elapsed, 14s);
}

} // namespace
