#pragma once
// Readers of one typed value of a settings key, current user before local
// machine. A value of the right name and another type is not found.
// Results are one-byte truth values.
#include "platform/settings.h"

#include <cstdint>

// REG_SZ: the text cut to length - 1 bytes (on a character boundary) and always terminated.
uint8_t RegEnum_ReadString(const char* subkey, const char* name, char* buffer, uint32_t length);
// REG_BINARY: the first byte of the value; *out untouched when not found.
uint8_t RegEnum_ReadBinaryByte(const char* subkey, const char* name, uint8_t* out);
// REG_DWORD: the value.
uint8_t RegEnum_ReadDword(const char* subkey, const char* name, uint32_t* out);

// The same in one root.
uint8_t RegEnum_ReadStringInRoot(tdx::Hive root, const char* subkey, const char* name, char* buffer, uint32_t length);
uint8_t RegEnum_ReadBinaryByteInRoot(tdx::Hive root, const char* subkey, const char* name, uint8_t* out);
uint8_t RegEnum_ReadDwordInRoot(tdx::Hive root, const char* subkey, const char* name, uint32_t* out);
