#pragma once
// Cycle cases that hold whatever line carries the telegrams.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <devsim/simulator.h>

#include "harness.h"

namespace drvx_test {

// One server cycle: transmit now, collect in the next.
inline void Cycle(Harness& h, std::vector<S_DATAPOINT*> list) {
    ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list.data(), LONG(list.size())), 1);
    ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list.data(), LONG(list.size())), 1);
}

// Brings module `node` into the cache through its restart entry.
inline void Restart(Harness& h, const char* node) {
    S_DATAPOINT* r = h.Restart(node);
    r->Receive = 1;
    Cycle(h, {r});
    ASSERT_EQ(r->Receive, 0) << node;
}

struct CyclePlan {
    const char* name;
    const char* param;
    devsim::Plan plan;
};

inline const CyclePlan kCyclePlans[] = {
    {"Protocol10", "125KBAUD|1,11BIT", {}},
    {"Protocol20", "125KBAUD|0,11BIT,280,0,3F", {}},
    {"Protocol20Masters", "125KBAUD|0,11BIT,280,8,7", {0x200, 0x240, 64, 0x280, 8}},
};

// Write and read of a direct value of M3 through the cycle, on the slot `slot`
// already initialised with the plan's parameter string.
inline void DirectWriteAndReadOnM3(devsim::Simulator& sim, const char* slot) {
    Harness h(slot);
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG);
    // Without module information the entry waits.
    p->Receive = 1;
    Cycle(h, {p});
    EXPECT_EQ(p->Receive, 1);
    Restart(h, "M3");

    p->Receive = 1;
    Cycle(h, {p});
    EXPECT_EQ(p->Receive, 0);
    EXPECT_EQ(Harness::Value(p), 777u);
    EXPECT_EQ(p->CountOfRead, 1);

    Harness::SetValue(p, 1234);
    p->Send = 1;
    ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), &p, 1), 1);
    EXPECT_EQ(p->Send, 1); // one unit: the answer comes in the receive call
    ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), &p, 1), 1);
    EXPECT_EQ(p->Send, 0);
    EXPECT_EQ(*sim.Parameter(3, 0x05, 3), 1234u);

    // A value of two units: two telegrams with consecutive indexes, awaited in turn.
    sim.SetParameter(3, 0x05, 4, 99);
    S_DATAPOINT* two = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x050003, DATATYPE_LONG, 2);
    two->Receive = 1;
    Cycle(h, {two});
    EXPECT_EQ(two->Receive, 0);
    EXPECT_EQ(two->CountOfRead, 1); // one whole answer, counted once
    uint32_t v[2];
    memcpy(v, two->DataBufferRead, 8);
    EXPECT_EQ(v[0], 1234u);
    EXPECT_EQ(v[1], 99u);
}

} // namespace drvx_test
