/*
 * Manages the data points of the global area: loads them from a profile file, tracks which memory
 * is taken and writes them back. Loading turns file entries into GlobalPoint rows through
 * ParseGlobalEntry, and SaveGlobalPoints reverses that with FileValue. GlobalArea keeps one 32-bit
 * map entry per 4-byte word; offsets are in bytes, RoomWords gives the size of a point and Test
 * checks its range. Rebuild fills the map from the rows, after which free places can be searched
 * and marked. Old points, told by their name prefix, have a section of their own and are left out
 * by Rebuild.
 */
#include "selection/globalarea.h"

#include "devcommon/devlib.h"
#include "platform/debug.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "devcommon/selfdefined.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace sel {

const char* const kGlobalSection = "Globale Selbstdefinierte Datenpunkte";
const char* const kOldSection = "Selbstdefinierte Datenpunkte";
const char* const kOldPrefix = "#S ";
const char* const kOffsetUnits[6] = {"1", "2", "4", "1 hex", "2 hex", "4 hex"};

namespace {

// long is wider than int on some platforms, so values are clamped rather than cut.
int ToInt(long v) { return int(std::clamp<long>(v, INT_MIN, INT_MAX)); }

std::string Fmt(const char* format, auto... v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v...);
    return buf;
}

// A value as Read gives it: one pair of surrounding quotes removed.
std::string_view TrimQuotes(std::string_view v) {
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        return v.substr(1, v.size() - 2);
    return v;
}

} // namespace

bool GlobalPoint::IsOld() const { return name.rfind(kOldPrefix, 0) == 0; }

// A segment holds 256 words of 4 bytes: offset 1032 is word 258, hence segment kSegmentBase + 1
// and word 2.
int64_t GlobalPoint::Segment() const { return kSegmentBase + (offset / 4) / 256; }

int64_t GlobalPoint::Word() const { return (offset / 4) % 256; }

// The 3 characters skipped are kOldPrefix, which the file doesn't carry because the section tells
// old entries apart. Old entries also have no array size.
std::string GlobalPoint::FileValue() const {
    if (IsOld())
        return name.substr(3) + "|" + type + Fmt("|%lld|%lld|%d", (long long)Segment(), (long long)Word(), bitOrLength);
    return name + "|" + type + Fmt("|%lld|%lld|%d|%d", (long long)Segment(), (long long)Word(), bitOrLength, arraySize);
}

std::string GlobalPoint::Address() const { return "8|" + FileValue(); }

// Takes two layouts, told apart by the number of bars:
// name|type|segment|word|bitOrLength|arraySize, where old entries lack the last field, and
// name|type|offset|bitOrLength|arraySize with a plain offset.
GlobalPoint ParseGlobalEntry(std::string_view value, bool old) {
    std::vector<std::string_view> f;
    f.reserve(8);
    for (;;) {
        const size_t bar = value.find('|');
        f.push_back(value.substr(0, bar));
        if (bar == std::string_view::npos) break;
        value.remove_prefix(bar + 1);
    }
    const size_t bars = f.size() - 1;
    // A field the entry lacks reads as 0, so a short entry still gives a point.
    auto field = [&f](size_t i) { return i < f.size() ? devcommon::ReadDecimal(f[i]) : 0L; };
    GlobalPoint p;
    p.name = (old ? std::string(kOldPrefix) : std::string()) + std::string(f[0]);
    // RoomWords compares types exactly, so trailing blanks have to go.
    p.type = devcommon::TrimRight(f.size() > 1 ? f[1] : std::string_view());
    size_t next = 2;
    if (bars >= 5 || (bars == 4 && old)) {
        p.offset = ((int64_t(field(2)) - kSegmentBase) * 256 + int64_t(field(3))) * 4;
        next = 4;
    } else {
        p.offset = field(2);
        next = 3;
    }
    p.bitOrLength = ToInt(field(next));
    p.arraySize = old || next + 1 >= f.size() ? 1 : ToInt(field(next + 1));
    return p;
}

