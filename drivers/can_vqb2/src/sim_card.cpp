/*
 * Simulates a four-port-per-channel CAN card in memory, with its firmware. The PC side sets a
 * memory address through ports 0 and 2, moves bytes through port 1 and requests or releases
 * semaphores through port 3. The firmware has no thread: it gets its turn inside port 3 accesses,
 * where it answers the start handshake, sends transmit ring entries to the bus and puts bus frames
 * into the receive ring. All channel state is guarded by lock_, which the public methods take and
 * the firmware helpers expect to be held.
 */
#include "vqb2/sim_card.h"

#include <cstring>

#include <platform/byteorder.h>
#include <platform/clock.h>

#include "vqb2/card.h"

namespace vqb2::sim {

// Inverts BusTiming by trying each known rate until both register bytes agree. Bytes that fit no
// rate count as 123 kbit/s.
uint32_t KbitOfTiming(uint8_t byte0, uint8_t byte1) {
    for (uint32_t kbit : kTimingRates) {
        uint8_t b0, b1;
        BusTiming(WORD(kbit), &b0, &b1);
        if (b0 == byte0 && b1 == byte1) return kbit;
    }
    return 123;
}

// Sums byte 7 to the end of the entry modulo 256, thus the identifier and the data. The bytes
// before are left out, among them 3 and 6, which carry the checksum itself.
uint8_t EntryChecksum(const uint8_t* entry) {
    uint8_t sum = 0;
    for (int i = 7; i < kTxEntrySize; ++i) sum = uint8_t(sum + entry[i]);
    return sum;
}

Card::Card(uint16_t ioAddress, Backend backend) : io_(ioAddress), backend_(std::move(backend)) {
    // Set here because WritePort refuses writes to the version byte.
    for (Channel& c : channels_) c.memory[kVersion] = kDefaultVersion;
}

Card::~Card() {
    for (Channel& c : channels_)
        if (c.bus) c.bus->Close();
}

// Masking the low two bits gives each channel a block of four ports: with the card at 0x300, port
// 0x302 belongs to channel 0. Returns -1 for a port outside the channels' blocks.
int Card::ChannelOf(uint16_t port) const {
    for (int n = 0; n < kChannels; ++n) {
        uint16_t base = uint16_t(io_ + n * kChannelStride);
        if ((port & ~3u) == (base & ~3u)) return n;
    }
    return -1;
}

uint8_t Card::ReadPort(uint16_t port) {
    int ch = ChannelOf(port);
    if (ch < 0) return 0xFF;
    std::lock_guard<std::mutex> g(lock_);
    Channel& c = channels_[ch];
    if (c.faults.noCard) return 0xFF;
    switch (port & 3) {
    case 1: return c.latch < kMemorySize ? c.memory[c.latch] : 0xFF;
    case 3: {
        // Gives the firmware a turn before the answer, so a PC that polls a semaphore also keeps
        // the card going.
        Firmware(ch, c);
        if (c.latch >= 8) return 0xFF;
        // Reading 0 confirms that the PC holds the semaphore. A denied request therefore reads as
        // 1.
        return c.held[c.latch] ? 0 : 1;
    }
    default: return 0xFF; // the latch ports are write-only
    }
}

void Card::WritePort(uint16_t port, uint8_t value) {
    int ch = ChannelOf(port);
    if (ch < 0) return;
    std::lock_guard<std::mutex> g(lock_);
    Channel& c = channels_[ch];
    if (c.faults.noCard) return;
    switch (port & 3) {
    // Ports 0 and 2 each replace one half of the latch, in either order: 0x34 to port 0 and 0x12
    // to port 2 give 0x1234.
    case 0: c.latch = uint16_t((c.latch & 0xFF00) | value); break;
    case 2: c.latch = uint16_t((c.latch & 0x00FF) | value << 8); break;
    case 1:
        if (c.latch < kMemorySize && c.latch != kVersion) c.memory[c.latch] = value;
        break;
    case 3:
        Firmware(ch, c); // the card ran until the PC's request came
        if (c.latch < 8) {
            // Writing 0 requests and writing 1 releases; other values change nothing.
            if (value == 0 && c.faults.deniedSemaphore != c.latch) c.held[c.latch] = true;
            if (value == 1) c.held[c.latch] = false;
        }
        // After a release the firmware can at once handle what the PC stored while it held the
        // semaphore.
        Firmware(ch, c);
        break;
    }
}

// Returns true if a frame waits in the receive ring or on the bus. The lock is held only while the
// state is read, so port accesses go on during the wait.
bool Card::Wait(int ch, uint32_t ms) {
    if (ch < 0 || ch >= kChannels) return false;
    Channel& c = channels_[ch];
    drvx::CanChannel* bus;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Entries the firmware took in already wait in the receive ring.
        if (c.started && c.memory[kRxWrite] != c.memory[kRxRead]) return true;
        bus = c.started ? c.bus.get() : nullptr;
    }
    if (!bus) {
        tdx::SleepMs(ms);
        return false;
    }
    return bus->WaitReceive(ms);
}

