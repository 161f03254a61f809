// Memory of an older module (processor type 0, firmware 1.20) with real
// processes: a client through libtellmar.so, tellmar with CAN_VQB3, devsim
// as the bus with module M3. Such a module answers its memory telegrams by
// index and code alone, with no address.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <tellmar/tellmar.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using tellmar::testing::WaitFor;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr uint32_t kLong = 32;
constexpr uint16_t kRead = 1, kReadWrite = 1 | 2;
constexpr uint8_t kCVariable = 1;
constexpr auto kCap = 20s;

struct Read {
    int32_t result;
    uint16_t error;
    uint32_t value;
};

Read ReadPoint(uint32_t h) {
    uint32_t value = 0, stamp = 0;
    int32_t count = 0;
    const int32_t r = Tellmar_ReadDataPointTimestamp(h, &value, &stamp, &count);
    return {r, Tellmar_GetLastError(), value};
}

class OlderMemoryRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road_.Configure());
        road_.WaitLongerForAnswers();
        ASSERT_TRUE(road_.StartSimulator({"--nodes", "M3", "--ident", "3:0x00,120,1,0"})) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, "1000KBAUD,0,PCI,0|1,11BIT,200,240,64"), 1)
            << Tellmar_GetLastError();
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
    }
    static uint32_t Memory(uint32_t address, uint16_t access, uint32_t poll) {
        const DATABUFFER4 zero{};
        const uint32_t h =
            Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", kCVariable, address, access, 255, 255,
                                            zero, zero, zero, zero, kLong, kLong, 1, zero);
        EXPECT_NE(h, 0u) << Tellmar_GetLastError();
        if (h) {
            EXPECT_EQ(Tellmar_SetPollTime(h, poll), 1);
            EXPECT_EQ(Tellmar_ActivateDataPoint(h, 1), 1) << Tellmar_GetLastError();
        }
        return h;
    }
    tellmar::testing::DeviceRoad road_{kBin};
};

// A writes word after word at 0x4100 (its point has no old-RAM flag) while K
// polls 0x4200, which holds 0: K never reads another word as valid, and each
// word lands at 0x4100, where A and a fresh point read it.
TEST_F(OlderMemoryRoad, AWritesAnswerNeverBecomesAnotherPointsValue) {
    const uint32_t a = Memory(0x4100, kReadWrite, 50);
    const uint32_t k = Memory(0x4200, kRead, 50);
    ASSERT_TRUE(WaitFor([&] { return ReadPoint(k).result == 1 && ReadPoint(a).result == 1; }, kCap))
        << road_.Server().Err();
    std::vector<uint32_t> foreign;
    auto sample = [&] {
        const Read r = ReadPoint(k);
        if (r.result == 1 && r.error == 0 && r.value != 0) foreign.push_back(r.value);
    };
    bool landed = true;
    for (uint32_t n = 1; n <= 6; ++n) {
        const uint32_t word = 0x5A00003Cu | n << 8;
        ASSERT_EQ(Tellmar_WriteDataPoint(a, &word), 1) << Tellmar_GetLastError();
        // K is read all the while the write is under way and until A reads its word back.
        ASSERT_TRUE(WaitFor(
            [&] {
                sample();
                return Tellmar_ModeWriteDataPoint(a) == 2;
            },
            kCap))
            << "write " << n << ": state " << Tellmar_ModeWriteDataPoint(a);
        if (landed) {
            landed = WaitFor(
                [&] {
                    sample();
                    const Read own = ReadPoint(a);
                    return own.result == 1 && own.value == word;
                },
                kCap);
            EXPECT_TRUE(landed) << "write " << n << " said 2, A reads " << std::hex << ReadPoint(a).value;
        } else {
            // A word already went astray: the next writes still show what K takes meanwhile.
            uint32_t stamp = 0, value = 0;
            int32_t seen = 0, now = 0;
            Tellmar_ReadDataPointTimestamp(a, &value, &stamp, &seen);
            ASSERT_TRUE(WaitFor(
                [&] {
                    sample();
                    Tellmar_ReadDataPointTimestamp(a, &value, &stamp, &now);
                    return now >= seen + 3;
                },
                kCap));
        }
    }
    EXPECT_TRUE(foreign.empty()) << "K read another word as valid, first " << std::hex << foreign.front();
    // A fresh point reads the last word where A wrote it.
    const uint32_t fresh = Memory(0x4100, kRead, 50);
    EXPECT_TRUE(WaitFor([&] { return ReadPoint(fresh).result == 1 && ReadPoint(fresh).value == 0x5A00063Cu; }, kCap))
        << std::hex << ReadPoint(fresh).value;
}

} // namespace
