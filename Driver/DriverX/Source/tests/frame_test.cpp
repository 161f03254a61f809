#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <deque>
#include <fstream>

#include <platform/byteorder.h>
#include <platform/msgbox.h>

#include "driverx/description.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "driverx/exports.h"
#include "driverx/scan.h"
#include <platform/lang.h>
#include "harness.h"
#include "sim_channel.h"
#include "cycle_fixture.h"

using drvx_test::Harness;

namespace {

struct ParamCase {
    const char* slot;
    const char* param;
    BOOL result;
    DWORD baud, cardType;
    BYTE vpp, distance, protocol, id11;
    DWORD a, b, c; // protocol 1.0: send base, receive base, modules; 2.0: intermediate id, masters, PC module
};

class ParameterStrings : public FrameTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ParameterStrings, ParseToTheSlotContext) {
    const ParamCase& p = GetParam();
    EXPECT_EQ(L7_Drv_InitDriverSlot(p.slot, p.param), p.result);
    const S_DRIVERSLOT& c = drvx::Slot(drvx::SlotIndex(p.slot));
    EXPECT_EQ(c.Baud, p.baud);
    EXPECT_EQ(c.ConfiguredProtocol, p.protocol);
    EXPECT_EQ(c.Id11Bit, p.id11);
    if (c.Transport == TRANSPORT_CAN) {
        EXPECT_EQ(c.CardType, p.cardType);
        EXPECT_EQ(c.NetworkVpp, p.vpp);
        EXPECT_EQ(c.Distance, p.distance);
        EXPECT_EQ(c.Channel, Drv_GetSlotNumber(p.slot));
    }
    if (p.protocol == 10) {
        EXPECT_EQ(c.SendBaseId, p.a);
        EXPECT_EQ(c.ReceiveBaseId, p.b);
        EXPECT_EQ(c.MaxModul, p.c);
    } else {
        EXPECT_EQ(c.IntermId, p.a);
        EXPECT_EQ(c.IntermMaster, p.b);
        EXPECT_EQ(c.PcModul, p.c);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ParameterStrings,
    ::testing::Values(
        ParamCase{"CAN_1", "250KBAUD,0,PCMCIA,2ms|0,29BIT,300,2,3", 1, 250000, 1, 0, 2, 20, 0, 0x300, 2, 3},
        ParamCase{"CAN_0", "", 1, 123000, 768, 0, 0, 10, 1, 0x200, 0x240, 64},
        ParamCase{"CAN_2", "125KBAUD", 1, 125000, 768, 0, 0, 10, 1, 0x200, 0x240, 64},
        ParamCase{"CAN_3", "125KBAUD,1,PCI,0|1,11BIT,,,", 1, 125000, 0, 1, 0, 10, 1, 0x200, 0x240, 64},
        ParamCase{"CAN_0", "500KBAUD,0,USB,0|1,11BIT,100,180,16", 1, 500000, 0, 0, 0, 10, 1, 0x100, 0x180, 16},
        ParamCase{"CAN_0", "|0,11BIT,280", 1, 123000, 768, 0, 0, 20, 1, 0x280, 0, 63},
        ParamCase{"CAN_0", "|0,11BIT,zz,1", 1, 123000, 768, 0, 0, 20, 1, 0x280, 1, 63},
        ParamCase{"NONE", "250KBAUD|1,11BIT", 1, 0, 0, 0, 0, 10, 1, 0x200, 0x240, 64},
        // The serial line is the serial driver's: settings are taken, the line does not open here.
        ParamCase{"COM_2", "250KBAUD|1,11BIT", 0, 9600, 0, 0, 0, 10, 1, 0x200, 0x240, 64}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The size of an entry's value from the client's types and count: worked out
// without overflow, never beyond a data point's largest buffer.
TEST(FrameSizes, DataBufferSizeOfEveryTypeAndCount) {
    struct Case {
        LONG online, target, count, size;
    };
    constexpr LONG kHuge = 0x7FFFFFFF, kMin = LONG(0x80000000u);
    const Case cases[] = {
        {DATATYPE_LONG, DATATYPE_LONG, 1, 4},
        {DATATYPE_UCHAR, DATATYPE_ULONG, 3, 3},
        {DATATYPE_SHORT, DATATYPE_SHORT, 0, 2},
        {DATATYPE_LONG, DATATYPE_LONG, -1, 4},
        {DATATYPE_STRING, DATATYPE_LONG, 1000, 4},
        {DATATYPE_BIT, DATATYPE_LONG, 9, 4},
        {DATATYPE_BIT, DATATYPE_UCHAR, 100, 13},
        {DATATYPE_BIT, DATATYPE_LONG, kMin, 4},
        {DATATYPE_SHORT, DATATYPE_SHORT, 10240, 20480},
        {DATATYPE_SHORT, DATATYPE_SHORT, 10241, 20480},
        {DATATYPE_LONG, DATATYPE_LONG, kHuge, 20480},
        {DATATYPE_UCHAR, DATATYPE_LONG, kHuge, 20480},
        {DATATYPE_BIT, DATATYPE_LONG, kHuge, 20480},
        {LONG(DATATYPE_N_BYTES) + 8191, LONG(DATATYPE_N_BYTES) + 8191, kHuge, 20480},
        {LONG(DATATYPE_N_BYTES) + 8191, LONG(DATATYPE_N_BYTES) + 8191, 262145, 20480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.online << "/" << c.target << " x " << c.count);
        EXPECT_EQ(Drv_GetDataBufferSize(c.online, c.target, c.count), c.size);
    }
}

TEST_F(FrameTest, SlotNamesAndReinitialisation) {
    EXPECT_EQ(Drv_GetSlotNumber("COM_2"), 1);
    EXPECT_EQ(Drv_GetSlotNumber("CAN_2"), 2);
    EXPECT_EQ(Drv_GetSlotNumber("CAN_7"), 3);
    EXPECT_EQ(Drv_GetSlotNumber("TAPI"), 0);
    EXPECT_EQ(Drv_GetSlotNumber(nullptr), 0);
    EXPECT_EQ(L7_Drv_InitDriverSlot("XYZ_1", ""), 0);
    EXPECT_EQ(drvx::Slot(0).Transport, 0);
    EXPECT_EQ(L7_Drv_InitDriverSlot("COM_0", ""), 0); // no port 0
    EXPECT_EQ(L7_Drv_InitDriverSlot("COM_9", ""), 0);

    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    EXPECT_EQ(opens_, 1);
    EXPECT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    EXPECT_EQ(opens_, 1); // same string: the channel is not reset
    EXPECT_EQ(L7_Drv_InitDriverSlot("CAN_0", "250KBAUD"), 1);
    EXPECT_EQ(drvx::Slot(0).Baud, 250000u);
}

// Each slot name the driver serves has a context of its own; "NONE" shares
// CAN_0's, one of the two at a time. A name it does not serve, or one whose
// context another name holds, touches no context: not its settings, not its
// line, not its module cache, and its calls send nothing.
TEST_F(FrameTest, EverySlotNameHasItsOwnContextAndAliasesTouchNone) {
    struct Name {
        const char* name;
        int index;
    } names[] = {{"CAN_0", 0},   {"can_1", 1},   {"CAN_3", 3},  {"COM_1", 4},  {"com_4", 7},
                 {"NONE", 0},    {"none", 0},    {"", -1},      {"TAPI", -1},  {"CAN_4", -1},
                 {"CAN_7", -1},  {"CANX0", -1},  {"CAN_", -1},  {"COM_0", -1}, {"COM_5", -1},
                 {"COM_01", -1}, {"COM_1x", -1}, {"NONE1", -1}, {nullptr, -1}};
    for (const Name& n : names) EXPECT_EQ(drvx::SlotIndex(n.name), n.index) << (n.name ? n.name : "(null)");

    ASSERT_EQ(drvx::InitSlot(driver_, "CAN_0", "125KBAUD"), 1);
    const drvx::SlotLine* line = driver_.Tables(0).line.get();
    ASSERT_NE(line, nullptr);
    driver_.Tables(0).modules.Set(3, S_MODULINFO{2, 130, 0x10000, "M3", 0, 0});
    auto untouched = [&](const char* what) {
        EXPECT_EQ(driver_.Tables(0).line.get(), line) << what;
        EXPECT_EQ(driver_.Slot(0).Transport, TRANSPORT_CAN) << what;
        EXPECT_EQ(driver_.Slot(0).State, SLOTSTATE_OPEN) << what;
        EXPECT_EQ(driver_.Slot(0).Baud, 125000u) << what;
        EXPECT_TRUE(driver_.Tables(0).modules.Contains(3)) << what;
        EXPECT_EQ(opens_, 1) << what;
    };
    for (const char* alias : {"NONE", "TAPI", "", "CAN_7", "COM_01", "XYZ"}) {
        EXPECT_EQ(drvx::InitSlot(driver_, alias, "250KBAUD"), 0) << alias;
        untouched(alias);
    }
    // A COM slot has its own context: its set-up (the port does not open here) leaves CAN_0 alone.
    EXPECT_EQ(drvx::InitSlot(driver_, "COM_2", "9600Baud"), 0);
    EXPECT_EQ(driver_.Slot(5).Transport, TRANSPORT_SERIAL);
    EXPECT_EQ(driver_.Slot(5).ComPort, 1);
    untouched("COM_2");

    // The calls of names that do not hold the context send nothing.
    for (const char* alias : {"NONE", "TAPI", "COM_01"}) {
        Harness h(alias);
        S_DATAPOINT* list[1] = {h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG)};
        list[0]->Receive = 1;
        const size_t before = sent_.size();
        EXPECT_EQ(L7_Drv_SlotTransmitData(driver_, h.Slot(), list, 1), 0) << alias;
        EXPECT_EQ(L7_Drv_SlotReceiveData(driver_, h.Slot(), list, 1), 0) << alias;
        L7_Drv_SlotIdle(driver_, h.Slot(), 1);
        EXPECT_EQ(sent_.size(), before) << alias;
        EXPECT_EQ(drvx::StartScan(alias, "", ""), 0) << alias;
        EXPECT_EQ(L7_Drv_DeinitSlot(driver_, alias), 0);
        untouched(alias);
    }

    // Given up by its holder, the context takes the other name, which then holds it.
    EXPECT_EQ(L7_Drv_DeinitSlot(driver_, "CAN_0"), 0);
    EXPECT_EQ(drvx::InitSlot(driver_, "NONE", ""), 1);
    EXPECT_EQ(driver_.Slot(0).Transport, TRANSPORT_NONE);
    EXPECT_EQ(drvx::InitSlot(driver_, "CAN_0", "125KBAUD"), 0);
    EXPECT_EQ(driver_.Slot(0).Transport, TRANSPORT_NONE);
}

TEST_F(FrameTest, ALineThatFailedIsOpenedAgainNotReportedAsOpen) {
    drvx::SetChannelFactory(nullptr); // SocketCAN: no interface here
    tdx::MessageBoxRecorder boxes;
    settings_.Set(can_vqb3::kSettingsKey, tdx::RegValue::String("Channel1", "tdxnocan1"));
    EXPECT_EQ(L7_Drv_InitDriverSlot("CAN_1", ""), 0);
    EXPECT_EQ(drvx::Slot(1).State, SLOTSTATE_FAILED);
    EXPECT_EQ(L7_Drv_InitDriverSlot("CAN_1", ""), 0);
    EXPECT_NE(drvx::Slot(1).State, SLOTSTATE_OPEN);
    S_DATAPOINT* list[1] = {nullptr};
    Harness h("CAN_1");
    list[0] = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    EXPECT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list, 1), 0);
    EXPECT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list, 1), 0);
}

