// The pool of control ids the validating edits take their up-down controls' ids from.
#include "classlib/ui/idpool.h"

#include <gtest/gtest.h>

#include <vector>

// Checks that CTCustomIdGenerator handles share one pool which maps a window's address to an id,
// counting up from 40960. The pool lasts as long as some handle exists, so each test starts afresh
// once the handles before it are gone. The addresses serve only as keys, which is why plain ints
// can stand for windows.
TEST(IdPool, AttachReleaseAndReset) {
    int a = 0, b = 0, c = 0;
    {
        CTCustomIdGenerator g1;
        UINT ida = g1.AttachID(&a);
        EXPECT_EQ(ida, 40960u);
        {
            CTCustomIdGenerator g2; // a second handle on the same pool
            EXPECT_EQ(g2.AttachID(&b), 40961u);
            EXPECT_EQ(g2.GetID(&a), 40960u);
        }
        EXPECT_EQ(g1.GetID(&b), 40961u) << "the pool lives while a handle does";
        EXPECT_TRUE(g1.ReleaseID(&a));
        EXPECT_FALSE(g1.ReleaseID(&a));
        EXPECT_EQ(g1.GetID(&a), 0u);
        // The freed 40960 is not taken at once; numbering goes on after 40961.
        EXPECT_EQ(g1.AttachID(&c), 40962u);
    }
    CTCustomIdGenerator g;
    EXPECT_EQ(g.GetID(&b), 0u);
    EXPECT_EQ(g.AttachID(&a), 40960u);
}

TEST(IdPool, FullPoolGivesUnrecordedIds) {
    CTCustomIdGenerator g;
    // This makes 16385 windows: the loop attaches 16384 and leaves the last one to meet a full
    // pool.
    std::vector<int> windows(57343 - 40960 + 2);
    for (size_t i = 0; i + 1 < windows.size(); ++i) ASSERT_NE(g.AttachID(&windows[i]), 0u);
    UINT extra = g.AttachID(&windows.back());
    EXPECT_GE(extra, 40960u);
    EXPECT_LE(extra, 57342u);
    EXPECT_EQ(g.GetID(&windows.back()), 0u);
    // A released id is handed out again.
    ASSERT_TRUE(g.ReleaseID(&windows[5]));
    // Window 5 had 40960 + 5.
    EXPECT_EQ(g.AttachID(&windows.back()), 40965u);
}

TEST(IdPool, StartsAt40960AndGivesReleasedIdsBack) {
    CTCustomIdGenerator pool;
    int a = 0, b = 0;
    const UINT first = pool.AttachID(&a);
    EXPECT_EQ(first, 40960u);
    EXPECT_EQ(pool.AttachID(&b), 40961u);
    EXPECT_TRUE(pool.ReleaseID(&a));
    EXPECT_FALSE(pool.ReleaseID(&a));
    EXPECT_EQ(pool.GetID(&a), 0u);
    int c = 0;
    const UINT again = pool.AttachID(&c);
    EXPECT_TRUE(again == 40960u || again == 40962u);
    pool.ReleaseID(&b);
    pool.ReleaseID(&c);
}
