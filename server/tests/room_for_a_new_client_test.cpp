// The program with every connection place taken by peers that never logged
// in: a client library's login still gets in, in the place of the peer that
// has been quiet for the longest, and every other peer stays.
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "program_fixture.h"

namespace tlm::test {
namespace {

using tellmar::testing::RawClient;

constexpr size_t kPlaces = 256;

// Long enough for the server's millisecond clock to move on.
void LetAMillisecondPass() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(ProgramFixture, ALoginWhenEveryPlaceIsTakenTakesThePlaceOfTheLongestQuietPeer) {
    StartServer();
    const std::optional<int32_t> alive(tellmar::kAliveAnswer);
    // The first peer made is not the longest quiet: it asks the direct link later.
    RawClient first(Socket()), quiet(Socket());
    ASSERT_EQ(first.Request(tellmar::REQUEST_ALIVE, 0, 0), alive);
    ASSERT_EQ(quiet.Request(tellmar::REQUEST_ALIVE, 0, 0), alive);
    LetAMillisecondPass();
    ASSERT_EQ(first.Request(tellmar::DIRECTLINK_BUSY, 0, 0), std::optional<int32_t>(0));
    std::vector<std::unique_ptr<RawClient>> rest;
    for (size_t i = 2; i < kPlaces; ++i) {
        rest.push_back(std::make_unique<RawClient>(Socket()));
        ASSERT_TRUE(rest.back()->Connected()) << i;
    }
    ASSERT_EQ(rest.back()->Request(tellmar::REQUEST_ALIVE, 0, 0), alive) << "every place taken";

    ASSERT_EQ(Tellmar_Init(), 1) << server_->Err();
    EXPECT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", ""), 1) << Tellmar_GetLastError();
    EXPECT_EQ(quiet.Request(tellmar::REQUEST_ALIVE, 0, 0), std::nullopt) << "the longest quiet peer made room";
    EXPECT_EQ(first.Request(tellmar::REQUEST_ALIVE, 0, 0), alive);
    EXPECT_EQ(rest.front()->Request(tellmar::REQUEST_ALIVE, 0, 0), alive);
    EXPECT_EQ(rest.back()->Request(tellmar::REQUEST_ALIVE, 0, 0), alive);
}

} // namespace
} // namespace tlm::test
