#pragma once
// The pseudo-terminal a simulated device serves: the master side for the
// simulator, the slave side kept open in raw mode so that the master never
// sees a hang-up between the opens of its users, and a symbolic link that
// names the slave at a path of the caller's choice.
#include <string>

namespace ptyopen {

struct Terminal {
    int master = -1; // non-blocking
    int slave = -1;
    std::string device; // the slave's path
};

// Opens a fresh pair into `t` (closed again on failure).
bool Open(Terminal& t, std::string* error = nullptr);
void Close(Terminal& t);
// A symbolic link at `link` naming `device`: an existing link is replaced,
// any other file is left alone and refused.
bool Link(const std::string& link, const std::string& device, std::string* error = nullptr);
// Removes `link` while it still names `device`.
void Unlink(const std::string& link, const std::string& device);

} // namespace ptyopen
