#pragma once
// Profile (ini-style) files with the Windows private-profile rules: sections
// and keys without regard to case, values trimmed, results cut to the
// caller's buffer, whole-section reads and writes, deletion by a null key or
// value, CRLF kept, every other line untouched. Writes are file-locked and
// replace the file atomically. File paths are resolved without regard to case.
// Texts are UTF-8; files keep the encoding they were read in (new: Windows-1252).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tdx {

// Windows-compatible forms. Buffers get what fits and are always terminated
// (size > 0); the result is the number of bytes copied without the terminator.
//  - section null: the section names, each NUL-terminated, then a final NUL.
//  - key null: the keys of the section, same list form.
//  - a result cut to the buffer is size - 1 (size - 2 for lists).
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultText,
                                 char* buffer, uint32_t size, const char* file);
// Leading decimal number of the value (or "0x" hex); the default when the key is missing.
uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* file);
// key null deletes the section; value null deletes the key.
bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);
// The section's lines "key=value" (comment lines left out), NUL-separated, final NUL.
uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const char* file);
// Replaces the section's content with the NUL-separated lines of `data` (ends with an empty line).
bool WritePrivateProfileSection(const char* section, const char* data, const char* file);
uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, const char* file);

// C++ forms of the same rules, without buffer limits.
class ProfileFile {
public:
    explicit ProfileFile(std::string path);
    const std::string& Path() const { return path_; }

    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::vector<std::string> SectionNames() const;
    // Key/value pairs of a section in file order; nullopt when there is no such section.
    std::optional<std::vector<std::pair<std::string, std::string>>> Section(std::string_view section) const;
    bool Write(std::string_view section, std::string_view key, std::string_view value);
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);
    bool WriteSection(std::string_view section, const std::vector<std::pair<std::string, std::string>>& lines);

    // The whole file decoded to UTF-8 (empty when unreadable).
    std::optional<std::string> Text() const;

private:
    std::string path_;
};

// The text of the last failure of this thread.
std::string ProfileLastError();

} // namespace tdx
