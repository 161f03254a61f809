// Address string resolution.
#pragma once

#include "mapfile.h"

#include <tellmar/device_api.h>

#include <string>

namespace wrex {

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

// Resolves an address (the driver has been checked). A kind "1" "Adr="
// address is rewritten in `address` (at most kMaxAddressLength characters).
bool ResolveAddress(std::string& address, const std::string& devicePara, bool checkSymbol, DataPointInfo& info);

// The resolver's map cache.
MapCache& ResolverMapCache();

// "Adr=..." rewritten to "Adr=%08lx" plus "|rest" when the text had a bar.
std::string NormaliseRamAddress(std::string_view text, DWORD& value, bool& barFollows);

} // namespace wrex

extern "C" void DevLib_NormaliseRamAddress(char* text, size_t size);
