// Parameter and radio points at and past the bounds of their telegrams on a
// CAN slot, against the simulator: what each sent reaches the module or
// device it names, and only that.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <driverx/radio.h>

#include "address_bounds.h"
#include "cycle_fixture.h"
#include "memory_bounds.h"

// The server's host call, as the driver finds it in its host: whether a test's server shuts down.
std::atomic<bool> g_hostShuttingDown{false};
extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Host_ShuttingDown() {
    return g_hostShuttingDown.load() ? 1 : 0;
}

namespace {

using drvx_test::AddressCase;
using drvx_test::Device;

constexpr uint16_t kRadio = 1012;

class AddressBounds : public SteppedFrameTest {
protected:
    void SetUp() override {
        SteppedFrameTest::SetUp();
        sim_.AddModule(3);
        sim_.AddRadioController(kRadio);
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
        Restart(h_, "M3");
        sim_.RecordWrites(true);
    }
};

TEST_F(AddressBounds, APointReachesTheAddressesItNamesOrNothingGoesOut) {
    for (const AddressCase& c : drvx_test::kAddressCases) {
        SCOPED_TRACE(c.what);
        drvx_test::MarkCase(sim_, kRadio, c);
        S_DATAPOINT* dp = drvx_test::CasePoint(h_, c, c.device == Device::Module ? "M3" : "R12");
        sent_.clear();
        Cycle(h_, {dp});
        drvx_test::ExpectOnlyNamed(sim_, kRadio, c, c.onCan, sent_.size(), dp);
        EXPECT_TRUE(drvx_test::CheckedAsSent(h_.Slot(), dp, c.onCan));
    }
}

TEST_F(AddressBounds, AMemoryPointReachesTheMemoryItNamesOrNothingGoesOut) {
    for (const drvx_test::MemoryCase& c : drvx_test::kMemoryCases) {
        SCOPED_TRACE(c.what);
        drvx_test::MarkMemory(sim_, 3, c);
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_C_VARIABLE, c.address, DATATYPE_LONG, c.count);
        drvx_test::PrepareMemoryPoint(dp, c);
        sent_.clear();
        Cycle(h_, {dp});
        // Memory telegrams carry their command in the top bits of the first byte.
        const auto memory = std::count_if(sent_.begin(), sent_.end(),
                                          [](const drvx::CanFrame& f) { return f.len == 8 && f.data[0] >= 0x80; });
        drvx_test::ExpectMemoryOnlyNamed(sim_, c, uint64_t(memory), dp);
        EXPECT_TRUE(drvx_test::CheckedAsSent(h_.Slot(), dp, c.reaches));
    }
}

