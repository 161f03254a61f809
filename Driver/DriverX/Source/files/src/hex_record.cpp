/*
 * Decodes Intel HEX text into a memory image made of blocks, and holds the CRC used for attribute
 * file headers. LoadHexRecords looks for each colon, has DecodeHexRecord check the record behind
 * it, and lets HexCursor follow the address records so that data lands at its full address.
 * HexImage notes the lowest and highest offset written in each block. A fault ends the load with
 * its reason, and data stored before it stays in the image.
 */
#include "driverx/files/hex_record.h"

#include <algorithm>

namespace drvx::files {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

namespace {

// Reads one byte at `pos`; false with the result filled on a fault.
bool ReadByte(std::string_view text, size_t& pos, HexError digitError, HexDecodeResult& res, uint8_t& out) {
    for (int k = 0; k < 2; ++k) {
        if (pos >= text.size()) {
            res.error = HexError::Truncated;
            res.position = pos;
            return false;
        }
        const int v = HexDigitValue(text[pos]);
        if (v < 0) {
            res.error = digitError;
            res.position = pos;
            res.badChar = text[pos];
            return false;
        }
        // The first digit is the high half: "3A" gives 3, then 0x3A.
        out = uint8_t((k == 0 ? 0 : out << 4) | v);
        ++pos;
    }
    return true;
}

} // namespace

// `text` starts behind the colon, and positions in the result count from there. On a fault `out`
// holds whatever was decoded so far.
HexDecodeResult DecodeHexRecord(std::string_view text, HexRecord& out) {
    HexDecodeResult res;
    size_t pos = 0;
    uint8_t hi = 0, lo = 0;
    if (!ReadByte(text, pos, HexError::LengthDigit, res, out.length)) return res;
    if (!ReadByte(text, pos, HexError::OffsetDigit, res, hi) || !ReadByte(text, pos, HexError::OffsetDigit, res, lo))
        return res;
    out.offset = uint16_t(hi << 8 | lo);
    if (!ReadByte(text, pos, HexError::TypeDigit, res, out.type)) return res;
    unsigned sum = out.length + hi + lo + out.type;
    for (unsigned i = 0; i < out.length; ++i) {
        if (!ReadByte(text, pos, HexError::DataDigit, res, out.data[i])) {
            // Counted from 1, so the first data byte reports 1.
            res.dataIndex = i + 1;
            return res;
        }
        sum += out.data[i];
    }
    if (!ReadByte(text, pos, HexError::ChecksumDigit, res, out.checksum)) return res;
    // All bytes with the checksum must add up to a multiple of 256. The end record 00 0000 01 FF
    // gives 0x01 + 0xFF = 0x100, which passes.
    if (((sum + out.checksum) & 0xFF) != 0) {
        res.error = HexError::Checksum;
        res.position = pos;
        res.runningSum = uint16_t(sum);
        return res;
    }
    res.consumed = pos;
    return res;
}

// Works through each byte by halves, low half first; the multiplication by 0x1081 stands in for a
// 16-entry table. The single byte 0x01 gives 0x1081 after the first half and 0x1189 after the
// second.
uint16_t Att_Crc16(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        unsigned t = (crc ^ b) & 0x0F;
        crc = uint16_t((crc >> 4) ^ (t * 0x1081));
        t = (crc ^ (b >> 4)) & 0x0F;
        crc = uint16_t((crc >> 4) ^ (t * 0x1081));
    }
    return crc;
}

// Bytes start as 0xFF. A block not yet written has low 0xFFFF above high 0, which no written block
// can show.
HexImage::HexImage(unsigned blocks)
    : blocks_(blocks), bytes_(size_t(blocks) * kBlockSize, 0xFF), low_(blocks, 0xFFFF), high_(blocks, 0) {}

void HexImage::Clear() {
    std::fill(bytes_.begin(), bytes_.end(), 0xFF);
    std::fill(low_.begin(), low_.end(), 0xFFFF);
    std::fill(high_.begin(), high_.end(), 0);
}

// Returns how many bytes were stored: those past the image's end are cut off, and an address
// outside it stores nothing.
size_t HexImage::Put(uint64_t address, const uint8_t* bytes, size_t count) {
    if (address >= bytes_.size()) return 0;
    const size_t n = size_t(std::min<uint64_t>(count, bytes_.size() - address));
    std::copy(bytes, bytes + n, bytes_.begin() + ptrdiff_t(address));
    // Goes block by block, because a run that crosses a border ends at the last offset of one
    // block and starts at 0 in the next.
    for (uint64_t a = address; a < address + n;) {
        const unsigned block = unsigned(a / kBlockSize);
        const uint64_t blockEnd = std::min<uint64_t>(uint64_t(block + 1) * kBlockSize, address + n);
        const uint16_t first = uint16_t(a % kBlockSize), last = uint16_t((blockEnd - 1) % kBlockSize);
        low_[block] = std::min(low_[block], first);
        high_[block] = std::max(high_[block], last);
        a = blockEnd;
    }
    return n;
}

// Type 2 gives a segment: 0x1234 becomes 0x12340, so block 1 and base 0x2340. Type 4 gives the
// block itself and resets the base. Records with fewer than two data bytes change nothing.
void HexCursor::Apply(const HexRecord& r) {
    if (r.type == 2 && r.length >= 2) {
        const uint32_t v = uint32_t(r.data[0] << 8 | r.data[1]) << 4;
        block = v >> 16;
        base = v & 0xFFFF;
    } else if (r.type == 4 && r.length >= 2) {
        block = uint32_t(r.data[0] << 8 | r.data[1]);
        base = 0;
    }
}

HexLoadResult LoadHexRecords(std::string_view text, HexImage& image,
                             const std::function<void(uint8_t type)>& onUnknownType) {
    HexLoadResult out;
    HexCursor cursor;
    const uint64_t imageEnd = image.Size();
    // Searching for the next colon skips line ends and any other text between records.
    for (size_t pos = 0; (pos = text.find(':', pos)) != std::string_view::npos;) {
        HexRecord& r = out.record;
        ++out.records;
        out.decode = DecodeHexRecord(text.substr(pos + 1), r);
        if (out.decode.error != HexError::None) {
            out.stop = HexLoadStop::Decode;
            return out;
        }
        pos += 1 + out.decode.consumed;
        switch (r.type) {
        case 0: {
            const uint64_t a = cursor.Address(r);
            // Checked before Put, which would otherwise store the front part of the record and cut
            // the rest.
            if (a + r.length > imageEnd) {
                out.stop = HexLoadStop::PastImage;
                // The upper half of the address of the record's last byte.
                out.value = uint32_t((a + r.length - 1) >> 16);
                return out;
            }
            image.Put(a, r.data.data(), r.length);
            break;
        }
        case 1: out.stop = HexLoadStop::EndRecord; return out;
        case 2: cursor.Apply(r); break;
        case 4: {
            // A record too short for a block number passes as 0 here and leaves the cursor alone
            // in Apply.
            const uint32_t u = r.length >= 2 ? uint32_t(r.data[0] << 8 | r.data[1]) : 0;
            if (u >= image.Blocks()) {
                out.stop = HexLoadStop::BlockLimit;
                out.value = u;
                return out;
            }
            cursor.Apply(r);
            break;
        }
        case 5: break;
        default:
            if (onUnknownType) onUnknownType(r.type);
            break;
        }
    }
    // Reached only when the text runs out without an end record.
    out.stop = HexLoadStop::TextEnd;
    return out;
}

} // namespace drvx::files
