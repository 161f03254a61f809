// Address string resolution.
#pragma once

#include "mapfile.h"

#include <devcommon/address.h>

#include <tellmar/device_api.h>

#include <string>

namespace wrex {
using namespace devcommon;

// Resolves an address (the driver has been checked). A kind "1" "Adr="
// address is rewritten in `address` (at most kMaxAddressLength characters).
bool ResolveAddress(std::string& address, const std::string& devicePara, bool checkSymbol, DataPointInfo& info);

// The resolver's map cache.
MapCache& ResolverMapCache();

} // namespace wrex
