/*
 * Converts global data points between their stored text and entries, places them on an occupancy
 * map and moves their list to and from a profile section. ParseGlobalEntry and Text are the two
 * directions of the text form. Index turns segment and word into a double-word number, Place turns
 * that into the byte offset the map works with, and the GlobalPoints methods that take an entry go
 * through Place. The map is separate from the entry list, so a caller keeps both in step with Mark
 * and Clear, or with Rebuild from the whole list.
 */
#include "krax_sheet/globals.h"

#include "selection/datapoints.h"

#include "devcommon/address.h"
#include "devcommon/devlib.h"
#include "platform/profile.h"

#include <cstdio>
#include <filesystem>

namespace krax::sheet {

namespace fs = std::filesystem;

std::string GlobalEntry::Text() const {
    char numbers[64];
    // Four numbers of at most 11 characters, four bars and the terminator need 49 bytes, so
    // nothing is cut.
    std::snprintf(numbers, sizeof numbers, "|%d|%d|%d|%d", segment, word, bit, arraySize);
    return name + "|" + type + numbers;
}

std::optional<int> GlobalEntry::Index() const {
    if (segment < kGlobalSegmentBase || word < 0 || word > 255) return std::nullopt;
    // Widened before the arithmetic, because a huge segment read from a file would overflow an
    // int. Segment 112, word 3 gives 259; segment 118, word 255 gives 2047, the last place;
    // segment 119 is refused.
    const long long index = (static_cast<long long>(segment) - kGlobalSegmentBase) * 256 + word;
    if (index >= kGlobalAreaWords) return std::nullopt;
    return int(index);
}

std::string GlobalEntry::OffsetText() const {
    // A segment below the base counts as the first one, so a text comes out even where Index gives
    // nothing. Segment 112, word 3 gives 1024 + 12 = 1036, shown as 0x040C.
    const long long segments = segment > kGlobalSegmentBase ? static_cast<long long>(segment) - kGlobalSegmentBase : 0;
    char text[32];
    std::snprintf(text, sizeof text, "0x%04llX",
                  (unsigned long long)(segments * 1024 + static_cast<long long>(word) * 4));
    return text;
}

// Missing numbers do not take the defaults of GlobalEntry: "Pump|Byte" gets segment 0, which Index
// refuses, so a cut-off entry counts as outside instead of taking the first place. Only the array
// size falls back to 1.
GlobalEntry ParseGlobalEntry(std::string_view text) {
    const std::vector<std::string_view> f = devcommon::SplitBars(text);
    auto number = [&f](size_t i, int otherwise) { return i < f.size() ? sel::ReadInt(f[i]) : otherwise; };
    GlobalEntry e;
    e.name = std::string(f[0]);
    e.type = f.size() > 1 ? devcommon::TrimRight(f[1]) : std::string();
    e.segment = number(2, 0);
    e.word = number(3, 0);
    e.bit = number(4, 0);
    e.arraySize = number(5, 1);
    return e;
}

namespace {

// The place as the shared map takes it: byte offset and bit; nothing outside.
struct MapPlace {
    int64_t offset;
    int bit;
};
std::optional<MapPlace> Place(const GlobalEntry& e) {
    const auto index = e.Index();
    if (!index) return std::nullopt;
    // Only a single bit uses its bit number; a bit outside 0..31 takes no room.
    const bool singleBit = e.type == "Bit" && e.arraySize == 1;
    if (singleBit && (e.bit < 0 || e.bit > 31)) return std::nullopt;
    // Four bytes to a double word: index 259 becomes offset 1036. Arrays of bits and the other
    // types start at bit 0, whatever bit the entry carries.
    return MapPlace{int64_t(*index) * 4, singleBit ? e.bit : 0};
}

} // namespace

bool GlobalPoints::IsOutside(const GlobalEntry& e) const {
    const auto p = Place(e);
    // A place that is merely taken is not outside. When IsRangeFree says no, this tells the two
    // reasons apart.
    return !p || area_.Test(e.type, p->offset, p->bit, e.arraySize, 0) == sel::GlobalArea::Room::Outside;
}

bool GlobalPoints::IsRangeFree(const GlobalEntry& e) const {
    const auto p = Place(e);
    return p && area_.IsRangeFree(e.type, p->offset, p->bit, e.arraySize, 0);
}

bool GlobalPoints::Mark(const GlobalEntry& e) {
    const auto p = Place(e);
    return p && area_.MarkRange(e.type, p->offset, p->bit, e.arraySize, 0);
}

void GlobalPoints::Clear(const GlobalEntry& e) {
    const auto p = Place(e);
    // The map is given a range and no owner, so call this only for an entry that was marked;
    // otherwise the room of another entry there is freed.
    if (p && !IsOutside(e)) area_.ClearRange(e.type, p->offset, p->bit, e.arraySize, 0);
}

std::optional<GlobalPlace> GlobalPoints::FindFreeRange(std::string_view type, int arraySize) const {
    const auto found = area_.FindFreeRange(type, arraySize, 0, 0);
    if (!found) return std::nullopt;
    // The reverse of Index and Place: offset 1036 gives index 259, hence segment 112, word 3.
    const int index = int(found->offset / 4);
    return GlobalPlace{kGlobalSegmentBase + index / 256, index % 256, found->bit};
}

int GlobalPoints::Rebuild(const std::vector<std::string>& entries) {
    area_.ClearAll();
    int outside = 0;
    for (const std::string& text : entries) {
        const GlobalEntry e = ParseGlobalEntry(text);
        // The result of Mark is ignored: an entry whose room is already taken stays in the list
        // but is not counted here.
        if (IsOutside(e)) ++outside;
        else Mark(e);
    }
    return outside;
}

std::string GlobalFile(const std::string& projectFolder, const std::string& defaultFile) {
    if (projectFolder.empty()) return defaultFile;
    // Backslashes and a drive letter converted as the terminal library does.
    const std::string local = devcommon::LocalPath(projectFolder);
    // Cut at the last separator (so a folder given with a trailing one keeps
    // its own file); without a separator, the folder's parent.
    const size_t cut = local.rfind('/');
    std::error_code ec;
    // "/a/proj" gives "/a", while "/a/proj/" gives "/a/proj". For "/proj" the cut is at 0 and the
    // text before it would be empty, hence the root case. The error code keeps fs::absolute from
    // throwing on a file system error.
    fs::path folder = cut == std::string::npos ? fs::absolute(local, ec).parent_path()
                      : cut == 0               ? fs::path("/")
                                               : fs::path(local.substr(0, cut));
    // Never a path relative to the working folder.
    if (folder.is_relative()) folder = fs::absolute(folder, ec);
    return devcommon::FileInFolder(folder.string(), "datpkt.set");
}

std::vector<std::string> ReadGlobalEntries(const std::string& file) {
    std::vector<std::string> entries;
    if (file.empty()) return entries;
    const tdx::ProfileFile f(file);
    for (int i = 0;; ++i) {
        auto value = f.Read(sel::kGlobalSection, "ADR." + std::to_string(i));
        if (!value || *value == "#") break;
        entries.push_back(std::move(*value));
    }
    return entries;
}

bool WriteGlobalEntries(const std::string& file, const std::vector<std::string>& entries) {
    if (file.empty()) return false;
    std::vector<std::pair<std::string, std::string>> lines;
    // Numbering afresh from 0 closes the gap a deleted entry leaves; ReadGlobalEntries stops at
    // the first missing number and would lose everything behind it.
    for (size_t i = 0; i < entries.size(); ++i) lines.emplace_back("ADR." + std::to_string(i), entries[i]);
    return tdx::ProfileFile(file).WriteSection(sel::kGlobalSection, lines);
}

bool IsGlobalNameAllowed(std::string_view name) {
    // The length is counted in bytes. A bar in the name would shift every later field when the
    // entry is parsed again.
    return !name.empty() && name.size() <= kMaxGlobalNameLength && name.find('|') == std::string_view::npos;
}

} // namespace krax::sheet
