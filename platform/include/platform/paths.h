#pragma once
// Paths: case-insensitive lookup, Windows path normalisation, plain names,
// the install tree.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tdx {

namespace fs = std::filesystem;

// Compares two names without regard to ASCII case.
bool EqualNoCase(std::string_view a, std::string_view b);

// Turns a Windows path into a Linux one: backslashes become slashes, a drive
// letter ("C:") is dropped, doubled separators collapse. Relative stays relative.
std::string NormaliseWindowsPath(std::string_view path);

// The entry of `dir` whose name equals `name` without regard to case (an exact
// match wins). nullopt when there is none.
std::optional<fs::path> FindNoCase(const fs::path& dir, std::string_view name);

// Resolves a (normalised) path component by component without regard to
// case. The part that does not exist is kept as given. Never follows "..":
// such a component is kept literally.
fs::path ResolveNoCase(const fs::path& path);

// The base name of a name that comes from outside: the text after the last
// '/' or '\', extension cut. Empty when nothing plain is left.
std::string PlainBaseName(std::string_view name);

// True when `name` is a plain file name: not empty, no '/', '\', NUL, not "." or "..".
bool IsPlainFileName(std::string_view name);

// Looks up `<dir>/<base>.<ext>` without regard to case, where base is the plain
// base name of `name`. nullopt for a name with a path, "..", or no such file.
std::optional<fs::path> FindPluginFile(const fs::path& dir, std::string_view name, std::string_view ext = "so");

// The folder of the running executable.
fs::path ExecutableDir();

// The staged tree the programs stand in: the folder above the "Bin" folder
// of this library, wherever the tree was copied; the tree this build was made
// for when the library stands in no "Bin" folder. Used when the settings
// store names no "Path".
fs::path DefaultInstallRoot();

// The install root, one rule for every program and plug-in: value "Path"
// under "Software\tandrix" (HKCU before HKLM), else DefaultInstallRoot().
// Windows paths in the store are normalised, trailing separators dropped. A
// "Path" that names the tree this build staged (as the build writes it into
// the tree's settings) means DefaultInstallRoot(), so a copied tree uses its
// own files; any other "Path" is kept as written.
fs::path InstallRoot();
// InstallRoot() when it names an existing folder; nullopt when there is no
// usable install root (the case the old "path entry missing" messages meant).
std::optional<fs::path> UsableInstallRoot();
fs::path DriverDir(); // <install>/DRIVER, found without regard to case
fs::path DeviceDir(); // <install>/DEVICE, found without regard to case
fs::path BinDir();    // <install>/Bin, found without regard to case

} // namespace tdx
