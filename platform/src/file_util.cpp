#include "platform/file_util.h"

#include "platform/clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

uint64_t Fnv1a(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : bytes) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    return h;
}

// The mark of Windows-1252 bytes that are valid UTF-8: their length and FNV-1a hash.
std::string Cp1252Mark(std::string_view bytes) {
    char mark[64];
    std::snprintf(mark, sizeof mark, "windows-1252 %zu %016llx", bytes.size(),
                  static_cast<unsigned long long>(Fnv1a(bytes)));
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

namespace {

// A secret's file: a regular file of this user that nobody else may use.
bool OwnerOnly(int fd, const std::string& name, std::string* error) {
    struct stat st {};
    const char* why = nullptr;
    char mode[64];
    if (::fstat(fd, &st) != 0) why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else if (st.st_uid != ::geteuid()) why = "a file of another user";
    else if ((st.st_mode & 077) != 0) {
        std::snprintf(mode, sizeof mode, "others may use it (mode %04o)", unsigned(st.st_mode & 07777));
        why = mode;
    } else if (st.st_nlink > 1) {
        // A second name may stand where others can reach it.
        std::snprintf(mode, sizeof mode, "a file with other names (%ju links)", uintmax_t(st.st_nlink));
        why = mode;
    }
    if (why && error) *error = name + ": " + why;
    return !why;
}

std::string OpenError(const std::string& name, int saved) {
    return name + ": " + (saved == ELOOP ? "a link, not a file" : std::strerror(saved));
}

} // namespace

std::optional<std::string> ReadSecretFile(const std::filesystem::path& file, std::string* error, uint64_t limit) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (error) *error = OpenError(file.string(), errno);
        return std::nullopt;
    }
    if (!OwnerOnly(fd.Get(), file.string(), error)) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = file.string() + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) return bytes;
        if (bytes.size() + size_t(n) > limit) {
            if (error) *error = file.string() + ": more than the " + std::to_string(limit) + " bytes such a file holds";
            return std::nullopt;
        }
        bytes.append(buffer, size_t(n));
    }
}

bool CreateSecretFile(const std::filesystem::path& file, const std::string& bytes, std::string* error, bool* existed) {
    if (existed) *existed = false;
    auto fail = [&](const char* what, int saved) {
        if (error) *error = file.string() + ": " + what + ": " + std::strerror(saved);
        return false;
    };
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    static std::atomic<unsigned> counter{0};
    const std::string tmp = file.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail("cannot create temporary file", errno);
    ::fchmod(fd.Get(), 0600);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            fd.Reset();
            ::unlink(tmp.c_str());
            return fail("cannot write", saved);
        }
        done += size_t(n);
    }
    if (::fsync(fd.Get()) != 0 || fd.Close() != 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        return fail("cannot write", saved);
    }
    // In place only where nothing of that name is: never over a file or a link.
    int made = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
    if (made != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        made = ::link(tmp.c_str(), file.c_str());
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
    }
    if (made != 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        if (existed) *existed = saved == EEXIST;
        return fail("cannot make it", saved);
    }
    return true;
}

void RemoveStaleTemporaries(const std::filesystem::path& file) {
    const std::string prefix = file.filename().string() + ".tmp.";
    std::error_code ec;
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dot = rest.find('.');
        if (dot == 0 || dot == std::string::npos || rest.find_first_not_of("0123456789", 0) != dot ||
            rest.find_first_not_of("0123456789", dot + 1) != std::string::npos || dot + 1 == rest.size())
            continue;
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code removed;
        if (it->is_regular_file(removed) && !it->is_symlink(removed)) std::filesystem::remove(it->path(), removed);
    }
}

namespace {

// Those who may write `file` may open its lock file: read and write for each
// class the file lets write (the owner's always), nothing for the others.
mode_t LockFileMode(const struct stat* target) {
    mode_t mode = 0600;
    if (target && (target->st_mode & S_IWGRP)) mode |= 0060;
    if (target && (target->st_mode & S_IWOTH)) mode |= 0006;
    return mode;
}

// A lock file found at the name: a regular file of this user (or of the
// file's owner), no other name links to, that gives nobody else access.
bool UsableLockFile(int fd, const std::string& name, mode_t allowed, const struct stat* target, std::string* error) {
    struct stat st {};
    const char* why = nullptr;
    char text[64];
    if (::fstat(fd, &st) != 0) why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else if (st.st_uid != ::geteuid() && !(target && st.st_uid == target->st_uid)) why = "a file of another user";
    else if ((st.st_mode & 07777 & ~allowed) != 0) {
        std::snprintf(text, sizeof text, "others may use it (mode %04o)", unsigned(st.st_mode & 07777));
        why = text;
    } else if (st.st_nlink > 1) {
        std::snprintf(text, sizeof text, "a file with other names (%ju links)", uintmax_t(st.st_nlink));
        why = text;
    }
    if (why) *error = name + ": " + why;
    return !why;
}

} // namespace

