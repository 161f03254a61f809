/*
 * Builds the socket's path inside the runtime directory, or nothing when there is none.
 */
#include "tellmar/runtime.h"

#include "platform/named_objects.h"

namespace tellmar {

std::optional<std::filesystem::path> SocketPath(std::string* why) {
    auto dir = tdx::RuntimeDir(why);
    if (!dir) return std::nullopt;
    return *dir / "Tellmar.sock";
}

} // namespace tellmar
