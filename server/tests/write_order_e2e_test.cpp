// The whole road with real processes: the writes of one address end as the
// last writer wrote them, byte by byte, and a flood of writes leaves the reads
// of the slot their share, through libtellmar.so, tellmar with CAN_VQB3 and
// devsim's modules 3 and 4.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tellmar/client_block.h>
#include <tellmar/tellmar.h>
#include <tellmar/wire.h>

#include "client_points.h"
#include "test_support.h"

namespace write_order {

using namespace std::chrono_literals;
using tellmar::testing::RawClient;

const std::string kBin = TANDRIX_TEST_STAGE_DIR "/Bin/";
constexpr const char* kDriver = "CAN_VQB3";
constexpr const char* kSlot = "CAN_0";
constexpr const char* kParameters = "1000KBAUD,0,PCI,0|1,11BIT,200,240,64";
constexpr uint32_t kLong = 32, kChar = 1;
constexpr uint16_t kRead = 1, kReadWrite = 1 | 2;
constexpr uint32_t kNone = 255;

uint32_t Parameter(uint32_t index) { return 0x150000 | index; }

// A raw client's read-write point at parameter 0x15/`index` of M3: a LONG, or
// one byte of it through the byte's converters (`part` 1..4).
uint32_t RegisterWriter(RawClient& c, uint32_t index, uint32_t part = 0, const char* node = "M3") {
    using D = tellmar::blk::RegisterDirect;
    tellmar::testing::PutRegister(c.Block(), {kDriver, kSlot, "wrex_QZ1", node, "", ""});
    c.Block().Put(D::AddressMode, 0);
    c.Block().Put(D::Address, Parameter(index));
    c.Block().Put(D::Access, kReadWrite);
    c.Block().Put(D::ReadConverter, part ? 3 + part : kNone);
    c.Block().Put(D::WriteConverter, part ? 3 + part : kNone);
    c.Block().Put(D::TargetDataType, kLong);
    c.Block().Put(D::DataType, part ? kChar : kLong);
    c.Block().Put(D::Count, 1);
    return uint32_t(c.Op(tellmar::REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
}

int32_t Op(RawClient& c, uint32_t point, uint32_t op) {
    c.Block().Put(tellmar::blk::Point::Handle, point);
    return c.Op(op).value_or(-1);
}

int32_t Write(RawClient& c, uint32_t point, uint32_t value) {
    c.Block().WriteU32(tellmar::blk::PointValue::Value.off, value);
    return Op(c, point, tellmar::REQUEST_WRITE_DATAPOINT);
}

int32_t WriteState(RawClient& c, uint32_t point) { return Op(c, point, tellmar::REQUEST_MODE_WRITE_DATAPOINT); }

// What M3 holds at parameter 0x15/`index`: the first value a read-once point
// of the client library reads there.
std::optional<uint32_t> ModuleValue(uint32_t index) {
    const DATABUFFER4 zero{};
    const uint32_t once =
        Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", 0, Parameter(index), kRead, 255, 255,
                                        zero, zero, zero, zero, kLong, kLong, 1, zero);
    if (!once || Tellmar_SetPollTime(once, 0) != 1 || Tellmar_ActivateDataPoint(once, 1) != 1) return std::nullopt;
    std::optional<uint32_t> value;
    tellmar::testing::WaitForPoint(once, [&](int32_t v) {
        value = uint32_t(v);
        return true;
    });
    Tellmar_ClearDataPoint(once);
    return value;
}

class WriteOrder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road_.Configure());
        road_.WaitLongerForAnswers();
        frames_ = road_.Log("frames.log");
        std::vector<std::string> args = {"--nodes", "M3,M4",     "--param",  "3:0x15:20=7",
                                         "--count", "4:0x15:20", "--frames", frames_.string()};
        if (late_) {
            args.push_back("--late");
            args.push_back("3:" + std::to_string(late_));
        }
        for (uint32_t index = 9; index < 16; ++index) {
            args.push_back("--param");
            args.push_back("3:0x15:" + std::to_string(index) + "=" + std::to_string(Initial(index)));
        }
        ASSERT_TRUE(road_.StartSimulator(args)) << road_.Simulator().Err();
        ASSERT_TRUE(road_.StartServer()) << road_.Server().Err();
        ASSERT_EQ(Tellmar_Init(), 1);
        ASSERT_EQ(Tellmar_SetDriverParameter(kDriver, kSlot, kParameters), 1);
        for (auto* c : {&a_, &b_, &c_}) {
            *c = std::make_unique<RawClient>(road_.Runtime().Socket());
            ASSERT_NE((*c)->Login(), 0u);
        }
    }
    void TearDown() override {
        Tellmar_DeInit();
        road_.Stop();
        // What a sanitizer found in the server or in devsim ends in their error logs.
        for (const char* log : {"tellmar.err", "devsim.err"}) {
            const std::string text = tellmar::testing::ReadFile(road_.Log(log));
            for (const char* report :
                 {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
                EXPECT_EQ(text.find(report), std::string::npos) << log << ":\n" << text;
        }
    }
    // Waits until the writes of these points are no longer pending.
    bool Settled(std::vector<std::pair<RawClient*, uint32_t>> writers) {
        return tellmar::testing::WaitFor([&] {
            for (auto [c, point] : writers)
                if (WriteState(*c, point) == 1) return false;
            return true;
        });
    }

    // What M3 holds at 0x15/`index` at first: bytes index, + 0x10, + 0x20, + 0x30.
    static uint32_t Initial(uint32_t index) { return 0x30201000u + 0x01010101u * index; }
    // Whether devsim's frame log has this telegram to M3 ("0D 15 40 21 31 41").
    // devsim writes a frame to the log after it has answered it: the log is
    // complete once devsim has ended.
    bool Sent(const std::string& telegram) {
        std::ifstream in(frames_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find(" " + telegram) != std::string::npos;
    }

    tellmar::testing::DeviceRoad road_{kBin};
    uint32_t late_ = 0; // ms M3 answers late
    std::filesystem::path frames_;
    std::unique_ptr<RawClient> a_, b_, c_;
};

// A writes back to back, then B once: the module ends with B's value, and
// A's last value is not sent again over it.
TEST_F(WriteOrder, AWriteAfterAnotherClientsManyWritesIsTheLast) {
    const uint32_t often = RegisterWriter(*a_, 9), once = RegisterWriter(*b_, 9);
    ASSERT_NE(often, 0u);
    ASSERT_NE(once, 0u);
    for (uint32_t n = 0; n < 200; ++n) ASSERT_EQ(Write(*a_, often, 0x5A000000u | n), 1) << a_->Block().Error();
    ASSERT_EQ(Write(*b_, once, 0x0B000001u), 1);
    ASSERT_TRUE(Settled({{a_.get(), often}, {b_.get(), once}}));
    EXPECT_EQ(WriteState(*a_, often), 2);
    EXPECT_EQ(WriteState(*b_, once), 2);
    EXPECT_EQ(ModuleValue(9), std::optional<uint32_t>(0x0B000001u));
}

// Whole-word and part writers of one word from several clients, back to
// back, with a clear and a move between: the module ends with, byte by byte,
// what the last write of each byte wrote, every other byte as it held it. A
// write cleared or moved at once may have gone out before, alone or with the
// later writes of its word laid over it in one telegram: the frame log says.
TEST_F(WriteOrder, TheModuleEndsAsTheLastWriterOfEachByteWroteIt) {
    struct Step {
        char who; // 'A': the word, 'B': byte 0, 'C': byte 1; 'x': A clears, 'm': B moves to the next index
        uint32_t value;
    };
    struct Case {
        const char* what;
        uint32_t index;
        std::vector<Step> writes;
        uint32_t at, next;              // what the module holds at the index and at the next one in the end
        std::vector<const char*> early; // telegrams of which one went out before the clear or move, if the log has it
        uint32_t atIfEarly;             // then what the module holds at the index
    };
    const Case cases[] = {
        {"a word and a byte of it, each written twice",
         10,
         {{'A', 0x11223340}, {'B', 0xB0}, {'A', 0x55667780}, {'B', 0xD0}},
         0x556677D0,
         Initial(11),
         {},
         0},
        {"two bytes of one word, each written twice",
         12,
         {{'B', 0xB1}, {'C', 0xC1}, {'B', 0xB2}, {'C', 0xC2}},
         0x3C2CC2B2,
         Initial(13),
         {},
         0},
        {"a word cleared before it went out, a byte of it written",
         13,
         {{'A', 0x41312140}, {'B', 0xB0}, {'x', 0}},
         0x3D2D1DB0,
         Initial(14),
         // The word alone, or the word with the byte over it: both writes
         // were waiting when the list was made, and its telegram went out
         // though the word's point left before the answer.
         {"0D 15 40 21 31 41", "0D 15 B0 21 31 41"},
         0x413121B0},
        {"a byte written, its point moved at once to the next word",
         14,
         {{'B', 0xB0}, {'m', 0}},
         Initial(14),
         0x3F2F1FB0,
         {"0E 15 B0 1E 2E 3E"},
         0x3E2E1EB0},
    };
    struct Held {
        const Case* c;
        std::optional<uint32_t> at, next;
    };
    std::vector<Held> held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t word = RegisterWriter(*a_, c.index), low = RegisterWriter(*b_, c.index, 1),
                 high = RegisterWriter(*c_, c.index, 2);
        ASSERT_TRUE(word && low && high);
        for (const auto& w : c.writes) {
            switch (w.who) {
            case 'A': ASSERT_EQ(Write(*a_, word, w.value), 1); break;
            case 'B': ASSERT_EQ(Write(*b_, low, w.value), 1); break;
            case 'C': ASSERT_EQ(Write(*c_, high, w.value), 1); break;
            case 'x':
                ASSERT_EQ(Op(*a_, word, tellmar::REQUEST_CLEAR_DATAPOINT), 1);
                word = 0;
                break;
            case 'm': {
                b_->Block().Put(tellmar::blk::PointAddress::AddressMode, 0);
                b_->Block().Put(tellmar::blk::PointAddress::Address, Parameter(c.index + 1));
                b_->Block().Put(tellmar::blk::PointAddress::Count, 1);
                ASSERT_EQ(Op(*b_, low, tellmar::REQUEST_SET_DATAPOINT_ADDRESS), 1);
                break;
            }
            }
        }
        std::vector<std::pair<RawClient*, uint32_t>> writers = {{b_.get(), low}, {c_.get(), high}};
        if (word) writers.push_back({a_.get(), word});
        ASSERT_TRUE(Settled(writers));
        // No write the module took is reported failed.
        for (auto [client, point] : writers) EXPECT_NE(WriteState(*client, point), 4);
        held.push_back({&c, ModuleValue(c.index), ModuleValue(c.index + 1)});
        for (auto [client, point] : writers) EXPECT_EQ(Op(*client, point, tellmar::REQUEST_CLEAR_DATAPOINT), 1);
    }
    ASSERT_EQ(road_.Simulator().Stop(), std::optional<int>(0)) << road_.Simulator().Err();
    for (const Held& h : held) {
        SCOPED_TRACE(h.c->what);
        const bool early = std::any_of(h.c->early.begin(), h.c->early.end(), [&](const char* t) { return Sent(t); });
        EXPECT_EQ(h.at, std::optional<uint32_t>(early ? h.c->atIfEarly : h.c->at)) << std::hex << h.at.value_or(0);
        EXPECT_EQ(h.next, std::optional<uint32_t>(h.c->next)) << std::hex << h.next.value_or(0);
    }
}

// A point that reads its word once: what the module held then is known.
void ReadOnce(RawClient& c, uint32_t point) {
    ASSERT_EQ(Op(c, point, tellmar::REQUEST_ACTIVATE_DATAPOINT), 1);
    ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Op(c, point, tellmar::REQUEST_READ_DATAPOINT) == 1; }));
}