// Gives the 4-byte words that n elements fill, rounded up, or nothing for an unknown type or a
// count below 1. One Text takes 20 bytes and so 5 words; two VText of 5 bytes need (10 + 3) / 4 =
// 3. The INT_MAX limits keep the products within 64 bits.
std::optional<int64_t> RoomWords(std::string_view type, int64_t n, int64_t length) {
    if (n < 1 || n > INT_MAX) return std::nullopt;
    if (type == "Bit") return n == 1 ? 1 : (n + 31) / 32;
    if (type == "Byte" || type == "UByte") return (n + 3) / 4;
    if (type == "Short" || type == "UShort") return (n + 1) / 2;
    if (type == "Long" || type == "ULong" || type == "Float" || type == "Date" || type == "Time") return n;
    if (type == "Text") return (20 * n + 3) / 4;
    if (type == "VText") {
        if (length < 0 || length > INT_MAX) return std::nullopt;
        return (n * length + 3) / 4;
    }
    return std::nullopt;
}

std::string OffsetText(int64_t offsetBytes, std::string_view unit) {
    const int64_t v = offsetBytes / OffsetDivisor(unit);
    // Units longer than one character are the hex ones: 32 bytes in "4 hex" gives 0008.
    if (unit.size() > 1) return v < 0 ? Fmt("-%04llX", (unsigned long long)(-v)) : Fmt("%04llX", (unsigned long long)v);
    return std::to_string(v);
}

int OffsetDivisor(std::string_view unit) {
    if (!unit.empty() && unit[0] == '2') return 2;
    if (!unit.empty() && unit[0] == '4') return 4;
    return 1;
}

// The byte offset that remains after display in this unit: 10 bytes in unit "4" show as 2, which
// stands for 8.
int64_t ShownOffset(int64_t offsetBytes, std::string_view unit) {
    const int64_t d = OffsetDivisor(unit);
    return offsetBytes / d * d;
}

int64_t ParseOffset(std::string_view text, std::string_view unit) {
    // strtoll needs a terminated string, which a string_view doesn't promise. Text that doesn't
    // start with a number gives 0.
    const std::string t(text);
    const long long v = std::strtoll(t.c_str(), nullptr, unit.size() > 1 ? 16 : 10);
    return int64_t(v) * OffsetDivisor(unit);
}

std::string ConvertOffset(std::string_view text, std::string_view from, std::string_view to) {
    // Rounds to a whole word on the way: "5" in unit "2" is 10 bytes, becomes 8 and shows as "8"
    // in unit "1".
    return OffsetText(ParseOffset(text, from) / 4 * 4, to);
}

// Outside covers an unknown type or bad count as well as a range past the map. Only a single Bit
// is tested on its own; everything else needs whole words, so one set bit makes a word Taken.
GlobalArea::Room GlobalArea::Test(std::string_view type, int64_t offset, int bit, int64_t n, int64_t length) const {
    const auto words = RoomWords(type, n, length);
    if (!words || offset < 0) return Room::Outside;
    const int64_t first = offset / 4;
    if (*words < 1 || first + *words > int64_t(map_.size())) return Room::Outside;
    if (type == "Bit" && n == 1) {
        if (bit < 0 || bit > 31) return Room::Outside;
        return (map_[size_t(first)] & (uint32_t(1) << bit)) ? Room::Taken : Room::Free;
    }
    for (int64_t w = first; w < first + *words; ++w)
        if (map_[size_t(w)]) return Room::Taken;
    return Room::Free;
}

bool GlobalArea::MarkRange(std::string_view type, int64_t offset, int bit, int64_t n, int64_t length) {
    // Nothing is marked unless the whole range is free. A Free result also means that RoomWords
    // has a value, which the dereference below relies on.
    if (Test(type, offset, bit, n, length) != Room::Free) return false;
    const int64_t first = offset / 4;
    if (type == "Bit" && n == 1) {
        map_[size_t(first)] |= uint32_t(1) << bit;
        return true;
    }
    const int64_t words = *RoomWords(type, n, length);
    std::fill(map_.begin() + first, map_.begin() + first + words, 0xFFFFFFFFu);
    return true;
}

// Clears the range no matter which point marked it, so pass the same values that were used for
// marking.
void GlobalArea::ClearRange(std::string_view type, int64_t offset, int bit, int64_t n, int64_t length) {
    if (Test(type, offset, bit, n, length) == Room::Outside) return;
    const int64_t first = offset / 4;
    if (type == "Bit" && n == 1) {
        map_[size_t(first)] &= ~(uint32_t(1) << bit);
        return;
    }
    const int64_t words = *RoomWords(type, n, length);
    std::fill(map_.begin() + first, map_.begin() + first + words, 0u);
}

