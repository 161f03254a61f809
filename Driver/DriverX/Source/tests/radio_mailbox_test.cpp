// Radio devices and the userware mailbox in the slot cycle.
#include <gtest/gtest.h>

#include <platform/byteorder.h>

#include <array>
#include <cstring>
#include <string>
#include <unistd.h>

#include <platform/msgbox.h>

#include "cycle_fixture.h"
#include "driverx/drvlog.h"
#include "driverx/radio.h"

namespace {

using Bytes4 = std::array<uint8_t, 4>;

// Register image (telegram bytes 4..7) of a 32-bit value at an address of
// 0x200 and above: the buffer gets bytes 7..4, most significant first.
Bytes4 HighImage(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

using tdx::GetBe32;

// Builds an answer telegram of the second kind with the device number low byte first in bytes 0
// and 1, the address most significant byte first in bytes 2 to 5, and two data bytes at the end.
// Device 1003 (0x03EB), address 0x1002 and data 0x33, 0x44 give EB 03 00 00 10 02 33 44, so a
// 4-byte value takes two such telegrams.
drvx::CanFrame Radio2Answer(uint16_t device, uint32_t address, uint8_t b6, uint8_t b7) {
    return {RADIO2_ANSWER_ID,
            8,
            false,
            {uint8_t(device), uint8_t(device >> 8), uint8_t(address >> 24), uint8_t(address >> 16),
             uint8_t(address >> 8), uint8_t(address), b6, b7}};
}

// Fixture for radio nodes. It holds no Harness of its own, so each test makes one on "CAN_0" after
// SetUp has initialised the slot. A node's number becomes a device number by adding 1000: "R5" is
// 1005, "B7" is 1007 and "E3" is 1003.
class RadioCycle : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // The plausibility tests depend on these two tolerances: 500 is 5.00 for a temperature
        // with two decimals, and 10 is ten whole operating hours. If they change, the expected
        // steps change too.
        settings_.Set("Software\\Tandrix\\Tellmar\\NYSK5xx", tdx::RegValue::Dword("WZ_Temp_Ruecklauf", 500));
        settings_.Set("Software\\Tandrix\\Tellmar\\NYSK5xx", tdx::RegValue::Dword("WZ_Betriebsstunden", 10));
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    }
    // A radio restart entry as the server builds it from the restart telegram.
    S_DATAPOINT* RadioRestart(Harness& h, const char* node, DWORD address) {
        S_DATAPOINT* r = h.AddPoint(node, ADRESSMODE_DIRECT, address, DATATYPE_ERRORTELEGRAMM, 1, ACCESS_RD);
        r->Receive = 1;
        return r;
    }
    // Filters the telegrams recorded since the start of the test and keeps their order. Nothing
    // here clears the record, so a count covers all earlier cycles of the same test, and back() is
    // the latest request.
    std::vector<drvx::CanFrame> SentOn(uint32_t id) const {
        std::vector<drvx::CanFrame> out;
        for (const auto& f : sent_)
            if (f.id == id) out.push_back(f);
        return out;
    }
};

