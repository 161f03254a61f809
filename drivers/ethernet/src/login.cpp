// The stored login: RC4 under MD5 in a crypto context of the driver's own,
// the enciphered bytes in the settings store, the hive file kept private.
#include "login.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <driverx/blocked_ids.h>
#include <driverx/drvlog.h>
#include <platform/byteorder.h>
#include <platform/file_util.h>
#include <platform/settings.h>

#include "ether.h"

namespace eth {

namespace {

// The driver's own library context: "legacy" for RC4, "default" for MD5.
// The process's default context stays untouched.
struct CryptoContext {
    OSSL_LIB_CTX* lib = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
    OSSL_PROVIDER* base = nullptr;
    EVP_MD* md5 = nullptr;
    EVP_CIPHER* rc4 = nullptr;
    CryptoContext() {
        lib = OSSL_LIB_CTX_new();
        if (!lib) return;
        legacy = OSSL_PROVIDER_load(lib, "legacy");
        base = OSSL_PROVIDER_load(lib, "default");
        md5 = EVP_MD_fetch(lib, "MD5", nullptr);
        rc4 = EVP_CIPHER_fetch(lib, "RC4", nullptr);
    }
    ~CryptoContext() {
        EVP_CIPHER_free(rc4);
        EVP_MD_free(md5);
        if (base) OSSL_PROVIDER_unload(base);
        if (legacy) OSSL_PROVIDER_unload(legacy);
        OSSL_LIB_CTX_free(lib);
    }
};

CryptoContext& Crypto() {
    static CryptoContext c;
    return c;
}

std::mutex g_askerMutex;
LoginAsker g_asker;

} // namespace

namespace {

// The pass phrase every installation had before: logins stored under it are
// still read, and stored again under the user's own.
constexpr std::string_view kOldDefaultPhrase = "Qt4#pe7!";
constexpr size_t kPhraseLength = 32;

// Which phrase a stored login is under (the marker beside it).
enum Marker : uint32_t { kUnderSetting = 0, kUnderInstallationFile = 1, kUnderUserFile = 2 };

// The setting "LoginPassPhrase" (HKCU before HKLM).
std::optional<std::string> PhraseSetting() {
    auto& store = tdx::SettingsStore::Instance();
    for (tdx::Hive hive : {tdx::Hive::CurrentUser, tdx::Hive::LocalMachine})
        if (auto v = store.ReadSecret(hive, kSettingsKey, "LoginPassPhrase"); v && v->type == tdx::REG_SZ)
            return v->Text();
    return std::nullopt;
}

// The first line of a key file: a file of this user that nobody else may read, never a link.
std::optional<std::string> ReadKeyFile(const std::filesystem::path& file, std::string* error) {
    auto text = tdx::ReadSecretFile(file, error);
    if (!text) return std::nullopt;
    std::string phrase = text->substr(0, text->find_first_of("\r\n"));
    Cleanse(*text);
    if (phrase.empty()) {
        if (error) *error = file.string() + ": no pass phrase in it";
        return std::nullopt;
    }
    return phrase;
}

// A new random pass phrase of letters, digits and signs.
std::optional<std::string> RandomPhrase() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789#!";
    static_assert(sizeof kChars - 1 == 64);
    unsigned char bytes[kPhraseLength];
    if (RAND_bytes_ex(Crypto().lib, bytes, sizeof bytes, 0) != 1) return std::nullopt;
    std::string phrase;
    for (unsigned char b : bytes) phrase += kChars[b & 63];
    OPENSSL_cleanse(bytes, sizeof bytes);
    return phrase;
}

bool Exists(const std::filesystem::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 || errno != ENOENT;
}

// A key file that cannot be had: in the driver's log; one that is there but
// refused also where the person sees it (the driver's box, or the standard
// error of a program without a display).
void SayNoPassPhrase(const std::filesystem::path& file, const std::string& error) {
    Drv_LogPrint("ETHERNET: no pass phrase of the stored login: %s", error.c_str());
    if (!Exists(file)) return;
    const std::string text = "Die Schlüsseldatei der gespeicherten FTP-Anmeldung wird nicht benutzt:\n" + error +
                             "\n\nSie muss eine Datei des Benutzers sein, die nur er lesen kann (chmod 600), und "
                             "kein Link. Bis sie das ist oder entfernt wird, wird kein FTP-Passwort gespeichert "
                             "oder gelesen.";
    Drv_ShowMessageAsync(text.c_str());
}

// The user's own pass phrase: the user's key file, made with a random phrase
// (owner-only) when `make` and there is none. A file that is there but
// refused (a link, another user's, readable by others) is never replaced.
std::optional<std::string> UserPhrase(bool make) {
    const std::filesystem::path file = UserKeyFile();
    // What killed writers left beside this key file and beside the installation's of earlier versions.
    tdx::RemoveStaleTemporaries(file);
    tdx::RemoveStaleTemporaries(drvx::DriverSettingsFile(kKeyFile));
    std::string error;
    if (auto phrase = ReadKeyFile(file, &error)) return phrase;
    if (make && !Exists(file)) {
        auto phrase = RandomPhrase();
        bool existed = false;
        if (!phrase) {
            error = "no random bytes";
        } else if (tdx::CreateSecretFile(file, *phrase + "\n", &error, &existed)) {
            return phrase;
        } else {
            Cleanse(*phrase);
            // Another process made it meanwhile.
            if (existed)
                if (auto made = ReadKeyFile(file, &error)) return made;
        }
    }
    SayNoPassPhrase(file, error);
    return std::nullopt;
}

// The installation's key file of earlier logins (read only).
std::optional<std::string> InstallationPhrase() {
    std::string error;
    const std::filesystem::path file = drvx::DriverSettingsFile(kKeyFile);
    auto phrase = ReadKeyFile(file, &error);
    if (!phrase) SayNoPassPhrase(file, error);
    return phrase;
}

// The marker beside a stored login.
std::string MarkerName(const char* valueName) { return std::string(valueName) + "Key"; }

} // namespace