// A value whose address with its base, or whose last byte, lies past
// 0xFFFFFFFF sends nothing, and never reaches an address it wraps onto: a
// second-kind device's steps, a firmware variable (base 0x800000).
TEST_F(AddressBounds, APointPastTheLastAddressSendsNothing) {
    sim_.AddRadioDevice(1003);
    const std::vector<uint8_t> marker{0x3C, 0x3C, 0x3C, 0x3C};
    sim_.WriteMemory(3, 0x7FFFF0, marker);
    struct Case {
        const char* what;
        const char* node;
        BYTE mode;
        DWORD address;
        bool write;
        bool sent;
    } cases[] = {
        {"second-kind read to 0xFFFFFFFF", "E3", ADRESSMODE_DIRECT, 0xFFFFFFFC, false, true},
        {"second-kind read past 0xFFFFFFFF", "E3", ADRESSMODE_DIRECT, 0xFFFFFFFE, false, false},
        {"second-kind write past 0xFFFFFFFF", "E3", ADRESSMODE_DIRECT, 0xFFFFFFFE, true, false},
        {"firmware write to 0xE0000000", "M3", ADRESSMODE_FIRMWARE, 0xDF800000, true, true},
        {"firmware write past 0xFFFFFFFF", "M3", ADRESSMODE_FIRMWARE, 0xFFFFFFF0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S_DATAPOINT* dp =
            h_.AddPoint(c.node, c.mode, c.address, DATATYPE_LONG, 1, c.write ? ACCESS_WR_CONFIRMED : ACCESS_RD);
        Harness::SetValue(dp, 0x11223344);
        (c.write ? dp->Send : dp->Receive) = 1;
        sent_.clear();
        Cycle(h_, {dp});
        // Memory telegrams carry their command in the top bits of the first byte.
        const auto requests = std::count_if(sent_.begin(), sent_.end(), [](const drvx::CanFrame& f) {
            return f.id == RADIO2_REQUEST_ID || (f.len == 8 && f.data[0] >= 0x80);
        });
        EXPECT_EQ(requests > 0, c.sent) << requests << " requests";
        EXPECT_TRUE(c.sent || (c.write ? dp->Send : dp->Receive) == 1) << "answered without a telegram";
        EXPECT_TRUE(drvx_test::CheckedAsSent(h_.Slot(), dp, c.sent));
        EXPECT_EQ(sim_.ReadMemory(3, 0x7FFFF0, 4), marker) << "a write reached the address it wraps onto";
    }
}

// The indexed old memory format names 16 address bits: a point past them,
// with ACCESS_OLD_RAM_ADDRESSING (as the direct link's SETMEM gives it),
// sends nothing, and never reaches its low 16 bits.
TEST_F(FrameTest, AnOldRamPointReachesTheMemoryItNamesOrNothingGoesOut) {
    devsim::ModuleConfig config;
    config.ident = {0x00, 120, 1, 0};
    sim_.AddModule(3, config);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    for (const drvx_test::MemoryCase& c : drvx_test::kOldRamCases) {
        SCOPED_TRACE(c.what);
        for (LONG u = 0; u < c.count; ++u)
            for (DWORD a : {c.address + 4 * DWORD(u), (c.address + 4 * DWORD(u)) & 0xFFFFu})
                sim_.WriteMemory(3, a, drvx_test::MemoryMarker(a));
        S_DATAPOINT* dp = h.AddPoint("M3", ADRESSMODE_C_VARIABLE, c.address, DATATYPE_LONG, c.count,
                                     WORD(ACCESS_RD_WR_CONFIRMED | ACCESS_OLD_RAM_ADDRESSING));
        drvx_test::PrepareMemoryPoint(dp, c);
        sent_.clear();
        Cycle(h, {dp});
        const auto memory = std::count_if(sent_.begin(), sent_.end(), [](const drvx::CanFrame& f) {
            return f.id == 0x203 && (f.data[1] == 0x2E || f.data[1] == 0x2F || f.data[1] == 0xAF);
        });
        drvx_test::ExpectOldRamOnlyNamed(sim_, 3, c, uint64_t(memory), dp);
        EXPECT_TRUE(drvx_test::CheckedAsSent(h.Slot(), dp, c.reaches));
    }
}

// The same for points whose last byte lies exactly at the bound: a byte read
// at 0xFFFF goes out, a byte or a LONG whose last byte is 0x10000 does not,
// and never reaches the bytes at its address's low 16 bits. Such a write
// ends nothing else: the list's next point is served (a write that went out
// to a module below firmware 1.24 ends pass 4).
TEST_F(FrameTest, AnOldRamPointWithItsLastByteAt0x10000SendsNothing) {
    devsim::ModuleConfig config;
    config.ident = {0x00, 120, 1, 0};
    sim_.AddModule(3, config);
    ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
    Harness h("CAN_0");
    Restart(h, "M3");
    const struct {
        const char* what;
        LONG type;
        DWORD address;
        bool write;
        bool reaches;
    } cases[] = {
        {"byte read at 0xFFFF", DATATYPE_UCHAR, 0xFFFF, false, true},
        {"byte write at 0x10000", DATATYPE_UCHAR, 0x10000, true, false},
        {"byte read at 0x10000", DATATYPE_UCHAR, 0x10000, false, false},
        {"LONG write at 0xFFFD", DATATYPE_LONG, 0xFFFD, true, false},
        {"LONG read at 0xFFFD", DATATYPE_LONG, 0xFFFD, false, false},
    };
    auto marker = [](DWORD a) { return uint8_t(0x5A ^ a ^ (a >> 8) ^ (a >> 16)); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DWORD> around;
        for (DWORD a = 0xFFF8; a < 0x10008; ++a) around.insert(around.end(), {a, a & 0xFFFFu});
        for (DWORD a : around) sim_.WriteMemory(3, a, std::vector<uint8_t>{marker(a)});
        S_DATAPOINT* dp = h.AddPoint("M3", ADRESSMODE_C_VARIABLE, c.address, c.type, 1,
                                     WORD(ACCESS_RD_WR_CONFIRMED | ACCESS_OLD_RAM_ADDRESSING));
        const LONG size = DataTypeSize(c.type);
        const std::vector<BYTE> value{0xA1, 0xA2, 0xA3, 0xA4};
        memcpy(dp->DataBufferWrite, value.data(), size_t(size));
        (c.write ? dp->Send : dp->Receive) = 1;
        S_DATAPOINT* next = h.AddPoint("M3", ADRESSMODE_DIRECT, 0x150005, DATATYPE_LONG);
        next->Receive = 1;
        sent_.clear();
        Cycle(h, {dp, next});
        const auto memory = std::count_if(sent_.begin(), sent_.end(), [](const drvx::CanFrame& f) {
            return f.id == 0x203 && (f.data[1] == 0x2E || f.data[1] == 0x2F || f.data[1] == 0xAF);
        });
        EXPECT_EQ(memory > 0, c.reaches) << memory << " memory telegrams";
        EXPECT_EQ((c.write ? dp->Send : dp->Receive) == 0, c.reaches);
        EXPECT_TRUE(drvx_test::CheckedAsSent(h.Slot(), dp, c.reaches));
        EXPECT_EQ(next->Receive == 0, !(c.write && c.reaches)) << "the list's next point";
        std::vector<DWORD> changed;
        for (DWORD a : around) {
            const bool named = c.reaches && c.write && a >= c.address && a < c.address + DWORD(size);
            if (sim_.ReadMemory(3, a, 1)[0] != (named ? value[a - c.address] : marker(a))) changed.push_back(a);
        }
        EXPECT_EQ(changed, std::vector<DWORD>{});
        if (!c.write) {
            std::vector<BYTE> expected(size_t(size), 0);
            if (c.reaches)
                for (LONG k = 0; k < size; ++k) expected[size_t(k)] = marker(c.address + DWORD(k));
            EXPECT_EQ(std::vector<BYTE>(dp->DataBufferRead, dp->DataBufferRead + size), expected);
        }
    }
}

// A parameter point of several units waits for each unit's answer, and a
// radio block for each piece's (three tries on a silent device): a server
// that shuts down, or a clear of the point that waits for the slot, while one
// of its units or pieces is under way ends the point before the next; the
// points stay unanswered.
TEST_F(AddressBounds, AShutdownOrAClearEndsAPointOfSeveralTelegramsAtItsNext) {
    sim_.SetRadioFault(kRadio, devsim::Fault::Silent);
    struct Case {
        const char* what;
        const char* node;
        BYTE mode;
        DWORD address;
        bool clear;    // ended by a clear of the point, else by the shutdown
        size_t before; // telegrams out when it begins
    } cases[] = {
        {"parameter, shutdown", "M3", ADRESSMODE_DIRECT, 0x150010, false, 5},
        {"radio block, shutdown", "R12", ADRESSMODE_C_VARIABLE, 0x300, false, 2},
        {"parameter, clear", "M3", ADRESSMODE_DIRECT, 0x150010, true, 5},
        {"radio block, clear", "R12", ADRESSMODE_C_VARIABLE, 0x300, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S_DATAPOINT* dp = h_.AddPoint(c.node, c.mode, c.address, DATATYPE_LONG, 8);
        dp->Receive = 1;
        sent_.clear();
        step_ = [&](size_t n) {
            if (n < c.before) return;
            if (c.clear) dp->SemaClearDataPoint = 1;
            else g_hostShuttingDown = true;
        };
        EXPECT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), &dp, 1), 1);
        step_ = nullptr;
        g_hostShuttingDown = false;
        EXPECT_EQ(sent_.size(), c.before);
        EXPECT_NE(dp->Receive, 0);
    }
}

