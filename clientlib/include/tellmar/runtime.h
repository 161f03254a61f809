#pragma once
// Where the server's socket lives: <runtime>/Tellmar.sock.
#include <filesystem>
#include <optional>
#include <string>

namespace tellmar {

// The runtime folder: $TANDRIX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tandrix,
// else /tmp/tandrix-<uid>; created with mode 0700. Refused (nullopt, reason
// in *why) when it is a symlink, owned by another user or open to others.
std::optional<std::filesystem::path> RuntimeDir(std::string* why = nullptr);

// <runtime>/Tellmar.sock, nullopt when the runtime folder is refused.
std::optional<std::filesystem::path> SocketPath(std::string* why = nullptr);

} // namespace tellmar
