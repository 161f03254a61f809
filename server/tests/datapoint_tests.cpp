// Data point services: registration, handles, chains, activation, poll times,
// reading and writing with conversion and scaling, clearing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server_fixture.h"

// Runs the data point services of the server core against a test driver and checks return codes,
// last errors, record fields and slot lists. The fixture opens slot CAN_0, and a test then
// registers points there by address string or directly, and works with the handles it gets back.
// Data reaches a point in two ways: AnsweredWith fills the read buffer by hand, or Cycle runs the
// slot so that the driver answers from its value table. Writes are checked in the other direction,
// by Sent, which runs cycles and picks the telegram out of the driver's recorded calls.
// ConversionTest adds a read helper for the converter and scaling tests.
extern "C" BOOL Tellmar_Direct_GetDevicePara(DWORD handle, char* buffer);

namespace tlm::test {
namespace {

class DataPointTest : public ServerFixture {
protected:
    // The base SetUp must run first, and the slot must be initialised before FindSlot can look it
    // up by driver and device name. A fatal assertion here keeps the test body from running, so
    // the tests may use ctl without checking it again.
    void SetUp() override {
        ServerFixture::SetUp();
        ctl = Control();
        ASSERT_NE(ctl, nullptr);
        ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
        slot = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
    }
    // Looks the record up anew at each call and gives null for a handle that is not registered.
    // Tests therefore call it again after a clear instead of keeping the pointer, which would
    // refer to a record that is gone.
    S_DATAPOINT* P(uint32_t h) { return Core().Server_IsValidDataPoint(h); }
    // The read buffer holds `value` as if the slot had just answered it.
    void AnsweredWith(S_DATAPOINT* p, const void* value, size_t size) {
        // Copies no more than the point's buffer holds. A value shorter than the buffer leaves the
        // remaining bytes as they were, which the packed-byte test relies on when it hands 4 bytes
        // to a 16-byte buffer.
        std::memcpy(p->DataBufferRead, value, std::min(size, size_t(p->SizeDataBuffer)));
        p->ExistData = 1;
        p->Device->IsInErrorMode = DEVICE_STATE_OK;
        // No cycle has run, so the proof that the data is current is made by hand as well: it
        // carries the slot's present generation, the scheduler's time and the number of value
        // bytes. Call this directly before the read, since a later generation or time would no
        // longer match what is stored here.
        static_cast<DataPointRecord*>(p)->vouch = {true, static_cast<SlotRecord*>(slot)->generation.load(),
                                                   Core().SchedulerTime(), EntryValueBytes(p)};
    }
    // The bytes the point's write telegram carries to the module, sent within
    // three cycles (a part write may wait for a read of its word first).
    std::vector<BYTE> Sent(uint32_t h) {
        // Recording is switched on and older calls are dropped, so a telegram from an earlier
        // write of the same point cannot be taken for this one.
        ctl->record = true;
        ctl->ClearCalls();
        // The recorded calls add up over the cycles and are searched again after each one. An
        // entry counts if it belongs to this point and has its send mark at 1, so a read of the
        // word that goes out first is passed over.
        for (int i = 0; i < 3; ++i) {
            Cycle(slot);
            for (const TestDrvCall& call : ctl->Calls(CALL_TRANSMIT))
                for (const TestDrvEntry& e : call.entries)
                    if (e.record == P(h) && e.send == 1) return e.write;
        }
        // ADD_FAILURE records the failure without leaving the function; the fatal gtest macros
        // cannot be used in a function that returns a value.
        ADD_FAILURE() << "the write never went out";
        return {};
    }
    TestDrvControl* ctl = nullptr;
    S_SLOT* slot = nullptr;
};

// The address string starts with the address mode, the address in hex and the data type:
// "0|1A|8|3" gives mode 0, address 0x1A and SHORT. Three elements of 2 bytes make the 6-byte
// buffer.
TEST_F(DataPointTest, RegistrationFillsTheRecordFromTheLibrary) {
    uint32_t h = Register("0|1A|8|3", ACCESS_RD, "M1", 0, 3);
    ASSERT_NE(h, 0u);
    S_DATAPOINT* p = P(h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->AddressMode, 0);
    EXPECT_EQ(p->Address, 0x1Au);
    EXPECT_EQ(p->OnlineDataType, LONG(DATATYPE_SHORT));
    EXPECT_EQ(p->TargetDataType, LONG(DATATYPE_SHORT));
    EXPECT_EQ(p->Count, 3);
    EXPECT_EQ(p->SizeDataBuffer, 6);
    EXPECT_EQ(p->Access, ACCESS_RD);
    EXPECT_NE(p->DataBufferRead, nullptr);
    // Buffers follow the access: a point registered for reading alone gets no write buffer.
    EXPECT_EQ(p->DataBufferWrite, nullptr);
    EXPECT_EQ(p->Instance, kClient);
    // The device record is created together with its first point and stays in the NEW state here
    // because no cycle has run.
    EXPECT_EQ(p->Device->IsInErrorMode, DEVICE_STATE_NEW);
    EXPECT_EQ(Core().Server_GetDataPointSize(h), 6);
    char para[256];
    ASSERT_EQ(Core().Server_GetDevicePara(h, para, sizeof para), 1);
    EXPECT_STREQ(para, "map.map;proj");
}

// The exported function takes no core argument and finds the core through the host instance. It
// gives 0 while no instance is set, for a handle that is not registered, and once the core is
// gone.
TEST_F(DataPointTest, HostExportGivesTheDeviceParameters) {
    uint32_t h = Register("0|1A|8|3", ACCESS_RD);
    char para[256] = {};
    EXPECT_EQ(Tellmar_Direct_GetDevicePara(h, para), 0); // no server core yet
    CServerCore::SetHostInstance(&Core());
    ASSERT_EQ(Tellmar_Direct_GetDevicePara(h, para), 1);
    EXPECT_STREQ(para, "map.map;proj");
    EXPECT_EQ(Tellmar_Direct_GetDevicePara(h + 7, para), 0);
    // This has to come last, as Core() has no object to give afterwards. The handle is a plain
    // number and can still be passed.
    core_.reset(); // a core that shuts down leaves the host
    EXPECT_EQ(Tellmar_Direct_GetDevicePara(h, para), 0);
}

// Without an address string the caller supplies what the library would otherwise give: mode,
// address, converter ids, both data types and the count.
TEST_F(DataPointTest, DirectRegistrationTakesTypesAndConverterIds) {
    const BYTE initial[4] = {0x10, 0x20, 0x30, 0x40};
    uint32_t h = Core().Server_RegisterDataPointDirect(kClient, "TestDrv", "CAN_0", "TestDev", "M1", "", 3, 0x123,
                                                       ACCESS_RD | ACCESS_WR_CONFIRMED, 1, 1, {}, DATATYPE_UCHAR,
                                                       DATATYPE_UCHAR, 2, initial);
    ASSERT_NE(h, 0u);
    S_DATAPOINT* p = P(h);
    EXPECT_EQ(p->AddressMode, 3);
    EXPECT_EQ(p->Address, 0x123u);
    EXPECT_EQ(p->SizeDataBuffer, 2);
    EXPECT_EQ(p->ConvertIdRead, 1);
    ASSERT_NE(p->ConvertFunctionRead, nullptr);
    // Two UCHAR elements take 2 of the 4 initial bytes, and the rest of the write buffer is 0
    // rather than 0x30 and 0x40. The buffer can be read for 4 bytes although SizeDataBuffer is 2.
    EXPECT_EQ(std::vector<BYTE>(p->DataBufferWrite, p->DataBufferWrite + 4), (std::vector<BYTE>{0x10, 0x20, 0, 0}));
    // Read converter 1 adds one to each element, so the device bytes 5 and 6 reach the client as 6
    // and 7.
    AnsweredWith(p, "\x05\x06", 2);
    BYTE out[2];
    LONG len = 0;
    ASSERT_EQ(Core().Server_ReadDataPoint(kClient, h, out, sizeof out, &len), 1);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[1], 7);
}

// No initial value is passed here, so the first byte 0x2A can come only from the library's
// description of address 0x20.
TEST_F(DataPointTest, WriteBufferStartsWithTheLibraryDefault) {
    uint32_t h = Register("0|20|32|3", ACCESS_WR_CONFIRMED);
    ASSERT_NE(h, 0u);
    ASSERT_NE(P(h)->DataBufferWrite, nullptr);
    EXPECT_EQ(P(h)->DataBufferWrite[0], 0x2A);
}

// A refused registration must undo its work: no point is counted, and a device entered for it is
// taken out of the slot again.
TEST_F(DataPointTest, FailedRegistrationsLeaveNoRecord) {
    struct Case {
        const char* address;
        WORD access;
        // The second case fails on access: the fourth field of its address is 1, which admits
        // reading but not writing.
        uint16_t error;
    } cases[] = {
        {"garbage", ACCESS_RD, ERR_DATAPOINT_UNKNOWN},
        {"0|10|8|1", ACCESS_WR_CONFIRMED, ERR_ACCESS_VIOLATION},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Register(c.address, c.access), 0u) << c.address;
        EXPECT_EQ(LastError(), c.error) << c.address;
        EXPECT_EQ(Core().DataPointCount(), 0u);
        EXPECT_EQ(slot->FirstDevice, nullptr) << c.address;
    }
    std::string addr = "0|10|8|1";
    // A device type whose library does not load fails with the same error on both registration
    // routes, by string here and directly below. Both must leave the slot without a device.
    EXPECT_EQ(Core().Server_RegisterDataPoint(kClient, "TestDrv", "CAN_0", "NoLib", "M1", "", addr.data(), ACCESS_RD,
                                              {}, 0, 1),
              0u);
    EXPECT_EQ(LastError(), ERR_DEVICE_LOAD);
    EXPECT_EQ(slot->FirstDevice, nullptr);
    EXPECT_EQ(Core().Server_RegisterDataPointDirect(kClient, "TestDrv", "CAN_0", "NoLib", "M1", "", 0, 0x10, ACCESS_RD,
                                                    1, 1, {}, DATATYPE_UCHAR, DATATYPE_UCHAR, 1, nullptr),
              0u);
    EXPECT_EQ(LastError(), ERR_DEVICE_LOAD);
    EXPECT_EQ(slot->FirstDevice, nullptr) << "a device without points would get restart telegrams";
}