TEST_F(FrameTest, IdentifierPlansOfBothGenerations) {
    S_DRIVERSLOT c{};
    c.Transport = TRANSPORT_CAN;
    c.ConfiguredProtocol = 20;
    c.IntermId = 0x280;
    c.IntermMaster = 8;
    c.PcModul = 7;
    c.Modul = 5;
    c.MaxModul = 64;
    L7_Drv_SelectIdentifiers(&c, ADRESSMODE_DIRECT, 0, 0);
    EXPECT_EQ(c.SendId, 0x2DFu);
    EXPECT_EQ(c.ReceiveId, 0x2F5u);
    EXPECT_EQ(c.SendLength, 8);
    EXPECT_EQ(L7_Drv_GetModulFromIdentifier(&c, 0x2F5), 5);

    S_DRIVERSLOT d{};
    d.Transport = TRANSPORT_CAN;
    d.ConfiguredProtocol = 10;
    d.SendBaseId = 0x200;
    d.ReceiveBaseId = 0x240;
    d.MaxModul = 64;
    d.Modul = 3;
    L7_Drv_SelectIdentifiers(&d, ADRESSMODE_DIRECT, 0, 0);
    EXPECT_EQ(d.SendId, 0x203u);
    EXPECT_EQ(d.ReceiveId, 0x243u);
    EXPECT_EQ(d.SendLength, 6);
    EXPECT_EQ(L7_Drv_GetModulFromIdentifier(&d, 0x343), 3);
    EXPECT_EQ(L7_Drv_GetModulFromIdentifier(&d, 0x243), 3);
    EXPECT_EQ(L7_Drv_GetModulFromIdentifier(&d, 0x300), -1);
    // Memory of processor type 5 under protocol 1.0: the 0x300/0x340 row.
    d.ProcessorType = 5;
    d.FirmwareVersion = 126;
    L7_Drv_SelectIdentifiers(&d, ADRESSMODE_C_VARIABLE, 0x1000, 0);
    EXPECT_EQ(d.SendId, 0x303u);
    EXPECT_EQ(d.ReceiveId, 0x343u);
    EXPECT_EQ(d.SendLength, 8);
}

