// The offline recorder's read-outs against devsim's device memory, in process,
// on the manual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <platform/byteorder.h>
#include <platform/clock.h>

#include "devsim/archive.h"
#include "devsim/simulator.h"
#include "driverx/offline.h"
#include "driverx/progress.h"
#include "harness.h"
#include "tellmar/device_api.h"

namespace {

namespace fs = std::filesystem;
using namespace drvx::offline;
using devsim::Target;
using Bytes = std::vector<uint8_t>;

using drvx_test::FileBytes;

// Binary mode keeps the line ends as they were written, so a comparison sees the exact bytes. A
// file that cannot be opened gives an empty string rather than an error.
std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The size check does not stop the test, so the copy is bounded by the shorter of file and header.
// A truncated file then decodes with zeros in the missing bytes instead of reading past the end.
Header HeaderOf(const Bytes& b) {
    EXPECT_GE(b.size(), kHeaderSize);
    std::array<uint8_t, kHeaderSize> h{};
    std::copy_n(b.begin(), std::min(b.size(), kHeaderSize), h.begin());
    return DecodeHeader(h);
}

// Value files hold little-endian values behind the header, whatever order the device used. The
// bound `i + 1` drops an odd last byte, and a file of header size gives an empty vector.
std::vector<int16_t> Shorts(const Bytes& b) {
    std::vector<int16_t> out;
    for (size_t i = kHeaderSize; i + 1 < b.size(); i += 2) out.push_back(int16_t(tdx::GetLe16(&b[i])));
    return out;
}

// Like Shorts, but with four bytes per value. The bits are assembled as a little-endian integer
// first and then copied into the float, which keeps the result independent of the host's byte
// order and avoids an aliasing cast.
std::vector<float> Floats(const Bytes& b) {
    std::vector<float> out;
    for (size_t i = kHeaderSize; i + 3 < b.size(); i += 4) {
        uint32_t x = tdx::GetLe32(&b[i]);
        float f;
        memcpy(&f, &x, 4);
        out.push_back(f);
    }
    return out;
}

// Common ground for the read-out tests: a temporary install root, a simulator in place of the bus,
// and Services callbacks that a test can make fail. Derived fixtures must call this SetUp first,
// since they use the simulator, the root path and the callbacks prepared here.
class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.SetAutoAdvance(true);
        tdx::SetClock(&clock_);
        drvx::progress::Reset();
        root_ = settings_.Dir();
        // The value files are expected in this folder, so it has to exist before a read-out runs.
        fs::create_directories(root_ / "OFFLINE");
        // Just the message number is kept. Tests compare numbers and their order, not the text
        // that comes with them.
        s_.message = [this](int id, const char*) { messages_.push_back(id); };
    }
    // The clock is installed as a global pointer to a member of this fixture. It must be taken out
    // before the fixture is destroyed, or the next user of the clock would follow a dangling
    // pointer.
    void TearDown() override { tdx::SetClock(nullptr); }

    // Reads of a radio device's memory image; `failures` reads fail first.
    void ReadRadio(Target kind, uint16_t device) {
        // Failing reads are counted and logged too, so reads_ gives the number of tries, not of
        // successes. The lasting failure of failAt_ is tested before the countdown in failures_,
        // and neither kind touches the output buffer.
        s_.read = [this, kind, device](uint32_t address, std::span<uint8_t> out) {
            ++reads_;
            readAddresses_.push_back(address);
            if (failAt_ && reads_ >= *failAt_) return false;
            if (failures_ > 0) {
                --failures_;
                return false;
            }
            // The simulator is looked up through `this` at each call, so a test may assign a new
            // Simulator to sim_ and keep this callback. The device must then be added again.
            auto bytes = sim_.ReadRadioMemory(kind, device, address, out.size());
            std::copy(bytes.begin(), bytes.end(), out.begin());
            return true;
        };
    }
    Request Rq(const char* node, uint32_t address) {
        Request rq;
        rq.installRoot = root_;
        rq.slot = 0;
        rq.node = node;
        rq.address = address;
        return rq;
    }

    drvx_test::TempSettings settings_;
    tdx::ManualClock clock_;
    devsim::Simulator sim_;
    fs::path root_;
    Services s_;
    std::vector<int> messages_;
    // Number of reads still to fail. It counts down to zero, after which reads succeed again.
    int failures_ = 0;
    // Number of the first read that fails for good, counted from 1 because reads_ is raised before
    // the comparison. Unset means that no lasting failure is simulated.
    std::optional<int> failAt_;
    // Runs on through all read-outs of one test. A test that wants the tries of a single read-out
    // sets it back to 0 first.
    int reads_ = 0;
    std::vector<uint32_t> readAddresses_;
};

