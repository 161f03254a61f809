#pragma once
// A terminal's firmware-structure image as its module rack sees it: the
// current type and field-bus identifier of the 64 positions, their EEPROM
// images and the store trigger, each at its firmware offset. Passive: the
// front-end asks once per cycle and carries the answers.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace devsim {

class TerminalRack {
public:
    static constexpr int kPositions = 64;
    static constexpr uint32_t kTypeOfSlave = 0x9DA;      // 1 byte per position
    static constexpr uint32_t kOuiOfSlave = 0x85A;       // 4 bytes per position
    static constexpr uint32_t kEeTypeOfSlave = 0x818;    // 1 byte per position
    static constexpr uint32_t kEeOuiOfSlave = 0x718;     // 4 bytes per position
    static constexpr uint32_t kSemaCheckEeprom = 0x9CE6; // 2 bytes; 1 stores the EEPROM
    static constexpr uint32_t kImageSize = 0x10000;

    enum class ReadResult { Data, Pending };

    TerminalRack();

    void SetModule(int position, uint8_t type, uint32_t oui);
    uint8_t Type(int position) const { return Byte(kTypeOfSlave + uint32_t(position)); }
    uint32_t Oui(int position) const { return Long(kOuiOfSlave + 4 * uint32_t(position)); }
    uint8_t EeType(int position) const { return Byte(kEeTypeOfSlave + uint32_t(position)); }
    uint32_t EeOui(int position) const { return Long(kEeOuiOfSlave + 4 * uint32_t(position)); }
    uint16_t StoreTrigger() const { return uint16_t(Byte(kSemaCheckEeprom) | Byte(kSemaCheckEeprom + 1) << 8); }
    // How often the store trigger was written with 1.
    int StoreCount() const { return stores_; }

    // Fault switches. A silent position never answers a read of its type or
    // identifier; a late one answers at the n-th read of an offset.
    void SetSilent(int position, bool silent = true);
    void SetLate(int position, int reads);
    void SetRefuseWrites(bool refuse) { refuseWrites_ = refuse; }
    void SetFailStore(bool fail) { failStore_ = fail; }

    // A read of `out.size()` bytes at `offset` (little-endian values).
    ReadResult Read(uint32_t offset, std::vector<uint8_t>& out);

    // The process image of the inputs and outputs: one 32-bit word per
    // address of the terminal's I/O area, 0 where none was set.
    void SetIo(uint32_t address, uint32_t value) { io_[address] = value; }
    uint32_t Io(uint32_t address) const;
    // The word at `address` and the words after it, little-endian.
    void ReadIo(uint32_t address, std::vector<uint8_t>& out) const;
    // False when the write is refused (nothing changes).
    bool Write(uint32_t offset, const uint8_t* data, size_t size);

    // Text form, one line each: "type P N", "oui P X", "eetype P N",
    // "eeoui P X", "store N", "silent P", "late P N", "refuse-writes",
    // "fail-store", "io ADDRESS VALUE". Load keeps unknown lines out; false when unreadable.
    bool Load(const std::filesystem::path& file);
    bool Save(const std::filesystem::path& file) const;

private:
    uint8_t Byte(uint32_t offset) const { return offset < kImageSize ? image_[offset] : 0; }
    uint32_t Long(uint32_t offset) const;
    void PutLong(uint32_t offset, uint32_t value);
    // The position whose type or identifier lies at offset, or -1.
    static int PositionOf(uint32_t offset);

    std::vector<uint8_t> image_;
    std::array<bool, kPositions> silent_{};
    std::array<int, kPositions> late_{};
    std::map<uint32_t, int> reads_; // reads so far per offset of a late position
    std::map<uint32_t, uint32_t> io_;
    bool refuseWrites_ = false, failStore_ = false;
    int stores_ = 0;
};

} // namespace devsim
