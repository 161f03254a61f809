/*
 * Turns user-defined data points between their text form and a structure, hands out places for
 * them and keeps them in a profile section. UserTypeEntry reads and writes the form
 * name|type|area|number|bit. UserTypeTable holds one 32-bit mask per slot: Apply sets or clears
 * marks there, and IsFree and FindFree read the same masks, so a place counts as taken only after
 * Apply. The table's methods pass the type word through UserTypeKeyword first, so German words and
 * keywords work alike.
 */
#include "selection/usertypes.h"

#include "devcommon/devlib.h"
#include "platform/paths.h"
#include "platform/profile.h"

#include <cstdio>

namespace sel {

const char* const kSelfDefinedSection = "Selbstdefinierte Datenpunkte";

const std::array<UserTypeWord, 8> kUserTypeKeywords = {{
    {"Byte", 10011, "Byte"},
    {"Bit", 10002, "Bit"},
    {"Short", 10010, "Wort"},
    {"Long", 10017, "Doppelwort"},
    {"Float", 10021, "Gleitkomma"},
    {"Text", 10023, "Text"},
    {"Date", 10006, "Datum"},
    {"Time", 10025, "Zeit"},
}};

// Takes a keyword or its German word, matched with case, and gives the keyword: "Wort" becomes
// "Short". An unknown word gives an empty string, which InLimits refuses.
std::string UserTypeKeyword(std::string_view word) {
    for (const auto& k : kUserTypeKeywords)
        if (word == k.keyword) return k.keyword;
    static const struct {
        const char* german;
        const char* keyword;
    } older[] = {
        {"Wort", "Short"}, {"Doppelwort", "Long"}, {"Gleitkomma", "Float"}, {"Datum", "Date"}, {"Zeit", "Time"}};
    for (const auto& o : older)
        if (word == o.german) return o.keyword;
    return {};
}

// Puts the area above the low 16 bits: area 82, number 1 gives 0x520001. Shorter values are padded
// to four digits.
std::string UserTypePhysicalAddress(long area, long number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%04lX", static_cast<unsigned long>((area << 16) | number) & 0xFFFFFFFFul);
    return buf;
}

// Missing fields stay empty and whatever follows the fifth is dropped, so a sixth field as in
// "Feld|Byte|81|0|0|4" is not kept.
UserTypeEntry UserTypeEntry::Parse(std::string_view text) {
    UserTypeEntry e;
    std::string_view fields[5];
    int n = 0;
    while (n < 5) {
        const size_t bar = text.find('|');
        fields[n++] = text.substr(0, bar);
        // Without this stop, npos + 1 would wrap to 0 and the last field would be read again.
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    e.name = std::string(fields[0]);
    const std::string word = devcommon::TrimRight(fields[1]);
    const std::string keyword = UserTypeKeyword(word);
    // An unknown word is kept, so Text() can write it back.
    e.type = keyword.empty() ? word : keyword;
    auto number = [](std::string_view f) {
        const long v = devcommon::ReadDecimal(f);
        // Limits before narrowing to int, so a huge number cannot wrap round to a valid small one.
        return int(v < -100000 ? -100000 : (v > 100000 ? 100000 : v));
    };
    e.area = number(fields[2]);
    e.number = number(fields[3]);
    e.bit = number(fields[4]);
    return e;
}

std::string UserTypeEntry::Text() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "|%d|%d|%d", area, number, type == "Bit" ? bit : 0);
    return name + "|" + type + buf;
}

bool UserTypeTable::InLimits(std::string_view keyword, int area, int number) {
    if (keyword.empty() || area < kFirstArea || area > kLastArea || number < 0 || number >= kSlots) return false;
    // A Text fills kTextSlots slots in a row and must end inside its area.
    return keyword != "Text" || number + kTextSlots <= kSlots;
}

void UserTypeTable::Apply(const UserTypeEntry& e, bool mark) {
    const std::string keyword = UserTypeKeyword(e.type);
    if (!InLimits(keyword, e.area, e.number)) return;
    const size_t at = Index(e.area, e.number);
    if (keyword == "Bit") {
        // The modulo keeps the shift below the width of the mask: bit 33 lands on bit 1.
        const uint32_t m = uint32_t(1) << (unsigned(e.bit) % 32);
        slots_[at] = mark ? (slots_[at] | m) : (slots_[at] & ~m);
        return;
    }
    const int count = keyword == "Text" ? kTextSlots : 1;
    for (int i = 0; i < count; ++i) slots_[at + size_t(i)] = mark ? 0xFFFFFFFFu : 0;
}

bool UserTypeTable::IsFree(std::string_view type, int area, int number, int bit) const {
    const std::string keyword = UserTypeKeyword(type);
    if (!InLimits(keyword, area, number)) return false;
    const size_t at = Index(area, number);
    if (slots_[at] == 0xFFFFFFFFu) return false;
    // A Bit may share a slot with other bits; the other types need slots with no bit set.
    if (keyword == "Bit") return bit >= 0 && bit < 32 && (slots_[at] & (uint32_t(1) << bit)) == 0;
    if (keyword == "Text") {
        for (int i = 0; i < kTextSlots; ++i)
            if (slots_[at + size_t(i)] != 0) return false;
        return true;
    }
    return slots_[at] == 0;
}

// Searches from the last area down, in it from slot 0 up, lowest bit first. A slot with mask 0x7
// gives a Bit place 3.
std::optional<UserTypeTable::Place> UserTypeTable::FindFree(std::string_view type) const {
    const std::string keyword = UserTypeKeyword(type);
    if (keyword.empty()) return std::nullopt;
    for (int area = kLastArea; area >= kFirstArea; --area) {
        for (int n = 0; n < kSlots; ++n) {
            const uint32_t slot = slots_[Index(area, n)];
            if (slot == 0xFFFFFFFFu) continue;
            if (keyword == "Bit") {
                for (int b = 0; b < 32; ++b)
                    if ((slot & (uint32_t(1) << b)) == 0) return Place{area, n, b};
            } else if (IsFree(keyword, area, n, 0)) {
                return Place{area, n, 0};
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> ReadUserTypeEntries(const std::string& file) {
    std::vector<std::string> out;
    if (file.empty()) return out;
    const tdx::ProfileFile f(file);
    for (int i = 0;; ++i) {
        // A missing key reads like the end mark, so a gap in the numbering ends the list.
        const std::string value = f.Read(kSelfDefinedSection, "ADR." + std::to_string(i)).value_or("#");
        if (value == "#") break;
        out.push_back(value);
    }
    return out;
}

bool WriteUserTypeEntries(const std::string& file, const std::vector<std::string>& entries, bool endMark) {
    if (file.empty()) return false;
    tdx::ProfileFile f(file);
    std::vector<std::pair<std::string, std::string>> lines;
    for (size_t i = 0; i < entries.size(); ++i) lines.emplace_back("ADR." + std::to_string(i), entries[i]);
    if (!endMark) return f.WriteSection(kSelfDefinedSection, lines);
    lines.emplace_back("ADR." + std::to_string(entries.size()), "#");
    // Keys behind the end mark from an earlier, longer list stay as they were.
    for (const auto& [key, value] : f.Section(kSelfDefinedSection).value_or(decltype(lines){})) {
        bool written = false;
        // Two entries written over five give ADR.0, ADR.1 and "#" at ADR.2; the old ADR.3 and
        // ADR.4 are carried over.
        for (const auto& l : lines) written = written || tdx::EqualNoCase(l.first, key);
        if (!written) lines.emplace_back(key, value);
    }
    return f.WriteSection(kSelfDefinedSection, lines);
}

} // namespace sel
