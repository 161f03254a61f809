#pragma once
// Bounded walk of an attribute file's layout: the 56-byte header, the module
// table and the signal table. Every read checks the bytes that are left; the
// caller says in which byte order the multi-byte values are stored.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drvx::files {

inline constexpr size_t kAttMaxFileSize = 65536;
inline constexpr size_t kAttHeaderSize = 56;

struct AttHeader {
    std::string_view fileName;      // 12 bytes as stored (padding included)
    std::string_view processorName; // 12 bytes as stored
    uint8_t endianOrder = 0;
    uint32_t mvl = 0;
    uint32_t targetProgramLen = 0;
    uint32_t taskTable = 0;
    uint16_t maxTask = 0;
    uint32_t symbolicTable = 0;
    uint32_t symbolicTableSize = 0;
    uint16_t symbolicNameLen = 0;
    uint32_t comment = 0; // program information address
    uint16_t commentSize = 0;
    uint8_t addressingMode = 0;
    // Width of a target address in the tables: 2 for addressing mode 2, else 4.
    size_t AddressWidth() const { return addressingMode == 2 ? 2 : 4; }
};

struct AttModule {
    std::string_view name; // up to its NUL (inside the file)
    uint32_t address = 0;
};

struct AttSignal {
    std::string_view name;
    uint32_t ram = 0, rom = 0, cnt = 0;
    uint16_t size = 0, sub = 0;
};

// Reads the header; false when fewer than 56 bytes are given.
bool ReadAttHeader(std::span<const uint8_t> file, bool bigEndian, AttHeader& header);

struct AttWalk {
    // Return false to stop the walk there (the rest is not read).
    std::function<bool(const AttModule&)> onModule;
    std::function<bool(const AttSignal&)> onSignal;
};

enum class AttWalkResult {
    Complete,  // both tables read up to their four zero bytes
    Stopped,   // a callback ended the walk
    Truncated, // a field, a name's NUL or a terminator lies beyond the file
};

// Walks the module table from offset 56 and then the signal table, each up
// to its four zero bytes (which are skipped). Addresses are read in the
// header's address width.
AttWalkResult WalkAttTables(std::span<const uint8_t> file, const AttHeader& header, bool bigEndian,
                            const AttWalk& walk);

struct AttModuleEntry {
    std::string name;
    uint32_t address = 0;
};
struct AttSignalEntry {
    std::string name;
    uint32_t ram = 0, rom = 0, cnt = 0;
    uint16_t size = 0, sub = 0;
};

// Lays out an attribute file in the given byte order: the header (text
// fields padded with zeros, cut to 12 bytes), the module entries, four zero
// bytes, the signal entries and four zero bytes.
std::vector<uint8_t> BuildAttFile(const AttHeader& header, std::span<const AttModuleEntry> modules,
                                  std::span<const AttSignalEntry> signals, bool bigEndian);

} // namespace drvx::files
