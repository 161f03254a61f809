// The driver against devsim's Ethernet modules over UDP on loopback.
#include "fixture.h"

namespace {

using namespace ethtest;

TEST_F(UdpRoad, RestartEntryCachesTheNodeThenDirectAndMemoryPointsReadAndWrite) {
    sim_->SetParameter(3, 0x01, 0x01, 0x40200000); // 2.5f
    sim_->WriteMemory(3, 0x80000 + 0x94, std::vector<uint8_t>{'H', 'a', 'l', 'l', 'o', 0});
    ASSERT_TRUE(Restart(&n3_));
    EXPECT_EQ(eth::CachedModules(0), 1u);

    Point kp(&n3_, ADRESSMODE_DIRECT, 0x10001, DATATYPE_FLOAT);
    Point text(&n3_, ADRESSMODE_FIRMWARE, 0x94, DATATYPE_STRING, 20);
    Point task(&n3_, ADRESSMODE_USERWARE, 0x124, DATATYPE_ULONG);
    kp.AskRead();
    text.AskRead();
    task.AskRead();
    ASSERT_TRUE(CycleUntilDone({&kp, &text, &task}));
    uint32_t bits = 0;
    memcpy(&bits, kp.read.data(), 4);
    EXPECT_EQ(bits, 0x40200000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(text.read.data()), "Hallo");

    // Writes go down and are read back.
    uint32_t value = 0x41200000, count = 77;
    kp.Write(&value);
    task.Write(&count);
    ASSERT_TRUE(CycleUntilDone({&kp, &task}));
    EXPECT_EQ(sim_->Parameter(3, 1, 1), 0x41200000u);
    EXPECT_EQ(sim_->ReadMemory(3, 0x40000 + 0x124, 4), (std::vector<uint8_t>{77, 0, 0, 0}));
    task.AskRead();
    std::fill(task.read.begin(), task.read.end(), 0);
    ASSERT_TRUE(CycleUntilDone({&task}));
    EXPECT_EQ(task.read[0], 77);
}

} // namespace
