// Pieces of address resolution and of the device interface exports that both
// device libraries use; each library keeps its own rules and tables.
#pragma once

#include <devcommon/conv.h>

#include <tellmar/device_api.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devcommon {

// What a resolution gives; callers start it from their in-values.
struct DataPointInfo {
    BYTE AdressMode = 0;
    DWORD Adress = 0;
    DWORD DataType = 0;
    DWORD TargetDataType = 0;
    WORD Access = 0;
    PFN_CONVERTREAD Read = nullptr;
    PFN_CONVERTWRITE Write = nullptr;
    BYTE SigMin[4] = {};
    BYTE SigMax[4] = {};
    BYTE VarMin[4] = {};
    BYTE VarMax[4] = {};
    BYTE Default[4] = {};
    std::string Unit;
    DWORD Count = 0;
};

// Largest address text, without its terminator (the callers' fields hold 256).
constexpr size_t kMaxAddressLength = 255;

// The fields between the bars (at least one, possibly empty).
std::vector<std::string_view> SplitBars(std::string_view s);

// A number of an address that goes into a field of `bits` bits (16: a
// parameter number or either half of "a × 65536 + b"; 29 and 4: the identifier
// and the number of a CAN identifier address; 32: a whole address); nullopt when it is
// negative or too large for the field.
std::optional<DWORD> InField(long long value, int bits);
// `base` moved on by `offset` within the field that holds it: its lower 16
// bits (the parameter number of a parameter address) when `parameterNumber`,
// else all 32 bits; nullopt when the sum leaves that field.
std::optional<DWORD> MovedInField(DWORD base, long long offset, bool parameterNumber);
// The address "a × 65536 + b" of its two halves; nullopt when either leaves its 16 bits.
std::optional<DWORD> AddressOfHalves(long long a, long long b);

// Bytes of one element as the catalogue rows step through them: 1 for CHAR,
// UCHAR and BIT, 2 for SHORT and USHORT, 20 for STRING, 4 else.
int ElementWidth(DWORD type);
// Bytes a limit or default takes in the online type: 1, 2 or 4.
int LimitWidth(DWORD type);
// A whole number in the form of the type (float for FLOAT, zeros for STRING).
void PutTyped(BYTE out[4], DWORD type, LONG value);
// Limits, default and unit text cleared.
void ClearLimits(DataPointInfo& info);

// Data type of a type word of a linker-map variable ("Byte", "Wort", ...),
// compared without regard to case after trailing blanks are cut; 0 when unknown.
DWORD VariableType(std::string_view word);

// "Adr=..." rewritten to "Adr=%08lx" of its leading hex digits (at most
// eight), plus "|rest" when the text had a bar.
std::string NormaliseRamAddress(std::string_view text, DWORD& value, bool& barFollows);

// The five fields of a CAN-identifier address
// "5|ID=<hex digits>|<two characters>|<type word>|<digits>|<access word>";
// false when the address does not have that form or a field is empty.
bool SplitCanIdAddress(std::string_view address, std::string_view fields[5]);

// Packed elements are stepped through by adding the part number to the
// converter ids (all parts of a word); true when the steps of a point stay
// within the family of its read converter.
bool StepsStayInFamily(const DataPointInfo& info, const S_CONVERTENTRY* table, const ConvFamily* families,
                       size_t familyCount);

// The count of a self-defined point: the address's count times the type
// word's factor, when it is not negative and the point's size in bytes (in
// elements of the online type) fits a signed 32-bit size; nullopt otherwise.
std::optional<DWORD> FittingCount(long long count, long long factor, DWORD onlineType);

// Device_CheckDriver over a driver list of blank-padded names: an empty text
// passes; the extension is cut off in place; the base name must be the
// beginning of a listed name, without regard to case ("\" and "/" separate).
BOOL CheckDriverName(char* driver, const char (*list)[9], size_t count);

// The caller's side of Device_DataPointInfo.
struct DataPointArgs {
    char* Address;
    BYTE* AdressMode;
    DWORD* Adress;
    DWORD* DataType;
    DWORD* TargetDataType;
    WORD* Access;
    PFN_CONVERTREAD* Read;
    PFN_CONVERTWRITE* Write;
    void* SigMin;
    void* SigMax;
    void* VarMin;
    void* VarMax;
    char* Unit;
    int UnitSize;
    void* Default;
    DWORD* Count;
};
struct ExportRules {
    bool LimitsInTypeWidth = false; // else always four bytes
    bool RefuseLongAddress = false; // else a longer address is cut
};
using Resolver = bool (*)(std::string& address, const std::string& devicePara, bool checkSymbol, DataPointInfo& info);
// Takes the in-values, resolves a copy of the address, writes a rewritten
// address back (within 256 bytes) and, on success, the outputs.
BOOL ResolveForCaller(const DataPointArgs& args, const char* devicePara, bool checkSymbol, Resolver resolve,
                      ExportRules rules);

// Device_DataPointInfo of a library called for the record of
// Device_DataPointInfoEx, with an empty driver name; `address` is a copy the
// call may rewrite.
BOOL ResolveIntoRecord(PFN_Device_DataPointInfo info, char* address, const char* devicePara, S_DATAPOINTINFO* record);

// Device_GetConvertFunctionIDs over a library's Device_DataPointInfo and its table.
BOOL ConvertFunctionIds(PFN_Device_DataPointInfo info, const char* libraryName, const S_CONVERTENTRY* table,
                        const char* driver, const char* devicePara, char* address, BYTE* readId, BYTE* writeId);

} // namespace devcommon

extern "C" void DevLib_NormaliseRamAddress(char* text, size_t size);
