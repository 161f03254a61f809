#pragma once
// Reading files named from outside, file locks and atomic replacement,
// shared by the settings store, the profile-file layer and every reader of
// a file a client, a project, a command line or a setting names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// An exclusive flock on "<file>.lock", held for the object's life.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

} // namespace tdx
