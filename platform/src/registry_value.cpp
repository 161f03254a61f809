/*
 * Answers registry-style value queries from the settings store, copying stored bytes into a
 * caller's buffer or string. The free read functions set the root hives of two shared readers if
 * that has not happened yet, then ask the user reader and, if it fails, the machine reader. A
 * reader adds its root key and a type check on top of Registry_QueryValue.
 */
#include "platform/registry_value.h"

#include <cstring>
#include <mutex>

namespace {

CRegKeyReader g_userReader;
CRegKeyReader g_machineReader;
std::atomic<bool> g_ready{false};
std::mutex g_initMutex;

bool IsStringType(uint32_t type) { return type == tdx::REG_SZ || type == tdx::REG_EXPAND_SZ || type == tdx::REG_LINK; }

bool IsBinaryType(uint32_t type) {
    return type == tdx::REG_BINARY || type == tdx::REG_RESOURCE_LIST || type == tdx::REG_FULL_RESOURCE_DESCRIPTOR;
}

} // namespace

uint8_t* CRegValueBuffer::Alloc(size_t size) {
    data_.assign(size, 0);
    return data_.data();
}

bool Registry_QueryValue(const char* subkey, const char* name, CRegValueBuffer& value, tdx::Hive root) {
    if (!subkey || !name) return false;
    auto stored = tdx::SettingsStore::Instance().Read(root, subkey, name);
    if (!stored) return false;
    uint8_t* data = value.Alloc(stored->data.size());
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!stored->data.empty()) std::memcpy(data, stored->data.data(), stored->data.size());
    value.SetType(stored->type);
    return true;
}

bool CRegKeyReader::QueryValue(const char* subkey, const char* name, CRegValueBuffer& value) const {
    return Registry_QueryValue(subkey, name, value, RootKey());
}

bool CRegKeyReader::ReadString(const char* subkey, const char* name, std::string& out) const {
    CRegValueBuffer value;
    if (!QueryValue(subkey, name, value) || !IsStringType(value.Type())) return false;
    out.assign(reinterpret_cast<const char*>(value.Data()), value.Size());
    out.resize(std::strlen(out.c_str())); // up to the terminating NUL
    return true;
}

bool CRegKeyReader::ReadBinary(const char* subkey, const char* name, void* buffer, uint32_t size) const {
    CRegValueBuffer value;
    // The size must match exactly; on a mismatch the caller's buffer stays untouched.
    if (!buffer || !QueryValue(subkey, name, value) || !IsBinaryType(value.Type()) || value.Size() != size)
        return false;
    if (size) std::memcpy(buffer, value.Data(), size);
    return true;
}

void Registry_Init(void*) {
    std::lock_guard lock(g_initMutex);
    g_userReader.SetRootKey(tdx::Hive::CurrentUser);
    g_machineReader.SetRootKey(tdx::Hive::LocalMachine);
    // Release pairs with the acquire loads below: a thread that sees true also sees both root keys
    // set.
    g_ready.store(true, std::memory_order_release);
}

bool Registry_ReadString(const char* subkey, const char* name, std::string& out) {
    if (!g_ready.load(std::memory_order_acquire)) Registry_Init(nullptr);
    // A user value of the wrong type fails as well, so the machine value is used then too.
    return g_userReader.ReadString(subkey, name, out) || g_machineReader.ReadString(subkey, name, out);
}

bool Registry_ReadBinary(const char* subkey, const char* name, void* buffer, uint32_t size) {
    if (!g_ready.load(std::memory_order_acquire)) Registry_Init(nullptr);
    return g_userReader.ReadBinary(subkey, name, buffer, size) ||
           g_machineReader.ReadBinary(subkey, name, buffer, size);
}
