/*
 * Reads hexadecimal settings from the #define lines of a C header and stores them through the
 * caller's pointers. ReadRangeHeaderFile takes the text line by line, RangeDefineValue returns
 * what follows a matching key, and ParseRangeValue turns that into a number. A value that does not
 * parse leaves its target untouched, so callers preset their defaults.
 */
#include "driverx/files/range_header.h"

#include <sstream>
#include <string>

#include <platform/file_util.h>

#include "driverx/files/hex_record.h"

namespace drvx::files {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = char(a - 32);
        if (b >= 'a' && b <= 'z') b = char(b - 32);
        if (a != b) return false;
    }
    return true;
}

} // namespace

std::optional<std::string_view> RangeDefineValue(std::string_view line, std::string_view key) {
    line = Trim(line);
    constexpr std::string_view kDefine = "#define";
    if (!StartsNoCase(line, kDefine)) return std::nullopt;
    line.remove_prefix(kDefine.size());
    if (line.empty() || !IsBlank(line.front())) return std::nullopt;
    line = Trim(line);
    if (key.empty() || !StartsNoCase(line, key)) return std::nullopt;
    // A view into the caller's line: it must not outlive that buffer.
    return line.substr(key.size());
}

bool ParseRangeValue(std::string_view text, uint32_t& value) {
    text = Trim(text);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    uint32_t v = 0;
    size_t digits = 0;
    // Digits count as hexadecimal with or without 0x, so "90000" gives 0x90000. Eight digits of
    // four bits fill the 32 bits.
    while (digits < text.size() && digits < 8 && HexDigitValue(text[digits]) >= 0)
        v = v << 4 | uint32_t(HexDigitValue(text[digits++]));
    if (digits == 0) return false;
    value = v;
    return true;
}

bool ReadRangeHeaderFile(const std::filesystem::path& file, std::span<const RangeKey> keys) {
    const auto text = tdx::ReadRegularFile(file);
    if (!text) return false;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 255) line.resize(255);
        for (const RangeKey& k : keys) {
            auto rest = RangeDefineValue(line, k.key);
            if (!rest) continue;
            ParseRangeValue(*rest, *k.value);
            // The first matching key ends the search, even when its value did not parse.
            break;
        }
    }
    return true;
}

} // namespace drvx::files
