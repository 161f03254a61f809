// The slot cycle driven step by step against the test driver: list building,
// answers, device error mode and restart, writes, chains, transmit results.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server_fixture.h"

namespace tlm::test {
namespace {

// Address string of a LONG read point at the given address.
std::string Hex(unsigned address) {
    char text[32];
    std::snprintf(text, sizeof text, "0|%X|32|1", address);
    return text;
}

class CycleTest : public ServerFixture {
protected:
    void Init(const char* driver = "TestDrv") {
        ctl = Control(driver);
        ASSERT_NE(ctl, nullptr);
        ASSERT_EQ(Core().Server_InitSlot(kClient, driver, "CAN_0", ""), 1);
        slot = Core().FindSlot(Core().FindDriver(driver), "CAN_0");
    }
    S_DATAPOINT* P(uint32_t h) { return Core().Server_IsValidDataPoint(h); }
    uint32_t Active(const char* address, LONG pollTime, const char* node = "M1", WORD access = ACCESS_RD) {
        uint32_t h = Register(address, access, node);
        EXPECT_NE(h, 0u) << address;
        EXPECT_EQ(Core().Server_SetPollTime(kClient, h, pollTime), 1);
        EXPECT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
        return h;
    }
    TestDrvCall LastTransmit() {
        auto t = ctl->Calls(CALL_TRANSMIT);
        return t.empty() ? TestDrvCall{} : t.back();
    }
    TestDrvControl* ctl = nullptr;
    S_SLOT* slot = nullptr;
};

TEST_F(CycleTest, ListOrderWritesRealTimeNonRealTimeRestart) {
    Init();
    std::vector<uint32_t> rt, nrt;
    for (int i = 0; i < 30; ++i) rt.push_back(Register(Hex(0x100 + i).c_str(), ACCESS_RD));
    for (int i = 0; i < 30; ++i) nrt.push_back(Register(Hex(0x200 + i).c_str(), ACCESS_RD));
    uint32_t w1 = Register("0|300|32|3", ACCESS_WR_CONFIRMED), w2 = Register("0|301|32|3", ACCESS_WR_CONFIRMED);
    ASSERT_NE(Register("0|400|32|1", ACCESS_RD, "M2"), 0u); // a second, new device
    for (uint32_t h : rt) ASSERT_EQ(Core().Server_SetPollTime(kClient, h, 1000), 1);
    for (uint32_t h : nrt) ASSERT_EQ(Core().Server_SetPollTime(kClient, h, -1000), 1);

    Cycle(slot); // restart telegram for M1
    ASSERT_EQ(LastTransmit().count, 1);
    EXPECT_EQ(LastTransmit().entries[0].onlineType, LONG(DATATYPE_ERRORTELEGRAMM));
    EXPECT_EQ(LastTransmit().entries[0].node, "M1");

    for (uint32_t h : rt) ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    for (uint32_t h : nrt) ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    BYTE v[4] = {1, 2, 3, 4};
    ASSERT_EQ(Core().Server_WriteDataPoint(kClient, w1, v, 4), 1);
    ASSERT_EQ(Core().Server_WriteDataPoint(kClient, w2, v, 4), 1);

    Cycle(slot); // M1 answers its restart; the list fills
    EXPECT_EQ(P(rt[0])->Device->IsInErrorMode, DEVICE_STATE_OK);
    TestDrvCall t = LastTransmit();
    ASSERT_EQ(t.count, 21);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(t.entries[i].send, 1) << i;
    EXPECT_EQ(t.entries[0].address, 0x300u);
    EXPECT_EQ(t.entries[1].address, 0x301u);
    for (int i = 2; i < 16; ++i) {
        EXPECT_EQ(t.entries[i].receive, 1);
        EXPECT_EQ(t.entries[i].address, DWORD(0x100 + i - 2)) << i;
    }
    for (int i = 16; i < 20; ++i) EXPECT_EQ(t.entries[i].address, DWORD(0x200 + i - 16)) << i;
    EXPECT_EQ(t.entries[20].onlineType, LONG(DATATYPE_ERRORTELEGRAMM));
    EXPECT_EQ(t.entries[20].node, "M2");
    EXPECT_EQ(t.entries[20].mode, 7);
    EXPECT_EQ(t.entries[20].address, 0x55u);

    Cycle(slot); // real-time reads take 16 places, the non-real-time round goes on
    t = LastTransmit();
    ASSERT_EQ(t.count, 20);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t.entries[i].address, DWORD(0x10E + i)) << i;
    for (int i = 16; i < 20; ++i) EXPECT_EQ(t.entries[i].address, DWORD(0x204 + i - 16)) << i;
    SlotStatistics st{};
    ASSERT_EQ(Core().Server_GetSlotStatistics(kClient, "TestDrv", "CAN_0", &st), 1);
    EXPECT_EQ(st.RealTimeActivated, 30);
    EXPECT_EQ(st.NonRealTimeActivated, 30);
    EXPECT_EQ(st.DevicesOk, 2);
}

TEST_F(CycleTest, AnswerIsScaledAndStamped) {
    Init();
    ScaleLimits lim;
    int32_t sigMax = 1000, varMax = 100;
    std::memcpy(lim.SigMax, &sigMax, 4);
    std::memcpy(lim.VarMax, &varMax, 4);
    uint32_t h = Register("0|10|8|1", ACCESS_RD, "M1", 0, 1, lim);
    ASSERT_EQ(Core().Server_SetPollTime(kClient, h, 1000), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    ctl->values[TestDrvControl::Key(0, 0x10)] = Le16(500);
    ctl->timestamp = 777;
    Cycle(slot, 3); // restart, confirmation and request, answer
    BYTE out[4] = {};
    LONG len = 0;
    DWORD stamp = 0;
    LONG reads = 0;
    ASSERT_EQ(Core().Server_ReadDataPointTimestamp(kClient, h, out, sizeof out, &len, &stamp, &reads), 1);
    int16_t v;
    std::memcpy(&v, out, 2);
    EXPECT_EQ(v, 50);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(stamp, 777u);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(P(h)->IsRealTimeError, 0);
    EXPECT_EQ(slot->DP_RealTime_confirmed, 2u); // restart and read
    EXPECT_GE(slot->CountGet, 2u);
}

TEST_F(CycleTest, ErrorModeRestartAndRecovery) {
    Init();
    uint32_t h = Active("0|10|32|1", -200);
    ctl->values[TestDrvControl::Key(0, 0x10)] = {9, 0, 0, 0};
    Cycle(slot, 3);
    S_DEVICE* dev = P(h)->Device;
    ASSERT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);

    ctl->silentNodes.insert("M1");
    // Failed cycles in a row: the device stays up through five and fails with the sixth.
    for (int i = 0; i < 20 && dev->IsInErrorMode == DEVICE_STATE_OK; ++i) {
        ASSERT_LE(dev->ErrorCount, 5);
        Cycle(slot);
    }
    ASSERT_EQ(dev->IsInErrorMode, DEVICE_STATE_ERROR);
    EXPECT_EQ(dev->ErrorCount, 6);
    BYTE out[4];
    LONG len;
    EXPECT_EQ(Core().Server_ReadDataPoint(kClient, h, out, sizeof out, &len), 0);
    EXPECT_EQ(LastError(), ERR_READ_DEVICE_FAILURE);
    Cycle(slot); // the request still in flight fails as well and starts the wait again
    EXPECT_EQ(dev->ErrorCount, 7);

    // RestartTime 3000 / CycleTime 100: the restart telegram goes out 30 cycles later.
    ctl->ClearCalls();
    int cycles = 0;
    auto restartSent = [&] {
        for (auto& e : LastTransmit().entries)
            if (e.onlineType == LONG(DATATYPE_ERRORTELEGRAMM)) return true;
        return false;
    };
    do {
        Cycle(slot);
        ++cycles;
    } while (!restartSent() && cycles < 100);
    EXPECT_EQ(cycles, 30);

    ctl->silentNodes.clear();
    ctl->values[TestDrvControl::Key(0, 0x10)] = {10, 0, 0, 0};
    Cycle(slot);
    EXPECT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);
    EXPECT_EQ(dev->ErrorCount, 0);
    Cycle(slot, 2);
    ASSERT_EQ(Core().Server_ReadDataPoint(kClient, h, out, sizeof out, &len), 1);
    EXPECT_EQ(out[0], 10);
}

TEST_F(CycleTest, UnansweredRestartWaitsAgain) {
    Init();
    ctl->silentNodes.insert("M1");
    uint32_t h = Active("0|10|32|1", -200);
    Cycle(slot, 2);
    S_DEVICE* dev = P(h)->Device;
    EXPECT_EQ(dev->IsInErrorMode, DEVICE_STATE_NEW);
    EXPECT_GE(dev->NextErrorCheck, 28u);
    EXPECT_GE(slot->DP_RealTime_nodata, 1u);
}

TEST_F(CycleTest, RestartAnswerIsCheckedWhenAsked) {
    Init();
    ctl->checkFlag = 1;
    ctl->restartAnswer[0] = 0xEE; // differs from the check data
    uint32_t h = Register("0|10|32|1", ACCESS_RD);
    Cycle(slot, 2);
    EXPECT_EQ(P(h)->Device->IsInErrorMode, DEVICE_STATE_NEW);
    std::memcpy(ctl->restartAnswer, ctl->checkData, 4);
    Cycle(slot, 40);
    EXPECT_EQ(P(h)->Device->IsInErrorMode, DEVICE_STATE_OK);
}

TEST_F(CycleTest, DriverWithoutRestartTelegramBringsDeviceBackAtOnce) {
    Init("TestDrvNoRestart");
    std::string addr = "0|10|32|1";
    uint32_t h = Core().Server_RegisterDataPoint(kClient, "TestDrvNoRestart", "CAN_0", "TestDev", "M1", "", addr.data(),
                                                 ACCESS_RD, {}, 0, 1);
    ASSERT_EQ(Core().Server_SetPollTime(kClient, h, -200), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    ctl->silentNodes.insert("M1");
    S_DEVICE* dev = P(h)->Device;
    Cycle(slot);
    EXPECT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);
    EXPECT_EQ(dev->ErrorCount, 4);
    Cycle(slot);
    EXPECT_EQ(dev->ErrorCount, 5);
    EXPECT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);
    Cycle(slot); // the second failed cycle puts it into error mode again
    EXPECT_EQ(dev->IsInErrorMode, DEVICE_STATE_ERROR);
}

TEST_F(CycleTest, TransmitResultZeroMeansNoReceive) {
    Init();
    Active("0|10|32|1", -200);
    ctl->transmitResult = 0;
    Cycle(slot, 3);
    EXPECT_EQ(ctl->Calls(CALL_RECEIVE).size(), 0u);
    EXPECT_EQ(ctl->Calls(CALL_TRANSMIT).size(), 3u);
    ctl->transmitResult = 1;
    Cycle(slot, 2);
    EXPECT_EQ(ctl->Calls(CALL_RECEIVE).size(), 1u);
}