// A part write whose word no point reads, a write-only byte: the module's
// other bytes stay as they are.
TEST_F(WriteOrder, AWriteOnlyByteLeavesTheOtherBytesOfItsWord) {
    using D = tellmar::blk::RegisterDirect;
    tellmar::testing::PutRegister(b_->Block(), {kDriver, kSlot, "wrex_QZ1", "M3", "", ""});
    b_->Block().Put(D::AddressMode, 0);
    b_->Block().Put(D::Address, Parameter(15));
    b_->Block().Put(D::Access, 2);
    b_->Block().Put(D::ReadConverter, 4);
    b_->Block().Put(D::WriteConverter, 4);
    b_->Block().Put(D::TargetDataType, kLong);
    b_->Block().Put(D::DataType, kChar);
    b_->Block().Put(D::Count, 1);
    const uint32_t low = uint32_t(b_->Op(tellmar::REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
    ASSERT_NE(low, 0u);
    ASSERT_EQ(Write(*b_, low, 0xB0), 1);
    ASSERT_TRUE(Settled({{b_.get(), low}}));
    EXPECT_EQ(WriteState(*b_, low), 2);
    EXPECT_EQ(ModuleValue(15), std::optional<uint32_t>((Initial(15) & 0xFFFFFF00u) | 0xB0));
}

// A block of two units written whole, then a byte of its second unit: the
// byte goes over what the block wrote, though the byte's word was read
// before the block's write and not since.
TEST_F(WriteOrder, AByteWrittenAfterABlockOverItsWordKeepsTheBlocksBytes) {
    using D = tellmar::blk::RegisterDirect;
    const uint32_t low = RegisterWriter(*b_, 12, 1);
    ASSERT_NE(low, 0u);
    ReadOnce(*b_, low);
    tellmar::testing::PutRegister(a_->Block(), {kDriver, kSlot, "wrex_QZ1", "M3", "", ""});
    a_->Block().Put(D::AddressMode, 0);
    a_->Block().Put(D::Address, Parameter(11));
    a_->Block().Put(D::Access, kReadWrite);
    a_->Block().Put(D::ReadConverter, kNone);
    a_->Block().Put(D::WriteConverter, kNone);
    a_->Block().Put(D::TargetDataType, kLong);
    a_->Block().Put(D::DataType, kLong);
    a_->Block().Put(D::Count, 2);
    const uint32_t block = uint32_t(a_->Op(tellmar::REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0));
    ASSERT_NE(block, 0u);
    a_->Block().WriteU32(tellmar::blk::PointValue::Value.off, 0x08888888u);
    a_->Block().WriteU32(tellmar::blk::PointValue::Value.off + 4, 0x09999999u);
    ASSERT_EQ(Op(*a_, block, tellmar::REQUEST_WRITE_DATAPOINT), 1);
    ASSERT_TRUE(Settled({{a_.get(), block}}));
    ASSERT_EQ(WriteState(*a_, block), 2);
    ASSERT_EQ(Write(*b_, low, 0xB0), 1);
    ASSERT_TRUE(Settled({{b_.get(), low}}));
    EXPECT_EQ(WriteState(*b_, low), 2);
    EXPECT_EQ(ModuleValue(12), std::optional<uint32_t>(0x099999B0u));
}

// A byte writer beside another client's word point on the same address,
// whose process is killed just after the byte's write: the byte the module
// took is reported written, and the module's other bytes stay as they were.
TEST_F(WriteOrder, AByteWriteBesideAKilledClientsWordPointSaysWhatTheModuleTook) {
    const DATABUFFER4 zero{};
    const uint32_t keeper =
        Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", 0, Parameter(20), kRead, 255, 255, zero,
                                        zero, zero, zero, kLong, kLong, 1, zero);
    ASSERT_NE(keeper, 0u);
    ASSERT_EQ(Tellmar_SetPollTime(keeper, 100), 1);
    ASSERT_EQ(Tellmar_ActivateDataPoint(keeper, 1), 1);
    const uint32_t low = RegisterWriter(*b_, 9, 1);
    ASSERT_NE(low, 0u);
    b_->Block().Put(tellmar::blk::SetPollTime::Handle, low);
    b_->Block().Put(tellmar::blk::SetPollTime::PollTime, -1000);
    ASSERT_EQ(b_->Op(tellmar::REQUEST_SET_POLLTIME).value_or(0), 1);
    b_->Block().Put(tellmar::blk::Activate::Handle, low);
    b_->Block().Put(tellmar::blk::Activate::On, 1);
    ASSERT_EQ(b_->Op(tellmar::REQUEST_ACTIVATE_DATAPOINT).value_or(0), 1);
    uint32_t byte = 0xB0;
    for (int delayMs : {0, 1, 2, 4, 7, 10}) {
        for (int trial = 0; trial < 5; ++trial, ++byte) {
            SCOPED_TRACE(::testing::Message() << "kill " << delayMs << " ms after the write, trial " << trial);
            // The other client's connection lives on only in a child process
            // that does nothing but wait for its SIGKILL.
            auto other = std::make_unique<RawClient>(road_.Runtime().Socket());
            ASSERT_NE(other->Login(), 0u);
            const uint32_t word = RegisterWriter(*other, 9);
            ASSERT_NE(word, 0u);
            // It reads its word, so the word's telegrams are its too.
            other->Block().Put(tellmar::blk::SetPollTime::Handle, word);
            other->Block().Put(tellmar::blk::SetPollTime::PollTime, 100);
            ASSERT_EQ(other->Op(tellmar::REQUEST_SET_POLLTIME).value_or(0), 1);
            other->Block().Put(tellmar::blk::Activate::Handle, word);
            other->Block().Put(tellmar::blk::Activate::On, 1);
            ASSERT_EQ(other->Op(tellmar::REQUEST_ACTIVATE_DATAPOINT).value_or(0), 1);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                for (;;) pause();
            auto reap = [](const pid_t* pid) {
                kill(*pid, SIGKILL);
                waitpid(*pid, nullptr, 0);
            };
            std::unique_ptr<const pid_t, decltype(reap)> reaper(&child, reap);
            other.reset();
            ASSERT_EQ(Write(*b_, low, byte), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            reaper.reset();
            ASSERT_TRUE(Settled({{b_.get(), low}}));
            const int32_t state = WriteState(*b_, low);
            const std::optional<uint32_t> held = ModuleValue(9);
            ASSERT_TRUE(held.has_value());
            EXPECT_EQ(state, (*held & 0xFFu) == byte ? 2 : 4) << std::hex << "module holds " << *held;
            EXPECT_EQ(*held, (Initial(9) & 0xFFFFFF00u) | byte) << std::hex;
        }
    }
    Tellmar_ClearDataPoint(keeper);
}

class LateWriteOrder : public WriteOrder {
protected:
    void SetUp() override {
        late_ = 60;
        WriteOrder::SetUp();
    }
};

// A whole write that went out, its point cleared, moved or its client gone
// before the answer: a byte written after it goes over it.
TEST_F(LateWriteOrder, AWholeWriteOutWhenItsPointLeavesIsWhatAByteGoesOver) {
    enum Leave { kClear, kMove, kLogout };
    uint32_t index = 9;
    for (Leave leave : {kClear, kMove, kLogout}) {
        SCOPED_TRACE(int(leave));
        const uint32_t low = RegisterWriter(*b_, index, 1);
        ASSERT_NE(low, 0u);
        ReadOnce(*b_, low);
        const uint32_t word = RegisterWriter(*a_, index);
        ASSERT_NE(word, 0u);
        const uint32_t value = 0x51424300u | index;
        char telegram[32];
        std::snprintf(telegram, sizeof telegram, "%02X 15 %02X 43 42 51", index, index);
        ASSERT_EQ(Write(*a_, word, value), 1);
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Sent(telegram); }));
        switch (leave) {
        case kClear: ASSERT_EQ(Op(*a_, word, tellmar::REQUEST_CLEAR_DATAPOINT), 1); break;
        case kMove:
            a_->Block().Put(tellmar::blk::PointAddress::AddressMode, 0);
            a_->Block().Put(tellmar::blk::PointAddress::Address, Parameter(20));
            a_->Block().Put(tellmar::blk::PointAddress::Count, 1);
            ASSERT_EQ(Op(*a_, word, tellmar::REQUEST_SET_DATAPOINT_ADDRESS), 1);
            break;
        case kLogout:
            ASSERT_TRUE(a_->Request(tellmar::REQUEST_LOGOUT, 0, a_->Index()).has_value());
            a_ = std::make_unique<RawClient>(road_.Runtime().Socket());
            ASSERT_NE(a_->Login(), 0u);
            break;
        }
        ASSERT_EQ(Write(*b_, low, 0xB0), 1);
        ASSERT_TRUE(Settled({{b_.get(), low}}));
        EXPECT_EQ(WriteState(*b_, low), 2);
        EXPECT_EQ(ModuleValue(index), std::optional<uint32_t>((value & 0xFFFFFF00u) | 0xB0));
        if (leave == kMove) Op(*a_, word, tellmar::REQUEST_CLEAR_DATAPOINT);
        Op(*b_, low, tellmar::REQUEST_CLEAR_DATAPOINT);
        ++index;
    }
}

