#pragma once
// Intel HEX records of memory dumps: extended segment records (type 02),
// data records of 16 bytes, the end record; upper-case digits, CR LF.
#include <cstdint>
#include <ostream>
#include <span>

namespace drvx::files {

struct HexArea {
    uint32_t address;
    std::span<const uint8_t> bytes;
};

enum class HexWriteError { None, OutOfRange, WriteFailed };

// Writes each area at its own address; a type-02 record comes first and
// wherever a record enters a new 64 KB segment. No area may reach past
// 0xFFFFF (the segment would wrap). The state lives in this call only.
HexWriteError WriteHexRecords(std::span<const HexArea> areas, std::ostream& out);

} // namespace drvx::files