// A driver that sends nothing any more (its line gone, a scan holding it):
// the values of its points are not fresh. The device fails as a silent one
// does, a real-time point passes its deadline, and reads say so.
TEST_F(CycleTest, ValuesNoLongerReadAreNeverReportedFresh) {
    Init();
    uint32_t polled = Active("0|10|32|1", -200), timed = Active("0|14|32|1", 200);
    ctl->values[TestDrvControl::Key(0, 0x10)] = {9, 0, 0, 0};
    ctl->values[TestDrvControl::Key(0, 0x14)] = {8, 0, 0, 0};
    Cycle(slot, 4);
    S_DEVICE* dev = P(polled)->Device;
    ASSERT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);
    BYTE out[4];
    LONG len;
    ASSERT_EQ(Core().Server_ReadDataPoint(kClient, timed, out, sizeof out, &len), 1);
    ASSERT_EQ(Core().Server_ReadDataPoint(kClient, polled, out, sizeof out, &len), 1);

    ctl->transmitResult = 0;
    ctl->ClearCalls();
    for (int i = 0; i < 20 && dev->IsInErrorMode == DEVICE_STATE_OK; ++i) Cycle(slot);
    EXPECT_EQ(dev->IsInErrorMode, DEVICE_STATE_ERROR);
    EXPECT_EQ(ctl->Calls(CALL_RECEIVE).size(), 0u) << "nothing was sent, nothing is received";
    for (uint32_t h : {polled, timed}) {
        EXPECT_EQ(Core().Server_ReadDataPoint(kClient, h, out, sizeof out, &len), 0);
        EXPECT_EQ(LastError(), ERR_READ_DEVICE_FAILURE);
    }
    EXPECT_TRUE(P(timed)->IsRealTimeError);
}

// The same for a device that is only written: its write goes again with
// each list while nothing is sent, and the device fails as one whose writes
// go unconfirmed (a write waiting on a port that cannot be opened again kept
// its device up for good). The write fails with it; once the driver sends
// again the restart brings the device back and its writes go out.
TEST_F(CycleTest, AWriteOnlyDeviceWhoseDriverSendsNothingGoesIntoErrorMode) {
    Init();
    const uint32_t h = Register("0|10|32|3", ACCESS_WR_CONFIRMED);
    Cycle(slot, 2); // the device answers its restart
    S_DEVICE* dev = P(h)->Device;
    ASSERT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);
    auto write = [&](BYTE b) {
        BYTE v[4] = {b, 0, 0, 0};
        return Core().Server_WriteDataPoint(kClient, h, v, 4);
    };

    ctl->transmitResult = 0;
    ASSERT_EQ(write(1), 1);
    Cycle(slot); // sent, nothing went out
    for (int failed = 1; failed <= 5; ++failed) {
        Cycle(slot);
        ASSERT_EQ(dev->ErrorCount, failed);
        ASSERT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);
        ASSERT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_PENDING) << "it goes again with the next list";
    }
    Cycle(slot); // the sixth failed cycle
    EXPECT_EQ(dev->IsInErrorMode, DEVICE_STATE_ERROR);
    Cycle(slot);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_FAILED);
    EXPECT_EQ(slot->WriteList, nullptr);

    ctl->transmitResult = 1;
    for (int i = 0; i < 100 && dev->IsInErrorMode != DEVICE_STATE_OK; ++i) Cycle(slot);
    ASSERT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);
    ASSERT_EQ(write(2), 1);
    Cycle(slot, 2);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_DONE);
    EXPECT_EQ(ctl->written, (std::vector<std::vector<BYTE>>{{2, 0, 0, 0}}));
}

TEST_F(CycleTest, EmptyListCallsIdle) {
    Init();
    Cycle(slot, 2);
    EXPECT_EQ(ctl->Calls(CALL_IDLE).size(), 2u);
    EXPECT_EQ(ctl->Calls(CALL_TRANSMIT).size(), 0u);
    EXPECT_EQ(ctl->Calls(CALL_RECEIVE).size(), 0u);
}

TEST_F(CycleTest, CommunicationActiveReceivesAfterEveryEmptyList) {
    ASSERT_TRUE(tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar",
                                                     tdx::RegValue::Binary("Mimrax_Communication_Active", {1})));
    Init();
    Cycle(slot, 2);
    auto rx = ctl->Calls(CALL_RECEIVE);
    ASSERT_EQ(rx.size(), 2u);
    EXPECT_EQ(rx[0].count, 0);
}

TEST(SlotTiming, NextStartAndWaitSlices) {
    EXPECT_EQ(CServerCore::Slot_NextStart(1000, 100, 1), 1100u);
    EXPECT_EQ(CServerCore::Slot_NextStart(1000, 100, 0), 1100u);
    EXPECT_EQ(CServerCore::Slot_NextStart(1000, 100, 250), 1350u);
    EXPECT_GT(CServerCore::Slot_NextStart(86399950, 100, 1), uint64_t(kDayMs)); // not waited for
    struct Case {
        uint64_t next;
        uint32_t now;
        uint32_t slice;
    } cases[] = {{1350, 1000, 34}, {1100, 1100, 0}, {1100, 1095, 0},
                 {1100, 1000, 9},  {3000, 1000, 0}, {2000, 1000, 99}};
    for (const Case& c : cases)
        EXPECT_EQ(CServerCore::Slot_WaitSlice(c.next, c.now), c.slice) << c.next << " " << c.now;
}

// A point written again before its write went out sends its latest bytes
// once; one written again while its telegram is out sends them after it.
// CountWrite counts the writes not yet confirmed.
TEST_F(CycleTest, WriteStatesAndCountWrite) {
    Init();
    uint32_t h = Register("0|10|32|3", ACCESS_WR_CONFIRMED);
    Cycle(slot, 2); // device answers its restart
    auto write = [&](BYTE b) {
        BYTE v[4] = {b, 0, 0, 0};
        ASSERT_EQ(Core().Server_WriteDataPoint(kClient, h, v, 4), 1);
    };
    write(4);
    write(5);
    EXPECT_EQ(P(h)->CountWrite, 2);
    Cycle(slot); // sent
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_PENDING);
    Cycle(slot); // confirmed: both writes
    EXPECT_EQ(P(h)->CountWrite, 0);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_DONE);
    EXPECT_EQ(slot->WriteList, nullptr);
    EXPECT_EQ(ctl->written, (std::vector<std::vector<BYTE>>{{5, 0, 0, 0}}));

    write(6);
    Cycle(slot); // sent
    write(7);    // while its telegram is out
    EXPECT_EQ(P(h)->CountWrite, 2);
    Cycle(slot); // 6 confirmed, 7 sent
    EXPECT_EQ(P(h)->CountWrite, 1);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_PENDING);
    Cycle(slot);
    EXPECT_EQ(P(h)->CountWrite, 0);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_DONE);
    EXPECT_EQ(ctl->written, (std::vector<std::vector<BYTE>>{{5, 0, 0, 0}, {6, 0, 0, 0}, {7, 0, 0, 0}}));

    ctl->silentNodes.insert("M1");
    write(8);
    Cycle(slot, 2);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_FAILED);
    EXPECT_EQ(P(h)->CountWrite, 1); // a failed write leaves the count
    EXPECT_EQ(slot->WriteList, nullptr);
}

TEST_F(CycleTest, WriteToFailedDeviceFailsAtOnce) {
    Init();
    uint32_t h = Register("0|10|32|3", ACCESS_WR_CONFIRMED);
    P(h)->Device->IsInErrorMode = DEVICE_STATE_ERROR;
    P(h)->Device->NextErrorCheck = 100;
    BYTE v[4] = {};
    ASSERT_EQ(Core().Server_WriteDataPoint(kClient, h, v, 4), 1);
    Cycle(slot);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_FAILED);
    EXPECT_EQ(ctl->Calls(CALL_TRANSMIT).size(), 0u);
}

TEST_F(CycleTest, ChainMembersShareTheHeadsAnswer) {
    Init();
    uint32_t a = Active("0|10|8|1", -200);
    uint32_t b = Register("0|10|8|1", ACCESS_RD, "M1", 0, 2); // larger, same address
    ASSERT_EQ(Core().Server_SetPollTime(kClient, b, -200), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, b, 1), 1);
    ctl->values[TestDrvControl::Key(0, 0x10)] = {0x34, 0x12, 0x78, 0x56};
    ctl->timestamp = 42;
    Cycle(slot, 3);
    for (auto& t : ctl->Calls(CALL_TRANSMIT))
        for (auto& e : t.entries)
            EXPECT_TRUE(e.onlineType == LONG(DATATYPE_ERRORTELEGRAMM) || e.record == CServerCore::ChainHead(P(a)));
    BYTE out[4] = {};
    LONG len = 0;
    ASSERT_EQ(Core().Server_ReadDataPoint(kClient, b, out, sizeof out, &len), 1);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{0x34, 0x12, 0x78, 0x56}));
    ASSERT_EQ(Core().Server_ReadDataPoint(kClient, a, out, sizeof out, &len), 1);
    EXPECT_EQ(len, 2);

    // The head is cleared: the other member polls on with the same buffers.
    uint32_t head = Core().HandleOf(CServerCore::ChainHead(P(a)));
    uint32_t other = head == a ? b : a;
    ASSERT_EQ(Core().Server_ClearDataPoint(kClient, head), 1);
    EXPECT_EQ(slot->NonRealTimeList, P(other));
    ctl->values[TestDrvControl::Key(0, 0x10)] = {0x01, 0x02, 0x03, 0x04};
    Cycle(slot, 4);
    ASSERT_EQ(Core().Server_ReadDataPoint(kClient, other, out, sizeof out, &len), 1);
    EXPECT_EQ(out[0], 0x01);
}

// A driver may put a read's answer into the buffer while it sends the list;
// the read counts once the next cycle evaluates it. A preset in between would
// be taken for that answer: it is refused until then.
TEST_F(CycleTest, APresetWaitsForTheReadUnderWay) {
    Init();
    ctl->answerAtTransmit = true;
    ctl->values[TestDrvControl::Key(0, 0x10)] = {1, 2, 3, 4};
    uint32_t h = Active("0|10|32|1", -200);
    for (int i = 0; i < 5 && !P(h)->AccessRead; ++i) Cycle(slot);
    ASSERT_EQ(P(h)->AccessRead, 1) << "no read under way";
    ASSERT_EQ(P(h)->ExistData, 0);
    BYTE preset[4] = {9, 9, 9, 9};
    EXPECT_EQ(Core().Server_SetReadData(kClient, h, preset, sizeof preset), 0);
    EXPECT_EQ(LastError(), ERR_SETREAD_HAS_DATA);
    Cycle(slot);
    BYTE out[4] = {};
    ASSERT_EQ(Core().Server_ReadDataPoint(kClient, h, out, sizeof out, nullptr), 1);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{1, 2, 3, 4})) << "the preset read as the answer";
}

// A point with a write waiting moves to an address whose points have no
// write buffer: its write still goes out with its value.
TEST_F(CycleTest, AWriteWaitingMovesWithItsValue) {
    Init();
    ASSERT_NE(Register("0|10|32|1", ACCESS_RD), 0u);
    const uint32_t h = Register("0|11|32|3", ACCESS_RD | ACCESS_WR_CONFIRMED);
    ASSERT_NE(h, 0u);
    BYTE value[4] = {5, 6, 7, 8};
    ASSERT_EQ(Core().Server_WriteDataPoint(kClient, h, value, sizeof value), 1);
    ASSERT_EQ(Core().Server_SetDataPointAddress(kClient, h, 0, 0x10, 1), 1);
    ASSERT_NE(P(h)->DataBufferWrite, nullptr) << "a write waiting without a buffer";
    Cycle(slot, 3);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_DONE);
    ASSERT_EQ(ctl->written.size(), 1u);
    EXPECT_EQ(ctl->written[0], (std::vector<BYTE>{5, 6, 7, 8}));
}

