// The owning file descriptor: closed once, by its last owner.
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

} // namespace

TEST(UniqueFd, ClosesOnceByItsLastOwner) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int readEnd = ends[0];
    {
        tdx::UniqueFd a(readEnd);
        tdx::UniqueFd b(ends[1]);
        ASSERT_TRUE(a && b);
        tdx::UniqueFd moved(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(moved.Get(), readEnd);
        b = std::move(moved); // b's own descriptor is closed, it takes the read end
        EXPECT_FALSE(IsOpen(ends[1]));
        EXPECT_TRUE(IsOpen(readEnd));
        EXPECT_EQ(b.Get(), readEnd);
    }
    EXPECT_FALSE(IsOpen(readEnd));
}

TEST(UniqueFd, ReleaseKeepsItOpenAndCloseReportsTheResult) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    tdx::UniqueFd r(ends[0]), w(ends[1]);
    const int kept = r.Release();
    EXPECT_FALSE(r);
    EXPECT_EQ(r.Close(), 0); // nothing held
    EXPECT_TRUE(IsOpen(kept));
    EXPECT_EQ(w.Close(), 0);
    EXPECT_FALSE(w);
    EXPECT_FALSE(IsOpen(ends[1]));
    w.Reset(kept);
    EXPECT_EQ(w.Get(), kept);
}
