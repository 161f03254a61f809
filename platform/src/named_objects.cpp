/*
 * Gives the processes of one user named mutexes and shared memory blocks, built on files in a
 * private runtime folder and on flock. A name becomes a file name in that folder, and the lock on
 * the open file tells whether the object is held or in use; the file itself stays behind and means
 * nothing. The mutex adds an in-process lock and a depth count, because a flock belongs to the
 * open file and not to a thread. A shared block keeps a shared lock while it is attached, and a
 * second guard file puts the set-up steps of several processes in order.
 */
#include "platform/named_objects.h"

#include "platform/clock.h"
#include "platform/debug.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tdx {

namespace {

namespace fs = std::filesystem;

// Reads errno, so it must run before another call can change it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

UniqueFd OpenObjectFile(const fs::path& file, std::string& error) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        error = Errno(file.string());
        return fd;
    }
    // The check is made on the open descriptor, so it holds for the file in use even if the path
    // is changed meanwhile.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error = file.string() + ": not a regular file of this user";
        fd.Reset();
    }
    return fd;
}

// Repeats a call that a signal interrupted. On failure errno is that of the last try, which IsHeld
// relies on.
int Flock(int fd, int op) {
    int rc;
    do rc = ::flock(fd, op);
    while (rc != 0 && errno == EINTR);
    return rc;
}

std::optional<fs::path> ObjectPath(std::string_view name, std::string_view suffix, std::string& error) {
    auto dir = RuntimeDir(&error);
    if (!dir) return std::nullopt;
    return *dir / (ObjectFileName(name) + std::string(suffix));
}

// A session folder of this user where nobody else can plant anything.
bool OwnFolder(const char* dir) {
    struct stat st {};
    // 022 are the write bits of group and others: a folder with mode 0755 passes, one with 0775
    // does not.
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

} // namespace

