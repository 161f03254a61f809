#pragma once
// The user's own data points of the CPU-module selection: raw memory entries,
// special telegrams and CAN-identifier data points, as list entries, address
// strings and profile settings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krax::direct {

// The library's localised text of an id (the German default when null).
using TextFn = std::string (*)(int id, const char* germanDefault);
std::string Localised(TextFn text, int id, const char* germanDefault);

// An address string with the value that travels beside it.
using ResultPair = std::pair<std::string, int>;

// ---- entry lists of the datpkt.set file

inline constexpr const char* kMemorySection = "Direkte Speicheradressen";
inline constexpr const char* kTelegramSection = "Sondertelegramme";

// Keys "ADR.0", "ADR.1", ... up to the first "#" or missing key; values whole.
std::vector<std::string> ReadEntryList(const std::string& file, const char* section);
// The entries under the keys 0..n-1 and "#" under key n; later keys stay.
bool WriteEntryList(const std::string& file, const char* section, const std::vector<std::string>& entries);
// The list box's prefix search without regard to case: whether an entry begins with the text.
bool HasEntryBeginningWith(const std::vector<std::string>& entries, std::string_view text);
// Appends every text that no entry so far begins with.
void AddUniqueEntries(std::vector<std::string>& entries, const std::vector<std::string>& texts);

// ---- raw memory entries

struct MemoryTypeWord {
    int textId;
    const char* word;
};
// The eleven type words in the order of the type list.
const std::vector<MemoryTypeWord>& MemoryTypeWords();

struct MemoryEntry {
    std::string comment;
    uint32_t address = 0;
    std::string type;
    int length = 0;
    int offset = 0;
};
// "%s [Adr=%08x] (%s) (%d) (%d)".
std::string FormatMemoryEntry(const MemoryEntry& e);

struct ParsedMemoryEntry {
    std::string comment;
    std::string adr;    // "Adr=" and eight hexadecimal digits
    std::string type;   // first bracket
    std::string length; // second bracket
    std::string offset; // third bracket
};
// Comment, " [Adr=" with 8 hex digits and "]", then three bracketed fields
// separated by blanks, at the end of the text. nullopt for any other text.
std::optional<ParsedMemoryEntry> ParseMemoryEntry(std::string_view entry);

// The German word of a type word matched against the localised words, then
// the German ones; "Byte" when none matches.
std::string CanonicalMemoryType(std::string_view word, TextFn text);
// "1|Adr=xxxxxxxx            |" + "%-10s" type [+ "|" offset when it is not "0"],
// with the length as value. nullopt for an entry not in the entry form.
std::optional<ResultPair> MemoryAddress(std::string_view entry, TextFn text);

inline constexpr const char* kMemorySettingsSection = "Einstellungen der Multiselect Seite 5";
struct MemorySettings {
    std::string type = "Byte pos.";
    std::string address = "0"; // the hexadecimal text of the address edit
    int length = 1;
    int offset = 0;
};
MemorySettings LoadMemorySettings(const std::string& file);
void SaveMemorySettings(const std::string& file, const MemorySettings& s);

// The first entry whose text before the bracket of its type word, upper-cased,
// contains the preset (trailing blanks cut, upper-cased); -1 when none.
int FindMemoryPreset(const std::vector<std::string>& entries, std::string_view preset);

// ---- special telegrams

struct Telegram {
    std::string comment;
    std::string name;
    std::string typeWord;
    int type = 0;
    int number = 0;
    int index = 0;
    std::string access;
};
// "%s (==%-17s)(%s)(%d)(%d)(%d)(%s)".
std::string FormatTelegramEntry(const Telegram& t);
// The display form read back: after the first "(==" the name up to ")("
// (trailing blanks cut), the type word, type, number and index the same way,
// the access word up to the next ")". Missing parts stay empty or zero.
Telegram ParseTelegramEntry(std::string_view entry);
// "R", "W", "RW", "C", "O"; "RW" for any other word.
std::string AccessLetters(std::string_view access);
// "0|==%-17s|%-10s|%d|%d|%d|%s".
std::string TelegramAddress(const Telegram& t);
// "T<%d>N<%d>I<%d>".
std::string DefaultTelegramName(int type, int number, int index);
// The largest index of a type word (the index is enabled when it is above 0).
int TelegramIndexMax(std::string_view typeWord);

inline constexpr const char* kTelegramSettingsSection = "Einstellungen der Multiselect Seite 6";
struct TelegramSettings {
    std::string typeWord = "Byte pos.";
    int type = 50;
    std::string name;
    int number = 0;
    int index = 0;
    std::string access = "Read/Write";
};
TelegramSettings LoadTelegramSettings(const std::string& file);
void SaveTelegramSettings(const std::string& file, const TelegramSettings& s);

// The first entry whose upper-cased text contains the preset (trailing blanks
// cut, upper-cased); -1 when none.
int FindTelegramPreset(const std::vector<std::string>& entries, std::string_view preset);

// ---- CAN identifiers

// "5|ID=%X|%d|%s|%d|%s".
std::string CanIdAddress(uint32_t id, int widthBits, std::string_view typeWord, int index, std::string_view access);

struct CanPreset {
    uint32_t id = 0;
    std::string width; // two characters: "11" and "29" set the width
    std::string typeWord;
    int index = 0;
    std::string access;
};
// nullopt when the preset does not match, a field is empty, the identifier
// has more than eight digits or the index does not fit an int.
std::optional<CanPreset> ParseCanPreset(std::string_view preset);

struct CanRanges {
    int lengthMin, lengthMax, indexMax;
};
// nullopt for a word outside the table (the ranges then stay).
std::optional<CanRanges> CanTypeRanges(std::string_view typeWord);

struct CanIdRange {
    uint32_t spinMax;
    uint32_t decimalMax;
    // The largest index beside the identifier: a 29-bit identifier takes none
    // (it would name another identifier), an 11-bit one up to 7.
    int indexMax;
};
CanIdRange CanIdRangeForWidth(int width); // 0 = 11 bit, 1 = 29 bit

// Index other than 0 with a length other than 1 is refused.
inline bool CanApplyRefused(int index, int length) { return index != 0 && length != 1; }

// ---- definitions found in C sources

// The "Typ" column: the third word of the line read as "%d"; empty when no
// decimal integer begins there.
std::string DefinitionValue(std::string_view line);
// The name: the trimmed line without its first eight characters, without the
// value after the last blank, upper-cased, "????" when empty, cut to 17;
// "|", "(" and ")" become "_".
std::string DefinitionName(std::string_view line);
// " (==%-17s)(%s)(%s)(%s)(%s)(%s)" of name, type word, value, number, index, access.
std::string DefinitionEntry(std::string_view name, std::string_view typeWord, std::string_view value,
                            std::string_view number, std::string_view index, std::string_view access);

} // namespace krax::direct
