#pragma once
// Range headers of the programming environment: "#define KEY 0x...." lines.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace drvx::files {

// The text behind the key when the line, trimmed, is "#define" with blanks
// and a name that begins with `key` (case ignored); nullopt otherwise.
std::optional<std::string_view> RangeDefineValue(std::string_view line, std::string_view key);

// Blanks, an optional "0x", then 1 to 8 hex digits. False leaves `value` alone.
bool ParseRangeValue(std::string_view text, uint32_t& value);

struct RangeKey {
    std::string_view key;
    uint32_t* value;
};

// Reads lines of up to 255 characters; a line sets the first key it matches
// when its value parses (the last such line wins). False when the file
// cannot be opened (values untouched).
bool ReadRangeHeaderFile(const std::filesystem::path& file, std::span<const RangeKey> keys);

} // namespace drvx::files