namespace {

// Byte 0 of a lock file is the writers' lock. A writer that waits for it
// holds a ticket, a write lock on one byte past every ticket held when it
// came, and takes byte 0 only when no earlier ticket is left.
constexpr off_t kFirstTicket = 1;

bool RangeLock(int fd, short type, off_t byte) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Another's lock on a byte from `from` on (`length` bytes, 0: all); `end`
// gets the byte after it (0 when it has no end).
bool OthersLock(int fd, off_t from, off_t length, off_t* end = nullptr) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = from;
    range.l_len = length;
    if (::fcntl(fd, F_OFD_GETLK, &range) != 0 || range.l_type == F_UNLCK) return false;
    if (end) *end = range.l_len == 0 ? 0 : range.l_start + range.l_len;
    return true;
}

bool OthersWait(int fd) { return OthersLock(fd, kFirstTicket, 0); }

// The byte of a new ticket, locked; 0 (errno set) when none can be had.
off_t TakeTicket(int fd) {
    for (;;) {
        off_t ticket = kFirstTicket, end = 0;
        while (OthersLock(fd, ticket, 0, &end)) {
            if (end <= ticket) {
                errno = EDEADLK;
                return 0;
            }
            ticket = end;
        }
        if (RangeLock(fd, F_WRLCK, ticket)) return ticket;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return 0;
    }
}

} // namespace

FileLock::FileLock(const std::filesystem::path& file, bool wait) : name_(file.string() + ".lock") {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    struct stat target {};
    const bool exists = ::stat(file.c_str(), &target) == 0;
    const mode_t mode = LockFileMode(exists ? &target : nullptr);
    const uint32_t start = TickCount();
    const uint32_t limit = AnswerLimit(kFileLockWaitMs);
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (;;) {
        bool made = true;
        fd_.Reset(::open(name_.c_str(), kFlags | O_CREAT | O_EXCL, mode));
        if (!fd_ && errno == EEXIST) {
            made = false;
            fd_.Reset(::open(name_.c_str(), kFlags));
            if (!fd_ && errno == ENOENT) continue; // its holder removed it meanwhile
        }
        if (!fd_) {
            error_ = OpenError(name_, errno);
            return;
        }
        if (made) ::fchmod(fd_.Get(), mode); // whatever the umask
        if (!UsableLockFile(fd_.Get(), name_, mode, exists ? &target : nullptr, &error_)) {
            fd_.Reset();
            return;
        }
        const auto waitedTooLong = [&] {
            busy_ = true;
            error_ = name_ + ": another process has been writing this file for " +
                     std::to_string(kFileLockWaitMs / 1000) + " s; the file is left unchanged";
            fd_.Reset();
        };
        // Earlier waiters first: one that does not wait finds the lock busy
        // while any writer waits. A holder of an older build locks the whole
        // file, leaving no byte for a ticket: it is waited for as any holder.
        off_t ticket = wait ? TakeTicket(fd_.Get()) : 0;
        for (; wait && !ticket && errno == EDEADLK; ticket = TakeTicket(fd_.Get())) {
            if (uint32_t(TickCount() - start) >= limit) {
                waitedTooLong();
                return;
            }
            SleepMs(kFileLockPollMs);
        }
        if (wait && !ticket) {
            error_ = name_ + ": " + std::strerror(errno);
            fd_.Reset();
            return;
        }
        for (;;) {
            const bool earlier =
                wait ? ticket > kFirstTicket && OthersLock(fd_.Get(), kFirstTicket, ticket - kFirstTicket)
                     : OthersWait(fd_.Get());
            if (!earlier && RangeLock(fd_.Get(), F_WRLCK, 0)) break;
            if (!earlier && errno != EAGAIN && errno != EACCES && errno != EINTR) {
                error_ = name_ + ": " + std::strerror(errno);
                fd_.Reset();
                return;
            }
            if (!wait) {
                busy_ = true;
                error_ = name_ + ": another process is writing this file";
                fd_.Reset();
                return;
            }
            if (uint32_t(TickCount() - start) >= limit) {
                waitedTooLong();
                return;
            }
            SleepMs(kFileLockPollMs);
        }
        if (ticket) RangeLock(fd_.Get(), F_UNLCK, ticket);
        // The lock counts only while the name still is this file: a holder
        // removes it before letting go.
        struct stat held {
        }, named{};
        if (::fstat(fd_.Get(), &held) == 0 && ::stat(name_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            dev_ = held.st_dev;
            ino_ = held.st_ino;
            return;
        }
        fd_.Reset();
    }
}

FileLock::~FileLock() {
    if (!fd_) return;
    // Removed while still held, unless a writer waits on it: one that waits
    // on it after all finds the name gone and starts again.
    struct stat named {};
    if (!OthersWait(fd_.Get()) && ::stat(name_.c_str(), &named) == 0 && named.st_dev == dev_ && named.st_ino == ino_)
        ::unlink(name_.c_str());
}

} // namespace tdx