TEST_F(RadioCycle, ControllerOfTheFirstKindAnswersReadsAndWrites) {
    sim_.AddRadioController(1005);
    // Controller 5 exists beside 1005 so that the BROADCAST read of "R5" has a device to answer
    // it. Its register 0x120 holds other bytes than that of 1005, which shows who answered.
    sim_.AddRadioController(5);
    sim_.AddRadioController(1007);
    // HighImage stores 44 33 22 11 in telegram bytes 4 to 7. The driver fills the buffer from byte
    // 7 down to byte 4, so the value reads 11 22 33 44 again.
    sim_.SetRadioRegister(1005, 0x806, HighImage(0x11223344));
    sim_.SetRadioRegister(1005, 0x120, {0, 0, 0xAB, 0xCD});
    sim_.SetRadioRegister(5, 0x120, {0, 0, 0x01, 0x02});
    Harness h("CAN_0");

    // The restart entry of a controller reads 0x806 and completes with the answer.
    S_DATAPOINT* restart = RadioRestart(h, "R5", 0x806);
    Cycle(h, {restart});
    EXPECT_EQ(restart->Receive, 0);
    EXPECT_EQ(restart->CountOfRead, 1);
    EXPECT_EQ(GetBe32(restart->DataBufferRead), 0x11223344u);
    auto requests = SentOn(RADIO1_REQUEST_ID);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].len, 8);
    EXPECT_EQ(requests[0].data[0], 0xED); // 1005, low byte first
    EXPECT_EQ(requests[0].data[1], 0x03);
    EXPECT_EQ(requests[0].data[2], 0x88); // read bit and 0x806
    EXPECT_EQ(requests[0].data[3], 0x06);

    // Below 0x200 a 2-byte value lies in bytes 6, 7; BROADCAST addresses the plain device number.
    S_DATAPOINT* direct = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x120, DATATYPE_USHORT);
    S_DATAPOINT* broadcast = h.AddPoint("R5", ADRESSMODE_BROADCAST, 0x120, DATATYPE_USHORT);
    // Both entries ask for the same address on the same identifier, so their answers must be told
    // apart by the device number: 1005 brings AB CD and 5 brings 01 02.
    direct->Receive = broadcast->Receive = 1;
    Cycle(h, {direct, broadcast});
    EXPECT_EQ(direct->Receive, 0);
    EXPECT_EQ(direct->DataBufferRead[0], 0xAB);
    EXPECT_EQ(direct->DataBufferRead[1], 0xCD);
    EXPECT_EQ(broadcast->Receive, 0);
    EXPECT_EQ(broadcast->DataBufferRead[0], 0x01);

    // An unconfirmed write of a "B" node completes when sent; a confirmed one with its answer.
    S_DATAPOINT* unconfirmed = h.AddPoint("B7", ADRESSMODE_DIRECT, 0x300, DATATYPE_SHORT, 1, ACCESS_WR_UNCONFIRMED);
    unconfirmed->DataBufferWrite[0] = 0x12;
    unconfirmed->DataBufferWrite[1] = 0x34;
    unconfirmed->Send = 1;
    // Just the transmit call runs here. Send is 0 without a receive call, which shows that the
    // entry did not wait for an answer; CountOfRead goes up for this write too.
    ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), &unconfirmed, 1), 1);
    EXPECT_EQ(unconfirmed->Send, 0);
    EXPECT_EQ(unconfirmed->CountOfRead, 1);
    // From 0x200 on the first buffer byte goes to telegram byte 7 and the second to byte 6, so 12
    // 34 lies in the register as 34 12.
    EXPECT_EQ(sim_.RadioRegister(1007, 0x300), (Bytes4{0, 0, 0x34, 0x12}));
    // Length code 1 in bit 13 gives 0x2000; with address 0x300 that is 0x2300, and data[2] is its
    // high byte.
    EXPECT_EQ(SentOn(RADIO1_REQUEST_ID).back().data[2], 0x23); // length 2 - 1 in bits 13..15

    S_DATAPOINT* confirmed = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x400, DATATYPE_LONG);
    Harness::SetValue(confirmed, 0xA1B2C3D4);
    confirmed->Send = 1;
    // The two calls are made one by one instead of through Cycle, so that the state between them
    // can be seen: Send stays 1 after the request and falls to 0 when the receive call has taken
    // the answer.
    ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), &confirmed, 1), 1);
    EXPECT_EQ(confirmed->Send, 1);
    ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), &confirmed, 1), 1);
    EXPECT_EQ(confirmed->Send, 0);
    EXPECT_EQ(sim_.RadioRegister(1005, 0x400), (Bytes4{0xA1, 0xB2, 0xC3, 0xD4}));

    // A silent controller leaves the read unanswered.
    sim_.SetRadioFault(1005, devsim::Fault::Silent);
    direct->Receive = 1;
    Cycle(h, {direct});
    EXPECT_EQ(direct->Receive, 1);
}