// 6000 LONG elements would need 24000 bytes. The registration still succeeds, so a nonzero handle
// alone does not tell the caller that the point was cut; the last error does.
TEST_F(DataPointTest, OversizedPointIsCutWithWarning) {
    uint32_t h = Register("0|10|32|1", ACCESS_RD, "M1", 0, 6000);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(LastError(), ERR_READ_BUFFER_TOO_SMALL);
    EXPECT_EQ(P(h)->SizeDataBuffer, MAX_SIZE_DATABUFFER);
}

TEST_F(DataPointTest, ForgedAndStaleHandlesAreRefused) {
    uint32_t h = Register("0|10|8|1", ACCESS_RD);
    ASSERT_NE(h, 0u);
    // Registration may have left an error behind, and the check after the loop needs a clean
    // start: a bad handle makes the services return 0 but enters no error for the client.
    Core().Errors().Clear(kClient);
    // h + 1 is the closest guess, next to a handle that exists but not handed out itself.
    for (uint32_t bad : {0u, 0xFFFFFFFFu, h + 1, 0x12345678u}) {
        EXPECT_EQ(P(bad), nullptr);
        EXPECT_EQ(Core().Server_ActivateDataPoint(kClient, bad, 1), 0);
        EXPECT_EQ(Core().Server_ClearDataPoint(kClient, bad), 0);
        EXPECT_EQ(Core().Server_GetPollTime(bad), 0);
        EXPECT_EQ(Core().Server_GetDataPointSize(bad), 0);
    }
    EXPECT_EQ(LastError(), 0);
    // From here on h is stale: it was valid once, and reading or writing through it must fail as
    // quietly as with an invented handle.
    ASSERT_EQ(Core().Server_ClearDataPoint(kClient, h), 1);
    BYTE value[4];
    LONG len = 0;
    EXPECT_EQ(Core().Server_ReadDataPoint(kClient, h, value, sizeof value, &len), 0);
    EXPECT_EQ(Core().Server_WriteDataPoint(kClient, h, value, sizeof value), 0);
    EXPECT_EQ(LastError(), 0);
    // The same address gets a new id, so a client still holding the old handle cannot reach the
    // new point by mistake.
    uint32_t again = Register("0|10|8|1", ACCESS_RD);
    EXPECT_NE(again, h); // an id is not handed out twice
}

