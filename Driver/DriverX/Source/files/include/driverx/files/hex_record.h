#pragma once
// Intel HEX records, Att_Crc16 and the image of 64 KB blocks with their marks.
// Pure file formats: no slot context, no texts. Errors come back as codes
// with their position; each caller maps them to its own messages.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace drvx::files {

enum class HexError : uint8_t {
    None,
    LengthDigit,   // a bad digit in the byte count
    OffsetDigit,   // ... in the address
    TypeDigit,     // ... in the record type
    DataDigit,     // ... in a data byte (dataIndex from 1)
    ChecksumDigit, // ... in the checksum
    Truncated,     // the text ends inside the record
    Checksum,      // the record's bytes do not sum to 0 modulo 256
};

struct HexRecord {
    uint8_t length = 0;
    uint16_t offset = 0;
    uint8_t type = 0;
    uint8_t checksum = 0;
    std::array<uint8_t, 255> data{};
};

struct HexDecodeResult {
    HexError error = HexError::None;
    size_t position = 0;     // index in the text of the bad digit (or its end)
    char badChar = 0;        // the character that is not a hex digit
    unsigned dataIndex = 0;  // DataDigit: byte number from 1
    uint16_t runningSum = 0; // Checksum: sum of every byte before the checksum
    size_t consumed = 0;     // characters of the record read (success)
};

// Decodes one record from the text behind its ':'. Every field is checked
// against the text's length before it is read; characters behind the
// checksum are not looked at.
HexDecodeResult DecodeHexRecord(std::string_view text, HexRecord& out);

// Hex value of one digit, -1 for any other character.
int HexDigitValue(char c);

// CRC-16, reflected polynomial 0x8408, start 0, four bits at a time, no final XOR.
uint16_t Att_Crc16(const uint8_t* bytes, size_t count);

// An image of 64 KB blocks filled with 0xFF, with a low and a high mark per block.
class HexImage {
public:
    static constexpr uint32_t kBlockSize = 0x10000;
    explicit HexImage(unsigned blocks);

    unsigned Blocks() const { return blocks_; }
    size_t Size() const { return bytes_.size(); }
    uint8_t* Data() { return bytes_.data(); }
    const uint8_t* Data() const { return bytes_.data(); }
    uint16_t Low(unsigned block) const { return low_[block]; }
    uint16_t High(unsigned block) const { return high_[block]; }
    // A file wrote into the block: the cleared marks (Low 0xFFFF, High 0) are
    // the only ones with Low above High; a lone byte at 0xFFFF has both at 0xFFFF.
    bool Used(unsigned block) const { return low_[block] <= high_[block]; }
    uint8_t* Block(unsigned block) { return bytes_.data() + size_t(block) * kBlockSize; }
    const uint8_t* Block(unsigned block) const { return bytes_.data() + size_t(block) * kBlockSize; }
    // Sets a block's marks by hand (erase and upload requests name their areas).
    void SetMarks(unsigned block, uint16_t low, uint16_t high) {
        low_[block] = low;
        high_[block] = high;
    }
    void SetLow(unsigned block, uint16_t low) { low_[block] = low; }

    // Fills with 0xFF and resets every mark (Low 0xFFFF, High 0).
    void Clear();
    // Stores bytes at an absolute address and widens the marks; bytes past
    // the image are dropped. The number of bytes stored.
    size_t Put(uint64_t address, const uint8_t* bytes, size_t count);

private:
    unsigned blocks_;
    std::vector<uint8_t> bytes_;
    std::vector<uint16_t> low_, high_;
};

// The position of one record in the image, as type 02 and 04 records set it.
struct HexCursor {
    uint32_t block = 0;
    uint32_t base = 0;
    // Applies an address record (types 2 and 4). Type 4 values are returned
    // as they stand: the caller decides about its limit.
    void Apply(const HexRecord& r);
    uint64_t Address(const HexRecord& r) const { return uint64_t(block) * HexImage::kBlockSize + base + r.offset; }
};

// Where a walk of a HEX text stopped.
enum class HexLoadStop : uint8_t {
    EndRecord,  // a type-01 record
    TextEnd,    // no more ':' (no end record)
    Decode,     // a record that does not decode (see `decode` and `record`)
    BlockLimit, // a type-04 value at or beyond the image's block count (`value`)
    PastImage,  // data that would reach past the image (`value`: the last block it would touch)
};

struct HexLoadResult {
    HexLoadStop stop = HexLoadStop::TextEnd;
    HexDecodeResult decode;
    HexRecord record;
    uint32_t value = 0;
    unsigned records = 0; // records walked, the one that stopped the walk included
};

// Reads the records of `text` into `image`, each behind its ':'. A data
// record goes to its linear address: one that runs past its 64 KB block goes
// on in the next. Types 02 and 04 move the cursor, type 05 is skipped, every
// other type goes to `onUnknownType` (may be empty) and is skipped. Nothing is
// ever written outside the image.
HexLoadResult LoadHexRecords(std::string_view text, HexImage& image,
                             const std::function<void(uint8_t type)>& onUnknownType);

} // namespace drvx::files
