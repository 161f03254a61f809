// The old memory services of modules without the address telegram: a
// memory pointer set with 0x2E, data written with 0x2F and read with 0xAF;
// from firmware 1.20 a 0x2E request answers the 4 bytes at its address.
#include "devsim/simulator.h"

#include <platform/byteorder.h>

namespace devsim {

bool Simulator::ServeOldMemory(Module& m, uint8_t* t) {
    uint8_t index = t[0], code = t[1];
    uint8_t type = m.config.ident[0] & 0x0F;
    bool indexed = type == 0 || type == 3 || type == 4; // 16-bit addresses, units by index
    bool from120 = m.config.ident[1] >= 120;
    auto put = [&](uint32_t address) {
        for (uint32_t i = 0; i < 4; ++i) {
            auto b = m.memory.find(address + i);
            t[2 + i] = b == m.memory.end() ? 0 : b->second;
        }
    };
    switch (code) {
    case 0x2E: {
        uint32_t address = indexed ? uint32_t(t[4] << 8 | t[5]) : tdx::GetLe32(t + 2);
        m.pointer = address;
        m.pointerIndex = indexed ? index : 0;
        if (from120) put(address);
        else if (!indexed) {
            t[1] = 0xAF;
            put(address);
        }
        return true;
    }
    case 0xAF: put(m.pointer + 4u * uint8_t(index - m.pointerIndex)); return true;
    case 0x2F:
        for (uint32_t i = 0; i < 4; ++i) m.memory[m.pointer + 4u * index + i] = t[2 + i];
        return true;
    default: return false;
    }
}

} // namespace devsim