// A byte write beside another client that starts, as every client program
// does: it sets the slot up and registers a point on the address. The set-up
// comes just before the write or while its telegram is out (M3 answers 60 ms
// late); the module takes every write, so each write's state is 2.
TEST_F(WriteOrder, AWriteBesideAnotherClientsSetUpOfTheSlotSaysWhatTheModuleTook) {
    const uint32_t low = RegisterWriter(*b_, 9, 1);
    ASSERT_NE(low, 0u);
    ReadOnce(*b_, low);
    uint32_t byte = 0xB0;
    for (int delayMs : {-1, 0, 1, 2, 4, 7, 10}) {
        for (int trial = 0; trial < 5; ++trial, ++byte) {
            SCOPED_TRACE(::testing::Message() << "set-up " << delayMs << " ms after the write, trial " << trial);
            auto other = std::make_unique<RawClient>(road_.Runtime().Socket());
            ASSERT_NE(other->Login(), 0u);
            auto setUp = [&] {
                tellmar::testing::PutSlot(other->Block(), kDriver, kSlot);
                other->Block().Put(tellmar::blk::SetDriverParameter::Parameter, kParameters);
                ASSERT_EQ(other->Op(tellmar::REQUEST_SET_DRIVER_PARAMETER).value_or(0), 1);
                const uint32_t word = RegisterWriter(*other, 9);
                ASSERT_NE(word, 0u);
                ASSERT_EQ(Op(*other, word, tellmar::REQUEST_ACTIVATE_DATAPOINT), 1);
            };
            if (delayMs < 0) setUp();
            ASSERT_EQ(Write(*b_, low, byte), 1);
            if (delayMs >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                setUp();
            }
            ASSERT_TRUE(Settled({{b_.get(), low}}));
            const int32_t state = WriteState(*b_, low);
            const std::optional<uint32_t> held = ModuleValue(9);
            ASSERT_TRUE(held.has_value());
            EXPECT_EQ(state, 2) << std::hex << "module holds " << *held;
            EXPECT_EQ(*held, (Initial(9) & 0xFFFFFF00u) | byte) << std::hex;
        }
    }
}

