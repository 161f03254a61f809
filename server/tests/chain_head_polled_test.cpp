// Two points of one address: the driver is asked for the chain's head, and
// the head is the point to be polled: activated before not activated,
// the shorter |poll time|, at equal |poll time| real time before non-real
// time, at equal poll time the larger buffer, else the one that came first.
// An activated member larger than the head is asked for on its own: the
// head's answer does not bring all it reads.
#include <cctype>
#include <ostream>
#include <string>

#include "server_fixture.h"

namespace tlm::test {
namespace {

struct Member {
    LONG pollTime;
    LONG count; // of shorts
    bool activated = true;
};

struct ChainCase {
    const char* what;
    Member first, second;
    int head;                // 0: first, 1: second
    bool otherAsked = false; // the member that is not the head is asked for too
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.what; }

class ChainHead : public ServerFixture, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainHead, TheHeadIsAskedFor) {
    TestDrvControl* ctl = Control();
    ASSERT_NE(ctl, nullptr);
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
    S_SLOT* slot = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
    ASSERT_NE(slot, nullptr);
    const ChainCase& c = GetParam();
    uint32_t handles[2] = {};
    int i = 0;
    for (const Member& m : {c.first, c.second}) {
        handles[i] = Register("0|10|8|1", ACCESS_RD, "M1", 0, m.count);
        ASSERT_NE(handles[i], 0u);
        ASSERT_EQ(Core().Server_SetPollTime(kClient, handles[i], m.pollTime), 1);
        ++i;
    }
    for (int k = 0; k < 2; ++k) {
        if ((k == 0 ? c.first : c.second).activated) {
            ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, handles[k], 1), 1);
        }
    }
    ctl->ClearCalls();
    Cycle(slot, 8); // the restart telegram, then the reads

    S_DATAPOINT* head = Core().Server_IsValidDataPoint(handles[c.head]);
    S_DATAPOINT* other = Core().Server_IsValidDataPoint(handles[1 - c.head]);
    EXPECT_EQ(CServerCore::ChainHead(other), head);
    size_t headAsked = 0, otherAsked = 0;
    for (const TestDrvCall& t : ctl->Calls(CALL_TRANSMIT))
        for (const TestDrvEntry& e : t.entries) {
            if (e.onlineType == LONG(DATATYPE_ERRORTELEGRAMM)) continue;
            ASSERT_TRUE(e.record == head || e.record == other);
            ++(e.record == head ? headAsked : otherAsked);
            EXPECT_EQ(e.size, e.record->SizeDataBuffer);
        }
    EXPECT_GT(headAsked, 0u);
    EXPECT_EQ(otherAsked > 0, c.otherAsked);
}

INSTANTIATE_TEST_SUITE_P(Members, ChainHead,
                         ::testing::Values(ChainCase{"shorter poll time", {1000, 1}, {500, 1}, 1},
                                           ChainCase{"shorter poll time first", {500, 1}, {1000, 4}, 0, true},
                                           ChainCase{
                                               "shorter non-real-time before longer real-time", {300, 1}, {-200, 1}, 1},
                                           ChainCase{"real time before non-real time", {-500, 4}, {500, 1}, 1, true},
                                           ChainCase{"larger buffer", {500, 1}, {500, 4}, 1},
                                           ChainCase{"larger non-real-time buffer", {-500, 1}, {-500, 4}, 1},
                                           ChainCase{"equal: first come", {500, 2}, {500, 2}, 0},
                                           ChainCase{"activated before not activated", {200, 4, false}, {1000, 1}, 1}),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
} // namespace tlm::test
