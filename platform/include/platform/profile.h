#pragma once
// Profile (ini-style) files with the Windows private-profile rules: sections
// and keys without regard to case (the first matching section counts),
// values trimmed and one pair of surrounding quotes removed, results cut to
// the caller's buffer, whole-section reads and writes, deletion by a null
// key or value, comment lines (";"), CRLF kept, every line a write does not
// touch kept byte for byte. Writes are file-locked and replace the file
// atomically. File paths may be Windows paths; they are resolved without
// regard to case. Texts are UTF-8; files keep the encoding they were read in
// (UTF-8 when valid and not plain ASCII, else Windows-1252; new files
// Windows-1252, switched to UTF-8 only when a text cannot be held or its
// Windows-1252 bytes would read back as UTF-8).
// A malformed line (a "[" without "]", a key without a name, a key outside
// any section) is skipped with an error in ProfileLastError() and is kept
// as it is when the file is rewritten.
#include <cstdint>
#include <functional>
#include <memory>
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
//  - a result cut to the buffer is size - 1 (size - 2 for lists); the cut
//    falls on a character boundary.
//  - a missing key gives the default without its trailing blanks.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer,
                                 uint32_t size, const char* file);
// Leading decimal number of the value (0 when it has none); the default when
// the key is missing or its value is empty.
uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* file);
// key null deletes the section; value null deletes the key.
bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);
// The section's lines "key=value" (comment lines left out), NUL-separated, final NUL.
uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const char* file);
// Replaces the section's content with the NUL-separated lines of `data`
// (ends with an empty line); data null deletes the section.
bool WritePrivateProfileSection(const char* section, const char* data, const char* file);
uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, const char* file);
// A structure as the value of a key: two upper-case hex digits per byte, then
// the byte sum modulo 256 as two hex digits. A value of another length, a
// wrong checksum or a missing key reads as no entry (false, buffer untouched).
bool GetPrivateProfileStruct(const char* section, const char* key, void* data, uint32_t size, const char* file);
// data null deletes the key.
bool WritePrivateProfileStruct(const char* section, const char* key, const void* data, uint32_t size, const char* file);

// C++ forms of the same rules, without buffer limits.
class ProfileFile {
public:
    explicit ProfileFile(std::string path);
    const std::string& Path() const { return path_; }

    // Trimmed value without surrounding quotes; nullopt when the key is missing.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::vector<std::string> SectionNames() const;
    // Key names of a section in file order (each once).
    std::vector<std::string> Keys(std::string_view section) const;
    // Key/value pairs of a section in file order (values trimmed, quotes kept);
    // nullopt when there is no such section.
    std::optional<std::vector<std::pair<std::string, std::string>>> Section(std::string_view section) const;
    // Every line of a section as written (comments and blank lines too), up
    // to the next line that begins with "["; nullopt when there is no such section.
    std::optional<std::vector<std::string>> SectionLines(std::string_view section) const;
    bool Write(std::string_view section, std::string_view key, std::string_view value);
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);
    bool WriteSection(std::string_view section, const std::vector<std::pair<std::string, std::string>>& lines);

    // The whole file decoded to UTF-8 (nullopt when unreadable).
    std::optional<std::string> Text() const;

private:
    std::string path_;
};

// A profile file read once, for many reads of that state under the same rules
// as ProfileFile's reads (a missing file reads as one without sections).
class ProfileSnapshot {
public:
    explicit ProfileSnapshot(std::string path);
    ~ProfileSnapshot();
    ProfileSnapshot(ProfileSnapshot&&) noexcept;
    ProfileSnapshot& operator=(ProfileSnapshot&&) noexcept;
    const std::string& Path() const { return path_; }

    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::optional<std::vector<std::pair<std::string, std::string>>> Section(std::string_view section) const;
    // Each entry of a section as Section gives it (value trimmed, quotes kept),
    // without copies; false when there is no such section.
    bool ForEachEntry(std::string_view section,
                      const std::function<void(std::string_view key, std::string_view value)>& visit) const;

private:
    struct Doc;
    std::string path_;
    std::unique_ptr<Doc> doc_;
};

// The text of the last failure of this thread (cleared by every call above).
std::string ProfileLastError();

} // namespace tdx
