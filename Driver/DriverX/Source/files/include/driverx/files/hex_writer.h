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

// Writes each area under a type-02 record of its start >> 4, offsets from
// there; where the offset reaches 0x10000 the segment grows by 0x1000 under a
// new type-02 record. No area may reach past 0xFFFFF. The state lives in this
// call only.
HexWriteError WriteHexRecords(std::span<const HexArea> areas, std::ostream& out);

} // namespace drvx::files