// A module that stops answering in the middle of a parameter point's units is
// not asked for the point's other units in that cycle: the unit's three tries,
// then the slot is the other points' again.
TEST_F(AddressBounds, AModuleThatFallsSilentIsNotAskedForThePointsOtherUnits) {
    struct Case {
        const char* what;
        size_t silentAfter; // telegrams answered before the module falls silent
        size_t sent;
    } cases[] = {
        {"silent from the first unit", 0, 3},
        {"silent after four units", 4, 7},
        {"answering throughout", 99, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_.SetFault(3, devsim::Fault::None);
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_DIRECT, 0x150010, DATATYPE_LONG, 8);
        dp->Receive = 1;
        sent_.clear();
        step_ = [&](size_t n) {
            if (n > c.silentAfter) sim_.SetFault(3, devsim::Fault::Silent);
        };
        EXPECT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), &dp, 1), 1);
        step_ = nullptr;
        EXPECT_EQ(sent_.size(), c.sent);
        EXPECT_EQ(dp->Receive != 0, c.sent != 8);
    }
}

// CAN-identifier points on a slot: a write goes out on the identifier its
// address names, in its width, and only there; a read is answered only by a
// frame of that identifier and width that came since its last answer.
class CanIdBounds : public FrameTest {
protected:
    void Run(const char* slot, const char* parameter) {
        ASSERT_EQ(L7_Drv_InitDriverSlot(slot, parameter), 1);
        Harness h(slot);
        auto cycle = [&](S_DATAPOINT** list, LONG n) {
            ASSERT_EQ(L7_Drv_SlotTransmitData(h.Slot(), list, n), 1);
            ASSERT_EQ(L7_Drv_SlotReceiveData(h.Slot(), list, n), 1);
        };
        for (const drvx_test::CanIdCase& c : drvx_test::kCanIdCases) {
            SCOPED_TRACE(c.what);
            S_DATAPOINT* out = h.AddPoint("M3", ADRESSMODE_CAN_ID_DIRECT, c.address, DATATYPE_LONG);
            const BYTE value[4] = {0x11, 0x22, 0x33, 0x44};
            memcpy(out->DataBufferWrite, value, 4);
            out->Send = 1;
            S_DATAPOINT* in = h.AddPoint("M3", ADRESSMODE_CAN_ID_DIRECT, c.address, DATATYPE_LONG);
            in->Receive = 1;
            S_DATAPOINT* list[] = {out, in};
            sent_.clear();
            cycle(list, 2);
            std::vector<std::pair<DWORD, bool>> writes, named;
            for (const drvx::CanFrame& f : sent_)
                if (f.len == 4 && memcmp(f.data.data(), value, 4) == 0) writes.emplace_back(f.id, f.extended);
            if (c.names) named.emplace_back(c.id, c.extended);
            EXPECT_EQ(writes, named);
            EXPECT_EQ(out->Send, c.names ? 0 : 1);
            EXPECT_NE(in->Receive, 0) << "answered before any frame came";

            for (const drvx::CanFrame& f : drvx_test::NeighbourFrames(c)) line_->Inject(f);
            in->Receive = 1;
            cycle(&in, 1);
            EXPECT_NE(in->Receive, 0) << "answered by another identifier's frame";
            EXPECT_EQ(std::vector<BYTE>(in->DataBufferRead, in->DataBufferRead + 4), std::vector<BYTE>(4, 0));
            if (!c.names) continue;

            const LONG seen = in->CountOfRead;
            line_->Inject({c.id, 4, c.extended, {0xA1, 0xA2, 0xA3, 0xA4}});
            in->Receive = 1;
            cycle(&in, 1);
            EXPECT_EQ(in->Receive, 0);
            EXPECT_EQ(in->CountOfRead, seen + 1);
            EXPECT_EQ(std::vector<BYTE>(in->DataBufferRead, in->DataBufferRead + 4),
                      (std::vector<BYTE>{0xA1, 0xA2, 0xA3, 0xA4}));
            // The sender has gone: no frame answers the next cycle.
            in->Receive = 1;
            cycle(&in, 1);
            EXPECT_NE(in->Receive, 0) << "answered again by the frame it already took";
        }
    }
};

