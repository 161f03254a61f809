/*
 * Normalises the text of queries and commands, tells variable names from other words, and parses
 * the argument lists of memory and load commands. UpperAscii serves QueryText and CommandText, and
 * the classifiers compare capitals only, so text has to be upper-cased before it reaches them.
 * Number fields go through Decimal, which refuses out-of-range input instead of wrapping it. A
 * parser gives either a complete result or nullopt, and nothing is kept between calls.
 */
#include "tellmar_direct/link_text.h"

#include <cerrno>
#include <cstdlib>

#include <platform/encoding.h>

namespace tellmar::direct {

namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number (optional minus) filling the whole text, within [lo, hi].
std::optional<int64_t> Decimal(std::string_view t, int64_t lo, int64_t hi) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    const bool negative = !t.empty() && t[0] == '-';
    size_t i = negative ? 1 : 0;
    if (i == t.size()) return std::nullopt;
    // Accumulated as a magnitude and refused once it leaves the range: never taken modulo anything.
    const uint64_t limit = negative ? (lo < 0 ? uint64_t(-(lo + 1)) + 1 : 0) : (hi < 0 ? 0 : uint64_t(hi));
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
        if (!IsDecimalDigit(t[i])) return std::nullopt;
        const unsigned digit = unsigned(t[i] - '0');
        // Asks before the step whether v * 10 + digit stays within limit, so the arithmetic cannot
        // overflow; testing digit first keeps limit - digit from wrapping below zero. With limit
        // 255, "256" stops at its last digit: v is 25, but (255 - 6) / 10 is 24.
        if (digit > limit || v > (limit - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    // Negates v - 1 and then subtracts 1, because the magnitude of the lowest int64_t does not fit
    // the type as a positive number: 128 becomes -127 - 1.
    const int64_t value = negative ? (v == 0 ? 0 : -int64_t(v - 1) - 1) : int64_t(v);
    // The limit bounds the magnitude only from above, so a 0 where lo is 1 is caught here.
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

} // namespace

std::string UpperAscii(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::string QueryText(std::string_view text) { return UpperAscii(tdx::CutChars(text, kMaxQueryChars)); }

// Upper-cases up to the first '=' and leaves the value's case alone: "pt1=Ab" becomes "PT1=Ab".
// Without a '=' the whole text is upper-cased.
std::string CommandText(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return UpperAscii(text);
    return UpperAscii(text.substr(0, eq)) + std::string(text.substr(eq));
}

// Compares the first n characters only, so longer text still matches; the size test refuses text
// shorter than n.
bool Keyword(std::string_view text, std::string_view keyword, size_t n) {
    return text.substr(0, n) == keyword.substr(0, n) && text.size() >= n;
}

// "M3" and "PT1" pass; "PTYP" falls out by its T and Y, "DEV" because E as second letter is
// allowed only after P.
bool IsVariableQuery(std::string_view s) {
    if (s.empty()) return false;
    const char c = s[0];
    if (c != 'A' && c != 'B' && c != 'D' && c != 'E' && c != 'M' && c != 'P') return false;
    const char c1 = s.size() > 1 ? s[1] : '\0', c2 = s.size() > 2 ? s[2] : '\0';
    if (c1 == 'A' || c1 == 'R' || (c1 == 'T' && c2 == 'Y')) return false;
    if (c != 'P' && c1 == 'E') return false;
    if (c == 'M' && c1 == 'O') return false;
    return true;
}

// Rules out fewer second letters than IsVariableQuery: "DEV" passes here, as only R, and O after
// M, are refused.
bool IsVariableCommand(std::string_view s) {
    if (s.empty()) return false;
    const char c = s[0], c1 = s.size() > 1 ? s[1] : '\0';
    if (c == 'A' || c == 'B' || c == 'D' || c == 'E' || c == 'P') return c1 != 'R';
    if (c == 'M') return c1 != 'O' && c1 != 'R';
    return false;
}

std::optional<GetMemArgs> ParseGetMem(std::string_view args) {
    const size_t c1 = args.find(',');
    if (c1 == std::string_view::npos) return std::nullopt;
    const size_t c2 = args.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return std::nullopt;
    const auto address = Decimal(args.substr(0, c1), 0, UINT32_MAX);
    const auto length = Decimal(args.substr(c1 + 1, c2 - c1 - 1), 1, kMaxGetMemLength);
    // The last condition refuses an empty file name, as in "16408,8,".
    if (!address || !length || c2 + 1 >= args.size()) return std::nullopt;
    // Three fields: a comma in the name would be a fourth.
    const std::string_view file = args.substr(c2 + 1);
    if (file.find(',') != std::string_view::npos) return std::nullopt;
    return GetMemArgs{uint32_t(*address), uint32_t(*length), std::string(file)};
}

std::optional<SetMemArgs> ParseSetMem(std::string_view args) {
    const size_t comma = args.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto address = Decimal(args.substr(0, comma), 0, UINT32_MAX);
    if (!address) return std::nullopt;
    SetMemArgs out{uint32_t(*address), {}};
    // Values are separated by a comma or by blanks; a comma with nothing but
    // blanks before the next one (or the end) leaves a value out.
    std::string_view rest = args.substr(comma + 1);
    for (bool last = false; !last;) {
        const size_t end = rest.find(',');
        last = end == std::string_view::npos;
        std::string_view field = rest.substr(0, end);
        rest = last ? std::string_view() : rest.substr(end + 1);
        // Catches "16416,1,,2" and a trailing comma; the loop below would silently add no value
        // for such a field.
        if (field.find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
        while (!field.empty()) {
            const size_t start = field.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            field.remove_prefix(start);
            const std::string_view value = field.substr(0, field.find(' '));
            field.remove_prefix(value.size());
            if (value.size() > kMaxValueText) return std::nullopt;
            // Signed and unsigned notations share one byte: -1 and 255 are both stored as 0xFF.
            const auto v = Decimal(value, -128, 255);
            if (!v || out.bytes.size() == kMaxSetMemValues) return std::nullopt;
            out.bytes.push_back(uint8_t(*v));
        }
    }
    return out;
}

std::optional<LoadArgs> ParseLoadRest(std::string_view rest) {
    const size_t c1 = rest.find(',');
    if (c1 == std::string_view::npos) return std::nullopt;
    const size_t c2 = rest.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return std::nullopt;
    // Decimal digits only, each number within 32 bits.
    auto number = [](std::string_view t) -> std::optional<uint32_t> {
        // Stricter than Decimal alone, which would also take " 1" or "-0".
        if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        const auto v = Decimal(t, 0, UINT32_MAX);
        if (!v) return std::nullopt;
        return uint32_t(*v);
    };
    const auto window = number(rest.substr(0, c1));
    const auto message = number(rest.substr(c1 + 1, c2 - c1 - 1));
    if (!window || !message) return std::nullopt;
    return LoadArgs{*window, *message};
}

} // namespace tellmar::direct