// The firmware's turn: answer the handshake, then move both rings while the PC holds none of their semaphores.
void Card::Firmware(int ch, Channel& c) {
    // The request is answered only once the PC has let go of semaphore 6.
    if (c.memory[kHandshake] == kHandshakeRequest && !c.held[6] && !c.faults.noHandshake) Start(ch, c);
    if (!c.started) return;
    // Semaphores 0 and 1 hold off the transmit ring, 2 and 3 the receive ring, so the PC can block
    // one direction while the other runs on.
    if (!c.faults.ringStuck && !c.held[0] && !c.held[1]) TakeEntries(c, kTxEntries);
    if (!c.held[2] && !c.held[3]) FillReceiveRing(c);
}

void Card::Start(int ch, Channel& c) {
    c.kbit = KbitOfTiming(c.memory[kTiming0], c.memory[kTiming1]);
    // The bus object lives as long as the card (a wait may be using it); a restart reopens it.
    if (c.bus) c.bus->Close();
    else if (backend_) c.bus = backend_(ch);
    std::string error;
    // A bus that fails to open is closed again, but the handshake is still answered and the
    // channel counts as started.
    if (c.bus && !c.bus->Open(c.kbit, &error)) c.bus->Close();
    // Empties the receive ring by moving the write index to the PC's read index.
    c.memory[kRxWrite] = c.memory[kRxRead];
    c.memory[kHandshake] = kHandshakeAnswer;
    // A restart forgets the locked identifiers, so the PC has to lock them again.
    c.locked.reset();
    c.started = true;
    ++c.count.starts;
}

// Handles up to limit entries and returns how many it took, rejected ones included.
int Card::TakeEntries(Channel& c, int limit) {
    int taken = 0;
    for (; taken < limit; ++taken) {
        uint8_t read = c.memory[kTxRead], write = c.memory[kTxWrite];
        // Stops at an empty ring, and at an index out of range before it is used to address
        // memory.
        if (read >= kTxEntries || write >= kTxEntries || read == write) break;
        const uint8_t* e = c.memory + kTxRing + kTxEntrySize * read;
        // The checksum is split over two high nibbles: with e[3] = 0x70 and e[6] = 0xA8 it is
        // 0xA7, and the low nibble of e[6] gives length 8.
        uint8_t sum = uint8_t((e[3] >> 4) | (e[6] & 0xF0));
        uint16_t id = tdx::GetBe16(e + 7);
        uint8_t length = e[6] & 0x0F;
        if (sum != EntryChecksum(e)) {
            ++c.count.badChecksum;
        } else if (id > 0x7FF || (e[2] != kTypeLock && e[2] != kTypeUnlock && length > 8)) {
            ++c.count.badEntry;
        } else if (e[2] == kTypeLock) {
            c.locked.set(id);
        } else if (e[2] == kTypeUnlock) {
            c.locked.reset(id);
        } else if (e[2] == kTypeSend || e[2] == kTypeSendExpectAnswer) {
            drvx::CanFrame f;
            f.id = id;
            f.len = length;
            memcpy(f.data.data(), e + 9, 8);
            if (c.bus && c.bus->Send(f)) ++c.count.sent;
        }
        // Rejected entries are passed over too; otherwise one bad entry would block the ring.
        c.memory[kTxRead] = uint8_t((read + 1) % kTxEntries);
    }
    return taken;
}

