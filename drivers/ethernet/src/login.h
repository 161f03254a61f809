#pragma once
// The stored login of the FTP download: the user's password kept enciphered
// in the settings store (RC4 under the MD5 of a pass phrase), and the
// password dialog that the download asks through.
#include <cstddef>
#include <cstdint>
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
// The installation's key file in its DRIVER folder: the installation's own
// pass phrase (its first line), random, made at the first need and readable by
// its owner only. One that holds the old default is made anew.
constexpr const char* kKeyFile = "ethernet.key";

// The pass phrase: setting "LoginPassPhrase" under the driver's key (HKCU
// before HKLM), else the installation's key file; nullopt when neither can be
// had (no login is stored then). A stored login carries a marker beside it
// (value name + "Key", 1: under the key file); a login without it is read
// under the old default and stored again under the installation's own phrase.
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
// holds the input) or 2 (cancelled). Without a dialog side every ask is cancelled.
using LoginAsker = std::function<int(bool userLogin, std::string& password)>;
void SetLoginAsker(LoginAsker asker);
int AskLogin(bool userLogin, std::string& password);

} // namespace eth
