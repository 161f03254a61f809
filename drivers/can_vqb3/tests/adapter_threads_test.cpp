// The adapter serves the slots of channels 2 and 3 from two threads: one
// slot's idle unload must not free the adapter under the other's send.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "can_vqb3/can_access.h"
#include "can_vqb3/can_line.h"
#include "harness.h"

namespace {

const drvx::DriverDescription kCanVqb3{
    "CAN_VQB3", "CAN_VQB3", "", "CAN_QLX", can_vqb3::kSettingsKey, {}, can_vqb3::SlotKinds(), {},
};

// A line that answers nothing and may be used from several threads.
class QuietChannel : public drvx::CanChannel {
public:
    explicit QuietChannel(std::atomic<int>& sent) : sent_(sent) {}
    bool Open(uint32_t, std::string*) override { return true; }
    bool Send(const drvx::CanFrame&) override {
        ++sent_;
        return true;
    }
    bool Receive(drvx::CanFrame&) override { return false; }
    bool WaitReceive(uint32_t) override { return false; }
    void Close() override {}

private:
    std::atomic<int>& sent_;
};

TEST(AdapterSlots, OneSlotUnloadsWhileTheOtherSends) {
    drvx_test::TempSettings settings;
    tdx::ManualClock clock;
    clock.SetAutoAdvance(true);
    tdx::SetClock(&clock);
    drvx::SetDescription(&kCanVqb3);
    drvx::Driver driver;
    drvx::UseDriver use(driver);
    std::atomic<int> sent{0}, opened{0};
    drvx::SetChannelFactory([&](int) {
        ++opened;
        return std::make_unique<QuietChannel>(sent);
    });
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_2", "125KBAUD"), 1);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_3", "125KBAUD"), 1);
    drvx_test::Harness three("CAN_3");

    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread sender([&] {
        S_DRIVERSLOT* c = &drvx::Slot(2);
        const BYTE t[8] = {0, 0x85, 1, 2, 3, 4, 0, 0};
        while (!stop) {
            if (L7_SendUnConfirmed(c, t)) ++accepted;
            DWORD time, id;
            BYTE len, data[8];
            L7_ReceiveTelegram(c, &time, &id, &len, data);
        }
    });
    // Slot 2 sends on the open adapter before each unload of slot 3.
    auto sendsGoOn = [&] {
        for (int before = accepted, spins = 0; accepted == before && spins < 1000000; ++spins)
            std::this_thread::yield();
    };
    int unloads = 0;
    for (int i = 0; i < 200; ++i) {
        sendsGoOn();
        clock.Advance(3001);
        L7_Drv_SlotIdle(three.Slot(), 0); // slot 3 idle: the adapter goes
        ++unloads;
        ASSERT_EQ(L7_Drv_SlotReinit(&drvx::Slot(3)), 1); // and comes back for its next cycle
    }
    stop = true;
    sender.join();
    EXPECT_EQ(unloads, 200);
    EXPECT_GT(opened.load(), 200);   // every reinit opened the line again
    EXPECT_GE(accepted.load(), 200); // slot 2 kept sending in between
    EXPECT_EQ(sent.load(), accepted.load());

    can_vqb3::CanAccessShutdown();
    drvx::SetChannelFactory(nullptr);
    tdx::SetClock(nullptr);
}

} // namespace
