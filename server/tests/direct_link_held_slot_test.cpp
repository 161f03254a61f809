// The direct link of the program reads its points as a client's read does:
// while another point holds the slot, its query waits off the core loop, so
// other clients are served meanwhile; a value the rule calls old is none.
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace tlm::test {
namespace {

namespace fs = std::filesystem;
using tellmar::testing::RawClient;

class DirectLinkPoints : public ProgramFixture {
protected:
    // The program with an identified link whose variable M3 has a value.
    void StartIdentified(RawClient** out) {
        const std::string project = LinkProject();
        Env("TANDRIX_TIME_SCALE", "4");
        Env("TESTDRV_SILENT_FILE", File("silent").string());
        Env("TESTDRV_HOLD_TRANSMIT_FILE", File("hold").string());
        Env("TESTDRV_LOG", File("driver.log").string());
        StartServer();
        link_ = std::make_unique<RawClient>(Socket());
        ASSERT_EQ(link_->Request(tellmar::DIRECTLINK_COMMAND, 0, 0, "IDENT=" + project), 1) << server_->Err();
        ASSERT_EQ(link_->Request(tellmar::DIRECTLINK_COMMAND, 0, 0, "INFOMODE=OFF"), 1);
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Query() != "?"; }, std::chrono::seconds(60)))
            << "the variable never had a value";
        *out = link_.get();
    }
    std::string Query() {
        std::string answer;
        if (link_->Request(tellmar::DIRECTLINK_QUERY, 0, 0, "M3", &answer) != 1) return "(no reply)";
        return answer;
    }
    size_t Held() {
        std::ifstream log(File("driver.log"));
        const std::string text{std::istreambuf_iterator<char>(log), {}};
        size_t n = 0;
        for (size_t at = text.find("transmit held"); at != std::string::npos; at = text.find("transmit held", at + 1))
            ++n;
        return n;
    }
    // The slot thread holds the slot in a transmit until the file goes; the link's query is sent meanwhile.
    void HoldAndQuery() {
        const size_t before = Held();
        std::ofstream(File("hold")) << "";
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Held() > before; }, std::chrono::seconds(60)));
        auto query = tellmar::EncodeRequest({tellmar::DIRECTLINK_QUERY, 0, 0, "M3"});
        ASSERT_TRUE(query && link_->SendRaw(*query));
    }
    bool Answered() {
        pollfd p{link_->Fd(), POLLIN, 0};
        return poll(&p, 1, 0) != 0;
    }
    // The hold ends: the query is answered.
    void ReleaseAndExpectTheReply() {
        fs::remove(File("hold"));
        const auto reply = link_->Receive();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->result, 1);
    }
    std::unique_ptr<RawClient> link_;
};

TEST_F(DirectLinkPoints, AQueryOnAHeldSlotWaitsOffTheLoop) {
    RawClient* link = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartIdentified(&link));
    ASSERT_NO_FATAL_FAILURE(HoldAndQuery());
    // Another client logs in and is answered while the link's query waits for the slot.
    RawClient other(Socket());
    EXPECT_NE(other.Login(), 0u);
    EXPECT_FALSE(Answered()) << "the link's query was answered first: the core loop waited for the slot with it";
    ReleaseAndExpectTheReply();
}

// A cycle that holds the slot longer than a client's wait for its lock: the
// link's query is not given up (a client's registration beside it fails with
// 48, twice), and it is answered in the turn after that cycle.
TEST_F(DirectLinkPoints, AQueryOutlastsAClientsWaitAndIsAnsweredAfterTheCycleThatHoldsTheSlot) {
    RawClient* link = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartIdentified(&link));
    ASSERT_NO_FATAL_FAILURE(HoldAndQuery());
    ASSERT_EQ(Tellmar_Init(), 1);
    const DATABUFFER4 zero{};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Tellmar_RegisterDataPoint("TestDrv", "CAN_0", "TestDev", "M4", "map.map;proj", "0|10|32|1", 1, zero,
                                            zero, zero, zero, 0, 1),
                  0u);
        EXPECT_EQ(Tellmar_GetLastError(), tellmar::ERR_SLOTLOCK);
    }
    EXPECT_FALSE(Answered()) << "the link gave its query up while the cycle held the slot";
    ReleaseAndExpectTheReply();
}

TEST_F(DirectLinkPoints, AValueFromBeforeNewSlotParametersIsNoValue) {
    RawClient* link = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartIdentified(&link));
    // The module goes silent and another client sets the slot up anew: no
    // answer came since, so the link has no value to give.
    std::ofstream(File("silent")) << "M3\n";
    ASSERT_EQ(Tellmar_Init(), 1);
    ASSERT_EQ(Tellmar_SetDriverParameter("TestDrv", "CAN_0", "other"), 1);
    EXPECT_EQ(Query(), "?");
}

} // namespace
} // namespace tlm::test