// Day numbers start at 1 for January 1 of year 0, which has 366 days here: day 60 is February 29
// and day 366 is December 31. Years 1 to 3 add 3 * 365 = 1095 days, so year 4 begins on day 366 +
// 1095 + 1 = 1462.
TEST(OfflineFormat, DayNumbersAndTheHeaderLayout) {
    struct {
        uint32_t day;
        Date date;
    } days[] = {
        {1, {0, 1, 1}},     {2, {0, 1, 2}},     {60, {0, 2, 29}},     {61, {0, 3, 1}},
        {366, {0, 12, 31}}, {367, {1, 1, 1}},   {425, {1, 2, 28}},    {426, {1, 3, 1}},
        {1462, {4, 1, 1}},  {1521, {4, 2, 29}}, {36526, {100, 1, 1}}, {36585, {100, 3, 1}}, // year 100 is no leap year
    };
    for (const auto& d : days) {
        Date got = DayToDate(d.day);
        EXPECT_EQ(got.year, d.date.year) << d.day;
        EXPECT_EQ(got.month, d.date.month) << d.day;
        EXPECT_EQ(got.day, d.date.day) << d.day;
    }
    // timeBase and timeFactor are left alone on purpose of the check below: the 3 and the 10 in
    // the expected bytes are the defaults of Header.
    Header h;
    h.type = DATATYPE_SHORT;
    h.count = 400;
    h.year = 2005;
    h.month = 3;
    h.day = 4;
    h.hour = 5;
    h.minute = 6;
    h.second = 7;
    h.msLow = 8;
    h.name = "a logger name longer than 17";
    auto b = EncodeHeader(h);
    // Numbers are stored low byte first: 400 is 0x190 and appears as 0x90, 1, while 2005 is 0x7D5
    // and appears as 0xD5, 7 at offset 14. Value files on disk depend on this layout, so a
    // reordered field shows up here.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 22),
              (Bytes{8, 0, 0, 0, 0x90, 1, 0, 0, 3, 0, 10, 0, 0, 0, 0xD5, 7, 3, 4, 5, 6, 7, 8}));
    // The name field starts at byte 22 and has room for 17 characters. Byte 39 is the terminator,
    // so a longer name is cut and the header ends after 40 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[22])), "a logger name lon"); // terminated
    EXPECT_EQ(b[39], 0);
}

// --- NYSK500 ---------------------------------------------------------------

class Nysk500 : public Recorder {
protected:
    void SetUp() override {
        Recorder::SetUp();
        sim_.AddRadioController(1005);
        // The clock counts minutes and is stored big-endian: 0x1D38 is 7480. The slot and date
        // expected in the tests below follow from this value, so changing it means working them
        // out again.
        sim_.WriteRadioMemory(Target::Radio1, 1005, 0x1014, Bytes{0, 0, 0x1D, 0x38}); // clock 7480
        ReadRadio(Target::Radio1, 1005);
    }
};

// One slot covers 10 minutes and the ring has 400. Minute 7480 lies in interval 748, and 748 % 400
// = 348 is the newest slot, so the oldest is 349. The header goes back the whole ring: 7480 - 4000
// = 3480 minutes, which is two days and 600 minutes, hence day 2 at 10:00.
TEST_F(Nysk500, ClockGivesTheFirstSlotAndTheHeadersDate) {
    Bytes ring(400);
    // Multiplying by 7 gives neighbouring slots different bytes, and the pattern repeats only
    // after 256 slots, so a ring written from a wrong start is noticed.
    for (size_t i = 0; i < 400; ++i) ring[i] = uint8_t(i * 7);
    sim_.WriteRadioMemory(Target::Radio1, 1005, 0x1250, ring); // archive 1
    Outcome o = ReadNysk500(Rq("R5", 0x1250), s_);
    EXPECT_EQ(o.served, 1);
    EXPECT_EQ(o.file, (root_ / "OFFLINE" / "0R5001.OFF").string());
    Bytes f = FileBytes(o.file);
    ASSERT_EQ(f.size(), 440u);
    Header h = HeaderOf(f);
    EXPECT_EQ(h.type, uint32_t(DATATYPE_CHAR));
    EXPECT_EQ(h.count, 400u);
    EXPECT_EQ(h.timeBase, 3);
    EXPECT_EQ(h.timeFactor, 10);
    EXPECT_EQ(h.year, 0);
    EXPECT_EQ(h.month, 1);
    EXPECT_EQ(h.day, 2);
    EXPECT_EQ(h.hour, 10);
    EXPECT_EQ(h.minute, 0);
    EXPECT_EQ(h.name, "NYSK500");
    // Oldest first: slot 349, ..., 399, 0, ..., 348.
    EXPECT_EQ(f[40], ring[349]);
    // The 51 slots from 349 to 399 fill positions 0 to 50. Position 51 is where the ring wraps to
    // slot 0.
    EXPECT_EQ(f[40 + 50], ring[399]);
    EXPECT_EQ(f[40 + 51], ring[0]);
    EXPECT_EQ(f[439], ring[348]);
    EXPECT_TRUE(messages_.empty());
}

