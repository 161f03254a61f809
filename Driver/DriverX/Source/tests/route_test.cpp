// Routing frames of the serial line: every request form built, every answer
// form parsed, the checksum, and the receiver's drops and time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driverx/route.h"

#include <platform/clock.h>

namespace {

using namespace drvx::route;
using Bytes = std::vector<uint8_t>;

// The two extra bytes hold STX in front and ETX behind, so "0185" becomes 6 bytes and an empty
// string still gives a frame of STX and ETX alone.
Bytes Ascii(const std::string& digits) {
    Bytes b(digits.size() + 2);
    b.front() = kStx;
    std::copy(digits.begin(), digits.end(), b.begin() + 1);
    b.back() = kEtx;
    return b;
}

// The checksum is taken over every byte already in the vector, start character included, and only
// then appended, so it must be the last step in making an expected frame.
Bytes WithChecksum(Bytes b) {
    b.push_back(Checksum(b.data(), b.size()));
    return b;
}

// Builds a frame through BuildFrame and returns just the bytes it reports as written. The telegram
// is copied into a zeroed 8-byte buffer, so a 6-byte ASCII telegram leaves two defined bytes
// behind it; a caller must not pass more than 8.
Bytes Built(uint8_t protocol, bool request, uint16_t r1, const Bytes& telegram, uint16_t r2) {
    uint8_t t[8] = {};
    memcpy(t, telegram.data(), telegram.size());
    uint8_t f[32];
    size_t n = BuildFrame(protocol, request, r1, t, f, r2);
    return Bytes(f, f + n);
}

TEST(RouteCodec, ChecksumIsTheLowByteOfTheKermitCrc) {
    const char* digits = "123456789";
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x2189);
    EXPECT_EQ(Checksum(reinterpret_cast<const uint8_t*>(digits), 9), 0x89);
    EXPECT_EQ(HexDigit(0), '0');
    EXPECT_EQ(HexDigit(11), 'B');
    EXPECT_EQ(HexValue('f'), 15);
    EXPECT_EQ(HexValue('F'), 15);
    EXPECT_EQ(HexValue('G'), 0);
}

// Value bytes lie low byte first in the telegram but go out as ASCII digits high byte first: 78 56
// 34 12 becomes "12345678". Protocol 1.1 puts route1 in front as four digits, 0x1A2 as "01A2".
// Protocol 2.1 sends both routes as words, low byte first, ahead of all eight telegram bytes,
// while 3.0 leaves telegram byte 0 out.
TEST(RouteCodec, EveryRequestForm) {
    const Bytes t8{0x00, 0x3F, 0x01, 0x05, 0x78, 0x56, 0x34, 0x12};
    struct Case {
        const char* name;
        uint8_t protocol;
        uint16_t route1, route2;
        Bytes telegram;
        Bytes frame;
    } cases[] = {
        {"1.0 read", 10, 3, 63, {0x12, 0x85, 0, 0, 0, 0}, Ascii("1285")},
        {"1.0 write", 10, 3, 63, {0x01, 0x05, 0x78, 0x56, 0x34, 0x12}, Ascii("010512345678")},
        {"1.1 write", 11, 3, 63, {0x01, 0x05, 0x78, 0x56, 0x34, 0x12}, Ascii("0003010512345678")},
        {"1.1 read", 11, 0x1A2, 63, {0x12, 0x85, 0, 0, 0, 0}, Ascii("01A21285")},
        {"2.0", 20, 3, 63, t8, WithChecksum(Bytes{'<', 0x00, 0x3F, 0x01, 0x05, 0x78, 0x56, 0x34, 0x12})},
        {"2.5", 25, 3, 63, t8, WithChecksum(Bytes{'<', 0x00, 0x3F, 0x01, 0x05, 0x78, 0x56, 0x34, 0x12})},
        {"2.1", 21, 0x0103, 63, t8,
         WithChecksum(Bytes{'#', 0x03, 0x01, 0x3F, 0x00, 0x00, 0x3F, 0x01, 0x05, 0x78, 0x56, 0x34, 0x12})},
        {"3.0", 30, 3, 63, t8, WithChecksum(Bytes{'#', 0x3F, 0x01, 0x05, 0x78, 0x56, 0x34, 0x12})},
    };
    for (const Case& c : cases) EXPECT_EQ(Built(c.protocol, true, c.route1, c.telegram, c.route2), c.frame) << c.name;
    // The lengths by hand: STX, 4 digits and ETX make 6; 4 route and 12 telegram digits with STX
    // and ETX make 18; '#', 7 telegram bytes and the checksum make 9.
    EXPECT_EQ(cases[0].frame.size(), 6u);
    EXPECT_EQ(cases[2].frame.size(), 18u);
    EXPECT_EQ(cases[7].frame.size(), 9u);
}

