#pragma once
// Attribute files as a whole: reading within their size, the three
// checksums, the text listing, and the file rebuilt from a module's tables.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "driverx/files/att_layout.h"

namespace drvx::files {

inline constexpr size_t kAttAlignedHeaderSize = 58;

struct AttChecksums {
    uint16_t header = 0; // Att_Crc16 of the aligned header, bytes as stored
    uint16_t module = 0; // sum of the low 16 bits of every module address
    uint16_t signal = 0; // sum of the low 16 bits of every ROM address
    bool operator==(const AttChecksums&) const = default;
};

// A parsed attribute file: values in host order, texts copied.
struct AttFile {
    std::string fileName, processorName; // up to the first NUL of their 12 bytes
    AttHeader header;                    // its texts point into the two strings above
    bool bigEndian = false;
    std::vector<AttModuleEntry> modules;
    std::vector<AttSignalEntry> signals;
    size_t signalTableOffset = 0;
    AttChecksums sums;

    AttFile() = default;
    AttFile(const AttFile& other) { *this = other; }
    AttFile& operator=(const AttFile& other);
};

// The header laid out with a zero byte after nEndianOrder and after
// nAddressingMode, so that every field starts at an even offset.
std::array<uint8_t, kAttAlignedHeaderSize> AttAlignedHeader(std::span<const uint8_t> header56);
// The 56 stored header bytes from the aligned image.
std::array<uint8_t, kAttHeaderSize> AttHeaderFromAligned(std::span<const uint8_t> aligned58);

// Reads a whole file of 1 to 65,536 bytes; false otherwise.
bool ReadAttBytes(const std::filesystem::path& path, std::vector<uint8_t>& out);
// Parses the header and both tables within the bytes and takes the checksums;
// false when anything lies beyond the end or a name has no NUL.
bool ParseAttFile(std::span<const uint8_t> bytes, AttFile& out);
// The text listing of a parsed file.
std::string AttListing(const AttFile& file);
// The file in its target's byte order (from the header's nEndianOrder), with
// the four more zero bytes the driver writes at the end.
std::vector<uint8_t> BuildStoredAttFile(const AttFile& file);

} // namespace drvx::files

// Lists the attribute file and gives its three checksums: 1 when it was read
// and parsed (a listing that cannot be written is left out), 0 otherwise.
int Att_DumpFile(uint16_t* headerSum, uint16_t* moduleSum, uint16_t* signalSum, const char* ignored, const char* path,
                 const char* listing);
