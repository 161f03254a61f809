#pragma once
// The simulated second-generation CAN card: four channels, each with its own
// card memory (rings, indices, version and timing bytes, handshake byte) and
// eight semaphores, reached through four I/O ports per channel. Its firmware
// is passive: it runs inside the port requests, at every access to a
// semaphore port, and takes the transmit ring onto a CAN channel back-end of
// the frame and fills the receive ring from it. Fault switches for tests.
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <driverx/can_channel.h>

namespace vqb2::sim {

constexpr int kChannels = 4;
constexpr uint16_t kChannelStride = 0x400;
constexpr size_t kMemorySize = 6032;
constexpr uint8_t kDefaultVersion = 210;

// Card memory map.
constexpr uint16_t kTiming0 = 0, kHandshake = 2, kDistance = 3, kVersion = 5, kTiming1 = 6;
constexpr uint16_t kTxWrite = 10, kTxRead = 11, kTxRing = 12;
constexpr uint16_t kRxWrite = 1100, kRxRead = 1101, kRxRing = 1102;
constexpr uint16_t kAuxWrite = 4686, kAuxRead = 4687;
constexpr int kTxEntries = 64, kTxEntrySize = 17;
constexpr int kRxEntries = 256, kRxEntrySize = 14;
constexpr uint8_t kHandshakeRequest = 0x5A, kHandshakeAnswer = 0xA5;

// Transmit entry types.
constexpr uint8_t kTypeUnlock = 0, kTypeSend = 1, kTypeSendExpectAnswer = 3, kTypeLock = 4;

struct Faults {
    bool noCard = false;      // every port of the channel reads 0xFF, writes are lost
    int version = -1;         // version byte at address 5 (-1: the default)
    int deniedSemaphore = -1; // this semaphore is never granted
    bool noHandshake = false; // 0x5A is never answered
    bool ringStuck = false;   // the transmit ring is not emptied
    bool badLength = false;   // receive entries carry a length byte of 12
};

struct Counters {
    uint64_t sent = 0;          // frames put on the bus
    uint64_t badChecksum = 0;   // transmit entries refused for their checksum
    uint64_t badEntry = 0;      // transmit entries with a length above 8 or an identifier above 0x7FF
    uint64_t lockedDropped = 0; // received frames on a locked identifier
    uint64_t overflow = 0;      // received frames left on the bus while the receive ring was full
    uint64_t starts = 0;        // handshakes answered
};

class Card {
public:
    using Backend = std::function<std::unique_ptr<drvx::CanChannel>(int channel)>;
    // The card at `ioAddress`; channel n answers at ioAddress + n * 0x400.
    Card(uint16_t ioAddress, Backend backend);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    uint16_t IoAddress() const { return io_; }
    // The channel whose four ports hold `port`, else -1.
    int ChannelOf(uint16_t port) const;

    // One port request. Ports of no channel read 0xFF.
    uint8_t ReadPort(uint16_t port);
    void WritePort(uint16_t port, uint8_t value);
    // Waits at most `ms` for the channel's bus to deliver (the card's line to the PC); true when something may wait.
    bool Wait(int channel, uint32_t ms);

    // Test view and switches.
    void SetFaults(int channel, const Faults& faults);
    uint8_t Peek(int channel, uint16_t address);
    void Poke(int channel, uint16_t address, uint8_t value);
    bool SemaphoreHeld(int channel, int number);
    bool Started(int channel);
    uint32_t Kbit(int channel);
    bool Locked(int channel, uint32_t id);
    Counters Count(int channel);
    // Takes up to `n` transmit entries now, also while the ring is stuck.
    void TakeTransmit(int channel, int n);

private:
    struct Channel {
        uint8_t memory[kMemorySize] = {};
        uint16_t latch = 0;
        bool held[8] = {};
        Faults faults;
        bool started = false;
        uint32_t kbit = 0;
        std::bitset<0x800> locked;
        std::unique_ptr<drvx::CanChannel> bus; // made at the first start, kept until the card goes
        Counters count;
    };
    void Firmware(int ch, Channel& c);
    void Start(int ch, Channel& c);
    int TakeEntries(Channel& c, int limit);
    void FillReceiveRing(Channel& c);
    uint16_t io_;
    Backend backend_;
    std::mutex lock_;
    Channel channels_[kChannels];
};

// The bit rate (kbit/s) the two timing bytes stand for; 123 for any other pair.
uint32_t KbitOfTiming(uint8_t byte0, uint8_t byte1);
// Checksum of a transmit entry: the 8-bit sum of bytes 7 to 16.
uint8_t EntryChecksum(const uint8_t* entry);

} // namespace vqb2::sim
