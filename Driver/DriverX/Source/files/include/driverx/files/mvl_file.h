#pragma once
// Program files of the graphical programming product (".MVL"), the
// download information block (".DLI") of a module's userware, the 8.3 alias
// of a program name and the parameter report (".Par") of a program load.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace drvx::files {

// One record: target address, data (within the file).
struct MvlRecord {
    uint32_t address = 0;
    std::span<const uint8_t> data;
};

// 12-byte name, u16 record count, records (u32 address, u16 length, data,
// 4 bytes skipped), all in PC order. False when the file is shorter than its
// head or a record runs past its end.
bool ParseMvlFile(std::span<const uint8_t> file, std::vector<MvlRecord>& records);

// The seven u32 values I0 to I6 of the userware information (program flash
// begin, program length, two further values, parameter RAM address,
// parameter size, program-header address), in PC order.
using UserwareInfo = std::array<uint32_t, 7>;
inline constexpr size_t kUserwareInfoSize = 28;
// From 28 module bytes, reversed (big-endian) or in PC order.
UserwareInfo UserwareInfoFromBytes(std::span<const uint8_t> bytes, bool reversed);
// The 28 bytes of a ".DLI" file (PC order).
std::array<uint8_t, kUserwareInfoSize> UserwareInfoBytes(const UserwareInfo& info);

// The 8.3 alias of a file name without collisions: upper case, characters
// not allowed in short names removed; a stem longer than 8 characters, or
// one that had to change, becomes its first six characters and "~1"; the
// extension keeps its first three characters.
std::string ShortFileName(const std::string& name);

// Time stamp of a parameter save: date, time and the module's save count.
struct SaveStamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t count = 0;
};
// From the module's 16 bytes: year (u16), month, day, hour, minute, second,
// count (u32 at 8); years below 80 are 20xx, below 100 19xx.
SaveStamp SaveStampFromBytes(std::span<const uint8_t> bytes, bool reversed);

// What a program load sent to the module's parameters, by kind. Elements not
// sent hold no value (their flag is clear).
struct ParameterShadow {
    std::vector<uint8_t> pb; // 8 bits per index, one byte each
    std::vector<int16_t> pw;
    std::vector<int32_t> pl;
    std::vector<float> pf;
    std::vector<std::string> pt;
    std::vector<bool> pbSent, pwSent, plSent, pfSent, ptSent;
    void Resize(size_t pbCount, size_t pwCount, size_t plCount, size_t pfCount, size_t ptCount);
};

struct ParameterReport {
    std::string path;      // the report's own path
    std::string shortName; // the program header's name (8 characters shown)
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0; // local time of the load
    long fileSize = 0;
    uint32_t flash = 0, ram = 0, size = 0;
    SaveStamp before, after;
};
// The ".Par" text: head, then one line per index from 1 to the highest index
// sent of any kind.
std::string ParameterReportText(const ParameterReport& report, const ParameterShadow& shadow);

} // namespace drvx::files
