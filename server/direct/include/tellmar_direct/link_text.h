#pragma once
// Texts of the direct link: ASCII upper-casing, keyword comparison, the
// split between variable names and keywords, and the number lists of
// GETMEM and SETMEM. Passive: text in, results out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tellmar::direct {

inline constexpr size_t kMaxQueryChars = 100;
inline constexpr size_t kMaxAnswerChars = 300;
inline constexpr size_t kMaxReadName = 7;
inline constexpr size_t kMaxWriteName = 20;
inline constexpr size_t kMaxValueText = 30;
inline constexpr uint32_t kMaxGetMemLength = 20480;
inline constexpr size_t kMaxSetMemValues = 256;

// Upper-cases ASCII letters only (byte positions stay).
std::string UpperAscii(std::string_view text);
// The query as evaluated: cut to 100 characters (never inside one), upper-cased.
std::string QueryText(std::string_view text);
// The command as evaluated: upper-cased up to the first "=", the rest as sent.
std::string CommandText(std::string_view text);
// True when `text` begins with the first n characters of `keyword`.
bool Keyword(std::string_view text, std::string_view keyword, size_t n);
// A query that names a program variable rather than a keyword.
bool IsVariableQuery(std::string_view upper);
// A command that writes a program variable.
bool IsVariableCommand(std::string_view upper);

struct GetMemArgs {
    uint32_t address = 0;
    uint32_t length = 0;
    std::string file; // as sent
};
// "<address>,<length>,<file>" (after GETMEM and its separator): decimal
// 32-bit address, length 1..20480, a file name that is not empty and holds no comma.
std::optional<GetMemArgs> ParseGetMem(std::string_view args);

struct SetMemArgs {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};
// "<address>,<v>,<v> <v>...": 1 to 256 values, each -128..255 and at most 30
// characters, separated by a comma or blanks; no empty value between commas.
std::optional<SetMemArgs> ParseSetMem(std::string_view args);

struct LoadArgs {
    uint32_t window = 0;
    uint32_t message = 0;
};
// "<window>,<message>,<load text>" (LOAD's text after the program and its
// comma): two decimal numbers of 0..4294967295, digits only; any load text.
std::optional<LoadArgs> ParseLoadRest(std::string_view rest);

} // namespace tellmar::direct