// Each reading is compared with the last one taken, not with the last one received. A refused
// reading leaves Receive at 1 and changes neither the read buffer nor CountOfRead.
TEST_F(RadioCycle, HeatMeterValuesPassThePlausibilityTest) {
    sim_.AddRadioController(1005);
    Harness h("CAN_0");
    // 0x870: return temperature of the first meter (two decimals, tolerance 5.00);
    // 0x868: its operating hours (integer, tolerance 10); 0x864: volume (default tolerance).
    S_DATAPOINT* temp = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x870, DATATYPE_LONG);
    S_DATAPOINT* hours = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x868, DATATYPE_LONG);
    S_DATAPOINT* volume = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x864, DATATYPE_LONG);
    struct Step {
        uint32_t temp, hours, volume;
        bool tempTaken, hoursTaken;
    };
    // Temperature: 9000 to 8600 differs by 400 and passes, 2300 is 6300 away and is refused, and
    // 8200 passes because it is 400 from 8600, not 5900 from the refused 2300. Hours: 5010 is
    // exactly 10 above 5000 and still passes, 5021 is 11 above 5010, and 4999 is 11 below it, so
    // the limit holds in both directions.
    const Step steps[] = {
        {9000, 5000, 1, true, true},        // first reads are taken whatever they hold
        {8600, 5010, 90000000, true, true}, // within the tolerances
        {2300, 5021, 5, false, false},      // 63.00 and 11 beyond them
        {8200, 4999, 7, true, false},
    };
    // The values the read buffers should hold after each step. They move on only when a reading is
    // taken, so after a refused step the checks compare with the older value.
    uint32_t tempNow = 0, hoursNow = 0;
    LONG tempReads = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.temp);
        sim_.SetRadioRegister(1005, 0x870, HighImage(s.temp));
        sim_.SetRadioRegister(1005, 0x868, HighImage(s.hours));
        sim_.SetRadioRegister(1005, 0x864, HighImage(s.volume));
        temp->Receive = hours->Receive = volume->Receive = 1;
        Cycle(h, {temp, hours, volume});
        if (s.tempTaken) tempNow = s.temp, ++tempReads;
        if (s.hoursTaken) hoursNow = s.hours;
        EXPECT_EQ(temp->Receive, s.tempTaken ? 0 : 1);
        EXPECT_EQ(GetBe32(temp->DataBufferRead), tempNow);
        EXPECT_EQ(temp->CountOfRead, tempReads);
        EXPECT_EQ(hours->Receive, s.hoursTaken ? 0 : 1);
        EXPECT_EQ(GetBe32(hours->DataBufferRead), hoursNow);
        EXPECT_EQ(volume->Receive, 0);
        EXPECT_EQ(GetBe32(volume->DataBufferRead), s.volume);
    }
    // The cache mirrors the meter area of the device, most significant byte first.
    const BYTE* cache = drvx::RadioCache(1, 1005, false);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(GetBe32(cache + 0x10), 8200u);
}

