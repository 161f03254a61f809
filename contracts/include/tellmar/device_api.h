// Device library interface: the exports every device library offers, bound by
// name with dlsym, and the codes of a resolved data point.
#pragma once

#include <stdint.h>

#include "tellmar/wintypes.h"

// Address modes (8 bit).
enum : BYTE {
    ADRESSMODE_DIRECT = 0,
    ADRESSMODE_C_VARIABLE = 1,
    ADRESSMODE_SCRIVORA_VARIABLE = 2,
    ADRESSMODE_CAN_ID_DIRECT = 3,
    ADRESSMODE_USERWARE = 4,
    ADRESSMODE_OFFLINE_SCHREIBER = 5,
    ADRESSMODE_GESAMT_SCHREIBER = 6,
    ADRESSMODE_FIRMWARE = 7,
    ADRESSMODE_C_DOWNLOAD = 17,
    ADRESSMODE_SCRIVORA_DIRECT = 18,
    ADRESSMODE_SCRIVORA_SYS_VARIABLE = 50,
    ADRESSMODE_BROADCAST = 128,
};

// Data types (32 bit, one bit per type; N_BYTES carries the byte count).
enum : DWORD {
    DATATYPE_CHAR = 1,
    DATATYPE_UCHAR = 2,
    DATATYPE_BIT = 4,
    DATATYPE_SHORT = 8,
    DATATYPE_USHORT = 16,
    DATATYPE_LONG = 32,
    DATATYPE_ULONG = 64,
    DATATYPE_FLOAT = 128,
    DATATYPE_STRING = 256,
    DATATYPE_TIME = 512,
    DATATYPE_DATE = 1024,
    DATATYPE_ERRORTELEGRAMM = 2048,
    DATATYPE_3BYTES = 4096,
    DATATYPE_N_BYTES = 8192,
};

// Bytes of one element of a data type: DATATYPE_N_BYTES plus n has n bytes
// (n below 8192), a type the table does not name has 4.
inline constexpr LONG DataTypeSize(LONG type) {
    switch (type) {
    case DATATYPE_CHAR:
    case DATATYPE_UCHAR:
    case DATATYPE_BIT:
    case DATATYPE_STRING: return 1;
    case DATATYPE_SHORT:
    case DATATYPE_USHORT: return 2;
    case DATATYPE_3BYTES: return 3;
    default:
        if (type > LONG(DATATYPE_N_BYTES) && type < LONG(2 * DATATYPE_N_BYTES)) return type - LONG(DATATYPE_N_BYTES);
        return 4;
    }
}

// The constant's name of a single data type ("DATATYPE_FLOAT"); null for
// any other value (combinations, DATATYPE_N_BYTES plus a count).
inline constexpr const char* DataTypeConstantName(LONG type) {
    switch (type) {
    case DATATYPE_CHAR: return "DATATYPE_CHAR";
    case DATATYPE_UCHAR: return "DATATYPE_UCHAR";
    case DATATYPE_BIT: return "DATATYPE_BIT";
    case DATATYPE_SHORT: return "DATATYPE_SHORT";
    case DATATYPE_USHORT: return "DATATYPE_USHORT";
    case DATATYPE_LONG: return "DATATYPE_LONG";
    case DATATYPE_ULONG: return "DATATYPE_ULONG";
    case DATATYPE_FLOAT: return "DATATYPE_FLOAT";
    case DATATYPE_STRING: return "DATATYPE_STRING";
    case DATATYPE_TIME: return "DATATYPE_TIME";
    case DATATYPE_DATE: return "DATATYPE_DATE";
    case DATATYPE_ERRORTELEGRAMM: return "DATATYPE_ERRORTELEGRAMM";
    case DATATYPE_3BYTES: return "DATATYPE_3BYTES";
    default: return nullptr;
    }
}

// Access flags (16 bit).
enum : WORD {
    ACCESS_RD = 1,
    ACCESS_WR_CONFIRMED = 2,
    ACCESS_RD_WR_CONFIRMED = 3,
    ACCESS_WR_UNCONFIRMED = 4,
    ACCESS_CODE = 8,
    ACCESS_OLD_RAM_ADDRESSING = 0x10,
    ACCESS_RD_BEFORE_WR = 0x20,
};

