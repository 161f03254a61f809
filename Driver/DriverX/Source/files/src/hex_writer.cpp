/*
 * Writes memory areas below 1 MB as Intel HEX text with segment records. Every area is checked
 * before the first record goes out, so OutOfRange leaves the stream untouched. Each area then
 * announces its own segment, followed by data records of up to 16 bytes, and one end record closes
 * the text.
 */
#include "driverx/files/hex_writer.h"

#include <algorithm>
#include <cstdio>

namespace drvx::files {

namespace {

// `length` must not exceed 255, the most the line buffer and the two-digit length can hold.
void Record(std::ostream& out, uint16_t offset, uint8_t type, const uint8_t* data, size_t length) {
    char line[2 * 255 + 16];
    uint8_t sum = uint8_t(length + (offset >> 8) + (offset & 0xFF) + type);
    int pos = snprintf(line, sizeof line, ":%02X%04X%02X", unsigned(length), unsigned(offset), unsigned(type));
    for (size_t i = 0; i < length; ++i) {
        sum = uint8_t(sum + data[i]);
        pos += snprintf(line + pos, sizeof line - size_t(pos), "%02X", unsigned(data[i]));
    }
    // The negated sum makes the whole record add up to 0: segment 0x1000 sums 02 + 02 + 10 = 14,
    // so EC follows.
    snprintf(line + pos, sizeof line - size_t(pos), "%02X\r\n", unsigned(uint8_t(-sum)));
    out << line;
}

} // namespace

HexWriteError WriteHexRecords(std::span<const HexArea> areas, std::ostream& out) {
    constexpr uint64_t kLimit = 0x100000;
    for (const HexArea& a : areas)
        if (a.address >= kLimit || a.address + uint64_t(a.bytes.size()) > kLimit) return HexWriteError::OutOfRange;
    for (const HexArea& a : areas) {
        // The area's own segment: its start >> 4, offsets counted from there.
        uint32_t segment = a.address >> 4;
        uint32_t offset = a.address & 0xF;
        bool announced = false;
        for (size_t done = 0; done < a.bytes.size();) {
            if (offset == 0x10000) {
                // 64 KB further on is 0x1000 more in segment units, and the new segment needs its
                // own record.
                segment += 0x1000;
                offset = 0;
                announced = false;
            }
            if (!announced) {
                const uint8_t s[2] = {uint8_t(segment >> 8), uint8_t(segment)};
                Record(out, 0, 2, s, 2);
                announced = true;
            }
            // Stopping at the 64 KB border keeps the offset within 16 bits: at 0xFFF8 only 8 bytes
            // go out.
            const size_t n = std::min<size_t>({16, a.bytes.size() - done, size_t(0x10000 - offset)});
            Record(out, uint16_t(offset), 0, a.bytes.data() + done, n);
            done += n;
            offset += uint32_t(n);
        }
    }
    out << ":00000001FF\r\n";
    return out ? HexWriteError::None : HexWriteError::WriteFailed;
}

} // namespace drvx::files
