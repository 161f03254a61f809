#pragma once
// The offline recorder: device archives read into offline value files
// (".OFF": a 40-byte header, then the values). Three read-outs, each a
// passive engine over the memory reader and writer its caller hands in:
// NYSK500 radio controllers ("R" nodes), NYSK530 radio devices ("E" nodes)
// and the archives of a graphical program's offline recorder ("M" nodes).
// Time goes through the clock service, progress through driverx/progress.h.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "driverx/types.h"

namespace drvx::offline {

constexpr size_t kHeaderSize = 40;

struct Header {
    uint32_t type = 0;  // DATATYPE_ code
    uint32_t count = 0; // values in the file
    uint16_t timeBase = 3;
    uint16_t timeFactor = 10;
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, msLow = 0;
    std::string name; // at most 17 characters are kept
};
std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& header);
Header DecodeHeader(std::span<const uint8_t, kHeaderSize> bytes);

// Day 1 is the 1st of January of year 0 (a leap year), Gregorian from there.
struct Date {
    int year, month, day;
};
Date DayToDate(uint32_t day);

// What a read-out needs from its caller. `read` and `write` make one try
// each (the engines repeat them as the read-out prescribes); bytes are in
// the device's memory order.
struct Services {
    std::function<bool(uint32_t address, std::span<uint8_t> out)> read;
    std::function<bool(uint32_t address, std::span<const uint8_t> bytes)> write;
    // The data point is being cleared (checked before each NYSK500 try).
    std::function<bool()> cleared;
    // For the graphical program: the module's information and firmware:
    // 0 known, 1 no module, 2 no firmware.
    std::function<int()> prepare;
    // Messages for the user by text id (null: the asynchronous message box).
    std::function<void(int id, const char* text)> message;

    // Text `id` in the user's language through `message`.
    void Tell(int id, const char* text) const;
    // `read` tried up to `tries` times.
    bool ReadWithTries(uint32_t address, std::span<uint8_t> out, int tries) const;
};

struct Request {
    std::filesystem::path installRoot; // empty: not readable
    int slot = 0;                      // slot number (file names, progress instance)
    std::string node;                  // the entry's node name
    uint32_t address = 0;              // the entry's address
};

// Where the graphical programming product keeps its project (settings).
struct Project {
    bool found = false;
    std::filesystem::path projectPath;
    std::string currentDevice, project;
};

struct Outcome {
    int served = 0;   // nonzero: the entry counts as served
    std::string file; // for the entry's read buffer; empty: the buffer stays empty
};

Outcome ReadNysk500(const Request& request, Services& services);
Outcome ReadNysk530(const Request& request, Services& services);
Outcome ReadGraphArchive(const Request& request, const Project& project, Services& services);

// A node name as the read-outs take it: the kind's letter and decimal digits.
bool NodeOfKind(const std::string& node, char letter);

// Settings of the graphical programming product (ProjectPath, CurrentDevice,
// ScrivoraProject); `found` false when one is missing or not a plain name.
Project ReadProjectSettings();

} // namespace drvx::offline

struct S_SLOT;
struct S_DATAPOINT;
struct S_DRIVERSLOT;

// The read-outs in the slot cycle: nonzero when the entry counts as served;
// the written file's name goes into the entry's read buffer. "R" nodes read
// through CanId_ReadDataPointBlocks (the entry's fields are borrowed for it
// and restored), "E" nodes through CanId_AccessModuleMemory, "M" nodes
// through the layer-7 memory services of `ctx`.
// `blocks` reads a data point of the regulator (null: CanId_ReadDataPointBlocks;
// a serial driver's goes through its radio gateway).
int Offline_ReadNysk500(S_DRIVERSLOT* ctx, S_SLOT* slot, S_DATAPOINT* entry,
                        DWORD (*blocks)(S_DRIVERSLOT*, S_DATAPOINT*) = nullptr);
int Offline_ReadNysk530(S_DRIVERSLOT* ctx, S_SLOT* slot, S_DATAPOINT* entry);
int OfflineAllRoutine(S_DRIVERSLOT* ctx, S_SLOT* slot, const char* node, S_DATAPOINT** list, long index,
                      S_DATAPOINT* entry);