std::optional<GlobalArea::Place> GlobalArea::FindFreeRange(std::string_view type, int64_t n, int64_t length,
                                                           int64_t w0) const {
    const auto words = RoomWords(type, n, length);
    if (!words || *words < 1) return std::nullopt;
    const int64_t size = int64_t(map_.size());
    if (w0 < 0) w0 = 0;
    // A single bit goes to the lowest clear bit of the first word that isn't full, so it can share
    // a word with other bits.
    if (type == "Bit" && n == 1) {
        for (int64_t w = w0; w < size; ++w) {
            const uint32_t m = map_[size_t(w)];
            if (m == 0xFFFFFFFFu) continue;
            for (int b = 0; b < 32; ++b)
                if (!(m & (uint32_t(1) << b))) return Place{w * 4, b};
        }
        return std::nullopt;
    }
    int64_t run = 0;
    for (int64_t w = w0; w < size; ++w) {
        // Counts free words in a row. With 3 words needed and the run complete at word 7, the
        // place is (7 - 3 + 1) * 4 = 20, the byte offset of word 5.
        run = map_[size_t(w)] ? 0 : run + 1;
        if (run == *words) return Place{(w - run + 1) * 4, 0};
    }
    return std::nullopt;
}

// The pointers returned refer into rows, so they hold only while that vector is neither changed
// nor destroyed.
std::vector<const GlobalPoint*> GlobalArea::Rebuild(const std::vector<GlobalPoint>& rows) {
    ClearAll();
    std::vector<const GlobalPoint*> outside;
    for (const GlobalPoint& p : rows) {
        if (p.IsOld()) continue;
        if (Test(p.type, p.offset, p.Bit(), p.arraySize, p.TextLength()) == Room::Outside) outside.push_back(&p);
        else MarkRange(p.type, p.offset, p.Bit(), p.arraySize, p.TextLength());
    }
    return outside;
}

AreaLayout ReadAreaLayout(const std::string& projectFolder) {
    AreaLayout a;
    if (projectFolder.empty()) return a;
    const std::string file = devcommon::FileInFolder(projectFolder, "hardware\\hardware.set");
    if (file.empty()) return a;
    const tdx::ProfileFile f(file);
    a.start = tdx::GetPrivateProfileInt("config", "GlobalDPStartAddress", int32_t(kDefaultAreaStart), file.c_str());
    const std::string size = f.Read("config", "GlobalDPSize").value_or("");
    uint32_t bytes = kDefaultAreaBytes;
    // Only 0x followed by a hex digit counts; other text leaves the default. The digit test is
    // needed because strtoull would also accept blanks or a sign.
    if (size.size() > 2 && size[0] == '0' && (size[1] == 'x' || size[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(size[2]))) {
        const unsigned long long v = std::strtoull(size.c_str() + 2, nullptr, 16);
        if (v <= kMaxAreaBytes) bytes = uint32_t(v);
        else tdx::DebugLine("GlobalDPSize %s of %s is above 16 MiB: 0xB800 used", size.c_str(), file.c_str());
    }
    // Bytes beyond the last full word are dropped: 0x102 is 258 bytes and gives 64 words.
    a.words = int(bytes / 4);
    return a;
}

tdx::ProfileSnapshot ReadGlobalDataPointFile(const std::string& projectFolder, const std::string& defaultFile) {
    if (projectFolder.empty()) return tdx::ProfileSnapshot(defaultFile);
    return DevLib_ReadGlobalDataPointFile(projectFolder);
}

std::vector<GlobalPoint> LoadGlobalPoints(const std::string& file) {
    return LoadGlobalPoints(tdx::ProfileSnapshot(file));
}

namespace {

// n of a key "ADR.n" (any case, n as std::to_string writes it), below `limit`.
std::optional<size_t> EntryIndex(std::string_view key, size_t limit) {
    // The length limit leaves at most 9 digits, so n can't overflow below.
    if (key.size() < 5 || key.size() > 13 || !tdx::EqualNoCase(key.substr(0, 4), "ADR.")) return std::nullopt;
    const std::string_view digits = key.substr(4);
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    size_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + size_t(c - '0');
    }
    return n < limit ? std::optional<size_t>(n) : std::nullopt;
}

} // namespace

