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

namespace {

// An older module answers its memory telegrams by index and code alone, with
// no address. A write's first telegram sets the module's memory pointer, and
// from firmware 1.20 its answer carries the 4 bytes there.
struct AnswerCase {
    const char* name;
    std::array<uint8_t, 4> ident;
    std::array<uint8_t, 6> head; // the write's first telegram
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class OlderModuleAnswers : public FrameTest, public ::testing::WithParamInterface<AnswerCase> {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        devsim::ModuleConfig config;
        config.ident = GetParam().ident;
        sim_.AddModule(3, config);
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD|1,11BIT"), 1);
        Restart(h_, "M3");
        sim_.WriteMemory(3, 0x0000, std::vector<uint8_t>{0xEF, 0xBE, 0xAD, 0xDE});
        sim_.WriteMemory(3, 0x4100, std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11});
        sim_.WriteMemory(3, 0x4200, std::vector<uint8_t>{0, 0, 0, 0});
    }
    Harness h_{"CAN_0"};
};

// A writes its word while K, listed after it, waits for a read: the answer
// to A's telegrams never becomes K's value, and A's word lands where A named.
TEST_P(OlderModuleAnswers, AWritesAnswerIsNeverAnotherEntrysValue) {
    S_DATAPOINT* a = h_.AddPoint("M3", ADRESSMODE_C_VARIABLE, 0x4100, DATATYPE_LONG, 1, ACCESS_RD_WR_CONFIRMED);
    S_DATAPOINT* k = h_.AddPoint("M3", ADRESSMODE_C_VARIABLE, 0x4200, DATATYPE_LONG, 1, ACCESS_RD);
    Harness::SetValue(a, 0x5A00773C);
    a->Send = 1;
    k->Receive = 1;
    sent_.clear();
    Cycle(h_, {a, k});

    ASSERT_FALSE(sent_.empty());
    EXPECT_EQ(std::vector<uint8_t>(sent_[0].data.begin(), sent_[0].data.begin() + 6),
              std::vector<uint8_t>(GetParam().head.begin(), GetParam().head.end()));
    EXPECT_EQ(a->Send, 0);
    EXPECT_EQ(sim_.ReadMemory(3, 0x4100, 4), (std::vector<uint8_t>{0x3C, 0x77, 0x00, 0x5A}));
    // K asked nothing in this list (a write to such a module ends the pass): it took nothing.
    EXPECT_EQ(k->Receive, 1);
    EXPECT_EQ(k->CountOfRead, 0);
    EXPECT_EQ(Harness::Value(k), 0u);

    // Its own read, in the next list, brings what the module holds there.
    Harness::SetValue(k, 0); // nothing but an answer fills the read buffer
    k->Receive = 1;
    Cycle(h_, {k});
    EXPECT_EQ(k->Receive, 0);
    EXPECT_EQ(Harness::Value(k), 0u);
    a->Receive = 1;
    Cycle(h_, {a});
    EXPECT_EQ(a->Receive, 0);
    EXPECT_EQ(Harness::Value(a), 0x5A00773Cu);
}

INSTANTIATE_TEST_SUITE_P(Modules, OlderModuleAnswers,
                         ::testing::Values(
                             // Processor types 0, 3 and 4 read in the indexed old format: their writes go so too.
                             AnswerCase{"Type0Firmware120", {0x10, 120, 120, 0}, {0x00, 0x2E, 0x00, 0x04, 0x41, 0x00}},
                             AnswerCase{"Type4Firmware122", {0x14, 122, 120, 0}, {0x00, 0x2E, 0x00, 0x04, 0x41, 0x00}},
                             // The others go with the point's own flags: the 32-bit address.
                             AnswerCase{"Type5Firmware120", {0x15, 120, 120, 0}, {0x04, 0x2E, 0x00, 0x41, 0x00, 0x00}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct ReadCase {
    const char* name;
    std::array<uint8_t, 4> ident;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class OlderModuleReads : public FrameTest, public ::testing::WithParamInterface<ReadCase> {};

// Two reads of one older module in one list, their answers by index and code
// alone: each point takes the answer to its own request.
TEST_P(OlderModuleReads, EachPointTakesTheAnswerToItsOwnRequest) {
    devsim::ModuleConfig config;
    config.ident = GetParam().ident;
    sim_.AddModule(3, config);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD|1,11BIT"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    sim_.WriteMemory(3, 0x4200, std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44});
    sim_.WriteMemory(3, 0x4300, std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4});
    S_DATAPOINT* first = h.AddPoint("M3", ADRESSMODE_C_VARIABLE, 0x4200, DATATYPE_LONG, 1, ACCESS_RD);
    S_DATAPOINT* second = h.AddPoint("M3", ADRESSMODE_C_VARIABLE, 0x4300, DATATYPE_LONG, 1, ACCESS_RD);
    first->Receive = second->Receive = 1;
    Cycle(h, {first, second});
    EXPECT_EQ(first->Receive, 0);
    EXPECT_EQ(second->Receive, 0);
    EXPECT_EQ(Harness::Value(first), 0x44332211u);
    EXPECT_EQ(Harness::Value(second), 0xA4A3A2A1u);
    EXPECT_EQ(first->CountOfRead, 1);
    EXPECT_EQ(second->CountOfRead, 1);
}

INSTANTIATE_TEST_SUITE_P(Modules, OlderModuleReads,
                         // The answer's code is 0x2E from firmware 1.20, 0xAF below.
                         ::testing::Values(ReadCase{"Firmware120", {0x15, 120, 120, 0}},
                                           ReadCase{"Firmware110", {0x15, 110, 120, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
