#pragma once
// The archive of a graphical program's offline recorder as it lies in a
// module's memory: a 76-byte header, a 26-byte name per channel, then the
// records (time stamp, BIT words, SHORT, LONG and FLOAT values).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

struct ArchiveRecord {
    uint32_t stamp = 0;
    std::vector<bool> bits;
    std::vector<int16_t> shorts;
    std::vector<int32_t> longs;
    std::vector<float> floats;
};

struct Archive {
    uint8_t run = 0;      // 1 while the driver has the archives stopped
    uint8_t notation = 1; // 1 Motorola, 2 Intel, 3 8051 (FLOAT values stay little-endian)
    std::string logger;   // up to 17 characters
    uint16_t overrun = 0;
    uint32_t maxIndex = 0;
    uint32_t actualIndex = 0;
    std::vector<std::string> bitNames, shortNames, longNames, floatNames;
    // year, month, day, hour, minute, second, milliseconds as the module keeps them
    std::array<uint16_t, 7> start{5, 1, 1, 0, 0, 0, 0};
    uint32_t timeStamp1 = 0;
    uint16_t timeUnit = 4;
    std::vector<ArchiveRecord> records; // record i at index i, at most maxIndex

    uint32_t Channels() const;
    uint32_t RecordSize() const;
    // The bytes to place at `address` (the header names its own address).
    std::vector<uint8_t> Build(uint32_t address) const;
};

// The recorder's example archive of the tests: logger "Kessel-Log", one BIT
// ("Pumpe") and two SHORT channels ("Vorlauf", "Ruecklauf"), 25 of 100
// records (stamp 500 + i, bit i % 3 == 0, values 100 i and -i), begun
// 07.06.2005 08:09:10.011, time unit 4 (1 ms).
Archive ExampleArchive(uint8_t notation);

constexpr uint32_t kArchiveHeaderSize = 76;
constexpr uint32_t kArchiveChannelSize = 26;
// Where the recorder looks when the data point's address is 0.
constexpr uint32_t kArchiveDefaultAddress = 0xE0019F64;

} // namespace devsim