// No radio device is added to the simulator: the telegrams go straight into the dispatcher, which
// returns 0 when an entry takes one.
TEST_F(RadioCycle, SecondKindAnswersFillTheReadBufferAndTheMeterCache) {
    Harness h("CAN_0");
    // Requests of the second kind are sent by the download code's services; the
    // answers arrive here as if they had been requested (two data bytes each).
    S_DATAPOINT* plain = h.AddPoint("E3", ADRESSMODE_DIRECT, 0x1000, DATATYPE_LONG);
    S_DATAPOINT* meter = h.AddPoint("C3", ADRESSMODE_DIRECT, 0xA270 + 0x10, DATATYPE_LONG);
    S_DATAPOINT* list[2] = {plain, meter};
    // For these devices Receive counts the answers still outstanding. Four bytes at two per
    // telegram make 2, and each matching answer takes one off.
    plain->Receive = meter->Receive = 2;
    // The upper half is delivered first. The address 0x1002 places 33 44 at offset 2 of the value
    // at 0x1000, so the order of arrival does not matter. The temporary frame lives until the end
    // of the whole expression, which keeps the data pointer valid during the call.
    EXPECT_EQ(L7_Drv_DispatchReceivedTelegram(h.Slot(), list, 2, RADIO2_ANSWER_ID,
                                              Radio2Answer(1003, 0x1002, 0x33, 0x44).data.data(), 8),
              0);
    EXPECT_EQ(plain->Receive, 1);
    EXPECT_EQ(L7_Drv_DispatchReceivedTelegram(h.Slot(), list, 2, RADIO2_ANSWER_ID,
                                              Radio2Answer(1003, 0x1000, 0x11, 0x22).data.data(), 8),
              0);
    EXPECT_EQ(plain->Receive, 0);
    EXPECT_EQ(plain->CountOfRead, 1);
    EXPECT_EQ(GetBe32(plain->DataBufferRead), 0x11223344u);

    // Meter values: first read taken, then one beyond the tolerance of 5.00 is not.
    auto readMeter = [&](uint32_t value) {
        meter->Receive = 2;
        L7_Drv_DispatchReceivedTelegram(
            h.Slot(), list, 2, RADIO2_ANSWER_ID,
            Radio2Answer(1003, 0xA280, uint8_t(value >> 24), uint8_t(value >> 16)).data.data(), 8);
        L7_Drv_DispatchReceivedTelegram(h.Slot(), list, 2, RADIO2_ANSWER_ID,
                                        Radio2Answer(1003, 0xA282, uint8_t(value >> 8), uint8_t(value)).data.data(), 8);
    };
    readMeter(2000);
    EXPECT_EQ(meter->Receive, 0);
    EXPECT_EQ(GetBe32(meter->DataBufferRead), 2000u);
    readMeter(2400);
    EXPECT_EQ(meter->Receive, 0);
    // 9000 is 6600 away from the 2400 taken before. Both halves arrive, yet the entry stays open,
    // the buffer keeps 2400, and CountOfRead remains at the two values taken.
    readMeter(9000);
    EXPECT_NE(meter->Receive, 0);
    EXPECT_EQ(GetBe32(meter->DataBufferRead), 2400u);
    EXPECT_EQ(meter->CountOfRead, 2);

    // A write answer counts down the outstanding writes.
    plain->Send = 2;
    L7_Drv_DispatchReceivedTelegram(h.Slot(), list, 2, RADIO2_ANSWER_ID, Radio2Answer(1003, 0x1000, 0, 0).data.data(),
                                    8);
    EXPECT_EQ(plain->Send, 1);
    L7_Drv_DispatchReceivedTelegram(h.Slot(), list, 2, RADIO2_ANSWER_ID, Radio2Answer(1003, 0x1002, 0, 0).data.data(),
                                    8);
    EXPECT_EQ(plain->Send, 0);
}

// A write entry without a buffer stops the whole pass: the read listed behind it is not requested
// either, and both entries keep their flags.
TEST_F(RadioCycle, WriteWithoutBufferShowsTheMessageAndEndsThePass) {
    tdx::MessageBoxRecorder boxes;
    sim_.AddRadioController(1005);
    Harness h("CAN_0");
    S_DATAPOINT* write = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x400, DATATYPE_LONG);
    write->DataBufferWrite = nullptr;
    write->Send = 1;
    S_DATAPOINT* later = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x404, DATATYPE_LONG);
    later->Receive = 1;
    Cycle(h, {write, later});
    EXPECT_EQ(write->Send, 1);
    EXPECT_EQ(later->Receive, 1);
    EXPECT_TRUE(SentOn(RADIO1_REQUEST_ID).empty());
    // Waits in real time, up to 5000 rounds of at least 1 ms, until a box has been recorded and no
    // message is showing. The ASSERT behind it keeps Boxes()[0] from being read when none came.
    for (int i = 0; i < 5000 && (boxes.Boxes().empty() || drvx::MessageShowing()); ++i) usleep(1000);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Ungültiger Zugriff auf DataBufferWrite (NULL Handle)");
}

