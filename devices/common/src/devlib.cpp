/*
 * Gives the device code its shared helpers: registry reads with a C interface, path lookup,
 * parameter splitting and small text functions. Paths go through NormaliseWindowsPath first and
 * then, where needed, through ResolveNoCase, so that names in another case can still be found on
 * disk. LocalPath and FileInFolder do this for whole paths and for paths below a folder, and the
 * existence checks build on LocalPath.
 */
#include <devcommon/devlib.h>

#include <platform/lang.h>
#include <platform/msgbox.h>
#include <platform/regenum.h>
#include <platform/paths.h>
#include <platform/settings.h>

#include <glob.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

extern "C" BOOL Registry_ReadMachineString(const char* subKey, const char* valueName, char* buffer, int bufferSize) {
    // The size is checked before the cast, since a negative int would turn into a huge unsigned
    // length.
    if (!subKey || !valueName || !buffer || bufferSize <= 0) return FALSE;
    return RegEnum_ReadStringInRoot(tdx::Hive::LocalMachine, subKey, valueName, buffer, uint32_t(bufferSize)) ? TRUE
                                                                                                              : FALSE;
}

extern "C" BOOL Registry_ReadByteValue(const char* subKey, const char* valueName, BYTE* value) {
    if (!subKey || !valueName || !value) return FALSE;
    return RegEnum_ReadBinaryByte(subKey, valueName, value) ? TRUE : FALSE;
}

namespace devcommon {

std::string InstallPath() { return tdx::InstallRoot().string(); }

std::string HardwareTablePath() { return FileInFolder(InstallPath(), "Karvexo\\Default\\Hardware\\HW_Table.set"); }

std::string LocalPath(std::string_view path) {
    std::string p = tdx::NormaliseWindowsPath(path);
    if (p.empty()) return p;
    std::error_code ec;
    if (fs::exists(fs::path(p), ec)) return p; // spelled as on disk
    return tdx::ResolveNoCase(fs::path(p)).string();
}

// Appends the relative path part by part. Empty parts are skipped, and one part that is not a
// plain file name makes the whole result empty, so callers must check for that. An empty folder
// means the current one.
std::string FileInFolder(std::string_view folder, std::string_view relative) {
    std::string base = tdx::NormaliseWindowsPath(folder);
    std::string rel = tdx::NormaliseWindowsPath(relative);
    fs::path p = base.empty() ? fs::path(".") : fs::path(base);
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        std::string part = rel.substr(start, end - start);
        if (!part.empty()) {
            if (!tdx::IsPlainFileName(part)) return {};
            p /= part;
        }
        start = end + 1;
    }
    return tdx::ResolveNoCase(p).string();
}

// Folders count as existing too, which SplitDeviceParaChecked needs for the project folder. With a
// wildcard in the path, one match is enough.
BOOL DevLib_FileExists(std::string_view path) {
    std::string local = LocalPath(path);
    if (local.empty()) return FALSE;
    std::error_code ec; // a name the system cannot look up (too long, ...) is no file
    if (local.find_first_of("*?[") == std::string::npos) return fs::exists(fs::path(local), ec) ? TRUE : FALSE;
    glob_t g{};
    int rc = ::glob(local.c_str(), GLOB_NOSORT, nullptr, &g);
    bool found = rc == 0 && g.gl_pathc > 0;
    ::globfree(&g);
    return found ? TRUE : FALSE;
}

// Splits at the first two semicolons only: "a.m51;proj;x;y" gives "a.m51", "proj" and the rest
// "x;y". HasSemicolon tells "a.m51" from "a.m51;", whose folder is empty as well.
DevicePara SplitDevicePara(std::string_view para) {
    DevicePara out;
    std::string s = TrimBoth(para);
    size_t a = s.find(';');
    if (a == std::string::npos) {
        out.MapFile = s;
        return out;
    }
    out.HasSemicolon = true;
    out.MapFile = s.substr(0, a);
    size_t b = s.find(';', a + 1);
    if (b == std::string::npos) {
        out.ProjectFolder = s.substr(a + 1);
    } else {
        out.ProjectFolder = s.substr(a + 1, b - a - 1);
        out.Rest = s.substr(b + 1);
    }
    return out;
}

// Clears a path that does not exist but keeps HasSemicolon and Rest, so the caller can still see
// how the text was built.
DevicePara SplitDeviceParaChecked(std::string_view para) {
    DevicePara d = SplitDevicePara(para);
    if (d.MapFile.empty() || !DevLib_FileExists(d.MapFile)) d.MapFile.clear();
    if (d.ProjectFolder.empty() || !DevLib_FileExists(d.ProjectFolder)) d.ProjectFolder.clear();
    return d;
}

std::string TrimBoth(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// Takes off just these four characters, while TrimBoth goes by isspace at both ends.
std::string TrimRight(std::string_view s) {
    size_t b = s.size();
    while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return std::string(s.substr(0, b));
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    return tdx::EqualNoCase(s.substr(0, prefix.size()), prefix);
}

long ReadDecimal(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits past this limit are read but dropped, which keeps v from overflowing a 64-bit
        // long: "123456789012345" gives 123456789012. Text without digits gives 0.
        if (v < 100000000000L) v = v * 10 + (s[i] - '0');
        ++i;
    }
    return neg ? -v : v;
}

std::string LangText(int id, const char* germanDefault) {
    const char* text = Lang_LocalString(id, germanDefault);
    return text ? text : "";
}

// One byte is kept for the terminator. When cutting, n moves back until the first byte dropped
// starts a character: "aä" in UTF-8 with size 3 begins at n = 2, inside the ä, and ends as "a".
void CopyToBuffer(char* buffer, size_t size, std::string_view text) {
    if (!buffer || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    // Do not cut inside a UTF-8 sequence.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace devcommon

namespace devcommon {

// If the language cannot be read, Language keeps its initial value and a box reports it;
// waitForBox chooses between the blocking and the asynchronous call. The settings are returned in
// both cases.
InstanceSettings ReadInstanceSettings(bool waitForBox) {
    InstanceSettings s;
    s.InstallPath = InstallPath();
    BYTE language = 0;
    if (Registry_ReadByteValue("Software\\Tandrix\\Tellmar", "Language", &language)) {
        s.Language = language;
    } else {
        const char* text = "Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\Tandrix\\Tellmar' is not valid!";
        const uint32_t type = tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST;
        if (waitForBox) tdx::MessageBox(text, "Can_KM", type);
        else tdx::MessageBoxAsync(text, "Can_KM", type);
    }
    return s;
}

} // namespace devcommon
