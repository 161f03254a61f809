/*
 * Pins down the binary contract between client and server: field layout and bounds of the client
 * block, the number and text tables, the packet format, and the element sizes of the data types.
 * Expected packets are mostly written out word by word with Raw, so an error made alike in encoder
 * and decoder still shows up. The block tests work on plain vectors filled with a known byte,
 * which makes stray writes visible. Each test builds its own data and none depends on another.
 */
#include "tellmar/client_block.h"
#include "tellmar/device_api.h"
#include "tellmar/wire.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

using namespace tellmar;

namespace {

// Builds a packet without using the encoders: each word in little-endian order, then the tail as
// it stands. Nothing is checked, so it can also produce packets the encoders would refuse.
std::vector<uint8_t> Raw(std::initializer_list<uint32_t> words, std::string_view tail = {}) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

} // namespace

TEST(ClientBlock, FieldsAreLittleEndianAtTheirOffsets) {
    std::vector<uint8_t> mem(kBlockSize, 0);
    ClientBlock block(mem);
    ASSERT_TRUE(block.Valid());
    // -1 sets all four bytes to 0xFF, so the checks on the first and last byte show that the full
    // width was written.
    EXPECT_TRUE(block.WriteI32(kOffMessage, -1));
    EXPECT_TRUE(block.WriteU16(kOffError, 45));
    // Four different bytes reveal the order: 0x44 has to come first and 0x11 last.
    EXPECT_TRUE(block.WriteU32(kOffTimestamp, 0x11223344));
    EXPECT_EQ(mem[kOffMessage], 0xFF);
    EXPECT_EQ(mem[kOffMessage + 3], 0xFF);
    EXPECT_EQ(mem[kOffError], 45);
    EXPECT_EQ(mem[kOffError + 1], 0);
    EXPECT_EQ(mem[kOffTimestamp], 0x44);
    EXPECT_EQ(mem[kOffTimestamp + 3], 0x11);
    EXPECT_EQ(block.Message(), -1);
    EXPECT_EQ(block.Error(), 45);
    EXPECT_EQ(block.ReadU32(kOffTimestamp), 0x11223344u);
}

TEST(ClientBlock, AccessOutsideTheBlockIsRefused) {
    // The fill byte is not zero, so a refused read that returns 0 cannot be mistaken for one that
    // returned memory.
    std::vector<uint8_t> mem(kBlockSize, 0xAB);
    ClientBlock block(mem);
    // Last valid u32 ends exactly at the block end.
    EXPECT_TRUE(block.WriteU32(kBlockSize - 4, 7));
    EXPECT_FALSE(block.WriteU32(kBlockSize - 3, 7));
    EXPECT_FALSE(block.WriteU8(kBlockSize, 1));
    // An offset this large makes offset + size wrap to a small number, so a bounds check that
    // merely adds the two would let it through.
    EXPECT_FALSE(block.WriteU16(SIZE_MAX, 1));
    // Refused reads of numbers give 0, which a caller cannot tell from a stored 0.
    EXPECT_EQ(block.ReadU32(kBlockSize - 2), 0u);
    EXPECT_EQ(block.ReadU32(SIZE_MAX - 1), 0u);
    std::array<uint8_t, 8> buf{};
    // Eight bytes starting four before the end: the first half would fit, but the access is
    // refused as a whole.
    EXPECT_FALSE(block.ReadBytes(kBlockSize - 4, buf));
    EXPECT_FALSE(block.WriteBytes(SIZE_MAX - 2, buf));
    EXPECT_FALSE(block.ReadText(kBlockSize - 10, kTextField).has_value());
    // Nothing beyond the one valid write changed.
    EXPECT_EQ(mem[kBlockSize - 5], 0xAB);
    // A block without memory refuses every access tried here instead of following a pointer.
    ClientBlock empty;
    EXPECT_FALSE(empty.Valid());
    EXPECT_EQ(empty.ReadU16(0), 0);
    EXPECT_FALSE(empty.WriteU16(0, 1));
}