// The device holds these archives as big-endian hundredths, the file as little-endian whole units.
// The division truncates toward zero: 99 becomes 0, 250 becomes 2, and -1299 becomes -12 rather
// than -13, which also requires the value to be taken as signed before dividing.
TEST_F(Nysk500, ShortArchivesAreSwappedAndTheHundredthsArchivesDivided) {
    struct {
        uint32_t address;
        long index;
        int16_t device, written;
    } cases[] = {
        {0x2380, 11, 0x04D2, 12}, // 1234 / 100
        {0x2380, 11, -1299, -12}, // signed division
        {0x2060, 10, 99, 0},
        {0x29C0, 13, 250, 2},
    };
    for (const auto& c : cases) {
        Bytes ring(800, 0);
        // Slots 349 and 350 are the two oldest at clock 7480, so they come out as the first two
        // values of the file. The rest of the ring stays zero.
        tdx::PutBe16(&ring[2 * 349], uint16_t(c.device));
        tdx::PutBe16(&ring[2 * 350], uint16_t(c.device));
        sim_.WriteRadioMemory(Target::Radio1, 1005, c.address, ring);
        Outcome o = ReadNysk500(Rq("R5", c.address), s_);
        ASSERT_EQ(o.served, 1);
        Bytes f = FileBytes(o.file);
        ASSERT_EQ(f.size(), 840u);
        EXPECT_EQ(HeaderOf(f).type, uint32_t(DATATYPE_SHORT));
        auto v = Shorts(f);
        EXPECT_EQ(v[0], c.written) << c.index;
        EXPECT_EQ(v[1], c.written) << c.index;
    }
    // Archives 12 and 13 outside 10..13 are not divided: archive 14 is CHAR.
    Outcome plain = ReadNysk500(Rq("R5", 0x2CE0), s_);
    // Archive 14 follows archive 13 directly, 0x29C0 + 800 = 0x2CE0, but has one byte per slot.
    // This pins the upper edge of the two-byte range.
    EXPECT_EQ(HeaderOf(FileBytes(plain.file)).type, uint32_t(DATATYPE_CHAR));
}

TEST_F(Nysk500, RefusalsAndTries) {
    // Wrong kind, a node that is not the letter and digits, an address not in the table, no install path.
    EXPECT_EQ(ReadNysk500(Rq("E5", 0x10C0), s_).served, 0);
    EXPECT_EQ(ReadNysk500(Rq("R5/../x", 0x10C0), s_).served, 0);
    EXPECT_EQ(ReadNysk500(Rq("R5", 0x10C1), s_).served, 0);
    Request none = Rq("R5", 0x10C0);
    none.installRoot.clear();
    EXPECT_EQ(ReadNysk500(none, s_).served, 0);
    // All four refusals are decided from the request alone, before anything is asked of the
    // device.
    EXPECT_EQ(reads_, 0);
    // Eight failures and the ninth try succeeds; nine failures give up.
    failures_ = 8;
    EXPECT_EQ(ReadNysk500(Rq("R5", 0x10C0), s_).served, 1);
    failures_ = 9;
    // The successful run above has already raised the counter, so it must be cleared for the count
    // of nine tries to mean this run alone.
    reads_ = 0;
    EXPECT_EQ(ReadNysk500(Rq("R5", 0x10C0), s_).served, 0);
    EXPECT_EQ(reads_, 9);
    // A data point being cleared stops before the next try.
    bool clearing = true;
    // The countdown in failures_ has reached zero by now, so a read would succeed. The result 0
    // below can therefore only come from this callback, and reads_ staying 0 shows that it is
    // asked before the first try as well.
    s_.cleared = [&] { return clearing; };
    reads_ = 0;
    EXPECT_EQ(ReadNysk500(Rq("R5", 0x10C0), s_).served, 0);
    EXPECT_EQ(reads_, 0);
    // The progress window of the slot ended.
    EXPECT_EQ(drvx::ProgressOf(0).position, 100);
}

// --- NYSK530 ---------------------------------------------------------------

constexpr uint32_t kBankA = 0x10000, kBankB = 0x1010000;

// Device with two banks of 512 slots, both empty at the start of a test. A bank begins with a
// 64-byte map of used slots and its start stamp, and its slots of 128 bytes each begin at offset
// 128.
class Nysk530 : public Recorder {
protected:
    void SetUp() override {
        Recorder::SetUp();
        sim_.AddRadioDevice(1007);
        ReadRadio(Target::Radio2, 1007);
        Used(kBankA, 0);
        Used(kBankB, 0);
    }
    // Marks the first `used` slots of a bank as holding data.
    void Used(uint32_t bank, uint32_t used) {
        // The map is 16 big-endian words, and a cleared bit means that the slot holds data. Bits
        // count from the low end of a word: with `used` = 4 the first word becomes 0xFFFFFFF0, so
        // it is byte 3 that changes, not byte 0. More than 512 slots would run past the map.
        Bytes map(64, 0xFF);
        for (uint32_t s = 0; s < used; ++s) {
            uint32_t word = s / 32, bit = s % 32;
            uint32_t w = tdx::GetBe32(&map[4 * word]) & ~(1u << bit);
            tdx::PutBe32(&map[4 * word], w);
        }
        // The whole map is replaced, so a second call also takes back marks set earlier. Slot
        // contents stay as they were.
        sim_.WriteRadioMemory(Target::Radio2, 1007, bank, map);
    }
    // The start stamp lies directly behind the map. BankSelection uses it to decide between two
    // full banks.
    void StartStamp(uint32_t bank, uint32_t t) {
        Bytes b(4);
        tdx::PutBe32(b.data(), t);
        sim_.WriteRadioMemory(Target::Radio2, 1007, bank + 64, b);
    }
    // Slot j: its time stamp and the value of sensor row 0x200, channel 0 (byte 73).
    void Slot(uint32_t bank, uint32_t j, uint32_t stamp, int16_t value) {
        Bytes b(4);
        tdx::PutBe32(b.data(), stamp);
        // Slot 2 of bank A, for example, has its stamp at 0x10000 + 128 + 256 = 0x10180. The stamp
        // and the value are the only bytes written, so other sensors of the slot keep their
        // contents.
        sim_.WriteRadioMemory(Target::Radio2, 1007, bank + 128 + 128 * j, b);
        Bytes v(2);
        tdx::PutBe16(v.data(), uint16_t(value));
        sim_.WriteRadioMemory(Target::Radio2, 1007, bank + 128 + 128 * j + 73, v);
    }
    // The values of a SHORT read-out of sensor 0x200 (channel 0).
    std::vector<int16_t> Run(Outcome* out = nullptr) {
        Outcome o = ReadNysk530(Rq("E7", 0x200), s_);
        if (out) *out = o;
        EXPECT_EQ(o.served, 1);
        // The file name carries the sensor address in decimal, 0x200 = 512. The file is opened by
        // this fixed name and not by the reported one, so the caller can judge both separately.
        return Shorts(FileBytes(root_ / "OFFLINE" / "0E7512.OFF"));
    }
};