std::filesystem::path UserKeyFile() {
    return tdx::SettingsStore::Instance().File(tdx::Hive::CurrentUser).parent_path() / kKeyFile;
}

std::optional<std::string> LoginPassPhrase() {
    if (auto setting = PhraseSetting()) return setting;
    return UserPhrase(true);
}

bool LoginCipher(std::string_view phrase, std::span<uint8_t> bytes) {
    CryptoContext& c = Crypto();
    if (!c.md5 || !c.rc4) return false;
    unsigned char key[EVP_MAX_MD_SIZE];
    unsigned int keyLength = 0;
    if (!EVP_Digest(phrase.data(), phrase.size(), key, &keyLength, c.md5, nullptr) || keyLength != 16) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    bool ok = ctx && EVP_EncryptInit_ex2(ctx.get(), c.rc4, nullptr, nullptr, nullptr) &&
              EVP_CIPHER_CTX_set_key_length(ctx.get(), 16) &&
              EVP_EncryptInit_ex2(ctx.get(), nullptr, key, nullptr, nullptr);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return false;
    if (bytes.empty()) return true;
    int out = 0;
    if (!EVP_EncryptUpdate(ctx.get(), bytes.data(), &out, bytes.data(), int(bytes.size())) ||
        size_t(out) != bytes.size())
        return false;
    int tail = 0;
    return EVP_EncryptFinal_ex(ctx.get(), bytes.data() + out, &tail) == 1 && tail == 0;
}

BOOL Login_Store(const char* keyPath, const char* valueName, const char* password) {
    if (!keyPath || !valueName || !password) return 0;
    auto setting = PhraseSetting();
    auto phrase = setting ? setting : UserPhrase(true);
    if (!phrase) return 0;
    std::vector<uint8_t> bytes(password, password + strlen(password));
    bool ok = LoginCipher(*phrase, bytes);
    Cleanse(*phrase);
    // The login and the marker of its phrase in one write.
    const tdx::RegValue values[] = {
        tdx::RegValue::Binary(valueName, bytes),
        tdx::RegValue::Dword(MarkerName(valueName), setting ? kUnderSetting : kUnderUserFile)};
    if (ok) ok = tdx::SettingsStore::Instance().WriteSecretValues(tdx::Hive::CurrentUser, keyPath, values);
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    return ok ? 1 : 0;
}

BOOL Login_Load(const char* keyPath, const char* valueName, char* buffer, size_t size) {
    if (!keyPath || !valueName || !buffer) return 0;
    auto& store = tdx::SettingsStore::Instance();
    auto value = store.ReadSecret(tdx::Hive::CurrentUser, keyPath, valueName);
    if (!value || value->type != tdx::REG_BINARY) return 0;
    // Under the setting when there is one; else under the key file its marker
    // names, else under the old default.
    const auto marker = store.Read(tdx::Hive::CurrentUser, keyPath, MarkerName(valueName));
    const uint32_t under = marker && marker->type == tdx::REG_DWORD && marker->data.size() == 4
                               ? tdx::GetLe32(marker->data.data())
                               : kUnderSetting;
    auto setting = PhraseSetting();
    std::optional<std::string> phrase;
    if (setting) phrase = setting;
    else if (under == kUnderUserFile) phrase = UserPhrase(false);
    else if (under == kUnderInstallationFile) phrase = InstallationPhrase();
    else phrase = std::string(kOldDefaultPhrase);
    const bool old = !setting && under != kUnderUserFile;
    std::vector<uint8_t>& bytes = value->data;
    bool ok = phrase && LoginCipher(*phrase, bytes);
    if (phrase) Cleanse(*phrase);
    if (ok) {
        const size_t n = std::min(size, bytes.size());
        memcpy(buffer, bytes.data(), n);
        // A login of earlier phrases is stored again under the user's own.
        if (old) {
            std::string password(bytes.begin(), bytes.end());
            if (password.find('\0') == std::string::npos && !Login_Store(keyPath, valueName, password.c_str()))
                Drv_LogPrint("ETHERNET: the stored login stays under its earlier pass phrase");
            Cleanse(password);
        }
    }
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    return ok ? 1 : 0;
}

void Cleanse(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void SetLoginAsker(LoginAsker asker) {
    std::lock_guard lock(g_askerMutex);
    g_asker = std::move(asker);
}

int AskLogin(bool userLogin, std::string& password) {
    LoginAsker asker;
    {
        std::lock_guard lock(g_askerMutex);
        asker = g_asker;
    }
    return asker ? asker(userLogin, password) : 0;
}

} // namespace eth