// A read/write parameter point with a CHAR target whose converter sets byte
// 1, the high half or bit 31 of the word: the driver sends the whole unit, so
// its bits reach the module; the unit's other bytes go as the module holds them.
TEST_F(WriteOrder, APartOfAUnitOverANarrowTargetReachesTheModuleAndKeepsTheRest) {
    const DATABUFFER4 zero{};
    struct Case {
        uint32_t converter, after;
    };
    // Initial(12) is 3c2c1c0c; each write sets the converter's bits of the word as it stands.
    for (const Case& c : {Case{5u, 0x3C2CFF0Cu}, Case{3u, 0x3CFFFF0Cu}, Case{42u, 0xBCFFFF0Cu}}) {
        SCOPED_TRACE(c.converter);
        const uint32_t h =
            Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", "M3", "", 0, Parameter(12), kReadWrite,
                                            c.converter, c.converter, zero, zero, zero, zero, kChar, kLong, 1, zero);
        ASSERT_NE(h, 0u) << Tellmar_GetLastError();
        const uint32_t value = 0xFFFFFFFFu;
        ASSERT_EQ(Tellmar_WriteDataPoint(h, &value), 1);
        ASSERT_TRUE(tellmar::testing::WaitFor([&] { return Tellmar_ModeWriteDataPoint(h) != 1; }));
        EXPECT_EQ(Tellmar_ModeWriteDataPoint(h), 2);
        EXPECT_EQ(ModuleValue(12), std::optional<uint32_t>(c.after));
        Tellmar_ClearDataPoint(h);
    }
}

