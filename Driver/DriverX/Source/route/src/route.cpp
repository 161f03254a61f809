// Routing frames of the serial line: builder, checksum and byte-wise receiver.
#include "driverx/route.h"

#include <cstring>
#include <initializer_list>

#include <platform/clock.h>

namespace drvx::route {

// Works in four-bit steps without a table, low nibble first, starting from 0. Multiplying t by
// 0x1081 puts copies of t at bits 0, 7 and 12; they never overlap, so the product equals XORing
// them. For the single byte 0x01 the first step gives 0x1081, the second 0x0108 ^ 0x1081 = 0x1189.
uint16_t Crc16(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        for (uint8_t nibble : {uint8_t(bytes[i] & 0x0F), uint8_t(bytes[i] >> 4)}) {
            uint16_t t = (crc ^ nibble) & 0x0F;
            crc = uint16_t((crc >> 4) ^ (t * 0x1081));
        }
    }
    return crc;
}

// Only the low byte of the CRC goes on the line: 0x89 for the single byte 0x01.
uint8_t Checksum(const uint8_t* bytes, size_t count) { return uint8_t(Crc16(bytes, count)); }

char HexDigit(uint8_t nibble) {
    nibble &= 0x0F;
    return char(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
}

// A character that is no hex digit gives 0, just like '0', so callers that must tell them apart
// check first.
uint8_t HexValue(char c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    return 0;
}

namespace {

bool IsHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// An ASCII frame of one of the known lengths whose digits are all hex digits;
// the two checksum characters of a 16-byte answer are not examined. A digit
// flipped into another character would otherwise read as 0.
bool AsciiFrameWellFormed(const uint8_t* frame, size_t length) {
    size_t digits;
    switch (length) {
    // The lengths BuildFrame produces: STX and ETX around 4, 8, 12 or 16 digits. Length 16 is a
    // routed answer, 12 digits and two checksum characters.
    case 6:
    case 10:
    case 14:
    case 18: digits = length - 2; break;
    case 16: digits = 12; break;
    default: return false;
    }
    for (size_t i = 1; i <= digits; ++i)
        if (!IsHexDigit(frame[i])) return false;
    return true;
}

size_t PutHex(uint8_t* p, uint8_t byte) {
    p[0] = uint8_t(HexDigit(byte >> 4));
    p[1] = uint8_t(HexDigit(byte));
    return 2;
}

} // namespace

// Returns the bytes written to f, at most 18 (a routed ASCII write: STX, 4 route digits, 12
// telegram digits, ETX), so f needs that room. Protocols below 20 send hex text, the others raw
// bytes.
size_t BuildFrame(uint8_t protocol, bool request, uint16_t route1, const uint8_t* t, uint8_t* f, uint16_t route2) {
    size_t n = 0;
    if (protocol < 20) {
        f[n++] = kStx;
        bool routed = protocol > 10;
        if (routed && request) {
            n += PutHex(f + n, uint8_t(route1 >> 8));
            n += PutHex(f + n, uint8_t(route1));
        }
        n += PutHex(f + n, t[0]);
        n += PutHex(f + n, t[1]);
        // A request with the top bit of t[1] set carries no value. Otherwise the four value bytes
        // go out from t[5] down to t[2], the order DecodeAscii expects.
        if (!request || !(t[1] & 0x80))
            for (int i = 5; i >= 2; --i) n += PutHex(f + n, t[i]);
        // Covers the characters after STX, not STX itself.
        if (routed && !request) n += PutHex(f + n, Checksum(f + 1, n - 1));
        f[n++] = kEtx;
        return n;
    }
    if (protocol >= 30) {
        f[n++] = request ? '#' : '*';
        // t[0] is not transmitted in this form; the receiver leaves its telegram[0] untouched.
        memcpy(f + n, t + 1, 7);
        n += 7;
    } else if (protocol == 21) {
        f[n++] = request ? '#' : '*';
        f[n++] = uint8_t(route1);
        f[n++] = uint8_t(route1 >> 8);
        f[n++] = uint8_t(route2);
        f[n++] = uint8_t(route2 >> 8);
        memcpy(f + n, t, 8);
        n += 8;
    } else {
        f[n++] = request ? '<' : '!';
        memcpy(f + n, t, 8);
        n += 8;
    }
    // Unlike the ASCII form, this checksum includes the start character.
    f[n] = Checksum(f, n);
    return n + 1;
}

// Sets t[0] to t[5] only; the caller fills the rest. The value digits "12345678" give t[5] = 0x12
// down to t[2] = 0x78.
void DecodeAscii(const uint8_t* frame, size_t length, uint8_t* t) {
    auto digit = [&](size_t i) -> uint8_t {
        // Characters beyond the frame (or its ETX) decode as 0.
        if (i >= length || frame[i] == kEtx) return 0;
        return HexValue(char(frame[i]));
    };
    auto byteAt = [&](size_t i) -> uint8_t { return uint8_t(digit(i) << 4 | digit(i + 1)); };
    t[0] = byteAt(1);
    t[1] = byteAt(3);
    t[5] = byteAt(5);
    t[4] = byteAt(7);
    t[3] = byteAt(9);
    t[2] = byteAt(11);
}

// ParseByte only records start_ and timeout_; the expiry is tested here. A clock that has wrapped
// below start_ also counts as expired.
void Receiver::ResetIfExpired(uint32_t now) {
    if (state_ != 0 && (now < start_ || now - start_ >= timeout_)) state_ = 0;
}

// Returns 0 until a frame is complete and accepted, then the frame length for ASCII or the
// telegram bytes (8 or 7) for binary. State 1 gathers ASCII up to ETX; 2 and 4 count payload
// bytes, and 3 and 5 take the checksum byte that follows.
uint8_t Receiver::ParseByte(uint8_t b, uint32_t now, uint8_t protocol, uint16_t modul, uint16_t pcModul,
                            Received& out) {
    if (state_ == 0) {
        if (b == kStx) {
            state_ = 1;
            timeout_ = tdx::AnswerLimit(500);
        } else if (b == '<' || b == '!') {
            state_ = 2;
            expected_ = 8;
            timeout_ = tdx::AnswerLimit(200);
        } else if (b == '#' || b == '*') {
            state_ = 4;
            // Four route bytes plus eight telegram bytes, or seven telegram bytes alone from
            // protocol 30 on.
            expected_ = protocol < 30 ? 12 : 7;
            timeout_ = tdx::AnswerLimit(200);
        } else {
            return 0;
        }
        buffer_[0] = b;
        length_ = 1;
        payload_ = 0;
        start_ = now;
        return 0;
    }
    if (length_ >= kFrameSize) { // would grow beyond the buffer: dropped
        state_ = 0;
        return 0;
    }
    buffer_[length_++] = b;
    switch (state_) {
    case 1: {
        // A NAK is reported through out.ack alone, as the return value stays 0.
        if (b == kNak) {
            state_ = 0;
            out.ack = true;
            return 0;
        }
        if (b != kEtx) return 0;
        state_ = 0;
        size_t L = length_;
        if (!AsciiFrameWellFormed(buffer_, L)) return 0;
        out.request = L == 6 || L == 10 || L == 18;
        out.protocol = L == 6 || L == 14 ? 10 : (L == 10 || L == 18 || L == 16) ? 11 : 0;
        DecodeAscii(buffer_, L, out.telegram);
        out.telegram[6] = out.telegram[7] = 0;
        out.route1 = out.route2 = 0;
        return uint8_t(L > 255 ? 255 : L);
    }
    case 2:
        if (++payload_ == expected_) state_ = 3;
        return 0;
    case 3: {
        state_ = 0;
        // b is already in the buffer, so length_ - 1 leaves it out: 9 of 10 bytes are summed.
        if (Checksum(buffer_, length_ - 1) != b) return 0;
        out.request = buffer_[0] == '<';
        out.protocol = 20;
        // This frame form carries no route, so the caller's numbers stand in.
        out.route1 = modul;
        out.route2 = pcModul;
        memcpy(out.telegram, buffer_ + 1, 8);
        return 8;
    }
    case 4:
        if (++payload_ == expected_) state_ = 5;
        return 0;
    case 5: {
        state_ = 0;
        if (Checksum(buffer_, length_ - 1) != b) return 0;
        out.request = buffer_[0] == '#';
        out.route1 = uint16_t(buffer_[1] | buffer_[2] << 8);
        out.route2 = uint16_t(buffer_[3] | buffer_[4] << 8);
        if (protocol < 30) {
            out.protocol = 21;
            memcpy(out.telegram, buffer_ + 5, 8);
            return 8;
        }
        out.protocol = protocol;
        memcpy(out.telegram + 1, buffer_ + 1, 7);
        return 7;
    }
    default: state_ = 0; return 0;
    }
}

} // namespace drvx::route
