#pragma once
// The firmware password as the program keeps it: never as a plain text of its
// own. A setting holds a salted hash, "pbkdf2-sha256$<iterations>$<salt>$<hash>"
// (salt and hash in hex); a plain text only where an older installation
// stored one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dl {

class FirmwareLock {
public:
    static constexpr uint32_t kIterations = 100000;

    // The program's default: the hash of the password the system came with.
    FirmwareLock();
    // A stored hash; nullopt when the text is no hash of that form.
    static std::optional<FirmwareLock> FromHash(std::string_view stored);
    // An older installation's plain text (compared in constant time).
    static FirmwareLock FromPlain(std::string plain);
    // The stored form of a password with a fresh random salt; nullopt when
    // the system gives no random bytes.
    static std::optional<std::string> MakeHash(std::string_view password, uint32_t iterations = kIterations);

    bool Matches(std::string_view given) const;
    bool IsPlain() const { return plain_.has_value(); }

private:
    bool Parse(std::string_view stored);

    std::optional<std::string> plain_;
    uint32_t iterations_ = kIterations;
    std::vector<uint8_t> salt_, hash_;
};

// Equal texts, in a time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

} // namespace dl
