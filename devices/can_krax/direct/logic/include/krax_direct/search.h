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

// Every line of the text that contains "#define " and the prefix, any case,
// with its number from 1. Lines end at LF; a CR before it is not part of the line.
void FindDefinitionLines(std::string_view text, std::string_view prefix, const std::string& fileName,
                         std::vector<DefinitionHit>& hits);

// The files in order, opened read-only; a file that is no regular file of at
// most 64 MiB or cannot be read is handed to `unreadable` and skipped.
std::vector<DefinitionHit> SearchDefinitions(const std::vector<std::string>& files, std::string_view prefix,
                                             const std::function<void(const std::string& path)>& unreadable);

} // namespace krax::direct
