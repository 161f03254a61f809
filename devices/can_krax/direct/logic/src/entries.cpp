/*
 * Converts the user's own data points between three text forms: the bracketed list entry, the
 * "|"-separated address string and keys in a profile file. Entries are read with ReadEntryList,
 * looked up by a preset, taken apart by the parse functions and turned into addresses whose first
 * field is 1 for memory, 0 for telegrams and 5 for CAN identifiers. Format and parse functions
 * come in pairs that must agree on brackets, padding and field order. Lines of C sources enter
 * through DefinitionValue and DefinitionName and become telegram entries. Nothing is kept between
 * calls except constant tables and patterns.
 */
#include "krax_direct/entries.h"

#include "classlib/ini.h"
#include "classlib/regexp.h"
#include "devcommon/devlib.h"
#include "platform/profile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>

namespace krax::direct {

namespace {

std::string Upper(std::string_view s) {
    std::string u(s);
    // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Fills up with blanks like "%-17s": a longer text is not cut.
std::string Padded(std::string_view s, size_t width) {
    std::string r(s);
    if (r.size() < width) r.append(width - r.size(), ' ');
    return r;
}

std::string TrimRightBlanks(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return std::string(s.substr(0, n));
}

// The text must be the one the expression was run on, because the group is given as an offset and
// a length into it. A group with a negative start gives an empty string.
std::string Group(const CTRegExp& re, std::string_view text, int n) {
    const int start = re.GroupStart(n);
    if (start < 0) return {};
    return std::string(text.substr(size_t(start), size_t(re.GroupLength(n))));
}

std::string Key(int n) { return "ADR." + std::to_string(n); }

} // namespace

std::string Localised(TextFn text, int id, const char* germanDefault) {
    return text ? text(id, germanDefault) : std::string(germanDefault);
}

// ---- entry lists

std::vector<std::string> ReadEntryList(const std::string& file, const char* section) {
    std::vector<std::string> entries;
    const auto pairs = tdx::ProfileFile(file).Section(section);
    if (!pairs) return entries;
    // Keys without regard to case; the first of equal keys counts.
    std::map<std::string, std::string> byKey;
    // emplace does nothing for a key already present, which is what lets the first of equal keys
    // win.
    for (const auto& [key, value] : *pairs) byKey.emplace(Upper(key), value);
    // Counts upwards instead of walking the section, so the order in the file does not matter but
    // a gap ends the list: with ADR.0, ADR.1 and ADR.3 only two entries are read.
    for (int n = 0;; ++n) {
        auto it = byKey.find(Upper(Key(n)));
        if (it == byKey.end() || it->second == "#") break;
        entries.push_back(it->second);
    }
    return entries;
}

// Two entries give ADR.0, ADR.1 and ADR.2=#. When the list has become shorter, old keys behind the
// "#" remain in the file but ReadEntryList stops before them. An entry that is itself "#" would
// end the list on reading.
bool WriteEntryList(const std::string& file, const char* section, const std::vector<std::string>& entries) {
    tdx::ProfileFile profile(file);
    bool ok = true;
    // The write stands before "&& ok" so that a failure does not keep the remaining entries from
    // being written; the result still reports it.
    for (size_t i = 0; i < entries.size(); ++i) ok = profile.Write(section, Key(int(i)), entries[i]) && ok;
    return profile.Write(section, Key(int(entries.size())), "#") && ok;
}

// An empty text is a beginning of every entry, so it is found in any list that is not empty.
bool HasEntryBeginningWith(const std::vector<std::string>& entries, std::string_view text) {
    const std::string u = Upper(text);
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return Upper(e).starts_with(u); });
}

// The test runs against the growing list, so texts are also compared with those added just before,
// and their order matters: "AB" is added after "A", but "A" is dropped after "AB".
void AddUniqueEntries(std::vector<std::string>& entries, const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
        if (!HasEntryBeginningWith(entries, t)) entries.push_back(t);
}

// ---- raw memory entries

const std::vector<MemoryTypeWord>& MemoryTypeWords() {
    // The words also stand in the patterns of FindMemoryPreset and are compared literally in
    // TelegramIndexMax and CanTypeRanges; a changed word must be changed there too.
    static const std::vector<MemoryTypeWord> words = {
        {10007, "Byte"},       {10011, "Byte pos."}, {10015, "Bit"},        {10019, "Datum"},
        {10022, "Wort"},       {10025, "Wort pos."}, {10028, "Doppelwort"}, {10030, "Doppelw.p."},
        {10031, "Gleitkomma"}, {10041, "Text"},      {10002, "Zeit"},
    };
    return words;
}

