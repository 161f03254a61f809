#pragma once
// Reads one settings value of a key as a string or as a binary value of an
// exact size, current user before local machine. Any failure gives FALSE
// without a message; the callers show their own.
#include "platform/settings.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// One value read: its bytes and its type. Lives for the one read.
class CRegValueBuffer {
public:
    // Drops the old data and makes room for `size` bytes.
    uint8_t* Alloc(size_t size);
    uint8_t* Data() { return data_.data(); }
    size_t Size() const { return data_.size(); }
    uint32_t Type() const { return type_; }
    void SetType(uint32_t type) { type_ = type; }
    void Free() { data_.clear(); }

private:
    std::vector<uint8_t> data_;
    uint32_t type_ = tdx::REG_NONE;
};

// A reader bound to one root.
class CRegKeyReader {
public:
    virtual ~CRegKeyReader() = default;
    void SetRootKey(tdx::Hive root) { root_.store(root, std::memory_order_relaxed); }
    tdx::Hive RootKey() const { return root_.load(std::memory_order_relaxed); }
    // TRUE and the text when the value is of a string type (REG_SZ, REG_EXPAND_SZ, REG_LINK).
    bool ReadString(const char* subkey, const char* name, std::string& out) const;
    // TRUE and `size` bytes when the value is of a binary type (REG_BINARY,
    // REG_RESOURCE_LIST, REG_FULL_RESOURCE_DESCRIPTOR) and exactly that size.
    bool ReadBinary(const char* subkey, const char* name, void* buffer, uint32_t size) const;
    bool QueryValue(const char* subkey, const char* name, CRegValueBuffer& value) const;

private:
    std::atomic<tdx::Hive> root_{tdx::Hive::CurrentUser};
};

bool Registry_QueryValue(const char* subkey, const char* name, CRegValueBuffer& value, tdx::Hive root);
// Binds the two global readers to their roots (any argument is ignored).
void Registry_Init(void* unused);
// Current user first, then local machine; initialises first when needed.
bool Registry_ReadString(const char* subkey, const char* name, std::string& out);
bool Registry_ReadBinary(const char* subkey, const char* name, void* buffer, uint32_t size);
