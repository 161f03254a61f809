// The CPU-module data point catalogue.
#pragma once

#include <tellmar/device_api.h>

#include <string>
#include <string_view>

namespace krax {

// One row, the CPU-module form: the terminal's row without its hide flag.
struct S_CATALOGENTRY {
    const char* Name; // kind, bar, name filled up to 19 characters, bar, "XX" or the fixed index
    LONG FirstIndex;
    LONG LastIndex;
    const char* Unit;
    DWORD Address; // kind "0": parameter type << 16; kind "6": offset in the userware information
    DWORD OnlineDataType;
    DWORD TargetDataType;
    LONG Count;
    PFN_CONVERTREAD ConvertFunctionRead;
    PFN_CONVERTWRITE ConvertFunctionWrite;
    DWORD ModeAccess; // low byte address mode, upper 16 bits access
    LONG Default;
    LONG SigMin;
    LONG SigMax;
    LONG VarMin;
    LONG VarMax;
    const char* ParameterType;
    const char* CType;
    const char* Description;
};

inline BYTE RowMode(const S_CATALOGENTRY& row) { return BYTE(row.ModeAccess & 0xFF); }
inline WORD RowAccess(const S_CATALOGENTRY& row) { return WORD(row.ModeAccess >> 16); }

// The 313 rows followed by the terminator row (empty name).
const S_CATALOGENTRY* Catalog();
int CatalogRowCount();

// The first row whose prefix (its name up to the bar that ends the padded
// name) begins the address; -1 when none.
int FindCatalogRow(std::string_view address);

// The parameter type, format and description texts of a row (DevLib_GetCatalogTexts).
void CatalogTexts(int row, std::string* paramType, std::string* format, std::string* description);

} // namespace krax

extern "C" void DevLib_GetCatalogTexts(int row, std::string* paramType, std::string* format, std::string* description);
