// Two points of one address: the driver is asked for the chain's head, and
// the head is the point to be polled: activated before not activated,
// the shorter |poll time|, at equal |poll time| real time before non-real
// time, at equal poll time the larger buffer, else the one that came first.
// An activated member larger than the head is asked for on its own: the
// head's answer does not bring all it reads.
#include <cctype>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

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

// A point no telegram of the driver can carry (a parameter point whose units
// pass index 0xFF, say) is refused at its registration with error 19: it never
// heads a chain, so every other reader of its address reads what the module
// answers. Registered first, with read access, activated at the readers' poll
// time and larger than each, it would head their chain unanswered.
constexpr DWORD kParameter = 0x150009;

struct ReaderRow {
    const char* what;
    LONG type;
    LONG count;
};

void PrintTo(const ReaderRow& r, std::ostream* os) { *os << r.what; }

class UncarriedPoint : public ServerFixture, public ::testing::WithParamInterface<ReaderRow> {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        ctl_ = Control();
        ASSERT_NE(ctl_, nullptr);
        ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
        slot_ = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
        ASSERT_NE(slot_, nullptr);
        std::vector<BYTE> answer(64);
        for (size_t i = 0; i < answer.size(); ++i) answer[i] = BYTE('A' + i % 26);
        std::lock_guard lock(ctl_->mutex);
        ctl_->values[TestDrvControl::Key(0, kParameter)] = answer;
        ctl_->carries[TestDrvControl::Key(0, kParameter)] = 64;
    }
    static std::string Address(LONG type) { return "0|150009|" + std::to_string(type) + "|3"; }

    TestDrvControl* ctl_ = nullptr;
    S_SLOT* slot_ = nullptr;
};

TEST_P(UncarriedPoint, IsRefusedAndTheReadersOfItsAddressReadTheModule) {
    const ReaderRow& row = GetParam();
    const uint32_t wide = Register(Address(DATATYPE_LONG).c_str(), ACCESS_RD_WR_CONFIRMED, "M1", DATATYPE_LONG, 300);
    EXPECT_EQ(wide, 0u);
    EXPECT_EQ(LastError(), ERR_DATAPOINT_UNKNOWN);
    if (wide) {
        ASSERT_EQ(Core().Server_SetPollTime(kClient, wide, -200), 1);
        ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, wide, 1), 1);
    }
    const uint32_t reader = Register(Address(row.type).c_str(), ACCESS_RD, "M1", row.type, row.count);
    ASSERT_NE(reader, 0u) << LastError();
    ASSERT_EQ(Core().Server_SetPollTime(kClient, reader, -200), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, reader, 1), 1);
    Cycle(slot_, 8);
    Core().Errors().Clear(kClient);
    BYTE value[64] = {};
    LONG length = 0;
    const int result = Core().Server_ReadDataPoint(kClient, reader, value, sizeof value, &length);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(LastError(), 0);
    ASSERT_GT(length, 0);
    const auto& answer = ctl_->values[TestDrvControl::Key(0, kParameter)];
    EXPECT_EQ(std::vector<BYTE>(value, value + length), std::vector<BYTE>(answer.begin(), answer.begin() + length));
}

INSTANTIATE_TEST_SUITE_P(Readers, UncarriedPoint,
                         ::testing::Values(ReaderRow{"STRING_5", DATATYPE_STRING, 5},
                                           ReaderRow{"LONG_3", DATATYPE_LONG, 3}, ReaderRow{"CHAR_8", DATATYPE_CHAR, 8},
                                           ReaderRow{"FLOAT_2", DATATYPE_FLOAT, 2}),
                         [](const auto& info) { return std::string(info.param.what); });

// A point moved onto an address no telegram carries is refused as at its
// registration and keeps its address and chain.
TEST_F(UncarriedPoint, AMoveOntoItIsRefusedAndChangesNothing) {
    const uint32_t p = Register("0|150001|32|1", ACCESS_RD, "M1", DATATYPE_LONG, 1);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(Core().Server_SetDataPointAddress(kClient, p, 0, kParameter, 1), 1);
    // Back, then onto it with more than a telegram carries there.
    ASSERT_EQ(Core().Server_SetDataPointAddress(kClient, p, 0, 0x150001, 1), 1);
    ctl_->carries[TestDrvControl::Key(0, kParameter)] = 2;
    EXPECT_EQ(Core().Server_SetDataPointAddress(kClient, p, 0, kParameter, 1), 0);
    EXPECT_EQ(LastError(), ERR_DATAPOINT_UNKNOWN);
    BYTE mode = 9;
    DWORD address = 0;
    LONG count = 0;
    ASSERT_EQ(Core().Server_GetDataPointAddress(p, &mode, &address, &count), 1);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(address, 0x150001u);
    EXPECT_EQ(count, 1);
    // The point still reads its own address.
    ctl_->values[TestDrvControl::Key(0, 0x150001)] = {7, 0, 0, 0};
    ASSERT_EQ(Core().Server_SetPollTime(kClient, p, -200), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, p, 1), 1);
    Cycle(slot_, 8);
    LONG v = 0, length = 0;
    EXPECT_EQ(Core().Server_ReadDataPoint(kClient, p, reinterpret_cast<BYTE*>(&v), sizeof v, &length), 1);
    EXPECT_EQ(v, 7);
}

