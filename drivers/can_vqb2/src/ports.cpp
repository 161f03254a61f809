// Port access: four ports per card slot, reached through the port-access device.
#include <platform/clock.h>

#include "card_state.h"

namespace vqb2 {

namespace detail {

CardLayer& Layer() {
    static CardLayer layer;
    return layer;
}

// The mask keeps the index in range: slot 4 is slot 0.
SlotState& Slot(int slot) { return Layer().slots[slot & 3]; }

tdx::NamedMutex& CardMutex() {
    // The mutex object is never deleted, so it can still be used while other statics are being
    // destroyed at the library's end.
    static tdx::NamedMutex* mutex = [] {
        auto* m = new tdx::NamedMutex;
        m->Create(kCardMutex);
        return m;
    }();
    return *mutex;
}

} // namespace detail

using detail::Slot;

int CanCard_ReadPort(int slot, WORD port) {
    if (detail::Layer().nt) return CanCard_ReadPortNt(slot, port);
    return 0; // no direct port instructions on this platform
}

void CanCard_WritePort(int slot, WORD port, BYTE value) {
    if (detail::Layer().nt) CanCard_WritePortNt(slot, port, value);
}

// The port goes out low byte first: 0x0701 becomes 01 07 00 00. A failed request or an answer of
// other than one byte gives 0, which the caller cannot tell from a real 0.
int CanCard_ReadPortNt(int slot, WORD port) {
    BYTE in[4] = {BYTE(port), BYTE(port >> 8), 0, 0};
    BYTE out = 0;
    DWORD returned = 0;
    if (!kovdev::DeviceIoControl(Slot(slot).handle, kovdev::kReadPort, in, 4, &out, 1, &returned) || returned != 1)
        return 0;
    return out;
}

bool CanCard_WritePortNt(int slot, WORD port, BYTE value) {
    BYTE in[5] = {BYTE(port), BYTE(port >> 8), 0, 0, value};
    DWORD returned = 0;
    return kovdev::DeviceIoControl(Slot(slot).handle, kovdev::kWritePort, in, 5, nullptr, 0, &returned);
}

// A handle left from an earlier start is closed first. If opening fails, the slot keeps
// kInvalidHandle, which is not 0, and later requests fail on it.
bool CanCard_OpenPortDriver(int slot) {
    if (Slot(slot).handle != 0) CanCard_ClosePortDriver(slot);
    Slot(slot).handle = kovdev::CreateFile(kovdev::kDeviceName);
    return Slot(slot).handle != kovdev::kInvalidHandle;
}

// Returns 0 when closed or when nothing was open, and 1 when the device does not know the handle,
// which then stays in the slot.
int CanCard_ClosePortDriver(int slot) {
    detail::SlotState& s = Slot(slot);
    if (s.handle == 0) return 0;
    if (!kovdev::CloseHandle(s.handle)) return 1;
    s.handle = 0;
    return 0;
}

namespace {

// Puts a memory address or a semaphore number into the slot's latch; the slot's base.
WORD Latch(int slot, WORD value) {
    // Address 1100 is 0x44C: 0x04 goes to base + 2 and 0x4C to base + 0. The OR equals an addition
    // only while the base has its two low bits clear, as 0x300 has.
    WORD base = Slot(slot).portBase;
    CanCard_WritePort(slot, WORD(base | 2), BYTE(value >> 8));
    CanCard_WritePort(slot, WORD(base | 0), BYTE(value));
    return base;
}

} // namespace

// Latching and data access are separate port requests, so another access to the same slot in
// between would redirect this one. Offset 1 reaches memory, offset 3 a semaphore.
void CanCard_WriteMemory(int slot, WORD address, BYTE value) {
    CanCard_WritePort(slot, WORD(Latch(slot, address) | 1), value);
}

BYTE CanCard_ReadMemory(int slot, WORD address) { return BYTE(CanCard_ReadPort(slot, WORD(Latch(slot, address) | 1))); }

void CanCard_WriteSemaphore(int slot, WORD number, BYTE value) {
    CanCard_WritePort(slot, WORD(Latch(slot, number) | 3), value);
}

BYTE CanCard_ReadSemaphore(int slot, WORD number) {
    return BYTE(CanCard_ReadPort(slot, WORD(Latch(slot, number) | 3)));
}

// 0x0123 becomes 0x2301; the cast drops the bits that the shift pushes above 16.
WORD CanCard_SwapBytes16(WORD value) { return WORD(value << 8 | value >> 8); }

namespace detail {

// Writing 0 asks for the semaphore and reading 0 means it was granted. A wait of 0 still reads
// once. On timeout the 1 withdraws the request, so the caller must not release again.
bool RequestSemaphore(int slot, WORD number, DWORD waitMs) {
    CanCard_WriteSemaphore(slot, number, 0);
    uint32_t start = tdx::TickCount();
    while (CanCard_ReadSemaphore(slot, number) != 0) {
        if (tdx::TickCount() - start >= waitMs) {
            CanCard_WriteSemaphore(slot, number, 1);
            return false;
        }
        tdx::SleepMs(1);
    }
    return true;
}

void ReleaseSemaphore(int slot, WORD number) { CanCard_WriteSemaphore(slot, number, 1); }

} // namespace detail

} // namespace vqb2
