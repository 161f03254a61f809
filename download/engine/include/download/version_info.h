#pragma once
// The version note ".note.tandrix.version" that programs and plug-ins carry in
// place of a version resource (written by cmake/version_note.cpp.in), and its reader.
//
// Note: name "tandrix", type 1. Descriptor: the 13 fields of the fixed block
// (32 bits each, little-endian), one translation code (language << 16 | code
// page), then name/value pairs of NUL-terminated texts, ended by an empty name.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dl {

enum FixedField : size_t {
    FI_SIGNATURE,
    FI_STRUC_VERSION,
    FI_FILE_VERSION_MS,
    FI_FILE_VERSION_LS,
    FI_PRODUCT_VERSION_MS,
    FI_PRODUCT_VERSION_LS,
    FI_FILE_FLAGS_MASK,
    FI_FILE_FLAGS,
    FI_FILE_OS,
    FI_FILE_TYPE,
    FI_FILE_SUBTYPE,
    FI_FILE_DATE_MS,
    FI_FILE_DATE_LS,
    FI_FIELDS
};

class CFileVersionInfo {
public:
    // Reads the note from the file without loading it; no path: the running
    // program. False (nothing loaded) for a file without the note or a
    // malformed file: every offset and size is checked against its length.
    bool Load(const std::string& path = {});
    bool Loaded() const { return loaded_; }
    // "" when nothing is loaded, the value is missing, or the code is not the loaded one.
    std::string GetString(const std::string& name, uint32_t translation = 0) const;
    const std::array<uint32_t, FI_FIELDS>& GetFixedInfo() const { return fixed_; }
    uint32_t GetFileSubtype() const { return loaded_ ? fixed_[FI_FILE_SUBTYPE] : 0; }
    uint32_t Translation() const { return translation_; }

    // Parses an ELF image held in memory (the part of Load after reading).
    bool Parse(const std::vector<uint8_t>& file);

private:
    bool loaded_ = false;
    std::array<uint32_t, FI_FIELDS> fixed_{};
    uint32_t translation_ = 0;
    std::vector<std::pair<std::string, std::string>> strings_;
};

// The libraries of a folder that carry the note with a subtype other than 3:
// "<name>.so" upper-cased without extension, sorted.
std::vector<std::string> ListLibraries(const std::string& folder);

} // namespace dl