// HandleOf is the reverse of P: it turns a record back into its handle and gives 0 for null or for
// an entry that is not a registered point.
TEST_F(DataPointTest, HandleOfAnswersOnlyForRegisteredRecords) {
    uint32_t h = Register("0|10|8|1", ACCESS_RD);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Core().HandleOf(P(h)), h);
    EXPECT_EQ(Core().HandleOf(nullptr), 0u);
    // The restart entry stands in the data list like a point but has no handle;
    // the slot's fields behind it must not be taken for one.
    slot->CheckRestartTelegram = h;
    EXPECT_EQ(Core().HandleOf(&slot->RestartEntry), 0u);
}

// A poll time of small size is raised to 200 and its sign is kept: 150 becomes 200 and -50 becomes
// -200. 250 is lowered to 200, 0 is accepted as it stands, and 7 is refused. The sign matters
// because it decides which poll list the point joins.
TEST_F(DataPointTest, PollTimeRules) {
    uint32_t h = Register("0|10|8|1", ACCESS_RD);
    struct Case {
        LONG given;
        int result;
        LONG stored;
    } cases[] = {{7, 0, 0},         {150, 1, 200},   {250, 1, 200}, {-50, 1, -200},
                 {-1000, 1, -1000}, {1000, 1, 1000}, {0, 1, 0}};
    for (const Case& c : cases) {
        // Cleared for each case, so that the error checked after a refusal is the one this case
        // caused.
        Core().Errors().Clear(kClient);
        EXPECT_EQ(Core().Server_SetPollTime(kClient, h, c.given), c.result) << c.given;
        if (c.result) EXPECT_EQ(Core().Server_GetPollTime(h), c.stored) << c.given;
        else EXPECT_EQ(LastError(), ERR_POLLTIME);
    }
    ASSERT_EQ(Core().Server_SetPollTime(kClient, h, 1000), 1);
    EXPECT_EQ(P(h)->PreTime, 1000u); // the driver's pre-time
    EXPECT_EQ(P(h)->NextPoll, 36000000u / 1000);
    // A point without read access is not polled, so setting its poll time fails on the access,
    // although 1000 was accepted for the reader above.
    uint32_t w = Register("0|11|8|2", ACCESS_WR_CONFIRMED);
    EXPECT_EQ(Core().Server_SetPollTime(kClient, w, 1000), 0);
    EXPECT_EQ(LastError(), ERR_READ_ACCESS);
}

TEST_F(DataPointTest, ReadBeforeValidDataFailsWithZeros) {
    uint32_t h = Register("0|10|32|1", ACCESS_RD);
    // Filled with 9 so that the test can see the failed read overwrite the buffer: the client gets
    // zeros and the length 4, not its old bytes.
    BYTE value[4] = {9, 9, 9, 9};
    LONG len = 0;
    EXPECT_EQ(Core().Server_ReadDataPoint(kClient, h, value, sizeof value, &len), 0);
    EXPECT_EQ(LastError(), ERR_READ_NO_DATA);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(value[0] | value[1] | value[2] | value[3], 0);
    uint32_t w = Register("0|11|32|3", ACCESS_WR_CONFIRMED);
    // Missing access is reported differently from missing data, so a client can tell a point it
    // may not read from one that has no answer yet.
    EXPECT_EQ(Core().Server_ReadDataPoint(kClient, w, value, sizeof value, &len), 0);
    EXPECT_EQ(LastError(), ERR_READ_ACCESS);
    EXPECT_EQ(Core().Server_WriteDataPoint(kClient, h, value, sizeof value), 0);
    EXPECT_EQ(LastError(), ERR_WRITE_ACCESS);
}

// Activations are counted per point. Up to MAX_ACTIVATED of them nest, the next one is refused,
// and the point leaves the poll list only when as many deactivations have followed.
TEST_F(DataPointTest, ActivationLimits) {
    uint32_t w = Register("0|11|32|3", ACCESS_WR_CONFIRMED);
    EXPECT_EQ(Core().Server_ActivateDataPoint(kClient, w, 1), 0);
    EXPECT_EQ(LastError(), ERR_ACTIVATE_NOT_ALLOWED);
    uint32_t h = Register("0|10|32|1", ACCESS_RD);
    EXPECT_EQ(Core().Server_ActivateDataPoint(kClient, h, 0), 1); // not active: nothing to do
    for (int i = 0; i < MAX_ACTIVATED; ++i) ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    EXPECT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 0);
    EXPECT_EQ(LastError(), ERR_ACTIVATE_NOT_ALLOWED);
    // The slot counts the point once, however often it was activated.
    EXPECT_EQ(slot->DP_RealTime_activated, 1u);
    // One deactivation for each activation above; stopping earlier would leave the point in the
    // list.
    for (int i = 0; i < MAX_ACTIVATED; ++i) ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 0), 1);
    EXPECT_EQ(slot->DP_RealTime_activated, 0u);
    EXPECT_EQ(slot->RealTimeList, nullptr);
}

// A positive poll time puts an active point in the real-time list and a negative one in the other
// list. The shortest time stands first, and points with equal times keep the order of their
// activation.
TEST_F(DataPointTest, PollListsSortedByPollTime) {
    uint32_t a = Register("0|1|8|1", ACCESS_RD), b = Register("0|2|8|1", ACCESS_RD), c = Register("0|3|8|1", ACCESS_RD),
             d = Register("0|4|8|1", ACCESS_RD);
    Core().Server_SetPollTime(kClient, a, 2000);
    Core().Server_SetPollTime(kClient, b, 500);
    Core().Server_SetPollTime(kClient, c, 2000);
    Core().Server_SetPollTime(kClient, d, -1000);
    // Activated in the order a, b, c, d: b with 500 goes in front of a with 2000, c with 2000
    // joins behind a, and d with -1000 goes to the other list.
    for (uint32_t h : {a, b, c, d}) ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    ASSERT_EQ(slot->RealTimeList, P(b));
    EXPECT_EQ(P(b)->NextRealTime, P(a));
    EXPECT_EQ(P(a)->NextRealTime, P(c)); // joins after equal poll times
    EXPECT_EQ(slot->NonRealTimeList, P(d));
    EXPECT_EQ(slot->DP_RealTime_activated, 3u);
    EXPECT_EQ(slot->DP_NonRealTime_activated, 1u);
    // A new poll time re-sorts the list.
    ASSERT_EQ(Core().Server_SetPollTime(kClient, c, 200), 1);
    EXPECT_EQ(slot->RealTimeList, P(c));
    // Changing the sign of an active point moves it across: it leaves the real-time list, whose
    // count falls from 3 to 2, and stands behind d, since -2000 is the longer time.
    ASSERT_EQ(Core().Server_SetPollTime(kClient, a, -2000), 1);
    EXPECT_EQ(slot->DP_RealTime_activated, 2u);
    EXPECT_EQ(slot->NonRealTimeList->NextNonRealTime, P(a));
}

