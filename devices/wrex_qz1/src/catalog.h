// The terminal's data point catalogue.
#pragma once

#include <devcommon/catalog_entry.h>
#include <tellmar/device_api.h>

#include <string>
#include <string_view>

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