// Converter id that stands for "no routine".
#define DEVICE_CONVERT_ID_NONE 255

// Largest number of bytes a read routine writes into its value buffer
// (text routines); value buffers handed to a routine hold at least this.
#define DEVICE_CONVERT_MAX_VALUE_BYTES 40

#ifdef __cplusplus
extern "C" {
#endif

// Read: the buffer holds the target image (at least 4 bytes) and receives
// the PC value. Write: the value becomes the word to send; part converters
// take the other bytes from the image (bit converters also update it).
typedef void (*PFN_CONVERTREAD)(void* pValue);
typedef void (*PFN_CONVERTWRITE)(void* pValue, void* pImage);

// Record of Device_DataPointInfoEx, allocated and sized by the caller.
typedef struct S_DATAPOINTINFO {
    DWORD Size; // size of the record, set by the caller
    BYTE AdressMode;
    DWORD Adress;
    DWORD DataType; // in and out
    DWORD TargetDataType;
    WORD Access;
    PFN_CONVERTREAD ConvertRead;
    PFN_CONVERTWRITE ConvertWrite;
    BYTE SigMin[4];
    BYTE SigMax[4];
    BYTE VarMin[4];
    BYTE VarMax[4];
    char* Unit;     // in: buffer for the unit text
    DWORD UnitSize; // in: its size
    BYTE Default[4];
    DWORD Count;      // in and out
    BOOL CheckSymbol; // in
    LONG FirstIndex;  // out
    LONG LastIndex;   // out
    char Name[48];    // out (CPU-module library): the address an enumeration step built
} S_DATAPOINTINFO;

// One record of the block list of Device_WindowMultiSelectDataPoint.
typedef struct S_SELECTEDDATAPOINT {
    char* Text; // block holding the address string: 50 bytes, or its length + 1 when longer
    DWORD Size; // the block's size
    // The array and every block are made with malloc/calloc: the caller frees
    // each Text and then the array with free().
    LONG Value;
} S_SELECTEDDATAPOINT;

// Export signatures, as bound by name.
typedef BOOL (*PFN_Device_CheckDriver)(char* pszDriver);
typedef BOOL (*PFN_Device_DataPointInfo)(char* pszDriver, const char* pszDeviceLib, const char* pszNode,
                                         const char* pszDevicePara, char* pszAdress, BYTE* pAdressMode, DWORD* pAdress,
                                         DWORD* pDataType, DWORD* pTargetDataType, WORD* pAccess,
                                         PFN_CONVERTREAD* pConvertRead, PFN_CONVERTWRITE* pConvertWrite, void* pSigMin,
                                         void* pSigMax, void* pVarMin, void* pVarMax, char* pszUnit, int nUnitSize,
                                         void* pDefault, DWORD* pCount, BOOL bCheckSymbol);
typedef int (*PFN_Device_ReInitDevice)(DWORD, DWORD, DWORD, DWORD);
typedef int (*PFN_Device_SelectDevice)(void* hWndOwner, int, char* pszNode, int nNodeSize, char* pszDevicePara,
                                       int nDeviceParaSize);
typedef int (*PFN_Device_WindowMultiSelectDataPoint)(int, const char*, const char* pszDevicePara,
                                                     S_SELECTEDDATAPOINT** ppList, int* pCount);
typedef int (*PFN_Device_WindowSelectDataPoint)(int, int, const char* pszText, char* pszAdress, int, int* pNumber,
                                                const char* pszDevicePara);
typedef BOOL (*PFN_Device_GetConvertFunctionIDs)(const char* pszDriver, const char* pszDevicePara, char* pszAdress,
                                                 BYTE* pReadId, BYTE* pWriteId);
typedef BOOL (*PFN_Device_GetConvertFunctions)(BYTE nReadId, BYTE nWriteId, PFN_CONVERTREAD* pRead,
                                               PFN_CONVERTWRITE* pWrite);
typedef BOOL (*PFN_Device_DataPointInfoEx)(const char* pszAdress, const char* pszDevicePara, S_DATAPOINTINFO* pInfo);
typedef void (*PFN_Dummy)(char* pszBuffer);

#ifdef __cplusplus
}
#endif
