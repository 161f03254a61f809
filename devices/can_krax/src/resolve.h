// Address string resolution of the CPU-module library.
#pragma once

#include <devcommon/address.h>
#include <devcommon/mapfile.h>

#include <tellmar/device_api.h>

#include <string>

namespace krax {
using namespace devcommon;

// Resolves an address (the driver has been checked). A kind "1" "Adr="
// address is rewritten in `address`.
bool ResolveAddress(std::string& address, const std::string& devicePara, bool checkSymbol, DataPointInfo& info);

// The resolver's map cache.
MapCache& ResolverMapCache();

} // namespace krax

// Address of a symbol of the cached linker map: the first entry whose name,
// blanks cut at both ends, equals the symbol over at most 24 characters
// without regard to case; 0 when there is none. Sets the mode to 1.
extern "C" DWORD DevLib_ResolveAddress(const char* symbol, BYTE* mode);
