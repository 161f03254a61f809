// Slot threads and the scheduler clock running on a clock that advances by itself.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <platform/msgbox.h>

#include "server_fixture.h"

namespace tlm::test {
namespace {

class ThreadTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        clock_->SetAutoAdvance(true);
    }
    template <typename F>
    bool WaitFor(F done) {
        for (int i = 0; i < 2000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// The clock thread on a clock that moves only when the test moves it.
using ClockTest = ServerFixture;

TEST_F(ClockTest, StepsWrapsAtMidnightAndResynchronises) {
    tdx::ManualClock clock(500, 86398500);
    tdx::SetClock(&clock);
    uint32_t seen = 0;
    // Advances once the clock thread sleeps, and reads the time once it sleeps again.
    auto settled = [&](uint32_t before) {
        for (int i = 0; i < 4000; ++i) {
            if (Core().SchedulerTime() != before && clock.Sleepers() > 0) return;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    };
    auto next = [&](uint32_t advance) {
        uint32_t before = seen;
        for (int i = 0; i < 120000 && clock.Sleepers() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        clock.Advance(advance);
        settled(before);
        seen = Core().SchedulerTime();
        return seen;
    };
    Core(true);
    seen = Core().SchedulerTime();
    // The first full second of the tick count starts the clock on the time of day.
    EXPECT_EQ(next(500), 86399100u);
    std::vector<uint32_t> steps;
    for (int i = 0; i < 11; ++i) steps.push_back(next(100));
    std::vector<uint32_t> expected = {86399200, 86399300, 86399400, 86399500, 86399600, 86399700,
                                      86399800, 86399900, 86400000, 100,      200};
    EXPECT_EQ(steps, expected);
    // Far behind: one jump to the tick count's step, then the next step without a wait.
    EXPECT_EQ(next(1000), 1300u);
    clock.SetAutoAdvance(true);
    core_.reset();
    tdx::SetClock(clock_.get());
}

// A local time that cannot be read is reported, and the clock ends without
// ever setting the scheduler time.
TEST_F(ClockTest, EndsWithItsMessageWhenTheTimeCannotBeRead) {
    tdx::ManualClock clock(500, 3600000);
    clock.SetLocalTimeFails(true);
    tdx::SetClock(&clock);
    // Whatever the outcome, the server ends on a clock that no longer holds its threads.
    struct End {
        std::function<void()> run;
        ~End() { run(); }
    } end{[&] {
        clock.SetAutoAdvance(true);
        core_.reset();
        tdx::SetClock(clock_.get());
    }};
    tdx::MessageBoxRecorder boxes;
    Core(true);
    const uint32_t before = Core().SchedulerTime();
    for (int i = 0; i < 120000 && clock.Sleepers() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    clock.Advance(500); // the next full second: the time is read
    for (int i = 0; i < 120000 && boxes.Boxes().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text,
              "Tellmar.exe => Scheduler : Es konnte keine Zeit ermittelt werden:\n ==> Starten Sie Ihren Rechner neu.");
    EXPECT_EQ(boxes.Boxes()[0].caption, "Tellmar");
    // Ended: nobody sleeps on the clock any more, and time moves without the scheduler.
    for (int i = 0; i < 120000 && clock.Sleepers() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    EXPECT_EQ(clock.Sleepers(), 0);
    clock.Advance(1000);
    EXPECT_EQ(Core().SchedulerTime(), before);
}

TEST_F(ThreadTest, SlotThreadPollsAndAnswersArrive) {
    TestDrvControl* ctl = nullptr;
    Core(true);
    ctl = Control();
    ASSERT_NE(ctl, nullptr);
    {
        std::lock_guard lock(ctl->mutex);
        ctl->values[TestDrvControl::Key(0, 0x10)] = {0x2C, 0x01, 0, 0};
    }
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
    uint32_t h = Register("0|10|32|1", ACCESS_RD);
    ASSERT_EQ(Core().Server_SetPollTime(kClient, h, 1000), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    BYTE out[4] = {};
    LONG len = 0;
    ASSERT_TRUE(WaitFor([&] { return Core().Server_ReadDataPoint(kClient, h, out, sizeof out, &len) == 1; }));
    EXPECT_EQ(out[0], 0x2C);
    EXPECT_EQ(out[1], 0x01);
    // Client services keep running against the live thread.
    BYTE v[4] = {1, 0, 0, 0};
    uint32_t w = Register("0|11|32|3", ACCESS_RD | ACCESS_WR_CONFIRMED);
    ASSERT_EQ(Core().Server_WriteDataPoint(kClient, w, v, 4), 1);
    ASSERT_TRUE(WaitFor([&] { return Core().Server_ModeWriteDataPoint(w) == FLAGWRITE_DONE; }));
    SlotStatistics st{};
    EXPECT_EQ(Core().Server_GetSlotStatistics(kClient, "TestDrv", "CAN_0", &st), 1);
    EXPECT_GE(st.RealTimeConfirmed, 1);
    EXPECT_EQ(Core().Server_ClearDataPoint(kClient, h), 1);
    EXPECT_EQ(Core().Server_ClearDataPoint(kClient, w), 1);
}

// A client deactivates and moves its read-once point again and again while
// the slot thread reads it and arms it anew for another client's confirmed
// writes: each request decides on the point's activation with the slot's lock.
TEST_F(ThreadTest, RequestsOnAPointTheSlotThreadArmsDecideWithTheLock) {
    Core(true);
    TestDrvControl* ctl = Control();
    {
        std::lock_guard lock(ctl->mutex);
        ctl->writesChangeValues = true;
        ctl->values[TestDrvControl::Key(0, 0x15)] = {1, 2, 3, 4};
    }
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
    std::string address = "0|15|32|3";
    const uint32_t writer =
        Core().Server_RegisterDataPoint(2, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj", address.data(),
                                        ACCESS_RD | ACCESS_WR_CONFIRMED, {}, DATATYPE_LONG, 1);
    const uint32_t once = Core().Server_RegisterDataPoint(3, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                                          address.data(), ACCESS_RD, {}, DATATYPE_LONG, 1);
    ASSERT_NE(writer, 0u);
    ASSERT_NE(once, 0u);
    ASSERT_EQ(Core().Server_ActivateDataPoint(3, once, 1), 1);
    BYTE out[4] = {};
    LONG len = 0;
    ASSERT_TRUE(WaitFor([&] { return Core().Server_ReadDataPoint(3, once, out, sizeof out, &len) == 1; }));
    for (BYTE i = 1; i <= 10; ++i) {
        BYTE value[4] = {i, i, i, i};
        ASSERT_EQ(Core().Server_WriteDataPoint(2, writer, value, sizeof value), 1);
        // Until the write is confirmed and the read it asked for has brought the value.
        ASSERT_TRUE(WaitFor([&] {
            EXPECT_EQ(Core().Server_ActivateDataPoint(3, once, 0), 1);
            EXPECT_EQ(Core().Server_SetDataPointAddress(3, once, 0, 0x15, 1), 1);
            return Core().Server_ModeWriteDataPoint(writer) == FLAGWRITE_DONE &&
                   Core().Server_ReadDataPoint(3, once, out, sizeof out, &len) == 1 && out[0] == i;
        })) << int(i);
    }
}

TEST_F(ThreadTest, TransmitResultDelaysTheNextCycle) {
    Core(true);
    TestDrvControl* ctl = Control();
    {
        std::lock_guard lock(ctl->mutex);
        ctl->transmitResult = 250;
    }
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
    uint32_t h = Register("0|10|32|1", ACCESS_RD);
    ASSERT_EQ(Core().Server_SetPollTime(kClient, h, -200), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    ASSERT_TRUE(WaitFor([&] { return ctl->Calls(CALL_TRANSMIT).size() >= 6; }));
    auto tx = ctl->Calls(CALL_TRANSMIT);
    for (size_t i = 2; i < tx.size(); ++i) {
        uint32_t gap = (tx[i].t0 + kDayMs - tx[i - 1].t0) % kDayMs;
        EXPECT_GE(gap, 340u) << i; // cycle 100 + 250, less the last slice
    }
}

// The clock moves only while every thread that uses it sleeps in it, to the
// next deadline, so each thread reaches the same clock time in every run,
// however it is scheduled.
class SteppedClockTest : public ServerFixture {
protected:
    template <typename F>
    bool StepUntil(int sleepers, F done) {
        // The counts only guard against a hang; the clock time decides the outcome.
        for (int steps = 0, idle = 0; steps < 100000 && idle < 200;) {
            if (done()) return true;
            if (clock_->AdvanceToNextWake(sleepers, std::chrono::milliseconds(50))) ++steps;
            else ++idle;
        }
        return done();
    }
};

TEST_F(SteppedClockTest, ReinitialisingARunningSlotParksItsThread) {
    Core(true);
    TestDrvControl* ctl = Control();
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
    S_SLOT* slot = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
    // Clock thread and slot thread.
    ASSERT_TRUE(StepUntil(2, [&] { return slot->CountSlotThreadsLoops >= 3; }));
    std::atomic<int> result{-1};
    std::thread init([&] { result = Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", "125000"); });
    // The re-initialising caller sleeps in the clock too while it waits for the slot thread.
    bool done = StepUntil(3, [&] { return result.load() != -1; });
    init.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(LastError(), ERR_SLOT_ALREADY_INIT);
    EXPECT_EQ(ctl->Calls(CALL_INIT).size(), 2u);
    DWORD loops = slot->CountSlotThreadsLoops;
    ASSERT_TRUE(StepUntil(2, [&] { return slot->CountSlotThreadsLoops > loops + 2; }));
}

// The same parameters again on a slot in use: the set-up parks the slot
// thread, the driver sets the slot up anew, and the thread goes on. The
// set-up waits for the park and no longer: other clients wait behind it.
TEST_F(SteppedClockTest, SettingUpARunningSlotWithItsOwnParametersSetsItUpAgain) {
    Core(true);
    TestDrvControl* ctl = Control();
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", "125000"), 1);
    S_SLOT* slot = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
    ASSERT_NE(Register("0|10|32|1", ACCESS_RD), 0u); // the slot is in use
    ASSERT_TRUE(StepUntil(2, [&] { return slot->CountSlotThreadsLoops >= 3; }));
    std::atomic<int> result{-1};
    const uint32_t start = clock_->TickCount();
    std::thread init([&] { result = Core().Server_InitSlot(kClient, "TestDrv", "can_0", "125000"); });
    const bool done = StepUntil(3, [&] { return result.load() != -1; });
    init.join();
    ASSERT_TRUE(done);
    EXPECT_LT(clock_->TickCount() - start, slot->CycleTime) << "longer than the slot thread needs to park";
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(LastError(), ERR_SLOT_ALREADY_INIT);
    const auto inits = ctl->Inits();
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(inits[1].slot, "can_0");
    EXPECT_EQ(inits[1].parameter, "125000");
    EXPECT_EQ(slot->IsInit, 1);
    const DWORD loops = slot->CountSlotThreadsLoops;
    ASSERT_TRUE(StepUntil(2, [&] { return slot->CountSlotThreadsLoops > loops + 2; }));
}

TEST_F(ThreadTest, SlotCycleIsHandedOverAndBack) {
    Core(true);
    Control();
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
    S_SLOT* slot = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
    ASSERT_TRUE(WaitFor([&] { return slot->CountSlotThreadsLoops >= 2; }));
    slot->SemaWantSlotCycle = 1;
    ASSERT_TRUE(WaitFor([&] { return slot->SemaWantSlotCycle == 2; }));
    // The slot thread stays out of its cycle while another thread uses the slot.
    DWORD loops = slot->CountSlotThreadsLoops;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(slot->CountSlotThreadsLoops, loops);
    EXPECT_TRUE(slot->FlagsSlotThread & SLOTTHREAD_HANDOVER);
    slot->SemaWantSlotCycle = 0;
    EXPECT_TRUE(WaitFor([&] { return slot->CountSlotThreadsLoops > loops; }));
}

TEST_F(ThreadTest, ShutdownJoinsThreadsBeforeLibrariesGo) {
    Core(true);
    TestDrvControl* ctl = Control();
    for (const char* s : {"CAN_0", "CAN_1", "CAN_2"}) ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", s, ""), 1);
    uint32_t h = Register("0|10|32|1", ACCESS_RD);
    ASSERT_EQ(Core().Server_SetPollTime(kClient, h, -200), 1);
    ASSERT_EQ(Core().Server_ActivateDataPoint(kClient, h, 1), 1);
    ASSERT_TRUE(WaitFor([&] { return ctl->Calls(CALL_TRANSMIT).size() >= 3; }));
    core_->Shutdown();
    std::lock_guard lock(ctl->mutex);
    ASSERT_FALSE(ctl->calls.empty());
    EXPECT_EQ(ctl->calls.back().kind, CALL_DEINIT); // no slot call after the deinit
}

} // namespace
} // namespace tlm::test
