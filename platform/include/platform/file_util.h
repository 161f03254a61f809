#pragma once
// Reading files named from outside, file locks and atomic replacement,
// shared by the settings store, the profile-file layer and every reader of
// a file a client, a project, a command line or a setting names.
#include "platform/unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/encoding.h"

namespace tdx {

// Opens a file for reading without ever blocking (a FIFO, a device or a
// socket would hold the caller) and refuses anything but a regular file.
// The descriptor (the caller closes it), or -1 with `error` naming the file
// and the reason ("<file>: not a regular file", "<file>: <system error>").
// `readWrite`: opened for reading and writing (an existing file only).
int OpenRegularFile(const std::filesystem::path& file, std::string* error = nullptr, bool readWrite = false);

// The whole of a regular file opened as above; refused (nullopt, `error`
// set) when it holds more than `limit` bytes.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::string* error = nullptr,
                                           uint64_t limit = UINT64_MAX);

// True for an existing regular file (after links); never opens it.
bool IsRegularFile(const std::filesystem::path& file);

// Reads the whole file (ReadRegularFile without a limit). false when it cannot
// be read; *exists tells whether it is there at all.
bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes, bool* exists = nullptr);

// Writes a temporary file beside `file` and renames it over `file`. An
// existing file keeps its mode; a new one gets `newMode`. Parent folders are created.
bool ReplaceFileAtomically(const std::filesystem::path& file, const std::string& bytes, unsigned newMode,
                           std::string* error = nullptr);

// Text files of the settings and profile layers. A file is read as UTF-8
// when its bytes are valid UTF-8 and not plain ASCII, else as Windows-1252;
// bytes that this layer wrote in Windows-1252 although they are valid UTF-8
// carry a mark on the file (the extended attribute "user.tandrix.encoding"
// with their length and hash) and read as Windows-1252 while they are unchanged.
std::string DecodeFileBytes(const std::filesystem::path& file, std::string_view bytes,
                            FileEncoding* encoding = nullptr);
// Writes `utf8` into `file` in `encoding` as ReplaceFileAtomically does.
// Windows-1252 gives way to UTF-8 (and `encoding` says so) only when it
// cannot hold the text, or when its bytes are valid UTF-8 and the file
// system keeps no mark: the file always reads back as the text.
bool WriteFileText(const std::filesystem::path& file, std::string_view utf8, FileEncoding& encoding, unsigned newMode,
                   std::string* error = nullptr);

// Files that hold a secret (a key, a pass phrase): opened without following
// a link and refused unless it is a regular file of this user that nobody
// else may read or write and no other name links to (`error`: "<file>: <reason>").
std::optional<std::string> ReadSecretFile(const std::filesystem::path& file, std::string* error = nullptr,
                                          uint64_t limit = 4096);
// Makes `file` holding `bytes`, owner-only, through a temporary beside it. A
// file or link of that name is never replaced: false, with *existed true.
bool CreateSecretFile(const std::filesystem::path& file, const std::string& bytes, std::string* error = nullptr,
                      bool* existed = nullptr);

// Removes what writers killed between writing and renaming left beside
// `file`: "<file>.tmp.<pid>.<n>" of a process that no longer runs.
void RemoveStaleTemporaries(const std::filesystem::path& file);

// Milliseconds a writer waits for another's lock of a file before it gives
// up, and the pause between its tries.
constexpr uint32_t kFileLockWaitMs = 5000;
constexpr uint32_t kFileLockPollMs = 2;

// The lock of a file's writers, held for the object's life: an open file
// description lock (F_OFD_SETLK, a write lock) on "<file>.lock", which only
// those who may write the file can open (read and write for each class the
// file lets write, nothing for the rest), made when missing and removed by
// its holder before it lets go when no writer waits for it. Waiting writers
// take the lock in the order they came, before any that comes later. A lock
// file that is a link, not a regular file, has other names, belongs to
// another user than this one and the file's owner, or gives others more is
// refused. Writers of other files do not wait. A wait ends after
// kFileLockWaitMs (answer time of the clock service): Busy(), Error() names
// the lock file. With `wait` false a lock another holder has, or another
// writer waits for, is not waited for.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file, bool wait = true);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return fd_.Valid(); }
    bool Busy() const { return busy_; }
    const std::string& Error() const { return error_; }

private:
    std::string name_;
    UniqueFd fd_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool busy_ = false;
    std::string error_;
};

} // namespace tdx
