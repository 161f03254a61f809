/*
 * Loads an attribute file into an AttFile, adds up three check sums on the way, and turns the
 * result into a text listing or back into file bytes. ParseAttFile takes the byte order from the
 * header, then lets WalkAttTables call back for each module and signal, and these callbacks fill
 * the lists and sums. AttFile owns its two name strings and its header holds views of them, so
 * parsing and copying both have to point the header at the right strings. Att_DumpFile chains
 * reading, parsing and listing for callers that want a plain 0 or 1.
 */
#include "driverx/files/att_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <platform/file_util.h>

#include "driverx/files/hex_record.h"

namespace drvx::files {

namespace {

// Without a NUL, find gives npos and the whole field is kept, so a name that fills its field
// survives.
std::string TextOf(std::string_view stored) { return std::string(stored.substr(0, stored.find('\0'))); }

const char* const kDashes = "-----------------------------------------------------------------";

void Line(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(std::string& out, const char* format, ...) {
    // Longer lines are cut at 255 characters by vsnprintf.
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out += text;
    out += '\n';
}

} // namespace

// A memberwise copy would leave the header's names viewing the strings of `other`, dangling once
// that object is gone. A new member of AttFile has to be copied here by hand.
AttFile& AttFile::operator=(const AttFile& other) {
    if (this == &other) return *this;
    fileName = other.fileName;
    processorName = other.processorName;
    header = other.header;
    // The strings must be assigned before this, since assigning them later could move the text the
    // views point to.
    header.fileName = fileName;
    header.processorName = processorName;
    bigEndian = other.bigEndian;
    modules = other.modules;
    signals = other.signals;
    signalTableOffset = other.signalTableOffset;
    sums = other.sums;
    return *this;
}

// Inserts one zero byte behind the 25 bytes of names and byte-order flag, so the field stored at
// 25 lands at 26. Input that is too short gives all zeros.
std::array<uint8_t, kAttAlignedHeaderSize> AttAlignedHeader(std::span<const uint8_t> h) {
    std::array<uint8_t, kAttAlignedHeaderSize> a{};
    if (h.size() < kAttHeaderSize) return a;
    std::memcpy(a.data(), h.data(), 25);
    std::memcpy(a.data() + 26, h.data() + 25, 31);
    return a;
}

// Inverse of AttAlignedHeader: the padding byte at 25 is dropped, whatever it holds.
std::array<uint8_t, kAttHeaderSize> AttHeaderFromAligned(std::span<const uint8_t> a) {
    std::array<uint8_t, kAttHeaderSize> h{};
    if (a.size() < kAttAlignedHeaderSize) return h;
    std::memcpy(h.data(), a.data(), 25);
    std::memcpy(h.data() + 25, a.data() + 26, 31);
    return h;
}

// An empty file counts as a failure; `out` keeps its old content whenever the result is false.
bool ReadAttBytes(const std::filesystem::path& path, std::vector<uint8_t>& out) {
    const auto bytes = tdx::ReadRegularFile(path, nullptr, kAttMaxFileSize);
    if (!bytes || bytes->empty()) return false;
    out.assign(bytes->begin(), bytes->end());
    return true;
}

bool ParseAttFile(std::span<const uint8_t> bytes, AttFile& f) {
    if (bytes.size() < kAttHeaderSize || bytes.size() > kAttMaxFileSize) return false;
    // From here on a failure leaves `f` changed, possibly with part of the tables in it.
    f = AttFile{};
    // The flag is a single byte, so it can be read before the byte order of the wider fields is
    // known.
    f.bigEndian = (bytes[24] & 1) != 0;
    AttHeader h;
    if (!ReadAttHeader(bytes, f.bigEndian, h)) return false;
    f.fileName = TextOf(h.fileName);
    f.processorName = TextOf(h.processorName);
    f.header = h;
    // The names in `h` view `bytes`; pointing them at the strings of `f` lets the result outlive
    // the input buffer.
    f.header.fileName = f.fileName;
    f.header.processorName = f.processorName;
    // The end of the module table: where the signal walk begins.
    size_t position = kAttHeaderSize;
    const size_t width = h.AddressWidth();
    AttWalk walk;
    walk.onModule = [&](const AttModule& m) {
        f.modules.push_back({std::string(m.name), m.address});
        // Only the low 16 bits count and the sum wraps: 0xFFFF plus an address ending in 0x0002
        // gives 0x0001.
        f.sums.module = uint16_t(f.sums.module + (m.address & 0xFFFF));
        // An entry is its name, the NUL and the address: a 4-character name with a 4-byte address
        // takes 9 bytes.
        position += m.name.size() + 1 + width;
        return true;
    };
    walk.onSignal = [&](const AttSignal& s) {
        f.signals.push_back({std::string(s.name), s.ram, s.rom, s.cnt, s.size, s.sub});
        f.sums.signal = uint16_t(f.sums.signal + (s.rom & 0xFFFF));
        return true;
    };
    if (WalkAttTables(bytes, h, f.bigEndian, walk) != AttWalkResult::Complete) return false;
    // The module table's four zero bytes lie between its last entry and the first signal.
    f.signalTableOffset = position + 4;
    // The CRC runs over the padded form, so the inserted zero byte takes part in it.
    auto aligned = AttAlignedHeader(bytes.first(kAttHeaderSize));
    f.sums.header = Att_Crc16(aligned.data(), aligned.size());
    return true;
}

std::string AttListing(const AttFile& f) {
    const AttHeader& h = f.header;
    auto ul = [](uint32_t v) { return static_cast<unsigned long>(v); };
    std::string out;
    Line(out, "%s", kDashes);
    Line(out, "Attributfile Header         : %08lXh", 0ul);
    // Names are padded on the left to 12 characters and cut at 12.
    Line(out, "   sFileName                : %12.12s", f.fileName.c_str());
    Line(out, "   sProcessorName           : %12.12s", f.processorName.c_str());
    Line(out, "   nEndianOrder             : %02Xh", unsigned(h.endianOrder));
    Line(out, "   pMvl                     : %08lXh", ul(h.mvl));
    Line(out, "   nTargetProgramLen        : %08lXh", ul(h.targetProgramLen));
    Line(out, "   pTaskTable               : %08lXh", ul(h.taskTable));
    Line(out, "   nMaxTask                 : %04Xh", unsigned(h.maxTask));
    Line(out, "   pSymbolicTable           : %08lXh", ul(h.symbolicTable));
    Line(out, "   nSymbolicTableSize       : %08lXh", ul(h.symbolicTableSize));
    Line(out, "   nSymbolicNameLen         : %04Xh", unsigned(h.symbolicNameLen));
    Line(out, "   pComment                 : %08lXh", ul(h.comment));
    Line(out, "   nCommentSize             : %04Xh", unsigned(h.commentSize));
    Line(out, "   nAddressingMode          : %02Xh", unsigned(h.addressingMode));
    Line(out, "%s", kDashes);
    Line(out, "==> 16-bit Crc Checksumme Header = %04Xh", unsigned(f.sums.header));
    Line(out, "%s", kDashes);
    Line(out, "Attributfile Modultable     : %08lXh", ul(uint32_t(kAttHeaderSize)));
    for (const auto& m : f.modules)
        Line(out, "   szModulName : %4.4s pModulAddress : %08lXh", m.name.c_str(), ul(m.address));
    Line(out, "%s", kDashes);
    Line(out, "==> Checksum 'nModulChecksum' = %04Xh", unsigned(f.sums.module));
    Line(out, "%s", kDashes);
    Line(out, "Attributfile Datas %d Bytes  : %08lXh", int(h.addressingMode), ul(uint32_t(f.signalTableOffset)));
    for (const auto& s : f.signals)
        Line(out, "   %4.4s:RAM:%04Xh,ROM:%04Xh,Cnt:%08lXh,Size:%04Xh,Sub:%04Xh", s.name.c_str(), unsigned(s.ram),
             unsigned(s.rom), ul(s.cnt), unsigned(s.size), unsigned(s.sub));
    Line(out, "%s", kDashes);
    Line(out, "==> Checksum 'nCheckSumSignal' = %04Xh", unsigned(f.sums.signal));
    return out;
}

// The byte order comes from the header's flag, not from `bigEndian`. Four more zero bytes follow
// the signal table's terminator; parsing ignores them because the walk ends there.
std::vector<uint8_t> BuildStoredAttFile(const AttFile& f) {
    auto out = BuildAttFile(f.header, f.modules, f.signals, (f.header.endianOrder & 1) != 0);
    out.insert(out.end(), 4, 0);
    return out;
}

} // namespace drvx::files

// Returns 1 on success and 0 otherwise, with the sums untouched on 0. Each sum pointer may be
// null, the fourth argument is ignored, and a listing that cannot be opened does not change the
// result.
int Att_DumpFile(uint16_t* headerSum, uint16_t* moduleSum, uint16_t* signalSum, const char*, const char* path,
                 const char* listing) {
    using namespace drvx::files;
    std::vector<uint8_t> bytes;
    AttFile f;
    if (!path || !ReadAttBytes(path, bytes) || !ParseAttFile(bytes, f)) return 0;
    if (listing && *listing) {
        std::ofstream out(listing, std::ios::trunc);
        if (out) out << AttListing(f);
    }
    if (headerSum) *headerSum = f.sums.header;
    if (moduleSum) *moduleSum = f.sums.module;
    if (signalSum) *signalSum = f.sums.signal;
    return 1;
}
