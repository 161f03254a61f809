#pragma once
// Addresses at and past the bounds of the telegrams that carry them: what a
// point names goes out as it is, and what no telegram can name goes out not
// at all (it is never cut onto another parameter or register). The cases and
// their checks against the simulator, for every line that carries them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include <devsim/simulator.h>
#include <driverx/can_channel.h>
#include <tellmar/records.h>

#include "harness.h"

namespace drvx_test {

enum class Device { Module, Radio };

struct AddressCase {
    const char* what;
    Device device;
    BYTE mode;
    DWORD address;
    LONG count; // LONG elements
    bool write;
    // Whether it goes out: on the CAN card, and through the serial radio gateway.
    bool onCan;
    bool onGateway;
};

// Parameter points of module 3 (code 0x15), radio points of a first-kind controller.
inline constexpr AddressCase kAddressCases[] = {
    {"parameter, last unit at index 0xFF", Device::Module, ADRESSMODE_DIRECT, 0x1500FC, 4, true, true, true},
    {"parameter, last unit past index 0xFF", Device::Module, ADRESSMODE_DIRECT, 0x1500FD, 4, true, false, false},
    {"parameter read to index 0xFF", Device::Module, ADRESSMODE_DIRECT, 0x1500FC, 4, false, true, true},
    {"parameter read past index 0xFF", Device::Module, ADRESSMODE_DIRECT, 0x1500FD, 4, false, false, false},
    {"parameter number 0x100", Device::Module, ADRESSMODE_DIRECT, 0x150100, 1, true, false, false},
    {"parameter code 0x95", Device::Module, ADRESSMODE_DIRECT, 0x950005, 1, false, false, false},
    {"radio write at 0x1FFC", Device::Radio, ADRESSMODE_DIRECT, 0x1FFC, 1, true, true, true},
    {"radio write at 0x2004", Device::Radio, ADRESSMODE_DIRECT, 0x2004, 1, true, false, false},
    {"radio read at 0x2004", Device::Radio, ADRESSMODE_DIRECT, 0x2004, 1, false, false, false},
    {"radio block write to 0x1FFF", Device::Radio, ADRESSMODE_C_VARIABLE, 0x1FF8, 2, true, true, true},
    {"radio block write of one piece at 0x2004", Device::Radio, ADRESSMODE_C_VARIABLE, 0x2004, 1, true, false, false},
    {"radio block read at 0x1FFC", Device::Radio, ADRESSMODE_C_VARIABLE, 0x1FFC, 1, false, true, true},
    {"radio block read at 0x2004", Device::Radio, ADRESSMODE_C_VARIABLE, 0x2004, 1, false, true, false},
    {"radio block read to 0x7FFF", Device::Radio, ADRESSMODE_C_VARIABLE, 0x7FF8, 2, false, true, false},
    {"radio block read at 0x7FFC", Device::Radio, ADRESSMODE_C_VARIABLE, 0x7FFC, 1, false, true, false},
    {"radio block read across 0x8000", Device::Radio, ADRESSMODE_C_VARIABLE, 0x7FFC, 2, false, false, false},
    {"radio block read at 0x8004", Device::Radio, ADRESSMODE_C_VARIABLE, 0x8004, 1, false, false, false},
};

// A LONG value unique to unit (4 bytes) `u` of a case.
inline DWORD CaseValue(DWORD u) { return 0xE0000000u | u; }
// The four bytes a marked radio register or memory word holds.
inline std::array<uint8_t, 4> RadioMarker(DWORD a) { return {0xA0, uint8_t(a >> 8), uint8_t(a), 0x5A}; }
// A marked parameter.
inline uint32_t ParameterMarker(BYTE code, int index) { return uint32_t(code) << 24 | 0x00AA0000u | uint32_t(index); }

// Marks every parameter of codes 0x15 and 0x16 of module 3, and every register
// or word of radio `device` that the case's address, or its address cut to 13
// or 15 bits, names.
inline void MarkCase(devsim::Simulator& sim, uint16_t device, const AddressCase& c) {
    for (BYTE code : {0x15, 0x16})
        for (int i = 0; i < 256; ++i) sim.SetParameter(3, code, BYTE(i), ParameterMarker(code, i));
    for (LONG k = 0; k < c.count; ++k)
        for (DWORD bits : {0x1FFFu, 0x7FFFu, 0xFFFFu}) {
            DWORD a = (c.address + 4 * DWORD(k)) & bits;
            sim.SetRadioRegister(device, uint16_t(a), RadioMarker(a));
        }
    sim.ClearWrites();
}

// The case's point on `node`, its unit u holding CaseValue(u), asked to be
// written (a point written only) or read (read only).
inline S_DATAPOINT* CasePoint(Harness& h, const AddressCase& c, const char* node) {
    S_DATAPOINT* dp =
        h.AddPoint(node, c.mode, c.address, DATATYPE_LONG, c.count, c.write ? ACCESS_WR_CONFIRMED : ACCESS_RD);
    for (LONG u = 0; u < c.count; ++u) {
        const DWORD v = CaseValue(DWORD(u));
        memcpy(dp->DataBufferWrite + 4 * u, &v, 4);
    }
    (c.write ? dp->Send : dp->Receive) = 1;
    return dp;
}

// After the case's cycle, in which `sent` requests went out: a case that goes
// out (`reaches`) is answered and changed what it names, nothing else; one
// that does not sent nothing, stays unanswered and changed nothing.
inline void ExpectOnlyNamed(const devsim::Simulator& sim, uint16_t device, const AddressCase& c, bool reaches,
                            size_t sent, const S_DATAPOINT* dp) {
    const WORD flag = c.write ? dp->Send : dp->Receive;
    const std::vector<BYTE> read(dp->DataBufferRead, dp->DataBufferRead + dp->SizeDataBuffer);
    if (reaches) {
        EXPECT_GT(sent, 0u);
        EXPECT_EQ(flag, 0);
    } else {
        EXPECT_EQ(sent, 0u) << "telegrams went out";
        EXPECT_EQ(flag, 1) << "answered without a telegram";
        EXPECT_EQ(read, std::vector<BYTE>(read.size(), 0));
    }
    if (c.device == Device::Module) {
        const DWORD first = c.address & 0xFF;
        std::vector<int> changed; // code << 8 | index of each parameter not as it should be
        for (BYTE code : {0x15, 0x16})
            for (int i = 0; i < 256; ++i) {
                const bool named =
                    reaches && c.write && code == 0x15 && DWORD(i) >= first && DWORD(i) < first + DWORD(c.count);
                if (sim.Parameter(3, code, BYTE(i)) != (named ? CaseValue(DWORD(i) - first) : ParameterMarker(code, i)))
                    changed.push_back(code << 8 | i);
            }
        EXPECT_EQ(changed, std::vector<int>{});
        if (reaches && !c.write)
            for (LONG u = 0; u < c.count; ++u) {
                uint32_t v;
                memcpy(&v, read.data() + 4 * u, 4);
                EXPECT_EQ(v, ParameterMarker(0x15, int(first + DWORD(u)))) << u;
            }
        return;
    }
    // Radio: the writes the device took, and the words a read brought.
    std::set<DWORD> written, named;
    for (const auto& w : sim.Writes())
        if (w.target == devsim::Target::Radio1) written.insert(w.address);
    if (reaches && c.write)
        for (LONG k = 0; k < c.count; ++k) named.insert(c.address + 4 * DWORD(k));
    EXPECT_EQ(written, named);
    if (reaches && !c.write) {
        EXPECT_EQ(read, sim.ReadRadioMemory(devsim::Target::Radio1, device, c.address, read.size()));
    }
}

// CAN-identifier points, by the address their string resolves to: the frame
// each sends on and takes (identifier and width), or none for an address that
// names no identifier in one width.
struct CanIdCase {
    const char* what;
    DWORD address;
    bool names;
    DWORD id;
    bool extended;
};

inline constexpr CanIdCase kCanIdCases[] = {
    {"11 bits, number 0 (ID=123|11|..|0)", 0x00000123, true, 0x123, false},
    {"11 bits, number 1 (ID=123|11|..|1)", 0x10000123, true, 0x123, false},
    {"11 bits, last, number 7 (ID=7FF|11|..|7)", 0x700007FF, true, 0x7FF, false},
    {"29 bits with bit 28 (ID=18FEF100|29|..|0)", 0x98FEF100, true, 0x18FEF100, true},
    {"29 bits without bit 28 (ID=8FEF100|29|..|0)", 0x88FEF100, true, 0x08FEF100, true},
    {"29 bits, a small one (ID=123|29|..|0)", 0x80000123, true, 0x123, true},
    {"29 bits, bit 28 and a small one (ID=100000FE|29|..|0)", 0x900000FE, true, 0x100000FE, true},
    {"29 bits with a number ORed into bit 28", 0x18FEF100, false, 0, false},
    {"11 bits with number 15", 0xF0000123, false, 0, false},
    {"29 bits past bit 28", 0xA0000123, false, 0, false},
    {"11 bits with bit 11 set", 0x00000923, false, 0, false},
    {"11 bits with bit 27 set, number 2", 0x28000123, false, 0, false},
};

// Frames of identifiers that are not the case's own but near it: the same
// number in the other width, bit 28 flipped, the next identifier.
inline std::vector<drvx::CanFrame> NeighbourFrames(const CanIdCase& c) {
    const DWORD id = c.names ? c.id : c.address & 0x1FFFFFFFu;
    std::vector<drvx::CanFrame> f;
    auto add = [&](DWORD i, bool extended) {
        const uint8_t k = uint8_t(f.size() + 1);
        f.push_back({i & (extended ? 0x1FFFFFFFu : 0x7FFu), 8, extended, {k, k, k, k, k, k, k, k}});
    };
    add(id, !c.extended);
    add(id ^ 0x10000000u, true);
    add(id + 1, c.extended);
    if (!c.names) {
        add(c.address & 0x7FFu, false);
        add(c.address & 0x1FFFFFFFu, true);
        add(c.address & 0x0FFFFFFFu, true);
    }
    return f;
}

} // namespace drvx_test
