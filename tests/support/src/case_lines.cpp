/*
 * Prints a time-stamped line to standard output as a test case starts and whenever a test calls
 * CaseStep. A static initializer hooks the listener into googletest, so a program that links this
 * needs no set-up call. Both kinds of line share one clock, started at static initialization.
 */
#include "case_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tellmar::testing {
namespace {

const auto g_start = std::chrono::steady_clock::now();

void Line(const char* tag, const std::string& what) {
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::printf("[ %-9s] +%.1f s %s %s\n", tag, since, clock, what.c_str());
    // Piped output is block-buffered; without the flush, a test that aborts would take its last
    // lines with it.
    std::fflush(stdout);
}

class CaseLines : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        Line("case", std::string(info.test_suite_name()) + "." + info.name());
    }
};

// Appended before main runs the tests; the listeners' list owns it.
const bool g_appended = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseLines);
    return true;
}();

} // namespace

void CaseStep(const std::string& what) { Line("step", what); }

} // namespace tellmar::testing