// A device library gives several fields of one block (a text, a number, a
// byte) the same address; they differ in type and count. Read once, the
// largest is asked for and its answer serves the others.
TEST_F(CycleTest, FieldsOfOneBlockTakeTheLargestAnswer) {
    Init();
    std::vector<uint32_t> fields;
    for (const auto& [type, count] : {std::pair{DATATYPE_FLOAT, 1}, {DATATYPE_STRING, 16}, {DATATYPE_UCHAR, 1}}) {
        fields.push_back(Register("0|10|32|1", ACCESS_RD, "M1", LONG(type), count));
        ASSERT_NE(fields.back(), 0u);
    }
    for (uint32_t h : fields) ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    ctl->values[TestDrvControl::Key(0, 0x10)] = std::vector<BYTE>(64, 0x5A);
    Cycle(slot, 4);
    for (uint32_t h : fields) EXPECT_EQ(P(h)->ExistData, 1);
    for (auto& t : ctl->Calls(CALL_TRANSMIT))
        for (auto& e : t.entries)
            EXPECT_TRUE(e.onlineType == LONG(DATATYPE_ERRORTELEGRAMM) || e.record == P(fields[1]))
                << "a field asked for on its own";
}

// The driver matches the answers by place: a point cleared while its read is
// out leaves its place to an entry that is nobody's, and the entries after it
// keep theirs.
TEST_F(CycleTest, ClearedEntryKeepsItsPlaceUntilReceive) {
    Init();
    uint32_t a = Active("0|10|32|1", -200);
    uint32_t b = Active("0|11|32|1", -200);
    Cycle(slot); // both reads and the restart entry
    ASSERT_EQ(slot->CountDataPointTrans, 3);
    ASSERT_EQ(slot->DataList[0], P(a));
    ASSERT_EQ(Core().Server_ClearDataPoint(kClient, a), 1);
    EXPECT_EQ(slot->CountDataPointTrans, 3);
    EXPECT_NE(slot->DataList[0], nullptr);
    EXPECT_NE(slot->DataList[0], P(b));
    EXPECT_EQ(slot->DataList[1], P(b));
    EXPECT_EQ(slot->DataList[2], &slot->RestartEntry);
    ctl->values[TestDrvControl::Key(0, 0x11)] = {7, 0, 0, 0};
    ctl->ClearCalls();
    Cycle(slot);
    auto rx = ctl->Calls(CALL_RECEIVE);
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].count, 3);
    EXPECT_EQ(P(b)->ExistData, 1);
}

TEST_F(CycleTest, ReadOnceRefreshesOncePerActivation) {
    Init();
    uint32_t h = Active("0|10|32|1", 0);
    ctl->values[TestDrvControl::Key(0, 0x10)] = {3, 0, 0, 0};
    Cycle(slot, 3);
    EXPECT_EQ(P(h)->Activated, 0);
    EXPECT_EQ(P(h)->ExistData, 1);
    EXPECT_EQ(slot->RealTimeList, nullptr);
    size_t transmits = ctl->Calls(CALL_TRANSMIT).size();
    Cycle(slot, 3);
    EXPECT_EQ(ctl->Calls(CALL_TRANSMIT).size(), transmits); // nothing more to read
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    EXPECT_EQ(P(h)->ExistData, 0); // valid again only after the new read
    Cycle(slot, 2);
    EXPECT_EQ(P(h)->ExistData, 1);
}

// A read-once head that fails while its device is down leaves the chain's
// polling to the member it served: that one is read again once the device is back.
TEST_F(CycleTest, AReadOnceHeadThatFailsHandsThePollingOn) {
    Init();
    uint32_t polled = Active("0|10|32|1", 1000);
    ctl->values[TestDrvControl::Key(0, 0x10)] = {3, 0, 0, 0};
    Cycle(slot, 12);
    S_DEVICE* dev = P(polled)->Device;
    ctl->silentNodes.insert("M1");
    uint32_t once = Active("0|10|32|1", 0);
    ASSERT_EQ(CServerCore::ChainHead(P(polled)), P(once)) << "the read-once point heads the chain";
    for (int i = 0; i < 200 && P(once)->Activated; ++i) Cycle(slot);
    ASSERT_EQ(dev->IsInErrorMode, DEVICE_STATE_ERROR);
    ASSERT_EQ(P(once)->Activated, 0) << "its read failed on the device in error mode";
    ctl->silentNodes.clear();
    ctl->values[TestDrvControl::Key(0, 0x10)] = {4, 0, 0, 0};
    for (int i = 0; i < 100 && dev->IsInErrorMode != DEVICE_STATE_OK; ++i) Cycle(slot);
    ASSERT_EQ(dev->IsInErrorMode, DEVICE_STATE_OK);
    Cycle(slot, 25);
    BYTE out[4] = {};
    LONG len = 0;
    ASSERT_EQ(Core().Server_ReadDataPoint(kClient, polled, out, sizeof out, &len), 1) << LastError();
    EXPECT_EQ(out[0], 4) << "the polled member was never read again";
}

TEST_F(CycleTest, RealTimePointIsRequestedOnePreTimeBeforeItsDeadline) {
    Init();
    uint32_t h = Register("0|10|32|1", ACCESS_RD);
    ASSERT_EQ(Core().Server_SetPollTime(kClient, h, 1000), 1); // pre-time 1000
    Cycle(slot, 2);                                            // the device answers its restart
    Core().SetSchedulerTime(36000000);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    ctl->ClearCalls();
    std::vector<DWORD> requested;
    for (uint32_t t0 = 36000100; t0 <= 36002100; t0 += 100) {
        Core().SetSchedulerTime(t0);
        Core().Slot_RunCycle(slot);
        auto tx = ctl->Calls(CALL_TRANSMIT);
        if (!tx.empty() && tx.back().t0 == t0) requested.push_back(t0);
    }
    // At once after the activation, then in the first cycle whose t0 + 1000 passes the next deadline.
    EXPECT_EQ(requested, (std::vector<DWORD>{36000100, 36001100, 36002100}));
    EXPECT_EQ(P(h)->IsRealTimeError, 0);
    EXPECT_EQ(slot->DP_RealTime_time_error, 0u);
}

TEST_F(CycleTest, AfterMidnightFarDeadlinesAreReset) {
    Init();
    uint32_t h = Active("0|10|32|1", 1000);
    Cycle(slot, 3);
    ASSERT_GT(P(h)->NextPoll, 36000u);
    ctl->ClearCalls();
    Core().SetSchedulerTime(200); // the day has turned
    Core().Slot_RunCycle(slot);
    EXPECT_EQ(LastTransmit().count, 1);
    EXPECT_EQ(LastTransmit().t0, 200u);
}

TEST_F(CycleTest, LateRealTimeAnswerIsATimeError) {
    Init();
    uint32_t h = Active("0|10|32|1", 1000);
    Cycle(slot, 2); // confirmation and request
    // The answer is evaluated long after the period's end.
    Core().SetSchedulerTime(Core().SchedulerTime() + 5000);
    Core().Slot_RunCycle(slot);
    EXPECT_EQ(P(h)->IsRealTimeError, 1);
    EXPECT_EQ(slot->DP_RealTime_time_error, 1u);
    BYTE out[4];
    LONG len;
    EXPECT_EQ(Core().Server_ReadDataPoint(kClient, h, out, sizeof out, &len), 1);
    EXPECT_EQ(LastError(), ERR_READ_REALTIME);
}

// A real-time value asked for at `at` is valid up to the deadline its answer
// set, ((at + pre-time) / period + 2) periods, and old (warning 42) from the
// next millisecond on; also when the deadline lies past midnight.
TEST_F(CycleTest, ARealTimeValueIsValidUpToItsDeadlineAndOldPastIt) {
    Init();
    ASSERT_NE(Register("0|10|32|1", ACCESS_RD), 0u); // keeps the device
    Cycle(slot, 2);                                  // the device answers its restart
    struct Case {
        const char* what;
        uint32_t at;  // scheduler time of the cycle that asks for the value
        uint32_t now; // scheduler time of the read
        uint16_t error;
    };
    // Period and pre-time 1000 ms: asked for at 36000100, the deadline is 36003000.
    const Case cases[] = {
        {"one period before the deadline", 36000100, 36002000, 0},
        {"at the deadline", 36000100, 36003000, 0},
        {"just past the deadline", 36000100, 36003001, ERR_READ_REALTIME},
        {"one period past the deadline", 36000100, 36004000, ERR_READ_REALTIME},
        {"at a deadline past midnight", 86398100, 1000, 0},
        {"just past a deadline past midnight", 86398100, 1001, ERR_READ_REALTIME},
    };
    DWORD address = 0x20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl->values[TestDrvControl::Key(0, address)] = {42, 0, 0, 0};
        const uint32_t h = Register(Hex(address++).c_str(), ACCESS_RD);
        ASSERT_NE(h, 0u);
        ASSERT_EQ(Core().Server_SetPollTime(kClient, h, 1000), 1);
        Core().SetSchedulerTime(c.at - 100);
        ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
        Core().SetSchedulerTime(c.at);
        Core().Slot_RunCycle(slot); // asks for it
        Core().SetSchedulerTime(c.at + 100);
        Core().Slot_RunCycle(slot); // takes the answer
        ASSERT_EQ(P(h)->IsRealTimeError, 0);
        Core().SetSchedulerTime(c.now);
        Core().Errors().Clear(kClient);
        BYTE out[4] = {};
        LONG len = 0;
        EXPECT_EQ(Core().Server_ReadDataPoint(kClient, h, out, sizeof out, &len), 1);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(out[0], 42);
        ASSERT_EQ(Core().Server_ClearDataPoint(kClient, h), 1);
    }
}

// A set-up that fails leaves the slot's parameters unknown: the next set-up,
// even with the parameters the slot had, makes a read-once value old
// (warning 42) until the point is read again.
TEST_F(CycleTest, AfterAFailedSetUpTheSameParametersMakeAReadOnceValueOld) {
    Init();
    ctl->values[TestDrvControl::Key(0, 0x10)] = {7, 0, 0, 0};
    const uint32_t h = Register("0|10|32|1", ACCESS_RD);
    ASSERT_NE(h, 0u);
    Cycle(slot, 2); // the device answers its restart
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    Cycle(slot, 2);
    ASSERT_EQ(P(h)->Activated, 0) << "read once";
    struct Step {
        const char* what;
        BOOL setUp; // what the driver answers
        uint16_t error;
    };
    const Step steps[] = {
        {"the same parameters", 1, 0},
        {"a failed set-up with them", 0, ERR_READ_REALTIME},
        {"the same parameters after the failed set-up", 1, ERR_READ_REALTIME},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ctl->initResult = step.setUp;
        EXPECT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), step.setUp);
        Cycle(slot, 5);
        Core().Errors().Clear(kClient);
        BYTE out[4] = {};
        LONG len = 0;
        EXPECT_EQ(Core().Server_ReadDataPoint(kClient, h, out, sizeof out, &len), 1);
        EXPECT_EQ(LastError(), step.error);
        EXPECT_EQ(out[0], 7);
    }
}

// What a write sends and what each writer learns of it: the writes of an
// address go out in the order written, one telegram a list; a later write of
// the same telegram rides in an earlier one's, so the last write of each byte
// wins, and each writer's state is its own telegram's outcome.
class WriteQueueTest : public CycleTest {
protected:
    void SetUp() override {
        CycleTest::SetUp();
        Init();
        ctl->maxWriteBytes = 4; // larger points are never sent
        ctl->values[TestDrvControl::Key(0, 0x15)] = {0xA0, 0xA1, 0xA2, 0xA3};
    }
    uint32_t Writer(int client, const char* address, LONG type, LONG count) {
        std::string text = address;
        uint32_t h = Core().Server_RegisterDataPoint(client, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                                     text.data(), ACCESS_RD | ACCESS_WR_CONFIRMED, {}, type, count);
        EXPECT_NE(h, 0u) << address;
        return h;
    }
    int Write(int client, uint32_t h, BYTE fill) {
        std::vector<BYTE> value(size_t(P(h)->SizeDataBuffer), fill);
        return Core().Server_WriteDataPoint(client, h, value.data(), value.size());
    }
    // Cycles until no write waits any more.
    void Settle() {
        for (int i = 0; i < 10 && slot->WriteList; ++i) Cycle(slot);
        Cycle(slot);
    }
};