// Answers on the radio identifiers that no entry asked for, or that would
// reach past the entry's buffer.
struct BadRadioCase {
    const char* what;
    drvx::CanFrame frame;
    // How far CountBadLength and CountUnmatched must move for this telegram. In each row below
    // exactly one of them goes up by one.
    DWORD badLength, unmatched;
};

TEST_F(RadioCycle, BadRadioTelegramsAreDroppedAndCounted) {
    Harness h("CAN_0");
    S_DATAPOINT* r = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x400, DATATYPE_LONG);
    S_DATAPOINT* e = h.AddPoint("E3", ADRESSMODE_DIRECT, 0x2000, DATATYPE_SHORT);
    S_DATAPOINT* list[2] = {r, e};
    // A valid answer for the first entry: device 1005, address 0x400, data 1 2 3 4. Each bad
    // first-kind telegram differs from it in one respect.
    const uint8_t ok1[8] = {0xED, 0x03, 0x04, 0x00, 1, 2, 3, 4};
    // Returns the valid answer with single bytes, the length or the identifier replaced. All 8
    // data bytes are copied whatever the length says, so a short telegram still carries matching
    // contents and has to be dropped for its length.
    auto radio1 = [&](std::initializer_list<std::pair<int, uint8_t>> changes, uint8_t len = 8,
                      uint32_t id = RADIO1_ANSWER_ID) {
        drvx::CanFrame f{id, len, false, {}};
        memcpy(f.data.data(), ok1, 8);
        for (auto [i, v] : changes) f.data[size_t(i)] = v;
        return f;
    };
    // The second entry covers 0x2000 and 0x2001. An answer for 0x1FFF is dropped although its
    // second byte would fall on 0x2000, and 0x2002 is the first address behind the value. At
    // 0xFFFFFFFF the end of the two bytes would wrap round in 32 bits, so a range check by plain
    // addition could let it through.
    const BadRadioCase cases[] = {
        {"seven bytes", radio1({}, 7), 1, 0},
        {"six bytes", radio1({}, 6), 0, 1},
        {"length byte above 8", radio1({}, 12), 1, 0},
        {"another device", radio1({{0, 0xEE}}), 0, 1},
        {"the broadcast number", radio1({{0, 5}, {1, 0}}), 0, 1},
        {"another address", radio1({{3, 0x01}}), 0, 1},
        {"the other protocol's identifier", radio1({}, 8, RADIO2_ANSWER_ID), 0, 1},
        {"second kind below the range", Radio2Answer(1003, 0x1FFF, 9, 9), 0, 1},
        {"second kind past the range", Radio2Answer(1003, 0x2002, 9, 9), 0, 1},
        {"second kind far out", Radio2Answer(1003, 0xFFFFFFFF, 9, 9), 0, 1},
    };
    S_DRIVERSLOT& c = drvx::Slot(0);
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.what);
        r->Receive = e->Receive = 1;
        // The counters run on from one telegram to the next, so each round compares differences.
        // The receive call still returns 1 when it has dropped a telegram.
        DWORD badLength = c.CountBadLength, unmatched = c.CountUnmatched;
        line_->Inject(bad.frame);
        ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list, 2), 1);
        EXPECT_EQ(r->Receive, 1);
        EXPECT_EQ(e->Receive, 1);
        EXPECT_EQ(Harness::Value(r), 0u);
        EXPECT_EQ(c.CountBadLength - badLength, bad.badLength);
        EXPECT_EQ(c.CountUnmatched - unmatched, bad.unmatched);
    }
    // The last byte of a 2-byte value: one byte lands, the second would lie past the buffer.
    line_->Inject(Radio2Answer(1003, 0x2001, 0x77, 0x88));
    // The unchanged answer is taken after all the bad ones, so they left the entry able to
    // complete. Bytes 1 2 3 4 land in reverse as 04 03 02 01.
    line_->Inject(radio1({}));
    ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list, 2), 1);
    EXPECT_EQ(e->Receive, 0);
    EXPECT_EQ(e->DataBufferRead[0], 0);
    EXPECT_EQ(e->DataBufferRead[1], 0x77);
    EXPECT_EQ(r->Receive, 0);
    EXPECT_EQ(GetBe32(r->DataBufferRead), 0x04030201u);
}

