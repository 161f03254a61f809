#pragma once
// Memory points at and past the addresses a memory telegram names (its 29
// address bits, of which bit 28 stands for the region from 0xE0000000): what
// a point names goes out as it is, what no telegram names goes out not at
// all (never cut or folded onto other memory). The cases and their checks
// against the simulated module, for every line that carries them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

#include <devsim/simulator.h>
#include <tellmar/records.h>

namespace drvx_test {

struct MemoryCase {
    const char* what;
    DWORD address;
    LONG count; // LONG elements, one telegram each
    bool write;
    bool reaches; // whether it goes out
};

// C variables of module 3.
inline constexpr MemoryCase kMemoryCases[] = {
    {"write of the last word below bit 28", 0x0FFFFFFC, 1, true, true},
    {"write at 0x10000000, which the module reads as 0xE0000000", 0x10000000, 1, true, false},
    {"write at 0x1FFFFFFC", 0x1FFFFFFC, 1, true, false},
    {"write at 0x20000000", 0x20000000, 1, true, false},
    {"read at 0x20001000", 0x20001000, 1, false, false},
    {"write at 0xDFFFFFFC", 0xDFFFFFFC, 1, true, false},
    {"write at 0xE0000000", 0xE0000000, 1, true, true},
    {"read at 0xE0001000", 0xE0001000, 1, false, true},
    {"write to 0xEFFFFFFF", 0xEFFFFFF8, 2, true, true},
    {"write at 0xF0001000", 0xF0001000, 1, true, false},
    {"block write across 0x10000000", 0x0FFFFFF8, 4, true, false},
    {"read of a word across 0x10000000", 0x0FFFFFFE, 1, false, false},
    {"block read across 0x20000000", 0x1FFFFFF8, 4, false, false},
    {"block write across 0xE0000000", 0xDFFFFFF8, 4, true, false},
    {"block write past 0xFFFFFFFF", 0xFFFFFFF8, 4, true, false},
    {"block read below bit 28", 0x0FFFFFF0, 4, false, true},
};

// The LONG value of unit `u` of a write.
inline DWORD MemoryValue(DWORD u) { return 0xC0DE0000u | u; }
// The word a read of a marked address brings.
inline std::array<uint8_t, 4> MemoryMarker(DWORD a) { return {0x3C, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}; }

// Marks the words of module `node` that the case's units name.
inline void MarkMemory(devsim::Simulator& sim, uint32_t node, const MemoryCase& c) {
    for (LONG u = 0; u < c.count; ++u) {
        const DWORD a = c.address + 4 * DWORD(u);
        sim.WriteMemory(node, a, MemoryMarker(a));
    }
    sim.ClearWrites();
}

// The case's point, its unit u holding MemoryValue(u), asked to be written or read.
inline void PrepareMemoryPoint(S_DATAPOINT* dp, const MemoryCase& c) {
    for (LONG u = 0; u < c.count; ++u) {
        const DWORD v = MemoryValue(DWORD(u));
        memcpy(dp->DataBufferWrite + 4 * u, &v, 4);
    }
    (c.write ? dp->Send : dp->Receive) = 1;
}

// After the case's cycle, in which `telegrams` memory telegrams reached the
// module: one that goes out was answered and changed only what it names;
// one that does not sent nothing, stays unanswered and changed nothing.
inline void ExpectMemoryOnlyNamed(const devsim::Simulator& sim, const MemoryCase& c, uint64_t telegrams,
                                  const S_DATAPOINT* dp) {
    const WORD flag = c.write ? dp->Send : dp->Receive;
    const std::vector<BYTE> read(dp->DataBufferRead, dp->DataBufferRead + dp->SizeDataBuffer);
    std::map<DWORD, std::vector<uint8_t>> written, named;
    for (const auto& w : sim.Writes())
        if (w.target == devsim::Target::Module) written[w.address] = w.bytes;
    if (c.reaches) {
        EXPECT_EQ(telegrams, uint64_t(c.count));
        EXPECT_EQ(flag, 0);
        if (c.write)
            for (LONG u = 0; u < c.count; ++u) {
                const DWORD v = MemoryValue(DWORD(u));
                named[c.address + 4 * DWORD(u)] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            }
        else
            for (LONG u = 0; u < c.count; ++u) {
                const auto m = MemoryMarker(c.address + 4 * DWORD(u));
                EXPECT_EQ(std::vector<BYTE>(read.begin() + 4 * u, read.begin() + 4 * u + 4),
                          std::vector<BYTE>(m.begin(), m.end()))
                    << u;
            }
    } else {
        EXPECT_EQ(telegrams, 0u) << "telegrams went out";
        EXPECT_EQ(flag, 1) << "answered without a telegram";
        EXPECT_EQ(read, std::vector<BYTE>(read.size(), 0));
    }
    EXPECT_EQ(written, named);
}

// Memory points of an older module (processor type 0) whose telegrams carry
// ACCESS_OLD_RAM_ADDRESSING (the indexed old format): 16 address bits.
inline constexpr MemoryCase kOldRamCases[] = {
    {"write of the last word below 0x10000", 0xFFFC, 1, true, true},
    {"write at 0x10000, whose low 16 bits are 0x0000", 0x10000, 1, true, false},
    {"write at 0x12344", 0x12344, 1, true, false},
    {"read at 0x10004", 0x10004, 1, false, false},
    {"block write across 0x10000", 0xFFF8, 4, true, false},
    {"read to 0xFFFF", 0xFFF8, 2, false, true},
};

// After an old-RAM case's cycle, in which `telegrams` memory telegrams went
// out: one that goes out was answered and changed only what it names; one
// that does not sent nothing, stays unanswered, and neither the address nor
// its low 16 bits changed.
inline void ExpectOldRamOnlyNamed(const devsim::Simulator& sim, uint32_t node, const MemoryCase& c, uint64_t telegrams,
                                  const S_DATAPOINT* dp) {
    const WORD flag = c.write ? dp->Send : dp->Receive;
    const std::vector<BYTE> read(dp->DataBufferRead, dp->DataBufferRead + dp->SizeDataBuffer);
    EXPECT_EQ(flag == 0, c.reaches);
    EXPECT_EQ(telegrams > 0, c.reaches);
    for (LONG u = 0; u < c.count; ++u) {
        const DWORD a = c.address + 4 * DWORD(u);
        const DWORD v = MemoryValue(DWORD(u));
        const std::vector<uint8_t> value{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        for (DWORD at : {a, a & 0xFFFFu}) {
            const auto m = MemoryMarker(at);
            const bool named = c.reaches && c.write && at == a;
            EXPECT_EQ(sim.ReadMemory(node, at, 4), named ? value : std::vector<uint8_t>(m.begin(), m.end()))
                << std::hex << at;
        }
        if (!c.write) {
            const auto m = MemoryMarker(a);
            EXPECT_EQ(std::vector<BYTE>(read.begin() + 4 * u, read.begin() + 4 * u + 4),
                      c.reaches ? std::vector<BYTE>(m.begin(), m.end()) : std::vector<BYTE>(4, 0))
                << u;
        }
    }
}

} // namespace drvx_test
