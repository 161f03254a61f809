#pragma once
// The program's HEX reading, CRC, file comparison and upload masks.
#include <cstdint>
#include <optional>
#include <string>

#include <driverx/files/hex_record.h>

namespace dl {

constexpr unsigned kImageBlocks = 64; // 4 MB

// Reads an Intel HEX file into the image (filled with 0xFF first), line by
// line; stops at the end record or the first bad line, keeping what was read.
// Always true.
bool HexFile_Read(const std::string& path, drvx::files::HexImage& image);
uint16_t HexFile_Crc16(const uint8_t* bytes, long count);

// Sum of the CRCs of the first 65,535 bytes of each whole 64 KB block of the
// range. nullopt when the range reaches past the image.
std::optional<uint32_t> UserwareCrcSum(const drvx::files::HexImage& image, uint32_t begin, uint32_t length);

enum class CompareResult { Identical, Different, FirstNotOpened, SecondNotOpened };
// Line by line as text; CRLF and LF lines compare equal.
CompareResult CompareTextFiles(const std::string& first, const std::string& second);

// The 64 KB mask: bit 12 + n for block n of the range. nullopt when a block
// reaches 16 or beyond.
std::optional<uint64_t> Mask64k(uint32_t begin, uint32_t length);
// The userware upload mask (16 KB bits from bit 8 below 0x10000, else the
// 64 KB mask). nullopt when refused: a 16 KB bit past bit 11, a block of 16
// or beyond, or an empty mask.
std::optional<uint32_t> UserwareUploadMask(uint32_t begin, uint32_t length);
// The 64 KB mask of an IEC/resource range; nullopt when refused (as above).
std::optional<uint32_t> AreaUploadMask(uint32_t begin, uint32_t length);

} // namespace dl
