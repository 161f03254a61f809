/*
 * Turns a data log into one byte image: a header, a name slot for each channel, then room for
 * maxIndex records of equal size. Build zeroes the whole image before filling it through Writer at
 * computed offsets, so what is never written stays 0. Names and record values both run bits,
 * shorts, longs, floats, and the name lists, not the records, set a record's width. ExampleArchive
 * supplies a small log to build from.
 */
#include "devsim/archive.h"

#include <algorithm>
#include <cstring>

namespace devsim {

namespace {

class Writer {
public:
    Writer(std::vector<uint8_t>& out, bool big) : out_(out), big_(big) {}
    void Put(size_t at, uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            // Big-endian stores 0x1234 at width 2 as 12 34, little-endian as 34 12.
            int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
            out_[at + size_t(i)] = uint8_t(value >> shift);
        }
    }
    void Text(size_t at, const std::string& text, size_t field) {
        // One byte of the field is held back, so in the zeroed image even a shortened text ends in
        // 0.
        size_t n = std::min(text.size(), field - 1);
        memcpy(out_.data() + at, text.data(), n);
    }

private:
    std::vector<uint8_t>& out_;
    bool big_;
};

} // namespace

uint32_t Archive::Channels() const {
    return uint32_t(bitNames.size() + shortNames.size() + longNames.size() + floatNames.size());
}

uint32_t Archive::RecordSize() const {
    // A started 16-bit word counts whole: 1 bit and 2 shorts give 4 + 2 + 4 = 10 bytes.
    return 4 + 2 * uint32_t((bitNames.size() + 15) / 16) + 2 * uint32_t(shortNames.size()) +
           4 * uint32_t(longNames.size() + floatNames.size());
}

std::vector<uint8_t> Archive::Build(uint32_t address) const {
    const uint32_t begin = kArchiveHeaderSize + kArchiveChannelSize * Channels();
    std::vector<uint8_t> out(begin + RecordSize() * maxIndex, 0);
    Writer w(out, notation != 2);
    out[0] = run;
    out[1] = notation;
    w.Put(4, address, 4);
    w.Text(8, logger, 18);
    w.Put(26, overrun, 2);
    w.Put(28, maxIndex, 4);
    w.Put(32, actualIndex, 4);
    // Absolute address of the first record, so the image fits only the address it was built for.
    w.Put(36, address + begin, 4);
    w.Put(44, uint32_t(bitNames.size()), 2);
    w.Put(46, uint32_t(shortNames.size()), 2);
    w.Put(48, uint32_t(longNames.size()), 2);
    w.Put(50, uint32_t(floatNames.size()), 2);
    for (size_t i = 0; i < start.size(); ++i) w.Put(52 + 2 * i, start[i], 2);
    w.Put(68, timeStamp1, 4);
    w.Put(72, timeUnit, 2);
    size_t at = kArchiveHeaderSize;
    for (const auto* names : {&bitNames, &shortNames, &longNames, &floatNames})
        for (const auto& n : *names) {
            w.Text(at, n, kArchiveChannelSize);
            at += kArchiveChannelSize;
        }
    Writer little(out, false);
    // Records beyond maxIndex are dropped; they would run past the buffer.
    for (size_t i = 0; i < records.size() && i < maxIndex; ++i) {
        const ArchiveRecord& r = records[i];
        size_t p = begin + RecordSize() * i;
        w.Put(p, r.stamp, 4);
        p += 4;
        for (size_t word = 0; word < (bitNames.size() + 15) / 16; ++word, p += 2) {
            uint32_t v = 0;
            for (size_t b = 0; b < 16 && word * 16 + b < r.bits.size(); ++b)
                if (r.bits[word * 16 + b]) v |= 1u << b;
            w.Put(p, v, 2);
        }
        for (size_t c = 0; c < shortNames.size(); ++c, p += 2)
            w.Put(p, c < r.shorts.size() ? uint16_t(r.shorts[c]) : 0u, 2);
        for (size_t c = 0; c < longNames.size(); ++c, p += 4)
            w.Put(p, c < r.longs.size() ? uint32_t(r.longs[c]) : 0u, 4);
        for (size_t c = 0; c < floatNames.size(); ++c, p += 4) {
            uint32_t bits = 0;
            float f = c < r.floats.size() ? r.floats[c] : 0.0f;
            // Notation 3 keeps everything big-endian except the floats.
            memcpy(&bits, &f, 4);
            (notation == 3 ? little : w).Put(p, bits, 4);
        }
    }
    return out;
}

Archive ExampleArchive(uint8_t notation) {
    Archive a;
    a.notation = notation;
    a.logger = "Kessel-Log";
    a.maxIndex = 100;
    a.actualIndex = 25;
    a.bitNames = {"Pumpe"};
    a.shortNames = {"Vorlauf", "Ruecklauf"};
    a.start = {5, 6, 7, 8, 9, 10, 11};
    a.timeUnit = 4;
    for (uint32_t i = 0; i < 25; ++i)
        a.records.push_back({500 + i, {i % 3 == 0}, {int16_t(i * 100), int16_t(-int(i))}, {}, {}});
    return a;
}

} // namespace devsim
