#pragma once
// The direct link's view of an attribute file: the header fields it uses,
// the first 12 segments of the signal table, program variable names
// (M12, M12.3, DW4) resolved to target addresses, and values converted
// between text and the target's bytes. Passive: bytes in, results out.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tellmar::direct {

inline constexpr size_t kMaxSegments = 12;
inline constexpr size_t kProgInfoBytes = 23;
// Largest text a written D/P T variable takes (plus its NUL).
inline constexpr size_t kMaxWriteText = 29;

struct Segment {
    std::string name; // at most 8 characters
    uint32_t base = 0;
    uint32_t cnt = 0;
    uint16_t size = 0;
};

struct Variable {
    uint32_t address = 0;
    uint32_t size = 0;
    bool bit = false; // name with a bit number: one byte per bit
};

class AttributeFile {
public:
    // Parses a whole file; false leaves the object forgotten (not identified).
    bool Parse(std::span<const uint8_t> bytes);
    // Reads and parses the file at `path` (at most 65,536 bytes).
    bool Read(const std::filesystem::path& path);
    void Forget();
    bool Identified() const { return identified_; }

    bool BigEndian() const { return byteOrder_ == 1 || byteOrder_ == 5; }
    bool SwapFloats() const { return byteOrder_ == 1; }
    uint32_t ProgInfoAddress() const { return progInfo_; }
    // Processors other than 80960 and 80167 need ACCESS_OLD_RAM_ADDRESSING.
    bool OldRamAddressing() const;
    const std::vector<Segment>& Segments() const { return segments_; }

    // Name as upper-cased by the caller; trailing blanks are cut.
    std::optional<Variable> Resolve(std::string_view name) const;
    // The bytes to write, exactly the variable's size; nullopt when the name
    // or the value does not fit.
    std::optional<std::vector<uint8_t>> ValueToBytes(std::string_view name, std::string_view text) const;
    // The answer text (UTF-8, at most maxChars characters) of the bytes read;
    // bytes beyond the variable's size count as 0.
    std::optional<std::string> BytesToText(std::string_view name, std::span<const uint8_t> bytes,
                                           size_t maxChars) const;

    // Query answers; nullopt for a failed query.
    std::optional<std::string> Dev(std::string_view slot, std::string_view node) const;
    std::optional<std::string> Ptyp() const;
    std::string SizeOf(std::string_view segment) const; // "0" when absent or not identified
    // The answer of PROGINFO from the ProgInfo point's bytes.
    static std::string ProgInfo(std::span<const uint8_t, kProgInfoBytes> bytes);

private:
    const Segment* Find(std::string_view name) const;

    bool identified_ = false;
    std::string fileName_;  // raw bytes, up to the first NUL
    std::string processor_; // raw bytes, up to the first NUL
    uint8_t byteOrder_ = 0;
    uint32_t progInfo_ = 0;
    uint8_t addressWidth_ = 4;
    std::vector<Segment> segments_;
};

} // namespace tellmar::direct
