#pragma once
// The export around a CAN driver's parameter sheet (Driver_WindowDriverParameter):
// the sheet gets the parameter in upper case and the slot; after OK the
// results go back shortened, when they fit the caller's buffers.
#include <QString>
#include <string>

#include "driverx/types.h"

namespace drvx::ui {

// ",200,240,64" at the end of the string (only there) becomes ",,,".
std::string ShortenDefaults(const std::string& parameter);

// Runs the driver's sheet on `slot` and `parameter` (in and out); its result (IDOK when confirmed).
using RunSheet = int (*)(QString& slot, QString& parameter);

// On the caller's thread: 1 with the results copied back; 2 when they do not
// fit (nothing copied); otherwise the sheet's result.
LONG RunParameterSheet(RunSheet sheet, char* slot, LONG slotSize, char* parameter, LONG parameterSize);
// The export's body: the sheet on the GUI thread (`who` names it there); 2 for bad buffers or no GUI.
LONG WindowDriverParameter(const char* who, RunSheet sheet, char* slot, LONG slotSize, char* parameter,
                           LONG parameterSize);

} // namespace drvx::ui