// Points of one device with the same address form a chain and share the read buffer and its copy.
// Write buffers stay separate, because each writer has its own value to send.
TEST_F(DataPointTest, SameAddressSharesAndGrowsBuffers) {
    uint32_t a = Register("0|10|8|3", ACCESS_RD, "M1", 0, 1);
    // Four SHORT elements need 8 bytes where the first point needed 2. When the buffer grows, the
    // records already in the chain must point to the new one too.
    uint32_t b = Register("0|10|8|3", ACCESS_RD, "M1", 0, 4); // larger
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(P(a)->DataBufferRead, P(b)->DataBufferRead);
    EXPECT_EQ(P(a)->DataBufferReadCopy, P(b)->DataBufferReadCopy);
    EXPECT_EQ(P(a)->NextSameAddress, P(b));
    // The shared buffer takes the larger point's 8 bytes (ASan checks the size).
    std::memset(P(b)->DataBufferRead, 0x11, 8);
    uint32_t other = Register("0|10|8|3", ACCESS_RD, "M2");
    EXPECT_NE(P(other)->DataBufferRead, P(a)->DataBufferRead); // another device, another chain
    // A point that only writes gets no part of the shared read buffer, even at the same address.
    uint32_t w = Register("0|10|8|3", ACCESS_WR_CONFIRMED, "M1");
    EXPECT_EQ(P(w)->DataBufferRead, nullptr);
    EXPECT_NE(P(w)->DataBufferWrite, nullptr); // a writer's own, never shared
    // A point with both accesses joins the shared read buffer but still has a write buffer of its
    // own.
    uint32_t w2 = Register("0|10|8|3", ACCESS_RD | ACCESS_WR_CONFIRMED, "M1");
    EXPECT_EQ(P(w2)->DataBufferRead, P(a)->DataBufferRead);
    EXPECT_NE(P(w2)->DataBufferWrite, P(w)->DataBufferWrite);
}

// A chain has one place in the poll list, held by its head, and the active point with the shortest
// poll time must be that head; otherwise the address would be polled too slowly for it.
TEST_F(DataPointTest, ActivatingAShorterPollTimeMakesTheHead) {
    uint32_t a = Register("0|10|8|1", ACCESS_RD), b = Register("0|10|8|1", ACCESS_RD);
    ASSERT_EQ(Core().Server_SetPollTime(kClient, a, 1000), 1);
    ASSERT_EQ(Core().Server_SetPollTime(kClient, b, 500), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, a, 1), 1);
    EXPECT_EQ(slot->RealTimeList, P(a));
    // b with 500 overtakes a with 1000: it moves to the front of the chain and takes over a's
    // place in the poll list. The count stays 1, as a is still active but is served through b.
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, b, 1), 1);
    EXPECT_EQ(P(b)->PrevSameAddress, nullptr);
    EXPECT_EQ(P(b)->NextSameAddress, P(a));
    EXPECT_EQ(slot->RealTimeList, P(b));
    EXPECT_EQ(P(b)->NextRealTime, nullptr);
    EXPECT_EQ(slot->DP_RealTime_activated, 1u);
    // Deactivating the head hands the list place back.
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, b, 0), 1);
    EXPECT_EQ(slot->RealTimeList, P(a));
    EXPECT_EQ(P(a)->PrevSameAddress, nullptr);
}

// When the head of a chain is cleared, the next point takes over three things at once: the front
// of the chain, the place in the poll list and the shared read buffer.
TEST_F(DataPointTest, ClearingHeadOfThreeHandsOver) {
    uint32_t h1 = Register("0|10|8|3", ACCESS_RD | ACCESS_WR_CONFIRMED, "M1", 0, 2);
    uint32_t h2 = Register("0|10|8|3", ACCESS_RD, "M1", 0, 2);
    uint32_t h3 = Register("0|10|8|3", ACCESS_RD, "M1", 0, 2);
    for (uint32_t h : {h1, h2, h3}) ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    // Kept before the clear, because the test has to show that the remaining points still use this
    // same memory and that it went neither with the head nor to a new buffer.
    BYTE* read = P(h1)->DataBufferRead;
    ASSERT_EQ(P(h2)->PrevSameAddress, P(h1));
    ASSERT_EQ(Core().Server_ClearDataPoint(kClient, h1), 1);
    EXPECT_EQ(P(h1), nullptr);
    EXPECT_EQ(P(h2)->PrevSameAddress, nullptr);
    EXPECT_EQ(P(h2)->NextSameAddress, P(h3));
    EXPECT_EQ(slot->RealTimeList, P(h2));
    EXPECT_EQ(P(h2)->DataBufferRead, read);
    EXPECT_EQ(P(h3)->DataBufferRead, read);
    EXPECT_EQ(P(h2)->DataBufferWrite, nullptr); // the head's write buffer went with it
    read[0] = 0x5A;                             // still valid memory
    // Clearing the remaining two empties the chain, and with the last point the device, the poll
    // list and the count go as well.
    ASSERT_EQ(Core().Server_ClearDataPoint(kClient, h2), 1);
    ASSERT_EQ(Core().Server_ClearDataPoint(kClient, h3), 1);
    EXPECT_EQ(slot->FirstDevice, nullptr);
    EXPECT_EQ(slot->RealTimeList, nullptr);
    EXPECT_EQ(slot->DP_RealTime_activated, 0u);
}

TEST_F(DataPointTest, ClearingLastPointFreesTheDevice) {
    uint32_t h = Register("0|10|8|1", ACCESS_RD);
    // Set by hand as a marker. If the clear kept the device, the new point would find OK here;
    // finding NEW shows that the device record was made afresh.
    P(h)->Device->IsInErrorMode = DEVICE_STATE_OK;
    ASSERT_EQ(Core().Server_ClearDataPoint(kClient, h), 1);
    EXPECT_EQ(slot->FirstDevice, nullptr);
    uint32_t again = Register("0|10|8|1", ACCESS_RD);
    EXPECT_EQ(P(again)->Device->IsInErrorMode, DEVICE_STATE_NEW);
}

