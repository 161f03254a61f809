/*
 * Turns the bytes of an attribute file into a table of variable segments and a few header fields,
 * then uses that table to translate between variable names, target addresses, raw bytes and text.
 * Read loads a file and passes its bytes to Parse, which fills the state once its checks have
 * passed. Resolve is the centre: ValueToBytes and BytesToText ask it first for the size and
 * whether a single bit is meant, so a name outside the table ends there. Until a Parse has
 * succeeded, Resolve, Dev and Ptyp give nullopt and SizeOf gives "0".
 */
#include "tellmar_direct/attribute_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <driverx/files/att_layout.h>
#include <platform/debug.h>
#include <platform/encoding.h>
#include <platform/file_util.h>

namespace tellmar::direct {

namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string UpToNul(std::string_view field) { return std::string(field.substr(0, field.find('\0'))); }

// The parts of a variable name: "DW12.3" gives segment "DW", element 12 and bit 3. The segment is
// a view into the text given to SplitName and is valid only as long as that text.
struct Name {
    std::string_view segment;
    uint64_t element = 0;
    std::optional<uint64_t> bit;
};

// Letters, digits (at most 8 together), then an optional point with digits;
// nothing else. Trailing blanks are cut first.
std::optional<Name> SplitName(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    size_t i = 0;
    while (i < s.size() && IsUpper(s[i])) ++i;
    if (i == 0) return std::nullopt;
    Name n;
    n.segment = s.substr(0, i);
    const size_t digitsFrom = i;
    while (i < s.size() && IsDigit(s[i])) n.element = n.element * 10 + uint64_t(s[i++] - '0');
    // Letters and digits together may take 8 characters: "DW123456" passes, "DW1234567" does not.
    // A very long number may have wrapped in element by now, but the length check refuses it.
    if (i == digitsFrom || i > 8) return std::nullopt;
    if (i == s.size()) return n;
    if (s[i++] != '.') return std::nullopt;
    const size_t bitFrom = i;
    // The loop below stops once the number has reached 1048576, so it cannot overflow. Digits left
    // over then refuse the name; a number that ends there is left for Resolve to compare with the
    // element size.
    uint64_t bit = 0;
    while (i < s.size() && IsDigit(s[i]) && bit < (1u << 20)) bit = bit * 10 + uint64_t(s[i++] - '0');
    if (i == bitFrom || i != s.size()) return std::nullopt;
    n.bit = bit;
    return n;
}

// A whole decimal number within [lo, hi], blanks around it allowed.
std::optional<int64_t> WholeNumber(std::string_view t, int64_t lo, int64_t hi) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (t.empty() || t.size() > 30) return std::nullopt;
    const std::string s(t);
    // strtoll sets errno on overflow but does not reset it, so an older value would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // strtoll stops at the first character it cannot use, so "12x" or a NUL inside the text leaves
    // end short of the text's end.
    if (errno || end != s.c_str() + s.size() || !(IsDigit(s.back()))) return std::nullopt;
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

// Stores the low n bytes of v: 0x1234 with n = 2 gives 12 34 when big and 34 12 otherwise. GetInt
// is the inverse.
void PutInt(uint8_t* p, uint32_t v, size_t n, bool big) {
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * (big ? n - 1 - i : i)));
}

uint32_t GetInt(const uint8_t* p, size_t n, bool big) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[big ? i : n - 1 - i];
    return v;
}

// The answer cut to maxChars characters.
std::string Cut(std::string s, size_t maxChars) { return tdx::CutChars(s, maxChars); }

} // namespace

bool AttributeFile::Parse(std::span<const uint8_t> bytes) {
    Forget();
    if (bytes.size() > drvx::files::kAttMaxFileSize || bytes.size() < drvx::files::kAttHeaderSize) return false;
    // The byte order has to be known before the header can be read, so it is taken straight from
    // its byte.
    const uint8_t order = bytes[24];
    const bool big = order == 1 || order == 5;
    drvx::files::AttHeader h;
    if (!drvx::files::ReadAttHeader(bytes, big, h)) return false;
    std::vector<Segment> segments;
    drvx::files::AttWalk walk;
    walk.onSignal = [&](const drvx::files::AttSignal& s) {
        // The name is copied, cut to 8 characters. The callback answers false once kMaxSegments
        // entries are there.
        segments.push_back({std::string(s.name.substr(0, 8)), s.ram, s.cnt, s.size});
        return segments.size() < kMaxSegments;
    };
    if (drvx::files::WalkAttTables(bytes, h, big, walk) == drvx::files::AttWalkResult::Truncated) return false;
    // Members are set from here on, after the last check, so a refused file leaves the empty state
    // made by Forget and not a mixture of two files.
    fileName_ = UpToNul(h.fileName);
    processor_ = UpToNul(h.processorName);
    byteOrder_ = order;
    progInfo_ = h.comment;
    addressWidth_ = static_cast<uint8_t>(h.AddressWidth());
    segments_ = std::move(segments);
    identified_ = true;
    return true;
}

