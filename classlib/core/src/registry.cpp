/*
 * Reads, writes and walks registry-style keys and values kept in a shared settings store. A
 * CTRegistryValue holds raw bytes and a type code: its setters build the stored byte form, and its
 * getters refuse a type or size that does not fit. CTRegistry binds a root and moves such values
 * to and from the store, with the typed reads and writes passing through ReadValue and WriteValue.
 * CTRegistryKov keeps one such object for the current user and one for the machine and tries them
 * in that order.
 */
#include "classlib/registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

tdx::SettingsStore& Store() { return tdx::SettingsStore::Instance(); }

bool IsType(uint32_t type, std::initializer_list<uint32_t> accepted) {
    for (uint32_t t : accepted)
        if (t == type) return true;
    return false;
}

} // namespace

// ---- CTRegistryValue ----------------------------------------------------------

CTRegistryValue::CTRegistryValue(uint32_t value) { SetDword(value); }

CTRegistryValue::CTRegistryValue(const char* text) { SetString(text ? text : ""); }

CTRegistryValue::CTRegistryValue(const void* data, uint32_t length) { SetBinary(data, length); }

CTRegistryValue::CTRegistryValue(const std::vector<std::string>& texts) { SetStringArray(texts); }

// The low byte goes first whatever the order of the host: 0x12345678 is stored as 78 56 34 12.
void CTRegistryValue::SetDword(uint32_t value) {
    uint8_t* p = Allocate(4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
    m_type = tdx::REG_DWORD;
}

// Allocate fills with zeros, so the extra byte is the terminator. It also drops the old bytes
// before the copy, so text must not point into this value.
void CTRegistryValue::SetString(std::string_view text, bool expandable) {
    Allocate(static_cast<uint32_t>(text.size() + 1));
    std::memcpy(m_data.data(), text.data(), text.size());
    m_type = expandable ? tdx::REG_EXPAND_SZ : tdx::REG_SZ;
}

// Null data or a length of 0 gives an empty value that still has the binary type.
void CTRegistryValue::SetBinary(const void* data, uint32_t length) {
    Free();
    if (data && length) m_data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    m_type = tdx::REG_BINARY;
}

// Stores the texts one after the other, each with its terminator, and one more terminator for the
// list: "a" and "bc" become a 0 b c 0 0. A null entry counts as an empty text, a null texts as an
// empty list.
void CTRegistryValue::SetMultiString(const char* const* texts, int count) {
    Free();
    for (int i = 0; texts && i < count; ++i) {
        const char* t = texts[i] ? texts[i] : "";
        m_data.insert(m_data.end(), t, t + std::strlen(t) + 1);
    }
    if (m_data.empty()) m_data.push_back(0); // an empty list has two terminators
    m_data.push_back(0);
    m_type = tdx::REG_MULTI_SZ;
}

void CTRegistryValue::SetStringArray(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    // These pointers borrow from texts and are needed only until SetMultiString has copied the
    // bytes.
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    SetMultiString(pointers.data(), static_cast<int>(pointers.size()));
}

bool CTRegistryValue::GetDword(uint32_t* value) const {
    if (!value || !IsType(m_type, {tdx::REG_DWORD, tdx::REG_DWORD_BIG_ENDIAN}) || m_data.size() < 4) return false;
    *value = static_cast<uint32_t>(m_data[0]) | static_cast<uint32_t>(m_data[1]) << 8 |
             static_cast<uint32_t>(m_data[2]) << 16 | static_cast<uint32_t>(m_data[3]) << 24;
    return true;
}

bool CTRegistryValue::GetString(std::string& text) const {
    if (!IsType(m_type, {tdx::REG_SZ, tdx::REG_EXPAND_SZ, tdx::REG_LINK})) return false;
    // Up to the terminator; stored data without one is taken whole.
    auto end = std::find(m_data.begin(), m_data.end(), uint8_t{0});
    text.assign(m_data.begin(), end);
    return true;
}

// The pointer leads into this value and must not be used after the next setter, Allocate or Free.
// For a list it shows the first text, with the others behind it.
const char* CTRegistryValue::GetStringPointer() const {
    if (!IsType(m_type, {tdx::REG_SZ, tdx::REG_EXPAND_SZ, tdx::REG_LINK, tdx::REG_MULTI_SZ})) return nullptr;
    // Only data that is terminated can be handed out as a C text.
    if (m_data.empty() || m_data.back() != 0) return nullptr;
    return reinterpret_cast<const char*>(m_data.data());
}

bool CTRegistryValue::GetBinary(std::span<uint8_t> buffer) const {
    if (!IsType(m_type, {tdx::REG_BINARY, tdx::REG_RESOURCE_LIST, tdx::REG_FULL_RESOURCE_DESCRIPTOR})) return false;
    // The sizes must be equal, not just sufficient; a block of another length is refused and
    // buffer stays untouched.
    if (buffer.size() != m_data.size()) return false;
    if (!m_data.empty()) std::memcpy(buffer.data(), m_data.data(), m_data.size());
    return true;
}

// Undoes the layout made by SetMultiString. An empty text looks like the end of the list, so
// reading stops there; a last text without a terminator is taken up to the end of the data.
bool CTRegistryValue::GetStringArray(std::vector<std::string>& texts) const {
    texts.clear();
    if (m_type != tdx::REG_MULTI_SZ) return false;
    size_t i = 0;
    while (i < m_data.size() && m_data[i] != 0) {
        size_t start = i;
        while (i < m_data.size() && m_data[i] != 0) ++i;
        texts.emplace_back(m_data.begin() + static_cast<std::ptrdiff_t>(start),
                           m_data.begin() + static_cast<std::ptrdiff_t>(i));
        ++i; // the terminator
    }
    return true;
}

// Gives zeroed bytes to fill in and leaves the type as it was, so callers set the type themselves.
uint8_t* CTRegistryValue::Allocate(uint32_t length) {
    Free();
    m_data.assign(length, 0);
    return m_data.data();
}

void CTRegistryValue::Free() {
    m_data.clear();
    m_data.shrink_to_fit();
}

// ---- CTRegistry ---------------------------------------------------------------

HKEY CTRegistry::SetRoot(HKEY root) {
    HKEY old = m_hRoot;
    m_hRoot = root;
    return old;
}

bool CTRegistry::Connect(const char*, HKEY root) {
    m_hRoot = root;
    return true;
}

// Copies bytes and type as stored, without judging them; the typed reads leave that to the getters
// of CTRegistryValue. If nothing is found, value keeps its old content.
bool CTRegistry::ReadValue(std::string_view path, std::string_view name, CTRegistryValue* value) const {
    if (!value) return false;
    auto v = Store().Read(m_hRoot, path, name);
    if (!v) return false;
    uint8_t* p = value->Allocate(static_cast<uint32_t>(v->data.size()));
    if (!v->data.empty()) std::memcpy(p, v->data.data(), v->data.size());
    value->SetType(v->type);
    return true;
}

bool CTRegistry::ReadDword(std::string_view path, std::string_view name, uint32_t* value) const {
    CTRegistryValue v;
    return ReadValue(path, name, &v) && v.GetDword(value);
}

// text is changed only on success, so a caller can preset a default.
bool CTRegistry::ReadString(std::string_view path, std::string_view name, std::string& text) const {
    CTRegistryValue v;
    return ReadValue(path, name, &v) && v.GetString(text);
}

bool CTRegistry::ReadBinary(std::string_view path, std::string_view name, std::span<uint8_t> buffer) const {
    CTRegistryValue v;
    return ReadValue(path, name, &v) && v.GetBinary(buffer);
}

bool CTRegistry::ReadStringList(std::string_view path, std::string_view name, std::vector<std::string>& texts) const {
    CTRegistryValue v;
    return ReadValue(path, name, &v) && v.GetStringArray(texts);
}

bool CTRegistry::WriteValue(std::string_view path, std::string_view name, const CTRegistryValue* value) {
    if (!value) return false;
    tdx::RegValue v;
    v.name = std::string(name);
    v.type = value->GetType();
    if (value->GetSize()) v.data.assign(value->GetData(), value->GetData() + value->GetSize());
    return Store().Write(m_hRoot, path, v);
}

bool CTRegistry::WriteDword(std::string_view path, std::string_view name, const uint32_t* value) {
    if (!value) return false;
    CTRegistryValue v(*value);
    return WriteValue(path, name, &v);
}

bool CTRegistry::WriteString(std::string_view path, std::string_view name, std::string_view text) {
    CTRegistryValue v;
    v.SetString(text);
    return WriteValue(path, name, &v);
}

bool CTRegistry::WriteBinary(std::string_view path, std::string_view name, const void* data, uint32_t length) {
    CTRegistryValue v(data, length);
    return WriteValue(path, name, &v);
}

bool CTRegistry::WriteStringList(std::string_view path, std::string_view name, const std::vector<std::string>& texts) {
    CTRegistryValue v(texts);
    return WriteValue(path, name, &v);
}

// A null name means the key itself; a non-null name, even an empty one, means a value in it.
bool CTRegistry::Delete(std::string_view path, const char* name) {
    if (name) return Store().DeleteValue(m_hRoot, path, name);
    return Store().DeleteKey(m_hRoot, path);
}

// The result is also false for a key that exists but has neither subkeys nor values. Both counts
// are set to 0 first, so they can be read after a failure.
bool CTRegistry::QueryInfo(std::string_view path, uint32_t* subKeys, uint32_t* values) const {
    if (subKeys) *subKeys = 0;
    if (values) *values = 0;
    if (!Store().KeyExists(m_hRoot, path)) return false;
    auto keys = static_cast<uint32_t>(Store().SubKeys(m_hRoot, path).size());
    auto vals = static_cast<uint32_t>(Store().Values(m_hRoot, path).size());
    if (subKeys) *subKeys = keys;
    if (values) *values = vals;
    return keys != 0 || vals != 0;
}

bool CTRegistry::Enumerate(std::string_view path, uint32_t flags) {
    // An empty path stands for the root itself, which is walked without an existence check.
    if (!path.empty() && !Store().KeyExists(m_hRoot, path)) return false;
    m_nDepth = 0;
    bool ok = Walk(std::string(path), flags);
    m_nDepth = 0;
    return ok;
}

// Goes depth first: the values of a key, then for each subkey its name and its whole content. For
// a start key with A\B below it, OnEnumKey gets A with depth 0 and B with depth 1, and the values
// of B come with depth 2. One false from a handler ends the whole walk.
bool CTRegistry::Walk(const std::string& path, uint32_t flags) {
    if (flags & ENUM_VALUES) {
        for (const tdx::RegValue& rv : Store().Values(m_hRoot, path)) {
            CTRegistryValue value;
            uint8_t* p = value.Allocate(static_cast<uint32_t>(rv.data.size()));
            if (!rv.data.empty()) std::memcpy(p, rv.data.data(), rv.data.size());
            value.SetType(rv.type);
            if (!OnEnumValue(path, rv.name, &value, m_nDepth)) return false;
        }
    }
    for (const std::string& name : Store().SubKeys(m_hRoot, path)) {
        // Without ENUM_KEYS the names are not reported, but the walk still goes down into the
        // subkeys.
        if ((flags & ENUM_KEYS) && !OnEnumKey(name, m_nDepth)) return false;
        std::string sub = path.empty() ? name : path + "\\" + name;
        ++m_nDepth;
        bool ok = Walk(sub, flags);
        --m_nDepth;
        if (!ok) return false;
    }
    return true;
}

// The default answer is to stop, so a walk gets past its first reported item only with handlers
// that return true.
bool CTRegistry::OnEnumValue(const std::string&, const std::string&, const CTRegistryValue*, uint16_t) { return false; }

bool CTRegistry::OnEnumKey(const std::string&, uint16_t) { return false; }

// ---- CTRegistryKov ------------------------------------------------------------

CTRegistry& CTRegistryKov::User() {
    // Made on first use and then shared by all callers; a SetRoot on it would redirect later
    // LoadKey and SaveKey calls.
    static CTRegistry user(HKEY_CURRENT_USER);
    return user;
}

CTRegistry& CTRegistryKov::Machine() {
    static CTRegistry machine(HKEY_LOCAL_MACHINE);
    return machine;
}

namespace {

std::atomic<bool> g_connected{false};

} // namespace

bool CTRegistryKov::Connect(const char*) {
    // Both objects are bound to their hive when they are made.
    User();
    Machine();
    g_connected.store(true);
    return true;
}

namespace {

// The first load or save connects.
void EnsureConnected() {
    // Two threads may both find false here; the second Connect then only reaches the objects
    // already made and sets the flag again.
    if (!g_connected.load()) CTRegistryKov::Connect();
}

} // namespace

// The user's value wins and the machine's is the fallback, also when the user's value exists but
// has a type that ReadString refuses.
bool CTRegistryKov::LoadKey(std::string_view path, std::string_view name, std::string& text) {
    EnsureConnected();
    return User().ReadString(path, name, text) || Machine().ReadString(path, name, text);
}

bool CTRegistryKov::LoadKey(std::string_view path, std::string_view name, std::span<uint8_t> buffer) {
    EnsureConnected();
    return User().ReadBinary(path, name, buffer) || Machine().ReadBinary(path, name, buffer);
}

bool CTRegistryKov::LoadKey(std::string_view path, std::string_view name, CTRegistryValue& value) {
    EnsureConnected();
    return User().ReadValue(path, name, &value) || Machine().ReadValue(path, name, &value);
}

bool CTRegistryKov::LoadKey(std::string_view path, std::string_view name, uint32_t* value) {
    EnsureConnected();
    return User().ReadDword(path, name, value) || Machine().ReadDword(path, name, value);
}

bool CTRegistryKov::LoadKey(std::string_view path, std::string_view name, std::vector<std::string>& texts) {
    EnsureConnected();
    return User().ReadStringList(path, name, texts) || Machine().ReadStringList(path, name, texts);
}

// The machine's side is written only if the write for the user fails, so a successful save changes
// just one of them.
bool CTRegistryKov::SaveKey(std::string_view path, std::string_view name, std::string_view text) {
    EnsureConnected();
    return User().WriteString(path, name, text) || Machine().WriteString(path, name, text);
}

bool CTRegistryKov::SaveKey(std::string_view path, std::string_view name, const std::vector<std::string>& texts) {
    EnsureConnected();
    return User().WriteStringList(path, name, texts) || Machine().WriteStringList(path, name, texts);
}

bool CTRegistryKov::SaveKey(std::string_view path, std::string_view name, const CTRegistryValue& value) {
    EnsureConnected();
    return User().WriteValue(path, name, &value) || Machine().WriteValue(path, name, &value);
}

bool CTRegistryKov::SaveKey(std::string_view path, std::string_view name, const uint32_t* value) {
    EnsureConnected();
    return User().WriteDword(path, name, value) || Machine().WriteDword(path, name, value);
}

bool CTRegistryKov::SaveKey(std::string_view path, std::string_view name, const void* data, uint32_t length) {
    EnsureConnected();
    return User().WriteBinary(path, name, data, length) || Machine().WriteBinary(path, name, data, length);
}

// Works on the given root without the user and machine order, and refuses a key that does not
// exist yet.
bool Reg_WriteDword(HKEY root, std::string_view path, std::string_view name, uint32_t value) {
    if (path.empty() || !Store().KeyExists(root, path)) return false;
    return Store().Write(root, path, tdx::RegValue::Dword(name, value));
}