TEST(ClientBlock, TextsNeedTheirTerminatorInsideTheField) {
    // Filled with 'x' and no NUL anywhere, so any terminator found later was put there by
    // WriteText.
    std::vector<uint8_t> mem(kBlockSize, 'x');
    ClientBlock block(mem);
    EXPECT_FALSE(block.ReadText(0).has_value()) << "unterminated field";
    EXPECT_TRUE(block.WriteText(256, "CAN_0"));
    EXPECT_EQ(block.ReadText(256).value(), "CAN_0");
    EXPECT_EQ(mem[256 + 6], 'x') << "only text and NUL written";
    // 255 characters fit a 256-byte field, 256 do not.
    EXPECT_TRUE(block.WriteText(512, std::string(255, 'a')));
    EXPECT_EQ(block.ReadText(512)->size(), 255u);
    EXPECT_FALSE(block.WriteText(768, std::string(256, 'a')));
    // Must be checked before the write at 767 below, whose terminator lands on byte 768.
    EXPECT_EQ(mem[768], 'x');
    // The second scan text sits at 767 and runs to the block's own limits.
    EXPECT_TRUE(block.WriteText(767, "p", 255));
    // The explicit length of 3 keeps the NUL in the view; built from the bare literal it would end
    // after "a" and be accepted.
    EXPECT_FALSE(block.WriteText(0, std::string_view("a\0b", 3)));
}

TEST(ClientBlock, ErrorTextsAndOperationTable) {
    EXPECT_EQ(ErrorText(51), "Init: Maximale Anzahl Clients erreicht.");
    EXPECT_EQ(ErrorText(22), "Pollzeit ist nicht zulässig");
    // 45 (no operation) and 48 (slot lock not had) are codes without a text of their own.
    for (uint16_t code : {0, 1, 27, 45, 48, 52, 65535}) EXPECT_EQ(ErrorText(code), "unbekannte Fehlermeldung") << code;
    for (uint16_t code : {3,  4,  5,  6,  7,  9,  10, 11, 14, 15, 17, 18, 19, 21, 22, 23, 24, 25,
                          26, 28, 31, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 46, 49, 50, 51})
        EXPECT_NE(ErrorText(code), "unbekannte Fehlermeldung") << code;
    // The gaps between the known operations, and the first number past the last one.
    for (uint32_t op : {16u, 17u, 25u, 26u, 28u, 29u, 30u, 31u, 33u}) EXPECT_FALSE(IsKnownOperation(op)) << op;
    EXPECT_TRUE(IsKnownOperation(REQUEST_REGISTER_DATAPOINT_DIRECT));
    EXPECT_TRUE(IsKnownOperation(REQUEST_GET_DEVICE_PARA));
    EXPECT_EQ(RequestMessage(25), 5050u);
    EXPECT_TRUE(IsBlockRequest(REQUEST_LOGOUT));
    // Accepted although operation 25 is unknown: this function looks at the message number, not at
    // the operation table.
    EXPECT_TRUE(IsBlockRequest(5050));
    for (uint32_t msg : {5024u, 5041u, 5051u, 5055u, 5056u, 5058u, 2024u}) EXPECT_FALSE(IsBlockRequest(msg)) << msg;
}

TEST(Wire, RequestAndReplyRoundTrip) {
    WireRequest req{DIRECTLINK_QUERY, 1, 2, "GET MODE"};
    auto bytes = EncodeRequest(req);
    ASSERT_TRUE(bytes);
    // The last word is the length of "GET MODE", 8 bytes, and the text follows without a
    // terminator.
    EXPECT_EQ(*bytes, Raw({kWireMagic, 2024, 1, 2, 8}, "GET MODE"));
    WireRequest back;
    ASSERT_EQ(DecodeRequest(*bytes, back), WireError::None);
    EXPECT_EQ(back.msg, 2024u);
    EXPECT_EQ(back.text, "GET MODE");

    // Takes both edges at once: a negative result and a text of exactly the largest size allowed.
    WireReply reply{-1, std::string(kMaxWireText, 'z')};
    auto rb = EncodeReply(reply);
    ASSERT_TRUE(rb);
    WireReply rback;
    ASSERT_EQ(DecodeReply(*rb, rback), WireError::None);
    EXPECT_EQ(rback.result, -1);
    EXPECT_EQ(rback.text.size(), kMaxWireText);
}