TEST_F(FrameTest, RequestServiceRetriesUntilTwoAnswersAgree) {
    // A module whose answers go 5, 7, 7.
    struct Scripted : drvx::CanChannel {
        std::deque<uint32_t> values{5, 7, 7};
        std::deque<drvx::CanFrame> inbox;
        int sends = 0;
        bool Open(uint32_t, std::string*) override { return true; }
        bool Send(const drvx::CanFrame& f) override {
            ++sends;
            drvx::CanFrame a = f;
            a.id = f.id + 0x40;
            uint32_t v = values.empty() ? 0 : values.front();
            if (!values.empty()) values.pop_front();
            memcpy(&a.data[2], &v, 4);
            inbox.push_back(a);
            return true;
        }
        bool Receive(drvx::CanFrame& f) override {
            if (inbox.empty()) return false;
            f = inbox.front();
            inbox.pop_front();
            return true;
        }
        bool WaitReceive(uint32_t ms) override {
            tdx::SleepMs(ms);
            return !inbox.empty();
        }
        void Close() override {}
    };
    Scripted* s = nullptr;
    drvx::SetChannelFactory([&](int) {
        auto c = std::make_unique<Scripted>();
        s = c.get();
        return c;
    });
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    S_DRIVERSLOT& c = drvx::Slot(0);
    c.Modul = 3;
    L7_Drv_SelectIdentifiers(&c, ADRESSMODE_DIRECT, 0, 0);
    DWORD value = 0;
    EXPECT_EQ(L7_RequestService(&c, 0x85, 1, &value, 3, 1), 1);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(s->sends, 3);
    s->values = {1, 2, 3};
    EXPECT_EQ(L7_RequestService(&c, 0x85, 1, &value, 3, 1), 0); // never two alike
}

class LayerSevenOnModule : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        sim_.AddModule(3); // processor type 5, firmware 1.26
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
        c_ = &drvx::Slot(0);
        c_->Modul = 3;
        ASSERT_TRUE(L7_Drv_GetModulInformation(c_, "CAN_0", "M3"));
        ASSERT_EQ(c_->ProcessorType, 5);
        ASSERT_EQ(c_->FirmwareVersion, 126u);
        ASSERT_EQ(c_->UserwareBase, 0x40000u); // reported and verified in memory
        L7_Drv_SelectIdentifiers(c_, ADRESSMODE_C_VARIABLE, 0, 0);
    }
    S_DRIVERSLOT* c_ = nullptr;
};

TEST_F(LayerSevenOnModule, AddressTelegramsOfNewerModules) {
    sent_.clear();
    BYTE three[3] = {1, 2, 3};
    EXPECT_EQ(L7_MemoryWriteToModulSend(c_, 0x1000, 3, ACCESS_RD, three), 2u);
    ASSERT_EQ(sent_.size(), 2u);
    auto cmd = [](const drvx::CanFrame& f) {
        return uint32_t(f.data[0]) << 24 | f.data[1] << 16 | f.data[2] << 8 | f.data[3];
    };
    EXPECT_EQ(cmd(sent_[0]), 0xC0001000u);
    EXPECT_EQ(cmd(sent_[1]), 0xA0001002u);
    EXPECT_EQ(sent_[1].data[4], 3);
    EXPECT_EQ(sent_[0].id, 0x303u);
    sent_.clear();
    EXPECT_EQ(L7_MemoryReadToModulSend(c_, 0xE0000010, 4, ACCESS_RD, 0), 1u);
    EXPECT_EQ(cmd(sent_[0]), 0x90000010u);
    sent_.clear();
    std::vector<BYTE> big(20481);
    EXPECT_EQ(L7_MemoryTransfer(1, c_, 0x1000, ACCESS_RD, DATATYPE_UCHAR, 20481, big, {}, nullptr, 0), 0);
    EXPECT_TRUE(sent_.empty());
}

