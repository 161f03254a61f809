/*
 * Reads and writes a settings file of sections and key=value lines. Single values and whole maps
 * go through the platform's profile calls, with the typed getters and setters built on the string
 * ones, apart from the integer read. The Kov functions instead load the file's raw text, find the
 * section header themselves and cut the lines after it, so they also serve sections whose lines
 * are not key=value pairs. Both ways use the one stored file name, and nothing read from the file
 * is kept between calls.
 */
#include "classlib/ini.h"

#include "classlib/matrix_string.h"
#include "classlib/module.h"

#include <platform/profile.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first `count` characters of a UTF-8 text.
std::string CutToCharacters(const std::string& text, uint32_t count) {
    uint32_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls
        // before a lead byte: two characters of "aéb" are its first three bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == count) return text.substr(0, i);
    }
    return text;
}

// The format must fit the argument's type. 64 bytes hold the longest case used here, "%f" of the
// largest float: 39 digits, a point and six decimals, with a sign.
std::string FormatValue(const char* format, auto value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

std::string Str(std::string_view s) { return std::string(s); }

} // namespace

CTIni::CTIni() : m_strFileName(DefaultFileName()) {}

CTIni::CTIni(const std::string& fileName) { SetFileName(fileName); }

void CTIni::SetFileName(const std::string& fileName) {
    m_strFileName = fileName.empty() ? DefaultFileName() : fileName;
}

// Names a file beside the module after its stem: module.so gives module.SET in the same folder.
// The name is empty when the module's path is.
std::string CTIni::DefaultFileName() {
    std::filesystem::path module = CTModulePath();
    if (module.empty()) return {};
    return (module.parent_path() / (module.stem().string() + ".SET")).string();
}

std::string CTIni::GetProfileString(std::string_view section, std::string_view key, std::string_view defaultText,
                                    bool writeBack) {
    // Room for the longest characters; the result is then cut by characters.
    std::string buffer(kMaxString * 4 + 1, '\0');
    std::string def = Str(defaultText);
    uint32_t n = tdx::GetPrivateProfileString(Str(section).c_str(), Str(key).c_str(), def.c_str(), buffer.data(),
                                              static_cast<uint32_t>(buffer.size()), m_strFileName.c_str());
    buffer.resize(n);
    std::string result = CutToCharacters(buffer, kMaxString);
    // A stored value equal to the default looks the same as a missing key here and is written
    // again.
    if (writeBack && result == def) WriteProfileString(section, Str(key).c_str(), def.c_str());
    return result;
}

bool CTIni::WriteProfileString(std::string_view section, const char* key, const char* value) {
    return tdx::WritePrivateProfileString(Str(section).c_str(), key, value, m_strFileName.c_str());
}

int32_t CTIni::GetProfileInt(std::string_view section, std::string_view key, int32_t defaultValue, bool writeBack) {
    auto value = static_cast<int32_t>(
        tdx::GetPrivateProfileInt(Str(section).c_str(), Str(key).c_str(), defaultValue, m_strFileName.c_str()));
    if (writeBack && value == defaultValue) WriteProfileInt(section, key, defaultValue);
    return value;
}

bool CTIni::WriteProfileInt(std::string_view section, std::string_view key, int32_t value) {
    return WriteProfileString(section, Str(key).c_str(), FormatValue("%d", value).c_str());
}

float CTIni::GetProfileFloat(std::string_view section, std::string_view key, float defaultValue, bool writeBack) {
    // The "#" default marks a missing key; a stored "#" counts as missing too.
    std::string text = GetProfileString(section, key, "#");
    if (text == "#") {
        if (writeBack) WriteProfileFloat(section, key, defaultValue);
        return defaultValue;
    }
    const char* s = text.c_str();
    char* end = nullptr;
    // Reads the leading number and ignores what follows it, so "1.5 mm" gives 1.5.
    float value = std::strtof(s, &end);
    return end == s ? defaultValue : value; // no number: the default
}

bool CTIni::WriteProfileFloat(std::string_view section, std::string_view key, float value) {
    return WriteProfileString(section, Str(key).c_str(), FormatValue("%f", static_cast<double>(value)).c_str());
}

uint32_t CTIni::GetProfileHex(std::string_view section, std::string_view key, uint32_t defaultValue, bool writeBack) {
    std::string text = GetProfileString(section, key, "#");
    // A text of another form is the user's: it gives the default and is
    // not overwritten. A missing key or a bare "0x" is written back.
    if (text != "#" && text.compare(0, 2, "0x") != 0) return defaultValue;
    if (text == "#" || text.size() < 3) {
        if (writeBack) WriteProfileHex(section, key, defaultValue);
        return defaultValue;
    }
    const char* s = text.c_str() + 2;
    // Without this test strtoul would skip white space and take a sign, so "0x-1" would give a
    // number.
    if (!std::isxdigit(static_cast<unsigned char>(*s))) return defaultValue; // no digits: the default
    return static_cast<uint32_t>(std::strtoul(s, nullptr, 16));
}

