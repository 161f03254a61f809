#pragma once
// Self-defined data points in the device's free areas 50..126: the entry
// text "name|type|area|number|bit", the occupancy of the areas' 32-bit slots,
// the free test and the first free place for a type.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sel {

struct UserTypeEntry {
    std::string name;
    std::string type; // keyword (German words of older files mapped)
    int area = 0, number = 0, bit = 0;

    // Splits "name|type|area|number|bit" (numbers as atoi reads them).
    static UserTypeEntry Parse(std::string_view text);
    // "%s|%s|%d|%d|%d"; the bit only for the type Bit.
    std::string Text() const;
};

// The keywords in the order the type list is filled, with their text ids and
// German texts.
struct UserTypeWord {
    const char* keyword;
    int textId;
    const char* germanText;
};
extern const std::array<UserTypeWord, 8> kUserTypeKeywords;
// The keyword of a type word ("Wort" -> "Short" ...); empty when unknown.
std::string UserTypeKeyword(std::string_view word);
// "0x%04lX" of (area << 16) | number.
std::string UserTypePhysicalAddress(long area, long number);

class UserTypeTable {
public:
    static constexpr int kFirstArea = 50, kLastArea = 126, kSlots = 256, kTextSlots = 5;

    UserTypeTable() { Clear(); }
    void Clear() { slots_.fill(0); }
    // Marking and clearing do nothing for an unknown type or a place outside
    // the limits; a Text needs its five slots inside the area.
    void Mark(const UserTypeEntry& e) { Apply(e, true); }
    void Unmark(const UserTypeEntry& e) { Apply(e, false); }
    bool IsFree(std::string_view type, int area, int number, int bit) const;

    struct Place {
        int area, number, bit;
    };
    // Areas 126 down to 50, numbers 0 up to 255; nullopt when nothing is free
    // or the type is unknown.
    std::optional<Place> FindFree(std::string_view type) const;
    uint32_t Slot(int area, int number) const { return slots_[Index(area, number)]; }

private:
    static size_t Index(int area, int number) { return size_t(area - kFirstArea) * kSlots + size_t(number); }
    static bool InLimits(std::string_view keyword, int area, int number);
    void Apply(const UserTypeEntry& e, bool mark);
    std::array<uint32_t, size_t(kLastArea - kFirstArea + 1) * kSlots> slots_{};
};

// Section "Selbstdefinierte Datenpunkte" of a data point file: ADR.0, ADR.1,
// ... up to the first "#" (a missing key reads "#").
extern const char* const kSelfDefinedSection;
std::vector<std::string> ReadUserTypeEntries(const std::string& file);
// Writes ADR.0..ADR.n-1 and "#" for n, in one write; false when the file
// could not be written. Without the end mark the section holds exactly the
// n keys afterwards.
bool WriteUserTypeEntries(const std::string& file, const std::vector<std::string>& entries, bool endMark = true);

} // namespace sel