// Values are expected every 10 minutes from the first stamp on. After 1000 the next is due at
// 1010, so 1005 comes too early and is left out without moving the due time. At 1030 the places
// for 1010 and 1020 are filled with zeros, which makes five values out of four slots and keeps
// position and time in step.
TEST_F(Nysk530, GapsAreFilledAndRepeatsSkipped) {
    Used(kBankA, 4);
    Slot(kBankA, 0, 1000, 11);
    Slot(kBankA, 1, 1005, 22); // 5 minutes after: skipped
    Slot(kBankA, 2, 1030, 33); // 1010 and 1020 missing: two zeros
    Slot(kBankA, 3, 1040, 44);
    Outcome o;
    EXPECT_EQ(Run(&o), (std::vector<int16_t>{11, 0, 0, 33, 44}));
    EXPECT_EQ(o.file, (root_ / "OFFLINE" / "0E7512.OFF").string());
    Header h = HeaderOf(FileBytes(o.file));
    EXPECT_EQ(h.type, uint32_t(DATATYPE_SHORT));
    EXPECT_EQ(h.count, 5u);
    EXPECT_EQ(h.name, "NYSK530");
    EXPECT_EQ(h.day, 1); // minute 1000 of day 0: 16:40
    EXPECT_EQ(h.hour, 16);
    EXPECT_EQ(h.minute, 40);
}

// An address selects a row of the slot and a channel in it. 0x101 is channel 1 of the row at byte
// 4, so byte 6; 0x205 is channel 5 of the row at byte 73, so byte 83. Address 9 is a sensor code
// whose channel must first be found in the plant scheme. These rows give FLOAT files, unlike
// address 0x200, which gives SHORT.
TEST_F(Nysk530, SensorRowsConvertTheirValues) {
    Used(kBankA, 1);
    Bytes slot(128, 0);
    tdx::PutBe32(&slot[0], 5000);
    tdx::PutBe16(&slot[36 + 2 * 2], uint16_t(-215)); // row 1..0x100, channel 2: /10
    tdx::PutBe16(&slot[4 + 2 * 1], 1234);            // row 0x101, channel 1: /10
    tdx::PutBe16(&slot[73 + 2 * 5], 12345);          // row 0x205, channel 5: /100
    sim_.WriteRadioMemory(Target::Radio2, 1007, kBankA + 128, slot);
    // The plant scheme puts sensor code 9 at position 2.
    Bytes scheme(16, 0xEE);
    // The position of the code is the channel: code 9 at position 2 leads to byte 36 + 2 * 2 = 40,
    // where -215 stands for -21.5. The filler 0xEE keeps the other positions from matching.
    scheme[2] = 9;
    sim_.WriteRadioMemory(Target::Radio2, 1007, 0xA127, scheme);
    struct {
        uint32_t address;
        float value;
    } cases[] = {{9, -21.5f}, {0x101, 123.4f}, {0x205, 123.45f}};
    for (const auto& c : cases) {
        Outcome o = ReadNysk530(Rq("E7", c.address), s_);
        ASSERT_EQ(o.served, 1);
        Bytes f = FileBytes(o.file);
        EXPECT_EQ(HeaderOf(f).type, uint32_t(DATATYPE_FLOAT)) << c.address;
        auto v = Floats(f);
        ASSERT_EQ(v.size(), 1u) << c.address;
        EXPECT_NEAR(v[0], c.value, 1e-3) << c.address;
    }
}

// The bank has three used slots, yet no value is written because code 4 has no position in the
// scheme. The entry still counts as served, so the request is finished, with a message and a file
// that consists of the header alone.
TEST_F(Nysk530, ASensorOutsideThePlantSchemeGivesAnEmptyFile) {
    Used(kBankA, 3);
    sim_.WriteRadioMemory(Target::Radio2, 1007, 0xA127, Bytes(16, 1));
    Outcome o = ReadNysk530(Rq("E7", 4), s_);
    EXPECT_EQ(o.served, 1);
    EXPECT_EQ(messages_, std::vector<int>{10092});
    Bytes f = FileBytes(o.file);
    ASSERT_EQ(f.size(), 40u);
    Header h = HeaderOf(f);
    EXPECT_EQ(h.type, 0u);
    EXPECT_EQ(h.count, 0u);
    EXPECT_EQ(h.timeBase, 3);
    EXPECT_EQ(h.timeFactor, 10);
    EXPECT_EQ(h.name, "NYSK530");
}

