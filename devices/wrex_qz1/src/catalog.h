// The terminal's data point catalogue.
#pragma once

#include <tellmar/device_api.h>

#include <string>
#include <string_view>

struct S_CATALOGENTRY {
    const char* Name; // kind, bar, name filled up to 19 characters, bar, index field
    LONG FirstIndex;
    LONG LastIndex;
    const char* Unit;
    DWORD Adress;
    DWORD DataType;
    DWORD TargetDataType;
    DWORD Count;
    PFN_CONVERTREAD ConvertRead;
    PFN_CONVERTWRITE ConvertWrite;
    BYTE AdressMode;
    WORD Access;
    LONG Default;
    LONG SigMin;
    LONG SigMax;
    LONG VarMin;
    LONG VarMax;
    const char* ParamSymbol;
    const char* Format;
    const char* Description;
    DWORD Hidden;
};

namespace wrex {

// The rows followed by the terminator row (empty name).
const S_CATALOGENTRY* Catalog();
int CatalogRowCount();

// Row whose text up to its second bar begins the address (byte for byte);
// -1 when none. The index is the number behind the address's second bar;
// false when the address has no second bar.
int FindCatalogRow(std::string_view address);
bool CatalogIndex(std::string_view address, long& index);

// Row range check of the extended information export: the last row whose
// name has the address's characters up to its last bar as its first ones.
int FindCatalogRowByPrefix(std::string_view address);

} // namespace wrex

extern "C" void DevLib_GetCatalogTexts(int row, std::string* paramType, std::string* format, std::string* description);
