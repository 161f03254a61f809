#pragma once
// The serial build of the shared download code (driverx_download): the
// options the driver's description gives it, the modem guard and text ids.
#include <driverx/description.h>

namespace rs232 {

drvx::DownloadOptions DownloadOptions();
// A slot name that begins with "TAPI", case ignored.
bool IsModemSlotName(const char* slot);
// This driver's id of a text of the shared code (0: shown with its default text).
int DownloadTextId(int frameId);

} // namespace rs232
