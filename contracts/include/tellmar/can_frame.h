#pragma once
// One CAN frame, and its form on the virtual bus: a 16-byte datagram,
// little-endian. Shared by the simulator's bus front-end and the driver's
// virtual-bus channel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tellmar::can {

struct CanFrame {
    uint32_t id = 0;       // plain 11- or 29-bit identifier
    uint8_t len = 0;       // 0..8
    bool extended = false; // 29-bit identifier
    std::array<uint8_t, 8> data{};
};

constexpr size_t kWireFrameSize = 16;
constexpr uint32_t kWireExtendedFlag = 0x80000000u;

// id(4) | len(1) | flags(1) | reserved(2) | data(8)
inline void EncodeWire(const CanFrame& f, std::span<uint8_t, kWireFrameSize> out) {
    uint32_t id = (f.id & 0x1FFFFFFFu) | (f.extended ? kWireExtendedFlag : 0u);
    out[0] = uint8_t(id);
    out[1] = uint8_t(id >> 8);
    out[2] = uint8_t(id >> 16);
    out[3] = uint8_t(id >> 24);
    out[4] = f.len > 8 ? 8 : f.len;
    out[5] = 0;
    out[6] = 0;
    out[7] = 0;
    for (size_t i = 0; i < 8; ++i) out[8 + i] = f.data[i];
}

// false for a datagram of another size or a length byte above 8.
inline bool DecodeWire(std::span<const uint8_t> in, CanFrame& f) {
    if (in.size() != kWireFrameSize || in[4] > 8) return false;
    uint32_t id = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
    f.extended = (id & kWireExtendedFlag) != 0;
    f.id = id & 0x1FFFFFFFu;
    f.len = in[4];
    for (size_t i = 0; i < 8; ++i) f.data[i] = in[8 + i];
    return true;
}

} // namespace tellmar::can
