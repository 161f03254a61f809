// Conversion routines both device libraries use and the search of a
// converter table.
#pragma once

#include <tellmar/device_api.h>

#include <cstddef>

namespace devcommon {

struct S_CONVERTENTRY {
    BYTE Id;
    PFN_CONVERTREAD Read;
    PFN_CONVERTWRITE Write;
};

// A table starts with id 255 and ends with {0, null, null}.
// First entry with the id (routines may be null); null when none.
const S_CONVERTENTRY* FindConverter(const S_CONVERTENTRY* table, BYTE id);
// Id of the first entry whose read (write) routine is the one given; a null
// routine finds id 255. False when no entry has it.
bool FindReadId(const S_CONVERTENTRY* table, PFN_CONVERTREAD fn, BYTE& id);
bool FindWriteId(const S_CONVERTENTRY* table, PFN_CONVERTWRITE fn, BYTE& id);
PFN_CONVERTREAD ReadRoutine(const S_CONVERTENTRY* table, int id); // null for none or an unknown id
PFN_CONVERTWRITE WriteRoutine(const S_CONVERTENTRY* table, int id);
// The export Device_GetConvertFunctions on a table: false when an id is not in it.
bool GetConvertFunctions(const S_CONVERTENTRY* table, BYTE readId, BYTE writeId, PFN_CONVERTREAD* read,
                         PFN_CONVERTWRITE* write);

// Appends the entries both tables share for the ids first..last in order:
// ids 0 to 42 (without 43) and 44 to 51. Returns the number appended.
int AppendSharedEntries(S_CONVERTENTRY* out, int first, int last);

// The 32 bit converters of a 32-bit image, ids 11 to 42 in order.
const S_CONVERTENTRY* LongBitEntries();
// The 16 bit converters of a 16-bit image, ids 53 to 68 in order.
const S_CONVERTENTRY* ShortBitEntries();

// A family of part converters whose ids callers step through by element
// (bytes 4-7, 16-bit halves 2-3, bits 11-42, ...).
struct ConvFamily {
    int First;
    int Last;
};

// Number of parts per 32-bit word the caller steps through for packed
// elements of the online type (CHAR/UCHAR 4, BIT 32, SHORT/USHORT 2), 0 else.
int PartsPerWord(DWORD onlineType);

// Day number of a date (two-digit years as the converters read them).
long DayNumber(int day, int month, int year);

// Writes the name of processor `number` from the hardware table into the
// first 15 bytes of the value ("Processor?" when there is none).
void PutProcessorName(void* value, int number);

} // namespace devcommon

extern "C" {
// Shared converter names used by both device libraries.
void Conv_Swap32Read(void* v);
void Conv_Swap32Write(void* v, void* img);
void Conv_YearLongRead(void* v);
void Conv_YearLongWrite(void* v, void* img);
void Conv_Short0Read(void* v);
void Conv_Short0Write(void* v, void* img);
void Conv_Short1Read(void* v);
void Conv_Short1Write(void* v, void* img);
void Conv_Char0Read(void* v);
void Conv_Char0Write(void* v, void* img);
void Conv_Char1Read(void* v);
void Conv_Char1Write(void* v, void* img);
void Conv_Char2Read(void* v);
void Conv_Char2Write(void* v, void* img);
void Conv_Char3Read(void* v);
void Conv_Char3Write(void* v, void* img);
void Conv_Copy16Read(void* v);
void Conv_Copy16Write(void* v, void* img);
void Conv_Copy32Read(void* v);
void Conv_Copy32Write(void* v, void* img);
void Conv_NoConversion(void* v);
void Conv_NoConversionWrite(void* v, void* img);
void Conv_ProcessorName(void* v);
void Conv_ProgrammingName(void* v);
void Conv_DeviceName(void* v);
void Conv_Byte1Hundredth(void* v);
void Conv_Byte3Tenth(void* v);
void Conv_Reciprocal1000(void* v);
void Conv_FeatureFlagsText(void* v);
void Conv_FeatureFlags2Text(void* v);
void Conv_YearShortRead(void* v);
void Conv_YearShortWrite(void* v, void* img);
void Conv_IpAddressRead(void* v);
void Conv_IpAddressWrite(void* v, void* img);
void Conv_DateFromSecondsRead(void* v);
void Conv_DateFromSecondsWrite(void* v, void* img);
void Conv_TimeFromMsRead(void* v);
void Conv_TimeFromMsWrite(void* v, void* img);
void Conv_Swap16Read(void* v);
void Conv_Swap16Write(void* v, void* img);
void Conv_Swap32AltRead(void* v);
void Conv_Swap32AltWrite(void* v, void* img);
void Conv_CalendarTimeRead(void* v);
void Conv_CalendarTimeWrite(void* v, void* img);
void Conv_MsFromTimeRead(void* v);
void Conv_MsFromTimeWrite(void* v, void* img);
void Conv_TextCopyRead(void* v);
void Conv_TextCopyWrite(void* v, void* img);
void Conv_VersionFloat(void* v);
void Conv_VersionText(void* v);
void Conv_MacIdText(void* v);
void Conv_DateFromSecondsSwapRead(void* v);
void Conv_DateFromSecondsSwapWrite(void* v, void* img);
void Conv_TimeFromMsSwapRead(void* v);
void Conv_TimeFromMsSwapWrite(void* v, void* img);
void Conv_VTextRead(void* v);
void Conv_VTextWrite(void* v, void* img);
}