// A point its driver finds no telegram for only after it was taken (the
// module it learnt of since): it fails alone, its device stays well, and the
// smaller readers of its address read the module on their own.
TEST_F(UncarriedPoint, OneTheDriverDeclinesLaterFailsAloneAndStarvesNoReader) {
    const uint32_t wide = Register(Address(DATATYPE_LONG).c_str(), ACCESS_RD, "M1", DATATYPE_LONG, 8);
    const uint32_t reader = Register(Address(DATATYPE_LONG).c_str(), ACCESS_RD, "M1", DATATYPE_LONG, 1);
    ASSERT_NE(wide, 0u);
    ASSERT_NE(reader, 0u);
    for (uint32_t h : {wide, reader}) {
        ASSERT_EQ(Core().Server_SetPollTime(kClient, h, -200), 1);
        ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    }
    {
        std::lock_guard lock(ctl_->mutex);
        ctl_->carries[TestDrvControl::Key(0, kParameter)] = 4;
    }
    Cycle(slot_, 20);
    EXPECT_EQ(Core().Server_GetDeviceState("TestDrv", "CAN_0", "M1"), DEVICE_STATE_OK);
    BYTE value[32] = {};
    LONG length = 0;
    Core().Errors().Clear(kClient);
    EXPECT_EQ(Core().Server_ReadDataPoint(kClient, reader, value, sizeof value, &length), 1);
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(std::vector<BYTE>(value, value + 4), (std::vector<BYTE>{'A', 'B', 'C', 'D'}));
    Core().Errors().Clear(kClient);
    EXPECT_EQ(Core().Server_ReadDataPoint(kClient, wide, value, sizeof value, &length), 0);
    EXPECT_EQ(LastError(), ERR_READ_NO_DATA);
}

// A CAN-identifier point's answer is a frame, counted by the frame count: a
// chain member that took a frame through its head takes that count, so that
// once it heads, the frame it already had does not answer it again.
class CanIdHeadChange : public ServerFixture {};

TEST_F(CanIdHeadChange, TheOldFrameDoesNotAnswerTheNewHeadAgain) {
    TestDrvControl* ctl = Control();
    ASSERT_NE(ctl, nullptr);
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
    S_SLOT* slot = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
    ASSERT_NE(slot, nullptr);
    constexpr DWORD kId = 0x123;
    ctl->values[TestDrvControl::Key(ADRESSMODE_CAN_ID_DIRECT, kId)] = {1, 2, 3, 4};
    ctl->frames[kId] = 0; // no frame yet
    const uint32_t head = Register("3|123|32|1", ACCESS_RD, "M1", DATATYPE_LONG, 1);
    const uint32_t member = Register("3|123|32|1", ACCESS_RD, "M1", DATATYPE_LONG, 1);
    ASSERT_NE(head, 0u);
    ASSERT_NE(member, 0u);
    ASSERT_EQ(Core().Server_SetPollTime(kClient, head, -200), 1);
    ASSERT_EQ(Core().Server_SetPollTime(kClient, member, -600), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, head, 1), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, member, 1), 1);
    S_DATAPOINT* h = Core().Server_IsValidDataPoint(head);
    S_DATAPOINT* m = Core().Server_IsValidDataPoint(member);
    ASSERT_EQ(CServerCore::ChainHead(m), h);
    Cycle(slot, 2);
    // Five frames, each answering the head; the member takes those that come
    // when its own poll is due, the last one surely.
    for (DWORD frame = 1; frame <= 5; ++frame) {
        if (frame == 5) Cycle(slot, 8);
        {
            std::lock_guard lock(ctl->mutex);
            ctl->frames[kId] = frame;
            ctl->timestamp = frame;
        }
        for (int i = 0; i < 20 && DWORD(h->CountOfRead) != frame; ++i) Cycle(slot, 1);
        ASSERT_EQ(h->CountOfRead, LONG(frame));
    }
    for (int i = 0; i < 20 && m->Timestamp != 5; ++i) Cycle(slot, 1);
    ASSERT_EQ(m->Timestamp, 5u);
    const LONG taken = m->CountOfRead;
    const Vouch vouch = static_cast<DataPointRecord*>(m)->vouch;
    ASSERT_TRUE(vouch.some);

    ASSERT_EQ(Core().Server_ClearDataPoint(kClient, head), 1);
    Cycle(slot, 12); // no new frame
    EXPECT_EQ(m->CountOfRead, taken) << "the member was answered again by a frame it had";
    EXPECT_EQ(static_cast<DataPointRecord*>(m)->vouch.at, vouch.at);
    EXPECT_EQ(m->CountOfRead, 5);

    // A new frame answers it.
    {
        std::lock_guard lock(ctl->mutex);
        ctl->frames[kId] = 6;
        ctl->timestamp = 6;
    }
    Cycle(slot, 8);
    EXPECT_EQ(m->CountOfRead, 6);
    EXPECT_EQ(m->Timestamp, 6u);
}

} // namespace
} // namespace tlm::test