// Both clients have their point on the same slot and device. The clean-up returns the number of
// points it cleared, here 1, and goes by the owner of a point.
TEST_F(DataPointTest, ClientCleanUpClearsOnlyItsPoints) {
    uint32_t mine = Register("0|10|8|1", ACCESS_RD);
    std::string addr = "0|11|8|1";
    uint32_t theirs =
        Core().Server_RegisterDataPoint(2, "TestDrv", "CAN_0", "TestDev", "M1", "", addr.data(), ACCESS_RD, {}, 0, 1);
    EXPECT_EQ(Core().ClearClientDataPoints(kClient), 1);
    EXPECT_EQ(P(mine), nullptr);
    EXPECT_NE(P(theirs), nullptr);
}

TEST_F(DataPointTest, SetAddressAndPresetReadData) {
    uint32_t h = Register("0|10|8|1", ACCESS_RD, "M1", 0, 4);
    // The buffer made at registration sets the limit for a move: four SHORT elements gave 8 bytes,
    // so five elements with 10 bytes are refused and two with 4 bytes fit.
    EXPECT_EQ(Core().Server_SetDataPointAddress(kClient, h, 3, 0x99, 5), 0);
    EXPECT_EQ(LastError(), ERR_ADDRESS_BUFFER_TOO_SMALL);
    ASSERT_EQ(Core().Server_SetDataPointAddress(kClient, h, 3, 0x99, 2), 1);
    BYTE mode = 0;
    DWORD address = 0;
    LONG count = 0;
    ASSERT_EQ(Core().Server_GetDataPointAddress(h, &mode, &address, &count), 1);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(address, 0x99u);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    // An active point cannot be moved; it must be deactivated first. The count of 1 would fit, so
    // the refusal comes from the activation alone.
    EXPECT_EQ(Core().Server_SetDataPointAddress(kClient, h, 0, 0x10, 1), 0);
    EXPECT_EQ(LastError(), ERR_ADDRESS_ACTIVE);

    BYTE preset[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A preset fills the read buffer but leaves ExistData at 0, so it does not pass for an answer
    // of the device.
    ASSERT_EQ(Core().Server_SetReadData(kClient, h, preset, sizeof preset), 1);
    EXPECT_EQ(P(h)->DataBufferRead[7], 8);
    EXPECT_EQ(P(h)->ExistData, 0);
    // Stands in for an answer from the device. Once there is one, a preset is refused, as it would
    // replace real data.
    P(h)->ExistData = 1;
    EXPECT_EQ(Core().Server_SetReadData(kClient, h, preset, sizeof preset), 0);
    EXPECT_EQ(LastError(), ERR_SETREAD_HAS_DATA);
}

// Reads of a point whose read buffer already holds the device's value.
class ConversionTest : public DataPointTest {
protected:
    // Puts the device's bytes into the read buffer and returns what the client gets after
    // conversion and scaling. The result has the size of the point's buffer, which may be more
    // than the bytes passed in.
    std::vector<BYTE> ReadWith(uint32_t h, const std::vector<BYTE>& device) {
        S_DATAPOINT* p = P(h);
        AnsweredWith(p, device.data(), device.size());
        std::vector<BYTE> out(size_t(p->SizeDataBuffer));
        LONG len = 0;
        EXPECT_EQ(Core().Server_ReadDataPoint(kClient, h, out.data(), out.size(), &len), 1);
        EXPECT_EQ(len, p->SizeDataBuffer);
        return out;
    }
};

TEST_F(ConversionTest, ScaledShortReadsAndWrites) {
    ScaleLimits lim;
    // Device values 0..1000 map onto client values 0..100, with the minimums left as ScaleLimits
    // sets them. 500 reads as 50; 2000 is clamped to 1000 first and reads as 100; -5 is clamped to
    // 0.
    int32_t sigMax = 1000, varMax = 100;
    std::memcpy(lim.SigMax, &sigMax, 4);
    std::memcpy(lim.VarMax, &varMax, 4);
    uint32_t h = Register("0|10|8|3", ACCESS_RD | ACCESS_WR_CONFIRMED, "M1", 0, 1, lim);
    struct Case {
        int16_t device;
        int16_t client;
    } cases[] = {{500, 50}, {2000, 100}, {-5, 0}, {1000, 100}};
    for (const Case& c : cases) {
        auto out = ReadWith(h, Le16(c.device));
        int16_t v;
        std::memcpy(&v, out.data(), 2);
        EXPECT_EQ(v, c.client) << c.device;
    }
    BYTE value[4] = {};
    int16_t fifty = 50;
    std::memcpy(value, &fifty, 2);
    ASSERT_EQ(Core().Server_WriteDataPoint(kClient, h, value, sizeof value), 1);
    // The write runs the scaling backwards: the client's 50 leaves for the module as 500. A SHORT
    // takes the first 2 bytes of the telegram's value.
    int16_t sent;
    std::memcpy(&sent, Sent(h).data(), 2);
    EXPECT_EQ(sent, 500);
}

TEST_F(ConversionTest, FloatScalingAndUnscaledTypes) {
    ScaleLimits lim;
    float sMin = 0, sMax = 10, vMin = 0, vMax = 1;
    std::memcpy(lim.SigMin, &sMin, 4);
    std::memcpy(lim.SigMax, &sMax, 4);
    std::memcpy(lim.VarMin, &vMin, 4);
    std::memcpy(lim.VarMax, &vMax, 4);
    uint32_t f = Register("0|10|128|1", ACCESS_RD, "M1", 0, 1, lim);
    // 5 lies halfway in 0..10 and so reads as 0.5, halfway in 0..1.
    float device = 5.0f, client = 0;
    auto out = ReadWith(f, std::vector<BYTE>(reinterpret_cast<BYTE*>(&device), reinterpret_cast<BYTE*>(&device) + 4));
    std::memcpy(&client, out.data(), 4);
    EXPECT_FLOAT_EQ(client, 0.5f);
    uint32_t c = Register("0|11|1|1", ACCESS_RD, "M1", 0, 1, lim); // CHAR: never scaled
    EXPECT_EQ(ReadWith(c, {200})[0], 200);
}

// Limits whose minimums are not 0, on every scaled type: a read maps Sig onto
// Var and adds VarMin back, a write maps Var onto Sig and adds SigMin back;
// each clamps to its own source range first. The factors are exact in float.
TEST_F(ConversionTest, ScalingWithMinimumsOtherThanZero) {
    // The 4 bytes of a value or limit of `type` (16-bit types in the low half).
    auto bytes = [](LONG type, double v) {
        // Starts as zeros, so a 16-bit value leaves the upper half 0 without sign extension: -40
        // is stored as D8 FF 00 00. Read as 32 bits that would be 65496, so the cases with
        // negative SHORT limits pass only if the limit is taken at the width of its type.
        std::vector<BYTE> out(4, 0);
        auto put = [&](auto x) { std::memcpy(out.data(), &x, sizeof x); };
        switch (type) {
        case DATATYPE_SHORT: put(int16_t(v)); break;
        case DATATYPE_USHORT: put(uint16_t(v)); break;
        case DATATYPE_LONG: put(int32_t(v)); break;
        case DATATYPE_ULONG: put(uint32_t(v)); break;
        default: put(float(v)); break;
        }
        return out;
    };
    auto value = [](LONG type, const BYTE* b) -> double {
        // The argument only selects the type; its value is overwritten by the bytes at b.
        auto get = [&](auto x) {
            std::memcpy(&x, b, sizeof x);
            return double(x);
        };
        switch (type) {
        case DATATYPE_SHORT: return get(int16_t{});
        case DATATYPE_USHORT: return get(uint16_t{});
        case DATATYPE_LONG: return get(int32_t{});
        case DATATYPE_ULONG: return get(uint32_t{});
        default: return get(float{});
        }
    };
    enum Way { kRead, kWrite };
    struct Case {
        LONG type;
        double sigMin, sigMax, varMin, varMax;
        Way way;
        double in, out; // device -> client (read) or client -> device (write)
    };
    constexpr double kBig = 3000000000.0; // above the signed range
    // Worked example for Sig 4..20 and Var 10..110: reading 12 gives (12 - 4) / 16 = 0.5, times
    // 100 plus 10 is 60, and writing 60 leads back to 12. Reading 2 is clamped to 4 and gives 10.
    // The USHORT and ULONG cases lie above the signed range of their width, so signed arithmetic
    // would show.
    const Case cases[] = {
        {DATATYPE_FLOAT, 4, 20, 0, 100, kRead, 12, 50},
        {DATATYPE_FLOAT, 4, 20, 0, 100, kWrite, 50, 12},
        {DATATYPE_FLOAT, 4, 20, 10, 110, kRead, 12, 60},
        {DATATYPE_FLOAT, 4, 20, 10, 110, kWrite, 60, 12},
        {DATATYPE_FLOAT, 4, 20, 10, 110, kRead, 2, 10},    // below SigMin: VarMin
        {DATATYPE_FLOAT, 4, 20, 10, 110, kWrite, 200, 20}, // above VarMax: SigMax
        {DATATYPE_FLOAT, -20, -4, -110, -10, kRead, -12, -60},
        {DATATYPE_FLOAT, -20, -4, -110, -10, kWrite, -60, -12},
        {DATATYPE_SHORT, 4, 20, -40, 24, kRead, 12, -8},
        {DATATYPE_SHORT, 4, 20, -40, 24, kWrite, -8, 12},
        {DATATYPE_SHORT, 4, 20, -40, 24, kWrite, -100, 4}, // below VarMin: SigMin
        {DATATYPE_USHORT, 40000, 42000, 100, 600, kRead, 41000, 350},
        {DATATYPE_USHORT, 40000, 42000, 100, 600, kWrite, 350, 41000},
        {DATATYPE_USHORT, 40000, 42000, 100, 600, kRead, 50000, 600}, // above SigMax: VarMax
        {DATATYPE_LONG, -1000, 1000, 200, 700, kRead, 0, 450},
        {DATATYPE_LONG, -1000, 1000, 200, 700, kWrite, 450, 0},
        {DATATYPE_ULONG, kBig, kBig + 400, 50, 150, kRead, kBig + 200, 100},
        {DATATYPE_ULONG, kBig, kBig + 400, 50, 150, kWrite, 100, kBig + 200},
    };
    // Counts up with each case, so that every point has an address of its own and does not join
    // the chain of an earlier case, whose points stay registered until the test ends.
    DWORD address = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << ", Sig " << c.sigMin << ".." << c.sigMax << ", Var " << c.varMin << ".."
                     << c.varMax << (c.way == kRead ? ", read " : ", write ") << c.in);
        ScaleLimits lim;
        std::memcpy(lim.SigMin, bytes(c.type, c.sigMin).data(), 4);
        std::memcpy(lim.SigMax, bytes(c.type, c.sigMax).data(), 4);
        std::memcpy(lim.VarMin, bytes(c.type, c.varMin).data(), 4);
        std::memcpy(lim.VarMax, bytes(c.type, c.varMax).data(), 4);
        char text[32];
        std::snprintf(text, sizeof text, "0|%X|%d|3", unsigned(address++), int(c.type));
        const uint32_t h = Register(text, ACCESS_RD | ACCESS_WR_CONFIRMED, "M1", 0, 1, lim);
        ASSERT_NE(h, 0u);
        double got = 0;
        if (c.way == kRead) {
            got = value(c.type, ReadWith(h, bytes(c.type, c.in)).data());
        } else {
            std::vector<BYTE> v = bytes(c.type, c.in);
            ASSERT_EQ(Core().Server_WriteDataPoint(kClient, h, v.data(), v.size()), 1);
            got = value(c.type, Sent(h).data());
        }
        // FLOAT results are compared with a small tolerance; the integer types must come out
        // exactly.
        if (c.type == DATATYPE_FLOAT) {
            EXPECT_NEAR(got, c.out, 1e-4);
        } else {
            EXPECT_EQ(got, c.out);
        }
    }
}

