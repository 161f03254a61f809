// Self-defined and global data points of datpkt.set and their overlap check.
#pragma once

#include <platform/profile.h>
#include <tellmar/device_api.h>

#include <string>
#include <vector>

namespace devcommon {

struct DatPktEntry {
    std::string Line; // the value as it stands in the file
    std::string Type;
    long Block = 0;
    long Index = 0;
    long BitOrLength = 0;
    long ArrayCount = 0;
};

extern const char* const kSectionSelfDefined; // "Selbstdefinierte Datenpunkte"
extern const char* const kSectionGlobal;      // "Globale Selbstdefinierte Datenpunkte"

// Entries "ADR.0", "ADR.1", ... up to the first missing key or "#".
std::vector<DatPktEntry> ReadDatPktSection(const std::string& file, const char* section);
// The file of the project's self-defined points.
std::string SelfDefinedDataPointFile(const std::string& projectPath);
// The report of overlapping ranges; empty when there is none.
std::string OverlapReport(const std::string& projectPath);

} // namespace devcommon

// The file of the global data points: the project's datpkt.set when its
// global section has an entry, else the parent folder's when its section has
// one, else the project's; the install's for no project. The second form
// hands the file out as it was read for the choice.
std::string DevLib_FindGlobalDataPointFile(const std::string& projectPath);
tdx::ProfileSnapshot DevLib_ReadGlobalDataPointFile(const std::string& projectPath);
BOOL DevLib_CheckSelfDefinedDataPoints(const std::string& projectPath);
