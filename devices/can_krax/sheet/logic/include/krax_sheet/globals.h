#pragma once
// The CPU-module global data points: entries "%s|%s|%d|%d|%d|%d" (name, type
// code, segment, word, bit, array size) in an area of eight segments from
// 111 of 256 double words, placed on the shared occupancy map.
#include "selection/globalarea.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krax::sheet {

inline constexpr int kGlobalSegmentBase = 111;
inline constexpr int kGlobalAreaWords = 2048;
inline constexpr int kMaxGlobalArraySize = 16;
inline constexpr size_t kMaxGlobalNameLength = 17;

struct GlobalEntry {
    std::string name;
    std::string type = "Byte"; // type code
    int segment = kGlobalSegmentBase;
    int word = 0;
    int bit = 0;
    int arraySize = 1;

    // "%s|%s|%d|%d|%d|%d": the list entry and the value in datpkt.set.
    std::string Text() const;
    // "8|" and the entry.
    std::string Address() const { return "8|" + Text(); }
    // The double word in the area: (segment - 111) * 256 + word; nothing when
    // the place lies outside the area (a segment below 111, a word outside
    // 0..255, beyond the last segment).
    std::optional<int> Index() const;
    // "0x%04lX" of (segment - 111, at least 0) * 1024 + word * 4.
    std::string OffsetText() const;
};

// Splits an entry at its bars; numbers as atoi reads them, saturated.
GlobalEntry ParseGlobalEntry(std::string_view text);

// A place found for a type and size: segment, word, bit.
struct GlobalPlace {
    int segment;
    int word;
    int bit;
};

// The area of the page: room test, mark, clear and the first free place, on
// the shared occupancy map.
class GlobalPoints {
public:
    GlobalPoints() : area_(kGlobalAreaWords) {}

    // False for a place outside the area (or an unusable type, size or bit) and
    // for a taken one.
    bool IsRangeFree(const GlobalEntry& e) const;
    // True when the entry lies outside the area (the out-of-range message).
    bool IsOutside(const GlobalEntry& e) const;
    bool Mark(const GlobalEntry& e);
    void Clear(const GlobalEntry& e);
    // First fit from the area's start; nothing when the area is full.
    std::optional<GlobalPlace> FindFreeRange(std::string_view type, int arraySize) const;
    // Clears the map and marks every entry whose room is free; the number of
    // entries outside the area (the page shows the message once for each).
    int Rebuild(const std::vector<std::string>& entries);

private:
    sel::GlobalArea area_;
};

// The data point file: datpkt.set in the parent folder of the project folder;
// without a project folder the sheet's default file.
std::string GlobalFile(const std::string& projectFolder, const std::string& defaultFile);

// The values of the section "Globale Selbstdefinierte Datenpunkte": ADR.0,
// ADR.1, ... up to the first missing key or the end mark "#".
std::vector<std::string> ReadGlobalEntries(const std::string& file);
// The section replaced by the entries under ADR.0 .. ADR.n-1; false when the
// file could not be written.
bool WriteGlobalEntries(const std::string& file, const std::vector<std::string>& entries);

// A name the page accepts: 1..17 characters, no bar.
bool IsGlobalNameAllowed(std::string_view name);

} // namespace krax::sheet
