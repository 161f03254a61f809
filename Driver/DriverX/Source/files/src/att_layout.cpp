/*
 * Converts between the packed bytes of an attribute file and its header, module and signal
 * entries, in either byte order. Reader is the bounds-checked cursor under ReadAttHeader and
 * WalkAttTables, while BuildAttFile writes the same sequence through the Put helpers. The field
 * order is spelled out on both sides, so a change to one needs the same change in the other. Names
 * that are read are views into the input, which must stay alive as long as they are used.
 */
#include "driverx/files/att_layout.h"

#include <cstring>

namespace drvx::files {

namespace {

// Each read checks the bytes left before it moves, so a failed read changes neither the position
// nor its output. That keeps pos_ within the input and the subtraction in Left from wrapping.
class Reader {
public:
    Reader(std::span<const uint8_t> bytes, bool bigEndian) : b_(bytes), big_(bigEndian) {}
    size_t Left() const { return b_.size() - pos_; }
    bool Skip(size_t n) {
        if (Left() < n) return false;
        pos_ += n;
        return true;
    }
    bool Text(size_t n, std::string_view& out) {
        if (Left() < n) return false;
        out = {reinterpret_cast<const char*>(b_.data() + pos_), n};
        pos_ += n;
        return true;
    }
    bool Uint(size_t n, uint32_t& out) {
        if (Left() < n) return false;
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            // The most significant byte is taken first in both orders. Little-endian bytes 34 12
            // are visited as 12, then 34, giving 0x1234.
            const uint8_t byte = b_[pos_ + (big_ ? i : n - 1 - i)];
            v = v << 8 | byte;
        }
        out = v;
        pos_ += n;
        return true;
    }
    bool U16(uint16_t& out) {
        uint32_t v = 0;
        if (!Uint(2, v)) return false;
        out = static_cast<uint16_t>(v);
        return true;
    }
    bool U8(uint8_t& out) {
        if (Left() < 1) return false;
        out = b_[pos_++];
        return true;
    }
    // A NUL-terminated name; false when its NUL is not inside the bytes.
    bool Name(std::string_view& out) {
        const void* nul = Left() ? std::memchr(b_.data() + pos_, 0, Left()) : nullptr;
        if (!nul) return false;
        const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (b_.data() + pos_));
        out = {reinterpret_cast<const char*>(b_.data() + pos_), n};
        // The NUL is consumed with the name; an empty name moves on by one byte.
        pos_ += n + 1;
        return true;
    }
    // Four zero bytes end a table; they are skipped. Truncation is reported
    // through `ok` (fewer than four bytes left).
    bool AtTerminator(bool& ok) {
        ok = Left() >= 4;
        if (!ok) return false;
        // When one of the four bytes is set the position stays, so the entry can be read from its
        // first byte.
        if (b_[pos_] | b_[pos_ + 1] | b_[pos_ + 2] | b_[pos_ + 3]) return false;
        pos_ += 4;
        return true;
    }

private:
    std::span<const uint8_t> b_;
    bool big_;
    size_t pos_ = 0;
};

} // namespace

// The chain follows the file order and takes 56 bytes in all. The caller supplies the byte order;
// the flag stored in the header is only copied out.
bool ReadAttHeader(std::span<const uint8_t> file, bool bigEndian, AttHeader& h) {
    if (file.size() < kAttHeaderSize) return false;
    Reader r(file, bigEndian);
    return r.Text(12, h.fileName) && r.Text(12, h.processorName) && r.U8(h.endianOrder) && r.Uint(4, h.mvl) &&
           r.Uint(4, h.targetProgramLen) && r.Uint(4, h.taskTable) && r.U16(h.maxTask) && r.Uint(4, h.symbolicTable) &&
           r.Uint(4, h.symbolicTableSize) && r.U16(h.symbolicNameLen) && r.Uint(4, h.comment) && r.U16(h.commentSize) &&
           r.U8(h.addressingMode);
}