TEST_F(ConversionTest, ElementConvertersRunPerElement) {
    uint32_t h = Register("0|10|1|1|1|1", ACCESS_RD, "M1", 0, 3); // CHAR, +1 per element
    EXPECT_EQ(ReadWith(h, {1, 2, 3}), (std::vector<BYTE>{2, 3, 4}));
}

TEST_F(ConversionTest, PackedBytesUsePartConverters) {
    // Four CHAR elements packed in one LONG image: part k comes from converter 4 + k.
    uint32_t h = Register("0|10|32|3|4|4", ACCESS_RD | ACCESS_WR_CONFIRMED, "M1", DATATYPE_CHAR, 4);
    ASSERT_NE(h, 0u);
    // The buffer is sized by the LONG type of the image, four elements of 4 bytes, although the
    // four packed CHAR values fill only the first 4 bytes.
    EXPECT_EQ(P(h)->SizeDataBuffer, 16);
    auto out = ReadWith(h, {0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 4), (std::vector<BYTE>{0x11, 0x22, 0x33, 0x44}));

    BYTE value[16] = {0x0A, 0x0B, 0x0C, 0x0D};
    ASSERT_EQ(Core().Server_WriteDataPoint(kClient, h, value, sizeof value), 1);
    const std::vector<BYTE> sent = Sent(h);
    EXPECT_EQ(std::vector<BYTE>(sent.begin(), sent.begin() + 4), (std::vector<BYTE>{0x0A, 0x0B, 0x0C, 0x0D}));
}