bool AttributeFile::Read(const std::filesystem::path& path) {
    Forget();
    std::string error;
    const auto text = tdx::ReadRegularFile(path, &error, drvx::files::kAttMaxFileSize);
    if (!text) {
        tdx::DebugLine("Tellmar: attribute file refused: %s", error.c_str());
        return false;
    }
    return Parse(std::vector<uint8_t>(text->begin(), text->end()));
}

void AttributeFile::Forget() {
    identified_ = false;
    fileName_.clear();
    processor_.clear();
    byteOrder_ = 0;
    progInfo_ = 0;
    addressWidth_ = 4;
    segments_.clear();
}

// Looks at the first five characters without regard to case, so a suffix after "80167" makes no
// difference. With no file identified the name is empty and the answer is true.
bool AttributeFile::OldRamAddressing() const {
    std::string p = processor_.substr(0, 5);
    for (char& c : p)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return p != "80960" && p != "80167";
}

// The match is exact and the first of two equal names wins. The pointer goes into segments_ and
// ends with the next Parse or Forget.
const Segment* AttributeFile::Find(std::string_view name) const {
    for (const Segment& s : segments_)
        if (s.name == name) return &s;
    return nullptr;
}

std::optional<Variable> AttributeFile::Resolve(std::string_view name) const {
    if (!identified_) return std::nullopt;
    const auto n = SplitName(name);
    if (!n) return std::nullopt;
    const Segment* seg = Find(n->segment);
    if (!seg || seg->size == 0 || n->element >= seg->cnt) return std::nullopt;
    // Computed in 64 bits so that a large element cannot wrap before the range check below. Base
    // 0x1000, size 4 and element 3 give 0x100C.
    uint64_t address = uint64_t(seg->base) + n->element * seg->size;
    Variable v{0, seg->size, false};
    if (n->bit) {
        // A bit occupies a byte of its own, so its number is a byte offset inside the element.
        // With base 0x100 and size 8, "M2.3" is 0x100 + 16 + 3 = 0x113.
        if (*n->bit >= seg->size) return std::nullopt;
        address += *n->bit;
        v.size = 1;
        v.bit = true;
    }
    if (address == 0 || address > 0xFFFFFFFFu) return std::nullopt;
    v.address = static_cast<uint32_t>(address);
    return v;
}