// From 0xE0000000 on an address goes with bit 28 as the flag of the upper
// area, and an answer's address with that flag reads back as the same
// address; an address below it whose bits the word would cut is not sent.
TEST_F(LayerSevenOnModule, TheUpperAreaFlagFromItsBoundaryOn) {
    auto cmd = [](const drvx::CanFrame& f) { return tdx::GetBe32(f.data.data()); };
    const BYTE data[4] = {0x12, 0x34, 0x56, 0x78};
    struct Case {
        DWORD address;
        DWORD read, write; // the command words sent (0: nothing)
        bool upper;        // the module's memory at the address itself
    } cases[] = {
        {0xCFFFFFFC, 0, 0, false},
        {0xDFFFFFFC, 0, 0, false}, // would reach 0xEFFFFFFC
        {0xE0000000, 0x90000000, 0xF0000000, true},
        {0xE0000004, 0x90000004, 0xF0000004, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        sent_.clear();
        const DWORD sends = c.read ? 1 : 0;
        EXPECT_EQ(L7_MemoryReadToModulSend(c_, c.address, 4, ACCESS_RD, 0), sends);
        EXPECT_EQ(L7_MemoryWriteToModulSend(c_, c.address, 4, ACCESS_RD, data), sends);
        ASSERT_EQ(sent_.size(), 2 * sends);
        if (!c.upper) continue;
        EXPECT_EQ(cmd(sent_[0]), c.read);
        EXPECT_EQ(cmd(sent_[1]), c.write);
        ASSERT_TRUE(L7_MemoryWriteConfirmed(c_, c.address, ACCESS_RD, DATATYPE_LONG, 4, data));
        EXPECT_EQ(sim_.ReadMemory(3, c.address, 4), std::vector<uint8_t>(data, data + 4));
        std::vector<BYTE> back(4);
        ASSERT_TRUE(L7_MemoryReadBlock(c_, c.address, 0x03, DATATYPE_UCHAR, 4, back, nullptr, 0));
        EXPECT_EQ(back, std::vector<BYTE>(data, data + 4));
    }
}

// Before its firmware is known a newer module's block goes out only where
// the 29-bit word of every format names it too (0 to 0x0FFFFFFF and from
// 0xE0000000 on), not on the older formats' 32 bits: a confirmed write and a
// transfer either way send nothing elsewhere.
TEST_F(LayerSevenOnModule, BeforeTheFirmwareIsKnownOnlyWhatEveryFormatNamesGoesOut) {
    c_->FirmwareVersion = 0;
    sim_.SetFault(3, devsim::Fault::Silent); // what goes out is counted, not answered
    const BYTE data[4] = {0x12, 0x34, 0x56, 0x78};
    std::vector<BYTE> back(4);
    struct Case {
        DWORD address;
        bool named;
    } cases[] = {
        {0x0FFFFFFC, true}, {0x10000000, false}, {0xCFFFFFFC, false}, {0xDFFFFFFC, false}, {0xE0000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        sent_.clear();
        EXPECT_FALSE(L7_MemoryWriteConfirmed(c_, c.address, ACCESS_RD, DATATYPE_LONG, 4, data));
        EXPECT_EQ(!sent_.empty(), c.named) << "confirmed write";
        sent_.clear();
        EXPECT_FALSE(L7_MemoryTransfer(0, c_, c.address, ACCESS_RD, DATATYPE_LONG, 4, {}, data, nullptr, 0));
        EXPECT_EQ(!sent_.empty(), c.named) << "write transfer";
        sent_.clear();
        EXPECT_FALSE(L7_MemoryTransfer(1, c_, c.address, ACCESS_RD, DATATYPE_LONG, 4, back, {}, nullptr, 0));
        EXPECT_EQ(!sent_.empty(), c.named) << "read transfer";
    }
}

TEST_F(LayerSevenOnModule, MemoryWritesAndReadsOfOneTo64Bytes) {
    for (DWORD length : {1u, 2u, 3u, 4u, 5u, 7u, 17u, 63u, 64u}) {
        std::vector<BYTE> data(length), back(length + 8, 0xEE);
        for (DWORD i = 0; i < length; ++i) data[i] = BYTE(length * 3 + i);
        DWORD address = 0x2000 + 0x100 * length;
        ASSERT_TRUE(L7_MemoryWriteConfirmed(c_, address, ACCESS_RD, DATATYPE_UCHAR, length, data)) << length;
        EXPECT_EQ(sim_.ReadMemory(3, address, length), data) << length;
        ASSERT_TRUE(L7_MemoryReadBlock(c_, address, 0x03, DATATYPE_UCHAR, length, std::span<BYTE>(back).first(length),
                                       nullptr, 0))
            << length;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin())) << length;
        EXPECT_EQ(back[length], 0xEE) << "nothing written past the block";
    }
    // A module answering units outside the block: the read fails, the buffer past the block stays.
    sim_.SetFault(3, devsim::Fault::Wrong);
    std::vector<BYTE> back(8, 0xEE);
    EXPECT_FALSE(L7_MemoryReadBlock(c_, 0x2000, 0x03, DATATYPE_UCHAR, 4, back, nullptr, 0));
    EXPECT_EQ(back[4], 0xEE);
}

// A confirmed write sends its block once a try and waits for the block's answer;
// the answer service takes the module's own answer and drops another node's.
TEST_F(LayerSevenOnModule, ConfirmedWriteRetriesAndTheAnswerOnTheReceiveIdentifier) {
    const BYTE data[4] = {0x11, 0x22, 0x33, 0x44};
    struct Case {
        devsim::Fault fault;
        int tries;
        BOOL result;
        size_t sent;
    } cases[] = {
        {devsim::Fault::None, 3, 1, 1},
        {devsim::Fault::Silent, 3, 0, 3},
        {devsim::Fault::Silent, 1, 0, 1},
    };
    for (const Case& k : cases) {
        sim_.SetFault(3, k.fault);
        sent_.clear();
        EXPECT_EQ(L7_MemoryWriteConfirmedRetry(c_, 0x2400, ACCESS_RD, DATATYPE_LONG, 4, data, k.tries), k.result);
        EXPECT_EQ(sent_.size(), k.sent) << int(k.fault) << " " << k.tries;
    }
    sim_.SetFault(3, devsim::Fault::None);
    EXPECT_EQ(sim_.ReadMemory(3, 0x2400, 4), std::vector<uint8_t>(data, data + 4));

    sim_.AddModule(4);
    S_DRIVERSLOT other = *c_;
    other.Modul = 4;
    L7_Drv_SelectIdentifiers(&other, ADRESSMODE_C_VARIABLE, 0, 0);
    ASSERT_NE(other.ReceiveId, c_->ReceiveId);
    BYTE t[8] = {0x80, 0, 0x24, 0, 0, 0, 0, 0}; // read 4 bytes at 0x2400
    ASSERT_TRUE(L7_SendUnConfirmed(&other, t));
    ASSERT_TRUE(L7_SendUnConfirmed(c_, t));
    BYTE answer[8] = {};
    ASSERT_TRUE(L7_ReceiveAnswer(c_, answer));
    EXPECT_EQ(std::vector<BYTE>(answer + 4, answer + 8), std::vector<BYTE>(data, data + 4)) << "module 3's own";
    EXPECT_FALSE(L7_ReceiveAnswer(c_, answer)) << "module 4's answer was dropped";
    EXPECT_EQ(Drv_SwapLong(0x12345678u), 0x78563412u);
}

TEST_F(LayerSevenOnModule, VerifiedReadAndSilentModule) {
    BYTE w[4] = {9, 8, 7, 6};
    sim_.WriteMemory(3, 0x5000, w);
    BYTE r[4] = {};
    EXPECT_TRUE(L7_MemoryReadVerified(c_, 0x5000, r, 4, 10, 1));
    EXPECT_EQ(r[3], 6);
    sim_.SetFault(3, devsim::Fault::Silent);
    EXPECT_FALSE(L7_MemoryReadVerified(c_, 0x5000, r, 4, 3, 1));
    DWORD value = 0;
    L7_Drv_SelectIdentifiers(c_, ADRESSMODE_DIRECT, 0, 0);
    EXPECT_FALSE(L7_RequestService(c_, 0x85, 1, &value, 2, 0));
}

// Other nodes keep talking on the bus: a frame on an identifier of their own every 20 ms,
// for the first minute.
class BusyBusChannel : public drvx_test::SimChannel {
public:
    using SimChannel::SimChannel;
    bool Receive(drvx::CanFrame& f) override {
        if (SimChannel::Receive(f)) return true;
        uint32_t now = tdx::TickCount();
        if (now - start_ >= 60000 || now - last_ < 20) return false;
        last_ = now;
        f = {0x123, 8, false, {}};
        return true;
    }

private:
    uint32_t start_ = tdx::TickCount(), last_ = start_;
};

