// Memory values through the slot cycle on modules of every generation: the
// older ones (processor types 1, 2, 5 and 13 below firmware 1.24, or any on
// a protocol 1.0 network) are asked on the memory identifiers 0x300/0x340 of
// their number, the newer ones on their network's plan; the value arrives either way.
#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>

#include "cycle_fixture.h"

namespace {

struct ModuleCase {
    const char* name;
    const char* param;
    std::array<uint8_t, 4> ident;
    bool memoryRow;     // asked on 0x303, answered on 0x343
    bool served = true; // the simulator takes the telegrams' form there
};

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

class OlderModules : public FrameTest, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(OlderModules, MemoryValueWrittenAndReadOnItsIdentifiers) {
    const ModuleCase& c = GetParam();
    devsim::ModuleConfig config;
    config.ident = c.ident;
    sim_.AddModule(3, config);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", c.param), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    S_DATAPOINT* p = h.AddPoint("M3", ADRESSMODE_C_VARIABLE, 0x3000, DATATYPE_LONG);
    sent_.clear();
    Harness::SetValue(p, 0xCAFE);
    p->Send = 1;
    Cycle(h, {p});
    sim_.WriteMemory(3, 0x3004, std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12});
    S_DATAPOINT* q = h.AddPoint("M3", ADRESSMODE_C_VARIABLE, 0x3004, DATATYPE_LONG);
    q->Receive = 1;
    Cycle(h, {q});
    if (c.served) {
        EXPECT_EQ(p->Send, 0);
        EXPECT_EQ(sim_.ReadMemory(3, 0x3000, 4), (std::vector<uint8_t>{0xFE, 0xCA, 0, 0}));
        EXPECT_EQ(q->Receive, 0);
        EXPECT_EQ(Harness::Value(q), 0x12345678u);
    }

    ASSERT_FALSE(sent_.empty());
    const bool onMemoryRow = std::all_of(sent_.begin(), sent_.end(), [](const auto& f) { return f.id == 0x303; });
    const bool anyOnMemoryRow = std::any_of(sent_.begin(), sent_.end(), [](const auto& f) { return f.id == 0x303; });
    EXPECT_EQ(onMemoryRow, c.memoryRow);
    EXPECT_EQ(anyOnMemoryRow, c.memoryRow);
}

INSTANTIATE_TEST_SUITE_P(
    Generations, OlderModules,
    ::testing::Values(
        ModuleCase{"Type5Firmware126OnProtocol10", "125KBAUD|1,11BIT", {0x15, 126, 120, 0}, true},
        ModuleCase{"Type5Firmware120OnProtocol10", "125KBAUD|1,11BIT", {0x15, 120, 120, 0}, true},
        ModuleCase{"Type13Firmware123OnProtocol10", "125KBAUD|1,11BIT", {0x1D, 123, 120, 0}, true},
        ModuleCase{"Type8Firmware120OnProtocol10", "125KBAUD|1,11BIT", {0x18, 120, 120, 0}, false},
        ModuleCase{"Type5Firmware126OnProtocol20", "125KBAUD|0,11BIT,280,0,3F", {0x15, 126, 120, 0}, false},
        ModuleCase{"Type5Firmware124OnProtocol20", "125KBAUD|0,11BIT,280,0,3F", {0x15, 124, 120, 0}, false},
        // The prefixed old services on the memory row: the simulator takes them without the prefix only.
        ModuleCase{"Type5Firmware120OnProtocol20", "125KBAUD|0,11BIT,280,0,3F", {0x15, 120, 120, 0}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
