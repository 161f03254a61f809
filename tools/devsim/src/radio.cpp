// The radio devices: controllers of the first kind (radio protocol 1 on
// 0x1F1/0x1F0) and devices of the second kind (protocol 30 on 0x1E1/0x1E0),
// each with a memory image, and the record of memory writes.
#include <platform/byteorder.h>

#include "devsim/simulator.h"

namespace devsim {

namespace {

// Device number in telegram bytes 0..1, least significant first.
uint16_t DeviceOf(const CanFrame& f) { return uint16_t(f.data[0] | f.data[1] << 8); }

} // namespace

// Any kind other than Radio2 is looked up among the controllers of the first kind. Null means the
// device was not added, and the setters here then do nothing.
Simulator::Radio* Simulator::FindRadio(Target kind, uint16_t device) {
    auto& all = kind == Target::Radio2 ? radios2_ : radios_;
    auto it = all.find(device);
    return it == all.end() ? nullptr : &it->second;
}

const Simulator::Radio* Simulator::FindRadio(Target kind, uint16_t device) const {
    const auto& all = kind == Target::Radio2 ? radios2_ : radios_;
    auto it = all.find(device);
    return it == all.end() ? nullptr : &it->second;
}

// Keeps a copy of the bytes, because callers pass views into a frame or a local buffer that are
// gone later.
void Simulator::NoteWrite(Target target, uint32_t unit, uint32_t address, std::span<const uint8_t> bytes,
                          uint32_t now) {
    if (recordWrites_) writes_.push_back(MemoryWrite{now, target, unit, address, {bytes.begin(), bytes.end()}});
}

// The subscript creates an empty device. Adding the same number again keeps its memory, registers
// and fault.
void Simulator::AddRadioController(uint16_t device) { radios_[device]; }

void Simulator::AddRadioDevice(uint16_t device) { radios2_[device]; }

void Simulator::SetRadioFault(uint16_t device, Fault fault) {
    if (Radio* r = FindRadio(Target::Radio1, device)) r->fault = fault;
}

void Simulator::SetRadioDeviceFault(uint16_t device, Fault fault) {
    if (Radio* r = FindRadio(Target::Radio2, device)) r->fault = fault;
}

// Stores one map entry per byte, so only written addresses take space. The write is not recorded
// here: the telegram handlers call NoteWrite themselves, which keeps presets out of the record.
void Simulator::WriteRadioMemory(Target kind, uint16_t device, uint32_t address, std::span<const uint8_t> bytes) {
    Radio* r = FindRadio(kind, device);
    if (!r) return;
    for (size_t i = 0; i < bytes.size(); ++i) r->memory[address + uint32_t(i)] = bytes[i];
}

// The result has the asked length in every case; bytes not written before, or an unknown device,
// read as zero.
std::vector<uint8_t> Simulator::ReadRadioMemory(Target kind, uint16_t device, uint32_t address, size_t length) const {
    std::vector<uint8_t> out(length, 0);
    const Radio* r = FindRadio(kind, device);
    if (!r) return out;
    for (size_t i = 0; i < length; ++i) {
        auto b = r->memory.find(address + uint32_t(i));
        if (b != r->memory.end()) out[i] = b->second;
    }
    return out;
}

// The value comes most significant byte first. Registers below kRadio1MemoryStart keep that order,
// while memory takes it reversed: 12 34 56 78 is stored as 78 56 34 12 from the address upwards.
void Simulator::SetRadioRegister(uint16_t device, uint16_t address, std::array<uint8_t, 4> bytes) {
    Radio* r = FindRadio(Target::Radio1, device);
    if (!r) return;
    address &= 0x7FFF;
    if (address < kRadio1MemoryStart) {
        r->registers[address] = bytes;
        return;
    }
    for (uint32_t i = 0; i < 4; ++i) r->memory[address + i] = bytes[3 - i];
}

// The inverse of SetRadioRegister, with the same turn of the byte order for memory. Empty only for
// an unknown device; a register not yet written reads as four zeros.
std::optional<std::array<uint8_t, 4>> Simulator::RadioRegister(uint16_t device, uint16_t address) const {
    const Radio* r = FindRadio(Target::Radio1, device);
    if (!r) return std::nullopt;
    address &= 0x7FFF;
    std::array<uint8_t, 4> v{};
    if (address < kRadio1MemoryStart) {
        auto reg = r->registers.find(address);
        if (reg != r->registers.end()) v = reg->second;
        return v;
    }
    auto bytes = ReadRadioMemory(Target::Radio1, device, address, 4);
    for (uint32_t i = 0; i < 4; ++i) v[i] = bytes[3 - i];
    return v;
}

// Radio protocol 1: [device lo, device hi, address/flags hi, lo, value 4..7].
// The answer repeats bytes 0..3; a read adds the value, a write is echoed.
void Simulator::ServeRadio(const CanFrame& f, uint32_t now) {
    uint16_t device = DeviceOf(f);
    Radio* r = FindRadio(Target::Radio1, device);
    if (!r) {
        ++stats_.ignored;
        return;
    }
    // Bit 15 marks a read, with the address in the 15 bits below. In a write, bits 14 and 13 hold
    // the byte count less one and the address has 13 bits: 0x2100 writes 2 bytes at 0x0100.
    uint16_t word = uint16_t(f.data[2] << 8 | f.data[3]);
    CanFrame a{kRadio1AnswerId, 8, f.extended, f.data};
    if (word & 0x8000) {
        // The device was found above, so the optional holds a value.
        auto v = *RadioRegister(device, word & 0x7FFF);
        for (int i = 0; i < 4; ++i) a.data[4 + i] = v[i];
    } else {
        uint16_t address = word & 0x1FFF;
        uint32_t n = (word >> 13) + 1u;
        if (n > 4) n = 4;
        uint8_t bytes[4];
        if (address < kRadio1MemoryStart) {
            auto& reg = r->registers[address];
            // A short value sits at the end of the telegram and replaces only the low bytes of the
            // register. With n = 2, data bytes 6 and 7 go to reg[2] and reg[3], and reg[0] and
            // reg[1] keep what they had.
            for (uint32_t i = 0; i < n; ++i) reg[4 - n + i] = f.data[8 - n + i];
            for (uint32_t i = 0; i < n; ++i) bytes[i] = f.data[8 - n + i];
        } else {
            // Memory takes the least significant byte first, so the value is read from byte 7
            // backwards: with n = 2, byte 7 and then byte 6.
            for (uint32_t i = 0; i < n; ++i) bytes[i] = f.data[7 - i];
            WriteRadioMemory(Target::Radio1, device, address, std::span<const uint8_t>(bytes, n));
        }
        NoteWrite(Target::Radio1, device, address, std::span<const uint8_t>(bytes, n), now);
    }
    // The write has already taken effect; only the echoed address is off by one, so the answer
    // doesn't match the request.
    if (r->fault == Fault::Wrong) a.data[3] = uint8_t(a.data[3] + 1);
    // With a delay of 0, a radio set to Fault::Late answers as promptly as one without a fault.
    Emit(r->fault, 0, a, now);
}

// Protocol 30: [device lo, device hi | flags, address (4 bytes, most
// significant first), data 6..7]. Flag 0x20 writes bytes 6 and 7, 0x10 writes
// byte 7; none reads two bytes into 6 and 7. The answer carries the device
// number without the flags.
void Simulator::ServeRadio2(const CanFrame& f, uint32_t now) {
    // The flags share byte 1 with the high part of the device number and must be masked out before
    // the lookup. Bytes ED 23 give flag 0x20 and device 0x03ED, which is 1005.
    uint8_t flags = f.data[1] & 0x30;
    uint16_t device = uint16_t(f.data[0] | (f.data[1] & ~0x30) << 8);
    Radio* r = FindRadio(Target::Radio2, device);
    if (!r) {
        ++stats_.ignored;
        return;
    }
    uint32_t address = tdx::GetBe32(f.data.data() + 2);
    CanFrame a{kRadio2AnswerId, 8, f.extended, f.data};
    a.data[1] = uint8_t(device >> 8);
    if (flags == 0x20) {
        WriteRadioMemory(Target::Radio2, device, address, std::span<const uint8_t>(f.data.data() + 6, 2));
        NoteWrite(Target::Radio2, device, address, std::span<const uint8_t>(f.data.data() + 6, 2), now);
    } else if (flags == 0x10) {
        WriteRadioMemory(Target::Radio2, device, address, std::span<const uint8_t>(f.data.data() + 7, 1));
        NoteWrite(Target::Radio2, device, address, std::span<const uint8_t>(f.data.data() + 7, 1), now);
    } else if (flags == 0) {
        auto v = ReadRadioMemory(Target::Radio2, device, address, 2);
        a.data[6] = v[0];
        a.data[7] = v[1];
    } else {
        // Both flags together are no valid request: it counts as ignored and gets no answer.
        ++stats_.ignored;
        return;
    }
    if (r->fault == Fault::Wrong) a.data[5] = uint8_t(a.data[5] + 1);
    Emit(r->fault, 0, a, now);
}

} // namespace devsim
