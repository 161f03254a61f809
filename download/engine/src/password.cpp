/*
 * Checks a given password against a lock that holds either a plain text or a salted PBKDF2 hash,
 * and makes new hash strings. A stored string has four fields parted by dollar signs; Parse takes
 * it apart and MakeHash writes the same form. Matches derives a hash from the given password with
 * the stored salt and iteration count and compares the results. A lock starts out with the default
 * hash, which FromHash replaces and FromPlain overrides.
 */
#include "download/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

namespace dl {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16, kHashBytes = 32;
// Parse and MakeHash both keep to this limit, so the count also fits the int that OpenSSL takes.
constexpr uint32_t kMaxIterations = 10000000;
// The hash of the password the system came with (its plain text is not kept).
constexpr const char* kDefaultHash =
    "pbkdf2-sha256$100000$5d1f0c7ab38e42e690d1b7a0c4f2e913$"
    "962beb6bb4f577c3172bcbd2bd99bfd6a42cd52ed8800afb130e643befcd64dd";

// Takes both letter cases. An odd length or a foreign character gives nullopt, while empty text
// gives an empty vector, so callers check the size themselves.
std::optional<std::vector<uint8_t>> FromHex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two digits and the closing NUL.
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// An empty result means that the derivation failed; callers must test for it.
std::vector<uint8_t> Derive(std::string_view password, const std::vector<uint8_t>& salt, uint32_t iterations) {
    std::vector<uint8_t> out(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()), int(iterations),
                          EVP_sha256(), int(out.size()), out.data()) != 1)
        out.clear();
    return out;
}

} // namespace

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    const size_t n = std::max(a.size(), b.size());
    // The lengths go into the difference because the shorter text is padded with zeros below;
    // without this, "a" would equal "a" followed by a NUL. The loop does not stop at the first
    // difference.
    unsigned diff = unsigned(a.size() ^ b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= unsigned(x ^ y);
    }
    return diff == 0;
}

FirmwareLock::FirmwareLock() { Parse(kDefaultHash); }

std::optional<FirmwareLock> FirmwareLock::FromHash(std::string_view stored) {
    FirmwareLock lock;
    if (!lock.Parse(stored)) return std::nullopt;
    return lock;
}

// The members change only after all checks have passed, so a refused string leaves the lock as it
// was.
bool FirmwareLock::Parse(std::string_view stored) {
    // scheme $ iterations $ salt $ hash
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        const size_t bar = stored.find('$', at);
        parts.push_back(stored.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at));
        if (bar == std::string_view::npos) break;
        at = bar + 1;
    }
    // At most 8 digits means at most 99999999, so the sum below cannot overflow 32 bits.
    if (parts.size() != 4 || parts[0] != kScheme || parts[1].empty() || parts[1].size() > 8) return false;
    uint32_t iterations = 0;
    for (char c : parts[1]) {
        if (c < '0' || c > '9') return false;
        iterations = iterations * 10 + uint32_t(c - '0');
    }
    auto salt = FromHex(parts[2]);
    auto hash = FromHex(parts[3]);
    if (iterations == 0 || iterations > kMaxIterations || !salt || salt->empty() || !hash || hash->size() != kHashBytes)
        return false;
    // Matches prefers a plain text, so it has to go for the new hash to count.
    plain_.reset();
    iterations_ = iterations;
    salt_ = std::move(*salt);
    hash_ = std::move(*hash);
    return true;
}

FirmwareLock FirmwareLock::FromPlain(std::string plain) {
    FirmwareLock lock;
    // The default hash stays in the lock but is not consulted while plain_ is set.
    lock.plain_ = std::move(plain);
    return lock;
}

std::optional<std::string> FirmwareLock::MakeHash(std::string_view password, uint32_t iterations) {
    std::vector<uint8_t> salt(kSaltBytes);
    if (iterations == 0 || iterations > kMaxIterations || RAND_bytes(salt.data(), int(salt.size())) != 1)
        return std::nullopt;
    const auto hash = Derive(password, salt, iterations);
    if (hash.empty()) return std::nullopt;
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt) + "$" + Hex(hash);
}

bool FirmwareLock::Matches(std::string_view given) const {
    if (plain_) return ConstantTimeEquals(given, *plain_);
    auto derived = Derive(given, salt_, iterations_);
    // The size test comes first: a failed derivation is empty and must not reach the memory
    // compare.
    const bool equal = derived.size() == hash_.size() && CRYPTO_memcmp(derived.data(), hash_.data(), hash_.size()) == 0;
    if (!derived.empty()) OPENSSL_cleanse(derived.data(), derived.size());
    return equal;
}

} // namespace dl
