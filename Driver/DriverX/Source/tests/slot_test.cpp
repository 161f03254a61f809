// The slot's cycle and list size as the server asks them, by the slot's bit
// rate: at and beside each bound of the frame's rule.
#include <gtest/gtest.h>

#include "driverx/exports.h"
#include "cycle_fixture.h"

using drvx_test::Harness;

namespace {

TEST_F(FrameTest, CycleAndListSizeByBitRate) {
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    struct Case {
        DWORD baud, cycle, listSize;
    };
    const Case cases[] = {
        {1000000, 100, 30}, {100001, 100, 30}, {100000, 100, 30}, {99999, 500, 40}, {50000, 500, 40},
        {49999, 1000, 50},  {20000, 1000, 50}, {19999, 1000, 30}, {0, 1000, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        drvx::Slot(0).Baud = c.baud;
        EXPECT_EQ(drvx::SchedulerCycleOfSlot(driver_, h.Slot()), c.cycle);
        EXPECT_EQ(drvx::ListSizeOfSlot(driver_, h.Slot()), c.listSize);
    }
}

} // namespace
