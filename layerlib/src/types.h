// Data type codes and sizes shared by the library's sources.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tellmarp {

constexpr uint16_t kChar = 1, kUChar = 2, kBit = 4, kShort = 8, kUShort = 16, kLong = 32, kULong = 64, kFloat = 128,
                   kString = 256, kTime = 512, kDate = 1024, kNBytes = 8192;

// The most the client library ever copies into a value buffer.
constexpr size_t kValueBufferSize = 20480;

// Text fields of the layers and of the server.
constexpr size_t kNameField = 260, kParaField = 1024, kAddressField = 256, kUnitField = 21;

} // namespace tellmarp
