/*
 * Converts requests and replies to and from packets, with the same limits in both directions. The
 * encoders check the text, build the header and append the text. The decoders check size and magic
 * first, then fill a local object and move it to the caller only when the whole packet has passed,
 * so a refused packet leaves the output untouched. No state is kept between calls.
 */
#include "tellmar/wire.h"

#include "tellmar/client_block.h"

namespace tellmar {
namespace {

// Shifting instead of copying memory makes the result independent of the host's byte order:
// 0x01020304 is stored as 04 03 02 01.
void PutU32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Does not check bounds; the decoders compare the packet size with the header size before they
// call it.
uint32_t GetU32(std::span<const uint8_t> p, size_t off) {
    return static_cast<uint32_t>(p[off]) | static_cast<uint32_t>(p[off + 1]) << 8 |
           static_cast<uint32_t>(p[off + 2]) << 16 | static_cast<uint32_t>(p[off + 3]) << 24;
}

WireError DecodeText(std::span<const uint8_t> packet, size_t header, std::string& text) {
    // The text length is the last word of either header: offset 16 of the 20 request bytes, offset
    // 8 of the 12 reply bytes.
    const uint32_t len = GetU32(packet, header - 4);
    // Has to come before the sum below: with a 32-bit size_t, 20 + 0xFFFFFFFF would wrap to 19.
    if (len > kMaxWireText) return WireError::TextTooLong;
    if (packet.size() != header + len) return WireError::LengthMismatch;
    text.assign(reinterpret_cast<const char*>(packet.data() + header), len);
    if (text.find('\0') != std::string::npos) return WireError::EmbeddedNul;
    return WireError::None;
}

} // namespace

bool MessageCarriesText(uint32_t msg) { return msg == DIRECTLINK_QUERY || msg == DIRECTLINK_COMMAND; }

// Writes textLength as given, without a check; the caller must send exactly that many text bytes
// after it.
std::array<uint8_t, kRequestHeader> EncodeRequestHeader(uint32_t msg, uint32_t wParam, uint32_t lParam,
                                                        uint32_t textLength) {
    std::array<uint8_t, kRequestHeader> out;
    PutU32(&out[0], kWireMagic);
    PutU32(&out[4], msg);
    PutU32(&out[8], wParam);
    PutU32(&out[12], lParam);
    PutU32(&out[16], textLength);
    return out;
}

std::array<uint8_t, kReplyHeader> EncodeReplyHeader(int32_t result, uint32_t textLength) {
    std::array<uint8_t, kReplyHeader> out;
    PutU32(&out[0], kWireMagic);
    // A negative result travels as two's complement: -1 becomes 0xFFFFFFFF, and DecodeReply casts
    // it back.
    PutU32(&out[4], static_cast<uint32_t>(result));
    PutU32(&out[8], textLength);
    return out;
}

std::optional<std::vector<uint8_t>> EncodeRequest(const WireRequest& req) {
    // The size limit also keeps the cast of the length to 32 bits lossless. An empty text is
    // accepted on every message.
    if (req.text.size() > kMaxWireText || (!req.text.empty() && !MessageCarriesText(req.msg)) ||
        req.text.find('\0') != std::string::npos)
        return std::nullopt;
    const auto header = EncodeRequestHeader(req.msg, req.wParam, req.lParam, static_cast<uint32_t>(req.text.size()));
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), req.text.begin(), req.text.end());
    return out;
}

std::optional<std::vector<uint8_t>> EncodeReply(const WireReply& reply) {
    if (reply.text.size() > kMaxWireText || reply.text.find('\0') != std::string::npos) return std::nullopt;
    const auto header = EncodeReplyHeader(reply.result, static_cast<uint32_t>(reply.text.size()));
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), reply.text.begin(), reply.text.end());
    return out;
}

WireError DecodeRequest(std::span<const uint8_t> packet, WireRequest& out) {
    if (packet.size() < kRequestHeader) return WireError::TooShort;
    if (GetU32(packet, 0) != kWireMagic) return WireError::BadMagic;
    WireRequest req;
    req.msg = GetU32(packet, 4);
    req.wParam = GetU32(packet, 8);
    req.lParam = GetU32(packet, 12);
    if (WireError e = DecodeText(packet, kRequestHeader, req.text); e != WireError::None) return e;
    // Comes after DecodeText, so a wrong length or a NUL is reported before a text that does not
    // belong to the message.
    if (!req.text.empty() && !MessageCarriesText(req.msg)) return WireError::UnexpectedText;
    out = std::move(req);
    return WireError::None;
}

WireError DecodeReply(std::span<const uint8_t> packet, WireReply& out) {
    if (packet.size() < kReplyHeader) return WireError::TooShort;
    if (GetU32(packet, 0) != kWireMagic) return WireError::BadMagic;
    WireReply reply;
    reply.result = static_cast<int32_t>(GetU32(packet, 4));
    if (WireError e = DecodeText(packet, kReplyHeader, reply.text); e != WireError::None) return e;
    out = std::move(reply);
    return WireError::None;
}

} // namespace tellmar