std::optional<std::vector<uint8_t>> AttributeFile::ValueToBytes(std::string_view name, std::string_view text) const {
    const auto var = Resolve(name);
    if (!var) return std::nullopt;
    std::array<uint8_t, kMaxWriteText + 1> buf{};
    const char first = name[0];
    if (first == 'A' || first == 'B' || first == 'E' || first == 'M') {
        if (var->bit) {
            if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
            buf[0] = text[0] == '1' ? 0xFF : 0x00;
        } else {
            const auto v = WholeNumber(text, 0, 255);
            if (!v) return std::nullopt;
            // One byte per bit, lowest bit first: 5 becomes FF 00 FF 00 00 00 00 00.
            for (int j = 0; j < 8; ++j) buf[size_t(j)] = (*v >> j) & 1 ? 0xFF : 0x00;
        }
    } else if ((first == 'D' || first == 'P') && name.size() > 1) {
        switch (name[1]) {
        case 'F': {
            const std::string s(text);
            char* end = nullptr;
            errno = 0;
            const float f = std::strtof(s.c_str(), &end);
            // The empty text needs its own test because strtof leaves end at the terminator then.
            // isfinite refuses "inf" and "nan", which strtof accepts.
            if (s.empty() || errno || *end || !std::isfinite(f)) return std::nullopt;
            uint32_t bits = std::bit_cast<uint32_t>(f);
            PutInt(buf.data(), bits, 4, SwapFloats());
            break;
        }
        case 'L': {
            // The range covers signed and unsigned notation: -1 and 4294967295 both give FF FF FF
            // FF.
            const auto v = WholeNumber(text, INT32_MIN, UINT32_MAX);
            if (!v) return std::nullopt;
            PutInt(buf.data(), static_cast<uint32_t>(*v), 4, BigEndian());
            break;
        }
        case 'W': {
            const auto v = WholeNumber(text, INT16_MIN, UINT16_MAX);
            if (!v) return std::nullopt;
            PutInt(buf.data(), static_cast<uint32_t>(*v), 2, BigEndian());
            break;
        }
        case 'T': {
            bool lossless = true;
            const std::string bytes = tdx::Utf8ToCp1252(text, &lossless);
            if (!lossless || bytes.size() > kMaxWriteText || bytes.find('\0') != std::string::npos) return std::nullopt;
            std::memcpy(buf.data(), bytes.data(), bytes.size());
            break;
        }
        default: return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // The result has exactly the variable's size: a shorter value is followed by zeros, a longer
    // text is cut.
    std::vector<uint8_t> out(var->size, 0);
    std::copy_n(buf.begin(), std::min<size_t>(out.size(), buf.size()), out.begin());
    return out;
}

std::optional<std::string> AttributeFile::BytesToText(std::string_view name, std::span<const uint8_t> bytes,
                                                      size_t maxChars) const {
    const auto var = Resolve(name);
    if (!var) return std::nullopt;
    // Only the variable's own bytes; the rest reads as 0.
    bytes = bytes.first(std::min<size_t>(bytes.size(), var->size));
    std::array<uint8_t, 8> b{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), b.size()), b.begin());
    char out[64];
    const char first = name[0];
    if (first == 'A' || first == 'B' || first == 'E' || first == 'M') {
        if (var->bit) return Cut(b[0] ? "1" : "0", maxChars);
        unsigned v = 0;
        for (unsigned j = 0; j < 8; ++j)
            if (b[j]) v |= 1u << j;
        std::snprintf(out, sizeof out, "%u", v);
        return Cut(out, maxChars);
    }
    if ((first == 'D' || first == 'P') && name.size() > 1) {
        switch (name[1]) {
        case 'F':
            std::snprintf(out, sizeof out, "%g", double(std::bit_cast<float>(GetInt(b.data(), 4, SwapFloats()))));
            break;
        case 'W': std::snprintf(out, sizeof out, "%u", unsigned(GetInt(b.data(), 2, BigEndian()))); break;
        // Shown as signed while W is unsigned: a DL written as 4294967295 reads back as "-1", a DW
        // written as -1 as "65535".
        case 'L': std::snprintf(out, sizeof out, "%li", long(int32_t(GetInt(b.data(), 4, BigEndian())))); break;
        case 'T': {
            // Text is taken from the full span, since b holds no more than the first 8 bytes.
            const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return Cut(tdx::Cp1252ToUtf8(raw.substr(0, raw.find('\0'))), maxChars);
        }
        default: return std::nullopt;
        }
        return Cut(out, maxChars);
    }
    return std::nullopt;
}

std::optional<std::string> AttributeFile::Dev(std::string_view slot, std::string_view node) const {
    if (!identified_) return std::nullopt;
    const std::string file = fileName_.substr(0, fileName_.find('.'));
    return tdx::Cp1252ToUtf8(file) + " Slot: " + std::string(slot) + " Node: " + std::string(node);
}

std::optional<std::string> AttributeFile::Ptyp() const {
    if (!identified_) return std::nullopt;
    return tdx::Cp1252ToUtf8(processor_);
}

std::string AttributeFile::SizeOf(std::string_view segment) const {
    const Segment* s = identified_ ? Find(segment) : nullptr;
    if (!s) return "0";
    // These segments count 8 per element: a cnt of 10 gives "80" for M and "10" for DW.
    const bool bits = s->name == "M" || s->name == "PB" || s->name == "B";
    return std::to_string(uint64_t(s->cnt) * (bits ? 8 : 1));
}

// Bytes 4 to 11 hold the name, 12 to 17 the two-digit fields, 18 to 21 the length and 22 the last
// number. The length is read little-endian whatever the byte order of the attribute file.
std::string AttributeFile::ProgInfo(std::span<const uint8_t, kProgInfoBytes> b) {
    const std::string_view name(reinterpret_cast<const char*>(b.data() + 4), 8);
    char tail[96];
    auto s8 = [&](size_t i) { return int(int8_t(b[i])); };
    const unsigned long length = GetInt(b.data() + 18, 4, false);
    std::snprintf(tail, sizeof tail, " %02i.%02i.%02i %02i:%02i:%02i %lu %02i", s8(12), s8(13), s8(14), s8(15), s8(16),
                  s8(17), length, s8(22));
    return tdx::Cp1252ToUtf8(name.substr(0, name.find('\0'))) + tail;
}

} // namespace tellmar::direct