TEST_F(FrameTest, ConfirmedWriteToASilentModuleEndsOnABusyBus) {
    sim_.AddModule(3);
    drvx::SetChannelFactory([this](int) { return std::make_unique<BusyBusChannel>(sim_); });
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    S_DRIVERSLOT* c = &drvx::Slot(0);
    c->Modul = 3;
    ASSERT_TRUE(L7_Drv_GetModulInformation(c, "CAN_0", "M3"));
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_C_VARIABLE, 0, 0);
    c->AnswerTimeout = WORD(2 * Drv_GetSchedulerCycleByBaud(c)); // as the cycle sets it
    sim_.SetFault(3, devsim::Fault::Silent);
    BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t start = tdx::TickCount();
    EXPECT_FALSE(L7_MemoryWriteConfirmed(c, 0x2000, ACCESS_RD, DATATYPE_UCHAR, 8, data));
    EXPECT_LT(tdx::TickCount() - start, 5000u) << "the wait for the answer must end without it";
}

using drvx_test::CyclePlan;

class CycleOnPlans : public FrameTest, public ::testing::WithParamInterface<CyclePlan> {};

TEST_P(CycleOnPlans, DirectWriteAndReadOnM3) {
    sim_ = devsim::Simulator(GetParam().plan);
    sim_.AddModule(3);
    sim_.SetParameter(3, 0x05, 3, 777);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", GetParam().param), 1);
    drvx_test::DirectWriteAndReadOnM3(sim_, "CAN_0");
}

INSTANTIATE_TEST_SUITE_P(Plans, CycleOnPlans, ::testing::ValuesIn(drvx_test::kCyclePlans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, SilentModuleStaysUnansweredUntilItsRestartTelegramIsAnswered) {
    sim_.AddModule(3);
    sim_.SetParameter(3, 0x05, 3, 42);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    sim_.SetFault(3, devsim::Fault::Silent);
    for (int cycle = 0; cycle < 6; ++cycle) { // the server counts these as failed cycles
        p->Receive = 1;
        Cycle(h, {p});
        EXPECT_EQ(p->Receive, 1);
    }
    // Error mode: the server asks for the restart telegram; the module is forgotten.
    BYTE mode = 0xAA, check[4];
    DWORD address = 0, flag = 1;
    ASSERT_EQ(L7_Drv_GetRestartTelegram(h.Slot(), h.Device("M3"), &mode, &address, check, &flag), 1);
    EXPECT_EQ(mode, ADRESSMODE_DIRECT);
    EXPECT_EQ(address, 0xFF0000u);
    EXPECT_EQ(flag, 0u);
    S_DATAPOINT* r = h.Restart("M3");
    r->Receive = 1;
    Cycle(h, {r});
    EXPECT_EQ(r->Receive, 1); // still silent
    sim_.SetFault(3, devsim::Fault::None);
    r->Receive = 1;
    Cycle(h, {r});
    EXPECT_EQ(r->Receive, 0);
    EXPECT_EQ(r->DataBufferRead[0], 0x15);
    p->Receive = 1;
    Cycle(h, {p});
    EXPECT_EQ(p->Receive, 0);
    EXPECT_EQ(Harness::Value(p), 42u);
}

// The restart exports answer 1 for every slot name. A name the driver does
// not serve, or one whose context another name holds, forgets nothing.
TEST_F(FrameTest, RestartTelegramsForEverySlotName) {
    sim_.AddModule(3);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    struct Case {
        const char* slot;
        const char* node;
        DWORD address;
    } cases[] = {{"TAPI", "M3", 0xFF0000}, {"NONE", "M3", 0xFF0000}, {"TAPI", "R5", 0x806}, {"NONE", "E2", 0xA006}};
    for (const Case& c : cases) {
        Harness other(c.slot);
        BYTE mode = 0xAA, check[4];
        DWORD address = 0, flag = 1;
        EXPECT_EQ(L7_Drv_GetRestartTelegram(other.Slot(), other.Device(c.node), &mode, &address, check, &flag), 1)
            << c.slot << " " << c.node;
        EXPECT_EQ(mode, ADRESSMODE_DIRECT) << c.slot << " " << c.node;
        EXPECT_EQ(address, c.address) << c.slot << " " << c.node;
        EXPECT_EQ(flag, 0u) << c.slot << " " << c.node;
    }
    EXPECT_TRUE(L7_Drv_IsModulInformationCached(&drvx::Slot(0), "CAN_0", "M3"));
}

// A module that answers with another index than it was asked (marker 05's
// value under marker 06's index): no answer is taken for a request it does
// not answer, so no marker shows another's value. Back to right answers, each
// marker has its own.
TEST_F(FrameTest, AnAnswerIsTakenOnlyForTheRequestItAnswers) {
    sim_.AddModule(3);
    for (BYTE index : {5, 6, 7}) sim_.SetParameter(3, 0x05, index, 100u * index);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    S_DATAPOINT* m5 = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050005, DATATYPE_LONG);
    S_DATAPOINT* m6 = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050006, DATATYPE_LONG);
    sim_.SetFault(3, devsim::Fault::Wrong);
    for (int cycle = 0; cycle < 3; ++cycle) {
        m5->Receive = m6->Receive = 1;
        Cycle(h, {m5, m6});
        EXPECT_EQ(m5->Receive, 1);
        EXPECT_EQ(m6->Receive, 1) << "marker 06 took marker 05's answer";
        EXPECT_EQ(Harness::Value(m6), 0u);
    }
    sim_.SetFault(3, devsim::Fault::None);
    m5->Receive = m6->Receive = 1;
    Cycle(h, {m5, m6});
    EXPECT_EQ(m5->Receive, 0);
    EXPECT_EQ(m6->Receive, 0);
    EXPECT_EQ(Harness::Value(m5), 500u);
    EXPECT_EQ(Harness::Value(m6), 600u);
}

// Two writers of one parameter written in one list (two clients' writes of
// an address): each telegram goes out with its own bytes and waits for an
// answer of its own, so both writes are confirmed, in the order listed. A
// clear of the first point, waiting for the slot while the answers come,
// changes nothing the second's answer says.
TEST_F(FrameTest, TwoWritesOfOneParameterInOneListAreEachConfirmed) {
    sim_.AddModule(3);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    for (bool firstCleared : {false, true}) {
        SCOPED_TRACE(firstCleared ? "the first point being cleared" : "both points kept");
        S_DATAPOINT* w = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x150009, DATATYPE_LONG);
        S_DATAPOINT* a = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x150009, DATATYPE_LONG);
        Harness::SetValue(w, 0x5A5A5A5A);
        Harness::SetValue(a, 0x66666666);
        w->Send = a->Send = 1;
        S_DATAPOINT* list[] = {w, a};
        ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list, 2), 1);
        w->SemaClearDataPoint = firstCleared;
        L7_Drv_SlotReceiveData(h.Slot(), list, 2);
        if (!firstCleared) {
            EXPECT_EQ(w->Send, 0);
        }
        EXPECT_EQ(a->Send, 0) << "the second write took no answer";
        EXPECT_EQ(*sim_.Parameter(3, 0x15, 9), 0x66666666u);
    }
}

