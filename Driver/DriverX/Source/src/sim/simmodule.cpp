// The simulated module that answers the parameter services of slots without line.
#include <cstring>

#include <platform/byteorder.h>

#include "driverx/frame.h"
#include "frame_state.h"

namespace {

using drvx::SimulatedModule;
using tdx::GetLe32;
using tdx::PutLe32;

// Answers six-byte parameter telegrams in place, from tables in memory instead of a module on a
// line. Byte 0 is the index, byte 1 the service with its top bit set for a read, and bytes 2 to 5
// a little-endian value that a read overwrites. The state belongs to the driver, so the exported
// functions act on the current driver and drvx::SimulateTelegram on the one it is given. Memory
// access needs two steps: 0x2E sets pointer and length, then 0x2F moves the data.
DWORD MemoryWord(const SimulatedModule& sim, DWORD at) {
    if (at > sizeof(sim.memory) - 4) return 0;
    return GetLe32(sim.memory + at);
}

} // namespace

void L7_Drv_ResetSimulatedModule() { drvx::CurrentDriver().State().sim = SimulatedModule{}; }

void L7_Drv_SimulateTelegram(DWORD, BYTE* t) { drvx::SimulateTelegram(drvx::CurrentDriver(), t); }

void drvx::SimulateTelegram(Driver& driver, BYTE* t) {
    SimulatedModule& sim = driver.State().sim;
    BYTE i = t[0];
    BYTE s = t[1] & 0x7F;
    bool read = (t[1] & 0x80) != 0;
    DWORD value = GetLe32(t + 2);
    if (s >= 50 && s <= 126) return;
    if (s == 6 || s == 7 || s == 0x26 || s == 0x27 || s == 0x2B) read = true; // read-only services
    switch (s) {
    case 0x17:
        if ((t[2] == 2 || t[2] == 5) && t[3] == 0xFA && t[4] == 0x05 && t[5] == 0xFA) sim.locked = true;
        else if (t[2] == 6) sim.locked = false;
        return;
    case 0x18:
    case 0x29: return;
    case 0x1A: PutLe32(t + 2, 0); return;
    case 0x2E:
        sim.pointer = value;
        sim.remaining = i;
        PutLe32(t + 2, MemoryWord(sim, sim.pointer));
        return;
    case 0x2F:
        if (read) {
            PutLe32(t + 2, MemoryWord(sim, sim.pointer));
            sim.pointer += 4;
        } else {
            DWORD n = sim.remaining < 4 ? sim.remaining : 4;
            // Testing the pointer first keeps the subtraction from wrapping. A length of 6 is
            // stored as 4 bytes and then 2; a piece that does not fit is dropped whole and the
            // pointer stays.
            if (sim.pointer <= sizeof(sim.memory) && n <= sizeof(sim.memory) - sim.pointer) {
                memcpy(sim.memory + sim.pointer, t + 2, n);
                sim.pointer += n;
                sim.remaining -= n;
            }
        }
        return;
    case 0x30:
        if (i >= 16) return;
        if (read) {
            PutLe32(t + 2, DWORD(sim.special[i][0]) | DWORD(sim.special[i][1]) << 16);
        } else if (!sim.locked) {
            sim.special[i][0] = WORD(value);
            sim.special[i][1] = WORD(value >> 16);
        }
        return;
    case 0x7F:
        if (i >= 16) return;
        if (read) PutLe32(t + 2, sim.info[i]);
        else sim.info[i] = value;
        return;
    default:
        // A read beyond index 15 runs on into the following rows of the one table block.
        if (read) {
            // Index 20 of service 5 gives 5 * 16 + 20 = 100, which is main[6][4].
            DWORD flat = DWORD(s) * 16 + i;
            PutLe32(t + 2, flat < 128 * 16 ? (&sim.main[0][0])[flat] : 0);
        } else if (i < 16) {
            sim.main[s][i] = value;
        }
        return;
    }
}