TEST_F(RadioCycle, CVariableAnswersStayInsideTheValue) {
    Harness h("CAN_0");
    // Three bytes at 0x500: an 8-bit answer carries up to four bytes in reverse order.
    S_DATAPOINT* text = h.AddPoint("R5", ADRESSMODE_C_VARIABLE, 0x500, DATATYPE_UCHAR, 3);
    ASSERT_EQ(text->SizeDataBuffer, 3);
    // Two answers are outstanding. Their parts are held back from the read buffer until the count
    // reaches 0, so a reader does not see half of a new value.
    text->Receive = 2;
    // The lowest address lies in byte 7: 'a' belongs to 0x501 and 'b' to 0x502, while 'c' and 'd'
    // would lie behind the three bytes that end at 0x502.
    const BYTE near[8] = {0xED, 0x03, 0x05, 0x01, 'd', 'c', 'b', 'a'};
    // 0x503 is the first address behind the value, so no byte of this answer fits. The dispatcher
    // returns -1 and the outstanding count stays at 2.
    const BYTE outside[8] = {0xED, 0x03, 0x05, 0x03, 'x', 'x', 'x', 'x'};
    S_DATAPOINT* list[1] = {text};
    EXPECT_EQ(L7_Drv_DispatchReceivedTelegram(h.Slot(), list, 1, RADIO1_ANSWER_ID, outside, 8), -1);
    EXPECT_EQ(L7_Drv_DispatchReceivedTelegram(h.Slot(), list, 1, RADIO1_ANSWER_ID, near, 8), 0);
    EXPECT_EQ(text->Receive, 1);
    // The answer is not whole yet: the read buffer holds the last whole one.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text->DataBufferRead), 3), std::string(3, '\0'));
    // This answer starts at 0x500 with 'z' and zeros behind it. It overwrites the 'a' and 'b' held
    // back from the earlier answer, hence "z" and two zero bytes at the end.
    const BYTE first[8] = {0xED, 0x03, 0x05, 0x00, 0, 0, 0, 'z'};
    EXPECT_EQ(L7_Drv_DispatchReceivedTelegram(h.Slot(), list, 1, RADIO1_ANSWER_ID, first, 8), 0);
    EXPECT_EQ(text->Receive, 0);
    EXPECT_EQ(text->CountOfRead, 1);
    // The last answer's four bytes cover the value from its start.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text->DataBufferRead), 3), std::string("z\0\0", 3));
}

// Each list names the telegram byte for each value byte in buffer order. The layout turns round at
// 0x200: three bytes at 0x1FF lie in 5, 6, 7 and at 0x200 in 7, 6, 5, while a single byte is in
// byte 7 on both sides.
TEST(RadioTelegrams, ValueBytesByTypeAndAddress) {
    struct Case {
        LONG type;
        DWORD address;
        std::vector<BYTE> positions;
    };
    const Case cases[] = {
        {DATATYPE_UCHAR, 0x100, {7}},          {DATATYPE_STRING, 0x300, {7}},
        {DATATYPE_SHORT, 0x100, {6, 7}},       {DATATYPE_USHORT, 0x200, {7, 6}},
        {DATATYPE_3BYTES, 0x1FF, {5, 6, 7}},   {DATATYPE_3BYTES, 0x200, {7, 6, 5}},
        {DATATYPE_FLOAT, 0x100, {4, 5, 6, 7}}, {DATATYPE_DATE, 0x870, {7, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        BYTE pos[4];
        // The returned count says how many entries of pos are filled, and just those are compared.
        // Four places are enough for the largest value in a telegram.
        int n = drvx::Radio1ValueLayout(c.type, c.address, pos);
        EXPECT_EQ(std::vector<BYTE>(pos, pos + n), c.positions) << c.type << " at " << c.address;
    }
}

// The userware mailbox of module 3 (userware base 0x40000).
class MailboxCycle : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        sim_.AddModule(3);
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
        Restart(h_, "M3");
        // The 34 bytes are a 2-byte length, low byte first, and 32 bytes of text. The length tests
        // below rest on this room of 32.
        box_ = h_.AddPoint("M3", ADRESSMODE_MAILBOX, 0x1100, DATATYPE_N_BYTES + 34);
        ASSERT_EQ(box_->SizeDataBuffer, 34);
    }
    static constexpr DWORD kBase = 0x40000;
    Harness h_{"CAN_0"};
    S_DATAPOINT* box_ = nullptr;
};

