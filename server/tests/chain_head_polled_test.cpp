// Two points of one address: the driver is asked for the chain's head only,
// and the head is the point to be polled: activated before not activated,
// the shorter |poll time|, at equal |poll time| real time before non-real
// time, at equal poll time the larger buffer, else the one that came first.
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
    int head; // 0: first, 1: second
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.what; }

class ChainHead : public ServerFixture, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainHead, OnlyTheHeadIsAskedFor) {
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
    size_t asked = 0;
    for (const TestDrvCall& t : ctl->Calls(CALL_TRANSMIT))
        for (const TestDrvEntry& e : t.entries) {
            if (e.onlineType == LONG(DATATYPE_ERRORTELEGRAMM)) continue;
            ++asked;
            EXPECT_EQ(e.record, head) << "the other point was asked for";
            EXPECT_EQ(e.size, head->SizeDataBuffer);
        }
    EXPECT_GT(asked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Members, ChainHead,
                         ::testing::Values(ChainCase{"shorter poll time", {1000, 1}, {500, 1}, 1},
                                           ChainCase{"shorter poll time first", {500, 1}, {1000, 4}, 0},
                                           ChainCase{
                                               "shorter non-real-time before longer real-time", {300, 1}, {-200, 1}, 1},
                                           ChainCase{"real time before non-real time", {-500, 4}, {500, 1}, 1},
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
