#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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

namespace {

constexpr const char* kEncodingMark = "user.tandrix.encoding";

// The mark of Windows-1252 bytes that are valid UTF-8: their length and FNV-1a hash.
std::string Cp1252Mark(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : bytes) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    char mark[64];
    std::snprintf(mark, sizeof mark, "windows-1252 %zu %016llx", bytes.size(), static_cast<unsigned long long>(h));
    return mark;
}

enum class Replaced { Done, Failed, NoMark };

// Writes a temporary file beside `file`, marks it when `mark` is given, and renames it over `file`.
Replaced Replace(const std::filesystem::path& file, std::string_view bytes, unsigned newMode, std::string* error,
                 const std::string& mark) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return Replaced::Failed;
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
    if (!mark.empty() && ::fsetxattr(fd.Get(), kEncodingMark, mark.data(), mark.size(), 0) != 0) {
        fd.Reset();
        ::unlink(tmp.c_str());
        return Replaced::NoMark;
    }
    if (::fsync(fd.Get()) != 0 || fd.Close() != 0) {
        ::unlink(tmp.c_str());
        return fail("cannot write");
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail("cannot replace");
    }
    return Replaced::Done;
}

} // namespace

bool ReplaceFileAtomically(const std::filesystem::path& file, const std::string& bytes, unsigned newMode,
                           std::string* error) {
    return Replace(file, bytes, newMode, error, {}) == Replaced::Done;
}

std::string DecodeFileBytes(const std::filesystem::path& file, std::string_view bytes, FileEncoding* encoding) {
    FileEncoding detected = DetectFileEncoding(bytes);
    if (detected == FileEncoding::Utf8) {
        char mark[64] = {};
        const ssize_t n = ::getxattr(file.c_str(), kEncodingMark, mark, sizeof mark - 1);
        if (n > 0 && std::string_view(mark, size_t(n)) == Cp1252Mark(bytes)) detected = FileEncoding::Cp1252;
    }
    if (encoding) *encoding = detected;
    return detected == FileEncoding::Utf8 ? std::string(bytes) : Cp1252ToUtf8(bytes);
}

bool WriteFileText(const std::filesystem::path& file, std::string_view utf8, FileEncoding& encoding, unsigned newMode,
                   std::string* error) {
    if (encoding == FileEncoding::Cp1252) {
        bool lossless = true;
        const std::string bytes = Utf8ToCp1252(utf8, &lossless);
        if (lossless) {
            // Bytes that would read as UTF-8 are marked as ours.
            const std::string mark = DetectFileEncoding(bytes) == FileEncoding::Utf8 ? Cp1252Mark(bytes) : "";
            const Replaced r = Replace(file, bytes, newMode, error, mark);
            if (r != Replaced::NoMark) return r == Replaced::Done;
        }
        encoding = FileEncoding::Utf8;
    }
    return Replace(file, utf8, newMode, error, {}) == Replaced::Done;
}

FileLock::FileLock(const std::filesystem::path& file, bool wait) {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    std::string lockName = file.string() + ".lock";
    fd_.Reset(::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_) {
        error_ = lockName + ": " + std::strerror(errno);
        return;
    }
    while (::flock(fd_.Get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        busy_ = errno == EWOULDBLOCK;
        error_ = lockName + ": " + std::strerror(errno);
        fd_.Reset();
        return;
    }
}

} // namespace tdx
