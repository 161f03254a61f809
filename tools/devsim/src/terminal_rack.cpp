/*
 * Keeps a simulated terminal's memory as a flat byte image plus a sparse map of I/O words, and
 * answers reads and writes by offset. The module tables lie inside the image, so what a setter or
 * a loaded file puts there is what a later read returns. Switches held beside the image make reads
 * stay pending or writes fail without touching the stored bytes. Load and Save turn this state
 * from and into text lines of a key and its numbers; Load adds to what the rack already holds and
 * clears nothing first.
 */
#include "devsim/terminal_rack.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include <platform/file_util.h>

namespace devsim {

TerminalRack::TerminalRack() : image_(kImageSize, 0) {}

uint32_t TerminalRack::Long(uint32_t offset) const {
    uint32_t v = 0;
    // Low byte first whatever the host's byte order: 78 56 34 12 gives 0x12345678.
    for (uint32_t i = 0; i < 4; ++i) v |= uint32_t(Byte(offset + i)) << (8 * i);
    return v;
}

void TerminalRack::PutLong(uint32_t offset, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) image_[offset + i] = uint8_t(value >> (8 * i));
}

void TerminalRack::SetModule(int position, uint8_t type, uint32_t oui) {
    if (position < 0 || position >= kPositions) return;
    image_[kTypeOfSlave + uint32_t(position)] = type;
    PutLong(kOuiOfSlave + 4 * uint32_t(position), oui);
}

void TerminalRack::SetSilent(int position, bool silent) {
    if (position >= 0 && position < kPositions) silent_[size_t(position)] = silent;
}

void TerminalRack::SetLate(int position, int reads) {
    if (position >= 0 && position < kPositions) late_[size_t(position)] = reads;
}

int TerminalRack::PositionOf(uint32_t offset) {
    if (offset >= kTypeOfSlave && offset < kTypeOfSlave + kPositions) return int(offset - kTypeOfSlave);
    // These entries are four bytes wide, so each byte of one maps to its position: kOuiOfSlave + 9
    // gives 2.
    if (offset >= kOuiOfSlave && offset < kOuiOfSlave + 4 * kPositions) return int((offset - kOuiOfSlave) / 4);
    return -1;
}

TerminalRack::ReadResult TerminalRack::Read(uint32_t offset, std::vector<uint8_t>& out) {
    const int pos = PositionOf(offset);
    if (pos >= 0 && silent_[size_t(pos)]) return ReadResult::Pending;
    // Reads are counted per offset, not per position. With late 3 the first two reads at an offset
    // are pending; the third and later ones bring data, since nothing here sets the count back.
    if (pos >= 0 && late_[size_t(pos)] > 0 && ++reads_[offset] < late_[size_t(pos)]) return ReadResult::Pending;
    for (size_t i = 0; i < out.size(); ++i) out[i] = Byte(offset + uint32_t(i));
    return ReadResult::Data;
}

uint32_t TerminalRack::Io(uint32_t address) const {
    const auto it = io_.find(address);
    return it == io_.end() ? 0 : it->second;
}

void TerminalRack::ReadIo(uint32_t address, std::vector<uint8_t>& out) const {
    for (size_t i = 0; i < out.size(); ++i) {
        // Byte 6, for example, is bits 16 to 23 of the word at address + 4; a word that was never
        // set reads as 0.
        const uint32_t word = address + uint32_t(i / 4) * 4;
        out[i] = uint8_t(Io(word) >> (8 * (i % 4)));
    }
}

bool TerminalRack::Write(uint32_t offset, const uint8_t* data, size_t size) {
    // Testing offset first keeps the subtraction from wrapping, and subtracting avoids the
    // overflow offset + size could have.
    if (refuseWrites_ || offset >= kImageSize || size > kImageSize - offset) return false;
    const bool store = offset == kSemaCheckEeprom;
    if (store && failStore_) return false;
    std::memcpy(image_.data() + offset, data, size);
    // Tested after the copy, so StoreTrigger sees the new bytes; another value than 1 is kept but
    // not counted.
    if (store && StoreTrigger() == 1) ++stores_;
    return true;
}

bool TerminalRack::Load(const std::filesystem::path& file) {
    const auto text = tdx::ReadRegularFile(file);
    if (!text) return false;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        long a = 0, b = 0;
        words >> key;
        if (key == "refuse-writes") {
            refuseWrites_ = true;
        } else if (key == "fail-store") {
            failStore_ = true;
        } else if (key == "store" && (words >> a)) {
            const uint8_t bytes[2] = {uint8_t(a), uint8_t(a >> 8)};
            std::memcpy(image_.data() + kSemaCheckEeprom, bytes, 2);
        } else if (key == "io" && (words >> std::setbase(0) >> a >> b)) {
            io_[uint32_t(a)] = uint32_t(b);
        } else if (key == "silent" && (words >> a)) {
            SetSilent(int(a));
        } else if ((words >> a >> std::setbase(0) >> b) && a >= 0 && a < kPositions) {
            const uint32_t p = uint32_t(a);
            // b was read with base 0, so decimal values and the 0x form that Save writes both
            // work.
            if (key == "type") image_[kTypeOfSlave + p] = uint8_t(b);
            else if (key == "eetype") image_[kEeTypeOfSlave + p] = uint8_t(b);
            else if (key == "late") SetLate(int(a), int(b));
            else if (key == "oui" || key == "eeoui")
                PutLong((key == "oui" ? kOuiOfSlave : kEeOuiOfSlave) + 4 * p, uint32_t(b));
        }
    }
    return true;
}

bool TerminalRack::Save(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::trunc);
    if (!out) return false;
    auto hex = [](uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", unsigned(v));
        return std::string(text);
    };
    for (int p = 0; p < kPositions; ++p) {
        // Zero entries are left out because a new rack's image is all zero, so the file gives back
        // the same tables only in a fresh rack.
        if (Type(p)) out << "type " << p << ' ' << int(Type(p)) << '\n';
        if (Oui(p)) out << "oui " << p << ' ' << hex(Oui(p)) << '\n';
        if (EeType(p)) out << "eetype " << p << ' ' << int(EeType(p)) << '\n';
        if (EeOui(p)) out << "eeoui " << p << ' ' << hex(EeOui(p)) << '\n';
    }
    out << "store " << StoreTrigger() << '\n';
    for (int p = 0; p < kPositions; ++p) {
        if (silent_[size_t(p)]) out << "silent " << p << '\n';
        if (late_[size_t(p)]) out << "late " << p << ' ' << late_[size_t(p)] << '\n';
    }
    for (const auto& [address, value] : io_) out << "io " << hex(address) << ' ' << hex(value) << '\n';
    if (refuseWrites_) out << "refuse-writes\n";
    if (failStore_) out << "fail-store\n";
    return bool(out);
}

} // namespace devsim