// One client writes 240 points in turn, again and again: the keepers' reads
// (on the flooded address, another address and another module) go on
// meanwhile, and go on once the flood has ended.
TEST_F(WriteOrder, AFloodOfWritesOnManyPointsLocksNoReaderOut) {
    std::vector<uint32_t> flooded;
    for (uint32_t index = 0; index < 240; ++index) {
        using D = tellmar::blk::RegisterDirect;
        tellmar::testing::PutRegister(a_->Block(), {kDriver, kSlot, "wrex_QZ1", "M3", "", ""});
        a_->Block().Put(D::AddressMode, 0);
        a_->Block().Put(D::Address, 0x160000u | index);
        a_->Block().Put(D::Access, kReadWrite);
        a_->Block().Put(D::ReadConverter, kNone);
        a_->Block().Put(D::WriteConverter, kNone);
        a_->Block().Put(D::TargetDataType, kLong);
        a_->Block().Put(D::DataType, kLong);
        a_->Block().Put(D::Count, 1);
        flooded.push_back(uint32_t(a_->Op(tellmar::REQUEST_REGISTER_DATAPOINT_DIRECT).value_or(0)));
        ASSERT_NE(flooded.back(), 0u);
    }
    const DATABUFFER4 zero{};
    std::vector<uint32_t> keepers;
    for (auto [node, address] : {std::pair{"M3", 0x160000u}, {"M3", Parameter(20)}, {"M4", Parameter(20)}}) {
        keepers.push_back(Tellmar_RegisterDataPointDirect(kDriver, kSlot, "wrex_QZ1", node, "", 0, address, kRead, 255,
                                                          255, zero, zero, zero, zero, kLong, kLong, 1, zero));
        ASSERT_NE(keepers.back(), 0u);
        ASSERT_EQ(Tellmar_SetPollTime(keepers.back(), 200), 1);
        ASSERT_EQ(Tellmar_ActivateDataPoint(keepers.back(), 1), 1);
        ASSERT_TRUE(tellmar::testing::WaitForPoint(keepers.back(), [](int32_t) { return true; }));
    }
    auto counts = [&] {
        std::vector<int32_t> out;
        for (uint32_t k : keepers) out.push_back(tellmar::testing::PointCount(k));
        return out;
    };
    const auto before = counts();
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t round = 1; round <= 20; ++round)
        for (uint32_t point : flooded) ASSERT_EQ(Write(*a_, point, round), 1);
    const auto end = std::chrono::steady_clock::now();
    const auto during = counts();
    // The reads went on while the writes waited, and go on after them.
    std::vector<double> next(keepers.size(), -1);
    EXPECT_TRUE(tellmar::testing::WaitFor([&] {
        const auto now = counts();
        for (size_t k = 0; k < keepers.size(); ++k)
            if (next[k] < 0 && now[k] > during[k])
                next[k] = std::chrono::duration<double>(std::chrono::steady_clock::now() - end).count();
        return std::find(next.begin(), next.end(), -1.0) == next.end();
    })) << "a keeper is not read after the flood";
    const double flood = std::chrono::duration<double>(end - start).count();
    for (size_t k = 0; k < keepers.size(); ++k) {
        EXPECT_GT(during[k], before[k]) << "keeper " << k << " was not read during the flood";
        // For the record, nothing depends on it: reads per second meanwhile, the next read after.
        std::printf("keeper %zu: %d reads in the flood's %.2f s (%.1f/s), the next %.2f s after its end\n", k,
                    during[k] - before[k], flood, (during[k] - before[k]) / flood, next[k]);
    }
    ASSERT_TRUE(Settled({{a_.get(), flooded.back()}}));
    for (uint32_t k : keepers) Tellmar_ClearDataPoint(k);
}

} // namespace write_order
