#pragma once
// The settings store that stands in for the registry: two hives in text
// files in the style of a registry export. Values keep their type and raw
// bytes; key and value names compare without regard to case and keep their
// spelling. Every write takes the file lock, re-reads the file, changes only
// what it must and replaces the file atomically, so concurrent writers keep
// each other's values and lines nobody touched stay as they were. A hive
// file that is not a regular file, or holds more than 1 MiB, is refused whole
// (said once on stderr): its values are not read and it is never rewritten.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tdx {

enum class Hive { CurrentUser, LocalMachine };

// Registry value types.
enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_RESOURCE_LIST = 8,
    REG_FULL_RESOURCE_DESCRIPTOR = 9,
};

struct RegValue {
    std::string name; // spelling as stored
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data; // raw bytes; texts are UTF-8 with a terminating NUL

    static RegValue String(std::string_view name, std::string_view text, uint32_t type = REG_SZ);
    static RegValue Dword(std::string_view name, uint32_t value);
    static RegValue Binary(std::string_view name, std::vector<uint8_t> bytes);
    // The text of a string value (up to the first NUL).
    std::string Text() const;
};

class SettingsStore {
public:
    // The two hive files named by TANDRIX_REGISTRY_DIR, else the user's
    // config folder and /etc/tandrix; on a machine without
    // /etc/tandrix/system.reg the machine hive is the staged tree's own
    // (<DefaultInstallRoot()>/settings/system.reg, written by the build).
    static SettingsStore& Instance();
    // Re-reads the environment for Instance() (tests that change TANDRIX_REGISTRY_DIR).
    static void ResetInstance();

    // Removes the temporary files that writers which have died left beside the two files.
    SettingsStore(std::filesystem::path userFile, std::filesystem::path systemFile);

    const std::filesystem::path& File(Hive hive) const;

    // Key paths use backslashes ("SOFTWARE\tandrix\Tellmar"); case is ignored.
    std::optional<RegValue> Read(Hive hive, std::string_view key, std::string_view name) const;
    bool KeyExists(Hive hive, std::string_view key) const;
    // Values of a key in file order; empty when the key does not exist.
    std::vector<RegValue> Values(Hive hive, std::string_view key) const;
    // Names of the direct sub-keys in file order.
    std::vector<std::string> SubKeys(Hive hive, std::string_view key) const;

    // Writes create the key (and its parents) as needed.
    bool Write(Hive hive, std::string_view key, const RegValue& value);
    // Values that belong together: all of them in one replace of the file, or none.
    bool WriteValues(Hive hive, std::string_view key, std::span<const RegValue> values);
    bool CreateKey(Hive hive, std::string_view key);
    bool DeleteValue(Hive hive, std::string_view key, std::string_view name);
    // Deletes the key with everything below it.
    bool DeleteKey(Hive hive, std::string_view key);

    // Values that hold a secret (a password, a pass phrase, a stored login)
    // live in a hive file that only its owner may read. A read warns on
    // stderr (once per file) when others may read the file; a write narrows
    // the file to its owner first (a new file is made so) and is refused when
    // that cannot be done (a link, a file of another user).
    std::optional<RegValue> ReadSecret(Hive hive, std::string_view key, std::string_view name) const;
    bool WriteSecret(Hive hive, std::string_view key, const RegValue& value);
    bool WriteSecretValues(Hive hive, std::string_view key, std::span<const RegValue> values);

    // Text of the last failure of this thread (file, line and reason).
    static std::string LastError();

private:
    std::filesystem::path files_[2];
};

// HKCU, then HKLM: the first value of that name and type. Another type counts as missing.
std::optional<RegValue> ReadSetting(std::string_view key, std::string_view name, uint32_t type);
std::optional<std::string> ReadSettingString(std::string_view key, std::string_view name);
std::optional<uint32_t> ReadSettingDword(std::string_view key, std::string_view name);

} // namespace tdx
