// The radio devices of both kinds, the record of memory writes and the
// graphical program's archive image.
#include <gtest/gtest.h>

#include <cstring>

#include "devsim/archive.h"
#include "devsim/simulator.h"

using devsim::Fault;
using devsim::Simulator;
using devsim::Target;
using tellmar::can::CanFrame;

namespace {

CanFrame RadioFrame(uint32_t id, std::array<uint8_t, 8> bytes) { return CanFrame{id, 8, false, bytes}; }

std::vector<CanFrame> TakeAnswers(Simulator& sim, uint32_t now) {
    std::vector<CanFrame> out;
    sim.TakeDue(now, out);
    return out;
}

using MemoryBytes = std::vector<uint8_t>;

} // namespace

// Radio protocol 1 from 0x200 on: telegram byte 7 is the byte at the address,
// byte 6 the next (the placement the driver uses for every type there).
TEST(RadioController, ReadsFifteenBitAddressesOfTheMemoryImage) {
    Simulator sim;
    sim.AddRadioController(1005);
    sim.WriteRadioMemory(Target::Radio1, 1005, 0x1014, MemoryBytes{0x00, 0x00, 0x1D, 0x38}); // clock 7480, big-endian
    sim.WriteRadioMemory(Target::Radio1, 1005, 0x2E70,
                         MemoryBytes{0xA1, 0xA2, 0xA3, 0xA4}); // last archive, above 13 bits
    struct {
        uint8_t hi, lo;
        std::array<uint8_t, 4> value; // telegram bytes 4..7
    } cases[] = {
        {0x90, 0x14, {0x38, 0x1D, 0x00, 0x00}},
        {0xAE, 0x70, {0xA4, 0xA3, 0xA2, 0xA1}},
        {0xAE, 0x72, {0x00, 0x00, 0xA4, 0xA3}},
        {0x90, 0x00, {0, 0, 0, 0}}, // never written
    };
    for (const auto& c : cases) {
        sim.OnFrame(RadioFrame(0x1F1, {0xED, 0x03, c.hi, c.lo, 9, 9, 9, 9}), 0);
        auto a = TakeAnswers(sim, 0);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].id, 0x1F0u);
        EXPECT_EQ(a[0].data[2], c.hi); // the read flag comes back
        EXPECT_EQ(a[0].data[3], c.lo);
        EXPECT_EQ((std::array<uint8_t, 4>{a[0].data[4], a[0].data[5], a[0].data[6], a[0].data[7]}), c.value)
            << std::hex << int(c.hi) << int(c.lo);
    }
}

// Writes carry a 13-bit address and the length code; each type's placement
// (byte 7 first from 0x200 on, right-aligned registers below) lands its
// bytes in memory order.
TEST(RadioController, WritesPlaceTheirBytesByLengthAndAddress) {
    struct {
        const char* name;
        uint8_t hi, lo;
        std::array<uint8_t, 4> value; // telegram bytes 4..7
        uint16_t address;
        MemoryBytes memory;               // from 0x200 on
        std::array<uint8_t, 4> register_; // below 0x200
    } cases[] = {
        {"CHAR high", 0x04, 0x00, {1, 2, 3, 0x11}, 0x400, {0x11, 0, 0, 0}, {}},
        {"SHORT high", 0x24, 0x00, {1, 2, 0x34, 0x12}, 0x400, {0x12, 0x34, 0, 0}, {}},
        {"3BYTES high", 0x44, 0x00, {1, 0x56, 0x34, 0x12}, 0x400, {0x12, 0x34, 0x56, 0}, {}},
        {"LONG high", 0x64, 0x00, {0xA1, 0xB2, 0xC3, 0xD4}, 0x400, {0xD4, 0xC3, 0xB2, 0xA1}, {}},
        {"SHORT low", 0x21, 0x20, {1, 2, 0x34, 0x12}, 0x120, {}, {0, 0, 0x34, 0x12}},
        {"LONG low", 0x61, 0x20, {0xA1, 0xB2, 0xC3, 0xD4}, 0x120, {}, {0xA1, 0xB2, 0xC3, 0xD4}},
    };
    for (const auto& c : cases) {
        Simulator sim;
        sim.AddRadioController(1007);
        sim.OnFrame(RadioFrame(0x1F1, {0xEF, 0x03, c.hi, c.lo, c.value[0], c.value[1], c.value[2], c.value[3]}), 0);
        auto a = TakeAnswers(sim, 0);
        ASSERT_EQ(a.size(), 1u) << c.name;
        EXPECT_EQ(a[0].data[2], c.hi) << c.name; // echoed with its length code
        if (!c.memory.empty()) {
            EXPECT_EQ(sim.ReadRadioMemory(Target::Radio1, 1007, c.address, 4), c.memory) << c.name;
        } else {
            EXPECT_EQ(sim.RadioRegister(1007, c.address), c.register_) << c.name;
        }
    }
}