// Modules come first, then signals, each table closed by four zero bytes. Complete means both ends
// were found; bytes behind the second are not looked at. An empty callback skips its entries, and
// one that returns false ends the walk with Stopped.
AttWalkResult WalkAttTables(std::span<const uint8_t> file, const AttHeader& header, bool bigEndian,
                            const AttWalk& walk) {
    Reader r(file, bigEndian);
    if (!r.Skip(kAttHeaderSize)) return AttWalkResult::Truncated;
    const size_t width = header.AddressWidth();
    bool ok = true;
    while (!r.AtTerminator(ok)) {
        // AtTerminator returns false both for a further entry and for too few bytes, so `ok` must
        // be tested before an entry is read.
        if (!ok) return AttWalkResult::Truncated;
        AttModule m;
        if (!r.Name(m.name) || !r.Uint(width, m.address)) return AttWalkResult::Truncated;
        if (walk.onModule && !walk.onModule(m)) return AttWalkResult::Stopped;
    }
    while (!r.AtTerminator(ok)) {
        if (!ok) return AttWalkResult::Truncated;
        AttSignal s;
        // The two addresses take the header's address width; the count has 4 bytes, size and sub 2
        // each.
        if (!r.Name(s.name) || !r.Uint(width, s.ram) || !r.Uint(width, s.rom) || !r.Uint(4, s.cnt) || !r.U16(s.size) ||
            !r.U16(s.sub))
            return AttWalkResult::Truncated;
        if (walk.onSignal && !walk.onSignal(s)) return AttWalkResult::Stopped;
    }
    return AttWalkResult::Complete;
}

namespace {

// Writes the low `n` bytes of `v` and drops higher bits. For 0x1234 and n = 2 the shifts are 8, 0
// when big (12 34) and 0, 8 otherwise (34 12).
void PutUint(std::vector<uint8_t>& out, uint32_t v, size_t n, bool big) {
    for (size_t i = 0; i < n; ++i) {
        const size_t shift = 8 * (big ? n - 1 - i : i);
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// Short text is filled up with NULs and long text is cut; text of exactly `n` characters gets no
// NUL.
void PutText(std::vector<uint8_t>& out, std::string_view text, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

void PutName(std::vector<uint8_t>& out, std::string_view name) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
}

} // namespace

// The header is written as given: its offsets and sizes are not worked out from the tables, so the
// caller must have set them.
std::vector<uint8_t> BuildAttFile(const AttHeader& h, std::span<const AttModuleEntry> modules,
                                  std::span<const AttSignalEntry> signals, bool big) {
    std::vector<uint8_t> out;
    PutText(out, h.fileName, 12);
    PutText(out, h.processorName, 12);
    out.push_back(h.endianOrder);
    for (uint32_t v : {h.mvl, h.targetProgramLen, h.taskTable}) PutUint(out, v, 4, big);
    PutUint(out, h.maxTask, 2, big);
    PutUint(out, h.symbolicTable, 4, big);
    PutUint(out, h.symbolicTableSize, 4, big);
    PutUint(out, h.symbolicNameLen, 2, big);
    PutUint(out, h.comment, 4, big);
    PutUint(out, h.commentSize, 2, big);
    out.push_back(h.addressingMode);
    // This width must match the one used for reading; a narrow width drops the upper address
    // bytes.
    const size_t width = h.AddressWidth();
    for (const AttModuleEntry& m : modules) {
        PutName(out, m.name);
        PutUint(out, m.address, width, big);
    }
    // The end mark has four bytes whatever the address width, as AtTerminator expects.
    PutUint(out, 0, 4, big);
    for (const AttSignalEntry& s : signals) {
        PutName(out, s.name);
        PutUint(out, s.ram, width, big);
        PutUint(out, s.rom, width, big);
        PutUint(out, s.cnt, 4, big);
        PutUint(out, s.size, 2, big);
        PutUint(out, s.sub, 2, big);
    }
    PutUint(out, 0, 4, big);
    return out;
}

} // namespace drvx::files
