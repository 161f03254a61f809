#include "tellmar/runtime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tellmar {

std::optional<std::filesystem::path> RuntimeDir(std::string* why)
{
    auto fail = [why](std::string text) -> std::optional<std::filesystem::path> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    std::filesystem::path dir;
    if (const char* env = std::getenv("TANDRIX_RUNTIME_DIR"); env && *env)
        dir = env;
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        dir = std::filesystem::path(xdg) / "tandrix";
    else
        dir = "/tmp/tandrix-" + std::to_string(getuid());

    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(dir.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0)
        return fail(dir.string() + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return fail(dir.string() + ": is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return fail(dir.string() + ": not a folder");
    if (st.st_uid != getuid())
        return fail(dir.string() + ": owned by another user");
    if (st.st_mode & 077)
        return fail(dir.string() + ": open to other users");
    return dir;
}

std::optional<std::filesystem::path> SocketPath(std::string* why)
{
    auto dir = RuntimeDir(why);
    if (!dir)
        return std::nullopt;
    return *dir / "Tellmar.sock";
}

} // namespace tellmar