// A read-out takes at most the newest 432 slots. With A full and 100 slots in B, B gives its 100
// and A the last 332, from 512 - 332 = 180 on. A newer bank with 450 used slots needs no help from
// the other and starts at 450 - 432 = 18. If both are full, the one with the later start stamp is
// read alone, and B wins a tie.
TEST_F(Nysk530, BankSelection) {
    struct Case {
        const char* name;
        uint32_t usedA, usedB, startA, startB;
        // Expected runs in reading order: bank, from, to.
        std::vector<std::array<uint32_t, 3>> runs;
    } cases[] = {
        {"both full, A later", 512, 512, 9, 8, {{kBankA, 80, 512}}},
        {"both full, equal: B", 512, 512, 8, 8, {{kBankB, 80, 512}}},
        {"A full, B partly", 512, 100, 0, 0, {{kBankA, 180, 512}, {kBankB, 0, 100}}},
        {"B full, A partly", 40, 512, 0, 0, {{kBankB, 120, 512}, {kBankA, 0, 40}}},
        {"A full, B beyond 432", 512, 450, 0, 0, {{kBankB, 18, 450}}},
        {"A empty", 0, 50, 0, 0, {{kBankB, 0, 50}}},
        {"B empty, A long", 500, 0, 0, 0, {{kBankA, 68, 500}}},
    };
    for (const auto& c : cases) {
        // A fresh simulator removes the slots of the case before. Old stamps left in a bank could
        // otherwise hide a read of the wrong range.
        sim_ = devsim::Simulator();
        sim_.AddRadioDevice(1007);
        Used(kBankA, c.usedA);
        Used(kBankB, c.usedB);
        StartStamp(kBankA, c.startA);
        StartStamp(kBankB, c.startB);
        // Every slot of both banks: a stamp 10 minutes after the one before
        // in the expected order, and a value naming bank and slot.
        std::vector<int16_t> expected;
        // The time runs on from one bank to the next. A jump at the change of banks would be
        // filled with zeros and spoil the comparison.
        uint32_t t = 100000;
        for (const auto& r : c.runs)
            for (uint32_t j = r[1]; j < r[2]; ++j, t += 10) {
                // Bank B's values are raised by 0x1000, so slot 18 reads 18 from A but 4114 from
                // B, and a mix-up of banks cannot pass.
                int16_t v = int16_t((r[0] == kBankB ? 0x1000 : 0) + j);
                Slot(r[0], j, t, v);
                expected.push_back(v);
            }
        Outcome o;
        EXPECT_EQ(Run(&o), expected) << c.name;
        EXPECT_EQ(HeaderOf(FileBytes(o.file)).count, expected.size()) << c.name;
    }
    // Both banks partly used: nothing is read or written.
    sim_ = devsim::Simulator();
    sim_.AddRadioDevice(1007);
    Used(kBankA, 10);
    Used(kBankB, 20);
    Outcome o = ReadNysk530(Rq("E7", 0x200), s_);
    EXPECT_EQ(o.served, 1);
    EXPECT_EQ(o.file, "");
    // The loop above left a filled file under this name. Size 0 therefore also shows that old
    // values do not survive a read-out that selects no bank.
    EXPECT_EQ(FileBytes(root_ / "OFFLINE" / "0E7512.OFF").size(), 0u);
    // Both empty: a header without values.
    sim_ = devsim::Simulator();
    sim_.AddRadioDevice(1007);
    Used(kBankA, 0);
    Used(kBankB, 0);
    o = ReadNysk530(Rq("E7", 0x200), s_);
    EXPECT_EQ(o.served, 1);
    EXPECT_EQ(FileBytes(o.file).size(), 40u);
}

TEST_F(Nysk530, TheHundredMinuteRuleSparesTheStampReads) {
    Used(kBankA, 30);
    for (uint32_t j = 0; j < 30; ++j) Slot(kBankA, j, 2000 + 10 * j, int16_t(j));
    // Slot 5 carries a broken stamp; slot 10, nine on from slot 1, is exactly
    // 100 minutes after slot 0, so slots 1 to 10 are not asked.
    Slot(kBankA, 5, 0xFFFFFF, 5);
    std::vector<int16_t> expected;
    for (int16_t j = 0; j < 30; ++j) expected.push_back(j);
    // The broken stamp of slot 5 has no effect because it is never read. If it were, a zero would
    // stand in place of the 5, as in OutOfOrderStamps.
    EXPECT_EQ(Run(), expected);
    // Looks for a read that begins exactly at the stamp of slot j. Reads of the sensor value start
    // 73 bytes later and are not mistaken for it.
    auto stampRead = [&](uint32_t j) {
        return std::count(readAddresses_.begin(), readAddresses_.end(), kBankA + 128 + 128 * j) > 0;
    };
    EXPECT_TRUE(stampRead(0));
    EXPECT_FALSE(stampRead(1));
    EXPECT_FALSE(stampRead(5));
    EXPECT_TRUE(stampRead(10));
    EXPECT_TRUE(stampRead(20));
}

