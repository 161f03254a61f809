// A driver whose rules are its own, on the frame: slots named freely, its own
// module letter, its own restart and module passes over a line that gathers
// telegrams, its own answer collection and its own steps after a download.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <platform/clock.h>

#include "driverx/description.h"
#include "driverx/driver.h"
#include "driverx/exports.h"
#include "harness.h"

namespace {

using drvx_test::Harness;

// A line that gathers what is sent and hands it on at the flush.
class GatheringLine : public drvx::SlotLine {
public:
    static std::vector<std::vector<DWORD>>& Flushed() {
        static std::vector<std::vector<DWORD>> f;
        return f;
    }
    drvx::LineTraits Traits() const override { return {false, true, 64}; }
    bool Open(const S_DRIVERSLOT&) override { return true; }
    bool Send(DWORD id, BYTE, const BYTE*) override {
        held_.push_back(id);
        return true;
    }
    bool Request(DWORD, DWORD, BYTE, BYTE*) override { return false; }
    bool Receive(drvx::LineTelegram&) override { return false; }
    void WaitReceive(DWORD ms) override { tdx::SleepMs(ms); }
    void Flush() override {
        Flushed().push_back(held_);
        held_.clear();
    }

private:
    std::vector<DWORD> held_;
};

std::unique_ptr<drvx::SlotLine> MakeGatheringLine(const S_DRIVERSLOT&) { return std::make_unique<GatheringLine>(); }
DWORD Cycle100(const S_DRIVERSLOT&) { return 100; }
DWORD List180(const S_DRIVERSLOT&) { return 180; }

const drvx::SlotKind kOwnKinds[] = {{"", TRANSPORT_SERIAL, MakeGatheringLine, nullptr, Cycle100, List180}};

// Slots are the first four names, up to their first 6 characters.
LONG NamedSlotNumber(const char* slot) {
    return slot ? drvx::FindNamedSlot(drvx::CurrentDriver(), std::string(slot).substr(0, 6)) : -1;
}

BOOL InitNamedSlot(drvx::Driver& driver, const char* slot, const char* parameter) {
    LONG n = drvx::ClaimNamedSlot(driver, std::string(slot).substr(0, 6));
    if (n < 0) return 0;
    S_DRIVERSLOT& c = driver.Slot(int(n));
    c.Transport = TRANSPORT_SERIAL;
    if (!L7_Drv_OpenLine(&c)) return 0;
    c.State = SLOTSTATE_OPEN;
    return parameter ? 1 : 0;
}

// What the driver's own steps saw.
struct Seen {
    std::vector<std::string> steps;
    int collects = 0;
    int answerAtCollect = 0; // the collect call that answers every entry (0: none)
};
Seen& Log() {
    static Seen s;
    return s;
}

// Each "N" entry: one telegram per 4 bytes to its module; an entry being cleared gives the list up.
bool OwnPasses(S_DRIVERSLOT* c, S_SLOT*, S_DATAPOINT** list, LONG count) {
    for (LONG i = 0; i < count; ++i) {
        S_DATAPOINT* dp = list[i];
        if (dp->Node->Node[0] != 'N') continue;
        if (dp->SemaClearDataPoint) return false;
        if (!dp->Receive) continue;
        const BYTE t[8] = {};
        for (LONG k = 0; k < (dp->SizeDataBuffer + 3) / 4; ++k)
            c->Line->Send(DWORD(Drv_NodeNumber(dp->Node->Node)), 8, t);
        dp->Receive = WORD((dp->SizeDataBuffer + 3) / 4);
    }
    return true;
}

void Collect(S_DRIVERSLOT*, S_DATAPOINT** list, LONG count) {
    if (++Log().collects != Log().answerAtCollect) return;
    for (LONG i = 0; i < count; ++i) list[i]->Receive = 0;
}

DWORD Download(S_DRIVERSLOT*, const char*, const char* node, const char* file, DWORD) {
    Log().steps.push_back(std::string("download ") + node + " " + file);
    return 1;
}
void AfterDownload(S_DRIVERSLOT*, const char*, const char* node) {
    Log().steps.push_back(std::string("after ") + node);
}
void DeviceFile(S_DRIVERSLOT*, const char*, S_DATAPOINT* dp) {
    Log().steps.push_back("device file " + std::to_string(dp->Address));
    dp->Receive = 0;
}

DWORD Half(DWORD pollTime) { return pollTime / 2; }

drvx::DriverDescription MakeDescription() {
    drvx::DriverDescription d{"OWN", "OWN", "", "OWN", "", {}, kOwnKinds, {}};
    d.initSlot = InitNamedSlot;
    d.slotNumber = NamedSlotNumber;
    d.preTime = Half;
    d.restartSlot = "FIRST";
    d.download.routine = Download;
    d.download.afterDownload = AfterDownload;
    d.transmit.moduleLetter = 'N';
    d.transmit.radio = false;
    d.transmit.canIdPoints = false;
    d.transmit.deviceFileEntry = DeviceFile;
    d.transmit.modulePasses = OwnPasses;
    d.transmit.collectAnswers = Collect;
    return d;
}

class OwnRules : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.SetAutoAdvance(true);
        tdx::SetClock(&clock_);
        drvx::SetDescription(&description_);
        Log() = Seen{};
        GatheringLine::Flushed().clear();
        ASSERT_EQ(drvx::InitSlot(driver_, "FIRST", ""), 1);
    }
    void TearDown() override {
        drvx::SetDescription(nullptr);
        tdx::SetClock(nullptr);
    }
    drvx::DriverDescription description_ = MakeDescription();
    drvx_test::TempSettings settings_;
    tdx::ManualClock clock_;
    drvx::Driver driver_;
    drvx::UseDriver useDriver_{driver_};
    Harness first_{"FIRST"};
};