bool CTIni::WriteProfileHex(std::string_view section, std::string_view key, uint32_t value) {
    return WriteProfileString(section, Str(key).c_str(), FormatValue("0x%X", value).c_str());
}

bool CTIni::GetProfileSection(CTStringMap& map, std::string_view section) {
    map.clear();
    std::string buffer(kSectionBuffer, '\0');
    uint32_t n =
        tdx::GetPrivateProfileSection(Str(section).c_str(), buffer.data(), kSectionBuffer, m_strFileName.c_str());
    size_t pos = 0;
    while (pos < n) {
        // Each line ends at its NUL and the next starts one past it: after "a=1" at 0 comes the
        // line at 4.
        std::string line(buffer.c_str() + pos);
        if (line.size() <= 1) break; // the end of the list, or a one-character line
        pos += line.size() + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            map.clear();
            return false;
        }
        map[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

bool CTIni::WriteProfileSection(const CTStringMap& map, std::string_view section) {
    std::string data;
    for (const auto& [key, value] : map) {
        data += key + "=" + value;
        data += '\0';
    }
    // A second NUL closes the list: a=1 and b=2 make nine bytes, and the limit below counts both
    // closing NULs.
    data += '\0';
    if (data.size() > kSectionBuffer) return false;
    if (map.empty()) return EmptyProfileSection(section);
    return tdx::WritePrivateProfileSection(Str(section).c_str(), data.data(), m_strFileName.c_str());
}

bool CTIni::EmptyProfileSection(std::string_view section) {
    return tdx::WritePrivateProfileSection(Str(section).c_str(), "", m_strFileName.c_str());
}

bool CTIni::TextAfterHeader(const std::string& section, std::string& rest) const {
    auto text = tdx::ProfileFile(m_strFileName).Text();
    if (!text) return false;
    size_t nul = text->find('\0');
    if (nul != std::string::npos) text->resize(nul);
    // Case-sensitive, anywhere in the text; the closing bracket keeps
    // "[Name]" from matching "[NameX]".
    std::string header = "[" + section + "]";
    size_t at = text->find(header);
    if (at == std::string::npos) return false;
    rest = text->substr(at + header.size());
    return true;
}

bool CTIni::GetKovProfileSection(const std::string& section, std::vector<std::string>* lines, bool removeHeader) {
    if (!lines) return false;
    std::string rest;
    if (!TextAfterHeader(section, rest)) return false;
    SplitSectionLines(rest, lines);
    // What goes is the first non-blank line under the section name, such as column titles; the
    // bracketed name itself was cut off earlier.
    if (removeHeader && !lines->empty()) lines->erase(lines->begin());
    return true;
}

bool CTIni::GetKovProfileSection(const std::string& section, CTMatrixString* table, bool removeHeader, char separator) {
    if (!table) return false;
    std::vector<std::string> lines;
    if (!GetKovProfileSection(section, &lines, removeHeader)) return false;
    table->RemoveAll();
    table->FromStringArray(&lines, separator);
    return true;
}

std::string CTIni::GetKovProfileLine(const std::string& section, int line) {
    std::string rest;
    if (!TextAfterHeader(section, rest)) return {};
    return GetSectionLine(rest, line);
}

void CTIni::SplitSectionLines(const std::string& text, std::vector<std::string>* lines) const {
    if (!lines) return;
    lines->clear();
    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    for (;;) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) break; // text after the last line feed is not a line
        // Just the line feed is cut off; a carriage return before it stays in the line.
        std::string line = text.substr(pos, lf - pos);
        if (!line.empty() && line[0] == '[') break;
        lines->push_back(std::move(line));
        pos = lf + 1;
    }
    auto blank = [](const std::string& s) {
        for (char c : s)
            if (!IsSpace(c)) return false;
        return true;
    };
    // One trailing blank line goes in any case, such as the gap before the next section; the flag
    // extends this to all of them. Blank lines in between stay.
    if (!lines->empty() && blank(lines->back())) lines->pop_back();
    if (m_bTrimAllTrailingLines)
        while (!lines->empty() && blank(lines->back())) lines->pop_back();
}

std::string CTIni::GetSectionLine(const std::string& text, int line) {
    if (line < 0) return {};
    size_t pos = 0;
    for (int n = 0;; ++n) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) return {}; // the asked line does not end with a line feed
        // Lines of the next section are not this section's.
        if (text[pos] == '[') return {};
        if (n == line) return text.substr(pos, lf - pos);
        pos = lf + 1;
    }
}
