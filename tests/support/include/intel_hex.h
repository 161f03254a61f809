#pragma once
// Intel HEX text of memory areas for the download tests, laid out as the
// usual binary-to-HEX tools write it: 16 data bytes a record, no record across
// a 64 KB boundary, a type-02 segment record when the address passes a 64 KB
// block below 1 MB and a type-04 record from 1 MB on, then the end record
// (unless left out); lines end in CR LF.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tellmar::testing {

// One Intel HEX record line of `type` at `offset` with `data`.
inline std::string HexLine(uint8_t type, uint16_t offset, const std::string& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = ":";
    unsigned sum = 0;
    auto put = [&](uint8_t b) {
        out += digits[b >> 4];
        out += digits[b & 15];
        sum += b;
    };
    put(uint8_t(data.size()));
    put(uint8_t(offset >> 8));
    put(uint8_t(offset));
    put(type);
    for (char c : data) put(uint8_t(c));
    put(uint8_t(-sum));
    return out + "\r\n";
}

using HexAreas = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

inline std::string HexText(const HexAreas& areas, bool endRecord = true) {
    std::string out;
    auto record = [&](uint8_t type, uint16_t offset, const uint8_t* data, size_t n) {
        char text[16];
        unsigned sum = unsigned(n) + (offset >> 8) + (offset & 0xFF) + type;
        snprintf(text, sizeof text, ":%02X%04X%02X", unsigned(n), offset, type);
        out += text;
        for (size_t i = 0; i < n; ++i) {
            snprintf(text, sizeof text, "%02X", data[i]);
            out += text;
            sum += data[i];
        }
        snprintf(text, sizeof text, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += text;
    };
    auto base = [&](uint8_t type, uint16_t value) {
        const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
        record(type, 0, bytes, 2);
    };
    // The 64 KB blocks the last segment and linear records named.
    uint32_t segment = 0, linear = 0;
    for (const auto& [address, bytes] : areas) {
        for (size_t i = 0; i < bytes.size();) {
            const uint32_t a = address + uint32_t(i), block = a >> 16;
            if (block >= 0x10) {
                if (segment != 0) base(2, uint16_t(segment = 0));
                if (block != linear) base(4, uint16_t(linear = block));
            } else if (block != segment) {
                base(2, uint16_t((segment = block) << 12));
            }
            const size_t n = std::min<size_t>({16, bytes.size() - i, 0x10000 - (a & 0xFFFF)});
            record(0, uint16_t(a & 0xFFFF), bytes.data() + i, n);
            i += n;
        }
    }
    if (endRecord) record(1, 0, nullptr, 0);
    return out;
}

// `bytes` at `address` written as a HEX file at `path`; the path.
inline std::string WriteHexFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                                uint32_t address) {
    std::ofstream(path) << HexText({{address, bytes}});
    return path.string();
}

} // namespace tellmar::testing