TEST_F(OwnRules, SlotsNamedFreelyAndNamesWithoutASlot) {
    ASSERT_EQ(drvx::InitSlot(driver_, "SECOND_SLOT", ""), 1);
    EXPECT_EQ(Drv_GetSlotNumber("FIRST"), 0);
    EXPECT_EQ(Drv_GetSlotNumber("SECOND"), 1); // the same key
    EXPECT_EQ(drvx::NamedSlotHolder(driver_, 1), "SECOND");
    ASSERT_EQ(drvx::InitSlot(driver_, "THIRD", ""), 1);
    ASSERT_EQ(drvx::InitSlot(driver_, "FOURTH", ""), 1);
    EXPECT_EQ(drvx::InitSlot(driver_, "FIFTH", ""), 0);

    // A name without a slot: its list is left alone, its calls do nothing.
    Harness fifth("FIFTH");
    S_DATAPOINT* p = fifth.AddPoint("N3", ADRESSMODE_DIRECT, 0x10001, DATATYPE_LONG);
    p->Receive = 1;
    p->SemaClearDataPoint = 1;
    EXPECT_EQ(drvx::ExportTransmit(driver_, fifth.Slot(), &p, 1), 0);
    EXPECT_EQ(p->Receive, 1);
    EXPECT_EQ(L7_Drv_SlotReceiveData(driver_, fifth.Slot(), &p, 1), 0);
    BYTE mode = 7, check[4];
    DWORD address = 9, flag = 9;
    EXPECT_EQ(L7_Drv_GetRestartTelegram(driver_, fifth.Slot(), fifth.Device("N3"), &mode, &address, check, &flag), 0);
    EXPECT_EQ(mode, 7);
    driver_.Tables(3).modules.Set(3, S_MODULINFO{});
    L7_Drv_DeinitSlot(driver_, "FIFTH");
    EXPECT_TRUE(driver_.Tables(3).modules.Contains(3));

    // A slot given up is free for the next name.
    EXPECT_FALSE(drvx::ReleaseNamedSlot(driver_, 2));
    EXPECT_EQ(Drv_GetSlotNumber("THIRD"), -1);
    EXPECT_EQ(drvx::InitSlot(driver_, "FIFTH", ""), 1);
    EXPECT_EQ(Drv_GetSlotNumber("FIFTH"), 2);
}

TEST_F(OwnRules, OwnPassesGoOutAtTheEndOfTheTransmitCall) {
    S_DATAPOINT* a = first_.AddPoint("N3", ADRESSMODE_DIRECT, 0x10001, DATATYPE_N_BYTES + 10);
    S_DATAPOINT* b = first_.AddPoint("N4", ADRESSMODE_C_VARIABLE, 0x100, DATATYPE_LONG);
    S_DATAPOINT* m = first_.AddPoint("M5", ADRESSMODE_DIRECT, 0x10001, DATATYPE_LONG);
    S_DATAPOINT* list[] = {a, b, m};
    for (S_DATAPOINT* p : list) p->Receive = 1;
    ASSERT_EQ(L7_Drv_SlotTransmitData(driver_, first_.Slot(), list, 3), 1);
    // One flush after the last telegram: N3's three and N4's one.
    ASSERT_EQ(GatheringLine::Flushed().size(), 1u);
    EXPECT_EQ(GatheringLine::Flushed()[0], (std::vector<DWORD>{3, 3, 3, 4}));
    EXPECT_EQ(m->Receive, 1); // not a module of this driver: no frame pass touches it

    // An entry being cleared gives the list up: nothing goes out.
    b->SemaClearDataPoint = 1;
    EXPECT_EQ(L7_Drv_SlotTransmitData(driver_, first_.Slot(), list, 3), 0);
    EXPECT_EQ(GatheringLine::Flushed().size(), 1u);
}