void Card::FillReceiveRing(Channel& c) {
    if (!c.bus) return;
    for (;;) {
        uint8_t write = c.memory[kRxWrite];
        // The indexes wrap as bytes, so write 255 with read 0 is full. One entry stays unused,
        // since equal indexes mean empty. The counter counts turns that met a full ring, not
        // frames.
        if (uint8_t(write + 1) == c.memory[kRxRead]) { // full: the frames wait on the bus
            ++c.count.overflow;
            return;
        }
        drvx::CanFrame f;
        if (!c.bus->Receive(f)) return;
        if (f.extended || f.id > 0x7FF) continue; // the card carries 11-bit identifiers
        if (c.locked.test(f.id)) {
            ++c.count.lockedDropped;
            continue;
        }
        uint8_t* e = c.memory + kRxRing + kRxEntrySize * write;
        tdx::PutBe16(e, uint16_t(f.id));
        e[2] = 0;
        // Time stamp in units of 10 ms; 16 bits wrap after 655360 ms, about 11 minutes.
        tdx::PutBe16(e + 3, uint16_t(tdx::TickCount() / 10));
        e[5] = c.faults.badLength ? 12 : f.len;
        memcpy(e + 6, f.data.data(), 8);
        c.memory[kRxWrite] = uint8_t(write + 1);
    }
}

// Here and in the accessors below ch is used as an index without a check, so callers must pass 0
// to kChannels - 1. A negative version restores the default one.
void Card::SetFaults(int ch, const Faults& faults) {
    std::lock_guard<std::mutex> g(lock_);
    Channel& c = channels_[ch];
    c.faults = faults;
    c.memory[kVersion] = faults.version >= 0 ? uint8_t(faults.version) : kDefaultVersion;
}

// Reads memory directly: the latch stays as it is and the firmware gets no turn.
uint8_t Card::Peek(int ch, uint16_t address) {
    std::lock_guard<std::mutex> g(lock_);
    return address < kMemorySize ? channels_[ch].memory[address] : 0xFF;
}

void Card::Poke(int ch, uint16_t address, uint8_t value) {
    std::lock_guard<std::mutex> g(lock_);
    if (address < kMemorySize) channels_[ch].memory[address] = value;
}

bool Card::SemaphoreHeld(int ch, int number) {
    std::lock_guard<std::mutex> g(lock_);
    return channels_[ch].held[number & 7];
}

bool Card::Started(int ch) {
    std::lock_guard<std::mutex> g(lock_);
    return channels_[ch].started;
}

uint32_t Card::Kbit(int ch) {
    std::lock_guard<std::mutex> g(lock_);
    return channels_[ch].kbit;
}

bool Card::Locked(int ch, uint32_t id) {
    std::lock_guard<std::mutex> g(lock_);
    return id < 0x800 && channels_[ch].locked.test(id);
}

Counters Card::Count(int ch) {
    std::lock_guard<std::mutex> g(lock_);
    return channels_[ch].count;
}

// Takes entries whatever the semaphores, the ringStuck fault or the started state say.
void Card::TakeTransmit(int ch, int n) {
    std::lock_guard<std::mutex> g(lock_);
    TakeEntries(channels_[ch], n);
}

} // namespace vqb2::sim