// The three parts build on each other: slots 0 and 1 keep the stamps 1000 and 1010 and the values
// 1 and 2 throughout, and each part sets only what differs. Their order therefore matters.
TEST_F(Nysk530, OutOfOrderStamps) {
    // One stamp out of order, the next in order: a zero in its place.
    Used(kBankA, 4);
    Slot(kBankA, 0, 1000, 1);
    Slot(kBankA, 1, 1010, 2);
    Slot(kBankA, 2, 90000, 3);
    Slot(kBankA, 3, 1030, 4);
    EXPECT_EQ(Run(), (std::vector<int16_t>{1, 2, 0, 4}));
    // Two in a row before the last one: the file starts over at the first of them.
    Used(kBankA, 5);
    Slot(kBankA, 2, 500, 3);
    Slot(kBankA, 3, 510, 4);
    Slot(kBankA, 4, 520, 5);
    Outcome o;
    // The values 1 and 2 were already taken before the break and must vanish from the file. Count
    // and start time in the header have to move along with them: minute 500 is 8:20.
    EXPECT_EQ(Run(&o), (std::vector<int16_t>{3, 4, 5}));
    Header h = HeaderOf(FileBytes(o.file));
    EXPECT_EQ(h.count, 3u);
    EXPECT_EQ(h.hour, 8); // minute 500
    EXPECT_EQ(h.minute, 20);
    // A faulty last slot is dropped.
    Used(kBankA, 3);
    Slot(kBankA, 2, 10, 3);
    // No later slot can confirm the stamp 10, so the slot is left out rather than replaced by a
    // zero. The file is also shorter than the one before, so a leftover tail would show here.
    EXPECT_EQ(Run(), (std::vector<int16_t>{1, 2}));
}

// When the bus is lost in the middle, the header must still match the values that reached the
// file, for instance 50 bytes for a count of 5. The entry counts as served, but the empty file
// name tells the caller that the read-out is incomplete. The progress display is ended all the
// same.
TEST_F(Nysk530, AReadThatBreaksOffLeavesAConsistentHeader) {
    Used(kBankA, 20);
    // Stamps 20 minutes apart add a zero between slots, so the count in the header differs from
    // the number of slots read.
    for (uint32_t j = 0; j < 20; ++j) Slot(kBankA, j, 3000 + 20 * j, int16_t(j + 1)); // one gap each
    failAt_ = 40; // from the 40th read on, every read fails
    Outcome o = ReadNysk530(Rq("E7", 0x200), s_);
    EXPECT_EQ(o.served, 1);
    EXPECT_EQ(o.file, "");
    Bytes f = FileBytes(root_ / "OFFLINE" / "0E7512.OFF");
    Header h = HeaderOf(f);
    EXPECT_GT(h.count, 0u);
    EXPECT_EQ(f.size(), 40u + 2 * h.count);
    EXPECT_EQ(drvx::ProgressOf(0).position, 100);
}

// --- graphical program archives ------------------------------------------

class GraphArchive : public Recorder {
protected:
    // Program archives need a project folder for the listing besides the offline folder. It is
    // created here, and project_ is filled directly instead of from the settings, so a test can
    // spoil single fields.
    void SetUp() override {
        Recorder::SetUp();
        project_.found = true;
        project_.projectPath = root_ / "Projects";
        project_.currentDevice = "Anlage1";
        project_.project = "Kessel";
        fs::create_directories(project_.projectPath / "Anlage1" / "Scrivora");
        sim_.AddModule(3);
        sim_.RecordWrites(true);
        s_.read = [this](uint32_t address, std::span<uint8_t> out) {
            ++reads_;
            auto b = sim_.ReadMemory(3, address, out.size());
            std::copy(b.begin(), b.end(), out.begin());
            return true;
        };
        s_.write = [this](uint32_t address, std::span<const uint8_t> bytes) {
            sim_.WriteMemory(3, address, bytes);
            // Records the address and the first byte, enough to tell stop from restart. An empty
            // write is not expected, since bytes[0] would then be out of range.
            written_.push_back({address, bytes[0]});
            return true;
        };
        // The result 0 means that the module is ready; EarlyWaysOut replaces it by 1 to simulate
        // one that is not there.
        s_.prepare = [] { return 0; };
    }
    static devsim::Archive Example(uint8_t notation) { return devsim::ExampleArchive(notation); }
    // The address goes into Build as well because an archive names its own address in its header,
    // and a mismatch is refused. Writing straight to the simulator keeps the image out of
    // written_, which then holds the recorder's own writes alone.
    void Place(const devsim::Archive& a, uint32_t address = devsim::kArchiveDefaultAddress) {
        sim_.WriteMemory(3, address, a.Build(address));
    }
    // Address 0 stands for the default archive address, where Place puts an image unless told
    // otherwise.
    Outcome Read(uint32_t address = 0) {
        Request rq = Rq("M3", address);
        return ReadGraphArchive(rq, project_, s_);
    }

    Project project_;
    std::vector<std::pair<uint32_t, uint8_t>> written_;
};

