// The simulated module that answers the parameter services of slots without line.
#include <cstring>

#include <platform/byteorder.h>

#include "driverx/frame.h"

namespace {

// Keeps one simulated module for the whole process and answers six-byte telegrams from it by
// rewriting their value bytes. A telegram is split into index, service, read bit and value, and
// the service then selects the table it reads or writes. Pointer, remaining length and lock
// persist between telegrams, so the result of one can depend on those before it until a reset
// zeroes everything.
struct SimulatedModule {
    DWORD main[128][16];
    WORD special[16][2];
    DWORD info[16];
    bool locked;
    DWORD pointer;
    DWORD remaining;
    BYTE memory[4096]; // the simulated memory image
};

SimulatedModule g_sim{};

using tdx::GetLe32;
using tdx::PutLe32;

DWORD MemoryWord(DWORD at) {
    // The last address that still holds four bytes is 4092; anything above reads as 0.
    if (at > sizeof(g_sim.memory) - 4) return 0;
    return GetLe32(g_sim.memory + at);
}

} // namespace

void L7_Drv_ResetSimulatedModule() { g_sim = SimulatedModule{}; }

void L7_Drv_SimulateTelegram(DWORD, BYTE* t) {
    BYTE i = t[0];
    BYTE s = t[1] & 0x7F;
    bool read = (t[1] & 0x80) != 0;
    DWORD value = GetLe32(t + 2);
    if (s >= 50 && s <= 126) return;
    // Forcing the read keeps a write to these services from changing main; the sender gets the
    // stored value back.
    if (s == 6 || s == 7 || s == 0x26 || s == 0x27 || s == 0x2B) read = true; // read-only services
    switch (s) {
    case 0x17:
        if ((t[2] == 2 || t[2] == 5) && t[3] == 0xFA && t[4] == 0x05 && t[5] == 0xFA) g_sim.locked = true;
        else if (t[2] == 6) g_sim.locked = false;
        return;
    case 0x18:
    case 0x29: return;
    case 0x1A: PutLe32(t + 2, 0); return;
    case 0x2E:
        g_sim.pointer = value;
        g_sim.remaining = i;
        // The pointer is not advanced here, so the 0x2F that follows starts at this same address.
        PutLe32(t + 2, MemoryWord(g_sim.pointer));
        return;
    case 0x2F:
        if (read) {
            PutLe32(t + 2, MemoryWord(g_sim.pointer));
            g_sim.pointer += 4;
        } else {
            DWORD n = g_sim.remaining < 4 ? g_sim.remaining : 4;
            if (g_sim.pointer <= sizeof(g_sim.memory) && n <= sizeof(g_sim.memory) - g_sim.pointer) {
                memcpy(g_sim.memory + g_sim.pointer, t + 2, n);
                g_sim.pointer += n;
                g_sim.remaining -= n;
            }
        }
        return;
    case 0x30:
        if (i >= 16) return;
        if (read) {
            PutLe32(t + 2, DWORD(g_sim.special[i][0]) | DWORD(g_sim.special[i][1]) << 16);
        } else if (!g_sim.locked) {
            g_sim.special[i][0] = WORD(value);
            g_sim.special[i][1] = WORD(value >> 16);
        }
        return;
    case 0x7F:
        if (i >= 16) return;
        if (read) PutLe32(t + 2, g_sim.info[i]);
        else g_sim.info[i] = value;
        return;
    default:
        // A read beyond index 15 runs on into the following rows of the one table block.
        if (read) {
            DWORD flat = DWORD(s) * 16 + i;
            PutLe32(t + 2, flat < 128 * 16 ? (&g_sim.main[0][0])[flat] : 0);
        } else if (i < 16) {
            g_sim.main[s][i] = value;
        }
        return;
    }
}
