/*
 * Builds the whole text in one string, area by area in the order given, through one local lambda
 * that formats a record and works out its checksum. Areas are neither sorted nor merged, and an
 * empty one adds nothing.
 */
#pragma once
// Intel HEX text of memory areas for the download tests: 32 bytes a record,
// a type-04 record before each 64 KB block, an end record unless left out.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ethtest {

using HexAreas = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

inline std::string HexText(const HexAreas& areas, bool endRecord = true) {
    std::string out;
    auto record = [&](uint8_t type, uint16_t offset, const uint8_t* data, size_t n) {
        char text[80];
        unsigned sum = unsigned(n) + (offset >> 8) + (offset & 0xFF) + type;
        snprintf(text, sizeof text, ":%02X%04X%02X", unsigned(n), offset, type);
        out += text;
        for (size_t i = 0; i < n; ++i) {
            snprintf(text, sizeof text, "%02X", data[i]);
            out += text;
            sum += data[i];
        }
        // Two's complement of the byte sum, so a record's bytes add up to 0 modulo 256: the end
        // record sums to 1 and gets FF. The outer mask turns 0x100 into 00.
        snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += text;
    };
    for (const auto& [address, bytes] : areas) {
        // No 16-bit block number equals this, so each non-empty area starts with its own type-04
        // record.
        uint32_t block = UINT32_MAX;
        for (size_t i = 0; i < bytes.size();) {
            const uint32_t a = address + uint32_t(i);
            if (a >> 16 != block) {
                block = a >> 16;
                const uint8_t upper[2] = {uint8_t(block >> 8), uint8_t(block)};
                record(4, 0, upper, 2);
            }
            // Stops at the block's end, as an offset has 16 bits: 40 bytes from 0x1FFF0 become 16,
            // a new type-04 record, then 24.
            const size_t n = std::min<size_t>({32, bytes.size() - i, 0x10000 - (a & 0xFFFF)});
            record(0, uint16_t(a & 0xFFFF), bytes.data() + i, n);
            i += n;
        }
    }
    if (endRecord) record(1, 0, nullptr, 0);
    return out;
}

} // namespace ethtest
