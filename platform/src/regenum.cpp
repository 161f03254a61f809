/*
 * Reads single settings values of a string, binary or 32-bit type from a settings store laid out
 * like the registry. Each InRoot reader copies the key's values, scans them in order for a name
 * and type match, and converts the first usable one. The readers without a root try the current
 * user first, then the local machine. All return 1 on success and 0 otherwise, leaving the output
 * untouched on failure.
 */
#include "platform/regenum.h"

#include "platform/encoding.h"
#include "platform/paths.h"

#include <cstring>

namespace {

using tdx::Hive;
using tdx::RegValue;

// Enumerates the key's values in order like the registry does: a name longer
// than 255 characters ends the enumeration. Values whose data cannot serve
// the reader (`usable`) are passed over.
template <typename Usable>
const RegValue* Find(const std::vector<RegValue>& values, const char* name, uint32_t type, Usable usable) {
    for (const RegValue& v : values) {
        if (v.name.size() > 255) return nullptr;
        if (v.type == type && tdx::EqualNoCase(v.name, name) && usable(v)) return &v;
    }
    return nullptr;
}

std::vector<RegValue> ValuesOf(Hive root, const char* subkey) {
    return tdx::SettingsStore::Instance().Values(root, subkey);
}

} // namespace

uint8_t RegEnum_ReadStringInRoot(Hive root, const char* subkey, const char* name, char* buffer, uint32_t length) {
    if (!subkey || !name || !buffer || length == 0) return 0;
    // The local vector must outlive v, which points into it.
    auto values = ValuesOf(root, subkey);
    const RegValue* v = Find(values, name, tdx::REG_SZ, [](const RegValue&) { return true; });
    if (!v) return 0;
    std::string text = v->Text();
    size_t keep = 0;
    // Cuts only between whole characters, leaving one byte for the terminator. With length 4, two
    // one-byte characters followed by a two-byte one keep 2 bytes, since 4 would exceed 3.
    while (keep < text.size()) {
        size_t next = keep;
        tdx::NextCodePoint(text, next);
        if (next > length - 1) break;
        keep = next;
    }
    std::memcpy(buffer, text.data(), keep);
    buffer[keep] = '\0';
    return 1;
}

uint8_t RegEnum_ReadBinaryByteInRoot(Hive root, const char* subkey, const char* name, uint8_t* out) {
    if (!subkey || !name || !out) return 0;
    auto values = ValuesOf(root, subkey);
    // An empty binary value has no first byte to give.
    const RegValue* v = Find(values, name, tdx::REG_BINARY, [](const RegValue& r) { return !r.data.empty(); });
    if (!v) return 0;
    *out = v->data[0];
    return 1;
}

uint8_t RegEnum_ReadDwordInRoot(Hive root, const char* subkey, const char* name, uint32_t* out) {
    if (!subkey || !name || !out) return 0;
    auto values = ValuesOf(root, subkey);
    // The size check covers the four indexed reads below; bytes 78 56 34 12 (hex) give 0x12345678,
    // and any further bytes are ignored.
    const RegValue* v = Find(values, name, tdx::REG_DWORD, [](const RegValue& r) { return r.data.size() >= 4; });
    if (!v) return 0;
    *out = v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (uint32_t(v->data[3]) << 24);
    return 1;
}

uint8_t RegEnum_ReadString(const char* subkey, const char* name, char* buffer, uint32_t length) {
    // A current-user value of another type counts as absent, so the local machine is still
    // consulted.
    return RegEnum_ReadStringInRoot(Hive::CurrentUser, subkey, name, buffer, length) ||
           RegEnum_ReadStringInRoot(Hive::LocalMachine, subkey, name, buffer, length);
}

uint8_t RegEnum_ReadBinaryByte(const char* subkey, const char* name, uint8_t* out) {
    return RegEnum_ReadBinaryByteInRoot(Hive::CurrentUser, subkey, name, out) ||
           RegEnum_ReadBinaryByteInRoot(Hive::LocalMachine, subkey, name, out);
}

uint8_t RegEnum_ReadDword(const char* subkey, const char* name, uint32_t* out) {
    return RegEnum_ReadDwordInRoot(Hive::CurrentUser, subkey, name, out) ||
           RegEnum_ReadDwordInRoot(Hive::LocalMachine, subkey, name, out);
}
