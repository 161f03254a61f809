// Two driver instances in one process: each keeps its own slots, module
// caches, simulated module, radio caches and card objects.
#include <gtest/gtest.h>

#include "cycle_fixture.h"
#include "driverx/radio.h"

namespace {

class TwoDrivers : public FrameTest {
protected:
    static void CycleOn(drvx::Driver& d, Harness& h, std::vector<S_DATAPOINT*> list) {
        ASSERT_EQ(L7_Drv_SlotTransmitData(d, h.Slot(), list.data(), LONG(list.size())), 1);
        ASSERT_EQ(L7_Drv_SlotReceiveData(d, h.Slot(), list.data(), LONG(list.size())), 1);
    }
    static void RestartOn(drvx::Driver& d, Harness& h, const char* node) {
        S_DATAPOINT* r = h.Restart(node);
        r->Receive = 1;
        CycleOn(d, h, {r});
        ASSERT_EQ(r->Receive, 0) << node;
    }
    drvx::Driver other_;
};

TEST_F(TwoDrivers, SameSlotOnTwoInstancesKeepsSeparateState) {
    // The same slot name with other network settings on each.
    ASSERT_EQ(L7_Drv_InitDriverSlot(driver_, "NONE", "|1,11BIT,300,340,32"), 1);
    ASSERT_EQ(L7_Drv_InitDriverSlot(other_, "NONE", ""), 1);
    EXPECT_EQ(driver_.Slot(0).SendBaseId, 0x300u);
    EXPECT_EQ(driver_.Slot(0).MaxModul, 32u);
    EXPECT_EQ(other_.Slot(0).SendBaseId, 0x200u);
    EXPECT_EQ(other_.Slot(0).MaxModul, 64u);
    EXPECT_NE(driver_.Slot(0).Line, other_.Slot(0).Line);

    // The module cache: M3 restarted on one instance only.
    Harness h("NONE");
    RestartOn(driver_, h, "M3");
    EXPECT_TRUE(driver_.Tables(0).modules.Contains(3));
    EXPECT_TRUE(other_.Tables(0).modules.Empty());

    // A value written through one instance's cycle lands in its simulated module alone.
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    Harness::SetValue(p, 1234);
    p->Send = 1;
    CycleOn(driver_, h, {p});
    EXPECT_EQ(p->Send, 0);
    RestartOn(other_, h, "M3");
    p->Receive = 1;
    CycleOn(other_, h, {p});
    EXPECT_EQ(p->Receive, 0);
    EXPECT_EQ(Harness::Value(p), 0u);
    p->Receive = 1;
    CycleOn(driver_, h, {p});
    EXPECT_EQ(Harness::Value(p), 1234u);

    // Forgetting the module on one instance leaves the other's cache.
    S_DEVICE* m3 = h.Device("M3");
    BYTE mode, check[4];
    DWORD address, flag;
    ASSERT_EQ(L7_Drv_GetRestartTelegram(other_, h.Slot(), m3, &mode, &address, check, &flag), 1);
    EXPECT_TRUE(other_.Tables(0).modules.Empty());
    EXPECT_TRUE(driver_.Tables(0).modules.Contains(3));
}

TEST_F(TwoDrivers, RadioAnswersFillTheCacheOfTheirOwnInstance) {
    Harness h("CAN_0");
    S_DATAPOINT* dp = h.AddPoint("R5", ADRESSMODE_DIRECT, 0x870, DATATYPE_LONG);
    const BYTE answer[8] = {0xED, 0x03, 0x08, 0x70, 0, 0, 0x23, 0x28}; // device 1005, in the meter area
    dp->Receive = 1;
    S_DATAPOINT* list[1] = {dp};
    ASSERT_EQ(L7_Drv_DispatchReceivedTelegram(other_, h.Slot(), list, 1, RADIO1_ANSWER_ID, answer, 8), 0);
    EXPECT_EQ(dp->Receive, 0);
    ASSERT_NE(drvx::RadioCache(other_, 1, 1005, false), nullptr);
    EXPECT_EQ(drvx::RadioCache(driver_, 1, 1005, false), nullptr);
    // The calls without an instance work on the current one.
    EXPECT_EQ(drvx::RadioCache(1, 1005, false), nullptr);
    drvx::ResetRadioCaches(other_);
    EXPECT_EQ(drvx::RadioCache(other_, 1, 1005, false), nullptr);
}

TEST_F(TwoDrivers, EachInstanceHasItsOwnCardChannel) {
    sim_.AddModule(3);
    sim_.SetParameter(3, 0x05, 3, 777);
    ASSERT_EQ(L7_Drv_InitDriverSlot(driver_, "CAN_0", "125KBAUD|1,11BIT"), 1);
    ASSERT_EQ(L7_Drv_InitDriverSlot(other_, "CAN_0", "125KBAUD|1,11BIT"), 1);
    EXPECT_EQ(opens_, 2); // a shared card would have been opened once
    auto read = [](drvx::Driver& d) {
        S_DRIVERSLOT* c = &d.Slot(0);
        c->Modul = 3;
        L7_Drv_SelectIdentifiers(c, ADRESSMODE_DIRECT, 0, 0);
        DWORD value = 0;
        return L7_RequestService(c, 0x85, 3, &value, 1, 0) ? value : 0;
    };
    EXPECT_EQ(read(driver_), 777u);
    EXPECT_EQ(read(other_), 777u);
    // Closing the card of one instance leaves the other's open.
    {
        drvx::UseDriver use(other_);
        can_vqb3::CanAccessShutdown();
    }
    EXPECT_EQ(read(other_), 0u);
    EXPECT_EQ(read(driver_), 777u);
}

TEST(DriverInstance, FreshInstancesAndTheCurrentOne) {
    drvx::Driver a;
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(a.Slot(n).Owner, &a);
        EXPECT_EQ(a.IndexOf(&a.Slot(n)), n);
        EXPECT_EQ(a.Slot(n).State, SLOTSTATE_FRESH);
    }
    S_DRIVERSLOT loose{};
    EXPECT_EQ(a.IndexOf(&loose), -1);
    EXPECT_EQ(&drvx::DriverOf(&loose), &drvx::CurrentDriver());
    {
        drvx::UseDriver use(a);
        EXPECT_EQ(&drvx::CurrentDriver(), &a);
        EXPECT_EQ(&drvx::Slot(2), &a.Slot(2));
        drvx::Driver b;
        {
            drvx::UseDriver inner(b);
            EXPECT_EQ(&drvx::CurrentDriver(), &b);
        }
        EXPECT_EQ(&drvx::CurrentDriver(), &a);
    }
    EXPECT_EQ(&drvx::CurrentDriver(), &drvx::PluginDriver());
    // A reset instance is fresh again and keeps its contexts' owner.
    a.Slot(1).State = SLOTSTATE_OPEN;
    a.Slot(1).Baud = 125000;
    a.Tables(1).modules.Set(3, S_MODULINFO{});
    a.Reset();
    EXPECT_EQ(a.Slot(1).State, SLOTSTATE_FRESH);
    EXPECT_EQ(a.Slot(1).Baud, 0u);
    EXPECT_EQ(a.Slot(1).Owner, &a);
    EXPECT_FALSE(a.Tables(1).modules.Contains(3));
}

} // namespace