TEST_F(WriteQueueTest, EachWriteGoesOutWithItsOwnBytesOrNotAtAll) {
    const std::vector<BYTE> w(4, 0x5A), v(4, 0x77);
    struct Case {
        const char* what;
        std::vector<std::pair<int, BYTE>> writes; // (writer 0..2, fill byte) in the order written
        std::vector<std::vector<BYTE>> sent;
        int states[3];
    };
    // Writer 0 and 1: LONG count 1; writer 2: LONG count 300, never sent.
    const Case cases[] = {
        {"a refused write after another's", {{0, 0x5A}, {2, 0x66}}, {w}, {FLAGWRITE_DONE, 0, FLAGWRITE_FAILED}},
        {"a refused write before another's", {{2, 0x66}, {0, 0x5A}}, {w}, {FLAGWRITE_DONE, 0, FLAGWRITE_FAILED}},
        {"two writers of one address", {{0, 0x5A}, {1, 0x77}}, {v}, {FLAGWRITE_DONE, FLAGWRITE_DONE, 0}},
        {"two writers and a refused one",
         {{1, 0x77}, {2, 0x66}, {0, 0x5A}},
         {v, w},
         {FLAGWRITE_DONE, FLAGWRITE_DONE, FLAGWRITE_FAILED}},
        {"the first writer writes again after the second",
         {{0, 0x11}, {1, 0x77}, {0, 0x5A}},
         {w},
         {FLAGWRITE_DONE, FLAGWRITE_DONE, 0}},
    };
    Cycle(slot, 2); // the device answers its restart
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t writers[3] = {Writer(2, "0|15|32|3", DATATYPE_LONG, 1), Writer(3, "0|15|32|3", DATATYPE_LONG, 1),
                                     Writer(4, "0|15|32|3", DATATYPE_LONG, 300)};
        ctl->written.clear();
        for (auto [writer, fill] : c.writes) ASSERT_EQ(Write(2 + writer, writers[writer], fill), 1);
        Settle();
        EXPECT_EQ(ctl->written, c.sent);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Core().Server_ModeWriteDataPoint(writers[i]), c.states[i]) << i;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Core().Server_ClearDataPoint(2 + i, writers[i]), 1);
    }
}

// Two points on two bytes of one module word, written while the other
// waits: one telegram carries both bytes over the word the module holds.
TEST_F(WriteQueueTest, TwoPartsOfOneWordBothGoOut) {
    const uint32_t low = Writer(2, "0|15|32|3|4|4", DATATYPE_CHAR, 1);
    const uint32_t high = Writer(3, "0|15|32|3|5|5", DATATYPE_CHAR, 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(2, low, 1), 1);
    Cycle(slot, 3); // the restart, then the word read once
    ASSERT_EQ(P(low)->ExistData, 1);
    ASSERT_EQ(Write(2, low, 0x11), 1);
    ASSERT_EQ(Write(3, high, 0x22), 1);
    Settle();
    EXPECT_EQ(ctl->written, (std::vector<std::vector<BYTE>>{{0x11, 0x22, 0xA2, 0xA3}}));
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(low), FLAGWRITE_DONE);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(high), FLAGWRITE_DONE);
}

// Writes of one address from several clients, made back to back, cleared,
// moved or refused between: the module ends holding, byte by byte, what the
// last write of each byte wrote, no telegram carries a byte no waiting write
// sets, and each writer's state says what became of its bytes.
TEST_F(WriteQueueTest, TheModuleEndsAsTheLastWriterWroteIt) {
    enum Kind { kWrite, kCycle, kClear, kMove };
    struct Step {
        Kind kind;
        int who; // 0, 1: whole words; 2, 3: bytes 0 and 1; 4: 300 words, never sent
        uint32_t value = 0;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<BYTE> at15, at16; // what the module holds at 0x15 and 0x16 in the end
        std::vector<int> states;      // of writers 0..4 (-1: not looked at)
    };
    const Case cases[] = {
        {"one client writes often, then another once",
         {{kWrite, 0, 0x11111111}, {kWrite, 0, 0x12121212}, {kWrite, 0, 0x13131313}, {kWrite, 1, 0x5A5A5A5A}},
         {0x5A, 0x5A, 0x5A, 0x5A},
         {},
         {FLAGWRITE_DONE, FLAGWRITE_DONE, -1, -1, -1}},
        {"one client writes often while its telegram is out, then another once",
         {{kWrite, 0, 0x11111111},
          {kCycle, 0},
          {kWrite, 0, 0x12121212},
          {kWrite, 0, 0x13131313},
          {kWrite, 1, 0x5A5A5A5A}},
         {0x5A, 0x5A, 0x5A, 0x5A},
         {},
         {FLAGWRITE_DONE, FLAGWRITE_DONE, -1, -1, -1}},
        {"a whole word and a byte of it, each written twice",
         {{kWrite, 0, 0x11223340}, {kWrite, 2, 0xB0}, {kWrite, 0, 0x55667780}, {kWrite, 2, 0xD0}},
         {0xD0, 0x77, 0x66, 0x55},
         {},
         {FLAGWRITE_DONE, -1, FLAGWRITE_DONE, -1, -1}},
        {"two bytes of one word, each written twice",
         {{kWrite, 2, 0xB1}, {kWrite, 3, 0xC1}, {kWrite, 2, 0xB2}, {kWrite, 3, 0xC2}},
         {0xB2, 0xC2, 0xA2, 0xA3},
         {},
         {-1, -1, FLAGWRITE_DONE, FLAGWRITE_DONE, -1}},
        {"a whole word cleared before it went out, a byte of it written",
         {{kWrite, 0, 0x41312140}, {kWrite, 2, 0xB0}, {kClear, 0}},
         {0xB0, 0xA1, 0xA2, 0xA3},
         {},
         {-1, -1, FLAGWRITE_DONE, -1, -1}},
        {"a write no telegram carries beside a byte of its word",
         {{kWrite, 4, 0x66666666}, {kWrite, 2, 0x11}},
         {0x11, 0xA1, 0xA2, 0xA3},
         {},
         {-1, -1, FLAGWRITE_DONE, -1, FLAGWRITE_FAILED}},
        {"a byte written, its point moved at once to another word",
         {{kWrite, 0, 0x41312140}, {kCycle, 0}, {kCycle, 0}, {kWrite, 2, 0xB0}, {kMove, 2, 0x16}},
         {0x40, 0x21, 0x31, 0x41},
         {0xB0, 0x0B, 0x0A, 0x09},
         {FLAGWRITE_DONE, -1, FLAGWRITE_DONE, -1, -1}},
    };
    ctl->writesChangeValues = true;
    Cycle(slot, 2); // the device answers its restart
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl->values[TestDrvControl::Key(0, 0x15)] = {0xA0, 0xA1, 0xA2, 0xA3};
        ctl->values[TestDrvControl::Key(0, 0x16)] = {0x0C, 0x0B, 0x0A, 0x09};
        uint32_t writers[5] = {Writer(2, "0|15|32|3", DATATYPE_LONG, 1), Writer(3, "0|15|32|3", DATATYPE_LONG, 1),
                               Writer(4, "0|15|32|3|4|4", DATATYPE_CHAR, 1),
                               Writer(5, "0|15|32|3|5|5", DATATYPE_CHAR, 1),
                               Writer(6, "0|15|32|3", DATATYPE_LONG, 300)};
        ctl->ClearCalls();
        for (const Step& step : c.steps) {
            const int client = 2 + step.who;
            switch (step.kind) {
            case kWrite: {
                std::vector<BYTE> value(size_t(P(writers[step.who])->SizeDataBuffer), BYTE(step.value));
                std::memcpy(value.data(), &step.value, 4);
                ASSERT_EQ(Core().Server_WriteDataPoint(client, writers[step.who], value.data(), value.size()), 1);
                break;
            }
            case kCycle: Cycle(slot); break;
            case kClear:
                ASSERT_EQ(Core().Server_ClearDataPoint(client, writers[step.who]), 1);
                writers[step.who] = 0;
                break;
            case kMove:
                ASSERT_EQ(Core().Server_SetDataPointAddress(client, writers[step.who], 0, step.value, 1), 1);
                break;
            }
        }
        Settle();
        EXPECT_EQ(ctl->values[TestDrvControl::Key(0, 0x15)], c.at15);
        if (!c.at16.empty()) {
            EXPECT_EQ(ctl->values[TestDrvControl::Key(0, 0x16)], c.at16);
        }
        for (int i = 0; i < 5; ++i) {
            if (c.states[size_t(i)] >= 0) {
                EXPECT_EQ(Core().Server_ModeWriteDataPoint(writers[i]), c.states[size_t(i)]) << i;
            }
        }
        for (int i = 0; i < 5; ++i) {
            if (!writers[i]) continue;
            ASSERT_EQ(Core().Server_ClearDataPoint(2 + i, writers[i]), 1);
        }
    }
}

// Another client's confirmed write has a read-once point read again; the
// point's own activation meanwhile still makes its next valid value one read
// after that activation, and the point is not taken as activated by its client.
TEST_F(WriteQueueTest, AReadOnceActivationAfterAnotherClientsWriteReadsAnew) {
    ctl->writesChangeValues = true;
    const uint32_t writer = Writer(2, "0|15|32|3", DATATYPE_LONG, 1);
    const uint32_t once = Writer(3, "0|15|32|3", DATATYPE_LONG, 1);
    auto read = [&](uint32_t* value) {
        Core().Errors().Clear(3);
        LONG len = 0;
        const int result = Core().Server_ReadDataPoint(3, once, reinterpret_cast<BYTE*>(value), 4, &len);
        return std::make_pair(result, Core().Errors().Get(3));
    };
    ASSERT_EQ(Core().Server_ActivateDataPoint(3, once, 1), 1);
    Cycle(slot, 4); // the restart, then the word read once
    uint32_t value = 0;
    ASSERT_EQ(read(&value), std::make_pair(1, uint16_t(0)));
    ASSERT_EQ(value, 0xA3A2A1A0u);
    ASSERT_EQ(Write(2, writer, 0x5A), 1);
    for (int i = 0; i < 5 && Core().Server_ModeWriteDataPoint(writer) != FLAGWRITE_DONE; ++i) Cycle(slot);
    ASSERT_EQ(Core().Server_ModeWriteDataPoint(writer), FLAGWRITE_DONE);
    EXPECT_EQ(Core().Server_SetDataPointAddress(3, once, 0, 0x15, 1), 1) << "taken as activated by its client";
    ASSERT_EQ(Core().Server_ActivateDataPoint(3, once, 1), 1);
    const auto first = read(&value);
    EXPECT_FALSE(first.first == 1 && first.second == 0 && value != 0x5A5A5A5Au)
        << "read the value from before the activation as valid: " << std::hex << value;
    Cycle(slot, 3);
    EXPECT_EQ(read(&value), std::make_pair(1, uint16_t(0)));
    EXPECT_EQ(value, 0x5A5A5A5Au);
    EXPECT_EQ(P(once)->Activated, 0);
}