std::string FormatMemoryEntry(const MemoryEntry& e) {
    char adr[16];
    std::snprintf(adr, sizeof adr, "%08x", e.address);
    return e.comment + " [Adr=" + adr + "] (" + e.type + ") (" + std::to_string(e.length) + ") (" +
           std::to_string(e.offset) + ")";
}

std::optional<ParsedMemoryEntry> ParseMemoryEntry(std::string_view entry) {
    static const std::string kHex = "[0-9a-fA-F]";
    // Eight copies of the digit class demand exactly eight digits, as "%08x" writes them. The
    // bracketed fields may be empty but cannot contain brackets themselves, so a type word with
    // brackets would not be read back.
    static const std::string kPattern = "^(.*) \\[(Adr=" + kHex + kHex + kHex + kHex + kHex + kHex + kHex + kHex +
                                        ")\\] \\(([^()]*)\\) \\(([^()]*)\\) \\(([^()]*)\\)$";
    CTRegExp re;
    if (!re.Compile(kPattern) || re.Find(entry) < 0) return std::nullopt;
    return ParsedMemoryEntry{Group(re, entry, 1), Group(re, entry, 2), Group(re, entry, 3), Group(re, entry, 4),
                             Group(re, entry, 5)};
}

std::string CanonicalMemoryType(std::string_view word, TextFn text) {
    // Localised words go first, then the German ones, so an entry stored with German words is
    // still understood under another language. Without a text function both passes compare the
    // same words.
    for (const MemoryTypeWord& t : MemoryTypeWords())
        if (Localised(text, t.textId, t.word) == word) return t.word;
    for (const MemoryTypeWord& t : MemoryTypeWords())
        if (word == t.word) return t.word;
    return "Byte";
}

// "Pump [Adr=0000ff10] (Wort) (2) (0)" gives "1|Adr=0000ff10", blanks, "|Wort" padded to ten
// characters, and the value 2. With the last field "4" the address would also end in "|4".
std::optional<ResultPair> MemoryAddress(std::string_view entry, TextFn text) {
    const auto parsed = ParseMemoryEntry(entry);
    if (!parsed) return std::nullopt;
    std::string address = "1|" + parsed->adr + "            |" + Padded(CanonicalMemoryType(parsed->type, text), 10);
    // Compared as text, not as a number: "00" or an empty offset is appended as well.
    if (parsed->offset != "0") address += "|" + parsed->offset;
    return ResultPair{address, int(devcommon::ReadDecimal(parsed->length))};
}

MemorySettings LoadMemorySettings(const std::string& file) {
    CTIni ini(file);
    // The defaults of the struct serve as fallback for missing keys. Section and key names must
    // stay the same as in SaveMemorySettings.
    MemorySettings s;
    s.type = ini.GetProfileString(kMemorySettingsSection, "Datentyp", s.type);
    s.address = ini.GetProfileString(kMemorySettingsSection, "Adresse", s.address);
    s.length = ini.GetProfileInt(kMemorySettingsSection, "Länge", s.length);
    s.offset = ini.GetProfileInt(kMemorySettingsSection, "Offset", s.offset);
    return s;
}

void SaveMemorySettings(const std::string& file, const MemorySettings& s) {
    CTIni ini(file);
    ini.WriteProfileString(kMemorySettingsSection, "Datentyp", s.type.c_str());
    ini.WriteProfileString(kMemorySettingsSection, "Adresse", s.address.c_str());
    ini.WriteProfileInt(kMemorySettingsSection, "Länge", s.length);
    ini.WriteProfileInt(kMemorySettingsSection, "Offset", s.offset);
}

// Only the part before the type bracket is searched, so a preset "Byte" does not hit each entry of
// that type; the address is still part of it. An empty preset matches the first entry.
int FindMemoryPreset(const std::vector<std::string>& entries, std::string_view preset) {
    const std::string wanted = Upper(TrimRightBlanks(preset));
    CTRegExp re;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Goes in as the template for group 1 and is replaced by the result, so it has to be set
        // anew for each entry.
        std::string head = "\\1";
        if (!re.FindString(entries[i],
                           "^(.*)[(](Byte|Byte pos[.]|Bit|Datum|Wort|Wort pos[.]|Doppelwort|Doppelw[.]p[.]|"
                           "Gleitkomma|Text|Zeit).*$",
                           head))
            head = entries[i];
        if (Upper(head).find(wanted) != std::string::npos) return int(i);
    }
    return -1;
}

// ---- special telegrams

