#pragma once
// Typed access to one profile (ini-style) file, with write-back of missing
// values, whole-section reads and writes, and Kov profile sections: a
// section that holds a table of text lines (a column header, then rows)
// instead of key=value pairs. The file is opened for each call.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class CTMatrixString;

// Sections as maps: ordered by key (case-sensitive), written in that order.
using CTStringMap = std::map<std::string, std::string>;

class CTIni {
public:
    static constexpr uint32_t kMaxString = 259; // characters of one read
    static constexpr uint32_t kSectionBuffer = 16384;

    // The default file: the module's own path with the extension ".SET".
    CTIni();
    // That file, or the default file when the name is empty.
    explicit CTIni(const std::string& fileName);
    ~CTIni() = default;

    void SetFileName(const std::string& fileName);
    const std::string& GetFileName() const { return m_strFileName; }
    // "<folder>/<base name>.SET" of the module this code is compiled into.
    static std::string DefaultFileName();

    // Line lists of Kov sections lose every trailing blank line instead of
    // only the last one (the device libraries read their sections so).
    void SetTrimAllTrailingLines(bool all) { m_bTrimAllTrailingLines = all; }

    // Typed reads never fail: a missing key gives the default, which is
    // written back when `writeBack` is set.
    std::string GetProfileString(std::string_view section, std::string_view key, std::string_view defaultText,
                                 bool writeBack = false);
    // key null deletes the section, value null the key.
    bool WriteProfileString(std::string_view section, const char* key, const char* value);
    int32_t GetProfileInt(std::string_view section, std::string_view key, int32_t defaultValue, bool writeBack = false);
    bool WriteProfileInt(std::string_view section, std::string_view key, int32_t value);
    float GetProfileFloat(std::string_view section, std::string_view key, float defaultValue, bool writeBack = false);
    bool WriteProfileFloat(std::string_view section, std::string_view key, float value);
    // Values in the form "0x1FF"; a text without the "0x" prefix gives the default.
    uint32_t GetProfileHex(std::string_view section, std::string_view key, uint32_t defaultValue,
                           bool writeBack = false);
    bool WriteProfileHex(std::string_view section, std::string_view key, uint32_t value);

    // The section's key=value pairs; false (and an empty map) for a line without "=".
    bool GetProfileSection(CTStringMap& map, std::string_view section);
    // Replaces the section; false without writing when it exceeds 16384 bytes.
    bool WriteProfileSection(const CTStringMap& map, std::string_view section);
    // Leaves the section header with nothing below it.
    bool EmptyProfileSection(std::string_view section);

    // The lines of a Kov section up to the next line that begins with "[";
    // with `removeHeader` the first line (the column header) is left out.
    bool GetKovProfileSection(const std::string& section, std::vector<std::string>* lines, bool removeHeader);
    // The same lines cut into a table at `separator`.
    bool GetKovProfileSection(const std::string& section, CTMatrixString* table, bool removeHeader, char separator);
    // Line n of a Kov section counted from its header line (0); empty when there is none.
    std::string GetKovProfileLine(const std::string& section, int line);

    void SplitSectionLines(const std::string& text, std::vector<std::string>* lines) const;
    static std::string GetSectionLine(const std::string& text, int line);

private:
    // The text after the section's header line; false when the file or the header is missing.
    bool TextAfterHeader(const std::string& section, std::string& rest) const;

    std::string m_strFileName;
    bool m_bTrimAllTrailingLines = false;
};