// Each channel becomes a file of its own, numbered from 0 with bits before shorts, and the outcome
// names the last one. The text file numbers the same channels from 1 and fills up to eight entries
// with "unbelegt".
TEST_F(GraphArchive, TheExampleArchiveBecomesThreeFilesTheTextsAndTheListing) {
    Place(Example(1));
    Outcome o = Read();
    EXPECT_EQ(o.served, 1);
    EXPECT_EQ(o.file, (root_ / "OFFLINE" / "0M3002.OFF").string());
    EXPECT_TRUE(messages_.empty());
    // Stopped, then restarted.
    const uint32_t at = devsim::kArchiveDefaultAddress;
    // The archive is halted with a 1 at its first byte while it is read, so that its records do
    // not move, and released with a 0. Exactly one pair is expected for the three files.
    EXPECT_EQ(written_, (std::vector<std::pair<uint32_t, uint8_t>>{{at, 1}, {at, 0}}));
    struct {
        const char* file;
        uint32_t type;
        size_t width;
    } files[] = {{"0M3000.OFF", DATATYPE_BIT, 1}, {"0M3001.OFF", DATATYPE_SHORT, 2}, {"0M3002.OFF", DATATYPE_SHORT, 2}};
    for (const auto& f : files) {
        Bytes b = FileBytes(root_ / "OFFLINE" / f.file);
        ASSERT_EQ(b.size(), 40 + 25 * f.width) << f.file;
        Header h = HeaderOf(b);
        EXPECT_EQ(h.type, f.type);
        EXPECT_EQ(h.count, 25u);
        EXPECT_EQ(h.timeBase, 1); // unit 4: 1 ms
        EXPECT_EQ(h.timeFactor, 1);
        EXPECT_EQ(h.year, 2005);
        EXPECT_EQ(h.month, 6);
        EXPECT_EQ(h.day, 7);
        EXPECT_EQ(h.hour, 8);
        EXPECT_EQ(h.minute, 9);
        EXPECT_EQ(h.second, 10);
        EXPECT_EQ(h.msLow, 11);
        EXPECT_EQ(h.name, "Kessel-Log");
    }
    Bytes bits = FileBytes(root_ / "OFFLINE" / "0M3000.OFF");
    // A bit takes a whole byte in the file, although the device packs bits into words, so the file
    // is 40 + 25 bytes long.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(bits[40 + size_t(i)], i % 3 == 0 ? 1 : 0) << i;
    auto first = Shorts(FileBytes(root_ / "OFFLINE" / "0M3001.OFF"));
    auto second = Shorts(FileBytes(root_ / "OFFLINE" / "0M3002.OFF"));
    EXPECT_EQ(first[24], 2400);
    EXPECT_EQ(second[7], -7);
    EXPECT_EQ(FileText(root_ / "OFFLINE" / "OFFLINE.TXT"),
              "[OFFLINE_TEXT]\n   Text1=Pumpe\n   Text2=Vorlauf\n   Text3=Ruecklauf\n   Text4=unbelegt\n"
              "   Text5=unbelegt\n   Text6=unbelegt\n   Text7=unbelegt\n   Text8=unbelegt\n");
    const std::string listing = FileText(project_.projectPath / "Anlage1" / "Scrivora" / "Kessel.OLT");
    // Each fragment must occur somewhere; their order is not checked. The printed addresses follow
    // from the data start, the record size and the channel offset: E0019FFEh + 1 * 10 + 6 =
    // E001A00Eh.
    for (const char* line : {
             "Current device in tree : Anlage1\n",
             "Scrivora project       : Kessel\n",
             "Begin of achive at     : 07.06.2005 08:09:10.0011\n",
             "name of archive logger : 'Kessel-Log' at address : E0019F64h\n",
             "Notation               : Motorola\n",
             "pBeginArchivData       : E0019FFEh\n",
             "nRecords               : 3\n",
             "nBytesEachRecord       : 10 bytes\n",
             "nMaxIndex              : 100\n",
             "nActualIndex           : 25\n",
             "channel : 1 'Vorlauf'\n",
             "datatype                     : SHORT\n",
             "record offset                : 6\n",
             // i = 0 prints record k = 25 (not read: stamp 0); i = 1 record 24.
             "nTimeStamp 000000000000 1ms 00025, SHORT:    0 (E001A004h)\n",
             "nTimeStamp 000000000524 1ms 00024, SHORT:  100 (E001A00Eh)\n",
             "count of real elements : 25\n",
         })
        EXPECT_NE(listing.find(line), std::string::npos) << line;
}

// Two-digit years fall into either century, 5 giving 2005 and 95 giving 1995. A date that cannot
// exist, here month 13, is replaced as a whole by 1 January 1990, 12:30, so none of its valid
// parts are kept.
TEST_F(GraphArchive, NotationsAndStartDates) {
    struct {
        uint8_t notation;
        std::array<uint16_t, 7> start;
        int year, month, day, hour, minute;
    } cases[] = {
        {1, {5, 1, 2, 3, 4, 5, 6}, 2005, 1, 2, 3, 4},
        {2, {95, 1, 2, 3, 4, 5, 6}, 1995, 1, 2, 3, 4},
        {3, {5, 13, 2, 3, 4, 5, 6}, 1990, 1, 1, 12, 30},
    };
    for (const auto& c : cases) {
        devsim::Archive a = Example(c.notation);
        a.start = c.start;
        a.floatNames = {"Temp"};
        // The float channel comes after the bit and the two shorts, so the last file becomes
        // 0M3003.OFF. Quarters are exact in binary, which allows the plain comparison below:
        // record 4 has stamp 504 and gives 126.
        for (auto& r : a.records) r.floats = {float(r.stamp) / 4};
        Place(a, 0x40000);
        Outcome o = Read(0x40000);
        ASSERT_EQ(o.served, 1) << int(c.notation);
        EXPECT_EQ(o.file, (root_ / "OFFLINE" / "0M3003.OFF").string());
        Bytes f = FileBytes(o.file);
        Header h = HeaderOf(f);
        EXPECT_EQ(h.type, uint32_t(DATATYPE_FLOAT));
        EXPECT_EQ(h.year, c.year) << int(c.notation);
        EXPECT_EQ(h.month, c.month);
        EXPECT_EQ(h.day, c.day);
        EXPECT_EQ(h.hour, c.hour);
        EXPECT_EQ(h.minute, c.minute);
        auto floats = Floats(f);
        ASSERT_EQ(floats.size(), 25u);
        EXPECT_EQ(floats[4], 504.0f / 4) << int(c.notation);
        auto shorts = Shorts(FileBytes(root_ / "OFFLINE" / "0M3001.OFF"));
        // The value 300 is 0x012C, two different bytes, so a wrong byte order for one of the
        // notations would be seen.
        EXPECT_EQ(shorts[3], 300) << int(c.notation);
    }
}

