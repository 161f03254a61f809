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

// The pass phrase every installation had before it had its own: logins stored
// under it are still read, and stored again under the installation's own.
constexpr std::string_view kOldDefaultPhrase = "Qt4#pe7!";
constexpr size_t kPhraseLength = 32;

// The setting "LoginPassPhrase" (HKCU before HKLM).
std::optional<std::string> PhraseSetting() {
    auto& store = tdx::SettingsStore::Instance();
    for (tdx::Hive hive : {tdx::Hive::CurrentUser, tdx::Hive::LocalMachine})
        if (auto v = store.ReadSecret(hive, kSettingsKey, "LoginPassPhrase"); v && v->type == tdx::REG_SZ)
            return v->Text();
    return std::nullopt;
}

// The first line of the key file; nullopt when it is missing or empty.
std::optional<std::string> ReadKeyFile(const std::filesystem::path& file, std::string* error) {
    auto text = tdx::ReadRegularFile(file, error, 4096);
    if (!text) return std::nullopt;
    std::string phrase = text->substr(0, text->find_first_of("\r\n"));
    Cleanse(*text);
    if (phrase.empty()) {
        if (error) *error = file.string() + ": no pass phrase in it";
        return std::nullopt;
    }
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr, "ETHERNET: the key file %s may be read by others (mode %04o); chmod 600 it\n",
                         file.c_str(), unsigned(st.st_mode & 07777));
        });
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

// The installation's own pass phrase: its key file, made with a random phrase
// (owner-only) when it is missing or holds the old default.
std::optional<std::string> InstallationPhrase() {
    const std::filesystem::path file = drvx::DriverSettingsFile(kKeyFile);
    std::string error;
    if (auto phrase = ReadKeyFile(file, &error); phrase && *phrase != kOldDefaultPhrase) return phrase;
    tdx::FileLock lock(file);
    if (!lock.Locked()) {
        Drv_LogPrint("ETHERNET: no pass phrase of the stored login: %s", lock.Error().c_str());
        return std::nullopt;
    }
    // Another process may have made it meanwhile.
    if (auto phrase = ReadKeyFile(file, nullptr); phrase && *phrase != kOldDefaultPhrase) return phrase;
    auto phrase = RandomPhrase();
    if (!phrase || !tdx::ReplaceFileAtomically(file, *phrase + "\n", 0600, &error) ||
        ::chmod(file.c_str(), 0600) != 0) {
        if (!phrase) error = "no random bytes";
        Drv_LogPrint("ETHERNET: no pass phrase of the stored login: %s: %s", file.c_str(), error.c_str());
        if (phrase) Cleanse(*phrase);
        return std::nullopt;
    }
    return phrase;
}

// The marker beside a stored login: 1 when it is enciphered under the installation's key file.
std::string MarkerName(const char* valueName) { return std::string(valueName) + "Key"; }

} // namespace

std::optional<std::string> LoginPassPhrase() {
    if (auto setting = PhraseSetting()) return setting;
    return InstallationPhrase();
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
    auto phrase = setting ? setting : InstallationPhrase();
    if (!phrase) return 0;
    std::vector<uint8_t> bytes(password, password + strlen(password));
    bool ok = LoginCipher(*phrase, bytes);
    Cleanse(*phrase);
    // The login and the marker of its phrase in one write.
    const tdx::RegValue values[] = {tdx::RegValue::Binary(valueName, bytes),
                                    tdx::RegValue::Dword(MarkerName(valueName), setting ? 0 : 1)};
    if (ok) ok = tdx::SettingsStore::Instance().WriteSecretValues(tdx::Hive::CurrentUser, keyPath, values);
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    return ok ? 1 : 0;
}

BOOL Login_Load(const char* keyPath, const char* valueName, char* buffer, size_t size) {
    if (!keyPath || !valueName || !buffer) return 0;
    auto& store = tdx::SettingsStore::Instance();
    auto value = store.ReadSecret(tdx::Hive::CurrentUser, keyPath, valueName);
    if (!value || value->type != tdx::REG_BINARY) return 0;
    // Under the setting when there is one; else under the key file when marked so, else under the old default.
    const auto marker = store.Read(tdx::Hive::CurrentUser, keyPath, MarkerName(valueName));
    const bool own = marker && marker->type == tdx::REG_DWORD && marker->data.size() == 4 && marker->data[0] == 1;
    auto setting = PhraseSetting();
    const bool old = !setting && !own;
    auto phrase = setting ? setting : own ? InstallationPhrase() : std::optional<std::string>(kOldDefaultPhrase);
    std::vector<uint8_t>& bytes = value->data;
    bool ok = phrase && LoginCipher(*phrase, bytes);
    if (phrase) Cleanse(*phrase);
    if (ok) {
        const size_t n = std::min(size, bytes.size());
        memcpy(buffer, bytes.data(), n);
        // A login under the old default is stored again under the installation's own phrase.
        if (old) {
            std::string password(bytes.begin(), bytes.end());
            if (password.find('\0') == std::string::npos && !Login_Store(keyPath, valueName, password.c_str()))
                Drv_LogPrint("ETHERNET: the stored login stays under the old pass phrase");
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
    return asker ? asker(userLogin, password) : 2;
}

} // namespace eth
