// Routines both device libraries use: settings, install tree, files named
// by outside input, the device parameter string, text helpers.
#pragma once

#include <tellmar/device_api.h>

#include <string>
#include <string_view>

extern "C" {
// String value of HKEY_LOCAL_MACHINE alone, cut to the buffer and terminated.
BOOL Registry_ReadMachineString(const char* subKey, const char* valueName, char* buffer, int bufferSize);
// One-byte value, current user first, then local machine.
BOOL Registry_ReadByteValue(const char* subKey, const char* valueName, BYTE* value);
}

namespace devcommon {

// The install path by the platform's one rule (tdx::InstallRoot: "Path" under
// Software\tandrix, else the staged tree).
std::string InstallPath();
// <install>\Karvexo\Default\Hardware\HW_Table.set
std::string HardwareTablePath();

// A path handed in by a caller (Windows or local form) as a local path, its
// components found without regard to case.
std::string LocalPath(std::string_view path);
// `folder` followed by a relative path of fixed parts ("hardware\hardware.set").
// Empty when a part is not a plain name, so the result never leaves `folder`.
std::string FileInFolder(std::string_view folder, std::string_view relative);

// Whether a file search for the path finds anything (wildcards allowed).
BOOL DevLib_FileExists(std::string_view path);

// The parts of a device parameter string: blanks cut at both ends, then
// map file up to the first ';', project folder up to the second, the rest.
struct DevicePara {
    std::string MapFile;
    std::string ProjectFolder;
    std::string Rest;
    bool HasSemicolon = false;
};
DevicePara SplitDevicePara(std::string_view para);
// As for the data point selection exports: parts that name nothing that
// exists become empty.
DevicePara SplitDeviceParaChecked(std::string_view para);

// Profile access used by the library (the platform's profile-file layer).
int ProfileInt(const std::string& file, const char* section, const char* key, int defaultValue);
std::string ProfileString(const std::string& file, const char* section, const char* key, const char* defaultValue);

// Localised text of the library (German default without the localisation library).
std::string LangText(int id, const char* germanDefault);

// Text helpers.
std::string TrimBoth(std::string_view s);
std::string TrimRight(std::string_view s);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
// Leading decimal number as a C conversion reads it (blanks, sign, digits).
long ReadDecimal(std::string_view s);
// Copies text into a caller's buffer of `size` bytes: whole UTF-8 characters
// that fit, always terminated (size > 0).
void CopyToBuffer(char* buffer, size_t size, std::string_view text);

// Start-up settings of a device library, read once by the first caller that
// needs them (never while the library is being loaded): install path and
// language byte. A missing language is reported in a message box with the
// caption "Can_KM" (shown without waiting when `waitForBox` is false) and
// language 0 is used.
struct InstanceSettings {
    std::string InstallPath;
    BYTE Language = 0;
};
InstanceSettings ReadInstanceSettings(bool waitForBox);

} // namespace devcommon
