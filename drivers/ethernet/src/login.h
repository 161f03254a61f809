#pragma once
// The stored login of the FTP download: the user's password kept enciphered
// in the settings store (RC4 under the MD5 of a pass phrase), and the
// password dialog that the download asks through.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tellmar/wintypes.h>

namespace eth {

// Where the login lives: HKCU "Software\Tandrix", value "UserData".
constexpr const char* kLoginKey = "Software\\Tandrix";
constexpr const char* kLoginValue = "UserData";
// The user's key file beside the user's settings: the pass phrase of the
// user's stored login (its first line), random, made at the first need,
// owner-only, and never replaced. Earlier logins were kept under a key file
// of this name in the installation's DRIVER folder: it is still read.
constexpr const char* kKeyFile = "ethernet.key";
// The user's key file (beside the user's settings).
std::filesystem::path UserKeyFile();

// The pass phrase: setting "LoginPassPhrase" under the driver's key (HKCU
// before HKLM), else the user's key file; nullopt when neither can be had (no
// login is stored then). A stored login carries a marker beside it (value
// name + "Key": 0 under the setting, 1 under the installation's key file, 2
// under the user's); a login under the installation's key file or without a
// marker (the old default) is read so and stored again under the user's.
std::optional<std::string> LoginPassPhrase();
// RC4 under the MD5 of `phrase`, in place (enciphering and deciphering alike). False when the
// driver's own crypto context cannot give MD5 or RC4.
bool LoginCipher(std::string_view phrase, std::span<uint8_t> bytes);

// Enciphers the password and writes it as REG_BINARY of its length under HKCU `keyPath`.
BOOL Login_Store(const char* keyPath, const char* valueName, const char* password);
// Reads at most `size` bytes of the value into `buffer` and deciphers them (no terminating zero).
BOOL Login_Load(const char* keyPath, const char* valueName, char* buffer, size_t size);

// Wipes a password from memory.
void Cleanse(std::string& secret);

// The password dialog: `userLogin` selects the user label. 1 (OK, `password`
// holds the input), 2 (cancelled) or 0 (nothing could be shown: no display,
// or no dialog side at all).
using LoginAsker = std::function<int(bool userLogin, std::string& password)>;
void SetLoginAsker(LoginAsker asker);
int AskLogin(bool userLogin, std::string& password);

} // namespace eth
