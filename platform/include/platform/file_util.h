#pragma once
// Whole-file reads, file locks and atomic replacement, shared by the
// settings store and the profile-file layer.
#include "platform/unique_fd.h"

#include <filesystem>
#include <string>

namespace tdx {

// Reads the whole file. false when it cannot be read; *exists tells whether it is there at all.
bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes, bool* exists = nullptr);

// Writes a temporary file beside `file` and renames it over `file`. An
// existing file keeps its mode; a new one gets `newMode`. Parent folders are created.
bool ReplaceFileAtomically(const std::filesystem::path& file, const std::string& bytes, unsigned newMode,
                           std::string* error = nullptr);

// An exclusive flock on "<file>.lock", held for the object's life.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return fd_.Valid(); }
    const std::string& Error() const { return error_; }

private:
    UniqueFd fd_;
    std::string error_;
};

} // namespace tdx
