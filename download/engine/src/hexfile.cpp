/*
 * Turns hex record text into a block image, sums CRCs over that image, compares two text files
 * line by line and converts address ranges into bit masks. The read comes first: UserwareCrcSum
 * works on whatever blocks HexFile_Read put into the image. The mask functions need no image; both
 * upload masks build on Mask64k and answer nullopt when no bit would be set.
 */
#include "download/hexfile.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <platform/debug.h>
#include <platform/file_util.h>

#include "download/texts.h"

namespace dl {

using drvx::files::HexCursor;
using drvx::files::HexError;
using drvx::files::HexImage;
using drvx::files::HexRecord;

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// An unreadable file leaves the image cleared and still gives true. A bad line ends the reading,
// and the records before it stay in the image.
bool HexFile_Read(const std::string& path, HexImage& image) {
    image.Clear();
    const auto text = tdx::ReadRegularFile(path);
    if (!text) return true;
    std::istringstream in(*text);
    HexCursor cursor;
    std::string raw;
    HexRecord r;
    while (std::getline(in, raw)) {
        const std::string_view line = Trim(raw);
        if (line.empty() || line.size() > 1000 || line.front() != ':') break;
        if (DecodeHexRecord(line.substr(1), r).error != HexError::None) break;
        if (r.type == 1) break;
        if (r.type == 0) {
            image.Put(cursor.Address(r), r.data.data(), r.length);
        } else if (r.type == 2 || r.type == 4) {
            if (r.length < 2) break;
            // The upper address half must name a block the image has: with 16 blocks, data 00 10
            // (16) ends the reading.
            if (r.type == 4 && (r.data[0] << 8 | r.data[1]) >= int(image.Blocks())) break;
            cursor.Apply(r);
        }
    }
    return true;
}

uint16_t HexFile_Crc16(const uint8_t* bytes, long count) {
    return count < 1 ? 0 : drvx::files::Att_Crc16(bytes, size_t(count));
}

std::optional<uint32_t> UserwareCrcSum(const HexImage& image, uint32_t begin, uint32_t length) {
    // Only whole 64K steps count: begin 0x20000 and length 0x30000 give blocks 2, 3 and 4. The
    // 64-bit sum keeps begin + length from wrapping.
    const uint64_t first = begin >> 16, end = (uint64_t(begin) + length) >> 16;
    if (end > image.Blocks()) {
        tdx::DebugLine("CRC range %08X + %08X reaches past the image", begin, length);
        return std::nullopt;
    }
    uint32_t sum = 0;
    for (uint64_t n = first; n < end; ++n)
        sum += HexFile_Crc16(image.Data() + n * HexImage::kBlockSize, HexImage::kBlockSize - 1);
    return sum;
}

CompareResult CompareTextFiles(const std::string& first, const std::string& second) {
    const auto textA = tdx::ReadRegularFile(first);
    if (!textA) return CompareResult::FirstNotOpened;
    const auto textB = tdx::ReadRegularFile(second);
    if (!textB) return CompareResult::SecondNotOpened;
    std::istringstream a(*textA), b(*textB);
    auto next = [](std::istringstream& in, std::string& line) {
        if (!std::getline(in, line)) return false;
        // CRLF and LF files with the same text compare as identical.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    std::string la, lb;
    while (next(a, la)) {
        if (!next(b, lb) || la != lb) return CompareResult::Different;
    }
    return next(b, lb) ? CompareResult::Different : CompareResult::Identical;
}

// Bit 12 stands for the first 64K step: begin 0x20000 and length 0x30000 give 7 << 14 = 0x1C000.
// The limit of 16 steps keeps the highest bit at 27.
std::optional<uint64_t> Mask64k(uint32_t begin, uint32_t length) {
    const uint64_t count = length >> 16, first = begin >> 16;
    if (count == 0) return 0;
    if (first + count > 16) return std::nullopt;
    return ((uint64_t(1) << count) - 1) << (12 + first);
}

std::optional<uint32_t> UserwareUploadMask(uint32_t begin, uint32_t length) {
    uint64_t mask = 0;
    if (begin < 0x10000) {
        // Below 64K the steps are 16K wide and start at bit 8: begin 0x4000 and length 0x8000 give
        // 3 << 9 = 0x600.
        const uint64_t count = length >> 14, first = begin >> 14;
        if (length < 0x10000 && first + count > 4) return std::nullopt;
        if (count > 0 && first + count <= 4) mask = ((uint64_t(1) << count) - 1) << (8 + first);
    }
    if (length >= 0x10000) {
        auto m = Mask64k(begin, length);
        if (!m) return std::nullopt;
        // From 64K of length on, the 64K mask replaces the 16K one.
        mask = *m;
    }
    if (mask == 0) return std::nullopt;
    return uint32_t(mask);
}

std::optional<uint32_t> AreaUploadMask(uint32_t begin, uint32_t length) {
    auto m = Mask64k(begin, length);
    if (!m || *m == 0) return std::nullopt;
    return uint32_t(*m);
}

} // namespace dl
