// The catalogue row a device library hands to the selection pages (with
// LibraryContext): the terminal's layout; the rows end with an empty name.
#pragma once

#include <tellmar/device_api.h>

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
