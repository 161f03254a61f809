#pragma once
// Registry classes over the settings store: a typed value buffer, access to
// one hive, and the front end that reads the current user's hive before the
// local machine's.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <platform/settings.h>

// Root keys are the two hives of the settings store.
using HKEY = tdx::Hive;
inline constexpr HKEY HKEY_CURRENT_USER = tdx::Hive::CurrentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = tdx::Hive::LocalMachine;

// A value's bytes and its registry type (tdx::REG_*).
class CTRegistryValue {
public:
    CTRegistryValue() = default;
    explicit CTRegistryValue(uint32_t value);
    explicit CTRegistryValue(const char* text);
    CTRegistryValue(const void* data, uint32_t length);
    explicit CTRegistryValue(const std::vector<std::string>& texts);

    void SetDword(uint32_t value);
    void SetString(std::string_view text, bool expandable = false);
    void SetBinary(const void* data, uint32_t length);
    void SetMultiString(const char* const* texts, int count);
    void SetStringArray(const std::vector<std::string>& texts);

    // Each getter fails when the type does not fit.
    bool GetDword(uint32_t* value) const;                       // REG_DWORD, REG_DWORD_BIG_ENDIAN (not swapped)
    bool GetString(std::string& text) const;                    // REG_SZ, REG_EXPAND_SZ (not expanded), REG_LINK
    const char* GetStringPointer() const;                       // the above and REG_MULTI_SZ; null otherwise
    bool GetBinary(std::span<uint8_t> buffer) const;            // REG_BINARY and the resource types, exact length only
    bool GetStringArray(std::vector<std::string>& texts) const; // REG_MULTI_SZ

    // Frees the old data and makes `length` zeroed bytes.
    uint8_t* Allocate(uint32_t length);
    void Free();
    uint32_t GetSize() const { return static_cast<uint32_t>(m_data.size()); }
    uint32_t GetType() const { return m_type; }
    void SetType(uint32_t type) { m_type = type; }
    const uint8_t* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }

private:
    std::vector<uint8_t> m_data;
    uint32_t m_type = tdx::REG_NONE;
};

// Values under one root key. Paths are sub-key paths with backslashes.
class CTRegistry {
public:
    explicit CTRegistry(HKEY root = HKEY_CURRENT_USER) : m_hRoot(root) {}
    CTRegistry(const CTRegistry& other) : m_hRoot(other.m_hRoot) {}
    CTRegistry& operator=(const CTRegistry& other) {
        m_hRoot = other.m_hRoot;
        return *this;
    }
    virtual ~CTRegistry() = default;

    HKEY SetRoot(HKEY root);
    HKEY GetRoot() const { return m_hRoot; }
    // Only the local store exists: the machine name is not used.
    bool Connect(const char* machine, HKEY root);

    bool ReadValue(std::string_view path, std::string_view name, CTRegistryValue* value) const;
    bool ReadDword(std::string_view path, std::string_view name, uint32_t* value) const;
    bool ReadString(std::string_view path, std::string_view name, std::string& text) const;
    bool ReadBinary(std::string_view path, std::string_view name, std::span<uint8_t> buffer) const;
    bool ReadStringList(std::string_view path, std::string_view name, std::vector<std::string>& texts) const;

    // Creates the key as needed.
    bool WriteValue(std::string_view path, std::string_view name, const CTRegistryValue* value);
    bool WriteDword(std::string_view path, std::string_view name, const uint32_t* value);
    bool WriteString(std::string_view path, std::string_view name, std::string_view text);
    bool WriteBinary(std::string_view path, std::string_view name, const void* data, uint32_t length);
    bool WriteStringList(std::string_view path, std::string_view name, const std::vector<std::string>& texts);

    // With a name deletes that value; with null deletes the key and everything below it.
    bool Delete(std::string_view path, const char* name);
    // True when the key has sub-keys or values.
    bool QueryInfo(std::string_view path, uint32_t* subKeys, uint32_t* values) const;

    enum : uint32_t { ENUM_VALUES = 1, ENUM_KEYS = 2 };
    // Walks the key and every key below it; a callback answering false stops
    // the walk and gives false. An empty path is the root itself; paths of
    // the first level are then the bare key names.
    bool Enumerate(std::string_view path, uint32_t flags);
    virtual bool OnEnumValue(const std::string& path, const std::string& name, const CTRegistryValue* value,
                             uint16_t depth);
    virtual bool OnEnumKey(const std::string& name, uint16_t depth);

protected:
    uint16_t m_nDepth = 0; // 0 outside an enumeration

private:
    bool Walk(const std::string& path, uint32_t flags);

    HKEY m_hRoot;
};

// The front end for settings: reads the current user's hive, then the
// local machine's; writes the current user's hive, else the local machine's.
class CTRegistryKov {
public:
    static bool Connect(const char* machine = nullptr);

    static bool LoadKey(std::string_view path, std::string_view name, std::string& text);
    static bool LoadKey(std::string_view path, std::string_view name, std::span<uint8_t> buffer);
    static bool LoadKey(std::string_view path, std::string_view name, CTRegistryValue& value);
    static bool LoadKey(std::string_view path, std::string_view name, uint32_t* value);
    static bool LoadKey(std::string_view path, std::string_view name, std::vector<std::string>& texts);

    static bool SaveKey(std::string_view path, std::string_view name, std::string_view text);
    static bool SaveKey(std::string_view path, std::string_view name, const char* text) {
        return SaveKey(path, name, std::string_view(text ? text : ""));
    }
    static bool SaveKey(std::string_view path, std::string_view name, const std::vector<std::string>& texts);
    static bool SaveKey(std::string_view path, std::string_view name, const CTRegistryValue& value);
    static bool SaveKey(std::string_view path, std::string_view name, const uint32_t* value);
    static bool SaveKey(std::string_view path, std::string_view name, const void* data, uint32_t length);

private:
    static CTRegistry& User();
    static CTRegistry& Machine();
};

// Writes a REG_DWORD into an existing key (the key is not created).
bool Reg_WriteDword(HKEY root, std::string_view path, std::string_view name, uint32_t value);
