#pragma once
// Named objects shared between processes: each one is a file in the runtime
// folder guarded by flock, so that an object is released when its holder
// dies, like a Windows named object whose last handle goes away.
#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tdx {

// The runtime folder: $TANDRIX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tandrix
// when $XDG_RUNTIME_DIR is a folder of this user, else /tmp/tandrix-<uid>. Created with mode 0700 when missing; refused
// (nullopt and *error) when it is a symlink, not a folder, owned by another
// user or open to group or others.
std::optional<std::filesystem::path> RuntimeDir(std::string* error = nullptr);

// An object name as a plain file name: separators and control characters
// become '_'; "", "." and ".." get a leading '_'.
std::string ObjectFileName(std::string_view name);

constexpr uint32_t kInfinite = 0xFFFFFFFF;

enum class WaitResult { Acquired, Timeout, Failed };

// A named mutex: flock on <runtime>/<name>.lock. Ownership is per thread and
// recursive, as on Windows; threads of one process sharing the object
// exclude each other too. Time-outs are polled on the clock service.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Opens (creates) the mutex. *alreadyExists tells whether another holder
    // has it right now. With initialOwner the caller takes it when it is free.
    bool Create(std::string_view name, bool initialOwner = false, bool* alreadyExists = nullptr);
    bool IsOpen() const { return fd_.Valid(); }
    const std::string& Error() const { return error_; }

    WaitResult Lock(uint32_t timeoutMs = kInfinite);
    bool TryLock() { return Lock(0) == WaitResult::Acquired; }
    // false when the calling thread does not own it.
    bool Unlock();
    void Close();

    // True when some holder (another process or another object here) has the mutex right now.
    static bool IsHeld(std::string_view name);

private:
    bool TryOnce();
    UniqueFd fd_;
    std::string error_;
    std::recursive_mutex local_; // per-thread ownership inside the process
    int depth_ = 0;              // recursion of the owning thread (guarded by local_)
};

// A named shared-memory block: <runtime>/<name>, mode 0600, mapped shared.
// While a block is open its file holds a shared flock; a file nobody holds
// is stale and is cleared when the block is created again.
class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates the block of `size` bytes (zero-filled), or opens the one that
    // exists (*alreadyExists), which must hold at least `size` bytes.
    bool Create(std::string_view name, size_t size, bool* alreadyExists = nullptr);
    // Opens a block some holder has created; fails when there is none or it is smaller than `size`.
    bool Open(std::string_view name, size_t size);
    void Close();

    bool IsOpen() const { return data_ != nullptr; }
    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    std::span<uint8_t> Bytes() const { return {data_, size_}; }
    const std::string& Error() const { return error_; }

private:
    bool Attach(std::string_view name, size_t size, bool create, bool* alreadyExists);
    UniqueFd fd_;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::string error_;
};

} // namespace tdx