TEST(RadioDevice, ServesProtocol30ReadsAndWritesAtThirtyTwoBitAddresses) {
    Simulator sim;
    sim.AddRadioDevice(1005);
    sim.WriteRadioMemory(Target::Radio2, 1005, 0xA006, MemoryBytes{5, 123});           // build, version
    sim.WriteRadioMemory(Target::Radio2, 1005, 0x1010040, MemoryBytes{0, 0, 0x10, 0}); // bank B start stamp
    // Read of two bytes at 0xA006.
    sim.OnFrame(RadioFrame(0x1E1, {0xED, 0x03, 0x00, 0x00, 0xA0, 0x06, 0, 0}), 10);
    auto a = TakeAnswers(sim, 10);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].id, 0x1E0u);
    EXPECT_EQ(a[0].data, (std::array<uint8_t, 8>{0xED, 0x03, 0, 0, 0xA0, 0x06, 5, 123}));
    // A read in bank B.
    sim.OnFrame(RadioFrame(0x1E1, {0xED, 0x03, 0x01, 0x01, 0x00, 0x42, 0, 0}), 10);
    a = TakeAnswers(sim, 10);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].data[6], 0x10);
    EXPECT_EQ(a[0].data[7], 0);
    // A two-byte write (flag 0x20) and a one-byte write (flag 0x10, byte 7);
    // the answers carry the device number without the flags.
    sim.RecordWrites(true);
    sim.OnFrame(RadioFrame(0x1E1, {0xED, 0x23, 0x00, 0x00, 0x01, 0x00, 0x11, 0x22}), 20);
    sim.OnFrame(RadioFrame(0x1E1, {0xED, 0x13, 0x00, 0x00, 0x01, 0x02, 0x99, 0x33}), 21);
    a = TakeAnswers(sim, 21);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].data[1], 0x03);
    EXPECT_EQ(a[1].data[1], 0x03);
    EXPECT_EQ(sim.ReadRadioMemory(Target::Radio2, 1005, 0x100, 4), (MemoryBytes{0x11, 0x22, 0x33, 0}));
    ASSERT_EQ(sim.Writes().size(), 2u);
    EXPECT_EQ(sim.Writes()[1].tick, 21u);
    EXPECT_EQ(sim.Writes()[1].target, Target::Radio2);
    EXPECT_EQ(sim.Writes()[1].address, 0x102u);
    EXPECT_EQ(sim.Writes()[1].bytes, MemoryBytes{0x33});
    // Not ours, both flags at once, a silent device: no answer.
    sim.OnFrame(RadioFrame(0x1E1, {0xEE, 0x03, 0, 0, 0xA0, 0x06, 0, 0}), 30);
    sim.OnFrame(RadioFrame(0x1E1, {0xED, 0x33, 0, 0, 0xA0, 0x06, 0, 0}), 30);
    sim.SetRadioDeviceFault(1005, Fault::Silent);
    sim.OnFrame(RadioFrame(0x1E1, {0xED, 0x03, 0, 0, 0xA0, 0x06, 0, 0}), 30);
    EXPECT_TRUE(TakeAnswers(sim, 30).empty());
    // The two kinds are apart: a first-kind request for the same number finds nobody.
    sim.OnFrame(RadioFrame(0x1F1, {0xED, 0x03, 0x88, 0x06, 0, 0, 0, 0}), 30);
    EXPECT_TRUE(TakeAnswers(sim, 30).empty());
}

