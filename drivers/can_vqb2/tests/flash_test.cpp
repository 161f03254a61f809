// CAN_VQB2's 80515 block functions: pipelined telegrams over the card to the
// simulator core, old modules also on 0x2FF.
#include <driverx/download.h>

#include "sim_fixture.h"

namespace {

// Identifiers of module 3's requests and answers, and the extra one on which old modules get their
// copies.
constexpr uint32_t kSend = 0x203, kAnswer = 0x243, kCopy = 0x2FF;
constexpr const char* kParameter = "300,1000kBaud,0,0ms|1,11BIT,200,240,64";

// Runs the block functions against a simulated module 3. Module() prepares the module and the slot
// context, Bytes() supplies the block, and Sent() reduces the recorded traffic to what the tests
// compare.
class FlashTest : public vqb2_test::SimBusTest {
protected:
    // Module 3 (processor type, firmware × 100) erased at its userware, its context on the slot.
    S_DRIVERSLOT* Module(uint8_t type, uint8_t firmware) {
        Up(kParameter, {}, type, firmware);
        // Covers 0x8000 to 0x80FF, which holds the block offsets 0, 0x10 and 0x20 used below.
        std::vector<uint8_t> erased(0x100, 0xFF);
        sim_->WriteMemory(3, 0x8000, erased);
        // Recording starts after Up, so start-up traffic stays out of Sent(), which one test
        // compares as a whole.
        sim_->RecordFrames(true);
        S_DRIVERSLOT* c = &driver_->Slot(0);
        // The block functions get just this context, so identifiers, type and firmware are filled
        // in by hand; firmware 105 means 1.05.
        c->SendId = kSend;
        c->ReceiveId = kAnswer;
        c->ProcessorType = type;
        c->FirmwareVersion = firmware;
        return c;
    }
    // The telegrams the module was sent, as (identifier, byte 1, byte 2).
    std::vector<std::tuple<uint32_t, int, int>> Sent() const {
        std::vector<std::tuple<uint32_t, int, int>> out;
        for (const devsim::FrameRecord& r : sim_->Frames())
            if (!r.out) out.emplace_back(r.frame.id, r.frame.data[1], r.frame.data[2]);
        return out;
    }
    static std::vector<BYTE> Bytes() {
        std::vector<BYTE> b(16);
        // The values run 0x03, 0x14, 0x25 and so on; the last, 258, is cut to 0x02. The sixteen
        // bytes differ from one another and from the erased 0xFF, so a swapped or unwritten byte
        // shows up.
        for (size_t i = 0; i < b.size(); ++i) b[i] = BYTE(0x11 * i + 3);
        return b;
    }
};

} // namespace

// For type 3 the limit lies between firmware 112 and 113. Type 0 still gets copies at 126, type 4
// does not.
TEST_F(FlashTest, OldModulesGetEachTelegramAgainOn2FF) {
    struct Case {
        uint8_t type, firmware;
        bool old;
    } cases[] = {{3, 105, true}, {3, 100, true}, {3, 112, true}, {0, 126, true}, {3, 113, false}, {4, 126, false}};
    const std::vector<BYTE> bytes = Bytes();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(k.type) << ", firmware " << int(k.firmware));
        S_DRIVERSLOT* c = Module(k.type, k.firmware);
        ASSERT_EQ(Flash80515_ProgramBlock(c, 0x0010, 16, bytes.data()), 1);
        // Offsets count from the userware base 0x8000, so block offset 0x0010 lands at 0x8010.
        EXPECT_EQ(sim_->ReadMemory(3, 0x8010, 16), bytes);
        DWORD differences = 0;
        ASSERT_EQ(Flash80515_VerifyBlock(c, 0x0010, 16, bytes.data(), &differences), 1);
        EXPECT_EQ(differences, 0u);

        // Set address, four program telegrams, the end; set address and four reads.
        std::vector<std::tuple<uint32_t, int, int>> expected;
        // A copy directly follows its original, so the order is checked as well as the number.
        auto twice = [&](int code, int b2) {
            expected.emplace_back(kSend, code, b2);
            if (k.old) expected.emplace_back(kCopy, code, b2);
        };
        twice(0x17, 2);
        // Four data bytes go in one telegram, starting at byte 2, so the expected second values
        // are 0x03, 0x47, 0x8B and 0xCF. With the read-back this makes 11 telegrams for a new
        // module and 21 for an old one.
        for (BYTE off = 0; off < 16; off += 4) twice(0x18, bytes[off]);
        expected.emplace_back(kSend, 0x17, 7); // the end only once
        twice(0x17, 2);
        for (int g = 0; g < 4; ++g) twice(0x98, 2);
        EXPECT_EQ(Sent(), expected);
    }
}

TEST_F(FlashTest, NewModuleWithoutAddressAnswerSendsNoData) {
    S_DRIVERSLOT* c = Module(4, 126);
    // The fault is set after Module(), so the start-up itself still meets an answering module.
    sim_->SetFault(3, devsim::Fault::Silent);
    const std::vector<BYTE> bytes = Bytes();
    EXPECT_EQ(Flash80515_ProgramBlock(c, 0, 16, bytes.data()), 0);
    for (const auto& [id, code, b2] : Sent()) EXPECT_NE(code, 0x18);
}

// With the end telegram lost, type 3 waits 1000 ms and still reports success, while type 4 gives
// up after 100 ms and reports failure.
TEST_F(FlashTest, MissingEndAnswerCountsOnlyForType3) {
    struct Case {
        uint8_t type;
        BOOL result;
        uint32_t waited; // ms after the end telegram
    } cases[] = {{3, 1, 1000}, {4, 0, 100}};
    const std::vector<BYTE> bytes = Bytes();
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.type));
        S_DRIVERSLOT* c = Module(k.type, 126);
        uint32_t endSent = 0;
        // Returning true loses the frame. Only the end telegram, 0x17 with 7 in byte 2, is taken,
        // and its time is noted as the start of the wait.
        drop = [&](const drvx::CanFrame& f) {
            if (f.data[1] != 0x17 || f.data[2] != 7) return false;
            endSent = tdx::TickCount();
            return true;
        };
        EXPECT_EQ(Flash80515_ProgramBlock(c, 0, 16, bytes.data()), k.result);
        ASSERT_NE(endSent, 0u);
        EXPECT_GE(tdx::TickCount() - endSent, k.waited);
        EXPECT_LT(tdx::TickCount() - endSent, k.waited + 50);
        // The hook refers to this pass's endSent, so it is removed before that variable goes.
        drop = nullptr;
    }
}

TEST_F(FlashTest, VerifyCountsEachWrongByte) {
    S_DRIVERSLOT* c = Module(3, 105);
    std::vector<BYTE> bytes = Bytes();
    sim_->WriteMemory(3, 0x8020, bytes);
    // Changes the caller's copy, not the module: byte 9 is 0x9C in memory and 0xDC here.
    bytes[9] ^= 0x40;
    DWORD differences = 0;
    // A mismatch still returns 1 and shows only in the count; 0 means the answers did not come.
    // Callers have to look at both.
    EXPECT_EQ(Flash80515_VerifyBlock(c, 0x0020, 16, bytes.data(), &differences), 1);
    EXPECT_EQ(differences, 1u);

    sim_->SetFault(3, devsim::Fault::Silent); // no answers within the time
    EXPECT_EQ(Flash80515_VerifyBlock(c, 0x0020, 16, bytes.data(), &differences), 0);
}
