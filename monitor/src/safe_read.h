#pragma once
// Reads of memory handed in by the host, checked by the kernel: a pointer
// into unmapped or protected memory fails (EFAULT) instead of faulting.
#include <cstddef>
#include <new>
#include <string>

namespace tellview {

// Copies exactly `size` bytes; false for null or unreadable memory.
bool ReadOwn(const void* source, void* target, size_t size);
// A NUL-terminated text of at most `maxSize` bytes (the terminator included
// when it fits); false when the first byte cannot be read. A text without a
// terminator in `maxSize` bytes, or cut by unreadable memory, ends there.
bool ReadOwnText(const char* source, size_t maxSize, std::string* out);

// Copy of a record of the host's; fields are read from the copy only.
template <typename T>
class RecordCopy {
public:
    bool ReadFrom(const T* source) { return ReadOwn(source, bytes_, sizeof(T)); }
    const T& operator*() const { return *std::launder(reinterpret_cast<const T*>(bytes_)); }
    const T* operator->() const { return &**this; }

private:
    alignas(T) unsigned char bytes_[sizeof(T)];
};

} // namespace tellview