// Each case damages one valid image and must be refused with the same message and without a file
// name. The archive is stopped before its header is judged, so it must be restarted on this path
// too, or the module would stop recording.
TEST_F(GraphArchive, InvalidHeadersAndBoundsAreRefused) {
    struct {
        const char* name;
        void (*spoil)(Bytes&); // on a Motorola image
    } cases[] = {
        {"no archive", [](Bytes& b) { std::fill(b.begin(), b.end(), 0); }},
        {"own address", [](Bytes& b) { b[7] ^= 1; }},
        {"actual beyond max", [](Bytes& b) { tdx::PutBe32(&b[32], 101); }},
        {"data beyond 16 MiB",
         [](Bytes& b) {
             tdx::PutBe16(&b[26], 1);
             tdx::PutBe32(&b[28], 0x7FFFFFFF);
             // With 0 here the case cannot be refused for the reason of the one before, and the
             // size limit alone has to catch it.
             tdx::PutBe32(&b[32], 0);
         }},
    };
    for (const auto& c : cases) {
        Bytes image = Example(1).Build(0x40000);
        c.spoil(image);
        sim_.WriteMemory(3, 0x40000, image);
        messages_.clear();
        written_.clear();
        Outcome o = Read(0x40000);
        EXPECT_EQ(o.served, 1) << c.name;
        EXPECT_EQ(o.file, "") << c.name;
        EXPECT_EQ(messages_, std::vector<int>{10123}) << c.name;
        EXPECT_EQ(written_, (std::vector<std::pair<uint32_t, uint8_t>>{{0x40000, 1}, {0x40000, 0}})) << c.name;
    }
}

TEST_F(GraphArchive, ChannelFilesAreCutToWhatWasWritten) {
    // A longer file from an earlier run is in the way. Writing over it without cutting would leave
    // old bytes behind the new 40 + 2 * 25 = 90.
    fs::path old = root_ / "OFFLINE" / "0M3001.OFF";
    { std::ofstream(old, std::ios::binary) << std::string(4000, 'x'); }
    Place(Example(2));
    ASSERT_EQ(Read().served, 1);
    EXPECT_EQ(fs::file_size(old), 40u + 50u);
}

TEST_F(GraphArchive, EarlyWaysOut) {
    Place(Example(1));
    // Names that would leave the project folder, a missing "Scrivora" folder.
    for (auto spoil : std::vector<void (*)(Project&)>{
             [](Project& p) { p.found = false; },
             [](Project& p) { p.currentDevice = "Missing"; },
         }) {
        // Works on a copy, so each case has one defect and project_ stays intact for the read-outs
        // further down.
        Project p = project_;
        spoil(p);
        messages_.clear();
        Outcome o = ReadGraphArchive(Rq("M3", 0), p, s_);
        EXPECT_EQ(o.served, 1);
        EXPECT_EQ(messages_.size(), 1u);
    }
    EXPECT_FALSE(fs::exists(root_ / "Projects" / "Missing"));
    // Both project errors are settled before the module is asked, and the missing folder is
    // reported, not created.
    EXPECT_EQ(reads_, 0);
    // A node of another kind has nothing to do; a module that is not there is tried again.
    EXPECT_EQ(ReadGraphArchive(Rq("M3x", 0), project_, s_).served, 1);
    s_.prepare = [] { return 1; };
    messages_.clear();
    // Here the entry stays unserved, in contrast to the project errors above, which a repeated try
    // could not cure.
    EXPECT_EQ(Read().served, 0);
    EXPECT_EQ(messages_, std::vector<int>{10000});
    EXPECT_TRUE(written_.empty()); // archives untouched before step 6
}

// Device and project become parts of a path, so each must be a single plain name: empty names,
// "..", and slashes of either kind are turned down. ProjectPath is a full path and may contain
// backslashes, as the first case shows.
TEST(OfflineSettings, ProjectNamesMustBePlain) {
    drvx_test::TempSettings settings;
    const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
    struct {
        const char* device;
        const char* project;
        bool found;
    } cases[] = {
        {"Anlage1", "Kessel", true}, {"..", "Kessel", false}, {"Anlage1", "../../etc/x", false},
        {"a\\b", "Kessel", false},   {"", "Kessel", false},
    };
    for (const auto& c : cases) {
        settings.Set(key, tdx::RegValue::String("ProjectPath", "C:\\Projekte"));
        settings.Set(key, tdx::RegValue::String("CurrentDevice", c.device));
        settings.Set(key, tdx::RegValue::String("ScrivoraProject", c.project));
        Project p = ReadProjectSettings();
        EXPECT_EQ(p.found, c.found) << c.device << " " << c.project;
    }
}

} // namespace
