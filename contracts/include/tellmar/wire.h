#pragma once
// Packets of the client interface socket (AF_UNIX, SOCK_SEQPACKET), little-endian.
// Request: u32 magic "TLM1", u32 msg, u32 wParam, u32 lParam, u32 textLength, text.
// Reply:   u32 magic, i32 result, u32 textLength, text.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tellmar {

// The server listens on this socket in the runtime folder of the named objects.
inline constexpr char kSocketFileName[] = "Tellmar.sock";

inline constexpr uint32_t kWireMagic = 0x314D4C54; // "TLM1"
inline constexpr size_t kMaxWireText = 1024;
inline constexpr size_t kRequestHeader = 20;
inline constexpr size_t kReplyHeader = 12;
inline constexpr size_t kMaxRequestPacket = kRequestHeader + kMaxWireText;
inline constexpr size_t kMaxReplyPacket = kReplyHeader + kMaxWireText;

struct WireRequest {
    uint32_t msg = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    std::string text; // only the direct-link messages 2024/2025 carry text
};

struct WireReply {
    int32_t result = 0;
    std::string text;
};

enum class WireError {
    None,
    TooShort,
    BadMagic,
    TextTooLong,    // textLength above 1024
    LengthMismatch, // packet size differs from header + textLength
    UnexpectedText, // text on a message that carries none
    EmbeddedNul,    // a text with a NUL inside
};

// True for the messages that may carry a text.
bool MessageCarriesText(uint32_t msg);

// Encoders refuse (nullopt) a text above 1024 bytes or a text on a message that carries none.
std::optional<std::vector<uint8_t>> EncodeRequest(const WireRequest& req);
std::optional<std::vector<uint8_t>> EncodeReply(const WireReply& reply);
// The headers alone, on the stack: a packet without text (every client-block
// request and most replies) is its header with a text length of 0.
std::array<uint8_t, kRequestHeader> EncodeRequestHeader(uint32_t msg, uint32_t wParam, uint32_t lParam,
                                                        uint32_t textLength = 0);
std::array<uint8_t, kReplyHeader> EncodeReplyHeader(int32_t result, uint32_t textLength = 0);

// Strict decoders: any deviation from the layout is refused with its reason.
WireError DecodeRequest(std::span<const uint8_t> packet, WireRequest& out);
WireError DecodeReply(std::span<const uint8_t> packet, WireReply& out);

} // namespace tellmar
