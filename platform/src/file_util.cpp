#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tdx {

bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes, bool* exists) {
    bytes.clear();
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (exists) *exists = (errno != ENOENT && errno != ENOTDIR);
        return false;
    }
    if (exists) *exists = true;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, size_t(n));
    }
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
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) return fail("cannot create temporary file");
    ::fchmod(fd.Get(), mode);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fd.Reset();
            ::unlink(tmp.c_str());
            return fail("cannot write");
        }
        done += size_t(n);
    }
    if (::fsync(fd.Get()) != 0 || fd.Close() != 0) {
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
    fd_.Reset(::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_) {
        error_ = lockName + ": " + std::strerror(errno);
        return;
    }
    while (::flock(fd_.Get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error_ = lockName + ": " + std::strerror(errno);
        fd_.Reset();
        return;
    }
}

} // namespace tdx