// A packet without text is its header alone, as the client library and the
// server send it from the stack.
TEST(Wire, HeadersAloneAreTheTextlessPackets) {
    // The four different bytes in wParam would expose a swapped byte order; the text length is
    // left at its default of 0.
    const auto request = EncodeRequestHeader(5027, 0x01020304, 7);
    EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.end()), Raw({kWireMagic, 5027, 0x01020304, 7, 0}, ""));
    WireRequest back;
    ASSERT_EQ(DecodeRequest(request, back), WireError::None);
    EXPECT_EQ(back.lParam, 7u);
    const auto reply = EncodeReplyHeader(-2);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.end()), *EncodeReply({-2, ""}));
}

TEST(Wire, EncodersRefuseWhatTheContractForbids) {
    EXPECT_FALSE(EncodeRequest({5024, 0, 0, "x"})) << "text on a message without text";
    EXPECT_FALSE(EncodeRequest({2025, 0, 0, std::string(kMaxWireText + 1, 'a')}));
    EXPECT_FALSE(EncodeReply({0, std::string(kMaxWireText + 1, 'a')}));
    // Message 2025 may carry text and three bytes are well within the limit, so only the embedded
    // NUL can cause this refusal.
    EXPECT_FALSE(EncodeRequest({2025, 0, 0, std::string("a\0b", 3)}));
}

TEST(Wire, DecoderRefusesMalformedRequests) {
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        WireError expected;
    };
    // Each packet is correct up to the fault it is named after, because the decoder reports the
    // first one it meets. "text on a request" therefore has a matching length of 2, and "bad
    // magic" differs from the real one in a single byte.
    const std::vector<Case> cases = {
        {"empty", {}, WireError::TooShort},
        {"header cut", Raw({kWireMagic, 5024, 0, 0}), WireError::TooShort},
        {"bad magic", Raw({0x314D4C55, 5024, 0, 0, 0}), WireError::BadMagic},
        {"text length beyond packet", Raw({kWireMagic, 2024, 0, 0, 5}, "abc"), WireError::LengthMismatch},
        {"trailing bytes", Raw({kWireMagic, 5024, 0, 0, 0}, "ab"), WireError::LengthMismatch},
        {"absurd text length", Raw({kWireMagic, 2024, 0, 0, 0xFFFFFFFF}), WireError::TextTooLong},
        {"text of 1025", Raw({kWireMagic, 2024, 0, 0, 1025}, std::string(1025, 'a')), WireError::TextTooLong},
        {"text on a request", Raw({kWireMagic, 5027, 0, 1, 2}, "ab"), WireError::UnexpectedText},
        {"NUL inside text", Raw({kWireMagic, 2025, 0, 0, 3}, std::string("a\0b", 3)), WireError::EmbeddedNul},
    };
    for (const auto& c : cases) {
        // Filled with recognisable values, since an output that started out empty would not show
        // whether a refused packet had overwritten it.
        WireRequest out{1, 2, 3, "keep"};
        EXPECT_EQ(DecodeRequest(c.packet, out), c.expected) << c.name;
        EXPECT_EQ(out.msg, 1u) << c.name << ": output left alone";
        EXPECT_EQ(out.text, "keep") << c.name;
    }
    // Counterpart to the 1025-byte case: exactly 1024 bytes still pass.
    WireRequest ok;
    EXPECT_EQ(DecodeRequest(Raw({kWireMagic, 2025, 0, 0, 1024}, std::string(1024, 'a')), ok), WireError::None);
}

TEST(Wire, DecoderRefusesMalformedReplies) {
    WireReply out;
    EXPECT_EQ(DecodeReply(Raw({kWireMagic, 1}), out), WireError::TooShort);
    // Three words are the full 12 bytes of a reply header, so the size check passes and the magic
    // decides.
    EXPECT_EQ(DecodeReply(Raw({0, 1, 0}), out), WireError::BadMagic);
    EXPECT_EQ(DecodeReply(Raw({kWireMagic, 1, 2}, "a"), out), WireError::LengthMismatch);
    EXPECT_EQ(DecodeReply(Raw({kWireMagic, 1, 4096}), out), WireError::TextTooLong);
}