// A read-once point that another client's confirmed write armed, given a
// poll time by its own client before the read: the arm ends as at its
// client's activation, so the point is polled only while its client has it
// activated.
TEST_F(WriteQueueTest, AnArmedPointGivenAPollTimeIsPolledOnlyWhileItsClientActivatesIt) {
    ctl->writesChangeValues = true;
    const uint32_t writer = Writer(2, "0|15|32|3", DATATYPE_LONG, 1);
    const uint32_t once = Writer(3, "0|15|32|3", DATATYPE_LONG, 1);
    auto readsIn = [&](int cycles) {
        ctl->ClearCalls();
        Cycle(slot, cycles);
        int reads = 0;
        for (const TestDrvCall& t : ctl->Calls(CALL_TRANSMIT))
            for (const TestDrvEntry& e : t.entries) reads += e.record == P(once) && e.receive == 1;
        return reads;
    };
    ASSERT_EQ(Core().Server_ActivateDataPoint(3, once, 1), 1);
    Cycle(slot, 4); // the restart, then the word read once
    ASSERT_EQ(P(once)->ExistData, 1);
    ASSERT_EQ(Write(2, writer, 0x5A), 1);
    for (int i = 0; i < 5 && Core().Server_ModeWriteDataPoint(writer) != FLAGWRITE_DONE; ++i) Cycle(slot);
    ASSERT_EQ(Core().Server_ModeWriteDataPoint(writer), FLAGWRITE_DONE);
    ASSERT_EQ(Core().Server_SetPollTime(3, once, 200), 1);
    auto read = [&](uint32_t* value) {
        Core().Errors().Clear(3);
        LONG len = 0;
        const int result = Core().Server_ReadDataPoint(3, once, reinterpret_cast<BYTE*>(value), 4, &len);
        return std::make_pair(result, Core().Errors().Get(3));
    };
    uint32_t value = 0;
    EXPECT_EQ(read(&value), std::make_pair(0, uint16_t(ERR_READ_NO_DATA))) << "the value from before the write";
    EXPECT_EQ(readsIn(20), 0) << "polled though its client never activated it";
    EXPECT_EQ(Core().Server_ActivateDataPoint(3, once, 0), 1);
    EXPECT_EQ(readsIn(20), 0) << "still polled after its client's deactivation";
    ASSERT_EQ(Core().Server_ActivateDataPoint(3, once, 1), 1);
    EXPECT_GE(readsIn(20), 9);
    EXPECT_EQ(read(&value), std::make_pair(1, uint16_t(0)));
    EXPECT_EQ(value, 0x5A5A5A5Au);
    ASSERT_EQ(Core().Server_ActivateDataPoint(3, once, 0), 1);
    EXPECT_EQ(readsIn(20), 0) << "polled after its client's deactivation";
    EXPECT_EQ(Core().Server_SetDataPointAddress(3, once, 0, 0x16, 1), 1);
}

// A client writes many points again and again: the writes of each point go
// out once with its last bytes, and the reads due on the slot keep their
// share of every list meanwhile.
TEST_F(WriteQueueTest, AFloodOfWritesLeavesTheReadsTheirShare) {
    const uint32_t keeper = Active("0|200|32|1", 200);
    std::vector<uint32_t> flooded;
    for (int i = 0; i < 60; ++i) flooded.push_back(Writer(2, Hex(0x300 + unsigned(i)).c_str(), DATATYPE_LONG, 1));
    Cycle(slot, 4); // the restart, then the keeper read
    for (int round = 0; round < 5; ++round)
        for (uint32_t h : flooded) ASSERT_EQ(Write(2, h, BYTE(round + 1)), 1);
    ctl->written.clear();
    ctl->ClearCalls();
    int cycles = 0, unread = 0, longestUnread = 0;
    for (; cycles < 40 && slot->WriteList; ++cycles) {
        Cycle(slot);
        const TestDrvCall t = LastTransmit();
        const bool read = std::any_of(t.entries.begin(), t.entries.end(),
                                      [&](const TestDrvEntry& e) { return e.record == P(keeper); });
        unread = read ? 0 : unread + 1;
        longestUnread = std::max(longestUnread, unread);
    }
    EXPECT_EQ(slot->WriteList, nullptr) << "the writes still wait after " << cycles << " cycles";
    EXPECT_LE(longestUnread, 2) << "the keeper (every 200 ms, cycles of 100 ms) went unread";
    EXPECT_EQ(ctl->written.size(), flooded.size()) << "each point's writes go out once, with its last bytes";
    for (const auto& w : ctl->written) EXPECT_EQ(w[0], 5);
}

// A point whose writes are not confirmed, moved while its write waits: the
// write goes to its new address.
TEST_F(WriteQueueTest, AnUnconfirmedWriteMovedWhileItWaitsGoesToTheNewAddress) {
    ctl->writesChangeValues = true;
    ctl->values[TestDrvControl::Key(0, 0x16)] = {1, 2, 3, 4};
    std::string text = "0|15|32|7";
    const uint32_t h = Core().Server_RegisterDataPoint(2, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                                       text.data(), ACCESS_WR_UNCONFIRMED, {}, DATATYPE_LONG, 1);
    ASSERT_NE(h, 0u);
    Cycle(slot, 2); // the device answers its restart
    ASSERT_EQ(Write(2, h, 0x5A), 1);
    ASSERT_EQ(Core().Server_SetDataPointAddress(2, h, 0, 0x16, 1), 1);
    Settle();
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_DONE);
    EXPECT_EQ(ctl->values[TestDrvControl::Key(0, 0x16)], (std::vector<BYTE>{0x5A, 0x5A, 0x5A, 0x5A}));
    EXPECT_EQ(ctl->values[TestDrvControl::Key(0, 0x15)], (std::vector<BYTE>{0xA0, 0xA1, 0xA2, 0xA3}));
}

// Once the module confirmed a write, every point of the address reads the
// written value, valid, one cycle later: polled, served and read-once points,
// with no warning meanwhile.
TEST_F(WriteQueueTest, AConfirmedWriteIsReadAtOnceByEveryPointOfTheAddress) {
    ctl->writesChangeValues = true;
    // The writer's poll time; whether other clients read the address too (else
    // the writer alone, polled once a minute, reads it).
    for (auto [writerPoll, others] : {std::pair{200, true}, {-1000, true}, {0, true}, {60000, false}}) {
        SCOPED_TRACE(writerPoll);
        ctl->values[TestDrvControl::Key(0, 0x15)] = {1, 0, 0, 0};
        const uint32_t writer = Writer(2, "0|15|32|3", DATATYPE_LONG, 1);
        std::vector<std::pair<int, uint32_t>> readers = {{2, writer}};
        const LONG polls[] = {200, 1000, -200, -1000, 0, 60000};
        for (int i = 0; others && i < 6; ++i) readers.push_back({3 + i, Writer(3 + i, "0|15|32|3", DATATYPE_LONG, 1)});
        ASSERT_EQ(Core().Server_SetPollTime(2, writer, writerPoll), 1);
        for (size_t i = 1; i < readers.size(); ++i)
            ASSERT_EQ(Core().Server_SetPollTime(readers[i].first, readers[i].second, polls[i - 1]), 1);
        for (auto [client, h] : readers) ASSERT_EQ(Core().Server_ActivateDataPoint(client, h, 1), 1);
        Cycle(slot, 12);
        auto readAll = [&](BYTE expected, bool atLeast) {
            for (auto [client, h] : readers) {
                Core().Errors().Clear(client);
                BYTE out[4] = {};
                LONG len = 0;
                EXPECT_EQ(Core().Server_ReadDataPoint(client, h, out, sizeof out, &len), 1) << client;
                EXPECT_EQ(Core().Errors().Get(client), 0) << client << " read " << int(out[0]);
                if (atLeast) EXPECT_TRUE(out[0] == 1 || out[0] == expected) << client;
                else EXPECT_EQ(out[0], expected) << client;
            }
        };
        readAll(1, false);
        std::vector<BYTE> nine(4, 0);
        nine[0] = 9;
        // Written three times before it goes: one telegram with the last bytes.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Core().Server_WriteDataPoint(2, writer, nine.data(), nine.size()), 1);
        int cycles = 0;
        for (; cycles < 10 && Core().Server_ModeWriteDataPoint(writer) != FLAGWRITE_DONE; ++cycles) {
            Cycle(slot);
            readAll(9, true);
        }
        ASSERT_EQ(Core().Server_ModeWriteDataPoint(writer), FLAGWRITE_DONE);
        Cycle(slot); // the answer to the read the confirmation asked for
        readAll(9, false);
        for (int i = 0; i < 8; ++i) {
            Cycle(slot);
            readAll(9, false);
        }
        for (auto [client, h] : readers) ASSERT_EQ(Core().Server_ClearDataPoint(client, h), 1);
    }
}

// A whole write whose telegram is out when its point is cleared, moved or its
// client gone: the module took it, so a part write after it builds on it, and
// a write that rode in the telegram takes its outcome and goes no second time.
TEST_F(WriteQueueTest, ATelegramOutWhenItsPointLeavesReachesWhatTheModuleHolds) {
    enum Leave { kClear, kMove, kLogout };
    ctl->writesChangeValues = true;
    ctl->writesTakenAtTransmit = true;
    Cycle(slot, 2); // the device answers its restart
    for (Leave leave : {kClear, kMove, kLogout}) {
        SCOPED_TRACE(int(leave));
        ctl->values[TestDrvControl::Key(0, 0x15)] = {0xA0, 0xA1, 0xA2, 0xA3};
        const uint32_t part = Writer(2, "0|15|32|3|4|4", DATATYPE_CHAR, 1);
        ASSERT_EQ(Core().Server_ActivateDataPoint(2, part, 1), 1);
        Cycle(slot, 2); // its word read once
        const uint32_t whole = Writer(3, "0|15|32|3", DATATYPE_LONG, 1);
        const uint32_t rider = Writer(4, "0|15|32|3", DATATYPE_LONG, 1);
        ASSERT_EQ(Write(3, whole, 0x51), 1);
        ASSERT_EQ(Write(4, rider, 0x43), 1);
        ctl->written.clear();
        Cycle(slot); // the telegram goes out
        switch (leave) {
        case kClear: ASSERT_EQ(Core().Server_ClearDataPoint(3, whole), 1); break;
        case kMove: ASSERT_EQ(Core().Server_SetDataPointAddress(3, whole, 0, 0x16, 1), 1); break;
        case kLogout: ASSERT_EQ(Core().ClearClientDataPoints(3), 1); break;
        }
        Settle();
        EXPECT_EQ(Core().Server_ModeWriteDataPoint(rider), FLAGWRITE_DONE);
        ASSERT_EQ(Write(2, part, 0xB0), 1);
        Settle();
        EXPECT_EQ(ctl->values[TestDrvControl::Key(0, 0x15)], (std::vector<BYTE>{0xB0, 0x43, 0x43, 0x43}));
        const std::vector<BYTE> taken(4, 0x43);
        EXPECT_EQ(std::count(ctl->written.begin(), ctl->written.end(), taken), 1) << "the rider went again";
        EXPECT_EQ(Core().Server_ModeWriteDataPoint(part), FLAGWRITE_DONE);
        for (uint32_t h : {part, whole, rider})
            if (P(h)) Core().Server_ClearDataPoint(kServerInstance, h);
    }
}

