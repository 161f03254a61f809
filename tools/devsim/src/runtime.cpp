// The graphical runtime's userware information, built from an attribute
// file: what the driver compares and reads back to rebuild the file.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <platform/file_util.h>

#include "devsim/simulator.h"

namespace devsim {

namespace {

// Offsets from the userware base.
constexpr uint32_t kModuleCount = 0x7A;
// Lies right behind the 4-byte count, so a single write at kModuleCount fills both.
constexpr uint32_t kModuleTable = 0x7E;
constexpr uint32_t kHeader = 0x9E;
constexpr uint32_t kKernel = 0x244;
constexpr uint32_t kChecksums = 0x2D8;
// Here the table address comes first and the count after it, the reverse of the module fields.
constexpr uint32_t kSignalTable = 0x42E;
constexpr uint32_t kSignalCount = 0x432;
constexpr uint32_t kInfo = 130, kCounts = 1030, kStamp = 1084;
constexpr uint32_t kParameterSize = 0x100;
// Where the tables lie, from the userware base.
constexpr uint32_t kModuleArea = 0x2000;
// The module table has 0x4000 bytes before the signals begin: room for 1638 entries of 10 bytes
// (six of name, four of address).
constexpr uint32_t kSignalArea = 0x6000;

// The bit-reflected CRC-16 with polynomial 0x1021 (0x8408 reversed), starting from 0 and with no
// final inversion.
uint16_t Kermit(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    return crc;
}

// Reads numbers and names one after another from the attribute file. A read past the end clears
// ok_ for good and yields zero or an empty name, so a caller can read a whole record and check Ok
// once. The position must not go beyond the data, because the length checks subtract it; Seek
// doesn't test this.
class Bytes {
public:
    Bytes(std::span<const uint8_t> b, bool big) : b_(b), big_(big) {}
    bool Ok() const { return ok_; }
    size_t Pos() const { return pos_; }
    uint32_t Uint(size_t n) {
        if (b_.size() - pos_ < n) {
            ok_ = false;
            return 0;
        }
        uint32_t v = 0;
        // Takes the most significant byte first in either order: bytes 12 34 give 0x1234 when big_
        // is set and 0x3412 when not.
        for (size_t i = 0; i < n; ++i) v = v << 8 | b_[pos_ + (big_ ? i : n - 1 - i)];
        pos_ += n;
        return v;
    }
    std::string Name() {
        size_t end = pos_;
        while (end < b_.size() && b_[end]) ++end;
        if (end >= b_.size()) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(b_.data() + pos_), end - pos_);
        pos_ = end + 1;
        return s;
    }
    // Four zero bytes end a list and are consumed; otherwise the position stays put. Too little
    // data also returns true, so that loops stop, but it clears Ok, which tells a cut-off file
    // from a proper end.
    bool Terminator() {
        if (b_.size() - pos_ < 4) {
            ok_ = false;
            return true;
        }
        if (b_[pos_] | b_[pos_ + 1] | b_[pos_ + 2] | b_[pos_ + 3]) return false;
        pos_ += 4;
        return true;
    }
    void Seek(size_t p) { pos_ = p; }

private:
    std::span<const uint8_t> b_;
    bool big_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Appends the low n bytes of v, the counterpart of Bytes::Uint.
void Put(std::vector<uint8_t>& out, uint32_t v, size_t n, bool big) {
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * (big ? n - 1 - i : i))));
}

// Names take exactly six characters in the tables: shorter ones are filled with spaces, longer
// ones cut.
void PutName6(std::vector<uint8_t>& out, const std::string& name) {
    for (size_t i = 0; i < 6; ++i) out.push_back(i < name.size() ? uint8_t(name[i]) : uint8_t(' '));
}

} // namespace

bool Simulator::LoadRuntimeFile(uint32_t node, const std::string& path, const char* kernel) {
    const auto text = tdx::ReadRegularFile(path);
    if (!text) return false;
    const std::vector<uint8_t> att(text->begin(), text->end());
    return LoadRuntime(node, att, kernel);
}