TEST(MemoryWrites, ModuleAndRadioWritesAreRecordedOnlyWhileOn) {
    Simulator sim;
    sim.AddModule(3);
    sim.AddRadioController(1005);
    // Protocol 1.0 memory telegram: write 1 byte (kind 5) at 0x1000.
    auto writeByte = [&](uint8_t value, uint32_t now) {
        sim.OnFrame(RadioFrame(0x303, {0xA0, 0x00, 0x10, 0x00, value, 0, 0, 0}), now);
    };
    writeByte(1, 5);
    EXPECT_TRUE(sim.Writes().empty());
    sim.RecordWrites(true);
    writeByte(1, 6);
    sim.OnFrame(RadioFrame(0x1F1, {0xED, 0x03, 0x24, 0x00, 0, 0, 0x34, 0x12}), 7);
    writeByte(0, 8);
    ASSERT_EQ(sim.Writes().size(), 3u);
    EXPECT_EQ(sim.Writes()[0].target, Target::Module);
    EXPECT_EQ(sim.Writes()[0].unit, 3u);
    EXPECT_EQ(sim.Writes()[0].address, 0x1000u);
    EXPECT_EQ(sim.Writes()[0].bytes, MemoryBytes{1});
    EXPECT_EQ(sim.Writes()[1].target, Target::Radio1);
    EXPECT_EQ(sim.Writes()[1].bytes, (MemoryBytes{0x12, 0x34})); // memory order
    EXPECT_EQ(sim.Writes()[2].tick, 8u);
    EXPECT_EQ(sim.Writes()[2].bytes, MemoryBytes{0});
}

namespace {

devsim::Archive ExampleArchive(uint8_t notation) {
    devsim::Archive a;
    a.notation = notation;
    a.logger = "Kessel";
    a.maxIndex = 100;
    a.actualIndex = 25;
    a.bitNames = {"Pumpe"};
    a.shortNames = {"Vorlauf", "Ruecklauf"};
    a.floatNames = {};
    for (uint32_t i = 0; i < 25; ++i)
        a.records.push_back({1000 + i, {i % 2 == 1}, {int16_t(i * 10), int16_t(-int(i))}, {}, {}});
    return a;
}

} // namespace

TEST(ArchiveImage, LaysOutHeaderNamesAndRecordsInTheModulesByteOrder) {
    const uint32_t at = devsim::kArchiveDefaultAddress;
    for (uint8_t notation : {uint8_t(1), uint8_t(2), uint8_t(3)}) {
        auto a = ExampleArchive(notation);
        EXPECT_EQ(a.RecordSize(), 10u);
        auto b = a.Build(at);
        bool big = notation != 2;
        auto u32 = [&](size_t o) {
            return big ? uint32_t(b[o] << 24 | b[o + 1] << 16 | b[o + 2] << 8 | b[o + 3])
                       : uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24);
        };
        auto u16 = [&](size_t o) { return big ? uint16_t(b[o] << 8 | b[o + 1]) : uint16_t(b[o] | b[o + 1] << 8); };
        const uint32_t begin = 76 + 3 * 26;
        ASSERT_EQ(b.size(), begin + 10u * 100);
        EXPECT_EQ(b[1], notation);
        EXPECT_EQ(u32(4), at);
        EXPECT_STREQ(reinterpret_cast<const char*>(&b[8]), "Kessel");
        EXPECT_EQ(u32(28), 100u);
        EXPECT_EQ(u32(32), 25u);
        EXPECT_EQ(u32(36), at + begin);
        EXPECT_EQ(u16(44), 1u);
        EXPECT_EQ(u16(46), 2u);
        EXPECT_STREQ(reinterpret_cast<const char*>(&b[76 + 26]), "Vorlauf");
        // Record 3: stamp 1003, BIT word 1, SHORT 30 and -3.
        const size_t r = begin + 30;
        EXPECT_EQ(u32(r), 1003u);
        EXPECT_EQ(u16(r + 4), 1u);
        EXPECT_EQ(u16(r + 6), 30u);
        EXPECT_EQ(int16_t(u16(r + 8)), -3);
    }
    // FLOAT values of notation 3 stay in the host's (little-endian) order.
    devsim::Archive f;
    f.notation = 3;
    f.maxIndex = 1;
    f.floatNames = {"T"};
    f.records = {{7, {}, {}, {}, {1.5f}}};
    auto b = f.Build(0x1000);
    float v;
    memcpy(&v, &b[76 + 26 + 4], 4);
    EXPECT_EQ(v, 1.5f);
    EXPECT_EQ(b[76 + 26 + 3], 7); // the stamp is big-endian
}