// Writes through other addresses over the same bytes (a block and one of its
// units, a byte of memory and the word around it) are what the module holds
// for a part write of the one address.
TEST_F(WriteQueueTest, AWriteThroughAnotherAddressOverTheSameBytesIsWhatThePartWriteBuildsOn) {
    ctl->maxWriteBytes = 0;
    ctl->values[TestDrvControl::Key(0, 0x16)] = {0x09, 0x55, 0x66, 0x77};
    ctl->values[TestDrvControl::Key(4, 0x4100)] = {0x00, 0x11, 0x22, 0x33};
    const uint32_t block = Writer(2, "0|15|32|3", DATATYPE_LONG, 2); // units 0x15 and 0x16
    const uint32_t unitByte = Writer(3, "0|16|32|3|4|4", DATATYPE_CHAR, 1);
    const uint32_t memWord = Writer(4, "4|4100|32|3|4|4", DATATYPE_CHAR, 1);
    const uint32_t memByte = Writer(5, "4|4101|1|3", DATATYPE_CHAR, 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(3, unitByte, 1), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(4, memWord, 1), 1);
    Cycle(slot, 3); // the restart, then both words read once
    std::vector<BYTE> two = {0x88, 0x88, 0x88, 0x08, 0x99, 0x99, 0x99, 0x09};
    ASSERT_EQ(Core().Server_WriteDataPoint(2, block, two.data(), two.size()), 1);
    BYTE aa[4] = {0xAA};
    ASSERT_EQ(Core().Server_WriteDataPoint(5, memByte, aa, sizeof aa), 1);
    Settle();
    ASSERT_EQ(Core().Server_ModeWriteDataPoint(block), FLAGWRITE_DONE);
    ASSERT_EQ(Core().Server_ModeWriteDataPoint(memByte), FLAGWRITE_DONE);
    ctl->ClearCalls();
    ctl->written.clear();
    ASSERT_EQ(Write(3, unitByte, 0xB0), 1);
    ASSERT_EQ(Write(4, memWord, 0x01), 1);
    Settle();
    EXPECT_EQ(ctl->written, (std::vector<std::vector<BYTE>>{{0xB0, 0x99, 0x99, 0x09}, {0x01, 0xAA, 0x22, 0x33}}));
}

// A block and a byte of one of its units written before one list: the
// byte's telegram is made with the block's bytes, not beside them.
TEST_F(WriteQueueTest, TwoTelegramsOverOneWordGoInTwoLists) {
    ctl->maxWriteBytes = 0;
    ctl->writesChangeValues = true;
    ctl->moduleBytes = true;
    const BYTE held[8] = {0x15, 0x15, 0x15, 0x15, 0x09, 0x55, 0x66, 0x77};
    ctl->PutBytes(0, 0x15, held, sizeof held);
    const uint32_t block = Writer(2, "0|15|32|3", DATATYPE_LONG, 2);
    const uint32_t unitByte = Writer(3, "0|16|32|3|4|4", DATATYPE_CHAR, 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(3, unitByte, 1), 1);
    Cycle(slot, 3); // the restart, then the unit read once
    std::vector<BYTE> two = {0x88, 0x88, 0x88, 0x08, 0x99, 0x99, 0x99, 0x09};
    ASSERT_EQ(Core().Server_WriteDataPoint(2, block, two.data(), two.size()), 1);
    ASSERT_EQ(Write(3, unitByte, 0xB0), 1);
    Settle();
    EXPECT_EQ(ctl->Bytes(0, 0x16, 4), (std::vector<BYTE>{0xB0, 0x99, 0x99, 0x09}));
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(block), FLAGWRITE_DONE);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(unitByte), FLAGWRITE_DONE);
}

// A list whose transmit returned 0 sent none of its writes: they go again
// with the next list, and no older write goes out after a newer one.
TEST_F(WriteQueueTest, AfterATransmitOfZeroNoOlderWriteGoesOutAgain) {
    ctl->writesChangeValues = true;
    const uint32_t polled = Active("0|15|32|3", 200, "M1", ACCESS_RD | ACCESS_WR_CONFIRMED);
    const uint32_t other = Writer(3, "0|15|32|3", DATATYPE_LONG, 1);
    Cycle(slot, 3);
    ASSERT_EQ(Write(kClient, polled, 0x11), 1);
    ctl->transmitResult = 0;
    Cycle(slot);
    ctl->transmitResult = 1;
    ASSERT_EQ(Write(3, other, 0x22), 1);
    ASSERT_EQ(Write(kClient, polled, 0x33), 1);
    ctl->written.clear();
    Settle();
    Cycle(slot, 4);
    EXPECT_EQ(ctl->values[TestDrvControl::Key(0, 0x15)], std::vector<BYTE>(4, 0x33));
    for (const auto& w : ctl->written) EXPECT_NE(w[0], 0x11) << "the older write went out again";
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(polled), FLAGWRITE_DONE);
}

// A part write whose other bytes no answer and no telegram told of reads the
// word first (also where no point of the address reads), and a point that
// reads before each write does so however well its word is known.
TEST_F(WriteQueueTest, APartWriteNeverGuessesTheBytesNobodyKnows) {
    ctl->writesChangeValues = true;
    struct Case {
        const char* what;
        WORD access;
        bool readOnce;
        std::vector<BYTE> sent;
    };
    const Case cases[] = {
        {"write-only, no reader of the address", ACCESS_WR_CONFIRMED, false, {0xB0, 0xC1, 0xC2, 0xC3}},
        {"its word read before, the module changed", ACCESS_RD | ACCESS_WR_CONFIRMED, true, {0xB0, 0xA1, 0xA2, 0xA3}},
        {"read before each write",
         ACCESS_RD | ACCESS_WR_CONFIRMED | ACCESS_RD_BEFORE_WR,
         true,
         {0xB0, 0xC1, 0xC2, 0xC3}},
    };
    Cycle(slot, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl->values[TestDrvControl::Key(0, 0x15)] = {0xA0, 0xA1, 0xA2, 0xA3};
        std::string text = "0|15|32|3|4|4";
        const uint32_t h = Core().Server_RegisterDataPoint(2, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                                           text.data(), c.access, {}, DATATYPE_CHAR, 1);
        ASSERT_NE(h, 0u);
        if (c.readOnce) {
            ASSERT_EQ(Core().Server_ActivateDataPoint(2, h, 1), 1);
            Cycle(slot, 3);
            ASSERT_EQ(P(h)->ExistData, 1);
        }
        ctl->values[TestDrvControl::Key(0, 0x15)] = {0xC0, 0xC1, 0xC2, 0xC3}; // changed on its own
        ctl->written.clear();
        ASSERT_EQ(Write(2, h, 0xB0), 1);
        Settle();
        EXPECT_EQ(ctl->written, (std::vector<std::vector<BYTE>>{c.sent}));
        EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_DONE);
        ASSERT_EQ(Core().Server_ClearDataPoint(2, h), 1);
    }
}

// Another client's confirmed whole write is known to the module's record:
// a part write after it goes out in the next list with its bytes, no read first.
TEST_F(WriteQueueTest, APartWriteAfterAConfirmedWholeWriteGoesAtOnceOverIt) {
    const uint32_t whole =
        Core().Server_RegisterDataPoint(2, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                        std::string("0|15|32|3").data(), ACCESS_WR_CONFIRMED, {}, DATATYPE_LONG, 1);
    const uint32_t part =
        Core().Server_RegisterDataPoint(3, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                        std::string("0|15|32|3|4|4").data(), ACCESS_WR_CONFIRMED, {}, DATATYPE_CHAR, 1);
    ASSERT_NE(whole, 0u);
    ASSERT_NE(part, 0u);
    Cycle(slot, 2);
    std::vector<BYTE> value = {0x44, 0x33, 0x22, 0x11};
    ASSERT_EQ(Core().Server_WriteDataPoint(2, whole, value.data(), value.size()), 1);
    Settle();
    ASSERT_EQ(Core().Server_ModeWriteDataPoint(whole), FLAGWRITE_DONE);
    ctl->ClearCalls();
    ASSERT_EQ(Write(3, part, 0xD0), 1);
    Cycle(slot);
    const TestDrvCall t = LastTransmit();
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0].write, (std::vector<BYTE>{0xD0, 0x33, 0x22, 0x11}));
}

// What the module held before its device failed counts no more once it is
// back: a part write reads the word the module holds now.
TEST_F(WriteQueueTest, WhatTheModuleHeldBeforeItsDeviceFailedCountsNoMore) {
    const uint32_t part = Writer(2, "0|15|32|3|4|4", DATATYPE_CHAR, 1);
    Active("0|200|32|1", 200); // another address of the module, polled
    ASSERT_EQ(Core().Server_ActivateDataPoint(2, part, 1), 1);
    Cycle(slot, 3);
    ASSERT_EQ(P(part)->ExistData, 1);
    ctl->silentNodes.insert("M1");
    for (int i = 0; i < 40 && P(part)->Device->IsInErrorMode != DEVICE_STATE_ERROR; ++i) Cycle(slot);
    ASSERT_EQ(P(part)->Device->IsInErrorMode, DEVICE_STATE_ERROR);
    ctl->values[TestDrvControl::Key(0, 0x15)] = {0xB0, 0xB1, 0xB2, 0xB3};
    ctl->silentNodes.clear();
    for (int i = 0; i < 60 && P(part)->Device->IsInErrorMode != DEVICE_STATE_OK; ++i) Cycle(slot);
    ASSERT_EQ(P(part)->Device->IsInErrorMode, DEVICE_STATE_OK);
    ctl->written.clear();
    ASSERT_EQ(Write(2, part, 0x11), 1);
    Settle();
    EXPECT_EQ(ctl->written, (std::vector<std::vector<BYTE>>{{0x11, 0xB1, 0xB2, 0xB3}}));
}

// The read a part write waits for is taken as every read is: when the
// driver declines it, nothing can be read, and the write goes made of what
// is known and, for the bytes nobody knows, of the point's own word (its
// first value here); a CAN identifier's frame that does not come leaves the
// write waiting and its device unblamed.
TEST_F(WriteQueueTest, APartWritesReadIsTakenAsEveryRead) {
    std::string text = "0|15|32|3|4|4";
    const uint32_t part = Core().Server_RegisterDataPoint(2, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                                          text.data(), ACCESS_WR_CONFIRMED, {}, DATATYPE_CHAR, 1);
    text = "3|123|32|3|4|4";
    const uint32_t frame = Core().Server_RegisterDataPoint(3, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                                           text.data(), ACCESS_WR_CONFIRMED, {}, DATATYPE_CHAR, 1);
    ASSERT_NE(part, 0u);
    ASSERT_NE(frame, 0u);
    Cycle(slot, 2);
    ctl->carries[TestDrvControl::Key(0, 0x15)] = 1; // the driver knows better now
    ctl->frames[0x123] = 0;                         // no frame seen yet
    ctl->written.clear();
    ASSERT_EQ(Write(2, part, 0xB0), 1);
    ASSERT_EQ(Write(3, frame, 0xB1), 1);
    Cycle(slot, 12);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(part), FLAGWRITE_DONE);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(frame), FLAGWRITE_PENDING);
    EXPECT_EQ(ctl->written, (std::vector<std::vector<BYTE>>{{0xB0, 0, 0, 0}}));
    EXPECT_EQ(P(frame)->Device->IsInErrorMode, DEVICE_STATE_OK);
}

// A download into the module: what the server knew of its bytes counts no
// more, and a part write reads its word anew.
TEST_F(WriteQueueTest, ADownloadIntoTheModuleForgetsWhatItHeld) {
    const uint32_t part = Writer(2, "0|15|32|3|4|4", DATATYPE_CHAR, 1);
    std::string text = "17|0|32|3";
    const uint32_t download = Core().Server_RegisterDataPoint(3, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                                              text.data(), ACCESS_WR_CONFIRMED, {}, DATATYPE_LONG, 1);
    ASSERT_NE(download, 0u);
    ASSERT_EQ(Core().Server_ActivateDataPoint(2, part, 1), 1);
    Cycle(slot, 3);
    ASSERT_EQ(P(part)->ExistData, 1);
    ctl->values[TestDrvControl::Key(0, 0x15)] = {0xC0, 0xC1, 0xC2, 0xC3}; // the program's
    ASSERT_EQ(Write(3, download, 0x01), 1);
    Settle();
    ASSERT_EQ(Core().Server_ModeWriteDataPoint(download), FLAGWRITE_DONE);
    ctl->written.clear();
    ASSERT_EQ(Write(2, part, 0xB0), 1);
    Settle();
    EXPECT_EQ(ctl->written, (std::vector<std::vector<BYTE>>{{0xB0, 0xC1, 0xC2, 0xC3}}));
}

