/*
 * Makes the pseudo-terminal pair for a simulated device and gives its slave a lasting name in the
 * file system. Open() fills a `Terminal`, whose device path is what Link() and Unlink() work with.
 * Close() returns the structure to its empty state, and Open() uses it both to start afresh and to
 * clean up after a failure. Errors go through Fail(), which adds the system's reason when errno is
 * set.
 */
#include "ptyopen/ptyopen.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace ptyopen {

namespace {

bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what + (errno ? std::string(": ") + strerror(errno) : std::string());
    return false;
}

} // namespace

bool Open(Terminal& t, std::string* error) {
    // Closes whatever `t` still holds, so its descriptors must be -1 or its own.
    Close(t);
    errno = 0;
    t.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) {
        // Reported before Close(), which could overwrite errno.
        Fail(error, "no pseudo-terminal");
        Close(t);
        return false;
    }
    const char* name = ptsname(t.master);
    if (!name) {
        Fail(error, "no pseudo-terminal name");
        Close(t);
        return false;
    }
    t.device = name;
    t.slave = open(t.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.slave < 0) {
        Fail(error, "cannot open " + t.device);
        Close(t);
        return false;
    }
    termios raw{};
    if (tcgetattr(t.slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(t.slave, TCSANOW, &raw);
    }
    fcntl(t.master, F_SETFL, fcntl(t.master, F_GETFL) | O_NONBLOCK);
    return true;
}

void Close(Terminal& t) {
    if (t.slave >= 0) close(t.slave);
    if (t.master >= 0) close(t.master);
    t.slave = t.master = -1;
    t.device.clear();
}

bool Link(const std::string& link, const std::string& device, std::string* error) {
    struct stat st {};
    // lstat() looks at the link itself, so one whose device is gone is still found and replaced.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            // Keeps Fail() from adding an unrelated earlier error.
            errno = 0;
            return Fail(error, link + " exists and is no symbolic link");
        }
        unlink(link.c_str());
    }
    errno = 0;
    if (symlink(device.c_str(), link.c_str()) != 0) return Fail(error, "cannot link " + link);
    return true;
}

void Unlink(const std::string& link, const std::string& device) {
    char target[512];
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, size_t(n)) == device) unlink(link.c_str());
}

} // namespace ptyopen