TEST_F(ConversionTest, PartWriteTakesTheOtherBytesOnlyFromAnAnswer) {
    // Byte 1 of a LONG word. The word is read before the write goes unless
    // an answer brought it already (a preset of a reader is no module word),
    // also where no point reads it: no byte is taken from a default value.
    struct Case {
        const char *word, *part;
        bool answered;
        std::vector<BYTE> sent;
    };
    // The module holds 55 66 77 88 when the write goes out, and the client's 0B replaces byte 1.
    // The first two cases must therefore send 55 0B 77 88, and the third keeps the other bytes of
    // the earlier answer 11 22 33 44.
    const Case cases[] = {
        {nullptr, "0|10|32|3|5|5", false, {0x55, 0x0B, 0x77, 0x88}},
        {"0|11|32|3", "0|11|32|3|5|5", false, {0x55, 0x0B, 0x77, 0x88}},
        {"0|12|32|3", "0|12|32|3|5|5", true, {0x11, 0x0B, 0x33, 0x44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        const uint32_t part = Register(c.part, ACCESS_WR_CONFIRMED, "M1", DATATYPE_CHAR, 1);
        ASSERT_NE(part, 0u);
        ctl->values[TestDrvControl::Key(0, P(part)->Address)] = {0x55, 0x66, 0x77, 0x88};
        if (c.word) {
            const uint32_t word = Register(c.word, ACCESS_RD, "M1", DATATYPE_LONG, 1);
            ASSERT_NE(word, 0u);
            // Distinct bytes that appear in no expected result: if one of them were sent, the
            // write would have taken its other bytes from the preset.
            const BYTE preset[4] = {0xA1, 0xA2, 0xA3, 0xA4};
            ASSERT_EQ(Core().Server_SetReadData(kClient, word, preset, sizeof preset), 1);
            if (c.answered) {
                // The module answers with 11 22 33 44 first and is changed after the two cycles.
                // The values tell the sources apart: 11, 33 and 44 in the telegram come from the
                // answer already held, 55, 77 and 88 would come from a new read.
                ctl->values[TestDrvControl::Key(0, P(part)->Address)] = {0x11, 0x22, 0x33, 0x44};
                ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, word, 1), 1);
                Cycle(slot, 2);
                ASSERT_EQ(P(word)->ExistData, 1);
                ctl->values[TestDrvControl::Key(0, P(part)->Address)] = {0x55, 0x66, 0x77, 0x88};
            }
        }
        BYTE value[4] = {0x0B};
        ASSERT_EQ(Core().Server_WriteDataPoint(kClient, part, value, sizeof value), 1);
        EXPECT_EQ(Sent(part), c.sent);
    }
}

// A converter that sets a part of a word past the bytes the point's telegram
// carries (a target type narrower than the part, in memory, where a
// telegram sends the value's bytes): sent, the telegram would change none of
// the write's bits and put the module's other bytes back as written. Such a
// writable point is refused at its registration. A parameter's telegram
// sends the whole unit: every part of it reaches the module.
TEST_F(ConversionTest, APointWhoseWritesNoTelegramCarriesIsRefused) {
    struct Case {
        const char* what;
        BYTE mode;
        BYTE converter;
        LONG target;
        bool taken;
    };
    // In memory (mode 1) a telegram carries as many bytes as the target type has: CHAR byte 0,
    // SHORT bytes 0 and 1, LONG all four. The high half is bytes 2 and 3 and bit 31 lies in byte
    // 3, so both miss a CHAR telegram, while byte 1 fits a SHORT one. Mode 0 is a parameter, where
    // the whole unit is sent.
    const Case cases[] = {
        {"byte 1 over a CHAR target in memory", 1, 5, DATATYPE_CHAR, false},
        {"the high half over a CHAR target in memory", 1, 3, DATATYPE_CHAR, false},
        {"bit 31 over a CHAR target in memory", 1, 42, DATATYPE_CHAR, false},
        {"the high half over a SHORT target in memory", 1, 3, DATATYPE_SHORT, false},
        {"byte 0 over a CHAR target in memory", 1, 4, DATATYPE_CHAR, true},
        {"byte 1 over a SHORT target in memory", 1, 5, DATATYPE_SHORT, true},
        {"bit 31 over a LONG target in memory", 1, 42, DATATYPE_LONG, true},
        {"byte 1 over a CHAR target in a parameter", 0, 5, DATATYPE_CHAR, true},
        {"the high half over a CHAR target in a parameter", 0, 3, DATATYPE_CHAR, true},
        {"bit 31 over a CHAR target in a parameter", 0, 42, DATATYPE_CHAR, true},
        {"the high half over a SHORT target in a parameter", 0, 3, DATATYPE_SHORT, true},
    };
    for (const Case& c : cases) {
        // Each case runs with writing alone, with both accesses and with reading alone. The rule
        // is about writes, so a pure reader is accepted even where the case says refused.
        for (WORD access : {WORD(ACCESS_WR_CONFIRMED), WORD(ACCESS_RD | ACCESS_WR_UNCONFIRMED), WORD(ACCESS_RD)}) {
            SCOPED_TRACE(std::string(c.what) + ", access " + std::to_string(access));
            Core().Errors().Clear(kClient);
            const uint32_t h = Core().Server_RegisterDataPointDirect(kClient, "TestDrv", "CAN_0", "TestDev", "M1", "",
                                                                     c.mode, 0x40, access, c.converter, c.converter, {},
                                                                     c.target, DATATYPE_LONG, 1, nullptr);
            if (!c.taken && access != ACCESS_RD) {
                EXPECT_EQ(h, 0u);
                EXPECT_EQ(LastError(), ERR_DATAPOINT_UNKNOWN);
                EXPECT_EQ(Core().DataPointCount(), 0u);
                continue;
            }
            ASSERT_NE(h, 0u);
            if (access != ACCESS_RD) {
                BYTE value[4] = {1, 0, 0, 0};
                EXPECT_EQ(Core().Server_WriteDataPoint(kClient, h, value, sizeof value), 1);
            }
            // Cleared before the next round, because the refused cases expect a point count of 0
            // and the cases share address 0x40.
            EXPECT_EQ(Core().Server_ClearDataPoint(kClient, h), 1);
        }
    }
    // A point of no size has no bits to carry: taken, as without a converter.
    const uint32_t none =
        Core().Server_RegisterDataPointDirect(kClient, "TestDrv", "CAN_0", "TestDev", "M1", "", 0, 0x40,
                                              ACCESS_WR_CONFIRMED, 5, 5, {}, DATATYPE_CHAR, DATATYPE_LONG, 0, nullptr);
    ASSERT_NE(none, 0u);
    BYTE value[4] = {1, 0, 0, 0};
    EXPECT_EQ(Core().Server_WriteDataPoint(kClient, none, value, sizeof value), 1);
    EXPECT_EQ(Core().Server_ClearDataPoint(kClient, none), 1);
    // The same by address string: the library gives the CHAR target and byte 1's converters.
    EXPECT_EQ(Register("1|40|1|3|5|5", ACCESS_WR_CONFIRMED, "M1", DATATYPE_LONG, 1), 0u);
    EXPECT_EQ(LastError(), ERR_DATAPOINT_UNKNOWN);
    EXPECT_EQ(Core().DataPointCount(), 0u);
}