// A point whose count of unconfirmed writes reached its bound: a write made
// while its telegram is out still goes out after it.
TEST_F(WriteQueueTest, AWriteCountAtItsBoundLosesNoWrite) {
    ctl->writesChangeValues = true;
    const uint32_t h = Writer(2, "0|15|32|3", DATATYPE_LONG, 1);
    Cycle(slot, 2);
    ASSERT_EQ(Write(2, h, 0x0A), 1);
    P(h)->CountWrite = 0xFFFF; // 65535 writes the module never confirmed
    Cycle(slot);               // 0x0A goes out
    ASSERT_EQ(Write(2, h, 0x0B), 1);
    Settle();
    EXPECT_EQ(ctl->values[TestDrvControl::Key(0, 0x15)], std::vector<BYTE>(4, 0x0B));
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_DONE);
}

// The read a part write waits for is in the writes' share of the list: reads
// due on every list leave it its place.
TEST_F(WriteQueueTest, APartWritesReadGetsAPlaceInAListFullOfReads) {
    for (int i = 0; i < 80; ++i) Active(Hex(0x300 + unsigned(i)).c_str(), 200);
    std::string text = "0|15|32|3|4|4";
    const uint32_t part = Core().Server_RegisterDataPoint(2, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                                          text.data(), ACCESS_WR_CONFIRMED, {}, DATATYPE_CHAR, 1);
    ASSERT_NE(part, 0u);
    Cycle(slot, 4);
    ASSERT_EQ(Write(2, part, 0xB0), 1);
    for (int i = 0; i < 10 && Core().Server_ModeWriteDataPoint(part) != FLAGWRITE_DONE; ++i) Cycle(slot);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(part), FLAGWRITE_DONE);
    EXPECT_EQ(ctl->written.back(), (std::vector<BYTE>{0xB0, 0xA1, 0xA2, 0xA3}));
}

// What the module holds, in the module's own terms: the driver says where a
// telegram's bytes lie (the module by its number, memory with the mode's
// base, a narrow value in its whole unit), and every byte a write telegram
// carries is one a waiting write sets or one the module is known to hold.
class ModuleBytesTest : public WriteQueueTest {
protected:
    void SetUp() override {
        WriteQueueTest::SetUp();
        ctl->moduleBytes = true;
        ctl->writesChangeValues = true;
        ctl->maxWriteBytes = 0;
        Cycle(slot, 2);
    }
    uint32_t Point(int client, const char* node, const char* address, LONG type, LONG count = 1,
                   WORD access = ACCESS_RD | ACCESS_WR_CONFIRMED) {
        std::string text = address;
        const uint32_t h = Core().Server_RegisterDataPoint(client, "TestDrv", "CAN_0", "TestDev", node, "map.map;proj",
                                                           text.data(), access, {}, type, count);
        EXPECT_NE(h, 0u) << node << " " << address;
        return h;
    }
    void Hold(const char* node, BYTE mode, DWORD address, std::vector<BYTE> bytes) {
        ctl->PutBytes(node, mode, address, bytes.data(), bytes.size());
    }
    std::vector<BYTE> Held(const char* node, BYTE mode, DWORD address) const {
        return ctl->Bytes(node, mode, address, 4);
    }
    // The point is read once (its device set up first).
    void ReadOnce(int client, uint32_t h) {
        ASSERT_EQ(Core().Server_ActivateDataPoint(client, h, 1), 1);
        for (int i = 0; i < 10 && !P(h)->ExistData; ++i) Cycle(slot);
        ASSERT_EQ(P(h)->ExistData, 1);
    }
    int Put(int client, uint32_t h, std::vector<BYTE> value) {
        value.resize(RoundedSize(P(h)->SizeDataBuffer), 0);
        return Core().Server_WriteDataPoint(client, h, value.data(), value.size());
    }
    using Bytes = std::vector<std::vector<BYTE>>;
};

