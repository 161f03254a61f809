#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tdx {

int OpenRegularFile(const std::filesystem::path& file, std::string* error, bool readWrite) {
    auto fail = [&](const std::string& why) {
        if (error) *error = file.string() + ": " + why;
        return -1;
    };
    // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at once.
    const int fd = ::open(file.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int saved = errno;
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? "a folder, not a regular file"
                    : st.st_mode        ? "not a regular file"
                                        : std::strerror(saved));
    }
    // Reads of a regular file wait for the disk as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::string* error, uint64_t limit) {
    const int fd = OpenRegularFile(file, error);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error) *error = file.string() + ": " + why;
        return std::nullopt;
    };
    auto tooLarge = [&](uint64_t size) {
        return fail(std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " such a file may hold");
    };
    struct stat st {};
    if (fstat(fd, &st) == 0 && uint64_t(st.st_size) > limit) return tooLarge(uint64_t(st.st_size));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (n == 0) break;
        // A file that grows while it is read is bounded all the same.
        if (bytes.size() + size_t(n) > limit) return tooLarge(bytes.size() + size_t(n));
        bytes.append(buffer, size_t(n));
    }
    return bytes;
}

bool IsRegularFile(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes, bool* exists) {
    bytes.clear();
    errno = 0;
    std::string error;
    auto read = ReadRegularFile(file, &error);
    if (!read) {
        if (exists) {
            struct stat st {};
            *exists = ::stat(file.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
        }
        return false;
    }
    if (exists) *exists = true;
    bytes = std::move(*read);
    return true;
}

bool ReplaceFileAtomically(const std::filesystem::path& file, const std::string& bytes, unsigned newMode,
                           std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    mode_t mode = newMode;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;
    static std::atomic<unsigned> counter{0};
    std::string tmp = file.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail("cannot create temporary file");
    ::fchmod(fd, mode);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail("cannot write");
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return fail("cannot write");
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail("cannot replace");
    }
    return true;
}

FileLock::FileLock(const std::filesystem::path& file) {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    std::string lockName = file.string() + ".lock";
    fd_ = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = lockName + ": " + std::strerror(errno);
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error_ = lockName + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace tdx
