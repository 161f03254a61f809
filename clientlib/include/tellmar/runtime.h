#pragma once
// Where the server's socket lives: <runtime>/Tellmar.sock.
#include <filesystem>
#include <optional>
#include <string>

namespace tellmar {

// <runtime>/Tellmar.sock in the runtime folder of the named objects; nullopt
// (reason in *why) when that folder is refused.
std::optional<std::filesystem::path> SocketPath(std::string* why = nullptr);

} // namespace tellmar