std::string FormatTelegramEntry(const Telegram& t) {
    return t.comment + " (==" + Padded(t.name, 17) + ")(" + t.typeWord + ")(" + std::to_string(t.type) + ")(" +
           std::to_string(t.number) + ")(" + std::to_string(t.index) + ")(" + t.access + ")";
}

// The comment before "(==" is not handed back; the comment field stays empty.
Telegram ParseTelegramEntry(std::string_view entry) {
    Telegram t;
    const size_t start = entry.find("(==");
    if (start == std::string_view::npos) return t;
    std::string_view rest = entry.substr(start + 3);
    // Cuts the next field off the front of the rest, so the calls below must follow the field
    // order of FormatTelegramEntry. When the separator is missing, the field takes the whole rest
    // and later ones come out empty.
    auto take = [&rest](std::string_view separator) {
        const size_t p = rest.find(separator);
        std::string_view part = rest.substr(0, p);
        rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + separator.size());
        return std::string(part);
    };
    t.name = TrimRightBlanks(take(")("));
    t.typeWord = take(")(");
    t.type = int(devcommon::ReadDecimal(take(")(")));
    t.number = int(devcommon::ReadDecimal(take(")(")));
    t.index = int(devcommon::ReadDecimal(take(")(")));
    t.access = take(")");
    return t;
}

// The words are compared exactly, including case; "Read/Write" has no line of its own and gets
// "RW" as the default.
std::string AccessLetters(std::string_view access) {
    if (access == "Read") return "R";
    if (access == "Write") return "W";
    if (access == "Code") return "C";
    if (access == "Old") return "O";
    return "RW";
}

std::string TelegramAddress(const Telegram& t) {
    return "0|==" + Padded(t.name, 17) + "|" + Padded(t.typeWord, 10) + "|" + std::to_string(t.type) + "|" +
           std::to_string(t.number) + "|" + std::to_string(t.index) + "|" + AccessLetters(t.access);
}

std::string DefaultTelegramName(int type, int number, int index) {
    return "T<" + std::to_string(type) + ">N<" + std::to_string(number) + ">I<" + std::to_string(index) + ">";
}

// The limits are those of parts within 32 bits: 4 bytes give 0..3, 32 bits 0..31, 2 words 0..1.
// Other types take no index.
int TelegramIndexMax(std::string_view typeWord) {
    if (typeWord == "Byte" || typeWord == "Byte pos.") return 3;
    if (typeWord == "Bit") return 31;
    if (typeWord == "Wort" || typeWord == "Wort pos.") return 1;
    return 0;
}

TelegramSettings LoadTelegramSettings(const std::string& file) {
    CTIni ini(file);
    TelegramSettings s;
    s.typeWord = ini.GetProfileString(kTelegramSettingsSection, "Datentyp", s.typeWord);
    s.type = ini.GetProfileInt(kTelegramSettingsSection, "Telegrammtyp", s.type);
    s.name = ini.GetProfileString(kTelegramSettingsSection, "Telegrammname", s.name);
    s.number = ini.GetProfileInt(kTelegramSettingsSection, "Nummer", s.number);
    s.index = ini.GetProfileInt(kTelegramSettingsSection, "Index", s.index);
    s.access = ini.GetProfileString(kTelegramSettingsSection, "Zugriff", s.access);
    return s;
}

void SaveTelegramSettings(const std::string& file, const TelegramSettings& s) {
    CTIni ini(file);
    ini.WriteProfileString(kTelegramSettingsSection, "Datentyp", s.typeWord.c_str());
    ini.WriteProfileString(kTelegramSettingsSection, "Telegrammname", s.name.c_str());
    ini.WriteProfileInt(kTelegramSettingsSection, "Telegrammtyp", s.type);
    ini.WriteProfileInt(kTelegramSettingsSection, "Nummer", s.number);
    ini.WriteProfileInt(kTelegramSettingsSection, "Index", s.index);
    ini.WriteProfileString(kTelegramSettingsSection, "Zugriff", s.access.c_str());
}

// Unlike FindMemoryPreset, this searches the whole entry, type word and numbers included. An empty
// preset matches the first entry.
int FindTelegramPreset(const std::vector<std::string>& entries, std::string_view preset) {
    const std::string wanted = Upper(TrimRightBlanks(preset));
    for (size_t i = 0; i < entries.size(); ++i)
        if (Upper(entries[i]).find(wanted) != std::string::npos) return int(i);
    return -1;
}

// ---- CAN identifiers

std::string CanIdAddress(uint32_t id, int widthBits, std::string_view typeWord, int index, std::string_view access) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", id);
    return std::string("5|ID=") + hex + "|" + std::to_string(widthBits) + "|" + std::string(typeWord) + "|" +
           std::to_string(index) + "|" + std::string(access);
}