struct Parsed {
    uint8_t result = 0;
    Received r;
    int acks = 0;
};

// Runs the bytes through the caller's receiver, all at the same time stamp. The receiver keeps its
// state between calls, so a frame can be split over two calls or follow a broken one. The 3 and 63
// handed to ParseByte are the routes expected back for '!' and '<' frames, which carry none
// themselves.
Parsed Feed(Receiver& rx, const Bytes& bytes, uint8_t protocol = 20, uint32_t now = 1000) {
    Parsed p;
    memset(p.r.telegram, 0xEE, 8); // byte 0 at protocol 3.0 stays as it was
    for (uint8_t b : bytes) {
        // Cleared before each byte so that one acknowledge is counted once and not again for the
        // bytes after it.
        p.r.ack = false;
        uint8_t got = rx.ParseByte(b, now, protocol, 3, 63, p.r);
        if (p.r.ack) ++p.acks;
        // ParseByte returns 0 for a byte that completes nothing, so only a nonzero result is kept;
        // with several frames in one call the last one wins.
        if (got) p.result = got;
    }
    return p;
}

// For ASCII frames the expected result is the whole frame length, for example 14 for STX, 12
// digits and ETX; for byte-coded frames it is the number of telegram bytes, 8 or 7.
TEST(RouteCodec, EveryAnswerForm) {
    const Bytes t8{0x00, 0x3F, 0x01, 0x85, 0xF4, 0x01, 0x00, 0x00};
    const Bytes t6{0x01, 0x85, 0xF4, 0x01, 0x00, 0x00};
    struct Case {
        const char* name;
        Bytes frame;
        // The same '*' reads differently by this value: at 20 two route words follow it, at 30 the
        // telegram starts at once. There route1 comes from the bytes 3F 01 as 0x013F and route2
        // from 85 F4 as 0xF485.
        uint8_t slotProtocol;
        uint8_t result, protocol;
        bool request;
        uint16_t route1, route2;
        Bytes telegram;
    } cases[] = {
        {"ASCII 14", Built(10, false, 0, t6, 0), 10, 14, 10, false, 0, 0, t6},
        {"ASCII 16, checksum digits not checked", Ascii("0185000001F4ZZ"), 10, 16, 11, false, 0, 0, t6},
        {"ASCII 16 as a device builds it", Built(11, false, 3, t6, 63), 10, 16, 11, false, 0, 0, t6},
        {"ASCII read request", Ascii("0185"), 10, 6, 10, true, 0, 0, {0x01, 0x85, 0, 0, 0, 0}},
        {"'!'", Built(20, false, 0, t8, 0), 20, 8, 20, false, 3, 63, t8},
        {"'<'", Built(20, true, 0, t8, 0), 20, 8, 20, true, 3, 63, t8},
        {"'*' below 3.0", Built(21, false, 5, t8, 63), 20, 8, 21, false, 5, 63, t8},
        {"'#' below 3.0", Built(21, true, 5, t8, 63), 20, 8, 21, true, 5, 63, t8},
        {"'*' from 3.0: route words are telegram bytes",
         Built(30, false, 0, t8, 0),
         30,
         7,
         30,
         false,
         0x013F,
         0xF485,
         {0xEE, 0x3F, 0x01, 0x85, 0xF4, 0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        Receiver rx;
        Parsed p = Feed(rx, c.frame, c.slotProtocol);
        EXPECT_EQ(p.result, c.result) << c.name;
        EXPECT_EQ(p.r.protocol, c.protocol) << c.name;
        EXPECT_EQ(p.r.request, c.request) << c.name;
        EXPECT_EQ(p.r.route1, c.route1) << c.name;
        EXPECT_EQ(p.r.route2, c.route2) << c.name;
        // Only as many bytes as the case lists are compared, so for the 6-byte ASCII telegrams the
        // last two bytes are left out.
        EXPECT_EQ(Bytes(p.r.telegram, p.r.telegram + c.telegram.size()), c.telegram) << c.name;
        EXPECT_FALSE(rx.InProgress()) << c.name;
    }
}

// One receiver serves the whole test, so each good frame also proves that the bad input before it
// left nothing behind.
TEST(RouteCodec, BadFramesAreDroppedAndTheNextOneIsRecognised) {
    const Bytes t8{0, 0x3F, 1, 0x85, 1, 2, 3, 4};
    Receiver rx;
    Bytes bad = Built(20, false, 0, t8, 0);
    // XOR with a nonzero value changes the checksum whatever it was, so the frame is certain to be
    // wrong in that byte alone.
    bad.back() ^= 0x5A;
    EXPECT_EQ(Feed(rx, bad).result, 0);
    EXPECT_EQ(Feed(rx, Ascii("0185000001F4")).result, 14);

    // STX NAK: one ACK, no frame.
    Parsed nak = Feed(rx, {kStx, kNak});
    EXPECT_EQ(nak.acks, 1);
    EXPECT_EQ(nak.result, 0);
    EXPECT_FALSE(rx.InProgress());

    // An ASCII frame that would pass 256 bytes is dropped; the next one counts.
    Bytes longFrame{kStx};
    longFrame.insert(longFrame.end(), 300, '1');
    longFrame.push_back(kEtx);
    EXPECT_EQ(Feed(rx, longFrame).result, 0);
    EXPECT_EQ(Feed(rx, Built(20, false, 0, t8, 0)).result, 8);
    // 256 bytes still fit the buffer, and the receiver is idle after them.
    Bytes full{kStx};
    // STX, 254 digits and ETX are exactly 256 bytes.
    full.insert(full.end(), 254, '1');
    full.push_back(kEtx);
    EXPECT_EQ(Feed(rx, full).result, 0) << "no ASCII frame is this long";
    EXPECT_FALSE(rx.InProgress());
    EXPECT_EQ(Feed(rx, Ascii("0185000001F4")).result, 14);
}

// A character of an ASCII frame that is not a hex digit would read as 0: such
// a frame is dropped, and so is one with a digit too many or too few. The
// checksum characters of a 16-byte answer stay unexamined.
TEST(RouteCodec, AnAsciiFrameWithAForeignCharacterOrTheWrongNumberOfDigitsIsDropped) {
    struct Case {
        const char* name;
        // Some texts below are split into several literals because a hex escape takes in every hex
        // digit after it: "\x14" followed directly by "4" would be read as one longer escape.
        std::string text; // between STX and ETX
        // An accepted text gives its length plus 2 for STX and ETX. The accepted digit counts here
        // are 4, 8, 12, 14 and 16; 11 and 13 lie right beside the 12 of an answer and must give 0.
        uint8_t result;
    } cases[] = {
        {"answer", "0185000001F4", 14},
        {"answer in lower case", "0185000001f4", 14},
        {"answer with checksum characters", "0185000001F4ZZ", 16},
        {"read request", "0185", 6},
        {"routed read request", "00031285", 10},
        {"routed write request", "0003010512345678", 18},
        {"a value digit flipped to 'p'", "0185p00001F4", 0},
        {"a value digit flipped to 'G'", "0185000001G4", 0},
        {"a value digit flipped to a blank", "01850000 1F4", 0},
        {"a value digit flipped to a control character",
         "0185000001\x14"
         "4",
         0},
        {"an index digit flipped",
         "0\x81"
         "85000001F4",
         0},
        {"a service digit flipped in a request", "01G5", 0},
        {"a route digit flipped",
         "0\x10"
         "031285",
         0},
        {"a foreign value digit before checksum characters", "0185000001FxZZ", 0},
        {"a digit missing", "0185000001F", 0},
        {"a digit too many", "0185000001F40", 0},
        {"ten digits", "0185000001", 0},
        {"no digits", "", 0},
    };
    Receiver rx;
    for (const Case& c : cases) {
        EXPECT_EQ(Feed(rx, Ascii(c.text), 10).result, c.result) << c.name;
        EXPECT_FALSE(rx.InProgress()) << c.name;
        // A good answer after every case, on the same receiver, shows that neither an accepted nor
        // a dropped frame spoils the next.
        EXPECT_EQ(Feed(rx, Ascii("0185000001F4"), 10).result, 14) << "after " << c.name;
    }
}

// The time-outs wait for the far end's bytes: on a clock running four times
// faster (a time scale) they keep their real length.
TEST(RouteCodec, AFrameOlderThanItsTimeOutIsReset) {
    // The limits are inclusive: 200 ms for byte-coded and 500 ms for ASCII frames, multiplied by
    // the time scale, so 4 * 200 = 800 and 4 * 500 = 2000. In the wrapped case only 21 ticks lie
    // between 0xFFFFFFF0 and 5, yet the reset is expected, as the later count is below the start.
    const Bytes t8{0, 0x3F, 1, 0x85, 1, 2, 3, 4};
    Bytes frame = Built(20, false, 0, t8, 0);
    struct Case {
        const char* name;
        Bytes frame;
        uint32_t start, later;
        bool reset;
        uint32_t scale = 1;
    } cases[] = {
        {"byte-coded at 199 ms", frame, 1000, 1199, false},
        {"byte-coded at 200 ms", frame, 1000, 1200, true},
        {"ASCII at 499 ms", Ascii("0185000001F4"), 1000, 1499, false},
        {"ASCII at 500 ms", Ascii("0185000001F4"), 1000, 1500, true},
        {"tick count wrapped", frame, 0xFFFFFFF0u, 5, true},
        {"byte-coded at 799 ms of a clock 4 times faster", frame, 1000, 1799, false, 4},
        {"byte-coded at 800 ms of a clock 4 times faster", frame, 1000, 1800, true, 4},
        {"ASCII at 1999 ms of a clock 4 times faster", Ascii("0185000001F4"), 1000, 2999, false, 4},
        {"ASCII at 2000 ms of a clock 4 times faster", Ascii("0185000001F4"), 1000, 3000, true, 4},
    };
    for (const Case& c : cases) {
        tdx::ManualClock clock;
        // The clock supplies only the scale here; the times themselves are passed in as start and
        // later.
        clock.SetTimeScale(c.scale);
        tdx::SetClock(&clock);
        Receiver rx;
        // Four bytes leave either kind of frame unfinished, since the byte-coded one has 10 and
        // the ASCII one 14.
        Bytes head(c.frame.begin(), c.frame.begin() + 4), tail(c.frame.begin() + 4, c.frame.end());
        Feed(rx, head, 20, c.start);
        rx.ResetIfExpired(c.later);
        EXPECT_EQ(rx.InProgress(), !c.reset) << c.name;
        if (!c.reset) {
            // A frame that was kept must still complete from its remaining bytes, so the expiry
            // check may not disturb what has been collected.
            EXPECT_NE(Feed(rx, tail, 20, c.later).result, 0) << c.name;
        }
        // The clock is a local of this loop pass and must be taken out before it is destroyed. The
        // checks above are EXPECTs, which do not return early, so this line is reached after a
        // failed one too.
        tdx::SetClock(nullptr);
    }
}

TEST(RouteCodec, RandomAndMutatedBytesNeverGiveAFrameWithABadChecksum) {
    // The fixed seed gives the same byte stream on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    const Bytes t8{0, 0x3F, 1, 0x85, 1, 2, 3, 4};
    std::vector<Bytes> valid = {Built(20, false, 0, t8, 0), Built(21, false, 5, t8, 63), Built(20, true, 0, t8, 0),
                                Ascii("0185000001F4")};
    Receiver rx;
    Bytes history;
    int frames = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes chunk;
        // About a third of the chunks are valid frames, half of those with one bit flipped; the
        // others are 0 to 39 random bytes.
        if (rng() % 3 == 0) {
            chunk = valid[rng() % valid.size()];
            if (rng() % 2) chunk[rng() % chunk.size()] ^= uint8_t(1u << (rng() % 8));
        } else {
            chunk.resize(rng() % 40);
            for (auto& b : chunk) b = uint8_t(rng());
        }
        for (uint8_t b : chunk) {
            history.push_back(b);
            // A new Received for each byte means that all fields compared below must be filled by
            // the call that completes the frame.
            Received r;
            // The time stays at 0 and nothing resets the receiver, so an unfinished frame runs on
            // into the next chunk.
            uint8_t got = rx.ParseByte(b, 0, 20, 3, 63, r);
            if (!got || history.size() < 10) continue;
            ++frames;
            if (r.protocol < 20) continue; // ASCII frames carry no checksum
            // The last bytes fed are exactly the frame the result describes.
            Bytes again = Built(r.protocol, r.request, r.route1, Bytes(r.telegram, r.telegram + 8), r.route2);
            // A routed frame has 14 bytes but the history may hold as few as 10, so this guards
            // the step back from its end below.
            ASSERT_GE(history.size(), again.size());
            EXPECT_TRUE(std::equal(again.begin(), again.end(), history.end() - long(again.size())));
        }
        // Trimmed only between chunks, and the 512 bytes kept are far more than the longest frame
        // compared.
        if (history.size() > 4096) history.erase(history.begin(), history.end() - 512);
    }
    // Guards against an empty pass: a receiver that never reported a frame would otherwise satisfy
    // every check in the loop.
    EXPECT_GT(frames, 1000);
}

} // namespace
