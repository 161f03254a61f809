// Slots run on threads of their own: what one slot's initialisation resets
// must not pull state from under another slot's cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "can_driver.h"
#include "harness.h"
#include "driverx/radio.h"

namespace {

TEST(SlotThreads, InitialisingASlotWhileAnotherDispatchesRadioAnswers) {
    drvx_test::TempSettings settings;
    drvx_test::UseCanDriver();
    drvx::Driver driver;
    drvx::UseDriver use(driver);
    drvx_test::Harness h("CAN_0");
    // A heat-meter value of controller R5: its answers go through the device's cache
    // and the plausibility test, both of which a slot initialisation resets.
    S_DATAPOINT* dp = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x870, DATATYPE_LONG);
    const BYTE answer[8] = {0xED, 0x03, 0x08, 0x70, 0, 0, 0x23, 0x28}; // device 1005

    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread slotThread([&] {
        while (!stop) {
            dp->Receive = 1;
            dp->CountOfRead = 1;
            S_DATAPOINT* list[1] = {dp};
            if (L7_Drv_DispatchReceivedTelegram(h.Slot(), list, 1, RADIO1_ANSWER_ID, answer, 8) == 0) ++taken;
        }
    });
    // Another slot is (re)initialised meanwhile; its line is of no matter here.
    for (int i = 0; i < 300; ++i) L7_Drv_InitDriverSlot("COM_2", "1,11BIT");
    stop = true;
    slotThread.join();
    EXPECT_GT(taken.load(), 0);
}

} // namespace
