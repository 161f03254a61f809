#pragma once
// The search of C sources for "#define" lines of a name prefix.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krax::direct {

// Files larger than this are not read.
inline constexpr uint64_t kMaxSourceFileSize = 64ull << 20;

struct DefinitionHit {
    std::string line;     // the found line, unchanged
    std::string fileName; // name and extension, lower case
    unsigned lineNumber = 0;
};

// A found line: valid only during the call it is handed to.
using DefinitionSink = std::function<void(std::string_view line, const std::string& fileName, unsigned lineNumber)>;

// Every line of the text that contains "#define " and the prefix, any case,
// with its number from 1. Lines end at LF; a CR before it is not part of the line.
void FindDefinitionLines(std::string_view text, std::string_view prefix, const std::string& fileName,
                         std::vector<DefinitionHit>& hits);

// The files in order, opened read-only; a file that is no regular file of at
// most 64 MiB or cannot be read is handed to `unreadable` and skipped.
std::vector<DefinitionHit> SearchDefinitions(const std::vector<std::string>& files, std::string_view prefix,
                                             const std::function<void(const std::string& path)>& unreadable);

// The same, handing each hit to `found` as it is met. Each file is read and
// scanned in cache-sized pieces; a file whose read fails part-way has had the
// hits before the failure handed on when it is reported.
void SearchDefinitions(const std::vector<std::string>& files, std::string_view prefix,
                       const std::function<void(const std::string& path)>& unreadable, const DefinitionSink& found);

// The one-pass scan where the processor has it (the default), or the portable
// one; the setting before. For tests.
bool UseWideScan(bool on);

} // namespace krax::direct
