// Layer 7 and the slot cycle over a line of the test's own: the frame
// reaches the devices only through the line interface (no CAN code here).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>

#include <devsim/simulator.h>
#include <platform/clock.h>

#include "cycle_cases.h"
#include "driverx/description.h"
#include "harness.h"
#include "request_gaps.h"

namespace {

// A line whose far end is the simulator core: telegrams go in as frames of
// the identifier plan, answers come out when the clock says so.
class FakeLine : public drvx::SlotLine {
public:
    FakeLine() { ++Opened(); }
    static devsim::Simulator*& Sim() {
        static devsim::Simulator* sim = nullptr;
        return sim;
    }
    static int& Opened() {
        static int n = 0;
        return n;
    }
    drvx::LineTraits Traits() const override { return {.blockChunk = 16, .canBus = true}; }
    bool Open(const S_DRIVERSLOT&) override {
        drvx::LineTelegram t;
        while (Receive(t)) {}
        return true;
    }
    // A frame that arrives right after the next send, before any answer to it.
    static std::optional<tellmar::can::CanFrame>& LateFrame() {
        static std::optional<tellmar::can::CanFrame> f;
        return f;
    }
    bool Send(DWORD id, BYTE length, const BYTE* data) override {
        if (LateFrame()) {
            inbox_.push_back(*LateFrame());
            LateFrame().reset();
        }
        tellmar::can::CanFrame f;
        f.id = id;
        f.len = length;
        memcpy(f.data.data(), data, length > 8 ? 8 : length);
        Sim()->OnFrame(f, tdx::TickCount());
        return true;
    }
    bool Request(DWORD sendId, DWORD expectedId, BYTE length, BYTE* data) override {
        drvx::LineTelegram t;
        while (Receive(t)) {}
        if (!Send(sendId, length, data)) return false;
        for (DWORD start = tdx::TickCount(); tdx::TickCount() - start < 100;) {
            while (Receive(t))
                if (t.id == expectedId) {
                    memcpy(data, t.data, 8);
                    return true;
                }
            WaitReceive(1);
        }
        return false;
    }
    bool Receive(drvx::LineTelegram& t) override {
        std::vector<tellmar::can::CanFrame> due;
        Sim()->TakeDue(tdx::TickCount(), due);
        for (auto& f : due) inbox_.push_back(f);
        if (inbox_.empty()) return false;
        const tellmar::can::CanFrame& f = inbox_.front();
        t.id = f.id;
        t.length = f.len;
        memcpy(t.data, f.data.data(), 8);
        inbox_.pop_front();
        return true;
    }
    void WaitReceive(DWORD ms) override {
        if (!inbox_.empty()) return;
        if (auto due = Sim()->NextDue(); due && int32_t(*due - tdx::TickCount()) <= 0) return;
        tdx::SleepMs(ms);
    }

private:
    std::deque<tellmar::can::CanFrame> inbox_;
};

std::unique_ptr<drvx::SlotLine> MakeFakeLine(const S_DRIVERSLOT&) { return std::make_unique<FakeLine>(); }
void ParseFake(S_DRIVERSLOT& c, const std::string&, int) { c.Baud = 125000; }
DWORD FixedCycle(const S_DRIVERSLOT&) { return 200; }

const drvx::SlotKind kKinds[] = {
    {"FAKE", TRANSPORT_CAN, MakeFakeLine, ParseFake, FixedCycle, nullptr},
    {"NONE", TRANSPORT_NONE, drvx::MakeNoneLine, nullptr, nullptr, nullptr},
};
const drvx::DriverDescription kFakeDriver{"FAKE", "FAKE", "", "FAKE", "", {}, kKinds, {}};

class LineTest : public ::testing::TestWithParam<drvx_test::CyclePlan> {
protected:
    void SetUp() override {
        clock_.SetAutoAdvance(true);
        tdx::SetClock(&clock_);
        drvx::SetDescription(&kFakeDriver);
        FakeLine::Sim() = &sim_;
    }
    void TearDown() override {
        drvx::SetDescription(nullptr);
        tdx::SetClock(nullptr);
    }
    drvx_test::TempSettings settings_;
    tdx::ManualClock clock_;
    devsim::Simulator sim_;
    drvx::Driver driver_;
    drvx::UseDriver useDriver_{driver_};
};

TEST_P(LineTest, CycleOverTheLine) {
    sim_ = devsim::Simulator(GetParam().plan);
    sim_.AddModule(3);
    sim_.SetParameter(3, 0x05, 3, 777);
    int opened = FakeLine::Opened();
    ASSERT_EQ(L7_Drv_InitDriverSlot("FAKE_1", GetParam().param), 1);
    EXPECT_EQ(FakeLine::Opened(), opened + 1);
    // The kind's rules and line traits are the frame's to use.
    EXPECT_EQ(Drv_GetSchedulerCycleByBaud(&drvx::Slot(Drv_GetSlotNumber("FAKE_1"))), 200u);
    drvx_test::DirectWriteAndReadOnM3(sim_, "FAKE_1");
}

INSTANTIATE_TEST_SUITE_P(Plans, LineTest, ::testing::ValuesIn(drvx_test::kCyclePlans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineTest, BlockReadInTheLinesChunksAndUnknownKinds) {
    sim_.AddModule(3);
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    sim_.WriteMemory(3, 0x1000, bytes);
    ASSERT_EQ(L7_Drv_InitDriverSlot("FAKE_0", "|1,11BIT"), 1);
    S_DRIVERSLOT* c = &drvx::Slot(Drv_GetSlotNumber("FAKE_0"));
    c->Modul = 3;
    ASSERT_TRUE(L7_Drv_GetModulInformation(c, "FAKE_0", "M3"));
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_C_VARIABLE, 0x1000, 0);
    std::vector<BYTE> out(40);
    ASSERT_EQ(L7_MemoryReadBlock(c, 0x1000, 0x03, DATATYPE_UCHAR, 40, out, nullptr, 0), 1);
    EXPECT_EQ(out, bytes);
    // A slot name no kind of the description takes.
    EXPECT_EQ(L7_Drv_InitDriverSlot("CAN_0", ""), 0);
}

// An 80515 answers an indexed read with the request's index and no address: a
// late answer to the block before must not pass for a unit of this block.
TEST_F(LineTest, LateAnswerOfTheBlockBeforeIsNotTakenForThisBlock) {
    sim_.AddModule(3, devsim::ModuleConfig{{0x03, 130, 120, 0}, 0});
    std::vector<uint8_t> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(0x40 + i);
    sim_.WriteMemory(3, 0x1000, bytes);
    ASSERT_EQ(L7_Drv_InitDriverSlot("FAKE_0", "|1,11BIT"), 1);
    S_DRIVERSLOT* c = &drvx::Slot(Drv_GetSlotNumber("FAKE_0"));
    c->Modul = 3;
    ASSERT_TRUE(L7_Drv_GetModulInformation(c, "FAKE_0", "M3"));
    L7_Drv_SelectIdentifiers(c, ADRESSMODE_C_VARIABLE, 0x1000, 0);
    const WORD flags = ACCESS_RD | ACCESS_OLD_RAM_ADDRESSING;
    std::vector<BYTE> out(16);
    ASSERT_EQ(L7_MemoryReadBlock(c, 0x1000, flags, DATATYPE_UCHAR, 16, out, nullptr, 0), 1);
    EXPECT_EQ(out, std::vector<BYTE>(bytes.begin(), bytes.begin() + 16));

    // The answer to unit 3 of the first block comes again while the second is read.
    tellmar::can::CanFrame late;
    late.id = c->ReceiveId;
    late.len = 6;
    const BYTE stale[6] = {3, 0x2E, 0xDE, 0xAD, 0xBE, 0xEF};
    memcpy(late.data.data(), stale, 6);
    FakeLine::LateFrame() = late;
    ASSERT_EQ(L7_MemoryReadBlock(c, 0x1010, flags, DATATYPE_UCHAR, 16, out, nullptr, 0), 1);
    EXPECT_FALSE(FakeLine::LateFrame());
    EXPECT_EQ(out, std::vector<BYTE>(bytes.begin() + 16, bytes.end()));
}

// A line that cannot sleep the pause itself: the frame pauses after an answer
// that came within the millisecond, so protocol-2 upload pieces still go out
// 1 ms apart at the earliest, and a slower answer needs no pause.
TEST_F(LineTest, UploadPiecesOverALineWithoutASettleOfItsOwn) {
    std::vector<uint8_t> file(64);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 3);
    sim_.AddModule(3);
    sim_.EnableProgramRuntime(3, file);
    sim_.RecordFrames(true);
    ASSERT_EQ(L7_Drv_InitDriverSlot("FAKE_0", "|1,11BIT"), 1);
    S_DRIVERSLOT* c = &drvx::Slot(Drv_GetSlotNumber("FAKE_0"));
    c->Modul = 3;
    ASSERT_TRUE(L7_Drv_GetModulInformation(c, "FAKE_0", "M3"));
    struct Case {
        uint32_t lateMs, gap;
    } cases[] = {{0, 1}, {3, 3}};
    for (const Case& k : cases) {
        sim_.ClearFrames();
        sim_.SetFault(3, devsim::Fault::Late, k.lateMs);
        const BYTE request[1] = {2};
        ASSERT_EQ(Protocol2_SendBlock(c, request, request), 1) << k.lateMs;
        std::vector<BYTE> out(file.size());
        ASSERT_EQ(Protocol2_ReceiveData(c, out.data(), DWORD(out.size()), 0, 0), file.size()) << k.lateMs;
        EXPECT_EQ(out, file);
        const std::vector<uint32_t> gaps = drvx_test::RequestGaps(sim_, 0xB4);
        ASSERT_EQ(gaps.size(), file.size() / 4 - 1) << k.lateMs;
        EXPECT_EQ(*std::min_element(gaps.begin(), gaps.end()), k.gap) << k.lateMs;
        EXPECT_EQ(*std::max_element(gaps.begin(), gaps.end()), k.gap) << k.lateMs;
    }
}

} // namespace
