#pragma once
// Routing frames of the serial line: layer-7 telegrams framed as ASCII hex
// between STX and ETX (protocol 1.x) or as byte-coded frames with a one-byte
// checksum (protocols 2.x and 3.x). A passive codec without I/O: the time of
// the clock service is passed in. Shared by the driver frame and the device simulator.
#include <cstddef>
#include <cstdint>

namespace drvx::route {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr size_t kFrameSize = 256; // the longest frame the receiver takes

// CRC-16 (reflected polynomial 0x8408, start 0, no final xor), a nibble at a time.
uint16_t Crc16(const uint8_t* bytes, size_t count);
// The frame checksum: the CRC's low byte.
uint8_t Checksum(const uint8_t* bytes, size_t count);
// '0'-'9', 'A'-'F' for a nibble.
char HexDigit(uint8_t nibble);
// 0-15 for a hex digit of either case, 0 for any other character.
uint8_t HexValue(char c);

// Builds the frame of a telegram (6 bytes below protocol 20, else 8) into
// `frame` (at least 32 bytes); returns its length. Requests carry what the
// PC sends, answers what a device sends back (ASCII answers always carry the
// value, protocol 11 answers two checksum digits; '!' and '*' forms).
size_t BuildFrame(uint8_t protocol, bool request, uint16_t route1, const uint8_t* telegram, uint8_t* frame,
                  uint16_t route2);
// The 6-byte telegram of an ASCII frame (from its STX; `length` bytes):
// index, service code, then telegram bytes 5..2. Missing digits give 0.
void DecodeAscii(const uint8_t* frame, size_t length, uint8_t* telegram);

// What a completed frame carried.
struct Received {
    uint8_t telegram[8] = {}; // 6 (ASCII) or 8 bytes; at protocol 30 byte 0 is left as it was
    uint8_t protocol = 0;     // 10/11/0 ASCII, 20 '<'/'!', 21 or the slot's protocol from 30 '#'/'*'
    bool request = false;     // STX frames of request length, '<' and '#'
    uint16_t route1 = 0;
    uint16_t route2 = 0;
    bool ack = false; // a NAK inside an ASCII frame: the caller answers with one ACK byte
};

// The byte-wise receiver of one line. It owns the buffer of the frame in
// progress, so a frame may span any number of calls.
class Receiver {
public:
    // Feeds one byte received at tick `now`. `protocol` is the slot's, `modul`
    // and `pcModul` the route words a '<'/'!' frame stands for. Returns 0
    // while no valid frame is complete; else the frame length for ASCII
    // frames (at most 255), the number of telegram bytes taken for byte-coded
    // ones. `out` is written only when a frame completes (and `ack` on a NAK).
    // An ASCII frame is dropped unless it is 6, 10, 14, 16 or 18 bytes long
    // with hex digits between STX and ETX (a 16-byte answer's two checksum
    // characters are not examined).
    uint8_t ParseByte(uint8_t byte, uint32_t now, uint8_t protocol, uint16_t modul, uint16_t pcModul, Received& out);
    // A frame in progress whose time-out (500 ms ASCII, 200 ms byte-coded,
    // real time: the clock service's AnswerLimit at the frame's start) has
    // passed at `now`, or whose start lies after `now` (the tick count
    // wrapped), is dropped.
    void ResetIfExpired(uint32_t now);
    void Reset() { state_ = 0; }
    bool InProgress() const { return state_ != 0; }
    // The bytes of the frame completed last (valid until the next byte).
    const uint8_t* LastFrame() const { return buffer_; }
    size_t LastLength() const { return length_; }

private:
    uint8_t buffer_[kFrameSize] = {};
    size_t length_ = 0;
    int state_ = 0; // 0 idle, 1 ASCII, 2/3 '<'/'!' payload/checksum, 4/5 '#'/'*' payload/checksum
    size_t payload_ = 0;
    size_t expected_ = 0;
    uint32_t timeout_ = 0;
    uint32_t start_ = 0;
};

} // namespace drvx::route