TEST_F(CanIdBounds, OnTheCardsChannelOfElevenBitTelegrams) { Run("CAN_0", "125KBAUD"); }
TEST_F(CanIdBounds, OnTheCardsChannelOfTwentyNineBitTelegrams) {
    Run("CAN_1", "125KBAUD|1,29BIT");
    EXPECT_EQ(drvx::Slot(1).Id11Bit, 0);
}
TEST_F(CanIdBounds, OnTheAdapter) { Run("CAN_2", "125KBAUD"); }

// A radio block whose device falls silent asks for its missing pieces once
// more and then ends its dialogue for the cycle, as a parameter point's unit
// after its tries: the slot's next point is served in the same call.
TEST_F(AddressBounds, ARadioBlockOnASilentDeviceEndsItsDialogueForTheCycle) {
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent device" : "answering device");
        sim_.SetRadioFault(kRadio, silent ? devsim::Fault::Silent : devsim::Fault::None);
        S_DATAPOINT* block = h_.AddPoint("R12", ADRESSMODE_C_VARIABLE, 0x100, DATATYPE_LONG, 512);
        S_DATAPOINT* next = h_.AddPoint("M3", ADRESSMODE_DIRECT, 0x150005, DATATYPE_LONG);
        block->Receive = next->Receive = 1;
        S_DATAPOINT* list[] = {block, next};
        sent_.clear();
        const uint32_t start = tdx::TickCount();
        ASSERT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), list, 2), 1);
        ASSERT_EQ(L7_Drv_SlotReceiveData(h_.Slot(), list, 2), 1);
        const auto requests = std::count_if(sent_.begin(), sent_.end(),
                                            [](const drvx::CanFrame& f) { return f.id == RADIO1_REQUEST_ID; });
        EXPECT_EQ(block->Receive != 0, silent);
        EXPECT_EQ(next->Receive, 0) << "the slot's next point got nothing";
        // 512 pieces, each asked for once and, unanswered, once more.
        EXPECT_EQ(requests, silent ? 1024 : 512);
        // Three cycles of 100 ms without an answer, twice: far below the block's
        // own limit of size x 10 ms, which it took before.
        EXPECT_LT(tdx::TickCount() - start, 2048u * 10 / 2);
    }
}

// A module's answer identifier is its own only in the width the slot's
// telegrams go in: the same number in the other width answers nothing.
TEST_F(AddressBounds, AModuleAnswerIsTakenOnlyInTheSlotsWidth) {
    sim_.SetFault(3, devsim::Fault::Silent);
    for (bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "29-bit frame" : "11-bit frame");
        S_DATAPOINT* dp = h_.AddPoint("M3", ADRESSMODE_DIRECT, 0x150005, DATATYPE_LONG);
        dp->Receive = 1;
        ASSERT_EQ(L7_Drv_SlotTransmitData(h_.Slot(), &dp, 1), 1);
        line_->Inject({0x243, 6, extended, {0x05, 0x95, 0x78, 0x56, 0x34, 0x12}});
        ASSERT_EQ(L7_Drv_SlotReceiveData(h_.Slot(), &dp, 1), 1);
        EXPECT_EQ(dp->Receive != 0, extended);
    }
}

} // namespace