std::vector<GlobalPoint> LoadGlobalPoints(const tdx::ProfileSnapshot& f) {
    std::vector<GlobalPoint> rows;
    if (f.Path().empty()) return rows;
    // These views point into the snapshot, which must outlive them; the rows hold their own
    // strings.
    std::vector<std::string_view> sections[2];
    for (const bool old : {false, true}) {
        const char* section = old ? kOldSection : kGlobalSection;
        size_t count = 0;
        f.ForEachEntry(section, [&](std::string_view, std::string_view) { ++count; });
        // The keys ADR.0, ADR.1, ... up to the first missing one or "#"; the first of a key counts.
        std::vector<std::string_view>& values = sections[old];
        std::vector<bool> seen(count);
        values.resize(count);
        f.ForEachEntry(section, [&](std::string_view key, std::string_view value) {
            if (const auto n = EntryIndex(key, count); n && !seen[*n]) {
                values[*n] = value;
                seen[*n] = true;
            }
        });
        // Cuts at the first gap: with ADR.0, ADR.1 and ADR.3 present, two values remain.
        values.resize(size_t(std::find(seen.begin(), seen.end(), false) - seen.begin()));
        // "#" is the end mark the self-defined page writes behind its entries.
        values.resize(size_t(std::find(values.begin(), values.end(), "#") - values.begin()));
    }
    rows.reserve(sections[0].size() + sections[1].size());
    // The names listed so far, as row indexes in an open-addressing table.
    size_t slots = 16;
    while (slots < 2 * rows.capacity()) slots *= 2;
    // The slot count is a power of two, as the mask needs, and at least twice the number of rows
    // possible, so a search meets an empty slot, marked -1, and ends.
    std::vector<int> table(slots, -1);
    // Expects the row in question already at the end of rows. A new name is recorded under that
    // index; a known one leaves the table alone, and the caller pops the row, so the first of two
    // equal names stays.
    auto listed = [&](const std::string& name) {
        size_t at = std::hash<std::string_view>{}(name) & (slots - 1);
        for (; table[at] >= 0; at = (at + 1) & (slots - 1))
            if (rows[size_t(table[at])].name == name) return true;
        table[at] = int(rows.size()) - 1;
        return false;
    };
    for (const bool old : {false, true})
        for (std::string_view value : sections[old]) {
            rows.push_back(ParseGlobalEntry(TrimQuotes(value), old));
            if (listed(rows.back().name)) rows.pop_back();
        }
    return rows;
}

bool SaveGlobalPoints(const std::string& file, const std::vector<GlobalPoint>& rows) {
    if (file.empty()) return false;
    std::vector<std::pair<std::string, std::string>> global, old;
    for (const GlobalPoint& p : rows) {
        auto& section = p.IsOld() ? old : global;
        // Each section is numbered from 0 without gaps, because loading stops at the first missing
        // number.
        section.emplace_back("ADR." + std::to_string(section.size()), p.FileValue());
    }
    tdx::ProfileFile f(file);
    // The old section is written only if the global one succeeded.
    return f.WriteSection(kGlobalSection, global) && f.WriteSection(kOldSection, old);
}

int ClampArraySize(long n) { return int(std::clamp<long>(n, 1, kMaxArraySize)); }

int ClampTextLength(long n) { return int(std::clamp<long>(n, 1, kMaxTextLength)); }

// The value just edited wins and the other gives way: for VText, the text length shrinks until all
// elements fit into kMaxVTextBytes.
MarkerSizes ArraySizeChanged(std::string_view type, int arraySize, int textLength) {
    MarkerSizes s{ClampArraySize(arraySize), textLength};
    if (type == "VText") s.textLength = std::min(s.textLength, std::min(kMaxVTextBytes / s.arraySize, kMaxTextLength));
    return s;
}

// The reverse case, where the array size gives way. Clamping the length to at least 1 first also
// keeps the division from hitting zero.
MarkerSizes TextLengthChanged(int arraySize, int textLength) {
    MarkerSizes s{arraySize, ClampTextLength(textLength)};
    s.arraySize = std::min(s.arraySize, std::min(kMaxVTextBytes / s.textLength, kMaxArraySize));
    return s;
}

} // namespace sel
