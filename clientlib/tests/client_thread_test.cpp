// Several threads of one process share the library's one connection.
#include "tellmar/tellmar.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tellmar::testing;

// Six threads each register a point, then write a value and read it back 150 times over the shared
// connection. A reply that reaches the wrong thread shows up as a foreign value. Failures are
// counted in an atomic and checked once all threads have been joined.
TEST(ClientThreads, RequestsOfManyThreadsStayWhole) {
    RuntimeFolder rt;
    ServerProcess server(rt);
    ASSERT_EQ(Tellmar_Init(), 1);
    const DATABUFFER4 zero{};
    constexpr int kThreads = 6, kRounds = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const uint32_t h = Tellmar_RegisterDataPoint("CAN_VQB3", "CAN_0", "wrex_QZ1", "N001", "", "F|x", 1, zero,
                                                         zero, zero, zero, 32, 1);
            for (int r = 0; r < kRounds && h; ++r) {
                // Thread 3 writes 3007 in round 7; with fewer than 1000 rounds, no two threads use
                // the same value.
                const int32_t v = t * 1000 + r;
                int32_t back = -1;
                if (Tellmar_WriteDataPoint(h, &v) != 1 || Tellmar_ReadDataPoint(h, &back) != 1 || back != v) ++wrong;
            }
            if (!h) ++wrong;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Tellmar_DeInit(), 1);
}