// The text and its length go to different places: "hello" is written to 0x1100 without the two
// length bytes, and the userware finds the 5 in a mailbox byte of its own.
TEST_F(MailboxCycle, MessageToTheUserwareWaitsUntilItIsFreeAndTaken) {
    sim_.EnableMailbox(3, 30);
    DWORD now = tdx::TickCount();
    sim_.WriteMemory(3, kBase + devsim::kMailboxBusy, std::vector<uint8_t>{1});
    // The busy byte clears itself 50 ms later while the cycle is running. The elapsed time checked
    // below shows that the driver waited for this.
    sim_.ScheduleMemoryWrite(3, kBase + devsim::kMailboxBusy, {0}, now + 50);
    // A length left over from an earlier message. It must be 0 when the cycle is done, or a later
    // read would take it for a new message.
    sim_.WriteMemory(3, kBase + devsim::kMailboxToPc, std::vector<uint8_t>{9});
    const BYTE message[7] = {5, 0, 'h', 'e', 'l', 'l', 'o'};
    memcpy(box_->DataBufferWrite, message, sizeof(message));
    box_->Send = 1;
    box_->Receive = 1;
    Cycle(h_, {box_});
    EXPECT_EQ(box_->Send, 0);
    EXPECT_EQ(box_->Receive, 0);
    EXPECT_GE(tdx::TickCount() - now, 50u);
    EXPECT_EQ(sim_.ReadMemory(3, kBase + 0x1100, 5), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(sim_.MailboxTaken(3), std::vector<uint8_t>{5});
    EXPECT_EQ(sim_.ReadMemory(3, kBase + devsim::kMailboxToPc, 1)[0], 0);
}

TEST_F(MailboxCycle, WritesThatTheUserwareDoesNotTakeStayUnanswered) {
    const BYTE message[4] = {2, 0, 'o', 'k'};
    memcpy(box_->DataBufferWrite, message, sizeof(message));

    // Busy for good: the wait ends after 2000 ms, nothing is written.
    sim_.WriteMemory(3, kBase + devsim::kMailboxBusy, std::vector<uint8_t>{1});
    DWORD start = tdx::TickCount();
    box_->Send = 1;
    Cycle(h_, {box_});
    EXPECT_EQ(box_->Send, 1);
    EXPECT_GE(tdx::TickCount() - start, 2000u);
    EXPECT_EQ(sim_.ReadMemory(3, kBase + devsim::kMailboxToModule, 1)[0], 0);

    // Free, but no userware takes the message: 5000 ms later the entry is still open.
    sim_.WriteMemory(3, kBase + devsim::kMailboxBusy, std::vector<uint8_t>{0});
    start = tdx::TickCount();
    // Send is still 1 from the failed try, so the same message is tried again without setting it
    // anew. This time the length byte 2 is written and stays there, because no mailbox is enabled
    // in the simulator to take it.
    Cycle(h_, {box_});
    EXPECT_EQ(box_->Send, 1);
    EXPECT_GE(tdx::TickCount() - start, 5000u);
    EXPECT_EQ(sim_.ReadMemory(3, kBase + devsim::kMailboxToModule, 1)[0], 2);

    // A length beyond the point's buffer, or beyond what one length byte says, is never sent.
    for (BYTE high : {BYTE(0), BYTE(1)}) {
        // With high byte 0 the length is 33, one more than the 32 bytes of room; with high byte 1
        // it is 289, which one length byte cannot hold. The unchanged telegram count shows that
        // the refusal comes before any exchange with the module.
        BYTE tooLong[2] = {33, high};
        memcpy(box_->DataBufferWrite, tooLong, 2);
        size_t sent = sent_.size();
        Cycle(h_, {box_});
        EXPECT_EQ(box_->Send, 1);
        EXPECT_EQ(sent_.size(), sent);
    }
}

TEST_F(MailboxCycle, MessageFromTheUserwareIsReadWhenItsLengthAppears) {
    DWORD now = tdx::TickCount();
    const std::vector<uint8_t> text = {'m', 'e', 's', 's', 'a', 'g', 'e'};
    // The text is in memory from the start, but its length appears 100 ms later. The length is the
    // signal that a message is there, so the driver has to keep asking for it. The buffer then
    // holds 7, 0 and the seven characters from offset 2.
    sim_.WriteMemory(3, kBase + 0x1100, text);
    sim_.ScheduleMemoryWrite(3, kBase + devsim::kMailboxToPc, {7}, now + 100);
    box_->Receive = 1;
    Cycle(h_, {box_});
    EXPECT_EQ(box_->Receive, 0);
    EXPECT_EQ(box_->CountOfRead, 1);
    EXPECT_EQ(box_->DataBufferRead[0], 7);
    EXPECT_EQ(box_->DataBufferRead[1], 0);
    EXPECT_EQ(std::vector<uint8_t>(box_->DataBufferRead + 2, box_->DataBufferRead + 9), text);
}

// The parameter entry stands first in the list, so its request is already out when the mailbox
// dialogue starts. Just the transmit call is made: if the dialogue threw away telegrams that are
// not its own, the parameter would remain unanswered.
TEST_F(MailboxCycle, AnswersForEarlierEntriesSurviveTheDialogue) {
    sim_.SetParameter(3, 0x05, 3, 4711);
    S_DATAPOINT* p = h_.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    sim_.WriteMemory(3, kBase + 0x1100, std::vector<uint8_t>{'x'});
    sim_.WriteMemory(3, kBase + devsim::kMailboxToPc, std::vector<uint8_t>{1});
    p->Receive = 1;
    box_->Receive = 1;
    S_DATAPOINT* list[2] = {p, box_};
    ASSERT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), list, 2), 1);
    EXPECT_EQ(box_->Receive, 0);
    EXPECT_EQ(p->Receive, 0); // its answer came while the mailbox was read
    EXPECT_EQ(Harness::Value(p), 4711u);
}

TEST_F(MailboxCycle, LengthByteBeyondTheBufferIsDroppedAndCounted) {
    sim_.WriteMemory(3, kBase + devsim::kMailboxToPc, std::vector<uint8_t>{33}); // room for 32
    DWORD before = drvx::Slot(0).CountOutOfBounds;
    box_->Receive = 1;
    Cycle(h_, {box_});
    EXPECT_EQ(box_->Receive, 1);
    EXPECT_EQ(drvx::Slot(0).CountOutOfBounds - before, 1u);
    // The whole buffer is checked, length bytes included: a refused message must not leave even
    // its length behind.
    for (LONG i = 0; i < box_->SizeDataBuffer; ++i) EXPECT_EQ(box_->DataBufferRead[i], 0) << i;

    // Nothing announced within 10000 ms: the entry stays open.
    sim_.WriteMemory(3, kBase + devsim::kMailboxToPc, std::vector<uint8_t>{0});
    DWORD start = tdx::TickCount();
    Cycle(h_, {box_});
    EXPECT_EQ(box_->Receive, 1);
    EXPECT_GE(tdx::TickCount() - start, 10000u);
}

} // namespace