std::optional<CanPreset> ParseCanPreset(std::string_view preset) {
    CTRegExp re;
    if (!re.Compile("5[|]ID=([0-9A-F]*)[|]([^|][^|])[|]([^|]*)[|]([0-9]*)[|]([^|]*)") || re.Find(preset) < 0)
        return std::nullopt;
    std::string fields[5];
    for (int i = 0; i < 5; ++i) {
        fields[i] = Group(re, preset, i + 1);
        // The pattern lets fields be empty, but the number conversions below would throw on an
        // empty string.
        if (fields[i].empty()) return std::nullopt;
    }
    // Eight hexadecimal digits fit 32 bits and ten decimal digits fit unsigned long long, so
    // neither conversion can overflow; the index is then checked against INT_MAX.
    if (fields[0].size() > 8 || fields[3].size() > 10) return std::nullopt;
    const unsigned long long index = std::stoull(fields[3]);
    if (index > unsigned(INT_MAX)) return std::nullopt;
    return CanPreset{uint32_t(std::stoul(fields[0], nullptr, 16)), fields[1], fields[2], int(index), fields[4]};
}

// The lengths follow from the 8 data bytes of a CAN frame: 8 bytes, 4 words or 2 double words,
// with the largest index one below the largest length.
std::optional<CanRanges> CanTypeRanges(std::string_view typeWord) {
    if (typeWord == "Byte" || typeWord == "Byte pos.") return CanRanges{1, 8, 7};
    if (typeWord == "Wort" || typeWord == "Wort pos.") return CanRanges{1, 4, 3};
    if (typeWord == "Doppelwort" || typeWord == "Doppelw.p." || typeWord == "Gleitkomma") return CanRanges{1, 2, 1};
    if (typeWord == "Void") return CanRanges{0, 0, 0};
    return std::nullopt;
}

// The argument is a choice, not a bit count: anything other than 0, even 11, gives the 29-bit
// ranges. The decimal limits are 2^11 - 1 and 2^29 - 1.
CanIdRange CanIdRangeForWidth(int width) {
    return width == 0 ? CanIdRange{0x7FE, 2047, 7} : CanIdRange{0x1FFFFFFE, 536870911, 0};
}

// ---- definitions found in C sources

std::string DefinitionValue(std::string_view line) {
    auto skipWhite = [](std::string_view s) {
        size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        return s.substr(i);
    };
    std::string_view s = skipWhite(line);
    // Steps over two words: "#define FOO 42" becomes "FOO 42", then "42". Only a blank ends a
    // word, so a tab between name and value leaves "FOO\t42" and the result is empty.
    for (int word = 0; word < 2 && !s.empty(); ++word) {
        const size_t blank = s.find(' ');
        if (blank != std::string_view::npos) s = skipWhite(s.substr(blank + 1));
    }
    if (s.empty()) return {};
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return {};
    const long v = devcommon::ReadDecimal(s);
    // Values beyond the int range are held at its limits instead of wrapping.
    return std::to_string(int(std::clamp<long>(v, INT_MIN, INT_MAX)));
}

std::string DefinitionName(std::string_view line) {
    std::string s = devcommon::TrimBoth(line);
    // Eight characters are the length of "#define ": "#define Speed 42" leaves "Speed 42", which
    // ends up as "SPEED".
    s = s.size() > 8 ? devcommon::TrimRight(std::string_view(s).substr(8)) : std::string();
    // The search starts at 1 because a blank at the front, left by a second blank after "#define",
    // would otherwise cut the whole name away.
    if (s.find(' ', 1) != std::string::npos) s = devcommon::TrimRight(std::string_view(s).substr(0, s.rfind(' ')));
    s = Upper(s);
    if (s.empty()) s = "????";
    if (s.size() > 17) s.resize(17);
    for (char& c : s)
        if (c == '|' || c == '(' || c == ')') c = '_';
    return s;
}

std::string DefinitionEntry(std::string_view name, std::string_view typeWord, std::string_view value,
                            std::string_view number, std::string_view index, std::string_view access) {
    // The same form as FormatTelegramEntry with an empty comment, so ParseTelegramEntry can read
    // it. An empty value leaves "()" and the fields after it keep their places.
    return " (==" + Padded(name, 17) + ")(" + std::string(typeWord) + ")(" + std::string(value) + ")(" +
           std::string(number) + ")(" + std::string(index) + ")(" + std::string(access) + ")";
}

} // namespace krax::direct