// A narrow or packed parameter value goes in its whole unit: the unit's
// other bytes are read first and go out as the module holds them.
TEST_F(ModuleBytesTest, ANarrowValueTravelsInItsWholeUnit) {
    struct Case {
        const char* what;
        const char* address;
        LONG type, count;
        std::vector<BYTE> value, sent;
    };
    const Case cases[] = {
        {"a CHAR", "0|15|1|3", DATATYPE_CHAR, 1, {0xC3}, {0xC3, 0x33, 0x22, 0x11}},
        {"a SHORT", "0|15|8|3", DATATYPE_SHORT, 1, {0xEF, 0xBE}, {0xEF, 0xBE, 0x22, 0x11}},
        {"two packed CHARs", "0|15|1|3", DATATYPE_CHAR, 2, {0x11, 0x22}, {0x11, 0x22, 0x22, 0x11}},
        {"byte 1 of a LONG over a CHAR", "0|15|32|3|5|5", DATATYPE_CHAR, 1, {0x99}, {0x44, 0x99, 0x22, 0x11}},
        {"byte 0 of a LONG over a CHAR", "0|15|32|3|4|4", DATATYPE_CHAR, 1, {0xC3}, {0xC3, 0x33, 0x22, 0x11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hold("M1", 0, 0x15, {0x44, 0x33, 0x22, 0x11});
        const uint32_t h = Point(2, "M1", c.address, c.type, c.count);
        ASSERT_NE(h, 0u);
        ctl->written.clear();
        ASSERT_EQ(Put(2, h, c.value), 1);
        Settle();
        EXPECT_EQ(ctl->written, Bytes{c.sent});
        EXPECT_EQ(Held("M1", 0, 0x15), c.sent);
        EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_DONE);
        ASSERT_EQ(Core().Server_ClearDataPoint(2, h), 1);
    }
}

// One module under two names, one memory under three modes: a whole write
// through one is what a part write through the other builds on.
TEST_F(ModuleBytesTest, OneModuleAndOneMemoryHoldOneBelief) {
    struct Case {
        const char* what;
        const char* wholeNode;
        const char* whole;
        const char* partNode;
        const char* part;
        BYTE mode;
        DWORD address; // of the part's word, in its own mode
    };
    const Case cases[] = {
        {"parameters of M01 and M1", "M01", "0|15|32|3", "M1", "0|15|32|3|4|4", 0, 0x15},
        {"userware and a C variable", "M1", "4|100|32|3", "M1", "1|40100|32|3|4|4", 1, 0x40100},
        {"firmware and a C variable", "M1", "7|4100|32|3", "M1", "1|804100|32|3|4|4", 1, 0x804100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hold("M1", c.mode, c.address, {0x09, 0x55, 0x66, 0x77});
        const uint32_t part = Point(2, c.partNode, c.part, DATATYPE_CHAR);
        const uint32_t whole = Point(3, c.wholeNode, c.whole, DATATYPE_LONG);
        ReadOnce(2, part);
        Cycle(slot, 3); // a new device's restart
        ASSERT_EQ(Put(3, whole, {0x00, 0x43, 0x42, 0x51}), 1);
        Settle();
        ASSERT_EQ(Core().Server_ModeWriteDataPoint(whole), FLAGWRITE_DONE);
        ctl->written.clear();
        ASSERT_EQ(Put(2, part, {0xB0}), 1);
        Settle();
        EXPECT_EQ(ctl->written, (Bytes{{0xB0, 0x43, 0x42, 0x51}}));
        EXPECT_EQ(Held("M1", c.mode, c.address), (std::vector<BYTE>{0xB0, 0x43, 0x42, 0x51}));
        ASSERT_EQ(Core().Server_ClearDataPoint(2, part), 1);
        ASSERT_EQ(Core().Server_ClearDataPoint(3, whole), 1);
    }
}

// What the module held is believed no more once it may have changed unseen:
// after a set-up of the slot, after a telegram of its device went unanswered,
// after a write it may have taken without saying so; and an answer a stand-in
// took is what it holds. A part write then sends the bytes the module holds now.
TEST_F(ModuleBytesTest, APartWriteBuildsOnWhatTheModuleHoldsNow) {
    enum What { kSetUp, kUnanswered, kUnconfirmed, kStandInAnswer };
    struct Case {
        const char* what;
        What kind;
    };
    const Case cases[] = {{"a set-up of the slot", kSetUp},
                          {"a read of the device unanswered", kUnanswered},
                          {"a write taken but never confirmed", kUnconfirmed},
                          {"a reader cleared while its read was out", kStandInAnswer}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hold("M1", 0, 0x15, {0x44, 0x33, 0x22, 0x11});
        const uint32_t part = Point(2, "M1", "0|15|32|3|4|4", DATATYPE_CHAR);
        ReadOnce(2, part);
        std::vector<BYTE> now{0x55, 0x66, 0x77, 0x88};
        switch (c.kind) {
        case kSetUp:
            Hold("M1", 0, 0x15, now);
            ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
            break;
        case kUnanswered:
            Hold("M1", 0, 0x15, now);
            ctl->silentNodes.insert("M1");
            ASSERT_EQ(Core().Server_ActivateDataPoint(3, Point(3, "M1", "0|20|32|1", DATATYPE_LONG, 1, ACCESS_RD), 1),
                      1);
            Cycle(slot, 2); // its read goes unanswered
            ctl->silentNodes.clear();
            break;
        case kUnconfirmed: {
            // The module takes it, but its confirmation never comes.
            const uint32_t whole = Point(3, "M1", "0|15|32|3", DATATYPE_LONG);
            ctl->confirmWrites = false;
            ASSERT_EQ(Put(3, whole, now), 1);
            Hold("M1", 0, 0x15, now);
            Settle();
            ASSERT_EQ(Core().Server_ModeWriteDataPoint(whole), FLAGWRITE_FAILED);
            ctl->confirmWrites = true;
            ASSERT_EQ(Core().Server_ClearDataPoint(3, whole), 1);
            break;
        }
        case kStandInAnswer: {
            const uint32_t reader = Point(3, "M1", "0|15|32|1", DATATYPE_LONG, 1, ACCESS_RD);
            Hold("M1", 0, 0x15, now);
            ASSERT_EQ(Core().Server_ActivateDataPoint(3, reader, 1), 1);
            Cycle(slot); // its read goes out
            ASSERT_EQ(Core().Server_ClearDataPoint(3, reader), 1);
            Cycle(slot); // the stand-in takes the answer
            break;
        }
        }
        ctl->ClearCalls();
        ctl->written.clear();
        ASSERT_EQ(Put(2, part, {0xB0}), 1);
        Settle();
        EXPECT_EQ(ctl->written, (Bytes{{0xB0, 0x66, 0x77, 0x88}}));
        EXPECT_EQ(Core().Server_ModeWriteDataPoint(part), FLAGWRITE_DONE);
        ASSERT_EQ(Core().Server_ClearDataPoint(2, part), 1);
    }
}

// A whole write out when its point is cleared: the stand-in's taken telegram
// is what the module holds, and a write-only part point's write goes on it
// at once, with no read before.
TEST_F(ModuleBytesTest, AStandInsTakenTelegramIsWhatTheModuleHolds) {
    Hold("M1", 0, 0x15, {0x44, 0x33, 0x22, 0x11});
    const uint32_t part = Point(2, "M1", "0|15|32|2|4|4", DATATYPE_CHAR, 1, ACCESS_WR_CONFIRMED);
    const uint32_t whole = Point(3, "M1", "0|15|32|3", DATATYPE_LONG);
    // The new device answers its restart (which forgets what its module held).
    for (int i = 0; i < 20 && (P(part)->Device->IsInErrorMode != DEVICE_STATE_OK || slot->CountDataPointTrans); ++i)
        Cycle(slot);
    ASSERT_EQ(P(part)->Device->IsInErrorMode, DEVICE_STATE_OK);
    ctl->writesTakenAtTransmit = true;
    ASSERT_EQ(Put(3, whole, {0x00, 0x43, 0x42, 0x51}), 1);
    Cycle(slot); // the telegram goes out
    ASSERT_EQ(Core().Server_ClearDataPoint(3, whole), 1);
    Cycle(slot); // the stand-in takes its outcome
    ctl->ClearCalls();
    ctl->written.clear();
    ASSERT_EQ(Put(2, part, {0xB0}), 1);
    Settle();
    EXPECT_EQ(ctl->written, (Bytes{{0xB0, 0x43, 0x42, 0x51}}));
    for (const TestDrvCall& t : ctl->Calls(CALL_TRANSMIT))
        for (const TestDrvEntry& e : t.entries) EXPECT_NE(e.receive, 1) << "the word was read before the write";
}

// A block of two units never read, and a point on its second unit: the new
// address takes none of the block's unknown bytes as known, its part write
// reads them first.
TEST_F(ModuleBytesTest, AnAddressInsideABlockTakesNoUnknownByteAsKnown) {
    Hold("M1", 0, 0x15, {0x44, 0x33, 0x22, 0x11});
    Hold("M1", 0, 0x16, {0x0C, 0x0B, 0x0A, 0x09});
    const uint32_t block = Point(2, "M1", "0|15|32|3", DATATYPE_LONG, 2);
    const uint32_t unit = Point(3, "M1", "0|16|32|3|4|4", DATATYPE_CHAR);
    ASSERT_NE(block, 0u);
    ctl->written.clear();
    ASSERT_EQ(Put(3, unit, {0xB0}), 1);
    Settle();
    EXPECT_EQ(ctl->written, (Bytes{{0xB0, 0x0B, 0x0A, 0x09}}));
}

// A unit read, then forgotten (a set-up of the slot) while the module changes
// it, then a block over it registered: the block's run takes nothing of the
// forgotten bytes as known, the unit's part write reads them first.
TEST_F(ModuleBytesTest, ABlockOverAForgottenUnitTakesNoneOfItsBytesAsKnown) {
    Hold("M1", 0, 0x16, {0x0C, 0x0B, 0x0A, 0x09});
    const uint32_t unit = Point(3, "M1", "0|16|32|3|4|4", DATATYPE_CHAR);
    ReadOnce(3, unit);
    Hold("M1", 0, 0x16, {0x1C, 0x1B, 0x1A, 0x19});
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", "p"), 1);
    const uint32_t block = Point(2, "M1", "0|15|32|3", DATATYPE_LONG, 2);
    ASSERT_NE(block, 0u);
    ctl->written.clear();
    ASSERT_EQ(Put(3, unit, {0xB0}), 1);
    Settle();
    EXPECT_EQ(ctl->written, (Bytes{{0xB0, 0x1B, 0x1A, 0x19}}));
}

// Another client logs in, sets the slot up (with the slot's own parameters,
// as every client program does at its start) and registers on the address
// while a byte's write telegram is out: the write's state says what the
// module did with that telegram, whatever it does with the writes after.
TEST_F(ModuleBytesTest, AWriteOutWhenTheSlotIsSetUpSaysWhatTheModuleDidWithIt) {
    struct Case {
        const char* what;
        bool takenAtTransmit; // the module takes a write as it is sent, its answer comes with the receive
        bool confirmOut;      // the module confirms the telegram out at the set-up
        LONG transmitOut;     // what the transmit of that list returned
        bool confirmAfter;    // the module confirms the writes sent after the set-up
        int state;
        BYTE held; // byte 0 of the word in the end
    };
    const Case cases[] = {
        {"taken as sent, nothing confirmed after the set-up", true, true, 1, false, FLAGWRITE_DONE, 0xB0},
        {"taken with its answer, nothing confirmed after the set-up", false, true, 1, false, FLAGWRITE_DONE, 0xB0},
        {"taken with its answer, writes confirmed after the set-up", false, true, 1, true, FLAGWRITE_DONE, 0xB0},
        {"not sent (transmit 0): it goes out after the set-up", false, true, 0, true, FLAGWRITE_DONE, 0xB0},
        {"not confirmed at the set-up, taken after it", false, false, 1, true, FLAGWRITE_DONE, 0xB0},
        {"taken by the module neither at the set-up nor after it", false, false, 1, false, FLAGWRITE_FAILED, 0x09},
    };
    const std::vector<BYTE> word = {0x09, 0x55, 0x66, 0x77};
    ctl->maxWriteBytes = 4;
    int client = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hold("M1", 0, 0x15, word);
        ctl->writesTakenAtTransmit = c.takenAtTransmit;
        ctl->confirmWrites = true;
        ctl->transmitResult = 1;
        const int writer = client++, other = client++;
        const uint32_t low = Point(writer, "M1", "0|15|32|3|4|4", DATATYPE_CHAR);
        // The word is read once, so the byte's telegram goes out without a read.
        ReadOnce(writer, low);
        ctl->written.clear();
        ctl->confirmWrites = c.confirmOut;
        ctl->transmitResult = c.transmitOut;
        ASSERT_EQ(Put(writer, low, {0xB0}), 1);
        Cycle(slot); // the byte's telegram goes out
        ctl->transmitResult = 1;
        ASSERT_EQ(Core().Server_InitSlot(other, "TestDrv", "CAN_0", ""), 1);
        ctl->confirmWrites = c.confirmAfter;
        const uint32_t whole = Point(other, "M1", "0|15|32|3", DATATYPE_LONG);
        ASSERT_EQ(Core().Server_SetPollTime(other, whole, 200), 1);
        ASSERT_EQ(Core().Server_ActivateDataPoint(other, whole, 1), 1);
        Settle();
        const std::vector<BYTE> held = Held("M1", 0, 0x15);
        EXPECT_EQ(held[0], c.held);
        EXPECT_EQ(std::vector<BYTE>(held.begin() + 1, held.end()), std::vector<BYTE>(word.begin() + 1, word.end()));
        EXPECT_EQ(Core().Server_ModeWriteDataPoint(low), c.state);
        // A write the module took is not sent again.
        if (c.confirmOut && c.transmitOut) {
            EXPECT_EQ(ctl->written.size(), 1u);
        }
        ASSERT_EQ(Core().Server_ClearDataPoint(other, whole), 1);
        ASSERT_EQ(Core().Server_ClearDataPoint(writer, low), 1);
        Cycle(slot, 2);
    }
}

// An unanswered read before a write is no read: a point that reads its word
// before each write sends nothing while its device stays silent, and its
// write goes once a read was answered.
TEST_F(ModuleBytesTest, AnUnansweredReadBeforeAWriteIsNoRead) {
    Hold("M1", 0, 0x15, {0x44, 0x33, 0x22, 0x11});
    const uint32_t h =
        Point(2, "M1", "0|15|32|3", DATATYPE_LONG, 1, ACCESS_RD | ACCESS_WR_CONFIRMED | ACCESS_RD_BEFORE_WR);
    ctl->silentNodes.insert("M1");
    ctl->ClearCalls();
    ASSERT_EQ(Put(2, h, {0x01, 0x02, 0x03, 0x04}), 1);
    Cycle(slot, 4);
    for (const TestDrvCall& t : ctl->Calls(CALL_TRANSMIT))
        for (const TestDrvEntry& e : t.entries) EXPECT_NE(e.send, 1) << "a write went out before its read was answered";
    ctl->silentNodes.clear();
    ctl->written.clear();
    Settle();
    EXPECT_EQ(ctl->written, (Bytes{{0x01, 0x02, 0x03, 0x04}}));
}

// A device whose telegrams read nothing (the driver says so): a part write
// is made of what is known and, for a byte nobody can know, of the point's
// own word; it goes at once and the device is not failed for a read.
TEST_F(ModuleBytesTest, APartWriteOfADeviceThatReadsNothingGoesOnWhatIsKnown) {
    ctl->noReadsFor.insert("M2");
    Hold("M2", 0, 0x15, {0x44, 0x33, 0x22, 0x11});
    const uint32_t whole = Point(2, "M2", "0|15|32|2", DATATYPE_LONG, 1, ACCESS_WR_CONFIRMED);
    const uint32_t part = Point(3, "M2", "0|15|32|2|4|4", DATATYPE_CHAR, 1, ACCESS_WR_CONFIRMED);
    Cycle(slot, 3);
    ctl->written.clear();
    ASSERT_EQ(Put(3, part, {0xB0}), 1);
    Settle();
    ASSERT_EQ(Put(2, whole, {0x00, 0x43, 0x42, 0x51}), 1);
    Settle();
    ASSERT_EQ(Put(3, part, {0xB1}), 1);
    Settle();
    EXPECT_EQ(ctl->written, (Bytes{{0xB0, 0, 0, 0}, {0x00, 0x43, 0x42, 0x51}, {0xB1, 0x43, 0x42, 0x51}}));
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(part), FLAGWRITE_DONE);
    EXPECT_NE(P(part)->Device->IsInErrorMode, DEVICE_STATE_ERROR);
}

// A point whose write telegram and read are both out leaves its poll list
// (a poll-time change): its read's place goes to a stand-in, so the entries
// after it keep theirs (the drivers match answers by place).
TEST_F(ModuleBytesTest, AReadLeavingBesideItsWriteKeepsTheListsPlaces) {
    const uint32_t h = Point(2, "M1", "0|15|32|3", DATATYPE_LONG);
    ASSERT_EQ(Core().Server_SetPollTime(2, h, 200), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(2, h, 1), 1);
    const uint32_t behind = Active("0|30|32|1", 200);
    Cycle(slot, 3);
    S_DATAPOINT* after = P(behind);
    // Writes and cycles until one list holds the point's write, its read and the point behind.
    bool both = false;
    for (int i = 0; i < 10 && !both; ++i) {
        ASSERT_EQ(Put(2, h, {1, 2, 3, BYTE(i)}), 1);
        Cycle(slot);
        const auto list = std::vector<S_DATAPOINT*>(slot->DataList, slot->DataList + slot->CountDataPointTrans);
        both =
            std::count(list.begin(), list.end(), P(h)) == 2 && std::find(list.begin(), list.end(), after) != list.end();
    }
    if (!both) GTEST_SKIP() << "no list held the write, the read and the point behind together";
    const LONG count = slot->CountDataPointTrans;
    const auto at = std::find(slot->DataList, slot->DataList + count, after) - slot->DataList;
    ASSERT_EQ(Core().Server_SetPollTime(2, h, 400), 1);
    EXPECT_EQ(slot->CountDataPointTrans, count);
    EXPECT_EQ(slot->DataList[at], after);
}

// The terminal's text rows that write an IP address register for writing,
// and a write sends the address's four bytes.
TEST_F(ModuleBytesTest, ADottedAddressRowRegistersForWriting) {
    for (WORD access : {WORD(ACCESS_WR_CONFIRMED), WORD(ACCESS_RD_WR_CONFIRMED)}) {
        SCOPED_TRACE(access);
        const uint32_t h = Point(2, "M1", "0|15|256|3|52|52", DATATYPE_ULONG, 16, access);
        ASSERT_NE(h, 0u);
        ctl->written.clear();
        std::vector<BYTE> text(16, 0);
        std::memcpy(text.data(), "192.168.0.1", 11);
        ASSERT_EQ(Core().Server_WriteDataPoint(2, h, text.data(), text.size()), 1);
        Settle();
        ASSERT_EQ(ctl->written.size(), 1u);
        EXPECT_EQ(std::vector<BYTE>(ctl->written[0].begin(), ctl->written[0].begin() + 4),
                  (std::vector<BYTE>{192, 168, 0, 1}));
        ASSERT_EQ(Core().Server_ClearDataPoint(2, h), 1);
    }
}

} // namespace
} // namespace tlm::test