TEST_F(FrameTest, BadTelegramsAreDroppedAndCounted) {
    sim_.AddModule(3);
    sim_.SetParameter(3, 0x05, 3, 0x1234);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    // A two-byte point: the 32-bit answer must not run past its buffer.
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_SHORT);
    ASSERT_EQ(p->SizeDataBuffer, 2);
    p->Receive = 1;
    S_DATAPOINT* list[1] = {p};
    sim_.SetFault(3, devsim::Fault::Silent);
    ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list, 1), 1);
    S_DRIVERSLOT& c = drvx::Slot(0);
    DWORD unmatched = c.CountUnmatched, badLength = c.CountBadLength;
    line_->Inject({0x243, 4, false, {3, 0x85, 1, 2}});                   // wrong length
    line_->Inject({0x243, 6, false, {9, 0x85, 1, 2, 3, 4}});             // answer to no request
    line_->Inject({0x244, 6, false, {3, 0x85, 1, 2, 3, 4}});             // wrong node
    line_->Inject({0x243, 6, false, {3, 0x05, 1, 2, 3, 4}});             // a write answer to a read
    line_->Inject({0x243, 6, false, {3, 0x85, 0x34, 0x12, 0x77, 0x77}}); // the answer
    ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list, 1), 1);
    EXPECT_EQ(p->Receive, 0);
    EXPECT_EQ(Harness::Value(p), 0x1234u);
    EXPECT_EQ(c.CountBadLength - badLength, 1u);
    EXPECT_EQ(c.CountUnmatched - unmatched, 3u);
}

// The answer for the index right behind a point is the next point's, also while
// the point before it still waits: a value of several units whose telegrams
// went unanswered (given up in the transmit call) and the next point's answer.
TEST_F(FrameTest, AnAnswerForTheIndexBehindAPointIsNotItsOwn) {
    struct Case {
        const char* name;
        LONG type;
        DWORD count;
        BYTE behind;
    };
    sim_.AddModule(3);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    for (const Case& k :
         {Case{"two longs", DATATYPE_LONG, 2, 7}, Case{"three shorts in two units", DATATYPE_SHORT, 3, 7},
          Case{"three longs", DATATYPE_LONG, 3, 8}}) {
        SCOPED_TRACE(k.name);
        sim_.SetFault(3, devsim::Fault::None);
        Harness h("CAN_0");
        Restart(h, "M3");
        S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050005, k.type, k.count);
        S_DATAPOINT* next = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050000 | k.behind, DATATYPE_LONG);
        p->Receive = next->Receive = 1;
        S_DATAPOINT* list[2] = {p, next};
        sim_.SetFault(3, devsim::Fault::Silent);
        ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list, 2), 1);
        line_->Inject({0x243, 6, false, {k.behind, 0x85, 0x44, 0x33, 0x22, 0x11}});
        ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list, 2), 1);
        EXPECT_EQ(next->Receive, 0);
        EXPECT_EQ(Harness::Value(next), 0x11223344u);
        EXPECT_NE(p->Receive, 0) << "the point before took the answer";
        EXPECT_EQ(p->CountOfRead, 0);
        EXPECT_TRUE(
            std::all_of(p->DataBufferRead, p->DataBufferRead + p->SizeDataBuffer, [](BYTE b) { return b == 0; }));
    }
}

// The cycle waits a scheduler cycle (100 ms at 125 kbit/s) for the modules'
// answers; a time scale shortens the driver's own pauses, not that wait: on a
// clock four times faster it lasts 400 ms of the clock.
TEST_F(FrameTest, OnAFasterClockTheWaitForAnswersKeepsItsRealLength) {
    sim_.AddModule(3);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    S_DATAPOINT* list[1] = {p};
    sim_.SetFault(3, devsim::Fault::Silent);
    for (uint32_t scale : {1u, 4u}) {
        clock_.SetTimeScale(scale);
        p->Receive = 1;
        ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list, 1), 1);
        const DWORD start = tdx::TickCount();
        ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list, 1), 1);
        const DWORD waited = tdx::TickCount() - start;
        EXPECT_EQ(p->Receive, 1) << "no answer came";
        EXPECT_GE(waited, 100 * scale) << scale;
        EXPECT_LT(waited, 100 * scale + 10) << scale;
    }
}

TEST_F(FrameTest, NoneSlotAnswersFromTheSimulatedModule) {
    ASSERT_EQ(L7_Drv_InitDriverSlot("NONE", ""), 1);
    Harness h("NONE");
    S_DATAPOINT* r = h.Restart("M3");
    r->Receive = 1;
    Cycle(h, {r});
    EXPECT_EQ(r->Receive, 0);
    EXPECT_EQ(r->DataBufferRead[0], 0x15);
    EXPECT_EQ(r->DataBufferRead[1], 0x7E);
    EXPECT_EQ(r->DataBufferRead[2], 0x78);
    EXPECT_EQ(r->DataBufferRead[3], 0x00);

    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    Harness::SetValue(p, 1234);
    p->Send = 1;
    Cycle(h, {p});
    EXPECT_EQ(p->Send, 0);
    p->Receive = 1;
    Cycle(h, {p});
    EXPECT_EQ(p->Receive, 0);
    EXPECT_EQ(Harness::Value(p), 1234u);

    // Both units of a two-unit value go to the simulated module.
    S_DATAPOINT* two = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x110000, DATATYPE_LONG, 2);
    uint32_t v[2] = {5, 6};
    memcpy(two->DataBufferWrite, v, 8);
    two->Send = 1;
    Cycle(h, {two});
    two->Receive = 1;
    Cycle(h, {two});
    memcpy(v, two->DataBufferRead, 8);
    EXPECT_EQ(v[0], 5u);
    EXPECT_EQ(v[1], 6u);
}

TEST(SimulatedModule, ServiceRules) {
    L7_Drv_ResetSimulatedModule();
    auto run = [](BYTE index, BYTE code, uint32_t value) {
        BYTE t[6] = {index, code};
        memcpy(t + 2, &value, 4);
        L7_Drv_SimulateTelegram(63, t);
        uint32_t out;
        memcpy(&out, t + 2, 4);
        return out;
    };
    run(3, 0x05, 1234);
    EXPECT_EQ(run(3, 0x85, 0), 1234u);
    run(2, 0x07, 55); // read-only: answered like a read
    EXPECT_EQ(run(2, 0x87, 0), 0u);
    EXPECT_EQ(run(0, 0x9A, 77), 0u); // 0x1A answers 0
    run(1, 0x30, 0x00020001);
    EXPECT_EQ(run(1, 0xB0, 0), 0x00020001u);
    run(0, 0x17, 0xFA05FA02); // lock
    run(1, 0x30, 0x00090009);
    EXPECT_EQ(run(1, 0xB0, 0), 0x00020001u);
    run(0, 0x17, 6); // unlock
    run(1, 0x30, 0x00090009);
    EXPECT_EQ(run(1, 0xB0, 0), 0x00090009u);
    EXPECT_EQ(run(0, 0xB3, 4242), 4242u); // services 50..126: value stays
}