TEST_F(OwnRules, OwnCollectionUntilAnsweredOrTheCycleHasPassed) {
    S_DATAPOINT* a = first_.AddPoint("N3", ADRESSMODE_DIRECT, 0x10001, DATATYPE_N_BYTES + 10);
    a->Receive = 3;
    Log().answerAtCollect = 3;
    const uint32_t start = clock_.TickCount();
    ASSERT_EQ(L7_Drv_SlotReceiveData(driver_, first_.Slot(), &a, 1), 1);
    EXPECT_EQ(Log().collects, 3);
    EXPECT_EQ(a->Receive, 0);
    EXPECT_LT(clock_.TickCount() - start, 100u);

    // Never answered: the call ends after the slot's cycle, the entry counts as unanswered.
    Log() = Seen{};
    a->Receive = 3;
    ASSERT_EQ(L7_Drv_SlotReceiveData(driver_, first_.Slot(), &a, 1), 1);
    EXPECT_GE(clock_.TickCount() - start, 100u);
    EXPECT_GT(Log().collects, 3);
    EXPECT_EQ(a->Receive, 1);

    // An entry being cleared is not waited for, and is left unanswered, never half answered.
    Log() = Seen{};
    a->Receive = 3;
    a->SemaClearDataPoint = 1;
    const uint32_t cleared = clock_.TickCount();
    L7_Drv_SlotReceiveData(driver_, first_.Slot(), &a, 1);
    EXPECT_EQ(Log().collects, 1);
    EXPECT_LT(clock_.TickCount() - cleared, 100u);
    EXPECT_EQ(a->Receive, 1);
}

TEST_F(OwnRules, DownloadsAndGraphicalProgramEntriesOfTheModuleLetter) {
    driver_.Tables(0).modules.Set(3, S_MODULINFO{});
    S_DATAPOINT* load = first_.AddPoint("N3", ADRESSMODE_C_DOWNLOAD, 5, DATATYPE_N_BYTES + 16);
    memcpy(load->DataBufferWrite, "prog.hex", 9);
    load->Send = 1;
    S_DATAPOINT* att = first_.AddPoint("N3", ADRESSMODE_SCRIVORA_DIRECT, 0, DATATYPE_N_BYTES + 16);
    att->Receive = 1;
    S_DATAPOINT* other = first_.AddPoint("M3", ADRESSMODE_C_DOWNLOAD, 5, DATATYPE_N_BYTES + 16);
    memcpy(other->DataBufferWrite, "other.hex", 10);
    other->Send = 1;
    S_DATAPOINT* list[] = {load, att, other};
    ASSERT_EQ(L7_Drv_SlotTransmitData(driver_, first_.Slot(), list, 3), 1);
    EXPECT_EQ(Log().steps, (std::vector<std::string>{"download N3 prog.hex", "after N3", "device file 0"}));
    EXPECT_EQ(load->Send, 0);
    EXPECT_EQ(load->CountOfRead, 1);
    EXPECT_TRUE(driver_.Tables(0).modules.Contains(3)); // the driver's own step kept the module
    EXPECT_EQ(other->Send, 1);
}

TEST_F(OwnRules, RestartTelegramsAndTheExportsRules) {
    driver_.Tables(0).modules.Set(3, S_MODULINFO{});
    BYTE mode = 7, check[4];
    DWORD address = 9, flag = 9;
    // A module of the driver's letter is forgotten; other letters keep what the server set.
    for (const char* node : {"M3", "R3", "B3", "E3"}) {
        EXPECT_EQ(L7_Drv_GetRestartTelegram(driver_, first_.Slot(), first_.Device(node), &mode, &address, check, &flag),
                  1)
            << node;
        EXPECT_EQ(mode, 7) << node;
        EXPECT_EQ(address, 9u) << node;
    }
    // Without a slot the telegram is the one of the slot the description names.
    EXPECT_EQ(drvx::DefaultRestartTelegram(driver_, first_.Device("N3"), &mode, &address, check, &flag), 1);
    EXPECT_EQ(mode, ADRESSMODE_DIRECT);
    EXPECT_EQ(address, 0xFF0000u);
    EXPECT_EQ(flag, 0u);
    EXPECT_FALSE(driver_.Tables(0).modules.Contains(3));

    // A slot not initialised yet has its kind's rules; the pre-time is the driver's.
    EXPECT_EQ(drvx::SchedulerCycleOfSlot(driver_, nullptr), 100u);
    EXPECT_EQ(drvx::ListSizeOfSlot(driver_, nullptr), 180u);
    EXPECT_EQ(drvx::PreTime(1001), 500u);
}

} // namespace