// Where only some of a converter's writes carry a bit of their own (here one
// setting byte 0 for an even value and byte 1 for an odd one, over a CHAR
// target in memory, whose telegram sends the value's byte), a write that
// carries none fails and sends nothing; a move onto a count whose telegram
// carries none of its bits is refused.
TEST_F(ConversionTest, AWriteThatCarriesNoBitOfItsOwnFails) {
    ctl->values[TestDrvControl::Key(1, 0x40)] = {0xA0, 0xA1, 0xA2, 0xA3};
    const uint32_t h = Core().Server_RegisterDataPointDirect(kClient, "TestDrv", "CAN_0", "TestDev", "M1", "", 1, 0x40,
                                                             ACCESS_WR_CONFIRMED, 4, 100, {}, DATATYPE_CHAR,
                                                             DATATYPE_LONG, 1, nullptr);
    ASSERT_NE(h, 0u);
    Cycle(slot, 2); // the device answers its restart
    BYTE even[4] = {0x10}, odd[4] = {0x11};
    ASSERT_EQ(Core().Server_WriteDataPoint(kClient, h, even, sizeof even), 1);
    // The bytes behind the first are 0 and not the module's A1 A2 A3: the telegram sends one byte,
    // so no other bytes had to be fetched to fill the word.
    EXPECT_EQ(Sent(h), (std::vector<BYTE>{0x10, 0, 0, 0}));
    // One more cycle lets the server see the write finished, so that FAILED below can come only
    // from the second write.
    Cycle(slot);
    ASSERT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_DONE);
    // Drops the telegram of the even write, which the search at the end would otherwise find.
    ctl->ClearCalls();
    // The odd value sets byte 1, outside the one byte sent. The call itself fails, before anything
    // is queued for the slot.
    EXPECT_EQ(Core().Server_WriteDataPoint(kClient, h, odd, sizeof odd), 0);
    EXPECT_EQ(LastError(), ERR_WRITE_ACCESS);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_FAILED);
    // As many cycles as Sent allows a write, enough for one that was queued after all to show up.
    Cycle(slot, 3);
    for (const TestDrvCall& call : ctl->Calls(CALL_TRANSMIT))
        for (const TestDrvEntry& e : call.entries) EXPECT_NE(e.send, 1) << "a write went out";

    // Byte 1 of each of four LONG elements over CHAR targets: the telegram
    // carries the four elements whole, a telegram of one element one byte.
    const uint32_t four =
        Core().Server_RegisterDataPointDirect(kClient, "TestDrv", "CAN_0", "TestDev", "M1", "", 1, 0x41,
                                              ACCESS_WR_CONFIRMED, 5, 5, {}, DATATYPE_CHAR, DATATYPE_LONG, 4, nullptr);
    ASSERT_NE(four, 0u);
    Core().Errors().Clear(kClient);
    // A refused move must leave the point as it was, with address 0x41 and count 4. The count
    // decides: the same move is refused for one element and accepted for two.
    EXPECT_EQ(Core().Server_SetDataPointAddress(kClient, four, 1, 0x42, 1), 0);
    EXPECT_EQ(LastError(), ERR_DATAPOINT_UNKNOWN);
    EXPECT_EQ(P(four)->Address, 0x41u);
    EXPECT_EQ(P(four)->Count, 4);
    EXPECT_EQ(Core().Server_SetDataPointAddress(kClient, four, 1, 0x42, 2), 1);
}

TEST_F(ConversionTest, TextConverterMayWriteItsWholeText) {
    // The routine writes 40 bytes into a 4-byte value: the server converts in a padded copy.
    uint32_t h = Register("0|10|256|1|20|255", ACCESS_RD, "M1", 0, 4);
    // The client gets the 4 bytes of the point's own size; the other 36 that the routine writes
    // stay in the padded copy.
    EXPECT_EQ(ReadWith(h, {'a', 'b', 'c', 'd'}), (std::vector<BYTE>{'x', 'x', 'x', 'x'}));
}

// A point stands in the slot's write list once, however many writes are waiting: the second write
// raises CountWrite to 2 but adds no entry. No cycle runs here, so the state stays pending.
TEST_F(DataPointTest, WriteQueuesOnceAndCounts) {
    uint32_t h = Register("0|10|32|3", ACCESS_RD | ACCESS_WR_CONFIRMED);
    BYTE value[4] = {7, 0, 0, 0};
    ASSERT_EQ(Core().Server_WriteDataPoint(kClient, h, value, sizeof value), 1);
    ASSERT_EQ(Core().Server_WriteDataPoint(kClient, h, value, sizeof value), 1);
    EXPECT_EQ(slot->WriteList, P(h));
    EXPECT_EQ(P(h)->NextWrite, nullptr);
    EXPECT_EQ(P(h)->CountWrite, 2);
    EXPECT_EQ(Core().Server_ModeWriteDataPoint(h), FLAGWRITE_PENDING);
    EXPECT_EQ(P(h)->DataBufferRead[0], 0); // only an answer puts a value into the read buffer
}

} // namespace
} // namespace tlm::test