TEST_F(FrameTest, DownloadEntriesFailOnADriverWithoutDownloadCode) {
    sim_.AddModule(3);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    S_DATAPOINT* d = h.AddPoint("M3", ADRESSMODE_C_DOWNLOAD, 0x7, DATATYPE_N_BYTES + 32);
    memcpy(d->DataBufferWrite, "/tmp/x.hex", 11);
    d->Send = 1;
    Cycle(h, {d});
    EXPECT_EQ(d->Send, 1);
    EXPECT_EQ(d->CountOfRead, 0);
    EXPECT_TRUE(L7_Drv_IsModulInformationCached(&drvx::Slot(0), "CAN_0", "M3"));
}

TEST_F(FrameTest, MemoryPointsOfTheCycle) {
    sim_.AddModule(3);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    S_DATAPOINT* small = h.AddPoint("M3", ADRESSMODE_C_VARIABLE, 0x3000, DATATYPE_LONG);
    S_DATAPOINT* uw = h.AddPoint("M3", ADRESSMODE_USERWARE, 0x10, DATATYPE_UCHAR, 40);
    Harness::SetValue(small, 0xCAFE);
    small->Send = 1;
    Cycle(h, {small});
    EXPECT_EQ(small->Send, 0);
    BYTE area[40];
    for (int i = 0; i < 40; ++i) area[i] = BYTE(i + 1);
    sim_.WriteMemory(3, 0x40000 + 0x10, area);
    small->Receive = 1;
    uw->Receive = 1;
    Cycle(h, {small, uw});
    EXPECT_EQ(small->Receive, 0);
    EXPECT_EQ(Harness::Value(small), 0xCAFEu);
    EXPECT_EQ(uw->Receive, 0);
    EXPECT_EQ(memcmp(uw->DataBufferRead, area, 40), 0);
}

// The server lists a point written and read in the same cycle twice, as one
// record: its write goes out once, as for the point listed once. A parameter
// point's read follows its write and brings the written value.
TEST_F(FrameTest, APointWrittenAndReadInOneCycleIsWrittenOnce) {
    sim_.AddModule(3);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    struct Case {
        const char* name;
        BYTE mode;
        DWORD address;
        LONG count;
        bool readBack;
    } cases[] = {
        {"parameter", ADRESSMODE_DIRECT, 0x050003, 1, true},
        {"parameter of two units", ADRESSMODE_DIRECT, 0x050003, 2, true},
        {"memory", ADRESSMODE_C_VARIABLE, 0x3000, 1, false},
    };
    for (const Case& c : cases) {
        S_DATAPOINT* dp = h.AddPoint("M3", c.mode, c.address, DATATYPE_LONG, c.count);
        S_DATAPOINT* other = h.AddPoint("M3", ADRESSMODE_C_VARIABLE, 0x3100, DATATYPE_LONG);
        // Telegrams of one transmit call of `list`, with dp written and read; the
        // module holds another value before each.
        DWORD written = 0x1234;
        auto sentFor = [&](std::vector<S_DATAPOINT*> list) {
            for (LONG u = 0; u < c.count; ++u) sim_.SetParameter(3, 0x05, BYTE(3 + u), 0x0BAD);
            Harness::SetValue(dp, ++written);
            dp->Send = dp->Receive = 1;
            other->Receive = 1;
            sent_.clear();
            EXPECT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list.data(), LONG(list.size())), 1);
            const size_t n = sent_.size();
            EXPECT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list.data(), LONG(list.size())), 1);
            return n;
        };
        const size_t once = sentFor({dp, other});
        EXPECT_GT(once, 1u) << c.name;
        EXPECT_EQ(sentFor({dp, other, dp}), once) << c.name;
        EXPECT_EQ(dp->Send, 0) << c.name;
        EXPECT_EQ(other->Receive, 0) << c.name;
        if (c.readBack) {
            EXPECT_EQ(dp->Receive, 0) << c.name;
            EXPECT_EQ(Harness::Value(dp), written) << c.name << ": the read came before the write";
            EXPECT_EQ(*sim_.Parameter(3, 0x05, 3), written) << c.name;
        }
    }
}

// The receive window ends once nothing of the list is outstanding, or once
// as many telegrams matched as the list has entries; it lasts the cycle only
// while an answer is still awaited. A read of two units is answered in the
// transmit call, a read of one unit in the receive call, a silent module's not at all.
TEST_F(FrameTest, TheReceiveWindowEndsOnceNothingIsOutstanding) {
    sim_.AddModule(3);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    S_DATAPOINT* two = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG, 2);
    S_DATAPOINT* one = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    const DWORD cycle = Drv_GetSchedulerCycleByBaud(&drvx::Slot(0));
    struct Case {
        S_DATAPOINT* dp;
        bool silent;
        bool wholeCycle;
        WORD receive; // after the call
    } cases[] = {{two, false, false, 0}, {one, false, false, 0}, {one, true, true, 1}};
    for (Case c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dp->Count << " unit(s)" << (c.silent ? ", silent" : ""));
        sim_.SetFault(3, c.silent ? devsim::Fault::Silent : devsim::Fault::None);
        c.dp->Receive = 1;
        ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), &c.dp, 1), 1);
        const uint32_t start = clock_.TickCount();
        ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), &c.dp, 1), 1);
        EXPECT_EQ(c.dp->Receive, c.receive);
        EXPECT_EQ(clock_.TickCount() - start >= cycle, c.wholeCycle);
    }
}