// The first usable setting decides; when its folder is refused, the next one is not tried.
std::optional<fs::path> RuntimeDir(std::string* error) {
    fs::path dir;
    if (const char* own = std::getenv("TANDRIX_RUNTIME_DIR"); own && *own) {
        dir = own;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && OwnFolder(xdg)) {
        dir = fs::path(xdg) / "tandrix";
    } else {
        // Another user's session folder (a shell that changed user keeps it) is left alone.
        dir = "/tmp/tandrix-" + std::to_string(::geteuid());
    }
    auto refuse = [&](const std::string& why) -> std::optional<fs::path> {
        if (error) *error = "runtime folder " + dir.string() + ": " + why;
        DebugString("runtime folder " + dir.string() + ": " + why);
        return std::nullopt;
    };
    struct stat st {};
    // lstat sees a link as itself, so that it can be refused below instead of being followed.
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return refuse(std::strerror(errno));
        // Another process may create the folder first; the second lstat then lets the same checks
        // run on whatever stands there.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse(std::strerror(errno));
        if (::lstat(dir.c_str(), &st) != 0) return refuse(std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return refuse("is not a folder");
    if (st.st_uid != ::geteuid()) return refuse("belongs to another user");
    if (st.st_mode & 077) return refuse("is open to other users");
    return dir;
}

// For example "Global\App" becomes "Global_App", an empty name "_" and ".." becomes "_..". The
// result is one path step, so an object cannot land outside the folder.
std::string ObjectFileName(std::string_view name) {
    std::string out;
    for (char c : name) out += (c == '/' || c == '\\' || uint8_t(c) < 0x20 || c == 0x7F) ? '_' : c;
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    return out;
}

// ---- NamedMutex ----

NamedMutex::~NamedMutex() { Close(); }

// Also succeeds when somebody else holds the mutex; the caller learns that from alreadyExists,
// which means held, not that the file is there.
bool NamedMutex::Create(std::string_view name, bool initialOwner, bool* alreadyExists) {
    Close();
    if (alreadyExists) *alreadyExists = false;
    auto file = ObjectPath(name, ".lock", error_);
    if (!file) return false;
    fd_ = OpenObjectFile(*file, error_);
    if (!fd_) return false;
    if (initialOwner) {
        bool owned = TryLock();
        if (alreadyExists) *alreadyExists = !owned;
    } else if (alreadyExists) {
        *alreadyExists = IsHeld(name);
    }
    return true;
}

// Takes the in-process lock first and the flock at depth 0 only. Each success leaves one level of
// local_ locked, which Unlock gives back.
bool NamedMutex::TryOnce() {
    if (!local_.try_lock()) return false;
    if (depth_ > 0 || Flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) {
        ++depth_;
        return true;
    }
    local_.unlock();
    return false;
}

WaitResult NamedMutex::Lock(uint32_t timeoutMs) {
    if (!fd_) {
        error_ = "mutex not open";
        return WaitResult::Failed;
    }
    uint32_t start = TickCount();
    for (;;) {
        if (TryOnce()) return WaitResult::Acquired;
        // Unsigned subtraction stays right when the tick counter wraps.
        uint32_t waited = TickCount() - start;
        if (timeoutMs != kInfinite && waited >= timeoutMs) return WaitResult::Timeout;
        uint32_t step = 5;
        // The last pause is shortened to the time left: a timeout of 12 ms pauses 5, 5 and 2. A
        // timeout of 0 makes a single try.
        if (timeoutMs != kInfinite && timeoutMs - waited < step) step = timeoutMs - waited;
        SleepMs(step);
    }
}

bool NamedMutex::Unlock() {
    // try_lock succeeds only for the owning thread (recursion) or when nobody owns it.
    if (!local_.try_lock()) return false;
    // The lock was free, so there is no level to release.
    if (depth_ == 0) {
        local_.unlock();
        return false;
    }
    // The flock goes while local_ is still held, so no other thread can start at depth 0 before it
    // is dropped.
    if (--depth_ == 0) Flock(fd_.Get(), LOCK_UN);
    local_.unlock(); // the level taken just now
    local_.unlock(); // the level of the Lock being released
    return true;
}

void NamedMutex::Close() {
    // Levels still held by this thread go with the handle.
    while (local_.try_lock()) {
        if (depth_ == 0) {
            local_.unlock();
            break;
        }
        --depth_;
        local_.unlock();
        local_.unlock();
    }
    fd_.Reset(); // drops the flock with it
}

// Opens without O_CREAT, so that asking leaves no file behind. The file is opened anew, so a lock
// held by this very process counts as held too.
bool NamedMutex::IsHeld(std::string_view name) {
    std::string error;
    auto file = ObjectPath(name, ".lock", error);
    if (!file) return false;
    const UniqueFd fd(::open(file->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    return Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// ---- SharedMemory ----

SharedMemory::~SharedMemory() { Close(); }

bool SharedMemory::Create(std::string_view name, size_t size, bool* alreadyExists) {
    return Attach(name, size, true, alreadyExists);
}

bool SharedMemory::Open(std::string_view name, size_t size) { return Attach(name, size, false, nullptr); }

// Both Create and Open come here. Under the guard the block file is opened, tested for users,
// cleared if it is fresh, share-locked and mapped.
bool SharedMemory::Attach(std::string_view name, size_t size, bool create, bool* alreadyExists) {
    Close();
    if (alreadyExists) *alreadyExists = false;
    if (size == 0) {
        error_ = "shared memory of size 0";
        return false;
    }
    auto file = ObjectPath(name, "", error_);
    auto guardFile = ObjectPath(name, ".guard", error_);
    if (!file || !guardFile) return false;
    // The guard serialises creation, so that a block is cleared only when nobody holds it.
    UniqueFd guard = OpenObjectFile(*guardFile, error_);
    if (!guard) return false;
    Flock(guard.Get(), LOCK_EX);
    auto finish = [&](bool ok) {
        guard.Reset();
        if (!ok) fd_.Reset();
        return ok;
    };
    if (!create) {
        fd_.Reset(::open(file->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (!fd_) {
            error_ = Errno(file->string());
            return finish(false);
        }
    } else {
        fd_ = OpenObjectFile(*file, error_);
        if (!fd_) return finish(false);
    }
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error_ = file->string() + ": not a regular file of this user";
        return finish(false);
    }
    // Whoever is attached holds a shared lock, so the exclusive one succeeds only when the block
    // has no user.
    bool fresh = Flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0;
    if (fresh) {
        if (!create) {
            error_ = file->string() + ": no such shared memory";
            return finish(false);
        }
        // Cutting to 0 first drops the old bytes, so that the new block reads as zeros.
        if (::ftruncate(fd_.Get(), 0) != 0 || ::ftruncate(fd_.Get(), off_t(size)) != 0) {
            error_ = Errno(file->string());
            return finish(false);
        }
        ::fchmod(fd_.Get(), 0600);
    } else if (alreadyExists) {
        *alreadyExists = true;
    }
    // Held until Close as the sign of use. Changing the lock kind is not atomic, which is harmless
    // to others because they wait at the guard.
    Flock(fd_.Get(), LOCK_SH);
    // Touching a mapping beyond the end of its file raises SIGBUS, so a smaller block is refused.
    // A larger one is accepted and mapped in part.
    if (::fstat(fd_.Get(), &st) != 0 || size_t(st.st_size) < size) {
        error_ =
            file->string() + ": holds " + std::to_string(st.st_size) + " bytes, " + std::to_string(size) + " needed";
        return finish(false);
    }
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.Get(), 0);
    if (map == MAP_FAILED) {
        error_ = Errno(file->string());
        return finish(false);
    }
    data_ = static_cast<uint8_t*>(map);
    size_ = size;
    return finish(true);
}

void SharedMemory::Close() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    fd_.Reset();
}

} // namespace tdx