// Parses the whole attribute file before the first write, so a false return leaves the module's
// memory unchanged. The check for 56 bytes covers the fixed header accesses below, of which byte
// 55 is the last.
bool Simulator::LoadRuntime(uint32_t node, std::span<const uint8_t> att, const char* kernel) {
    Module* m = Find(node);
    if (!m || m->config.userwareBase == 0 || att.size() < 56) return false;
    const uint32_t base = m->config.userwareBase;
    // Processor type 8 names its tables 0x10000 below where they lie.
    const uint32_t below = (m->config.ident[0] & 0x0F) == 8 ? 0x10000 : 0;
    const bool big = att[24] & 1;
    const size_t width = att[55] == 2 ? 2 : 4;
    Bytes r(att, big);
    r.Seek(56);
    std::vector<uint8_t> modules, signals;
    struct Parameter {
        std::string name;
        uint32_t ram, bytes;
    };
    std::vector<Parameter> parameters;
    uint32_t moduleCount = 0, signalCount = 0;
    uint16_t moduleSum = 0, signalSum = 0;
    while (!r.Terminator()) {
        std::string name = r.Name();
        uint32_t address = r.Uint(width);
        if (!r.Ok()) return false;
        PutName6(modules, name);
        Put(modules, address, width, big);
        // The sum wraps at 16 bits: 0xFFF0 plus 0x0020 gives 0x0010.
        moduleSum = uint16_t(moduleSum + address);
        ++moduleCount;
    }
    while (r.Ok() && !r.Terminator()) {
        std::string name = r.Name();
        uint32_t ram = r.Uint(width);
        uint32_t rom = r.Uint(width);
        uint32_t cnt = r.Uint(4), size = r.Uint(2), sub = r.Uint(2);
        if (!r.Ok()) return false;
        (void)ram; // the module keeps one address per signal
        // The byte size is kept for the counts by kind further down: a PT with cnt 3 and size 18
        // has 54 bytes, which divided by 18 is 3 again.
        parameters.push_back({name, rom, cnt * size});
        PutName6(signals, name);
        Put(signals, rom, width, big);
        Put(signals, cnt, 4, big);
        Put(signals, size, 2, big);
        Put(signals, sub, 2, big);
        signalSum = uint16_t(signalSum + rom);
        ++signalCount;
    }
    if (!r.Ok()) return false;
    // Spreads the 56 header bytes over 58: a zero after byte 24 moves the 4-byte field at 25 to
    // the even offset 26, and another zero ends the block. The checksum covers this padded form,
    // the same bytes that are written at kHeader.
    uint8_t aligned[58] = {};
    memcpy(aligned, att.data(), 25);
    memcpy(aligned + 26, att.data() + 25, 31);
    std::vector<uint8_t> words;
    Put(words, moduleCount, 4, big);
    Put(words, base + kModuleArea - below, 4, big);
    WriteMemory(node, base + kModuleCount, words);
    words.clear();
    Put(words, base + kSignalArea - below, 4, big);
    Put(words, signalCount, 4, big);
    WriteMemory(node, base + kSignalTable, words);
    words.clear();
    Put(words, Kermit(aligned, sizeof aligned), 2, big);
    Put(words, moduleSum, 2, big);
    Put(words, signalSum, 2, big);
    WriteMemory(node, base + kChecksums, words);
    WriteMemory(node, base + kHeader, std::span<const uint8_t>(aligned, sizeof aligned));
    uint8_t version[4] = {'0', '0', '0', '0'};
    // A shorter kernel text keeps the zeros behind it: "21" becomes "2100", and null gives "0000".
    for (size_t i = 0; i < 4 && kernel && kernel[i]; ++i) version[i] = uint8_t(kernel[i]);
    WriteMemory(node, base + kKernel, version);
    WriteMemory(node, base + kModuleArea, modules);
    WriteMemory(node, base + kSignalArea, signals);
    // The program load's values: I0 to I6, the parameter RAM, the counts by kind and the save stamp.
    Bytes h(att, big);
    h.Seek(25);
    const uint32_t mvl = h.Uint(4), length = h.Uint(4);
    h.Seek(49);
    const uint32_t comment = h.Uint(4);
    // The first parameter of that name wins. A missing one yields zeros, so its address and count
    // come out as 0.
    auto bytesOf = [&](const char* name) {
        for (const auto& p : parameters)
            if (p.name == name) return p;
        return Parameter{};
    };
    words.clear();
    for (uint32_t v : {mvl, length, 0u, 0u, bytesOf("B").ram, kParameterSize, comment}) Put(words, v, 4, big);
    WriteMemory(node, base + kInfo, words);
    words.clear();
    // The B size is rounded up to whole groups of eight: 9 bytes give 2. The others divide by the
    // size of one element.
    for (uint32_t v : {(bytesOf("B").bytes + 7) / 8, bytesOf("PW").bytes / 2, bytesOf("PL").bytes / 4,
                       bytesOf("PF").bytes / 4, bytesOf("PT").bytes / 18})
        Put(words, v, 4, big);
    WriteMemory(node, base + kCounts, words);
    words.clear();
    Put(words, 2026, 2, big);
    for (uint8_t b : {12, 14, 20, 15, 30, 0}) words.push_back(b);
    // This zero lies 8 bytes into the stamp. It is the counter that SaveParameters raises with
    // each save.
    Put(words, 0, 4, big);
    WriteMemory(node, base + kStamp, words);
    EnableProgramRuntime(node, {att.begin(), att.end()}, std::string(reinterpret_cast<const char*>(version), 4));
    return true;
}

} // namespace devsim
