#pragma once
// The global self-defined data points (markers): their room in the global
// data point area, the area's occupancy map, the first free place, offsets in
// the six offset units, the entries of datpkt.set in both sections, and the
// limits of the marker dialog.
#include "platform/profile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sel {

inline constexpr int kSegmentBase = 81;
inline constexpr uint32_t kDefaultAreaStart = 8538112; // 0x824800
inline constexpr uint32_t kDefaultAreaBytes = 0xB800;
inline constexpr uint32_t kMaxAreaBytes = 16u << 20;
extern const char* const kGlobalSection; // "Globale Selbstdefinierte Datenpunkte"
extern const char* const kOldSection;    // "Selbstdefinierte Datenpunkte"
extern const char* const kOldPrefix;     // "#S "

// One data point of the list. Old entries carry "#S " before the name.
struct GlobalPoint {
    std::string name;
    std::string type;
    int64_t offset = 0; // bytes from the area start; negative for a segment below 81
    int bitOrLength = 0;
    int arraySize = 1;

    bool IsOld() const;
    bool IsSingleBit() const { return type == "Bit" && arraySize == 1; }
    int Bit() const { return type == "VText" ? 0 : bitOrLength; }
    int TextLength() const { return type == "VText" ? bitOrLength : 0; }
    int64_t Segment() const;
    int64_t Word() const;
    // The value of its section: "%s|%s|%d|%d|%d|%d" (global) or
    // "%s|%s|%d|%d|%d" (old, without the prefix).
    std::string FileValue() const;
    // "8|" and the file value of either form.
    std::string Address() const;
};

// Splits a value of datpkt.set; `old` for the older section (the prefix is
// put before the name).
GlobalPoint ParseGlobalEntry(std::string_view value, bool old);

// The number of double words n elements of a type take (a single bit: 1);
// nullopt for an unknown type, a size below 1 or a room beyond any area.
std::optional<int64_t> RoomWords(std::string_view type, int64_t n, int64_t length);

// Offset units "1", "2", "4", "1 hex", "2 hex", "4 hex".
extern const char* const kOffsetUnits[6];
std::string OffsetText(int64_t offsetBytes, std::string_view unit);
// 1, 2 or 4: the bytes of one step of the unit.
int OffsetDivisor(std::string_view unit);
// The byte offset a cell of the unit shows, as it reads back.
int64_t ShownOffset(int64_t offsetBytes, std::string_view unit);
// The byte offset of a cell text in a unit.
int64_t ParseOffset(std::string_view text, std::string_view unit);
// A cell text of one unit in another.
std::string ConvertOffset(std::string_view text, std::string_view from, std::string_view to);

class GlobalArea {
public:
    explicit GlobalArea(int words = int(kDefaultAreaBytes / 4)) : map_(size_t(words > 0 ? words : 0), 0) {}
    int Words() const { return int(map_.size()); }
    uint32_t Word(int i) const { return map_[size_t(i)]; }
    void ClearAll() { std::fill(map_.begin(), map_.end(), 0); }

    enum class Room { Free, Taken, Outside };
    // Outside: the room leaves the area, or the offset is negative or not a
    // whole double word, the bit not 0..31, the size or length not usable.
    Room Test(std::string_view type, int64_t offset, int bit, int64_t n, int64_t length) const;
    bool IsRangeFree(std::string_view type, int64_t offset, int bit, int64_t n, int64_t length) const {
        return Test(type, offset, bit, n, length) == Room::Free;
    }
    bool MarkRange(std::string_view type, int64_t offset, int bit, int64_t n, int64_t length);
    void ClearRange(std::string_view type, int64_t offset, int bit, int64_t n, int64_t length);

    struct Place {
        int64_t offset;
        int bit;
    };
    // First fit from double word w0 upward.
    std::optional<Place> FindFreeRange(std::string_view type, int64_t n, int64_t length, int64_t w0) const;

    // Clears the map and marks every row but the old ones; the rows whose
    // room leaves the area are given back.
    std::vector<const GlobalPoint*> Rebuild(const std::vector<GlobalPoint>& rows);

private:
    std::vector<uint32_t> map_;
};

// The area from "<project>\hardware\hardware.set" [config]: start address
// (integer) and size (hexadecimal "0x..."), defaults when missing or absurd.
struct AreaLayout {
    uint32_t start = kDefaultAreaStart;
    int words = int(kDefaultAreaBytes / 4);
};
AreaLayout ReadAreaLayout(const std::string& projectFolder);

// The data point file: A (the project's datpkt.set) when its global section
// has an entry, else the parent folder's file when its section has one, else
// A; `defaultFile` for an empty project folder. The file is handed out as it
// was read for the choice.
tdx::ProfileSnapshot ReadGlobalDataPointFile(const std::string& projectFolder, const std::string& defaultFile);

// Both sections, the global one first, each up to its first missing key or its
// end mark "#"; a name already in the list is skipped.
std::vector<GlobalPoint> LoadGlobalPoints(const tdx::ProfileSnapshot& file);
std::vector<GlobalPoint> LoadGlobalPoints(const std::string& file);
// Each section replaced whole by the rows of its kind, in list order; false
// when the file could not be written.
bool SaveGlobalPoints(const std::string& file, const std::vector<GlobalPoint>& rows);

// The marker dialog's limits.
struct MarkerSizes {
    int arraySize;
    int textLength;
};
inline constexpr int kMaxArraySize = 1000, kMaxTextLength = 256, kMaxVTextBytes = 20480;
int ClampArraySize(long n);
int ClampTextLength(long n);
// A new array size: its text length lowered for "VText" so that the bytes fit.
MarkerSizes ArraySizeChanged(std::string_view type, int arraySize, int textLength);
// A new text length of a "VText": the array size lowered so that the bytes fit.
MarkerSizes TextLengthChanged(int arraySize, int textLength);

} // namespace sel