TEST_F(FrameTest, CanIdentifierPoints) {
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    S_DATAPOINT* in = h.AddPoint("M0", ADRESSMODE_CAN_ID_DIRECT, 0x123, DATATYPE_USHORT);
    S_DATAPOINT* out = h.AddPoint("M0", ADRESSMODE_CAN_ID_DIRECT, 0x124, DATATYPE_UCHAR);
    out->DataBufferWrite[0] = 0x5A;
    out->Send = 1;
    in->Receive = 1;
    S_DATAPOINT* list[2] = {in, out};
    ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list, 2), 1);
    EXPECT_EQ(out->Send, 0);
    ASSERT_FALSE(sent_.empty());
    EXPECT_EQ(sent_.back().id, 0x124u);
    EXPECT_EQ(sent_.back().len, 1);
    line_->Inject({0x123, 8, false, {0x11, 0x22, 3, 4, 5, 6, 7, 8}});
    line_->Inject({0x123, 8, false, {0x33, 0x44, 3, 4, 5, 6, 7, 8}});
    ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list, 2), 1);
    EXPECT_EQ(in->Receive, 0);
    EXPECT_EQ(in->CountOfRead, 2);
    EXPECT_EQ(in->DataBufferRead[0], 0x33);
    EXPECT_EQ(in->DataBufferRead[1], 0x44);
    // A watched identifier takes frames of any length up to 8, not only telegram lengths.
    DWORD badLength = drvx::Slot(0).CountBadLength;
    line_->Inject({0x123, 2, false, {0x55, 0x66}});
    in->Receive = 1;
    ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list, 2), 1);
    EXPECT_EQ(in->CountOfRead, 3);
    EXPECT_EQ(in->DataBufferRead[0], 0x55);
    EXPECT_EQ(drvx::Slot(0).CountBadLength, badLength);
}

TEST(DriverLog, MonthlyFilesAndTheOneTwoMonthsBack) {
    drvx_test::UseCanDriver(); // the log folder is the description's
    char dir[] = "/tmp/driverx-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::filesystem::path root = dir;
    std::filesystem::create_directories(root / "CAN_QLX");
    struct Case {
        int year, month, goneYear, goneMonth;
    };
    for (Case c : {Case{2001, 1, 2000, 11}, Case{2001, 2, 2000, 12}, Case{2001, 3, 2001, 1}}) {
        std::ofstream(drvx::LogFileName(root, c.goneYear, c.goneMonth)) << "old\n";
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = 5;
        t.tm_hour = 7;
        t.tm_min = 8;
        t.tm_sec = 9;
        drvx::LogPrintAt(root, t, "hello");
        EXPECT_FALSE(std::filesystem::exists(drvx::LogFileName(root, c.goneYear, c.goneMonth)));
        std::ifstream in(drvx::LogFileName(root, c.year, c.month));
        std::string line;
        std::getline(in, line);
        char expect[64];
        snprintf(expect, sizeof(expect), " 5:%02d:%4d 07:08:09 : hello", c.month, c.year);
        EXPECT_EQ(line, expect);
    }
    // Without a description there is no log folder: nothing is written in the install root.
    drvx::SetDescription(nullptr);
    std::tm t{};
    t.tm_year = 2001 - 1900;
    drvx::LogPrintAt(root, t, "hello");
    EXPECT_FALSE(std::filesystem::exists(root / "2001_01.Log"));
    drvx_test::UseCanDriver();
    std::filesystem::remove_all(root);
}

// Holds every box open until the test lets it go, so "one at a time" does not hang on timing.
class GateHandler : public tdx::MessageBoxHandler {
public:
    GateHandler() { tdx::SetMessageBoxHandler(this); }
    ~GateHandler() override { tdx::SetMessageBoxHandler(nullptr); }
    int Show(const tdx::MessageBoxRequest& request) override {
        std::unique_lock lock(mutex_);
        boxes_.push_back(request);
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        return tdx::IDOK;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool WaitForBoxes(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return boxes_.size() >= n; });
    }
    std::vector<tdx::MessageBoxRequest> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<tdx::MessageBoxRequest> boxes_;
    bool open_ = false;
};

TEST(DriverMessages, OnlyOneBoxAtATime) {
    // A box an earlier test raised may still be on its way to the handler it had.
    for (int i = 0; i < 5000 && drvx::MessageShowing(); ++i) usleep(1000);
    ASSERT_FALSE(drvx::MessageShowing());
    GateHandler boxes;
    {
        std::string text = "erste";
        Drv_ShowMessageAsync(text.c_str());
        ASSERT_TRUE(boxes.WaitForBoxes(1));
        Drv_ShowMessageAsync("zweite"); // refused: the first box is still open
    }                                   // the caller's text may go away at once
    boxes.Open();
    for (int i = 0; i < 5000 && drvx::MessageShowing(); ++i) usleep(1000);
    EXPECT_FALSE(drvx::MessageShowing());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "erste");
    EXPECT_EQ(boxes.Boxes()[0].caption, "CAN_VQB3");
    // Once the box is closed the next one shows.
    Drv_ShowMessageAsync("dritte");
    ASSERT_TRUE(boxes.WaitForBoxes(2));
    EXPECT_EQ(boxes.Boxes()[1].text, "dritte");
    for (int i = 0; i < 5000 && drvx::MessageShowing(); ++i) usleep(1000);
}

} // namespace

// The driver's texts come from its own catalogue section in the driver
// folder, beside the host's module in the platform's service; a catalogue
// format with other conversions than the default is not used.
TEST(DriverTexts, OwnCatalogueSectionBesideTheHostsModule) {
    drvx_test::TempSettings settings;
    namespace fs = std::filesystem;
    fs::path bin = fs::path(settings.Dir()) / "Bin";
    fs::path drivers = fs::path(settings.Dir()) / "Driver";
    fs::create_directories(bin / "lang");
    fs::create_directories(drivers / "lang");
    fs::copy_file(fs::path(TANDRIX_TEST_STAGE_DIR) / "Bin" / "libkovlingo.so", bin / "libkovlingo.so");
    std::ofstream(bin / "lang" / "en.txt") << "[TELLMAR]\r\n10114=Server text\r\n";
    std::ofstream(drivers / "lang" / "en.txt") << "[CAN_VQB3]\r\n10114=The module is not there\r\n"
                                               << "10016=Slot %s\r\n10184=Card %d%%\r\n";
    static const char kMissing[] = "ACHTUNG Das angesprochene Modul ist nicht vorhanden";
    // Before the driver's first use: the defaults.
    EXPECT_EQ(Drv_LocalString(10114, kMissing), kMissing);
    settings.Set("Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {9}));
    int host = 0;
    ASSERT_EQ(Lang_InitLocalisation("TELLMAR", "en", &host), 1);
    Drv_InitLocalisation("CAN_VQB3");
    EXPECT_STREQ(Drv_LocalString(10114, kMissing), "The module is not there");
    EXPECT_STREQ(Lang_LocalString(10114, kMissing), "Server text");
    EXPECT_STREQ(Drv_LocalString(10999, kMissing), kMissing);
    static const char kSlot[] = "Initialisiere CAN/VQB-3 Slot%d,%dkBd";
    EXPECT_STREQ(Drv_LocalFormat(10016, kSlot), kSlot);
    EXPECT_STREQ(Drv_LocalFormat(10184, "Karte %d"), "Card %d%%");
    Lang_ExitLocalisation();
}