// Random and mutated packets: the decoder never reads outside the packet
// (sanitizers watch) and accepts only what re-encodes to the same bytes.
TEST(Wire, RandomPacketsDecodeStrictly) {
    // The fixed seed makes every run see the same packets, so a failure can be repeated.
    std::mt19937 rng(4711);
    std::vector<std::vector<uint8_t>> seeds = {
        *EncodeRequest({5027, 0, 3, ""}),
        *EncodeRequest({2024, 7, 0, "QUERY X"}),
        *EncodeReply({79, ""}),
    };
    int accepted = 0;
    for (int i = 0; i < 200000; ++i) {
        std::vector<uint8_t> p;
        // Even rounds damage a valid packet, which reaches the later checks; odd rounds use pure
        // noise, which mostly tests the early ones.
        if (i % 2 == 0) {
            p = seeds[rng() % seeds.size()];
            // One to four changes, applied one after another to the same packet.
            const int flips = 1 + rng() % 4;
            for (int f = 0; f < flips; ++f) {
                switch (rng() % 4) {
                case 0:
                    if (!p.empty()) p[rng() % p.size()] = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    // The new size is below the old one, so this always cuts, possibly down to an
                    // empty packet.
                    if (!p.empty()) p.resize(rng() % p.size());
                    break;
                case 2: p.push_back(static_cast<uint8_t>(rng())); break;
                case 3:
                    // Bytes 16 to 19 hold a request's text length. The 12-byte reply seed never
                    // gets here, as four changes add at most four bytes.
                    if (p.size() >= 20) p[16 + rng() % 4] = static_cast<uint8_t>(rng());
                    break;
                }
            }
        } else {
            p.resize(rng() % 64);
            for (auto& b : p) b = static_cast<uint8_t>(rng());
            if (p.size() >= 4 && rng() % 2) {
                // The magic 0x314D4C54 in little-endian order; without it noise would hardly ever
                // get past the second check.
                p[0] = 0x54;
                p[1] = 0x4C;
                p[2] = 0x4D;
                p[3] = 0x31;
            }
        }
        WireRequest req;
        // Only requests are counted as accepted. The same bytes are then tried as a reply too.
        if (DecodeRequest(p, req) == WireError::None) {
            ++accepted;
            auto again = EncodeRequest(req);
            ASSERT_TRUE(again);
            // Equality with the input shows that nothing in an accepted packet was ignored or
            // altered.
            ASSERT_EQ(*again, p);
        }
        WireReply reply;
        if (DecodeReply(p, reply) == WireError::None) {
            auto again = EncodeReply(reply);
            ASSERT_TRUE(again);
            ASSERT_EQ(*again, p);
        }
    }
    // Without this check a decoder that refused every request would pass the loop unnoticed.
    EXPECT_GT(accepted, 0) << "the mutations also produce valid packets";
}

// One element's bytes, as the server sizes buffers and the drivers copy values.
TEST(DataTypes, ElementSizes) {
    // Types above DATATYPE_N_BYTES carry their byte count in the number itself: DATATYPE_N_BYTES +
    // 6 means 6 bytes. The last three rows have no usable count and must fall back to 4.
    struct {
        LONG type;
        LONG size;
    } cases[] = {
        {DATATYPE_CHAR, 1},        {DATATYPE_UCHAR, 1},
        {DATATYPE_BIT, 1},         {DATATYPE_STRING, 1},
        {DATATYPE_SHORT, 2},       {DATATYPE_USHORT, 2},
        {DATATYPE_3BYTES, 3},      {DATATYPE_LONG, 4},
        {DATATYPE_ULONG, 4},       {DATATYPE_FLOAT, 4},
        {DATATYPE_TIME, 4},        {DATATYPE_DATE, 4},
        {DATATYPE_N_BYTES + 6, 6}, {DATATYPE_N_BYTES + 8191, 8191},
        {DATATYPE_N_BYTES, 4},     // no byte count
        {2 * DATATYPE_N_BYTES, 4}, // past the byte counts: never a size from the type's bits
        {0x7FFFFFFF, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(DataTypeSize(c.type), c.size) << c.type;
}
